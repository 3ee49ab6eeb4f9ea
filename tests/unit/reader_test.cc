// The reader's pieces a makefile cannot show well yet: physical lines and
// chunk boundaries of the line reader, the rule-word scanner under both
// drive-letter settings, and what rule recording leaves in the file table
// and the pattern-rule list.
#include "read/read.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>  // the unit tests only build on POSIX hosts

#include "base/strcache.h"
#include "base/util.h"
#include "driver/driver.h"
#include "job/recipe.h"
#include "read/rules.h"
#include "rules/dircache.h"
#include "rules/files.h"
#include "rules/pattern_rules.h"
#include "vars/expand.h"
#include "vars/functions.h"
#include "vars/variables.h"

namespace {

// ---------------------------------------------------------------------------
// The line reader.

struct read_line {
  std::string text;
  long count;
};

std::vector<read_line> read_all_lines(line_source& source) {
  std::vector<read_line> lines;
  for (long n; (n = read_logical_line(source)) >= 0;) lines.push_back({source.line_start, n});
  return lines;
}

// Reads the bytes as a makefile file would be read, `block` bytes per read
// from the file (0: the reader's own size).  `recorded_size` is the size
// the reader believes the file has (0: none known).
std::vector<read_line> read_file_bytes(const std::string& bytes, size_t block = 0,
                                       uint64_t recorded_size = 0) {
  FILE* f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  fflush(f);
  rewind(f);
  line_source source{};
  source.size = 200;  // the reader's starting size, so boundaries are exercised
  source.buffer = static_cast<char*>(malloc(source.size));
  source.fd = fileno(f);
  source.ahead_block = block;
  source.file_size = recorded_size;
  source.changes_when_opened = run.command_count;  // nothing runs while it is read
  source.loads_when_opened = reading.extension_loads;
  source.loc.file = "test.mk";
  source.loc.line = 1;
  std::vector<read_line> lines = read_all_lines(source);
  free(source.buffer);
  fclose(f);
  return lines;
}

class LineReader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    strcache_setup();
  }
};

TEST_F(LineReader, PhysicalLinesJoinAtOddBackslashes) {
  struct row {
    std::string bytes;
    std::vector<read_line> expected;
  };
  const row rows[] = {
      {"", {}},
      {"a\nb", {{"a", 1}, {"b", 1}}},  // the last line needs no newline
      {"a \\\nb\nc\n", {{"a \\\nb", 2}, {"c", 1}}},
      {"a \\\\\nb\n", {{"a \\\\", 1}, {"b", 1}}},
      {"a \\\\\\\nb\n", {{"a \\\\\\\nb", 2}}},
      {"\n\n", {{"", 1}, {"", 1}}},
      {"tail \\\n", {{"tail \\\n", 1}}},
      // CR LF ends a line as LF does, also before a continuation.
      {"x\r\ny \\\r\nz\r\n", {{"x", 1}, {"y \\\nz", 2}}},
      {"lone\rcr\n", {{"lone\rcr", 1}}},
  };
  // Small reads put a block edge between every pair of bytes: a backslash,
  // CR or newline on either side of one must not change the lines.
  for (size_t block : {0u, 1u, 2u, 3u, 5u}) {
    for (const row& r : rows) {
      std::vector<read_line> got = read_file_bytes(r.bytes, block);
      ASSERT_EQ(got.size(), r.expected.size()) << r.bytes << " block " << block;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].text, r.expected[i].text) << r.bytes << " block " << block;
        EXPECT_EQ(got[i].count, r.expected[i].count) << r.bytes << " block " << block;
      }
    }
  }
}

TEST_F(LineReader, LongLinesCrossTheBufferSize) {
  std::string long_line(1000, 'x');
  for (size_t block : {0u, 7u, 199u, 200u})
    for (size_t length : {198u, 199u, 200u, 201u, 399u, 400u}) {
      std::string text(length, 'y');
      std::vector<read_line> got =
          read_file_bytes(text + "\n" + long_line + " \\\n" + text + "\n", block);
      ASSERT_EQ(got.size(), 2u) << length << " block " << block;
      EXPECT_EQ(got[0].text, text);
      EXPECT_EQ(got[1].text, long_line + " \\\n" + text);
      EXPECT_EQ(got[1].count, 2);
    }
}

TEST_F(LineReader, ShortLinesAfterAHugeOne) {
  // The buffer keeps the size the huge line gave it; the lines after it
  // are still read whole and alone, nothing of the huge one left over.
  std::string huge = "#" + std::string(100000, 'h');
  std::string bytes = huge + "\n";
  for (int i = 0; i < 50; ++i) bytes += "v" + std::to_string(i) + " \\\n w\n";
  std::vector<read_line> got = read_file_bytes(bytes);
  ASSERT_EQ(got.size(), 51u);
  EXPECT_EQ(got[0].text, huge);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(got[i + 1].text, "v" + std::to_string(i) + " \\\n w");
    EXPECT_EQ(got[i + 1].count, 2);
  }
}

TEST_F(LineReader, PiecesAtTheEdgeOfTheLineBuffer) {
  // The line buffer starts at 200 bytes, so a line is taken in pieces of at
  // most 199 bytes, then of what room the grown buffer has.  A CR LF or a
  // backslash-newline split between two pieces still ends or continues
  // the line.  A NUL drops the rest of its piece, not of the physical line:
  // what lies past the room comes as a line of its own (so /dev/zero gives
  // a line per 199 bytes).  Each case is read with block edges everywhere.
  struct row {
    std::string bytes;
    std::vector<read_line> expected;
  };
  const std::string y198(198, 'y'), y199(199, 'y');
  const row rows[] = {
      {y199 + "\r\nb\n", {{y199, 1}, {"b", 1}}},
      {y198 + "\\\r\nz\n", {{y198 + "\\\nz", 2}}},
      {y198 + "\\\\\nz\n", {{y198 + "\\\\", 1}, {"z", 1}}},
      {y198 + std::string("\0", 1) + "junk\nb\n", {{y198, 1}, {"junk", 1}, {"b", 1}}},
      {"A" + std::string("\0", 1) + std::string(300, 'x') + "\nb\n",
       {{"A", 1}, {std::string(103, 'x'), 1}, {"b", 1}}},
      // A continued line's next piece has the room the line left.
      {"c \\\n" + std::string(194, 'y') + std::string("\0", 1) + "rest\nb",
       {{"c \\\n" + std::string(194, 'y'), 2}, {"rest", 1}, {"b", 1}}},
  };
  for (size_t block : {0u, 1u, 2u, 3u, 7u, 198u, 199u, 200u}) {
    for (const row& r : rows) {
      testing::internal::CaptureStderr();
      std::vector<read_line> got = read_file_bytes(r.bytes, block);
      testing::internal::GetCapturedStderr();
      ASSERT_EQ(got.size(), r.expected.size()) << r.bytes << " block " << block;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].text, r.expected[i].text) << i << ": " << r.bytes << " block " << block;
        EXPECT_EQ(got[i].count, r.expected[i].count) << i << ": " << r.bytes << " block " << block;
      }
    }
  }
}

TEST_F(LineReader, SizeKnownWhenOpened) {
  // A regular file is read in blocks sized by the size it had when it was
  // opened.  Whether the size is right or the file grew or shrank since,
  // every byte is read, and no more.
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += "line" + std::to_string(i) + " \\\n x\n";
  bytes += "last";
  const std::vector<read_line> expected = read_file_bytes(bytes, 7);
  ASSERT_EQ(expected.size(), 3001u);
  for (uint64_t recorded : {uint64_t(bytes.size()), uint64_t(bytes.size() - 3),
                            uint64_t(bytes.size() + 5), uint64_t(10), uint64_t(100000)}) {
    std::vector<read_line> got = read_file_bytes(bytes, 0, recorded);
    ASSERT_EQ(got.size(), expected.size()) << recorded;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, expected[i].text) << i << " size " << recorded;
      EXPECT_EQ(got[i].count, expected[i].count) << i << " size " << recorded;
    }
  }
}

TEST_F(LineReader, WhatIsAppendedWhileReadingIsReadWhenSomethingRan) {
  // Once the bytes the file held when it was opened are read, the end is
  // taken as known, unless a command (or a file write, or a library's
  // set-up) ran since: that may have appended to the makefile, and what it
  // appended is read.
  for (bool command_ran : {false, true}) {
    char path[] = "/tmp/reader_test_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string first = "a: b\nc: d\n";
    ASSERT_EQ(write(fd, first.data(), first.size()), long(first.size()));
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    line_source source{};
    source.size = 200;
    source.buffer = static_cast<char*>(malloc(source.size));
    source.fd = fd;
    source.loc.file = "test.mk";
    source.loc.line = 1;
    source.file_size = first.size();
    source.changes_when_opened = run.command_count;
    source.loads_when_opened = reading.extension_loads;
    ASSERT_EQ(read_logical_line(source), 1);
    EXPECT_STREQ(source.line_start, "a: b");
    FILE* writer = fopen(path, "a");  // a writer of its own, as a command is
    ASSERT_NE(writer, nullptr);
    fputs("e: f\n", writer);
    fclose(writer);
    if (command_ran) ++run.command_count;
    std::vector<read_line> rest = read_all_lines(source);
    std::vector<std::string> texts;
    for (const read_line& l : rest) texts.push_back(l.text);
    const std::vector<std::string> expected =
        command_ran ? std::vector<std::string>{"c: d", "e: f"} : std::vector<std::string>{"c: d"};
    EXPECT_EQ(texts, expected) << command_ran;
    free(source.buffer);
    close(fd);
    remove(path);
  }
}

TEST_F(LineReader, WholeLinesGrowTheBufferAsPiecesWould) {
  // A line taken whole still grows the buffer as its pieces would have,
  // since the size decides where the NUL of a later line cuts: a line of
  // 1001 bytes grows it to 1600 (the next line's first piece is 1599
  // bytes), and so does a continued line that leaves less than 80 bytes of
  // room, however short its next line (400: a piece of 399).
  const std::string nul("\0", 1);
  struct row {
    std::string first;  // the line before the NUL line
    std::string first_text;
    size_t zs;    // 'z' bytes after "A" NUL
    size_t rest;  // those left for the line after it
  };
  const row rows[] = {
      {std::string(1000, 'x') + "\n", std::string(1000, 'x'), 2000, 2000 - 1597},
      {std::string(129, 'x') + "\\\nq\n", std::string(129, 'x') + "\\\nq", 500, 500 - 397},
  };
  for (const row& r : rows) {
    const std::string bytes = r.first + "A" + nul + std::string(r.zs, 'z') + "\nb\n";
    for (size_t block : {0u, 1u, 7u, 130u, 999u, 1001u, 1002u, 4096u}) {
      testing::internal::CaptureStderr();
      std::vector<read_line> got = read_file_bytes(bytes, block);
      testing::internal::GetCapturedStderr();
      ASSERT_EQ(got.size(), 4u) << "block " << block;
      EXPECT_EQ(got[0].text, r.first_text);
      EXPECT_EQ(got[1].text, "A");
      EXPECT_EQ(got[2].text, std::string(r.rest, 'z')) << r.zs << " block " << block;
      EXPECT_EQ(got[3].text, "b");
    }
  }
}

TEST_F(LineReader, NulBytes) {
  static const char nul_bytes[] = "A\n\0junk\nC = x\0yy\nD\nE";
  // A NUL ends its line and the rest of that physical line is lost; the
  // next line stays a line of its own.  One warning per file.
  for (size_t block : {0u, 1u, 4u}) {
    testing::internal::CaptureStderr();
    std::vector<read_line> got =
        read_file_bytes(std::string(nul_bytes, sizeof nul_bytes - 1), block);
    std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_EQ(got.size(), 5u) << "block " << block;
    EXPECT_EQ(got[0].text, "A");
    EXPECT_EQ(got[1].text, "");
    EXPECT_EQ(got[1].count, 1);
    EXPECT_EQ(got[2].text, "C = x");
    EXPECT_EQ(got[2].count, 1);
    EXPECT_EQ(got[3].text, "D");
    EXPECT_EQ(got[4].text, "E");
    EXPECT_EQ(errors, "test.mk:2: warning: NUL character seen; rest of line ignored\n");
  }
}

TEST_F(LineReader, ManyNulBytesDoNotGrowTheBuffer) {
  // Every chunk cut short by a NUL must not double the buffer: a binary
  // file would otherwise exhaust memory after a few dozen lines.  A NUL
  // ends its line; what follows it on the line is dropped.
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += std::string("ab\0cd\n", 6);
  std::vector<read_line> got = read_file_bytes(bytes);
  ASSERT_EQ(got.size(), 5000u);
  for (const read_line& l : got) EXPECT_EQ(l.text, "ab");
}

TEST_F(LineReader, TextLinesCountNothing) {
  char text[] = "a\nb \\\nc\n\nd";
  line_source source{};
  source.buffer = source.read_pos = text;
  source.loc.line = 7;
  std::vector<read_line> got = read_all_lines(source);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].text, "b \\\nc");
  EXPECT_EQ(got[2].text, "");
  EXPECT_EQ(got[3].text, "d");
  for (const read_line& l : got) EXPECT_EQ(l.count, 0);
  EXPECT_EQ(source.loc.line, 7u);
}

// ---------------------------------------------------------------------------
// The rule-word scanner and the separator search.

TEST(RuleWords, Kinds) {
  struct row {
    const char* text;
    bool drive_letters;
    rule_word_kind kind;
    const char* word;
  };
  const row rows[] = {
      {"  ", false, word_end, ""},
      {" a b", false, word_static, "a"},
      {"a:b", false, word_static, "a"},
      {":b", false, word_colon, ":"},
      {"::b", false, word_double_colon, "::"},
      {"::=b", false, word_assignment, "::="},
      {":=", false, word_assignment, ":="},
      {"&:", false, word_grouped_colon, "&:"},
      {"&::", false, word_grouped_double_colon, "&::"},
      {"a&:", false, word_static, "a"},
      {"a&b", false, word_static, "a&b"},
      {"+= x", false, word_assignment, "+="},
      {"!=", false, word_assignment, "!="},
      {"a+=b", false, word_static, "a"},
      {"a!=b", false, word_static, "a!"},  // only += and ?= end a word early
      {";x", false, word_semicolon, ";"},
      {"$(a:b=c) d", false, word_variable, "$(a:b=c)"},
      {"${a:b}:", false, word_variable, "${a:b}"},
      {"$$x:", false, word_variable, "$$x"},
      {"$(a ${b)}:", false, word_variable, "$(a ${b)}"},  // only '(' and ')' count
      {"$(unclosed", false, word_variable, "$(unclosed"},
      {"tail$", false, word_variable, "tail$"},
      {"a\\:b c", false, word_static, "a\\:b"},
      {"a\\ b", false, word_static, "a\\"},
      {"C:/x y", false, word_static, "C"},
      {"C:/x y", true, word_static, "C:/x"},
      {"lib(C:/x.o):", true, word_static, "lib(C:/x.o)"},
      {"ab:/x", true, word_static, "ab"},
      {"1:/x", true, word_static, "1"},
  };
  for (const row& r : rows) {
    rule_word w = scan_rule_word(r.text, r.drive_letters);
    EXPECT_EQ(w.kind, r.kind) << r.text;
    EXPECT_EQ(std::string(w.start, w.length), r.word) << r.text;
  }
}

TEST(RuleWords, TargetSeparator) {
  struct row {
    const char* word;
    bool drive_letters;
    const char* rest;  // from the separator on; null for none
    const char* after; // the word after escapes were removed
  };
  const row rows[] = {
      {"a:b", false, ":b", "a:b"},
      {"a&:b", false, "&:b", "a&:b"},
      {"&:", false, "&:", "&:"},
      {"a\\:b", false, nullptr, "a:b"},
      {"a\\\\:b", false, ":b", "a\\:b"},
      {"C:/x:y", false, ":/x:y", "C:/x:y"},
      {"C:/x:y", true, ":y", "C:/x:y"},
      {"(C:\\x):", true, ":", "(C:\\x):"},
      {"C:", true, ":", "C:"},
      {"none", true, nullptr, "none"},
  };
  for (const row& r : rows) {
    std::string word = r.word;
    char* found = find_target_separator(word.data(), r.drive_letters);
    if (r.rest) {
      ASSERT_NE(found, nullptr) << r.word;
      EXPECT_STREQ(found, r.rest) << r.word;
    } else {
      EXPECT_EQ(found, nullptr) << r.word;
    }
    EXPECT_STREQ(word.c_str(), r.after) << r.word;
  }
}

// ---------------------------------------------------------------------------
// Rule recording.

class Rules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool done = false;
    if (done) return;
    done = true;
    strcache_setup();
    init_function_table();
  }

  // Fresh variables and files per test.
  void SetUp() override {
    reset_variable_store();
    reset_file_table();
    files.default_rule_file = add(".DEFAULT");
    files.suffixes_entry = add(".SUFFIXES");
    expansion.message_location = nullptr;
    var_entry* prefix = set_variable(".RECIPEPREFIX", 13, "", origin_default, false, nullptr,
                                     nullptr);
    prefix->flags |= var_special;
  }

  static file_entry* add(const char* name) { return add_file_entry(strcache_intern(name)); }

  // Reads an eval-style text; its lines all carry the position t.mk:1.
  static void read(const char* text) {
    std::string copy = text;
    source_loc where{strcache_intern("t.mk"), 1, 0};
    read_text_as_makefile(copy.data(), &where);
  }

  // Reads the text as a makefile file, so that lines have their numbers.
  static void read_file(const char* text) {
    char path[] = "/tmp/reader_test_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    fputs(text, f);
    fclose(f);
    makefile_record* record = read_makefile(path, read_no_default_goal);
    EXPECT_EQ(record->read_error, 0);
    remove(path);
  }

  static std::string names(const dep_link* list) {
    std::string out;
    for (; list; list = list->next) {
      if (!out.empty()) out += ' ';
      if (list->flags & dep_order_only) out += '|';
      out += dep_name(list);
    }
    return out;
  }

  static file_entry* find(const char* name) {
    file_entry* f = find_file_entry(name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
};

TEST_F(Rules, TargetsShareTheRecipeAndCopyThePrerequisites) {
  read("a b: c d | e\n\techo $@\n\n\t@echo 2\n");
  file_entry* a = find("a");
  file_entry* b = find("b");
  ASSERT_NE(a->recipe, nullptr);
  EXPECT_EQ(a->recipe, b->recipe);
  EXPECT_STREQ(a->recipe->text, "echo $@\n@echo 2\n");
  EXPECT_EQ(a->recipe->prefix_char, '\t');
  EXPECT_EQ(names(a->prerequisites), "c d |e");
  EXPECT_EQ(names(b->prerequisites), "c d |e");
  EXPECT_NE(a->prerequisites, b->prerequisites);
  EXPECT_TRUE(a->flags & file_is_target);
  EXPECT_FALSE(find("c")->flags & file_is_target);
  EXPECT_TRUE(find("c")->flags & file_mentioned_explicitly);
}

TEST_F(Rules, PrerequisiteOrderAcrossRules) {
  // A rule with a recipe puts its prerequisites first; others append.
  read("x: 1\nx: 2\nx: 3 ; r\nx: 4\n");
  EXPECT_EQ(names(find("x")->prerequisites), "3 1 2 4");

  std::string text, expected;
  for (int i = 0; i < 3000; ++i) {
    text += "many: p" + std::to_string(i) + "\n";
    expected += (i ? " p" : "p") + std::to_string(i);
  }
  text += "many: first ; r\nmany: last\n";
  read(text.c_str());
  EXPECT_EQ(names(find("many")->prerequisites), "first " + expected + " last");
}

TEST_F(Rules, PlainRuleLinesBesideOthers) {
  // Lines of a dependency file take the short way; each differs from one
  // that does not in a single byte, and both must record the same.
  read_file("p1: a b \\\n   c\\\n\n"
            "s1: a$(EMPTY) b \\\n   c\n"
            "p2 p3 :d\n"
            "s2 s3 :d # c\n"
            "p4:\\\n e .WAIT ./f\n"
            "p5: g | h\n"
            "export x1: y1\n"
            "lib( ): z1\n"
            "\techo skipped\n"
            "p6: ; inline\n");
  EXPECT_EQ(names(find("p1")->prerequisites), "a b c");
  EXPECT_EQ(names(find("s1")->prerequisites), "a b c");
  for (const char* t : {"p2", "p3", "s2", "s3"}) EXPECT_EQ(names(find(t)->prerequisites), "d") << t;
  EXPECT_EQ(names(find("p4")->prerequisites), "e f");
  EXPECT_TRUE(find("p4")->prerequisites->next->flags & dep_wait_before);
  EXPECT_EQ(names(find("p5")->prerequisites), "g |h");
  // "export" makes the line a directive, "lib( )" names no target: the
  // indented line after it belongs to no rule and is not a stray recipe.
  EXPECT_EQ(find_file_entry("x1:"), nullptr);
  EXPECT_EQ(find_file_entry("y1"), nullptr);
  EXPECT_EQ(find_file_entry("z1"), nullptr);
  // Line numbers run on across the continued lines.
  ASSERT_NE(find("p6")->recipe, nullptr);
  EXPECT_EQ(find("p6")->recipe->source.line, 14u);
}

TEST_F(Rules, RecipePrefixAndPosition) {
  read_file("x = 1\nall:\n\n\t one\n\ttwo \\\n\tthree\nother: ; inline\n"
            ".RECIPEPREFIX = >\nprefixed:\n> four\n\tassigned := 1\n");
  recipe_info* all = find("all")->recipe;
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->source.line, 4u);  // its first line, not the rule's
  EXPECT_STREQ(all->text, " one\ntwo \\\n\tthree\n");
  EXPECT_EQ(all->prefix_char, '\t');
  EXPECT_EQ(find("other")->recipe->source.line, 7u);
  recipe_info* prefixed = find("prefixed")->recipe;
  ASSERT_NE(prefixed, nullptr);
  EXPECT_EQ(prefixed->prefix_char, '>');
  EXPECT_STREQ(prefixed->text, " four\n");
  EXPECT_STREQ(lookup_variable("assigned")->value, "1");
}

TEST_F(Rules, StaticPatterns) {
  testing::internal::CaptureStderr();
  read("foo.o bar.o baz: %.o: %.c h.h\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "t.mk:1: target 'baz' doesn't match the target pattern\n");
  EXPECT_EQ(names(find("foo.o")->prerequisites), "foo.c h.h");
  EXPECT_STREQ(find("foo.o")->stem, "foo");
  EXPECT_EQ(names(find("bar.o")->prerequisites), "bar.c h.h");
  EXPECT_EQ(find("baz")->prerequisites, nullptr);
  EXPECT_STREQ(find("baz")->stem, "baz");
  // Prerequisites named through the pattern are not mentioned explicitly.
  EXPECT_FALSE(find("foo.c")->flags & file_mentioned_explicitly);
}

TEST_F(Rules, DoubleColonChains) {
  read("a:: b ; one\na:: c ; two\n");
  file_entry* a = find("a");
  EXPECT_EQ(a->colon_head, a);
  ASSERT_NE(a->colon_next, nullptr);
  EXPECT_EQ(a->colon_next->colon_head, a);
  EXPECT_STREQ(a->recipe->text, " one\n");
  EXPECT_STREQ(a->colon_next->recipe->text, " two\n");
  EXPECT_EQ(names(a->prerequisites), "b");
  EXPECT_EQ(names(a->colon_next->prerequisites), "c");
}

TEST_F(Rules, GroupedTargets) {
  read("x y &: z ; r\n");
  file_entry* x = find("x");
  file_entry* y = find("y");
  EXPECT_EQ(names(x->also_makes), "x y");
  EXPECT_EQ(names(y->also_makes), "x y");
  // One list for the whole group: a copy per member made a group of N
  // cost N * N links.
  EXPECT_EQ(x->also_makes, y->also_makes);
}

TEST_F(Rules, SuffixesAndDefaultAreCleared) {
  read(".SUFFIXES: .c .o\n.DEFAULT: ; r\n");
  EXPECT_EQ(names(files.suffixes_entry->prerequisites), ".c .o");
  EXPECT_NE(files.default_rule_file->recipe, nullptr);
  read(".SUFFIXES:\n.DEFAULT:\n.SUFFIXES: .x\n");
  EXPECT_EQ(names(files.suffixes_entry->prerequisites), ".x");
  EXPECT_EQ(files.default_rule_file->recipe, nullptr);
}

TEST_F(Rules, SecondExpansionKeepsTheText) {
  read(".SECONDEXPANSION:\na: $$(x) \\: y\nb: plain\nc.o: %.o: $$*.c\n");
  EXPECT_TRUE(files.second_expansion_on);
  dep_link* d = find("a")->prerequisites;
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->next, nullptr);
  EXPECT_STREQ(d->name, "$(x) : y");
  EXPECT_TRUE(d->flags & dep_needs_second_expansion);
  EXPECT_EQ(names(find("b")->prerequisites), "plain");
  dep_link* s = find("c.o")->prerequisites;
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->flags & dep_static_pattern);
  EXPECT_STREQ(s->stem, "c");
}

TEST_F(Rules, PatternRulesReplaceAndMoveToTheEnd) {
  pattern_rule* before = pattern_rules.pattern_rules_tail;
  read("%.t1: %.s1 ; one\n%.t2 %.t3: %.s2\n%.t1: %.s1 ; two\n%.t4:: %.s4\n");
  std::vector<std::string> seen;
  for (pattern_rule* r = before ? before->next : pattern_rules.pattern_rules_head; r; r = r->next) {
    std::string line;
    for (const char* t : r->targets) line += std::string(t) + ' ';
    line += ":" + names(r->prerequisites);
    if (r->terminal) line += " terminal";
    if (r->recipe) line += std::string(" [") + r->recipe->text + "]";
    seen.push_back(line);
  }
  std::vector<std::string> expected = {"%.t2 %.t3 :%.s2", "%.t1 :%.s1 [ two\n]",
                                       "%.t4 :%.s4 terminal"};
  EXPECT_EQ(seen, expected);
  pattern_rule* two_targets = before ? before->next : pattern_rules.pattern_rules_head;
  ASSERT_EQ(two_targets->target_count, 2u);
  EXPECT_STREQ(two_targets->target_suffixes[1], ".t3");
  EXPECT_EQ(two_targets->target_lengths[1], 4u);

  // A rule that is not an override never replaces an equal one.
  dep_link* prerequisite = new_dep_link();
  prerequisite->name = strcache_intern("%.s4");
  const char* target = strcache_intern("%.t4");
  const char* percent = target;
  pattern_rule* last = pattern_rules.pattern_rules_tail;
  add_pattern_rule(&target, &percent, 1, false, prerequisite, nullptr, false);
  EXPECT_EQ(pattern_rules.pattern_rules_tail, last);
  EXPECT_TRUE(last->terminal);
}

TEST_F(Rules, TargetSpecificVariables) {
  set_variable("CFLAGS", 6, "-O", origin_command_line, false, nullptr, nullptr);
  read("y = 1\nfoo: CFLAGS = -g\nfoo: private export x := $(y)\n"
       "%.o: p := $(y)\n%.o: CFLAGS += -p\nfoo: override CFLAGS = -z ; semi\n");
  file_entry* foo = find("foo");
  ASSERT_NE(foo->variables, nullptr);
  var_entry* x = find_variable_in_set("x", 1, foo->variables->set);
  ASSERT_NE(x, nullptr);
  EXPECT_STREQ(x->value, "1");
  EXPECT_TRUE(x->flags & var_private);
  EXPECT_TRUE(x->flags & var_target_scoped);
  EXPECT_EQ(x->export_state, export_yes);
  // An override definition wins over the command line.
  var_entry* cflags = find_variable_in_set("CFLAGS", 6, foo->variables->set);
  ASSERT_NE(cflags, nullptr);
  EXPECT_STREQ(cflags->value, "-z ; semi");
  EXPECT_EQ(cflags->origin, origin_override);

  std::vector<std::string> patterns;
  for (pattern_specific_var* p = variable_store.pattern_var_list; p; p = p->next)
    if (strcmp(p->target, "%.o") == 0)
      patterns.push_back(std::string(p->variable.name) + "=" + p->variable.value);
  // The command line's CFLAGS wins over the pattern's; := expands at once.
  EXPECT_EQ(patterns, (std::vector<std::string>{"p=1", "CFLAGS=-O"}));
}

TEST_F(Rules, CommandLineWinsOverTargetDefinition) {
  set_variable("CFLAGS", 6, "-O", origin_command_line, false, nullptr, nullptr);
  read("bar: CFLAGS += -g\n");
  var_entry* v = find_variable_in_set("CFLAGS", 6, find("bar")->variables->set);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->value, "-O");
  EXPECT_EQ(v->origin, origin_command_line);
  EXPECT_FALSE(v->flags & var_append);
}

TEST_F(Rules, DefaultGoalChoice) {
  read(".SUFFIXES: .c .o c\n");
  struct row {
    const char* text;
    const char* goal;
  };
  const row rows[] = {
      {".PHONY: x\n", ""},
      {".c.o c: ; r\n", ""},  // a suffix rule and a suffix without a dot
      {"x.c: ; r\n", "x.c"},
      {"%.q first: ; r\n", ""},
      {"../up: ; r\n", "../up"},
  };
  for (const row& r : rows) {
    set_variable(".DEFAULT_GOAL", 13, "", origin_file, false, nullptr, nullptr);
    if (strncmp(r.text, "%.q", 3) == 0) {
      // Recording that line is fatal; the choice happens when it is parsed.
      name_seq second{nullptr, strcache_intern("first")};
      name_seq first{&second, strcache_intern("%.q")};
      note_rule_targets(&first, true);
    } else {
      read(r.text);
    }
    EXPECT_STREQ(lookup_variable(".DEFAULT_GOAL")->value, r.goal) << r.text;
  }
  // A reader that may not set it leaves it alone.
  set_variable(".DEFAULT_GOAL", 13, "", origin_file, false, nullptr, nullptr);
  name_seq only{nullptr, strcache_intern("target")};
  note_rule_targets(&only, false);
  EXPECT_STREQ(lookup_variable(".DEFAULT_GOAL")->value, "");
}

}  // namespace

// The name splitter, the unquoted-character finders, '~' and the
// archive(member) name helpers.

#include "rules/names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>  // chdir(), mkdtemp(); the unit tests only build on POSIX hosts

#include "base/escapes.h"
#include "base/strcache.h"
#include "base/util.h"
#include "driver/switches.h"
#include "rules/archive_names.h"
#include "rules/dircache.h"
#include "rules/files.h"
#include "vars/variables.h"

namespace {

// The setup runs once per suite, not per test, so whatever one test defines in the variable store
// is still there for the tests after it in the same suite. Wildcards inherits it and so starts
// from an empty store of its own.
class Names : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    strcache_setup();
    // Each suite starts from an empty store, whatever ran before it.
    reset_variable_store();
  }
};

// Everything is copied into strings, so a result outlives both the list and the buffer it was read
// from.
struct split_result {
  std::vector<std::string> names;  // ".WAIT" marks put in front as "|"
  std::string rest;                // the text at the cursor on return
};

// Runs split_names on a private, writable copy of the text and flattens the list into strings.
// With split_wait_markers, "a .WAIT b" comes back as "a" and "|b".
split_result split(const char* text, uint16_t stop, uint32_t flags, const char* prefix = nullptr) {
  std::string buffer = text;
  char* cursor = buffer.data();
  split_result result;
  // The node size is passed in so that each node has room for the dep_link fields, such as the
  // flags read below, and not just for a name_seq.
  auto* list = reinterpret_cast<dep_link*>(
      split_names(&cursor, sizeof(dep_link), stop, prefix, flags));
  for (dep_link* d = list; d; d = d->next) {
    // This compares pointers: interning an interned string again gives the same address, so a name
    // that was merely copied fails here even when its text is right.
    EXPECT_TRUE((flags & split_no_intern) || d->name == strcache_intern(d->name)) << d->name;
    result.names.push_back(std::string((d->flags & dep_wait_before) ? "|" : "") + d->name);
    // With split_no_intern the names are private heap copies owned by the caller, so each is freed
    // once its text has been taken and before the nodes go.
    if (flags & split_no_intern) free(const_cast<char*>(d->name));
  }
  free_name_seq(reinterpret_cast<name_seq*>(list));
  // The cursor points into the local buffer, so the text has to be copied before returning.
  result.rest = cursor;
  return result;
}

using names = std::vector<std::string>;

// A leading "./" is dropped repeatedly, but never so far that nothing is left: "././a" gives "a"
// while ".//" gives "./". A .WAIT marks the next name only, two in a row count as one, and one
// with no name after it disappears. Without split_wait_markers it is an ordinary name.
TEST_F(Names, SplitTable) {
  struct {
    const char* text;
    uint16_t stop;
    uint32_t flags;
    names expected;
    // The cursor stops at the stop character, not behind it: "a b|c" leaves "|c".
    const char* rest;
  } cases[] = {
      {"a\\ b", 0, 0, {"a b"}, ""},
      {"  a \t b  ", 0, 0, {"a", "b"}, ""},
      {"./a .//a ././a ./ .// ./.", 0, 0, {"a", "a", "a", "./", "./", "."}, ""},
      {"./a", 0, split_keep_dot_slash, {"./a"}, ""},
      {"lib(a b c)", 0, 0, {"lib(a)", "lib(b)", "lib(c)"}, ""},
      {"lib(a)", 0, 0, {"lib(a)"}, ""},
      {"lib( a )", 0, 0, {"lib(a)"}, ""},
      {"x lib(a b) y", 0, 0, {"x", "lib(a)", "lib(b)", "y"}, ""},
      // No closing word: no member list.
      {"lib(a b", 0, 0, {"lib(a", "b"}, ""},
      // The closing word must come before the stop character.
      {"lib(a b: c)", class_colon, 0, {"lib(a", "b"}, ": c)"},
      {"lib(a b)", 0, split_no_archive, {"lib(a", "b)"}, ""},
      {"lib(a b)", 0, split_no_glob, {"lib(a)", "lib(b)"}, ""},
      {"C:/x/y: z", class_colon, 0, {"C:/x/y"}, ": z"},
      {"c:\\x a:b", class_colon, 0, {"c:\\x", "a"}, ":b"},
      {"%.o: %.c", class_colon, 0, {"%.o"}, ": %.c"},
      {"a\\:b:c", class_colon, 0, {"a:b"}, ":c"},
      {"a\\\\:b", class_colon, 0, {"a\\"}, ":b"},
      {"a b|c", class_pipe, 0, {"a", "b"}, "|c"},
      {"a b : c", class_colon, split_blanks_inside, {"a b "}, ": c"},
      {"a .WAIT b c .WAIT", 0, split_wait_markers, {"a", "|b", "c"}, ""},
      {".WAIT .WAIT lib(x y)", 0, split_wait_markers, {"|lib(x)", "lib(y)"}, ""},
      {"a .WAIT b", 0, split_wait_markers | split_no_glob, {"a", "|b"}, ""},
      {"a .WAIT", 0, 0, {"a", ".WAIT"}, ""},
      {"", 0, 0, {}, ""},
      {": a", class_colon, 0, {}, ": a"},
      // Plain words beside words that take the long way, and bytes that end
      // words only for other callers.
      {"a\\ b c", 0, 0, {"a b", "c"}, ""},
      {"x a\\:b y:z", class_colon, 0, {"x", "a:b", "y"}, ":z"},
      {"a C:/x: y", class_colon, 0, {"a", "C:/x"}, ": y"},
      {"a;b c=d #e f,g", 0, 0, {"a;b", "c=d", "#e", "f,g"}, ""},
      {"a|b c", 0, 0, {"a|b", "c"}, ""},
      {"x\vy z", 0, 0, {"x\vy", "z"}, ""},
      {"p lib(m) q", 0, split_no_archive, {"p", "lib(m)", "q"}, ""},
  };
  for (auto& c : cases) {
    split_result r = split(c.text, c.stop, c.flags);
    EXPECT_EQ(r.names, c.expected) << c.text;
    EXPECT_EQ(r.rest, c.rest) << c.text;
  }
}

// The prefix goes on after "./" has been stripped, so "./b" becomes "d/b", and it is put before
// the archive name of every member.
TEST_F(Names, PrefixAndPrivateCopies) {
  EXPECT_EQ(split("a ./b lib(m n)", 0, 0, "d/").names, (names{"d/a", "d/b", "d/lib(m)", "d/lib(n)"}));
  split_result r = split("x y", 0, split_no_intern, "p-");
  EXPECT_EQ(r.names, (names{"p-x", "p-y"}));
  EXPECT_EQ(split("./x y\\ z", 0, split_no_intern).names, (names{"x", "y z"}));
}

// Each test gets its own temporary directory and works inside it, because the patterns are
// relative names.
class Wildcards : public Names {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/names_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
    ASSERT_TRUE(getcwd(saved, sizeof saved));
    ASSERT_EQ(chdir(pattern), 0);
    // "." is another directory now: nothing cached of the last one counts.
    reset_directory_tables();
    // b.c is created before a.c, so creation order differs from the sorted order the tests expect.
    for (const char* f : {"b.c", "a.c", "x.h"}) fclose(fopen(f, "w"));
  }
  void TearDown() override {
    // The names are relative, so the files go before the change back, and rmdir needs an empty
    // directory.
    for (const char* f : {"b.c", "a.c", "x.h"}) unlink(f);
    EXPECT_EQ(chdir(saved), 0);
    rmdir(directory.c_str());
  }
  std::string directory;
  char saved[4096];
};

// split_existing_only drops both a pattern without matches and a plain name that does not exist;
// without it the unmatched pattern stays as a name.
TEST_F(Wildcards, GlobExpandsSortedOrKeepsThePattern) {
  EXPECT_EQ(split("*.c x.h", 0, 0).names, (names{"a.c", "b.c", "x.h"}));
  EXPECT_EQ(split("*.zz", 0, 0).names, (names{"*.zz"}));
  EXPECT_EQ(split("*.zz missing x.h", 0, split_existing_only).names, (names{"x.h"}));
  EXPECT_EQ(split("*.c", 0, split_no_glob).names, (names{"*.c"}));
  // The archive name is what is globbed; the member is kept as written.
  EXPECT_EQ(split("*.h(m.o)", 0, 0).names, (names{"x.h(m.o)"}));
  // A pending .WAIT marks only the first of the matches.
  EXPECT_EQ(split(".WAIT *.c", 0, split_wait_markers).names, (names{"|a.c", "b.c"}));
  // The mark is not lost with the dropped second "*.zz": it waits for the next name that survives,
  // a.c.
  EXPECT_EQ(split("*.zz .WAIT *.zz a.c", 0, split_wait_markers | split_existing_only).names,
            (names{"|a.c"}));
}

// The steps depend on their order: the first needs HOME still undefined in the variable store, and
// later ones redefine it.
TEST_F(Names, Tilde) {
  int saved_warn = switches.warn_undefined_switch;
  switches.warn_undefined_switch = 1;
  const char* env_home = getenv("HOME");
  // Copied because setenv may invalidate what getenv returned; afterwards env_home only tells
  // whether HOME was set.
  std::string saved_home = env_home ? env_home : "";
  setenv("HOME", "/env/home", 1);

  // Undefined $(HOME): the environment's value, and no warning about it.
  testing::internal::CaptureStderr();
  EXPECT_EQ(split("~/x ~", 0, 0).names, (names{"/env/home/x", "/env/home"}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // A makefile-level value now wins over the environment, which still says /env/home. Only a tilde
  // at the start of a word counts, so "a~" stays.
  define_global("HOME", "/var/home", origin_file, false);
  EXPECT_EQ(split("~/x ~user/y a~", 0, 0).names, (names{"/var/home/x", "~user/y", "a~"}));
  EXPECT_EQ(split("~/x", 0, split_no_glob).names, (names{"~/x"}));
  char* home = expand_tilde("~");
  EXPECT_STREQ(home, "/var/home");
  free(home);

  // With an empty variable and no environment value there is nothing to expand to: expand_tilde
  // returns null and the splitter keeps the word as written.
  define_global("HOME", "", origin_file, false);
  unsetenv("HOME");
  EXPECT_EQ(expand_tilde("~/x"), nullptr);
  EXPECT_EQ(split("~/x", 0, 0).names, (names{"~/x"}));
  switches.warn_undefined_switch = saved_warn;
  if (env_home) setenv("HOME", saved_home.c_str(), 1);
}

// Backslashes directly before the character are halved, and an odd one quotes it. Three before '%'
// leave one backslash and a literal '%', so nothing is found; four leave two, with '%' found at
// position 2.
TEST_F(Names, UnquotedCharBackslashRule) {
  struct {
    const char* text;
    char c;
    int position;  // -1: none
    const char* after;
  } cases[] = {
      {"a%b", '%', 1, "a%b"},
      {"a\\%b", '%', -1, "a%b"},
      {"a\\\\%b", '%', 2, "a\\%b"},
      {"a\\\\\\%b", '%', -1, "a\\%b"},
      {"a\\%b%c", '%', 3, "a%b%c"},
      {"\\\\\\\\%", '%', 2, "\\\\%"},
      {"abc", '%', -1, "abc"},
      // Backslashes not in front of the character found stay.
      {"a\\b%", '%', 3, "a\\b%"},
  };
  for (auto& c : cases) {
    std::string text = c.text;
    char* found = c.c == '%' ? find_unescaped_percent(text.data()) : find_unquoted_char(text.data(), c.c);
    // The position counts in the rewritten text: "a\%b%c" shrinks to "a%b%c", which puts the
    // second '%' at 3.
    EXPECT_EQ(found ? int(found - text.data()) : -1, c.position) << c.text;
    // The string object keeps its old length after the text shrinks in place, so the comparison
    // goes by the terminating null.
    EXPECT_STREQ(text.c_str(), c.after) << c.text;
  }
}

// References are skipped only when class_dollar is in the mask: in "$(a:b):c" the colon found is
// at 6 with it and at 3 without. Nested brackets are matched, an unclosed one hides the rest of
// the text, and "$:" takes just one character.
TEST_F(Names, UnquotedClassSkipsReferences) {
  struct {
    const char* text;
    uint16_t mask;
    int position;
    const char* after;
  } cases[] = {
      {"$(a:b):c", class_colon | class_dollar, 6, "$(a:b):c"},
      {"${a:$(b:c)}:d", class_colon | class_dollar, 11, "${a:$(b:c)}:d"},
      {"$(a $(b)) c", class_blank | class_dollar, 9, "$(a $(b)) c"},
      {"$(a:b", class_colon | class_dollar, -1, "$(a:b"},
      {"a$", class_colon | class_dollar, -1, "a$"},
      {"$:x:", class_colon | class_dollar, 3, "$:x:"},
      {"$(a:b):c", class_colon, 3, "$(a:b):c"},
      {"a\\:b:c", class_colon, 3, "a:b:c"},
      {"a\\\\ b", class_blank, 2, "a\\ b"},
      {"abc", class_colon, -1, "abc"},
  };
  for (auto& c : cases) {
    std::string text = c.text;
    char* found = find_unquoted_class(text.data(), c.mask);
    EXPECT_EQ(found ? int(found - text.data()) : -1, c.position) << c.text;
    EXPECT_STREQ(text.c_str(), c.after) << c.text;
  }
}

// Interned text is shared and must not be edited, so removing a backslash makes the caller's
// pointer move to another interned string. The result points into that new string.
TEST_F(Names, PercentInterned) {
  const char* plain = strcache_intern("a%b");
  const char* name = plain;
  EXPECT_EQ(find_percent_interned(&name), plain + 1);
  EXPECT_EQ(name, plain);

  name = strcache_intern("ab");
  EXPECT_EQ(find_percent_interned(&name), nullptr);

  name = strcache_intern("a\\%b%c");
  const char* found = find_percent_interned(&name);
  EXPECT_EQ(name, strcache_intern("a%b%c"));
  EXPECT_EQ(found, name + 3);

  // The name is replaced even when no unquoted '%' is found, so callers must use the updated
  // pointer in both cases.
  name = strcache_intern("a\\%b");
  EXPECT_EQ(find_percent_interned(&name), nullptr);
  EXPECT_EQ(name, strcache_intern("a%b"));
}

// A member name needs text before the '(', text inside, and the ')' as its last character. Parsing
// splits at the first '(' and drops the last ')', so "a(b(c))" yields the member "b(c)".
TEST_F(Names, ArchiveMemberNames) {
  struct {
    const char* name;
    bool member;
  } cases[] = {
      {"lib.a(x.o)", true}, {"lib(x)", true},   {"(x)", false},  {"lib()", false},
      {"lib(x", false},     {"lib", false},     {"a(b)c", false}, {"a(b c)", true},
  };
  for (auto& c : cases) EXPECT_EQ(looks_like_archive_member(c.name), c.member) << c.name;

  std::string archive, member;
  ar_parse_name("lib.a(dir/x.o)", archive, member);
  EXPECT_EQ(archive, "lib.a");
  EXPECT_EQ(member, "dir/x.o");
  ar_parse_name("a(b(c))", archive, member);
  EXPECT_EQ(archive, "a");
  EXPECT_EQ(member, "b(c)");
}

// EXPECT_EXIT runs each call in a child process, so the exit with status 2 does not end the test
// program. A doubled parenthesis is fatal, not merely false, and ar_parse_name must not be given a
// name without a '('.
TEST_F(Names, ArchiveNameFatalErrors) {
  EXPECT_EXIT(looks_like_archive_member("lib((entry))"), testing::ExitedWithCode(2),
              "\\*\\*\\* attempt to use unsupported feature: 'lib\\(\\(entry\\)\\)'.  Stop.");
  std::string archive, member;
  EXPECT_EXIT(ar_parse_name("plain", archive, member), testing::ExitedWithCode(2),
              "Internal: ar_parse_name: bad name 'plain'");
}

}  // namespace

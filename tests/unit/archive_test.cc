// The archive reader: every member-name form, the header fields, invalid
// and hostile archives (including a few thousand random and truncated ones,
// which the sanitizer build checks for stray reads), and touching a member
// inside an archive file.

#include "rules/archive.h"

#include <fcntl.h>  // AT_FDCWD
#include <sys/stat.h>
#include <unistd.h>  // mkdtemp(); the unit tests only build on POSIX hosts

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Writes archives byte by byte, one header at a time.
struct archive_writer {
  // The magic is 8 bytes, so the first header starts at offset 8, which is already even.
  std::string bytes = "!<arch>\n";

  // Cuts or blank-pads the text to exactly `width` characters, with no terminator. A text that is
  // too long is shortened silently, so a long name has to go in through a table reference or a
  // "#1/" length instead.
  static std::string field(const std::string& text, size_t width) {
    std::string f = text.substr(0, width);
    f.resize(width, ' ');
    return f;
  }

  // `size` empty means the data's length.
  void add(const std::string& name, const std::string& data, const std::string& date = "1700000000",
           const std::string& size = "", const std::string& mode = "100644",
           const std::string& uid = "0", const std::string& gid = "0") {
    // The header is 16 + 12 + 6 + 6 + 8 + 10 bytes of fields plus the two end marks, 60 in all.
    // The fields stand here in file order, which is not the parameter order: `size` and `mode`
    // come before `uid` and `gid` in the call.
    bytes += field(name, 16) + field(date, 12) + field(uid, 6) + field(gid, 6) + field(mode, 8) +
             field(size.empty() ? std::to_string(data.size()) : size, 10) + "`\n";
    bytes += data;
    // The pad byte is not counted in the size field. Magic and header both have even lengths, so
    // the parity of the whole buffer is that of the data just added: "abc" gets one newline,
    // "data" none.
    if (bytes.size() % 2) bytes += '\n';
  }
};

// A copy of what the visitor was shown. The name is held as a string of its own, so a test can
// look at it after the scan has returned.
struct seen_member {
  std::string name;
  bool maybe_truncated;
  uint64_t header_position, data_position;
  uint32_t size;
  int64_t date;
  uint32_t uid, gid, mode;
};

// Visitor for the scans; `argument` must point to a vector of seen_member. Returning 0 lets the
// scan go on, while any other value would stop it and become its result.
int record_member(const archive_member& m, void* argument) {
  static_cast<std::vector<seen_member>*>(argument)->push_back(
      {m.name, m.maybe_truncated, m.header_position, m.data_position, m.size, m.date, m.uid, m.gid,
       m.mode});
  return 0;
}

// Scans and checks the result in one go. A wrong result is only a non-fatal failure and the
// members seen so far are still returned, so callers check the count before they index.
std::vector<seen_member> scan(const std::string& bytes, int expected_result = 0) {
  std::vector<seen_member> members;
  archive_field_error error;
  EXPECT_EQ(scan_archive_memory(bytes.data(), bytes.size(), record_member, &members, &error),
            expected_result);
  return members;
}

TEST(ArchiveReader, GnuStyleNamesAndLongNameTable) {
  archive_writer w;
  // The length is given explicitly because the data is all NUL bytes; built from the bare literal,
  // the string would be empty.
  w.add("/", std::string("\0\0\0\0", 4), "0");  // the symbol table
  w.add("//", "averyverylongmembername.o/\nanother_long_name_x.o/\n", "0");
  w.add("a.o/", "abc");
  w.add("/0", "long one", "1700000001");
  // The number is a byte offset into the table. The first entry takes 25 characters of name, a
  // slash and a newline, so the second one starts at 27.
  w.add("/27", "x", "1700000002");
  // 15 characters and the slash fill the 16-byte field completely, leaving no blank to end the
  // name.
  w.add("longname_123456/", "");
  // Blanks may stand before and after a number, and what follows such a blank is ignored: gid "8
  // x" reads as 8. The empty size makes the writer fill in 4.
  w.add("plain", "data", "  42  ", "", " 644", " 7", "8 x");

  std::vector<seen_member> m = scan(w.bytes);
  ASSERT_EQ(m.size(), 7u);
  EXPECT_EQ(m[0].name, "");  // "/" loses its slash
  EXPECT_EQ(m[1].name, "/");
  EXPECT_EQ(m[2].name, "a.o");
  // A name taken from the header field itself may have been cut short; one looked up in the table
  // is known in full.
  EXPECT_TRUE(m[2].maybe_truncated);
  EXPECT_EQ(m[3].name, "averyverylongmembername.o");
  EXPECT_FALSE(m[3].maybe_truncated);
  EXPECT_EQ(m[3].date, 1700000001);
  EXPECT_EQ(m[4].name, "another_long_name_x.o");
  EXPECT_EQ(m[5].name, "longname_123456");
  EXPECT_EQ(m[6].name, "plain");
  EXPECT_EQ(m[6].date, 42);
  // The mode is read as octal, unlike the other numbers.
  EXPECT_EQ(m[6].mode, 0644u);
  EXPECT_EQ(m[6].uid, 7u);
  EXPECT_EQ(m[6].gid, 8u);

  // Headers follow each other at even positions, data right after each.
  EXPECT_EQ(m[0].header_position, 8u);
  EXPECT_EQ(m[1].header_position, 8u + 60 + 4);
  for (const seen_member& s : m) {
    EXPECT_EQ(s.header_position % 2, 0u);
    EXPECT_EQ(s.data_position, s.header_position + 60);
  }
  EXPECT_EQ(m[3].header_position, m[2].header_position + 60 + 4);  // "abc" and a pad byte
  EXPECT_EQ(m[2].size, 3u);
}

TEST(ArchiveReader, BsdNamesAndTheOlderTableName) {
  archive_writer w;
  // 19 characters and one NUL. The explicit length keeps that NUL, which belongs to the 20 bytes
  // announced by "#1/20".
  std::string name("bsdlongmembername.o\0", 20);
  w.add("#1/20", name + "payload");
  // The literal is split so that the digit is not taken into the octal escape before it. Five
  // bytes are name, padded with NULs, and one is data.
  w.add("#1/5", std::string("x.o\0\0" "1", 6));
  w.add("ARFILENAMES/", "some_long_member.o/\n");
  w.add("/0", "y");
  std::vector<seen_member> m = scan(w.bytes);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].name, "bsdlongmembername.o");
  EXPECT_FALSE(m[0].maybe_truncated);
  EXPECT_EQ(m[0].size, 27u);  // the name bytes count in the size
  // The data position is right behind the header, 8 + 60, and so points at the name bytes; the
  // payload itself begins 20 bytes later, at 88.
  EXPECT_EQ(m[0].data_position, 68u);
  EXPECT_EQ(m[1].name, "x.o");
  EXPECT_EQ(m[2].name, "ARFILENAMES");
  EXPECT_EQ(m[3].name, "some_long_member.o");
}

TEST(ArchiveReader, EmptyArchiveAndVisitorStop) {
  EXPECT_TRUE(scan("!<arch>\n").empty());
  archive_writer w;
  w.add("a.o/", "1");
  w.add("b.o/", "2");
  int calls = 0;
  // Returns 7 on the second call. The scan must hand exactly that value back and make no further
  // call.
  auto stop_at_second = [](const archive_member&, void* argument) {
    return ++*static_cast<int*>(argument) == 2 ? 7 : 0;
  };
  EXPECT_EQ(scan_archive_memory(w.bytes.data(), w.bytes.size(), stop_at_second, &calls, nullptr), 7);
  EXPECT_EQ(calls, 2);
}

TEST(ArchiveReader, EmptyLongNameTable) {
  // An empty table is read with no buffer behind it; the member after it
  // is still found.
  archive_writer w;
  w.add("//", "");
  w.add("a.o/", "1");
  std::vector<seen_member> members = scan(w.bytes);
  // Fatal on purpose, since back() on an empty vector is undefined.
  ASSERT_FALSE(members.empty());
  EXPECT_EQ(members.back().name, "a.o");
}

TEST(ArchiveReader, MalformedArchivesAreInvalid) {
  // The table has 25 bytes: the first entry at 0 to 11, a lone newline at 12 and the second entry
  // from 13. So "/12" names an empty entry and "/25" is the first offset past the table.
  auto with_table = [](const std::string& reference) {
    archive_writer w;
    w.add("//", "name_one.o/\n\nname_two.o/\n");
    w.add(reference, "x");
    return w.bytes;
  };
  // A non-empty `size` overrides the true length, which makes a header promise more data than
  // follows.
  auto single = [](const std::string& name, const std::string& data, const std::string& size = "") {
    archive_writer w;
    w.add(name, data, "1700000000", size);
    return w.bytes;
  };
  const std::string valid = single("a.o/", "abcd");
  struct example {
    const char* what;
    std::string bytes;
  };
  // Each case spoils one thing. "#1/4096" has 4100 bytes of data behind it, so it is the length
  // itself that is refused, not a lack of bytes. The huge table size is the largest number a size
  // field may hold, so it must fail as a table that does not fit and not as a bad field.
  const example examples[] = {
      {"empty file", ""},
      {"other magic", "!<thin>\n"},
      {"short magic", "!<arch>"},
      {"partial header", valid.substr(0, 8 + 59)},
      {"reference past the table", with_table("/25")},
      {"reference far past the table", with_table("/4294967295")},
      {"reference to an empty entry", with_table("/12")},
      {"reference with letters", with_table("/1x")},
      {"negative reference", with_table("/-1")},
      {"#1/ without a length", single("#1/", "abc")},
      {"#1/0", single("#1/0", "abc")},
      {"#1/4096", single("#1/4096", std::string(4100, 'n'))},
      {"#1/ with letters", single("#1/1a", "abc")},
      {"#1/ name past the end", single("#1/40", "short")},
      {"table past the end", single("//", "a.o/\n", "1000")},
      {"huge table", single("//", "a.o/\n", "2147483647")},
  };
  for (const example& e : examples) {
    SCOPED_TRACE(e.what);
    scan(e.bytes, archive_invalid);
  }
  // After a table a lone "/" is a plain empty name, no reference.
  EXPECT_EQ(scan(with_table("/")).at(1).name, "");
  // A size pointing past the end ends the scan after that member.
  EXPECT_EQ(scan(single("a.o/", "abcd", "999999")).size(), 1u);
}

TEST(ArchiveReader, InvalidNumericFieldsNameFieldAndMember) {
  struct example {
    const char* date;
    const char* uid;
    const char* gid;
    const char* mode;
    const char* size;
    const char* field;  // null: valid
  };
  // 648 fails because 8 is no octal digit, and 2147483648 is one more than the largest size
  // allowed. The row of nines and sevens fills its fields to the last byte, so each number must
  // end at its field's width. In the row of empty strings the other fields are blank and count as
  // valid, but the writer puts the real length, 1, in the size.
  const example examples[] = {
      {"12x4", "0", "0", "644", "1", "date"},
      {"0", "-1", "0", "644", "1", "uid"},
      {"0", "0", "1a", "644", "1", "gid"},
      {"0", "0", "0", "648", "1", "mode"},
      {"0", "0", "0", "644", "2147483648", "size"},
      {"0", "0", "0", "644", "1x", "size"},
      {"999999999999", "999999", "999999", "77777777", "2147483647", nullptr},
      {"", "", "", "", "", nullptr},
      {"12 x", "3 4", "0", "644", "", nullptr},
      {"x", "y", "0", "644", "1", "date"},  // the first bad field is named
  };
  for (const example& e : examples) {
    SCOPED_TRACE(std::string(e.date) + "|" + e.uid + "|" + e.gid + "|" + e.mode + "|" + e.size);
    archive_writer w;
    w.add("//", "a_very_long_member_name.o/\n");
    // The member is named through the table, so the error must carry the resolved name, not "/0".
    w.add("/0", "x", e.date, e.size, e.mode, e.uid, e.gid);
    archive_field_error error;
    std::vector<seen_member> members;
    int result =
        scan_archive_memory(w.bytes.data(), w.bytes.size(), record_member, &members, &error);
    if (e.field) {
      EXPECT_EQ(result, archive_bad_field);
      ASSERT_NE(error.field, nullptr);
      EXPECT_STREQ(error.field, e.field);
      EXPECT_EQ(error.member, "a_very_long_member_name.o");
    } else {
      EXPECT_EQ(result, 0);
    }
  }
}

TEST(ArchiveReader, MemberNameMatching) {
  struct example {
    const char* requested;
    const char* member;
    bool maybe_truncated;
    bool matches;
  };
  // The directory part of the request is dropped first. A name that may be truncated also matches
  // a longer request when it is 15 characters long, as "longname_123456" is, but a short one such
  // as "foo.o" must match whole. Without the flag, a shared beginning is not enough.
  const example examples[] = {
      {"foo.o", "foo.o", true, true},
      {"dir/foo.o", "foo.o", true, true},
      {"a/b/foo.o", "foo.o", false, true},
      {"foo.o", "foo.ob", false, false},
      {"longname_123456.o", "longname_123456", true, true},
      {"longname_1234567", "longname_123456", true, true},
      {"averyverylongmembername.o", "averyverylongme", false, false},
      {"averyverylongme", "averyverylongmembername.o", false, false},
      {"foo", "foo.o", true, false},
  };
  for (const example& e : examples) {
    archive_member m{};
    m.name = e.member;
    m.maybe_truncated = e.maybe_truncated;
    EXPECT_EQ(archive_member_matches(e.requested, m), e.matches) << e.requested << " " << e.member;
  }
}

// Random, truncated and mutated archives: the scan must end with one of its
// own results, and whatever it reports must lie inside the bytes given.
TEST(ArchiveReader, RandomAndTruncatedArchives) {
  archive_writer gnu;
  gnu.add("/", std::string(12, '\0'), "0");
  gnu.add("//", "averyverylongmembername.o/\nanother_long_name_x.o/\n", "0");
  gnu.add("a.o/", "abc");
  gnu.add("/0", "long one");
  gnu.add("/27", "x");
  archive_writer bsd;
  bsd.add("#1/20", std::string("bsdlongmembername.o\0", 20) + "payload");
  bsd.add("b.o/", "12345678");
  const std::string seeds[] = {gnu.bytes, bsd.bytes};

  struct bounds {
    size_t size;
    int visits;
  };
  auto check = [](const archive_member& m, void* argument) {
    auto* b = static_cast<bounds*>(argument);
    ++b->visits;
    // Only the header has to lie inside the bytes. The data may not, since a size pointing past
    // the end is accepted for the last member.
    EXPECT_LE(m.header_position + 60, b->size);
    EXPECT_EQ(m.data_position, m.header_position + 60);
    EXPECT_LT(std::strlen(m.name), 4096u);
    EXPECT_LT(m.size, 1u << 31);
    EXPECT_GE(m.date, 0);
    return 0;
  };
  auto run = [&](const std::string& bytes) {
    // A copy of exactly the right size, so that the sanitizer sees any
    // read past its end.
    std::vector<unsigned char> exact(bytes.begin(), bytes.end());
    bounds b{exact.size(), 0};
    archive_field_error error;
    int result = scan_archive_memory(exact.data(), exact.size(), check, &b, &error);
    EXPECT_TRUE(result == 0 || result == archive_invalid || result == archive_bad_field) << result;
    // Every visit uses up a 60-byte header, so a scan that fails to advance would break this
    // limit.
    EXPECT_LE(b.visits, int(exact.size() / 60) + 1);
  };

  // Every truncation of the sample archives.
  for (const std::string& s : seeds)
    for (size_t n = 0; n <= s.size(); ++n) run(s.substr(0, n));

  // A fixed seed, so that a failing run can be repeated.
  std::mt19937 random(12345);
  // Picks from 0 to n - 1. `n` must not be 0, because n - 1 would wrap around to the largest
  // size_t.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  // There is a NUL inside the list, so its length has to come from sizeof, less the terminator,
  // and not from strlen().
  const char interesting[] = "0123456789 /#`\n\0-x";
  int runs = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string bytes = seeds[i % 2];
    // A few bytes changed, mostly to bytes that mean something in headers.
    int changes = 1 + int(pick(8));
    for (int c = 0; c < changes; ++c) {
      size_t at = pick(bytes.size());
      // Three times in four the new byte comes from the list, otherwise it is any byte value.
      bytes[at] = pick(4) ? interesting[pick(sizeof interesting - 1)] : char(pick(256));
    }
    // One archive in four is also cut, to any length from 0 up to its full size.
    if (pick(4) == 0) bytes.resize(pick(bytes.size() + 1));
    run(bytes);
    ++runs;
  }
  // Archives of random headers behind a valid magic.
  for (int i = 0; i < 1000; ++i) {
    std::string bytes = "!<arch>\n";
    size_t length = pick(400);
    for (size_t k = 0; k < length; ++k) bytes += interesting[pick(sizeof interesting - 1)];
    run(bytes);
    ++runs;
  }
  // Counts the mutated and the random archives, 3000 + 1000, but not the truncations above.
  EXPECT_EQ(runs, 4000);
}

// ---------------------------------------------------------------------------
// Archives on disk.

class ArchiveFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp() writes the final name over the
    // X's.
    char name[] = "/tmp/zunmake-archive-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    directory_ = name;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + directory_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string write(const std::string& name, const std::string& bytes, time_t mtime) {
    std::string path = directory_ + "/" + name;
    // The temporary stream is closed at the end of this statement. The bytes are thus on file
    // before the time is set below; a later flush would change the time again.
    std::ofstream(path, std::ios::binary) << bytes;
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::string directory_;
};

TEST_F(ArchiveFile, ScanReadsTheFileAsInMemory) {
  archive_writer w;
  w.add("//", "averyverylongmembername.o/\n");
  w.add("a.o/", "abc\r\n");  // no line-ending translation
  w.add("/0", "xyz");
  std::string path = write("lib.a", w.bytes, 1000000000);
  std::vector<seen_member> from_file;
  ASSERT_EQ(scan_archive(path.c_str(), record_member, &from_file), 0);
  std::vector<seen_member> from_memory = scan(w.bytes);
  ASSERT_EQ(from_file.size(), from_memory.size());
  for (size_t i = 0; i < from_file.size(); ++i) {
    EXPECT_EQ(from_file[i].name, from_memory[i].name);
    EXPECT_EQ(from_file[i].header_position, from_memory[i].header_position);
  }
  EXPECT_EQ(scan_archive((directory_ + "/none.a").c_str(), record_member, &from_file),
            archive_cannot_open);
}

TEST_F(ArchiveFile, TouchWritesOnlyTheDateOfThatMember) {
  archive_writer w;
  w.add("//", "averyverylongmembername.o/\n", "0");
  w.add("a.o/", "abc", "1500000000");
  w.add("/0", "xyz", "1500000001");
  w.add("b.o/", "b", "1500000002");
  // Long past, so that a date taken from the archive's old time would fall below `before` and
  // fail.
  const time_t archive_time = 1600000000;
  std::string path = write("lib.a", w.bytes, archive_time);

  // The date is the archive's time once the header went back: now.
  auto modified = [&] {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return int64_t(st.st_mtime);
  };
  int64_t before = time(nullptr);
  ASSERT_EQ(ar_member_touch(path.c_str(), "averyverylongmembername.o"), 0);
  std::string after = read(path);
  ASSERT_EQ(after.size(), w.bytes.size());
  std::vector<seen_member> members = scan(after);
  ASSERT_EQ(members.size(), 4u);
  EXPECT_GE(members[2].date, before);
  EXPECT_LE(members[2].date, modified());
  // The date field follows the 16-byte name at the start of the header.
  size_t date_at = members[2].header_position + 16;
  std::string expected = w.bytes;
  // Puts the new date into a copy of the original bytes. Comparing whole files then shows that no
  // other byte changed.
  expected.replace(date_at, 12, archive_writer::field(std::to_string(members[2].date), 12));
  EXPECT_EQ(after, expected);

  // A member matched by its directory-less name, a missing member, a
  // missing archive and a file that is not one.
  before = time(nullptr);
  EXPECT_EQ(ar_member_touch(path.c_str(), "sub/b.o"), 0);
  int64_t date = scan(read(path))[3].date;
  EXPECT_GE(date, before);
  EXPECT_LE(date, modified());
  // A readable archive without the member gives 1, distinct from the results for a missing or
  // invalid archive.
  EXPECT_EQ(ar_member_touch(path.c_str(), "c.o"), 1);
  EXPECT_EQ(ar_member_touch((directory_ + "/none.a").c_str(), "a.o"), archive_cannot_open);
  std::string text = write("text.a", "just some text\n", archive_time);
  EXPECT_EQ(ar_member_touch(text.c_str(), "a.o"), archive_invalid);
  // A file refused as an archive must be left as it was.
  EXPECT_EQ(read(text), "just some text\n");
}

}  // namespace

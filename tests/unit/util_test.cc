// Utilities: allocation, word scanning, continuation folding, numbers,
// the random generator, whole-buffer descriptor I/O and temporary names.

#include "base/util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>  // pipe(); the unit tests only build on POSIX hosts

#include "base/settings.h"
#include "base/tempfile.h"
#include "platform/platform.h"

namespace {

class Util : public ::testing::Test {
 protected:
  void SetUp() override { run.posix_mode = false; }
  void TearDown() override { run.posix_mode = false; }
};

TEST_F(Util, CharacterClasses) {
  struct {
    unsigned char byte;
    uint16_t classes;
  } cases[] = {
      {'\0', class_end},
      {' ', class_blank},
      {'\t', class_blank},
      {'\n', class_space},
      {'\v', class_space},
      {'\f', class_space},
      {'\r', class_space},
      {'#', class_comment},
      {';', class_semicolon},
      {'=', class_equals},
      {':', class_colon},
      {'(', class_bracket},
      {'}', class_bracket},
      {'|', class_pipe},
      {'.', class_dot | class_name_char},
      {',', class_comma},
      {'$', class_dollar},
      {'/', class_dir_separator},
      {'\\', class_dir_separator},
      {'-', class_name_char},
      {'_', class_name_char},
      {'a', class_name_char},
      {'Z', class_name_char},
      {'7', class_name_char},
      {'%', 0},
      {'[', 0},
      {0xE9, 0},
  };
  for (auto& c : cases) EXPECT_EQ(character_class_map.bits[c.byte], c.classes) << int(c.byte);
  for (int byte = 0; byte < 256; ++byte) EXPECT_EQ(character_class_map.bits[byte] & 0x1800, 0);
}

TEST_F(Util, CheckedStrndup) {
  struct {
    const char* text;
    size_t n;
    const char* expected;
  } cases[] = {{"abc", 5, "abc"}, {"abc", 3, "abc"}, {"abc", 2, "ab"}, {"abc", 0, ""}};
  for (auto& c : cases) {
    char* copy = checked_strndup(c.text, c.n);
    EXPECT_STREQ(copy, c.expected) << c.n;
    free(copy);
  }
  // Only the first n bytes are read: the source needs no NUL within reach.
  char unterminated[2] = {'x', 'y'};
  char* copy = checked_strndup(unterminated, 2);
  EXPECT_STREQ(copy, "xy");
  free(copy);
}

TEST_F(Util, ZeroByteRequestsStillGiveBlocks) {
  void* a = checked_alloc(0);
  void* b = checked_zero_alloc(0);
  void* c = checked_realloc(nullptr, 0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_NE(c, nullptr);
  c = checked_realloc(c, 0);
  EXPECT_NE(c, nullptr);
  free(a);
  free(b);
  free(c);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__has_feature)
#define ZUNMAKE_CAN_EXHAUST_MEMORY 1
#elif defined(__has_feature)
#if !__has_feature(address_sanitizer)
#define ZUNMAKE_CAN_EXHAUST_MEMORY 1
#endif
#endif

#ifdef ZUNMAKE_CAN_EXHAUST_MEMORY
// The address sanitizer aborts on impossible requests instead of failing
// them, so this only runs in the plain build.
TEST_F(Util, ExhaustedMemoryEndsTheProgram) {
  // The report goes to standard output; the death test reads standard error.
  EXPECT_EXIT((dup2(2, 1), checked_alloc(SIZE_MAX)), ::testing::ExitedWithCode(2),
              "virtual memory exhausted");
  EXPECT_EXIT((dup2(2, 1), checked_realloc(checked_alloc(8), SIZE_MAX)),
              ::testing::ExitedWithCode(2), "virtual memory exhausted");
}
#endif

TEST_F(Util, JoinTexts) {
  EXPECT_STREQ(join_texts(4, "a", nullptr, "", "bc"), "abc");
  EXPECT_STREQ(join_texts(0), "");
  std::string big(5000, 'q');
  EXPECT_EQ(std::string(join_texts(3, big.c_str(), "-", big.c_str())), big + "-" + big);
  EXPECT_STREQ(join_texts(2, "x", "y"), "xy");
}

TEST_F(Util, CopyEnds) {
  char buffer[16];
  char* end = copy_end(buffer, "abc");
  EXPECT_EQ(end, buffer + 3);
  EXPECT_EQ(*end, '\0');
  end = copy_bytes_end(end, "defgh", 2);
  EXPECT_EQ(end, buffer + 5);
  *end = '\0';
  EXPECT_STREQ(buffer, "abcde");
}

TEST_F(Util, SkipWhiteAndEndOfWord) {
  const char* text = " \t\n\v\f\rword\tnext";
  const char* start = skip_white(text);
  EXPECT_EQ(start, text + 6);
  EXPECT_EQ(end_of_word(start), text + 10);
  const char* carriage = "ab\rc";
  EXPECT_EQ(end_of_word(carriage), carriage + 2);
  const char* last = "ab";
  EXPECT_EQ(end_of_word(last), last + 2);
  const char* only_white = " \t ";
  EXPECT_EQ(skip_white(only_white), only_white + 3);
}

TEST_F(Util, NextWord) {
  const char* text = " ab cd";
  const char* cursor = text;
  size_t length = 0;
  EXPECT_EQ(next_word(&cursor, &length), text + 1);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(cursor, text + 3);
  EXPECT_EQ(next_word(&cursor, nullptr), text + 4);
  EXPECT_EQ(cursor, text + 6);
  EXPECT_EQ(next_word(&cursor, &length), nullptr);

  const char* blanks = " \t \t";
  cursor = blanks;
  EXPECT_EQ(next_word(&cursor, &length), nullptr);

  // Any white space separates words, not only blanks.
  const char* lines = "a\nbc\r\n";
  cursor = lines;
  next_word(&cursor, &length);
  EXPECT_EQ(next_word(&cursor, &length), lines + 2);
  EXPECT_EQ(length, 2u);
}

TEST_F(Util, FindBytes) {
  const char* text = "a/b/c";
  EXPECT_EQ(find_byte_in_range(text, text + 5, '/'), text + 1);
  EXPECT_EQ(find_byte_in_range(text + 2, text + 5, '/'), text + 3);
  EXPECT_EQ(find_byte_in_range(text + 4, text + 5, '/'), nullptr);
  EXPECT_EQ(find_byte_in_range(text, text, 'a'), nullptr);

  EXPECT_EQ(find_last_byte(text, '/', 5), text + 3);
  EXPECT_EQ(find_last_byte(text, '/', 3), text + 1);
  EXPECT_EQ(find_last_byte(text, '/', 1), nullptr);
  EXPECT_EQ(find_last_byte(text, 'a', 0), nullptr);
}

TEST_F(Util, CompareCaseFolded) {
  struct {
    const char* a;
    const char* b;
    size_t n;
    int sign;
  } cases[] = {
      {"Hello", "hELLo", 5, 0},
      {"ABC", "abd", 3, -1},
      {"abcX", "ABCy", 3, 0},    // only n bytes count
      {"Z", "a", 1, 1},          // folded: 'z' > 'a' although 'Z' < 'a'
      {"ab", "abc", 10, -1},     // the shorter first text ends first
      {"abc", "ab", 10, 1},
      {"same", "same", 100, 0},  // stops at the end, not at n
      {"x", "y", 0, 0},
  };
  for (auto& c : cases) {
    int result = compare_case_folded(c.a, c.b, c.n);
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " / " << c.b << " / " << c.n;
  }
  EXPECT_EQ(compare_case_folded("Z", "a", 1), 'z' - 'a');
  // Equal texts end the comparison at their NUL, whatever follows it.
  const char a[] = "same\0x";
  const char b[] = "SAME\0y";
  EXPECT_EQ(compare_case_folded(a, b, sizeof a), 0);
}

TEST_F(Util, CompareTextPointersSortsFirstByteSigned) {
  std::vector<const char*> texts = {"b", "ab", "a\xE9", "\xE9t", "a"};
  qsort(texts.data(), texts.size(), sizeof(const char*), compare_text_pointers);
  std::vector<std::string> sorted(texts.begin(), texts.end());
  // 0xE9 first as a negative first byte; after equal first bytes the rest
  // compares unsigned, so 'b' comes before 0xE9.
  EXPECT_EQ(sorted, (std::vector<std::string>{"\xE9t", "a", "ab", "a\xE9", "b"}));
}

TEST_F(Util, FoldContinuations) {
  struct {
    bool posix;
    const char* input;
    const char* expected;
  } cases[] = {
      {false, "a  \\\n   b", "a b"},
      {true, "a  \\\n   b", "a   b"},
      {false, "x\\\ny", "x y"},
      {false, "x\\\\\ny", "x\\\ny"},          // a pair: one backslash, newline stays
      {false, "x\\\\\\\n  y", "x\\ y"},       // three: one backslash, lines joined
      {true, "x \\\\\\\n  y", "x \\ y"},
      {false, "x\\\\\\\\\ny", "x\\\\\ny"},    // four: two backslashes, newline stays
      {false, "a \\\n b \\\n\tc", "a b c"},
      {false, "\\\nb", " b"},
      {false, "a\\\n\nb", "a \nb"},           // only blanks after the newline go
      {false, "a\t\\\n\t b", "a b"},
      {false, "a \n b", "a \n b"},
      {false, "a\\b\\", "a\\b\\"},
      {false, "", ""},
  };
  for (auto& c : cases) {
    run.posix_mode = c.posix;
    std::string line = c.input;
    fold_continuations(line.data());
    EXPECT_STREQ(line.c_str(), c.expected) << "input [" << c.input << "] posix " << c.posix;
  }
}

TEST_F(Util, WriteIndent) {
  testing::internal::CaptureStdout();
  write_indent(3);
  write_indent(0);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "   ");
}

TEST_F(Util, FormatNumbers) {
  char buffer[32];
  EXPECT_STREQ(format_signed(0, buffer), "0");
  EXPECT_STREQ(format_signed(-42, buffer), "-42");
  EXPECT_STREQ(format_signed(INT64_MIN, buffer), "-9223372036854775808");
  EXPECT_STREQ(format_signed(INT64_MAX, buffer), "9223372036854775807");
  EXPECT_STREQ(format_unsigned(UINT64_MAX, buffer), "18446744073709551615");
  EXPECT_EQ(format_unsigned(7, buffer), buffer);
}

TEST_F(Util, ParseUnsigned) {
  const char* missing = "Missing value";
  const char* invalid = "Invalid value";
  struct {
    const char* text;
    uint32_t value;
    const char* error;
  } cases[] = {
      {"", 0, missing},
      {"12x", 12, invalid},
      {"007", 7, nullptr},
      {" \t+42", 42, nullptr},
      {"-1", 4294967295u, nullptr},
      {"-2", 4294967294u, nullptr},
      {"4294967295", 4294967295u, nullptr},
      {"4294967296", 4294967295u, nullptr},
      {"99999999999999999999999", 4294967295u, nullptr},
      {"-4294967296", 4294967295u, nullptr},  // too large before any negation
      {"12 ", 12, invalid},
      {"+", 0, invalid},
      {" ", 0, invalid},
      {"x", 0, invalid},
  };
  for (auto& c : cases) {
    const char* error = "not set";
    EXPECT_EQ(parse_unsigned(c.text, &error), c.value) << "[" << c.text << "]";
    if (c.error == nullptr)
      EXPECT_EQ(error, nullptr) << "[" << c.text << "]";
    else
      EXPECT_STREQ(error, c.error) << "[" << c.text << "]";
  }
  EXPECT_EQ(parse_unsigned("35", nullptr), 35u);
}

TEST_F(Util, RandomIsXorshift) {
  random_seed(1);
  uint32_t expected[] = {270369u, 67634689u, 2647435461u, 307599695u};
  for (uint32_t value : expected) EXPECT_EQ(random_next(), value);

  // A state of 0 would stay 0 for ever; the generator seeds itself instead.
  random_seed(0);
  EXPECT_NE(random_next(), 0u);
}

TEST_F(Util, ReadFullyGathersShortReadsUntilEndOfFile) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    std::string first(100, 'a'), second(100, 'b');
    EXPECT_EQ(write_fully(fds[1], first.data(), first.size()), 100);
    // Let the reader see the first part on its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(write_fully(fds[1], second.data(), second.size()), 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    close(fds[1]);
  });
  char buffer[300];
  EXPECT_EQ(read_fully(fds[0], buffer, 150), 150);
  EXPECT_EQ(std::string(buffer, 150), std::string(100, 'a') + std::string(50, 'b'));
  EXPECT_EQ(read_fully(fds[0], buffer, 300), 50);  // end of file
  EXPECT_EQ(read_fully(fds[0], buffer, 300), 0);
  writer.join();
  close(fds[0]);

  EXPECT_EQ(read_fully(-1, buffer, 10), -1);
  EXPECT_EQ(write_fully(-1, buffer, 10), -1);
}

}  // namespace

// Temporary names: the six X's become letters of the host's set, the name
// is free, a file that must be new is created once only, and a template
// without the X's is refused.
TEST(TemporaryFiles, NamesAndExclusiveCreation) {
  std::string directory = testing::TempDir();
  std::string name = directory + "/ZuXXXXXX";
  std::string first = name;
  ASSERT_TRUE(make_temp_name(first));
  ASSERT_EQ(first.size(), name.size());
  EXPECT_EQ(first.compare(0, name.size() - 6, name, 0, name.size() - 6), 0);
  for (size_t i = name.size() - 6; i < first.size(); ++i)
    EXPECT_TRUE(isalnum(static_cast<unsigned char>(first[i]))) << first;
  EXPECT_EQ(access(first.c_str(), F_OK), -1);

  FILE* f = fopen_exclusive(first.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fputs("x", f), 1);
  fclose(f);
  EXPECT_EQ(fopen_exclusive(first.c_str()), nullptr);
  EXPECT_EQ(os_last_error(), os_error_exists);

  std::string second = name;
  ASSERT_TRUE(make_temp_name(second));
  EXPECT_NE(second, first);
  unlink(first.c_str());

  std::string bad = directory + "/ZuXXXXX";
  EXPECT_FALSE(make_temp_name(bad));
  EXPECT_EQ(os_last_error(), os_error_invalid);
}

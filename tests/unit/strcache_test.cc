// The string cache: interning, buffer placement and the statistics text.
//
// The cache is process-wide and never reset, so tests that need exact
// statistics run in a fresh copy of this binary (a "threadsafe" death test
// re-executes it with only that test selected); the others compare counters
// before and after and hold whatever other tests interned.

#include "base/strcache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "base/hash_table.h"
#include "base/util.h"

namespace {

// The child of a death test prints nothing of its own failures; they go to
// standard error, which the parent shows when the exit status is wrong.
[[noreturn]] void exit_with_failures() {
  const testing::TestResult* result =
      testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); ++i) {
    const testing::TestPartResult& part = result->GetTestPartResult(i);
    if (part.failed())
      fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
              part.line_number(), part.message());
  }
  std::exit(result->Failed() ? 1 : 0);
}

// Runs `body` in a new process where nothing has been interned yet.
template <typename F>
void in_fresh_process(F body) {
  std::string saved_style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        strcache_setup();
        body();
        exit_with_failures();
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, saved_style);
}

std::string report_text() {
  testing::internal::CaptureStdout();
  strcache_report("#");
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// A text nobody else interns, of exactly `length` bytes.
std::string unique_text(size_t length, char fill) {
  static int serial = 0;
  std::string text = "strcache-test-" + std::to_string(serial++) + "-";
  text.resize(length, fill);
  return text;
}

// The exact statistics below assume that no two of these texts share a home
// slot in the cache's 8192-slot table (otherwise Collisions would not be 0).
void expect_distinct_home_slots(std::initializer_list<std::string> texts) {
  std::set<uint32_t> slots;
  for (auto& text : texts) slots.insert(hash_string(text.c_str()) & 8191);
  ASSERT_EQ(slots.size(), texts.size());
}

TEST(Strcache, InternReturnsOneCopyPerText) {
  strcache_setup();
  std::string name = unique_text(24, 'n');
  strcache_counters before = strcache_statistics();

  const char* first = strcache_intern(name.c_str());
  EXPECT_NE(first, name.c_str());
  EXPECT_STREQ(first, name.c_str());
  EXPECT_EQ(strcache_intern(name.c_str()), first);

  // A prefix of a longer, unterminated text interns only the prefix.
  std::string longer = name + "-and-more";
  EXPECT_EQ(strcache_intern_len(longer.c_str(), name.size()), first);
  const char* whole = strcache_intern_len(longer.c_str(), longer.size());
  EXPECT_STREQ(whole, longer.c_str());

  strcache_counters after = strcache_statistics();
  EXPECT_EQ(after.strings - before.strings, 2u);
  EXPECT_EQ(after.storage - before.storage, name.size() + 1 + longer.size() + 1);
  EXPECT_EQ(after.lookups - before.lookups, 4u);

  EXPECT_TRUE(strcache_contains(first));
  EXPECT_TRUE(strcache_contains(first + 5));
  EXPECT_FALSE(strcache_contains(name.c_str()));
}

TEST(StrcacheFresh, LongTextsGetBuffersOfTheirOwn) {
  in_fresh_process([] {
    struct {
      size_t length;
      unsigned long partial, full;  // list lengths afterwards
    } cases[] = {
        // n = 8162: no shared buffer ever has more than 8162 free, so a
        // fresh one opens; it is full but stays on the partial list while
        // there are twenty texts or fewer.
        {8161, 1, 0},
        {1, 2, 0},
        // n = 8163: too big for a shared buffer; a one-text buffer.
        {8162, 2, 1},
        // The longest text whose size still fits a buffer's 16-bit counts.
        {65534, 2, 2},
    };
    for (auto& c : cases) {
      std::string text = unique_text(c.length, 'L');
      const char* copy = strcache_intern(text.c_str());
      strcache_counters counters = strcache_statistics();
      EXPECT_EQ(counters.partial_buffers, c.partial) << c.length;
      EXPECT_EQ(counters.full_buffers, c.full) << c.length;
      EXPECT_EQ(counters.huge_strings, 0u);
      EXPECT_EQ(strcache_intern(text.c_str()), copy) << c.length;
      EXPECT_TRUE(strcache_contains(copy));
      EXPECT_TRUE(strcache_contains(copy + c.length));  // its NUL
    }
  });
}

TEST(StrcacheFresh, ContainsOnlyUsedData) {
  in_fresh_process([] {
    const char* abc = strcache_intern("abc");
    EXPECT_TRUE(strcache_contains(abc));
    EXPECT_TRUE(strcache_contains(abc + 3));
    EXPECT_FALSE(strcache_contains(abc + 4));  // free space of the same buffer
    EXPECT_FALSE(strcache_contains(abc - 1));
  });
}

TEST(Strcache, HugeTextsAreCopiedEveryTime) {
  strcache_setup();
  std::string text = unique_text(65535, 'H');
  strcache_counters before = strcache_statistics();

  const char* first = strcache_intern(text.c_str());
  const char* second = strcache_intern(text.c_str());
  EXPECT_NE(first, second);
  EXPECT_EQ(std::string(first), text);
  EXPECT_EQ(std::string(second), text);

  strcache_counters after = strcache_statistics();
  EXPECT_EQ(after.huge_strings - before.huge_strings, 2u);
  EXPECT_EQ(after.strings, before.strings);
  EXPECT_EQ(after.storage, before.storage);
  EXPECT_EQ(after.lookups, before.lookups);

  EXPECT_TRUE(strcache_contains(first));
  EXPECT_TRUE(strcache_contains(second));
  EXPECT_FALSE(strcache_contains(first + 1));
}

TEST(StrcacheFresh, ReportBeforeAnythingInterned) {
  in_fresh_process([] { EXPECT_EQ(report_text(), "\n# No strcache buffers\n"); });
}

TEST(StrcacheFresh, ReportOfOneBuffer) {
  in_fresh_process([] {
    expect_distinct_home_slots({"abc", "de"});
    const char* abc = strcache_intern("abc");
    EXPECT_EQ(strcache_intern("abc"), abc);
    strcache_intern("de");
    EXPECT_EQ(report_text(),
              "\n# strcache buffers: 1 (0) / strings = 2 / storage = 7 B / avg = 3 B\n"
              "# current buf: size = 8162 B / used = 7 B / count = 2 / avg = 3 B\n"
              "\n# strcache performance: lookups = 3 / hit rate = 33%\n"
              "# hash-table stats:\n"
              "# Load=2/8192=0%, Rehash=0, Collisions=0/3=0%");
  });
}

TEST(StrcacheFresh, SharedBufferNeedsMoreRoomThanTheText) {
  in_fresh_process([] {
    // 8160 bytes leave 2 free; a 1-byte text needs 2 but only takes a
    // buffer with more than that free.
    strcache_intern(std::string(8159, 'a').c_str());
    strcache_intern("z");
    strcache_counters counters = strcache_statistics();
    EXPECT_EQ(counters.partial_buffers, 2u);
    EXPECT_EQ(counters.full_buffers, 0u);

    // One byte more room and it fits.
    strcache_intern(std::string(8158, 'b').c_str());  // a third buffer, 3 free
    strcache_intern("y");
    EXPECT_EQ(strcache_statistics().partial_buffers, 3u);
  });
}

TEST(StrcacheFresh, RetirementWaitsForMoreThanTwentyTexts) {
  in_fresh_process([] {
    for (int i = 0; i < 19; ++i) strcache_intern(("u" + std::to_string(10 + i)).c_str());
    // The 20th text leaves 6 bytes free, far below the average, yet the
    // buffer stays: twenty texts are too few to judge by.
    strcache_intern(std::string(8079, 'w').c_str());
    strcache_counters counters = strcache_statistics();
    EXPECT_EQ(counters.partial_buffers, 1u);
    EXPECT_EQ(counters.full_buffers, 0u);

    strcache_intern("v");  // still fits (6 > 2), then the buffer retires
    counters = strcache_statistics();
    EXPECT_EQ(counters.partial_buffers, 0u);
    EXPECT_EQ(counters.full_buffers, 1u);
  });
}

TEST(StrcacheFresh, RetirementAndFullReport) {
  in_fresh_process([] {
    std::string small[20];
    for (int i = 0; i < 20; ++i) small[i] = "t" + std::to_string(10 + i);  // n = 4 each
    std::string big(7999, 'X');         // n = 8000
    std::string one_text(8162, 'Y');    // n = 8163
    expect_distinct_home_slots({small[0], small[1], small[2], small[3], small[4], small[5],
                                small[6], small[7], small[8], small[9], small[10], small[11],
                                small[12], small[13], small[14], small[15], small[16],
                                small[17], small[18], small[19], big, one_text, "x"});

    for (auto& text : small) strcache_intern(text.c_str());
    // 21 texts, 8080 bytes: the buffer keeps 82 free, less than the average
    // 384 + 1, and leaves the partial list, which is then empty.
    strcache_intern(big.c_str());
    strcache_counters counters = strcache_statistics();
    EXPECT_EQ(counters.partial_buffers, 0u);
    EXPECT_EQ(counters.full_buffers, 1u);
    EXPECT_EQ(report_text(), "\n# No strcache buffers\n");

    strcache_intern("x");
    strcache_intern(one_text.c_str());
    strcache_intern(small[5].c_str());  // a hit
    EXPECT_EQ(report_text(),
              "\n# strcache buffers: 3 (2) / strings = 23 / storage = 16245 B / avg = 706 B\n"
              "# current buf: size = 8162 B / used = 2 B / count = 1 / avg = 2 B\n"
              "# other used: total = 16243 B / count = 22 / avg = 738 B\n"
              "# other free: total = 82 B / max = 82 B / min = 0 B / avg = 41 B\n"
              "\n# strcache performance: lookups = 24 / hit rate = 4%\n"
              "# hash-table stats:\n"
              "# Load=23/8192=0%, Rehash=0, Collisions=0/24=0%");
  });
}

}  // namespace

// The directory cache: path splitting, lazy listings, rescans, invalidation
// by command_count, impossible names, the data-base section and wildcard
// expansion through the cache.
//
// The cache is process-wide and keeps every directory it was asked about,
// so each test works in a temporary directory of its own; the tests of the
// printout and of the open-listing limit run in a fresh copy of this binary.

#include "rules/dircache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/strcache.h"

namespace {

TEST(SplitDirectoryPath, Table) {
  struct example {
    const char* path;
    bool dos;
    const char* directory;
    const char* file;
  };
  const example examples[] = {
      {"x", false, ".", "x"},
      {"/x", false, "/", "x"},
      {"a/b/c", false, "a/b", "c"},
      {"a//b", false, "a/", "b"},
      {"dir/", false, "dir", ""},
      {"a\\b", false, ".", "a\\b"},
      {"C:x", false, ".", "C:x"},
      {"C:x", true, "C:", "x"},
      {"C:/x", true, "C:/", "x"},
      {"C:\\x", true, "C:\\", "x"},
      {"C:", true, "C:", ""},
      {"C:/d/x", true, "C:/d", "x"},
      {"a\\b/c", true, "a\\b", "c"},
      {"a/b\\c", true, "a/b", "c"},
      {"\\x", true, "/", "x"},
      {"x", true, ".", "x"},
      {"1:x", true, ".", "1:x"},
  };
  for (const example& e : examples) {
    std::string directory;
    const char* file = split_directory_path(e.path, e.dos, directory);
    EXPECT_EQ(directory, e.directory) << e.path << (e.dos ? " (dos)" : "");
    EXPECT_STREQ(file, e.file) << e.path << (e.dos ? " (dos)" : "");
  }
}

class DirCache : public testing::Test {
 protected:
  void SetUp() override {
    strcache_setup();
    reset_directory_tables();
    char name[] = "/tmp/dircache_test.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
    saved_debug_ = switches.debug_flags;
  }
  void TearDown() override {
    switches.debug_flags = saved_debug_;
    std::filesystem::remove_all(root_);
  }

  std::string path(const std::string& relative) const { return root_ + "/" + relative; }
  void make_file(const std::string& relative) const {
    std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
    std::ofstream file(path(relative));
    file.put('x');
    ASSERT_TRUE(file.good()) << relative;
  }
  void make_directory(const std::string& relative) const {
    std::filesystem::create_directories(path(relative));
  }
  static time_t mtime_of(const std::string& name) {
    struct stat st;
    EXPECT_EQ(stat(name.c_str(), &st), 0) << name;
    return st.st_mtime;
  }
  // Listings are only read again when the directory's time moves on, which
  // within one second it may or may not do; tests set it explicitly.
  static void set_mtime(const std::string& name, time_t seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0) << name;
  }

  std::string root_;
  uint32_t saved_debug_ = 0;
};

TEST_F(DirCache, AnswersFromTheListing) {
  make_file("makefile");
  make_file("a.c");
  make_directory("sub");

  EXPECT_TRUE(dir_file_exists(root_.c_str(), "makefile"));
  EXPECT_FALSE(dir_file_exists(root_.c_str(), "Makefile"));
  EXPECT_TRUE(dir_file_exists(root_.c_str(), "a.c"));
  EXPECT_FALSE(dir_file_exists(root_.c_str(), "b.c"));
  EXPECT_TRUE(dir_file_exists(root_.c_str(), ""));

  // A directory that is not there, and a file that is no directory.
  EXPECT_FALSE(dir_file_exists(path("missing").c_str(), ""));
  EXPECT_FALSE(dir_file_exists(path("missing").c_str(), "a.c"));
  EXPECT_FALSE(dir_file_exists(path("a.c").c_str(), ""));

  EXPECT_TRUE(file_exists(path("a.c").c_str()));
  EXPECT_TRUE(file_exists(path("sub").c_str()));
  EXPECT_TRUE(file_exists(path("sub/").c_str()));
  EXPECT_FALSE(file_exists(path("sub/a.c").c_str()));
  EXPECT_FALSE(file_exists(path("missing/a.c").c_str()));
  EXPECT_FALSE(file_exists(""));

  const char* name = directory_name(path("sub").c_str());
  EXPECT_STREQ(name, path("sub").c_str());
  EXPECT_EQ(name, strcache_intern(path("sub").c_str()));
  EXPECT_EQ(name, directory_name(path("sub").c_str()));
}

TEST_F(DirCache, RelativeNamesAreLookedUpInTheWorkingDirectory) {
  make_file("here.c");
  make_file("sub/there.c");
  char saved[4096];
  ASSERT_TRUE(getcwd(saved, sizeof saved));
  ASSERT_EQ(chdir(root_.c_str()), 0);
  // "." may be cached from another working directory of this test run.
  ++run.command_count;
  EXPECT_TRUE(file_exists("here.c"));
  EXPECT_FALSE(file_exists("there.c"));
  EXPECT_TRUE(file_exists("sub/there.c"));
  EXPECT_TRUE(file_exists("./sub/there.c"));
  EXPECT_EQ(chdir(saved), 0);
}

// Marked before the listing met it, a name is impossible; once the listing
// meets it, the real entry takes its place.
TEST_F(DirCache, ImpossibleNamesGiveWayToTheListing) {
  make_file("x.c");
  mark_impossible_name(path("x.c").c_str());
  mark_impossible_name(path("y.c").c_str());
  EXPECT_TRUE(is_impossible_name(path("x.c").c_str()));
  EXPECT_TRUE(is_impossible_name(path("y.c").c_str()));
  EXPECT_FALSE(is_impossible_name(path("z.c").c_str()));
  EXPECT_FALSE(dir_file_exists(root_.c_str(), "x.c"));
  EXPECT_FALSE(file_exists(path("y.c").c_str()));

  // Reading on to the end meets x.c.
  EXPECT_FALSE(dir_file_exists(root_.c_str(), "nothing"));
  EXPECT_TRUE(dir_file_exists(root_.c_str(), "x.c"));
  EXPECT_FALSE(is_impossible_name(path("x.c").c_str()));
  EXPECT_TRUE(is_impossible_name(path("y.c").c_str()));
}

// A finished listing is read again when a name is missing and the directory
// changed since; the new reading adds names but keeps impossibilities.
TEST_F(DirCache, RescanFindsNewNamesButKeepsImpossibilities) {
  make_file("a.c");
  EXPECT_FALSE(dir_file_exists(root_.c_str(), "nothing"));
  time_t listed = mtime_of(root_);
  mark_impossible_name(path("late.c").c_str());

  // Unchanged as far as its time tells, the directory is not read again.
  make_file("quiet.c");
  set_mtime(root_, listed);
  forget_directory_time_checks();
  EXPECT_FALSE(dir_file_exists(root_.c_str(), "quiet.c"));

  make_file("new.c");
  make_file("late.c");
  set_mtime(root_, listed + 100);
  forget_directory_time_checks();
  EXPECT_FALSE(dir_file_exists(root_.c_str(), "still-nothing"));
  EXPECT_TRUE(dir_file_exists(root_.c_str(), "new.c"));
  EXPECT_TRUE(dir_file_exists(root_.c_str(), "quiet.c"));
  EXPECT_FALSE(dir_file_exists(root_.c_str(), "late.c"));
  EXPECT_TRUE(is_impossible_name(path("late.c").c_str()));

  // A hit during a rescan is answered at once.
  make_file("newer.c");
  set_mtime(root_, listed + 200);
  forget_directory_time_checks();
  EXPECT_TRUE(dir_file_exists(root_.c_str(), "newer.c"));
}

TEST_F(DirCache, CommandsInvalidateListings) {
  make_file("a.c");
  EXPECT_FALSE(dir_file_exists(root_.c_str(), "b.c"));
  time_t listed = mtime_of(root_);
  make_file("b.c");
  set_mtime(root_, listed);
  EXPECT_FALSE(dir_file_exists(root_.c_str(), "b.c"));

  switches.debug_flags |= debug_verbose;
  uint32_t before = run.command_count++;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(dir_file_exists(root_.c_str(), "b.c"));
  EXPECT_TRUE(dir_file_exists(root_.c_str(), "a.c"));
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(output, "Directory " + root_ + " cache invalidated (count " + std::to_string(before) +
                        " != command " + std::to_string(before + 1) + ")\n");

  // Impossibilities go with the listing they were recorded in.
  mark_impossible_name(path("gone.c").c_str());
  EXPECT_TRUE(is_impossible_name(path("gone.c").c_str()));
  switches.debug_flags = saved_debug_ & ~debug_verbose;
  ++run.command_count;
  EXPECT_FALSE(is_impossible_name(path("gone.c").c_str()));
}

// Implicit search takes the listing summary's "no" for probe_file_exists's
// answer: it may say so only for a name the listing lacks, once the listing
// is read to its end and the directory's time was checked in this second
// and command count.
TEST_F(DirCache, SummaryDeniesOnlyWhatTheListingLacks) {
  auto ends = [](const std::string& name) { return ends_of_name(name.data(), name.size()); };
  make_file("a.c");
  make_file("b.o");
  void* directory = find_name_directory(root_.data(), root_.size());
  EXPECT_TRUE(directory_may_list(directory, ends("zz.q")));  // not read yet

  // The clock's second may turn between the time check and the question:
  // then the summary asks, and the check is made again.
  auto denied_after_a_check = [&](const std::string& name) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      forget_directory_time_checks();
      EXPECT_FALSE(dir_file_exists(root_.c_str(), "nothing"));
      if (!directory_may_list(directory, ends(name))) return true;
    }
    return false;
  };
  EXPECT_TRUE(denied_after_a_check("zz.q"));
  EXPECT_TRUE(directory_may_list(directory, ends("a.c")));
  EXPECT_TRUE(directory_may_list(directory, ends("b.o")));
  // An impossible name is not one the directory lists.
  mark_impossible_name(path("imp.y").c_str());
  EXPECT_TRUE(denied_after_a_check("imp.y"));
  // Once the check is due, even a name with unknown ends is asked about.
  forget_directory_time_checks();
  EXPECT_TRUE(directory_may_list(directory, ends("zz.q")));
  // A directory that is not there lists nothing.
  const std::string missing = path("missing");
  EXPECT_FALSE(directory_may_list(find_name_directory(missing.data(), missing.size()), ends("a.c")));

  // Names added behind the cache's back: a rescan stops at the name asked
  // for, the first of them in the directory's order, and the rest, still
  // unread, are asked about.
  const time_t listed = mtime_of(root_);
  std::vector<std::string> added;  // none shares its ends with another
  for (char c = 'a'; c < 'u'; ++c) {
    added.push_back(std::string(1, c) + c + ".new." + c);
    make_file(added.back());
  }
  set_mtime(root_, listed + 100);
  forget_directory_time_checks();
  std::string first;
  DIR* stream = opendir(root_.c_str());
  ASSERT_NE(stream, nullptr);
  while (const dirent* entry = readdir(stream))
    if (std::find(added.begin(), added.end(), entry->d_name) != added.end()) {
      first = entry->d_name;
      break;
    }
  closedir(stream);
  EXPECT_TRUE(dir_file_exists(root_.c_str(), first.c_str()));
  for (const std::string& name : added) EXPECT_TRUE(directory_may_list(directory, ends(name))) << name;
  // Read to its end, the listing's summary holds them all.
  EXPECT_FALSE(dir_file_exists(root_.c_str(), "nothing"));
  for (const std::string& name : added) EXPECT_TRUE(directory_may_list(directory, ends(name))) << name;
}

TEST_F(DirCache, GlobListsThroughTheCache) {
  for (const char* file : {"b.c", "a.c", ".h.c", "x.o", "sub/c.c", "sub/d.h"}) make_file(file);
  std::vector<std::string> matches;
  ASSERT_TRUE(glob_through_cache(path("*.c").c_str(), matches));
  EXPECT_EQ(matches, (std::vector<std::string>{path("a.c"), path("b.c")}));

  matches = {"kept"};
  ASSERT_TRUE(glob_through_cache(path("*/*.[ch]").c_str(), matches));
  EXPECT_EQ(matches, (std::vector<std::string>{"kept", path("sub/c.c"), path("sub/d.h")}));

  matches.clear();
  ASSERT_TRUE(glob_through_cache(path("*/").c_str(), matches));
  EXPECT_EQ(matches, std::vector<std::string>{path("sub/")});

  matches.clear();
  EXPECT_FALSE(glob_through_cache(path("*.z").c_str(), matches));
  EXPECT_FALSE(glob_through_cache(path("a.c/").c_str(), matches));
  EXPECT_TRUE(matches.empty());

  // The names come from the listing: a file the listing has not seen is not
  // matched, nor is an impossible name, until commands make it stale.
  time_t listed = mtime_of(root_);
  make_file("d.c");
  set_mtime(root_, listed);
  mark_impossible_name(path("e.c").c_str());
  matches.clear();
  ASSERT_TRUE(glob_through_cache(path("*.c").c_str(), matches));
  EXPECT_EQ(matches, (std::vector<std::string>{path("a.c"), path("b.c")}));
  ++run.command_count;
  matches.clear();
  ASSERT_TRUE(glob_through_cache(path("*.c").c_str(), matches));
  EXPECT_EQ(matches, (std::vector<std::string>{path("a.c"), path("b.c"), path("d.c")}));
}

// ---------------------------------------------------------------------------
// In a fresh process, where the cache holds only what the test put there.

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

// The child runs the fixture's SetUp but leaves without its TearDown, so it
// removes its own directory.
template <typename F>
void in_fresh_process(const std::string& root, F body) {
  std::string saved_style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        std::filesystem::remove_all(root);
        exit_with_failures();
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, saved_style);
}

std::string print_section() {
  testing::internal::CaptureStdout();
  print_directories_section();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// The per-directory lines follow the table's slot order, which is the hash
// table's business; they are compared as a set.
void expect_section(const std::string& text, std::vector<std::string> lines,
                    const std::string& totals) {
  const std::string head = "\n# Directories\n";
  ASSERT_EQ(text.substr(0, head.size()), head) << text;
  size_t totals_at = text.rfind("\n# ");
  ASSERT_NE(totals_at, std::string::npos) << text;
  EXPECT_EQ(text.substr(totals_at), totals) << text;
  std::vector<std::string> printed;
  std::istringstream body(text.substr(head.size(), totals_at - head.size()));
  for (std::string line; std::getline(body, line);) printed.push_back(line);
  std::sort(printed.begin(), printed.end());
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(printed, lines) << text;
}

TEST_F(DirCache, PrintsTheDirectoriesSection) {
  in_fresh_process(root_, [&] {
    strcache_setup();
    make_directory("open");
    make_file("open/f");
    make_directory("read");
    make_file("read/g");
    make_file("plain");
    std::string open = path("open"), read = path("read"), plain = path("plain");
    std::string gone = path("gone"), missing = path("missing");

    EXPECT_TRUE(dir_file_exists(open.c_str(), ""));  // opened, nothing read yet
    EXPECT_FALSE(dir_file_exists(read.c_str(), "nothing"));
    mark_impossible_name((read + "/imp.c").c_str());
    EXPECT_FALSE(dir_file_exists(gone.c_str(), "x"));
    EXPECT_FALSE(dir_file_exists(plain.c_str(), "x"));
    mark_impossible_name((missing + "/q.c").c_str());

    auto stamp = [](const std::string& name) { return std::to_string(mtime_of(name)); };
    expect_section(print_section(),
                   {"# " + open + " (key " + open + ", mtime " + stamp(open) +
                        "): No files, no impossibilities so far.",
                    "# " + read + " (key " + read + ", mtime " + stamp(read) +
                        "): 3 files, 1 impossibilities.",
                    "# " + gone + ": could not be stat'd.",
                    "# " + plain + " (key " + plain + ", mtime " + stamp(plain) +
                        "): could not be opened.",
                    "# " + missing + " (key (null), mtime 0): No files, 1 impossibilities."},
                   "\n# 3 files, 2 impossibilities in 5 directories.\n");
  });
}

TEST_F(DirCache, PrintsAnEmptyCache) {
  in_fresh_process(root_, [&] {
    strcache_setup();
    EXPECT_EQ(print_section(),
              "\n# Directories\n\n# No files, no impossibilities in 0 directories.\n");
  });
}

// The listing that makes ten open at once is read to its end at once.
TEST_F(DirCache, TenthOpenListingIsReadAtOnce) {
  in_fresh_process(root_, [&] {
    strcache_setup();
    std::vector<std::string> lines;
    for (int i = 0; i < 10; ++i) {
      std::string directory = path("d" + std::to_string(i));
      make_directory("d" + std::to_string(i));
      make_file("d" + std::to_string(i) + "/f");
      EXPECT_TRUE(dir_file_exists(directory.c_str(), ""));
      lines.push_back("# " + directory + " (key " + directory + ", mtime " +
                      std::to_string(mtime_of(directory)) +
                      (i < 9 ? "): No files, no impossibilities so far."
                             : "): 3 files, no impossibilities."));
    }
    expect_section(print_section(), lines,
                   "\n# 3 files, no impossibilities in 10 directories.\n");
  });
}

}  // namespace

// Start-up helpers that the command line cannot reach well: the program
// name from argv[0], absolute paths on both kinds of system, and the word
// splitting and escaping of switch variables.
#include <gtest/gtest.h>

#include "driver.h"
#include "makeflags.h"
#include "paths.h"
#include "util.h"

TEST(ProgramName, FromArgumentZero) {
  struct {
    const char* argv0;
    const char* expected;
  } cases[] = {
      {"C:\\tools\\make.exe", "make"},
      {"x.exe", "x"},
      {".exe", ".exe"},  // only longer names lose the suffix
      {"", "make"},
      {nullptr, "make"},
      {"C:", "make"},
      {"/usr/bin/zunmake", "zunmake"},
      {"dir/sub\\prog.EXE", "prog.EXE"},  // the suffix is matched exactly
      {"a:b/c", "c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compute_program_name(c.argv0), c.expected) << (c.argv0 ? c.argv0 : "(null)");
}

TEST(AbsolutePath, PosixNames) {
  EXPECT_EQ(absolute_path("/home/u", "bin/zunmake", posix_traits), "/home/u/bin/zunmake");
  EXPECT_EQ(absolute_path("/home/u", "../x/./y", posix_traits), "/home/x/y");
  EXPECT_EQ(absolute_path("/home/u", "/a//b/", posix_traits), "/a/b");
  EXPECT_EQ(absolute_path("/", "..", posix_traits), "/");
  // Without drive letters a backslash is an ordinary byte and C: a name.
  EXPECT_EQ(absolute_path("/w", "C:\\x", posix_traits), "/w/C:\\x");
}

TEST(AbsolutePath, WindowsNames) {
  EXPECT_EQ(absolute_path("C:/work", "tools\\make.exe", windows_traits), "C:/work/tools/make.exe");
  EXPECT_EQ(absolute_path("C:/work", "D:\\x\\..\\y", windows_traits), "D:/y");
  EXPECT_EQ(absolute_path("C:/work", "\\top", windows_traits), "C:/top");
  EXPECT_EQ(absolute_path("C:/work", "C:sub", windows_traits), "C:/work/sub");
}

TEST(SwitchWords, SplittingAndEscapes) {
  init_character_classes();
  using words = std::vector<std::string>;
  EXPECT_EQ(split_switch_words("ks"), (words{"-ks"}));
  EXPECT_EQ(split_switch_words("k s"), (words{"-k", "s"}));
  EXPECT_EQ(split_switch_words("  -k -j4"), (words{"-k", "-j4"}));
  EXPECT_EQ(split_switch_words("k -- A=x\\ y B=\\\\"), (words{"-k", "--", "A=x y", "B=\\"}));
  EXPECT_EQ(split_switch_words("A=1"), (words{"A=1"}));  // an assignment gets no '-'
  EXPECT_EQ(split_switch_words("-k  "), (words{"-k", ""}));
  EXPECT_EQ(split_switch_words(" \t "), (words{}));
  EXPECT_EQ(escape_for_makeflags("x y$\\z\t"), "x\\ y$$\\\\z\\\t");
}

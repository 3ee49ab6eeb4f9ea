// Start-up helpers that the command line cannot reach well: the program
// name from argv[0], absolute paths on both kinds of system, and the word
// splitting and escaping of switch variables.
#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/util.h"
#include "driver/driver.h"
#include "driver/makeflags.h"
#include "driver/switches.h"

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

// The driver makes argv[0] absolute with the same construction as abspath.
std::string absolute(const char* directory, const char* name, const platform_traits& traits) {
  std::string result;
  if (!absolute_name(result, name, directory, traits)) return "(skipped)";
  return result;
}

TEST(AbsolutePath, PosixNames) {
  EXPECT_EQ(absolute("/home/u", "bin/zunmake", posix_traits), "/home/u/bin/zunmake");
  EXPECT_EQ(absolute("/home/u", "../x/./y", posix_traits), "/home/x/y");
  EXPECT_EQ(absolute("/home/u", "/a//b/", posix_traits), "/a/b");
  EXPECT_EQ(absolute("/", "..", posix_traits), "/");
  // Without drive letters a backslash is an ordinary byte and C: a name.
  EXPECT_EQ(absolute("/w", "C:\\x", posix_traits), "/w/C:\\x");
  EXPECT_EQ(absolute(nullptr, "x", posix_traits), "(skipped)");
}

TEST(AbsolutePath, WindowsNames) {
  EXPECT_EQ(absolute("C:/work", "tools\\make.exe", windows_traits), "C:/work/tools/make.exe");
  EXPECT_EQ(absolute("C:/work", "D:\\x\\..\\y", windows_traits), "D:/y");
  EXPECT_EQ(absolute("C:/work", "\\top", windows_traits), "C:/top");
  // A drive-relative name stays relative to that drive's own directory.
  EXPECT_EQ(absolute("C:/work", "C:sub", windows_traits), "C:./sub");
}

TEST(SwitchWords, SplittingAndEscapes) {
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

// What a restart passes on: each makefile switch, however it was written,
// becomes the stored name; nothing else changes meaning.
TEST(RestartArguments, MakefileSwitchesReplaced) {
  struct example {
    std::vector<std::string> in, out;
  } examples[] = {
      {{"-Cconf", "-f", "Makefile"}, {"-Cconf", "-fM0"}},
      {{"-Ifoo", "-f", "my.mk"}, {"-Ifoo", "-fM0"}},
      {{"-kf", "my.mk", "all"}, {"-kfM0", "all"}},
      {{"-fmy.mk", "-skfx.mk"}, {"-fM0", "-skfM1"}},
      {{"-rf./main.mk"}, {"-rfM0"}},
      {{"--file=my.mk", "--makefile", "b.mk", "--fil", "c"}, {"-fM0", "-fM1", "-fM2"}},
      {{"--temp-stdin=/tmp/s", "-Wf", "-o", "-f"}, {"-fM0", "-Wf", "-o", "-f"}},
      {{"-E", "-fx", "--eval", "-fy", "--eval=-f"}, {"-E", "-fx", "--eval", "-fy", "--eval=-f"}},
      {{"-j", "-f", "a", "-l2f", "b"}, {"-j", "-fM0", "-l2f", "b"}},
      {{"-f", "a", "--", "-f", "b"}, {"-fM0", "--", "-f", "b"}},
      {{"-", "x=-f", "-f"}, {"-", "x=-f", "-fM0"}},
  };
  for (const example& e : examples) {
    std::vector<char*> argv{const_cast<char*>("zunmake")};
    for (const std::string& a : e.in) argv.push_back(const_cast<char*>(a.c_str()));
    std::vector<std::string> expected{"zunmake"};
    expected.insert(expected.end(), e.out.begin(), e.out.end());
    EXPECT_EQ(rewrite_makefile_switches(int(argv.size()), argv.data(),
                                        [](size_t j) { return "-fM" + std::to_string(j); }),
              expected)
        << e.in[0];
  }
  // The standard-input makefile cannot join the letters before its 'f'.
  std::vector<char*> argv{const_cast<char*>("zunmake"), const_cast<char*>("-kf"),
                          const_cast<char*>("-")};
  EXPECT_EQ(rewrite_makefile_switches(3, argv.data(), [](size_t) { return "--temp-stdin=/t/s"; }),
            (std::vector<std::string>{"zunmake", "-k", "--temp-stdin=/t/s"}));
}

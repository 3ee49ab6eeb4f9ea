// Command construction: which recipe lines start their program directly and
// with which words, which go to the shell or into a batch file, under the
// POSIX rules and the Windows rules; and the choice of the shell.

#include "job/command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>  // mkdtemp(), rmdir(); the unit tests only build on POSIX hosts

#include "base/strcache.h"
#include "base/util.h"
#include "driver/switches.h"
#include "job/recipe.h"
#include "rules/files.h"
#include "vars/variables.h"

namespace {

using words = std::vector<std::string>;

// The shell state a test runs under.
struct shell_state {
  const char* shell;
  bool unixy;
  bool no_default;
};

const shell_state posix_sh = {"/bin/sh", true, false};
const shell_state windows_sh = {"C:/tools/sh.exe", true, false};
const shell_state windows_cmd = {"sh.exe", false, true};  // no sh.exe was found

class Command : public ::testing::Test {
 protected:
  void SetUp() override {
    strcache_setup();
    start_over();
  }

  void TearDown() override {
    start_over();
    for (const std::string& f : made_files) unlink(f.c_str());
    if (!scratch.empty()) rmdir(scratch.c_str());
  }

  // The program's starting state: its variables, shell and switches.
  static void start_over() {
    reset_variable_store();
    shells = shell_choice{};
    switches = switch_values{};
    reset_file_table();
    run.posix_mode = false;
  }

  static void use(const shell_state& s) {
    shells.default_shell = s.shell;
    shells.unixy_shell = s.unixy;
    shells.batch_mode_shell = !s.unixy;
    shells.no_default_shell = s.no_default;
  }

  // Splits with the shell's defaults and the given traits; batch files
  // are remembered for removal.
  command_argv split(const char* line, const platform_traits& traits, const char* shell = nullptr,
                     const char* flags = nullptr, const char* ifs = nullptr,
                     unsigned line_flags = 0) {
    std::string copy = line;
    command_argv result =
        split_command_line(copy.data(), nullptr, shell, flags, ifs, line_flags, traits);
    if (!result.batch_file.empty()) made_files.push_back(result.batch_file);
    return result;
  }

  std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // A new directory whose path has no "sh" or "SH" in it, since those
  // letters in a shell's path make it count as a POSIX shell.
  std::string make_scratch_directory() {
    for (;;) {
      char name[] = "/tmp/zunmake-command-XXXXXX";
      const char* made = mkdtemp(name);
      EXPECT_NE(made, nullptr);
      if (!made) return "/tmp";
      std::string path = made;
      if (path.find("sh") == std::string::npos && path.find("SH") == std::string::npos) {
        scratch = path;
        return scratch;
      }
      rmdir(made);
    }
  }

  std::string make_file(const std::string& path) {
    FILE* f = fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    if (f) fclose(f);
    made_files.push_back(path);
    return path;
  }

  std::vector<std::string> made_files;
  std::string scratch;
};

struct split_row {
  const char* line;
  words expected;  // empty: no command
};

void check_rows(const std::vector<split_row>& rows,
                const std::function<command_argv(const char*)>& run) {
  for (const split_row& row : rows) {
    command_argv result = run(row.line);
    EXPECT_EQ(result.words, row.expected) << "line: " << row.line;
    EXPECT_EQ(result.batch_file, "") << "line: " << row.line;
  }
}

TEST_F(Command, PosixHostLines) {
  use(posix_sh);
  const std::vector<split_row> rows = {
      // Plain words start the program directly.
      {"cc -c foo.c -o foo.o", {"cc", "-c", "foo.c", "-o", "foo.o"}},
      {"  cc\t -c   x.c  ", {"cc", "-c", "x.c"}},
      {"make CC=cc", {"make", "CC=cc"}},
      // Single quotes group and vanish; an empty quoted string is an
      // argument.  A double quote is for the shell.
      {"echo 'a b' '' 'c\"d'", {"echo", "a b", "", "c\"d"}},
      {"''", {""}},
      {"echo \"a b\"", {"/bin/sh", "-c", "echo \"a b\""}},
      {"printf '%s\\n' x", {"printf", "%s\\n", "x"}},
      // Backslashes escape as in the shell, also before ordinary letters.
      {"echo a\\ b a\\b \\'", {"echo", "a b", "ab", "'"}},
      // A backslash that ends the line escapes nothing and stays.
      {"echo a\\", {"echo", "a\\"}},
      {"echo \\", {"echo", "\\"}},
      // Backslash-newline joins words; in single quotes it stays.
      {"gcc \\\n   -c x.c", {"gcc", "-c", "x.c"}},
      {"gcc a\\\nb", {"gcc", "ab"}},
      {"echo 'a\\\nb'", {"echo", "a\\\nb"}},
      // Without a rest pointer a newline is an ordinary character.
      {"echo a\nb", {"echo", "a\nb"}},
      {"   ", {}},
      // Everything else needs the shell.
      {"echo a | sort", {"/bin/sh", "-c", "echo a | sort"}},
      {"CC=cc make", {"/bin/sh", "-c", "CC=cc make"}},
      {"true # comment", {"/bin/sh", "-c", "true # comment"}},
      {"echo \"$HOME\"", {"/bin/sh", "-c", "echo \"$HOME\""}},
      {"echo \"a\\\"b\"", {"/bin/sh", "-c", "echo \"a\\\"b\""}},
      {"echo 'open", {"/bin/sh", "-c", "echo 'open"}},
      {"cd /tmp", {"/bin/sh", "-c", "cd /tmp"}},
      {"exit", {"/bin/sh", "-c", "exit"}},
      {":", {"/bin/sh", "-c", ":"}},
      // The host shell's own expansions and built-ins without a program.
      {"ls ~", {"/bin/sh", "-c", "ls ~"}},
      {"! grep x y", {"/bin/sh", "-c", "! grep x y"}},
      {"unset FOO", {"/bin/sh", "-c", "unset FOO"}},
      {"type cc", {"/bin/sh", "-c", "type cc"}},
      // The shell gets backslash-newline as written; a bare newline of a
      // shell-function command is dropped.
      {"echo a \\\n  b | cat", {"/bin/sh", "-c", "echo a \\\n  b | cat"}},
      {"echo a;\necho b", {"/bin/sh", "-c", "echo a;echo b"}},
  };
  check_rows(rows, [&](const char* line) { return split(line, posix_traits); });
}

// Every line the direct path accepts must give the program the words that
// /bin/sh would: random short lines of the characters that matter, split
// both ways.
TEST_F(Command, DirectSplitAgreesWithTheShell) {
  use(posix_sh);
  const char* const pieces[] = {"a", "b", " ", "\t", "'", "\"", "\\", "=", "\\\n", "-", "x"};
  unsigned long long seed = 0x2545F4914F6CDD1DULL;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  int compared = 0;
  for (int round = 0; round < 800; ++round) {
    std::string line = "e";
    unsigned length = 1 + next() % 8;
    for (unsigned i = 0; i < length; ++i) line += pieces[next() % (sizeof pieces / sizeof *pieces)];
    // As for a recipe line: a bare newline ends the command, and a line
    // holding a second command is left out.
    std::string copy = line;
    char* rest = nullptr;
    command_argv direct =
        split_command_line(copy.data(), &rest, nullptr, nullptr, nullptr, 0, posix_traits);
    if (rest || direct.words.empty() || direct.words[0] == "/bin/sh") continue;
    // The shell's words of the same line, each ended by a NUL.
    std::string script = "f() { for w; do printf '%s\\0' \"$w\"; done; }; f " + line;
    std::string quoted = "'";
    for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    FILE* pipe = popen(("/bin/sh -c " + quoted).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    pclose(pipe);
    words shell_words;
    for (size_t start = 0, end; (end = output.find('\0', start)) != std::string::npos;
         start = end + 1)
      shell_words.push_back(output.substr(start, end - start));
    EXPECT_EQ(direct.words, shell_words) << "line: " << line;
    ++compared;
  }
  EXPECT_GT(compared, 100);  // the table of pieces still yields lines the direct path takes
}

TEST_F(Command, WindowsPosixShellLines) {
  use(windows_sh);
  const std::vector<split_row> rows = {
      // Backslashes before ordinary characters are directory separators.
      {"gcc -c C:\\src\\a.c", {"gcc", "-c", "C:\\src\\a.c"}},
      {"echo a\\ b a\\$ a\\\\b", {"echo", "a b", "a$", "a\\b"}},
      // A backslash at the very end is dropped, also from a lone word.
      {"prog C:\\out\\", {"prog", "C:\\out"}},
      {"prog x \\", {"prog", "x"}},
      // '~' and '!' are the POSIX host's additions only.
      {"ls ~", {"ls", "~"}},
      {"echo a | sort", {"C:/tools/sh.exe", "-c", "echo a | sort"}},
      {"type x", {"type", "x"}},
      {"dir C:\\x | more", {"C:/tools/sh.exe", "-c", "dir C:\\x | more"}},
  };
  check_rows(rows, [&](const char* line) { return split(line, windows_traits); });

  // A shell whose path has blanks and parentheses stays one word.
  shells.default_shell = "C:/Program Files (x86)/Git/bin/sh.exe";
  EXPECT_EQ(split("a | b", windows_traits).words,
            (words{"C:/Program Files (x86)/Git/bin/sh.exe", "-c", "a | b"}));
}

TEST_F(Command, WindowsCommandInterpreterLines) {
  use(windows_cmd);
  const std::vector<split_row> rows = {
      {"gcc -c C:\\src\\a.c", {"gcc", "-c", "C:\\src\\a.c"}},
      {"prog \"a b\" \"\" x=1", {"prog", "a b", "", "x=1"}},
      {"prog \"say \\\"hi\\\"\"", {"prog", "say \"hi\""}},
      // A backslash before a blank stays, and the blank still separates.
      {"prog a\\ b", {"prog", "a\\", "b"}},
      // ... but one at the very end is dropped.
      {"prog C:\\out\\", {"prog", "C:\\out"}},
      {"prog x \\", {"prog", "x"}},
      // Only an exact match of a lone word sends it to the interpreter.
      {"DIR", {"DIR"}},
      // Characters special only to POSIX shells mean nothing here.
      {"prog $x;y", {"prog", "$x;y"}},
  };
  check_rows(rows, [&](const char* line) { return split(line, windows_traits); });

  // These go through a batch file that the caller deletes afterwards.
  for (const char* line : {"copy a b", "Echo hi", "dir", "FOO=1 prog", "a | b", "prog \"a*b\""}) {
    command_argv result = split(line, windows_traits);
    ASSERT_FALSE(result.batch_file.empty()) << line;
    EXPECT_EQ(result.words, words{result.batch_file}) << line;
    EXPECT_EQ(read_file(result.batch_file), std::string("@echo off\r\n") + line + "\r\n");
  }
  // The interpreter knows no backslash-newline: the lines are joined.
  command_argv joined = split("echo a \\\nb", windows_traits);
  EXPECT_EQ(read_file(joined.batch_file), "@echo off\r\necho a b\r\n");
}

TEST_F(Command, BatchFilesAreNumberedInTurn) {
  use(windows_cmd);
  command_argv first = split("copy a b", windows_traits);
  command_argv second = split("copy c d", windows_traits);
  auto number = [](const std::string& path) {
    size_t dash = path.rfind('-'), dot = path.rfind('.');
    return strtoul(path.substr(dash + 1, dot - dash - 1).c_str(), nullptr, 16);
  };
  char prefix[64];
  snprintf(prefix, sizeof prefix, "make%lu-", os_process_id());
  EXPECT_NE(first.batch_file.find(prefix), std::string::npos) << first.batch_file;
  EXPECT_EQ(first.batch_file.substr(first.batch_file.size() - 4), ".bat");
  EXPECT_EQ(number(second.batch_file), number(first.batch_file) + 1);
}

TEST_F(Command, PosixShellWithoutDefaultWritesShellScript) {
  // A POSIX shell while no default shell was found: the command goes into
  // a script for that shell, unescaped and with plain newlines.
  use({"C:/tools/sh.exe", true, true});
  command_argv result = split("echo 'a b' | sort", windows_traits);
  ASSERT_FALSE(result.batch_file.empty());
  EXPECT_EQ(result.batch_file.substr(result.batch_file.size() - 3), ".sh");
  EXPECT_EQ(result.words, (words{"C:/tools/sh.exe", result.batch_file}));
  EXPECT_EQ(read_file(result.batch_file), "echo 'a b' | sort\n");
}

TEST_F(Command, SeveralCommandsOnOneLine) {
  use(posix_sh);
  std::string text = "echo a\necho b | cat\n\necho 'c\nd'";
  char* line = text.data();
  std::vector<words> seen;
  while (line) {
    char* rest = nullptr;
    command_argv result = split_command_line(line, &rest, nullptr, nullptr, nullptr, 0, posix_traits);
    if (!result.words.empty()) seen.push_back(result.words);
    line = rest ? rest + 1 : nullptr;
  }
  // A newline inside quotes still ends the command (through the shell).
  EXPECT_EQ(seen, (std::vector<words>{{"echo", "a"},
                                      {"/bin/sh", "-c", "echo b | cat"},
                                      {"/bin/sh", "-c", "echo 'c"},
                                      {"/bin/sh", "-c", "d'"}}));
}

TEST_F(Command, ShellSettingsDecideTheDirectPath) {
  use(posix_sh);
  // Other flags, another shell or an unusual IFS always take the shell.
  EXPECT_EQ(split("cc x", posix_traits, nullptr, "-x -c").words, (words{"/bin/sh", "-x", "-c", "cc x"}));
  EXPECT_EQ(split("cc x", posix_traits, "/bin/bash").words, (words{"/bin/bash", "-c", "cc x"}));
  EXPECT_EQ(split("cc x", posix_traits, nullptr, nullptr, ":").words, (words{"/bin/sh", "-c", "cc x"}));
  EXPECT_EQ(split("cc x", posix_traits, nullptr, "-ec", " \t\n").words, (words{"cc", "x"}));
  // Empty flags add no word.
  EXPECT_EQ(split("a | b", posix_traits, nullptr, "").words, (words{"/bin/sh", "a | b"}));
  // .POSIX makes the default flags -ec, unless errors are ignored.
  run.posix_mode = true;
  EXPECT_EQ(split("a | b", posix_traits).words, (words{"/bin/sh", "-ec", "a | b"}));
  EXPECT_EQ(split("a | b", posix_traits, nullptr, nullptr, nullptr, line_ignore_errors).words,
            (words{"/bin/sh", "-c", "a | b"}));
}

TEST_F(Command, JustPrintMakesNothingToRun) {
  // Under -n a line for the shell becomes one empty word and no batch file,
  // unless the line is recursive.
  switches.just_print_switch = 1;
  use(windows_cmd);
  command_argv printed = split("copy a b", windows_traits);
  EXPECT_EQ(printed.words, words{""});
  EXPECT_EQ(printed.batch_file, "");
  command_argv recursive = split("copy a b", windows_traits, nullptr, nullptr, nullptr, line_recursive);
  EXPECT_FALSE(recursive.batch_file.empty());
  use(posix_sh);
  EXPECT_EQ(split("a | b", posix_traits).words, words{""});
  EXPECT_EQ(split("cc x", posix_traits).words, (words{"cc", "x"}));
}

TEST_F(Command, OneShell) {
  files.oneshell_on = true;
  use(posix_sh);
  // A newline needs the shell; the prefixes of later lines go, but not
  // after an escaped newline.
  EXPECT_EQ(split("echo a\n  @-echo b \\\n-c\n+false", posix_traits).words,
            (words{"/bin/sh", "-c", "echo a\necho b \\\n-c\nfalse"}));
  EXPECT_EQ(split("cc x", posix_traits).words, (words{"cc", "x"}));
  // Another kind of shell gets the text as written.
  EXPECT_EQ(split("import os\n@decorator", posix_traits, "/usr/bin/python3").words,
            (words{"/usr/bin/python3", "-c", "import os\n@decorator"}));

  use(windows_cmd);
  command_argv batch = split("set x=1\n  @echo %x% \\\n  more\n-exit 0", windows_traits);
  ASSERT_FALSE(batch.batch_file.empty());
  EXPECT_EQ(batch.words, words{batch.batch_file});
  EXPECT_EQ(read_file(batch.batch_file), "@echo off\r\nset x=1\r\necho %x% more\r\nexit 0");
}

TEST_F(Command, ShellNames) {
  struct row {
    const char* path;
    bool posix;
  };
  for (const row& r : std::vector<row>{{"sh", true},
                                       {"/bin/bash", true},
                                       {"C:\\tools\\BASH.EXE", true},
                                       {"C:/x/zsh.exe", true},
                                       {"dash", true},
                                       {"bash-5", false},
                                       {"shell", false},
                                       {"ksh93", false},
                                       {"cmd.exe", false},
                                       {"/usr/bin/python3", false}})
    EXPECT_EQ(shell_name_is_posix(r.path), r.posix) << r.path;
}

TEST_F(Command, FindingTheShellOnWindows) {
  // The command interpreter is taken by name, without a search.
  use(windows_cmd);
  EXPECT_TRUE(find_and_set_shell_with("C:\\Windows\\System32\\CMD.EXE", windows_traits));
  EXPECT_EQ(shells.default_shell, "C:/Windows/System32/CMD.EXE");
  EXPECT_TRUE(shells.batch_mode_shell);
  EXPECT_FALSE(shells.unixy_shell);

  // A file that exists becomes the shell; one with "sh" in its path makes
  // the shell POSIX-style.
  std::string dir = make_scratch_directory();
  std::string sh = make_file(dir + "/sh.exe");
  use(windows_cmd);
  EXPECT_TRUE(find_and_set_shell_with(sh.c_str(), windows_traits));
  EXPECT_EQ(shells.default_shell, sh);
  EXPECT_TRUE(shells.unixy_shell);
  EXPECT_FALSE(shells.batch_mode_shell);

  // A bare name is looked for along PATH, in order.
  make_file(dir + "/bash.exe");
  define_global("PATH", ("/nonexistent;" + dir).c_str(), origin_environment, false);
  use(windows_cmd);
  EXPECT_TRUE(find_and_set_shell_with("bash.exe", windows_traits));
  EXPECT_EQ(shells.default_shell, dir + "/bash.exe");
  EXPECT_TRUE(shells.unixy_shell);

  // Found, but no "sh" in it: the shell kind stays.
  make_file(dir + "/tcl.exe");
  use(windows_cmd);
  EXPECT_TRUE(find_and_set_shell_with("tcl.exe", windows_traits));
  EXPECT_EQ(shells.default_shell, dir + "/tcl.exe");
  EXPECT_FALSE(shells.unixy_shell);
  EXPECT_TRUE(shells.batch_mode_shell);

  // Not found: nothing changes.
  use(windows_cmd);
  EXPECT_FALSE(find_and_set_shell_with("missing-sh.exe", windows_traits));
  EXPECT_EQ(shells.default_shell, "sh.exe");
  EXPECT_TRUE(shells.batch_mode_shell);

  // With a shell already found, asking again for it changes nothing.
  use(windows_sh);
  EXPECT_TRUE(find_and_set_shell_with(nullptr, windows_traits));
  EXPECT_EQ(shells.default_shell, "C:/tools/sh.exe");
}

TEST_F(Command, FindingTheShellOnPosix) {
  use({"/bin/sh", false, true});
  EXPECT_TRUE(find_and_set_shell_with(nullptr, posix_traits));
  EXPECT_EQ(shells.default_shell, "/bin/sh");
  EXPECT_TRUE(shells.unixy_shell);
  EXPECT_FALSE(shells.batch_mode_shell);
  // No command interpreter here: "cmd" is just a name to look for.
  EXPECT_FALSE(find_and_set_shell_with("/nonexistent/cmd", posix_traits));
  EXPECT_TRUE(shells.unixy_shell);
}

TEST_F(Command, BuildUsesTheMakefileSettings) {
  use(posix_sh);
  auto build = [](const char* line, unsigned flags = 0) {
    std::string copy = line;
    return build_command_argv(copy.data(), nullptr, nullptr, flags).words;
  };
  define_global("SHELL", "/bin/sh", origin_file, false);
  define_global(".SHELLFLAGS", "-c", origin_default, false);
  EXPECT_EQ(build("cc x"), (words{"cc", "x"}));
  // .POSIX and the built-in flags: -e unless errors are ignored.
  run.posix_mode = true;
  EXPECT_EQ(build("a | b"), (words{"/bin/sh", "-ec", "a | b"}));
  EXPECT_EQ(build("a | b", line_ignore_errors), (words{"/bin/sh", "-c", "a | b"}));
  // Flags from the makefile are expanded and always used as given.
  define_global("FLAG", "-x", origin_file, false);
  define_global(".SHELLFLAGS", "$(FLAG) -c", origin_file, true);
  EXPECT_EQ(build("a | b"), (words{"/bin/sh", "-x", "-c", "a | b"}));
  define_global(".SHELLFLAGS", "-c", origin_file, false);
  define_global("SHELL", "$(BASH)", origin_file, true);
  define_global("BASH", "/bin/bash", origin_file, false);
  EXPECT_EQ(build("cc x"), (words{"/bin/bash", "-c", "cc x"}));
  define_global("SHELL", "/bin/sh", origin_file, false);
  define_global("IFS", ",", origin_file, false);
  EXPECT_EQ(build("cc x"), (words{"/bin/sh", "-c", "cc x"}));
}

}  // namespace

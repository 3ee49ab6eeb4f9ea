// Finding compiler runs in recipe command lines for the compilation database.
#include "job/compdb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct compile_row {
  const char* line;
  std::vector<std::string> compilers;  // the makefile's CC and CXX
  // Each entry found: directory, file, output, the arguments joined by '|'.
  std::vector<std::string> expected;
};

std::string joined(const compile_entry& e) {
  std::string out = e.directory + " " + e.file + " " + e.output + " ";
  for (size_t i = 0; i < e.arguments.size(); ++i) out += (i ? "|" : "") + e.arguments[i];
  return out;
}

TEST(CompileCommands, FoundInShellLines) {
  const compile_row rows[] = {
      {"gcc -c a.c -o a.o", {}, {"/w a.c a.o gcc|-c|a.c|-o|a.o"}},
      // Without -c it links: no entry.  A program that is no compiler: none.
      {"gcc -o prog a.o b.o", {}, {}},
      {"echo gcc -c a.c", {}, {}},
      // Quotes and backslashes go as the shell takes them away.
      {"cc -DS='\"a b\"' -D\"T=1\" -c a\\ b.c", {}, {"/w a b.c a b.o cc|-DS=\"a b\"|-DT=1|-c|a b.c"}},
      // cd moves the directory for what follows; ; && || | split commands.
      {"cd sub && g++ -c x.cc; cd /abs || true; clang -c y.c -oy.o | cat",
       {},
       {"/w/sub x.cc x.o g++|-c|x.cc", "/abs y.c y.o clang|-c|y.c|-oy.o"}},
      // Wrappers, assignments, redirections, cross prefixes and versions.
      {"CCACHE_DIR=/c ccache arm-none-eabi-gcc-10.3 -c m.c -o m.o > log 2>&1", {},
       {"/w m.c m.o ccache|arm-none-eabi-gcc-10.3|-c|m.c|-o|m.o"}},
      // The makefile's own compiler name; option values are not sources.
      {"/opt/bin/mycc -include pre.c -c -MF d.c main.c", {"mycc"},
       {"/w main.c main.o /opt/bin/mycc|-include|pre.c|-c|-MF|d.c|main.c"}},
      {"/opt/bin/mycc -c main.c", {}, {}},
      // One entry per source of a multi-source compile.
      {"cc -c a.c b.c", {}, {"/w a.c a.o cc|-c|a.c|b.c", "/w b.c b.o cc|-c|a.c|b.c"}},
      // A newline continued by a backslash stays one command.
      {"gcc \\\n -c a.c", {}, {"/w a.c a.o gcc|-c|a.c"}},
  };
  for (const compile_row& row : rows) {
    std::vector<std::string> got;
    for (const compile_entry& e : find_compile_commands(row.line, "/w", row.compilers)) got.push_back(joined(e));
    EXPECT_EQ(got, row.expected) << row.line;
  }
}

}  // namespace

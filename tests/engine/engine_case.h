// One run of the program's update engine on the stand-in seam: a makefile
// text, the files with their times, a command line and a script in; the
// commands started, the exit status, the messages and the files out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "standin_seam.h"

// A name with its time; `missing` as the time says that it must not exist.
struct file_at {
  const char* name;
  int64_t mtime;
};
constexpr int64_t missing = -1;

// Every run starts with the clock here; files written down at earlier times
// are older than anything a command makes.
constexpr int64_t start_clock = 1000;

struct engine_case {
  const char* makefile;
  std::vector<file_at> files = {};     // regular files before the run
  std::vector<const char*> args = {};  // switches and goals, as on a command line
  std::vector<std::pair<const char*, standin_command>> script = {};
  std::vector<file_at> directories = {};  // directories before the run
};

struct engine_outcome {
  int status = -1;               // as the program would exit
  std::vector<std::string> ran;  // commands in the order they started
  std::string out;               // standard output
  std::string err;               // standard error
};

// Runs the case from a clean state: the program's own resets of every
// table, the switches at their defaults (but -r: built-in rules would only
// add searches the cases do not want), the stand-in emptied.  The makefile
// is read through the reader's entry for texts, named "Makefile"; lines of
// a text are not counted, so every rule is placed at line 1 (and the later
// lines of its recipe at 2, 3, ...).  The world the run left stays in
// `standin` for the test to look at.
engine_outcome run_engine_case(const engine_case& c);

// The time of a name after the run, or `missing`.
int64_t time_of(const char* name);

// Compares the named files' times with what the run left; the text lists
// each difference, empty when there is none.
std::string differing_times(const std::vector<file_at>& expected);

// What a case must give: the status, the commands started in order, the
// times of the named files afterwards, and the exact standard output and
// error.
struct expected_run {
  int status;
  std::vector<const char*> ran;
  std::vector<file_at> after;
  const char* out;
  const char* err;
};

// Runs the case and checks every part of the outcome.
void expect_run(const engine_case& c, const expected_run& e);

// One row of a table of cases.
struct case_row {
  const char* title;
  engine_case run;
  expected_run expected;
};

void check_rows(const case_row* rows, size_t count);
template <size_t n>
void check_rows(const case_row (&rows)[n]) {
  check_rows(rows, n);
}

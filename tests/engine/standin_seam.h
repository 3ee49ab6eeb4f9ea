// A stand-in for the seam's processes, jobserver, clock, file status and
// directory listings, linked in place of the POSIX files for them
// (platform_process.cc, platform_jobserver.cc, platform_status.cc,
// platform_listing.cc), so that the update engine and job control run
// unchanged on a world the test writes down:
//
// - files live in a table of names with their modification times; nothing
//   on the disk is looked at or changed;
// - the clock moves only when the test sets it or when a wait for a child
//   has to let time pass until the next child ends;
// - a started command is looked up in a script by its text instead of
//   being run: it may fail, be killed, be impossible to start, print a
//   line and make files, which get the clock's time at its end;
// - the jobserver is a counter of free tokens.
//
// Whatever the engine asks that the stand-in does not model is recorded in
// `problems`, for the test to fail on, instead of being answered by the
// real system.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What a command of the script does.
struct standin_command {
  int exit_code = 0;
  int signal = 0;        // nonzero: it is killed by this signal
  int start_error = 0;   // nonzero: it cannot be started (an errno value)
  int64_t duration = 1;  // seconds from its start to its end
  // Made, or touched, at its end; a name ending in '/' is made a directory.
  std::vector<std::string> makes;
  std::string prints;  // written to standard output when it starts
};

struct standin_file {
  bool directory = false;
  int64_t mtime = 0;  // whole seconds
};

// One command as it was started.
struct standin_run {
  std::string command;
  int64_t started;
  int64_t ended;  // -1 while it runs (and for one that could not start)
};

struct standin_world {
  int64_t clock = 0;
  // By normalised name: relative to the working directory, without "."
  // components or repeated slashes; "." is the working directory itself.
  std::map<std::string, standin_file> files;
  // By command text: the shell's command for a line run through the shell
  // (`sh -c TEXT`), else the words joined by single spaces.  A command
  // started without the shell that is not in the script is understood when
  // it is `touch NAMES`, `mkdir NAMES`, `echo WORDS`, `true` or `false`.
  std::map<std::string, standin_command> script;

  // What happened.
  std::vector<standin_run> runs;  // in start order
  unsigned running = 0;           // children started and not yet waited for
  unsigned most_running = 0;
  bool jobserver_open = false;
  unsigned tokens_created = 0;
  unsigned tokens_free = 0;
  unsigned most_tokens_taken = 0;
  std::vector<std::string> problems;
};

extern standin_world standin;

// Empties the world: no files but the working directory, no script, no
// children, the clock at `clock`.
void standin_reset(int64_t clock);
// Adds a regular file (and the directories above it), or sets its time.
void standin_add_file(const std::string& name, int64_t mtime);
void standin_add_directory(const std::string& name, int64_t mtime);
// The entry of a name, or null when there is none.
const standin_file* standin_find(const std::string& name);

// Command construction: shell selection and turning an expanded recipe
// line into an argument vector, with or without a shell.
#pragma once

#include <string>
#include <vector>

#include "job/job.h"
#include "platform/platform.h"

struct file_entry;

// The shell recipes run with, and the numbering of batch files.
struct shell_choice {
  // Exactly one of unixy_shell (a POSIX-style shell) and batch_mode_shell
  // (the Windows command interpreter, fed through batch files) is set.
  std::string default_shell = host_traits().default_shell;
  bool unixy_shell = host_traits().default_shell_kind == shell_kind_posix;
  bool batch_mode_shell = host_traits().default_shell_kind != shell_kind_posix;
  // No usable shell was found at start-up and no SHELL assignment has
  // found one since.
  bool no_default_shell = host_traits().default_shell_kind != shell_kind_posix;
  // The number in the last batch file's name.
  struct batch_counter_state {
    unsigned value = 0;
    bool wrapped = false;  // the counter went past 0xffff once already
  } batch_counter;
};
extern shell_choice shells;

// Looks for a usable shell (`name`, or default_shell when null) and makes
// it default_shell; true when one was found or nothing needed doing.
bool find_and_set_shell(const char* name);
// The same under the given platform's rules (tests choose either set).
bool find_and_set_shell_with(const char* name, const platform_traits& traits);

// Whether the last component of `path` names a POSIX shell (sh, bash, dash,
// ksh, rksh, zsh, ash; any case; alone or followed by a '.').
bool shell_name_is_posix(const char* path);

// One command's argument vector.
struct command_argv {
  std::vector<std::string> words;  // empty: the line held no command
  std::string batch_file;          // a file to delete when the command ends
  std::string shell;               // the expanded SHELL the line was built with
};

// Builds the argument vector of the first command of `line`.  When `rest`
// is given it receives the position of the newline where this command ends
// (a further command of the same line follows), or null.  `file` gives the
// variable context for SHELL, .SHELLFLAGS and IFS (null: the current one);
// `flags` are the line's flag bits (line_recursive, line_ignore_errors).
// Under the mode's -n (the command line's when none is given) a line that
// is not recursive will not run: it gives one empty word, and no batch
// file is made for it.
command_argv build_command_argv(char* line, char** rest, file_entry* file, unsigned flags,
                                const update_mode& mode = requested_update_mode());

// The worker behind build_command_argv, with the values it looked up:
// `shell`, `shell_flags` and `ifs` may be null (default_shell; "-c", or
// "-ec" under .POSIX; no IFS).  `traits` decide backslash handling and
// whether batch files exist at all.
command_argv split_command_line(char* line, char** rest, const char* shell,
                                const char* shell_flags, const char* ifs, unsigned flags,
                                const platform_traits& traits,
                                const update_mode& mode = requested_update_mode());

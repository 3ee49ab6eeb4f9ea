// Command construction: shell selection and turning an expanded recipe
// line into an argument vector, with or without a shell.
#pragma once

#include <string>
#include <vector>

struct file_entry;

// The shell recipes run with, and whether it is POSIX-style.
extern std::string default_shell;
extern bool unixy_shell;
extern bool batch_mode_shell;
extern bool no_default_shell;

// Looks for a usable shell (`name`, or default_shell when null).
bool find_and_set_shell(const char* name);

// One command's argument vector.
struct command_argv {
  std::vector<std::string> words;  // empty: the line held no command
  std::string batch_file;          // a file to delete when the command ends
};

// Builds the argument vector of the first command of `line`.  When `rest`
// is given it receives the position of the newline where this command ends
// (a further command of the same line follows), or null.  `file` gives the
// variable context for SHELL, .SHELLFLAGS and IFS; `flags` are the line's
// flag bits.
command_argv build_command_argv(char* line, char** rest, file_entry* file, unsigned flags);

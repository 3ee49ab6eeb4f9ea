// The compilation database (--compdb[=FILE]): the run considers every
// target of the goals out of date and runs nothing but recursive makes (as
// under -B -n, without printing the commands); each command line whose
// program is a C or C++ compiler compiling with -c becomes an entry
// {directory, arguments, file, output} of compile_commands.json.  The run
// asked for the database owns the file; its sub-makes, handed it by
// --compdb-shared, append their entries; the owner closes the array at its
// exit.
#pragma once

#include <string>
#include <vector>

struct file_entry;

// Whether this run collects compile commands instead of building.
bool compdb_active();
// Opens the database when one was asked for (a relative name means the
// start-up directory) and sets the switches the collection runs under.
void open_compdb(const char* startup_directory);
// A command line the file's recipe would run, expanded.
void compdb_note_command(const char* line, file_entry* file);
// At the exit: the owner closes the array, so that the file is complete JSON.
void close_compdb();

// One compiler run found in a command line.
struct compile_entry {
  std::string directory;
  std::vector<std::string> arguments;
  std::string file;
  std::string output;
};
// The compiler runs in a shell command line run in `directory`: simple
// commands split at ; && || | and newlines, words unquoted as a shell
// would, "cd DIR" followed; `compilers` are further program names (the
// makefile's CC and CXX) besides the usual ones.
std::vector<compile_entry> find_compile_commands(const std::string& line,
                                                 const std::string& directory,
                                                 const std::vector<std::string>& compilers);

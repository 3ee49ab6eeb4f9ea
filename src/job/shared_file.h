// A file the processes of a recursive build write together (the build trace,
// the compilation database): the run asked for it owns it, makes its name
// absolute and hands it down to its sub-makes through a switch passed in
// MAKEFLAGS; every process appends whole texts to its end.
#pragma once

#include <string>

struct shared_file {
  int fd = -1;
  bool owner = false;         // this run was asked for the file
  bool write_failed = false;  // told once
  std::string path;           // absolute for the owner
};

// Opens the file named by `own_name` (this run's switch; a relative name
// means `startup_directory`), setting `handed_down` to its absolute name
// for the sub-makes, or else the one `handed_down` names.  False when
// neither names a file or it cannot be opened (error set, `file.path`
// named).  The owner's first run empties it and says so in `fresh`.
bool open_shared_file(shared_file& file, const char* own_name, const char*& handed_down,
                      const char* startup_directory, bool& fresh);
// Appends `text` in one write; a failure is reported once, naming `what`.
void append_to_shared_file(shared_file& file, const std::string& text, const char* what);
void close_shared_file(shared_file& file);

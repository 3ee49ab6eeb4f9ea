// The environment handed to child processes.
#pragma once

#include <string>
#include <vector>

struct file_entry;

// NAME=value texts for a child working for `file` (null: the current
// chain, as for the shell function).
std::vector<std::string> build_child_environment(file_entry* file, bool recursive);
// Keeps the program's own PATH in step with the makefile's PATH.
void sync_path_environment();

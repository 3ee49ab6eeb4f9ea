// The environment handed to child processes.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

struct file_entry;

// NAME=value texts for a child working for `file` (null: the current
// chain, as for the shell function): the exported variables visible to it,
// SHELL as the program was started with unless the makefile exports its
// own, and MAKELEVEL one above the program's.  `recursive` says whether the
// recipe has recursive lines; the result does not depend on it.
std::vector<std::string> build_child_environment(file_entry* file, bool recursive);
// The same under the given platform's rules (tests choose either set):
// with Windows rules PATH is passed with ';' separators.
std::vector<std::string> build_child_environment_with(file_entry* file,
                                                      const platform_traits& traits);
// Keeps the program's own PATH in step with the makefile's PATH, so that
// programs are found where the makefile says.
void sync_path_environment();

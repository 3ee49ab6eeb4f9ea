// The environment handed to child processes.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

struct var_set_chain;

// NAME=value texts for a child working for the file whose chain of scopes
// is `scope` (null: the current chain, as for the shell function): the
// exported variables visible to it, SHELL as the program was started with
// unless the makefile exports its own, and MAKELEVEL one above the
// program's.  `recursive` says whether the
// recipe has recursive lines; the result does not depend on it.
std::vector<std::string> build_child_environment(var_set_chain* scope, bool recursive);
// The same under the given platform's rules (tests choose either set):
// with Windows rules PATH is passed with ';' separators.
std::vector<std::string> build_child_environment_with(var_set_chain* scope,
                                                      const platform_traits& traits);
// Keeps the program's own PATH in step with the makefile's PATH, so that
// programs are found where the makefile says.
void sync_path_environment();

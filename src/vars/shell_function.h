// The engine of the shell function and of the != assignment.
#pragma once

#include <string>

// Runs the command and appends its output, lines joined by spaces, with
// every trailing newline dropped (trim_all, for `shell`) or only the last
// one (for !=).
void run_shell_command(std::string& out, const char* command, bool trim_all);
// Called by job control when the child it reaped is shell_child: records
// how it ended in shell_child_state and .SHELLSTATUS.
void shell_child_finished(int exit_code, int signal);

// The process seam of the fuzz build: nothing is ever started.  Reading a
// makefile may run $(shell) and != assignments; here every start fails as
// a missing program would, so no input can run a command.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform.h"

os_process os_spawn(const os_spawn_request&, int& error) {
  error = ENOSYS;
  return -1;
}

bool os_wait_any(bool, os_exit_info&) {
  errno = ECHILD;
  return false;
}

void os_terminate(os_process, int) {}

os_process os_open_pipe(const os_spawn_request&, int& read_fd, int& error) {
  read_fd = -1;
  error = ENOSYS;
  return -1;
}

std::string os_signal_text(int signal) { return "Signal " + std::to_string(signal); }

std::string os_launch_error_text(int code) { return strerror(code); }

bool os_process_table_full(int) { return false; }

void os_run_and_exit(char* const*, char* const*) { errno = ENOSYS; }

double os_load_average() { return -1; }

// The parts of the seam the fuzz build refuses: nothing is ever started or
// loaded.  Reading a makefile may run $(shell), != assignments and load
// directives; here every start fails as a missing program would and every
// library is missing, so no input can run code of its choosing.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"

os_process os_spawn(const os_spawn_request&, int& error) {
  error = ENOSYS;
  return -1;
}

bool os_wait_any(bool, os_exit_info&) {
  errno = ECHILD;
  return false;
}

void os_terminate(os_process, int) {}

void os_terminate_tree(os_process, int) {}

os_process os_open_pipe(const os_spawn_request&, int& read_fd, int& error) {
  read_fd = -1;
  error = ENOSYS;
  return -1;
}

std::string os_signal_text(int signal) { return "Signal " + std::to_string(signal); }

std::string os_launch_error_text(int code) { return strerror(code); }

bool os_process_table_full(int) { return false; }

void os_run_and_exit(char* const*, char* const*, const char*) { errno = ENOSYS; }

double os_load_average() { return -1; }

os_library* os_open_program_module() { return nullptr; }

os_library* os_open_library(const char*) { return nullptr; }

void* os_find_symbol(os_library*, const char*) { return nullptr; }

int os_close_library(os_library*) { return 0; }

bool os_load_error_text(std::string& text) {
  text = "loading is refused in the fuzz build";
  return true;
}

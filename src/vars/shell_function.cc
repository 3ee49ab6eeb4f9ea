// The engine of the shell function and of the != assignment: run a command,
// capture its standard output, and turn the lines into words.
#include "vars/shell_function.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/output.h"
#include "base/settings.h"
#include "job/command.h"
#include "job/job.h"
#include "platform/platform.h"
#include "vars/child_env.h"
#include "vars/expand.h"
#include "vars/variables.h"

namespace {

void set_shell_status(int status) {
  char text[32];
  snprintf(text, sizeof text, "%d", status);
  set_variable(".SHELLSTATUS", 12, text, origin_override, false, &variable_store.global_variables,
               nullptr);
}

void remove_batch_file(const std::string& path) {
  if (path.empty()) return;
  if (debug_enabled(debug_verbose)) {
    printf("Cleaning up temporary batch file %s\n", path.c_str());
    fflush(stdout);
  }
  os_unlink(path.c_str());
}

// A null-terminated vector of pointers into the texts.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::string read_to_end(int fd) {
  std::string data;
  size_t room = 200;
  data.resize(room);
  size_t used = 0;
  for (;;) {
    if (used == room) {
      room += 512;
      data.resize(room);
    }
    long n = os_read(fd, data.data() + used, room - used);  // retries interruptions
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  data.resize(used);
  return data;
}

}  // namespace

void shell_child_finished(int exit_code, int signal) {
  jobs.shell_child = -1;
  int status;
  if (signal != 0 || exit_code != 127) {
    jobs.shell_child_state = 1;
    status = exit_code == 0 && signal != 0 ? 128 + signal : exit_code;
  } else {
    // 127 without a signal: the command could not be run.
    jobs.shell_child_state = -1;
    status = 127;
  }
  set_shell_status(status);
}

void run_shell_command(std::string& out, const char* command, bool trim_all) {
  // The command runs even under -n: its output is part of reading the
  // makefile, and -n is about recipes.
  std::string line = command;
  command_argv argv = build_command_argv(line.data(), nullptr, nullptr, 0, update_mode{});
  if (argv.words.empty()) return;

  outbuf_start();
  os_spawn_request request{};
  std::vector<char*> arguments = pointers_to(argv.words);
  std::vector<std::string> environment = build_child_environment(nullptr, false);
  std::vector<char*> environment_pointers = pointers_to(environment);
  request.argv = arguments.data();
  request.envp = environment_pointers.data();
  request.err_fd = outputs.current_output && outputs.current_output->err >= 0 ? outputs.current_output->err : -1;
  request.shell = argv.shell.c_str();
  request.trace = debug_enabled(debug_jobs);
  int read_fd = -1, error = 0;
  os_process child = os_open_pipe(request, read_fd, error);

  if (child == -1) {
    jobs.shell_child = -1;
    jobs.shell_child_state = -1;
    set_shell_status(127);
    remove_batch_file(argv.batch_file);
    report_error(expansion.message_location, "pipe: %s", os_error_text(error).c_str());
    return;
  }

  jobs.shell_child = child;
  jobs.shell_child_state = 0;
  std::string output = read_to_end(read_fd);
  os_close(read_fd);
  // Job control reaps whatever finishes meanwhile, recipes included, and
  // tells us through shell_child_finished when this child is done.
  while (jobs.shell_child_state == 0) reap_jobs(true, false);
  remove_batch_file(argv.batch_file);
  jobs.shell_child = -1;

  // Lines become words: CR LF and LF turn into one space each; then the
  // spaces that came from trailing newlines go (all of them for the shell
  // function, only the last for !=).
  std::string converted;
  converted.reserve(output.size());
  size_t newline_run = 0;  // trailing spaces in `converted` that were newlines
  for (size_t i = 0; i < output.size(); ++i) {
    char c = output[i];
    if (c == '\r' && i + 1 < output.size() && output[i + 1] == '\n') continue;
    if (c == '\n') {
      converted += ' ';
      ++newline_run;
    } else {
      converted += c;
      newline_run = 0;
    }
  }
  size_t drop = trim_all ? newline_run : (newline_run > 0 ? 1 : 0);
  converted.resize(converted.size() - drop);
  out += converted;
}

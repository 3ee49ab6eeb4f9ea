// The process seam on POSIX systems: posix_spawn with our own PATH search,
// waitpid, kill, pipes for the shell function, execve for the restart.
#include "platform/platform.h"
#include "platform/posix/posix_jobserver.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/posix/posix_internal.h"

extern char** environ;

namespace {

// The PATH the child will have: its environment's, else the program's own.
const char* path_in(char* const* envp) {
  if (envp)
    for (char* const* e = envp; *e; ++e)
      if (strncmp(*e, "PATH=", 5) == 0) return *e + 5;
  return getenv("PATH");
}

bool is_executable_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Finds `name` as execvp would, but along the PATH the child will have, so
// that a makefile's exported PATH decides which program runs.  A name with
// a '/' is taken as it is.  An empty PATH element is the current directory.
// Returns false with `error` set when nothing runnable is found: EACCES when
// some candidate existed but was not executable, ENOENT otherwise.
bool find_program(const char* name, char* const* envp, std::string& found, int& error) {
  if (!*name) {
    error = ENOENT;
    return false;
  }
  if (strchr(name, '/')) {
    found = name;
    return true;
  }
  const char* path = path_in(envp);
  if (!path) path = "/bin:/usr/bin";
  bool saw_denied = false;
  for (const char* p = path;; ++p) {
    const char* end = strchr(p, ':');
    if (!end) end = p + strlen(p);
    std::string candidate(p, static_cast<size_t>(end - p));
    if (candidate.empty()) candidate = ".";
    candidate += '/';
    candidate += name;
    if (is_executable_file(candidate)) {
      found = candidate;
      return true;
    }
    if (access(candidate.c_str(), F_OK) == 0) saw_denied = true;
    if (!*end) break;
    p = end;
  }
  error = saw_denied ? EACCES : ENOENT;
  return false;
}

// Starts the program with the standard streams arranged.  `out_fd` and
// `err_fd` of -1 leave the program's own in place.
pid_t spawn_child(const os_spawn_request& request, int out_fd, int& error) {
  std::string program;
  if (!find_program(request.argv[0], request.envp, program, error)) return -1;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!request.give_stdin)
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (request.err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, request.err_fd, 2);

  // Recipes expect the default actions and nothing blocked, except that a
  // signal the caller had us ignore (nohup, a background job of a script)
  // stays ignored for them too: the user protected the whole build.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM})
    if (!ignored_at_startup(s)) sigaddset(&defaults, s);
  sigaddset(&defaults, SIGCHLD);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  char* const* envp = request.envp ? request.envp : environ;
  if (request.pass_jobserver) posix_jobserver_inherit(true);
  int result = posix_spawn(&pid, program.c_str(), &actions, &attributes, request.argv, envp);
  if (result == ENOEXEC) {
    // An executable file without a "#!" line is a shell script to every
    // POSIX shell; run it the way they do.
    std::vector<char*> arguments;
    arguments.push_back(const_cast<char*>("/bin/sh"));
    arguments.push_back(program.data());
    for (char* const* a = request.argv + 1; *a; ++a) arguments.push_back(*a);
    arguments.push_back(nullptr);
    result = posix_spawn(&pid, "/bin/sh", &actions, &attributes, arguments.data(), envp);
  }
  if (request.pass_jobserver) posix_jobserver_inherit(false);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) {
    error = result;
    return -1;
  }
  return pid;
}

}  // namespace

os_process os_spawn(const os_spawn_request& request, int& error) {
  return spawn_child(request, request.out_fd, error);
}

namespace {

void fill_exit_info(pid_t pid, int status, os_exit_info& info) {
  info.process = pid;
  info.launch_error = 0;
  if (WIFSIGNALED(status)) {
    info.exit_code = 0;
    info.signal = WTERMSIG(status);
    info.core_dumped = WCOREDUMP(status) != 0;
  } else {
    info.exit_code = WEXITSTATUS(status);
    info.signal = 0;
    info.core_dumped = false;
  }
}

// The parent of every process, from /proc; empty where there is none.
std::unordered_map<pid_t, pid_t> process_parents() {
  std::unordered_map<pid_t, pid_t> parents;
  DIR* proc = opendir("/proc");
  if (!proc) return parents;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end) continue;
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* f = fopen(path, "r");
    if (!f) continue;
    char text[512];
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    // "pid (command) state ppid ...": the command may hold anything.
    const char* close = strrchr(text, ')');
    char state;
    long parent;
    if (close && sscanf(close + 1, " %c %ld", &state, &parent) == 2)
      parents[static_cast<pid_t>(pid)] = static_cast<pid_t>(parent);
  }
  closedir(proc);
  return parents;
}

}  // namespace

bool os_wait_any(bool block, os_exit_info& info) {
  int fd = block ? wake_fd() : -1;
  for (;;) {
    // Emptied before looking, so that a child ending or a signal arriving
    // after the look still wakes the poll below.
    drain_wake_fd();
    if (interrupt_owed()) {
      errno = EINTR;
      return false;
    }
    int status = 0;
    pid_t pid;
    do {
      pid = waitpid(-1, &status, WNOHANG);
    } while (pid < 0 && errno == EINTR);
    if (pid > 0) {
      fill_exit_info(pid, status, info);
      return true;
    }
    if (pid < 0 || !block) return false;
    if (fd < 0) {
      // No pipe could be made: wait the plain way.
      do {
        pid = waitpid(-1, &status, 0);
      } while (pid < 0 && errno == EINTR && !interrupt_owed());
      if (pid <= 0) return false;
      fill_exit_info(pid, status, info);
      return true;
    }
    struct pollfd wait_for = {fd, POLLIN, 0};
    poll(&wait_for, 1, -1);
  }
}

void os_terminate(os_process process, int signal) {
  if (process > 0) kill(static_cast<pid_t>(process), signal);
}

void os_terminate_tree(os_process process, int signal) {
  if (process <= 0) return;
  // Everything below the child is found first: once the child's shell is
  // gone, what it started belongs to another parent.
  std::unordered_map<pid_t, pid_t> parents = process_parents();
  std::vector<pid_t> tree{static_cast<pid_t>(process)};
  for (size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, parent] : parents)
      if (parent == tree[i] && pid != tree[i]) tree.push_back(pid);
  for (pid_t pid : tree) kill(pid, signal);
}

os_process os_open_pipe(const os_spawn_request& request, int& read_fd, int& error) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    error = errno;
    return -1;
  }
  // The child's dup2 onto descriptor 1 clears close-on-exec there only.
  pid_t pid = spawn_child(request, ends[1], error);
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    return -1;
  }
  read_fd = ends[0];
  return pid;
}

std::string os_signal_text(int signal) {
  const char* text = strsignal(signal);
  return text ? text : "Signal " + std::to_string(signal);
}

std::string os_launch_error_text(int code) { return strerror(code); }

bool os_process_table_full(int) { return false; }

void os_run_and_exit(char* const* argv, char* const* envp, const char*) {
  std::string program;
  int error = 0;
  if (!find_program(argv[0], envp, program, error)) {
    errno = error;
    return;
  }
  // The new run is this same program and keeps our jobserver's descriptors.
  posix_jobserver_inherit(true);
  execve(program.c_str(), argv, envp ? envp : environ);
  posix_jobserver_inherit(false);
}

double os_load_average() {
  double load[1];
  if (getloadavg(load, 1) != 1) return -1.0;
  return load[0];
}

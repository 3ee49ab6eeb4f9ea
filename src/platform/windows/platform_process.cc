// The process seam on Windows: finding the program (executable suffixes
// along the child's PATH, "#!" scripts), quoting the command line, the
// environment block, inheritable standard handles, and a table of live
// children that waits go through.
#include "platform/platform.h"
#include "platform/windows/windows_internal.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <initializer_list>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One started child, or a launch that failed and is reported by the next
// wait as a child that finished at once.
struct process_record {
  long id;             // what os_process values name
  HANDLE process;      // null when the launch failed
  DWORD exit_code;     // for a failed launch, the system error
  int signal;          // set by os_terminate
  DWORD last_error;    // the system error of a failed launch
};

// Children not yet waited for, in launch order.
struct process_state {
  std::vector<process_record> process_table;
  long next_process_id = 1;
  unsigned fake_exit_count = 0;  // failed launches in the table
};
process_state processes;
constexpr size_t process_table_limit = 4096;
constexpr DWORD console_interrupt_exit = 0xC000013A;

bool ends_with_ignoring_case(const std::string& text, const char* tail) {
  size_t n = strlen(tail);
  return text.size() >= n && _stricmp(text.c_str() + text.size() - n, tail) == 0;
}

// An inheritable copy of a standard handle (of `fd` when it is not
// negative), or of the null device when there is no such handle.  Null
// after reporting with `message` when neither can be had.
HANDLE inheritable_handle(DWORD standard, int fd, bool for_reading, const char* message) {
  HANDLE source = fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : GetStdHandle(standard);
  HANDLE copy = nullptr;
  DWORD error = ERROR_INVALID_HANDLE;
  if (source && source != INVALID_HANDLE_VALUE) {
    if (DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, TRUE,
                        DUPLICATE_SAME_ACCESS))
      return copy;
    error = GetLastError();
  }
  if (error == ERROR_INVALID_HANDLE) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    copy = CreateFileA("NUL", for_reading ? GENERIC_READ : GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (copy != INVALID_HANDLE_VALUE) return copy;
    error = GetLastError();
  }
  fprintf(stderr, message, static_cast<long>(error));
  return nullptr;
}

HANDLE null_device_for_reading() {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE h = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

void close_handles(std::initializer_list<HANDLE> handles) {
  for (HANDLE h : handles)
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// Appends one argument as Windows programs split their command line: an
// empty argument or one with blanks is enclosed in quotes; a quote is
// preceded by twice the backslashes before it plus one; backslashes before
// a closing quote are doubled.
void append_quoted(std::string& line, const std::string& argument) {
  bool enclose = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
  if (enclose) line += '"';
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      line.append(backslashes + 1, '\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    line += c;
  }
  if (enclose) {
    line.append(backslashes, '\\');
    line += '"';
  }
}

// The environment block: the texts sorted ignoring case, each ending with a
// zero byte, and one more zero byte at the end.
std::string environment_block(char* const* envp) {
  std::vector<const char*> entries;
  for (char* const* e = envp; *e; ++e) entries.push_back(*e);
  std::sort(entries.begin(), entries.end(),
            [](const char* a, const char* b) { return _stricmp(a, b) < 0; });
  std::string block;
  for (const char* e : entries) {
    block += e;
    block += '\0';
  }
  if (entries.empty()) block += '\0';
  block += '\0';
  return block;
}

// Where a program is found: the child's PATH first, then the system's own
// search.  Empty when not found (or the path is too long).
std::string search_program(const char* path, const std::string& name) {
  char found[MAX_PATH + 1];
  DWORD n = 0;
  if (path) n = SearchPathA(path, name.c_str(), nullptr, sizeof found, found, nullptr);
  if (n == 0 || n > MAX_PATH) n = SearchPathA(nullptr, name.c_str(), nullptr, sizeof found, found, nullptr);
  if (n == 0 || n > MAX_PATH) return std::string();
  return std::string(found, n);
}

// Finds the program, builds the command line and creates the process with
// the given standard handles.  False with the record's last error set when
// it could not be created.
bool begin_process(process_record& record, const os_spawn_request& request, HANDLE in,
                   HANDLE out, HANDLE err) {
  char* const* argv = request.argv;
  char* const* envp = request.envp;
  const char* path = nullptr;
  if (envp)
    for (char* const* e = envp; *e; ++e)
      if (strncmp(*e, "PATH=", 5) == 0 || strncmp(*e, "Path=", 5) == 0) {
        path = *e + 5;
        break;
      }

  std::vector<std::string> arguments;
  for (char* const* a = argv; *a; ++a) arguments.push_back(*a);
  const std::string exec_path = arguments[0];

  static const char* const suffixes[] = {".exe", ".cmd", ".bat", "", ".com"};
  std::string application;  // given to CreateProcess; empty: found from the command line
  std::string interpreter;  // of a "#!" script
  std::string script;       // the script's full path
  bool matched = false;     // some suffix gave a program to run
  for (const char* suffix : suffixes) {
    std::string found = search_program(path, exec_path + suffix);
    if (found.empty()) continue;
    HANDLE file = CreateFileA(found.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    char head[260];
    DWORD got = 0;
    BOOL read_ok = ReadFile(file, head, sizeof head - 1, &got, nullptr);
    DWORD read_error = GetLastError();
    CloseHandle(file);
    if (!read_ok || got < 2) {
      record.last_error = read_ok ? 0 : read_error;
      return false;
    }
    head[got] = '\0';
    if (head[0] == '#' && head[1] == '!') {
      head[strcspn(head, "\n")] = '\0';
      head[strcspn(head, "\r")] = '\0';
      // The interpreter's name is the last component of its path; a '/'
      // in its arguments ("/c") is not a directory separator.
      const char* program = head + 2;
      while (*program == ' ' || *program == '\t') ++program;
      const char* program_end = program + strcspn(program, " \t");
      const char* name = program;
      for (const char* p = program; p < program_end; ++p)
        if (*p == '/') name = p + 1;
      interpreter = name;
      script = found;
      matched = true;
      break;
    }
    // The command interpreter runs a batch file by the name on the command
    // line, searching again in its own order (.bat before .cmd): name the
    // file we found.  One whose path has blanks is left for the system to
    // find from the (quoted) command line.
    bool batch = found.size() >= 5 &&
                 (ends_with_ignoring_case(found, ".bat") || ends_with_ignoring_case(found, ".cmd"));
    if (batch) arguments[0] = found;
    if (!(batch && found.find_first_of(" \t") != std::string::npos &&
          _stricmp(exec_path.c_str(), argv[0]) == 0))
      application = found;
    matched = true;
    break;
  }

  // Not found under any suffix: a POSIX-style path is the shell's to
  // resolve, with every word handed over as one command.  That holds
  // whatever SHELL names; when it names nothing that runs, the failure
  // line shows what was tried.
  if (!matched && exec_path[0] == '/' && request.shell) {
    std::string joined;
    for (size_t i = 0; i < arguments.size(); ++i) {
      if (i) joined += ' ';
      joined += arguments[i];
    }
    arguments = {request.shell, "-c", joined};
  }

  std::string command_line;
  size_t first = 0;
  if (!interpreter.empty()) {
    command_line = interpreter + " " + script;
    first = 1;  // the script's path takes the place of argv[0]
    if (arguments.size() > 1) command_line += ' ';
  }
  for (size_t i = first; i < arguments.size(); ++i) {
    if (i > first) command_line += ' ';
    append_quoted(command_line, arguments[i]);
  }

  std::string block;
  if (envp) block = environment_block(envp);

  STARTUPINFOA startup;
  GetStartupInfoA(&startup);
  // Those describe our own parent's descriptors, not anything we hand on.
  startup.cbReserved2 = 0;
  startup.lpReserved2 = nullptr;
  startup.dwFlags |= STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info;
  std::string writable = command_line;
  if (request.trace) {
    printf("CreateProcess(%s,%s,...)\n", application.empty() ? "NULL" : application.c_str(),
           command_line.c_str());
    fflush(stdout);
  }
  if (!CreateProcessA(application.empty() ? nullptr : application.c_str(), writable.data(), nullptr,
                      nullptr, TRUE, 0, envp ? block.data() : nullptr, nullptr, &startup, &info)) {
    record.last_error = GetLastError();
    fprintf(stderr, "process_begin: CreateProcess(%s, %s, ...) failed.\n",
            application.empty() ? "NULL" : application.c_str(), command_line.c_str());
    if ((record.last_error == 87 || record.last_error == 234) && block.size() > 32768)
      fprintf(stderr, "CreateProcess failed, probably because environment is too large (%llu bytes).\n",
              static_cast<unsigned long long>(block.size()));
    fflush(stderr);
    return false;
  }
  CloseHandle(info.hThread);
  record.process = info.hProcess;
  return true;
}

process_record new_record() {
  process_record record{};
  record.id = processes.next_process_id++;
  return record;
}

// Collects the exit code of a record taken from the table and releases it.
void finish_record(process_record& record, os_exit_info& info) {
  info.process = record.id;
  info.signal = record.signal;
  info.core_dumped = false;
  info.launch_error = 0;
  DWORD code = record.exit_code;
  if (record.process) {
    if (WaitForSingleObject(record.process, INFINITE) != WAIT_FAILED &&
        GetExitCodeProcess(record.process, &code)) {
      if (code == console_interrupt_exit) {
        info.signal = 2;
        code = 0;
      }
    } else {
      record.last_error = GetLastError();
    }
    CloseHandle(record.process);
  } else {
    info.launch_error = static_cast<int>(record.last_error);
  }
  info.exit_code = static_cast<int>(code);
}

}  // namespace

int wait_for_token_or_child(HANDLE semaphore) {
  // A failed launch is reported by the next wait as a child that ended.
  if (processes.fake_exit_count > 0) return 0;
  std::vector<HANDLE> handles{semaphore};
  for (const process_record& r : processes.process_table)
    if (r.process) handles.push_back(r.process);
  if (handles.size() <= MAXIMUM_WAIT_OBJECTS) {
    DWORD result =
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
    if (result == WAIT_FAILED) {
      set_errno_from_win32(GetLastError());
      return -1;
    }
    return result == WAIT_OBJECT_0 ? 1 : 0;
  }
  // One call waits for at most 64 handles: the semaphore leads every group
  // and the groups are polled in turn.
  for (;;) {
    for (size_t start = 1; start < handles.size(); start += MAXIMUM_WAIT_OBJECTS - 1) {
      HANDLE group[MAXIMUM_WAIT_OBJECTS];
      DWORD count = 1;
      group[0] = semaphore;
      for (size_t i = start; i < handles.size() && count < MAXIMUM_WAIT_OBJECTS; ++i)
        group[count++] = handles[i];
      DWORD result = WaitForMultipleObjects(count, group, FALSE, 0);
      if (result == WAIT_FAILED) {
        set_errno_from_win32(GetLastError());
        return -1;
      }
      if (result != WAIT_TIMEOUT) return result == WAIT_OBJECT_0 ? 1 : 0;
    }
    Sleep(10);
  }
}


os_process os_spawn(const os_spawn_request& request, int& error) {
  if (processes.process_table.size() >= process_table_limit) {
    error = EAGAIN;
    return -1;
  }
  HANDLE in = request.give_stdin
                  ? inheritable_handle(STD_INPUT_HANDLE, -1, true,
                                       "process_easy: DuplicateHandle(In) failed (e=%ld)\n")
                  : null_device_for_reading();
  if (!in) {
    error = EBADF;
    return -1;
  }
  HANDLE out = inheritable_handle(STD_OUTPUT_HANDLE, request.out_fd, false,
                                  "process_easy: DuplicateHandle(Out) failed (e=%ld)\n");
  if (!out) {
    close_handles({in});
    error = EBADF;
    return -1;
  }
  HANDLE err = inheritable_handle(STD_ERROR_HANDLE, request.err_fd, false,
                                  "process_easy: DuplicateHandle(Err) failed (e=%ld)\n");
  if (!err) {
    close_handles({in, out});
    error = EBADF;
    return -1;
  }
  process_record record = new_record();
  if (!begin_process(record, request, in, out, err)) {
    // Reported by the next wait, like a child that ended at once.
    ++processes.fake_exit_count;
    if (record.last_error == 0) record.last_error = static_cast<DWORD>(-1);
    record.exit_code = record.last_error;
  }
  close_handles({in, out, err});
  processes.process_table.push_back(record);
  return record.id;
}

bool os_wait_any(bool block, os_exit_info& info) {
  if (processes.process_table.empty()) {
    errno = ECHILD;
    return false;
  }
  if (processes.fake_exit_count > 0) {
    for (size_t i = 0; i < processes.process_table.size(); ++i) {
      if (processes.process_table[i].process) continue;
      process_record record = processes.process_table[i];
      processes.process_table.erase(processes.process_table.begin() + static_cast<long>(i));
      --processes.fake_exit_count;
      finish_record(record, info);
      return true;
    }
  }

  std::vector<HANDLE> handles;
  for (const process_record& r : processes.process_table)
    if (r.process) handles.push_back(r.process);
  size_t index = handles.size();
  if (handles.size() <= MAXIMUM_WAIT_OBJECTS) {
    DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                          block ? INFINITE : 0);
    if (result == WAIT_TIMEOUT) return false;
    if (result == WAIT_FAILED) {
      set_errno_from_win32(GetLastError());
      return false;
    }
    index = result - WAIT_OBJECT_0;
  } else {
    // One call waits for at most 64 handles: poll them group by group.
    while (index == handles.size()) {
      for (size_t start = 0; start < handles.size(); start += MAXIMUM_WAIT_OBJECTS) {
        DWORD count = static_cast<DWORD>(std::min<size_t>(MAXIMUM_WAIT_OBJECTS, handles.size() - start));
        DWORD result = WaitForMultipleObjects(count, handles.data() + start, FALSE, 0);
        if (result == WAIT_FAILED) {
          DWORD error = GetLastError();
          fprintf(stderr, "WaitForMultipleOjbects failed waiting with error %lu\n", error);
          set_errno_from_win32(error);
          return false;
        }
        if (result != WAIT_TIMEOUT) {
          index = start + (result - WAIT_OBJECT_0);
          break;
        }
      }
      if (index == handles.size()) {
        if (!block) return false;
        Sleep(10);
      }
    }
  }
  if (index >= handles.size()) {
    errno = EINVAL;
    return false;
  }
  HANDLE finished = handles[index];
  for (size_t i = 0; i < processes.process_table.size(); ++i) {
    if (processes.process_table[i].process != finished) continue;
    process_record record = processes.process_table[i];
    processes.process_table.erase(processes.process_table.begin() + static_cast<long>(i));
    finish_record(record, info);
    return true;
  }
  errno = EINVAL;
  return false;
}

void os_terminate(os_process process, int signal) {
  for (process_record& r : processes.process_table) {
    if (r.id != process) continue;
    r.signal = signal;
    if (r.process) TerminateProcess(r.process, static_cast<UINT>(signal));
    return;
  }
}

os_process os_open_pipe(const os_spawn_request& request, int& read_fd, int& error) {
  if (processes.process_table.size() >= process_table_limit) {
    error = EAGAIN;
    return -1;
  }
  HANDLE in = inheritable_handle(STD_INPUT_HANDLE, -1, true,
                                 "windows32_openpipe: DuplicateHandle(In) failed (e=%lu)\n");
  if (!in) {
    error = EBADF;
    return -1;
  }
  HANDLE err = inheritable_handle(STD_ERROR_HANDLE, request.err_fd, false,
                                  "windows32_openpipe: DuplicateHandle(Err) failed (e=%lu)\n");
  if (!err) {
    close_handles({in});
    error = EBADF;
    return -1;
  }
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE pipe_read = nullptr, pipe_write = nullptr;
  if (!CreatePipe(&pipe_read, &pipe_write, &inherit, 0)) {
    DWORD e = GetLastError();
    fprintf(stderr, "CreatePipe() failed (e=%lu)\n", e);
    close_handles({in, err});
    set_errno_from_win32(e);
    error = errno;
    return -1;
  }
  // Only the child gets the write end; later children get no read end.
  SetHandleInformation(pipe_read, HANDLE_FLAG_INHERIT, 0);
  process_record record = new_record();
  bool started = begin_process(record, request, in, pipe_write, err);
  // The child has its copies; holding ours would keep the pipe from ending.
  close_handles({in, pipe_write, err});
  if (!started) {
    close_handles({pipe_read});
    set_errno_from_win32(record.last_error);
    error = errno;
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(pipe_read), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    error = errno;
    TerminateProcess(record.process, 1);
    WaitForSingleObject(record.process, INFINITE);
    close_handles({pipe_read, record.process});
    return -1;
  }
  processes.process_table.push_back(record);
  read_fd = fd;
  return record.id;
}

std::string os_signal_text(int signal) {
  switch (signal) {
    case 2:
      return "Interrupt";
    case 4:
      return "Illegal Instruction";
    case 8:
      return "Floating point exception";
    case 11:
      return "Segmentation fault";
    case 15:
      return "Terminated";
    case 22:
      return "Aborted";
    default:
      if (signal >= 1 && signal <= 22) return "unknown signal";
      return "Signal " + std::to_string(signal);
  }
}

std::string os_launch_error_text(int code) {
  char fallback[64];
  snprintf(fallback, sizeof fallback, "Error %ld", static_cast<long>(code));
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                           reinterpret_cast<char*>(&text), 0, nullptr);
  if (n == 0 || !text) return fallback;
  std::string result(text, n);
  LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result.empty() ? std::string(fallback) : result;
}

bool os_process_table_full(int adjustment) {
  return static_cast<long>(processes.process_table.size()) >= 4095L + adjustment;
}

void os_run_and_exit(char* const* argv, char* const* envp, const char* name) {
  fflush(stdout);
  fflush(stderr);
  os_spawn_request request{};
  request.argv = argv;
  request.envp = envp;
  int error = 0;
  os_process started = os_spawn(request, error);
  if (started == -1) {
    fprintf(stderr, "process_easy() failed to launch process (e=%ld)\n", static_cast<long>(error));
    int count = 0;
    for (char* const* a = argv; *a; ++a, ++count) fprintf(stderr, "%s ", *a);
    fprintf(stderr, "\nCounted %d args in failed launch\n", count);
    fflush(stderr);
    _exit(1);
  }
  for (;;) {
    os_exit_info info{};
    if (!os_wait_any(true, info)) _exit(1);
    if (info.launch_error != 0) {
      fprintf(stderr, "%s (e=%d, rc=%d): %s\n", name, info.launch_error, info.exit_code,
              os_launch_error_text(info.launch_error).c_str());
      fflush(stderr);
    }
    if (info.process != started) {
      fprintf(stderr, "%s reaped child pid %ld, still waiting for pid %ld\n", name, info.process,
              started);
      continue;
    }
    _exit(info.exit_code);
  }
}

double os_load_average() {
  // Windows has no load average; the estimate rests on recent starts.
  return 0.0;
}

// TerminateProcess ends the child alone; what it started runs on.
void os_terminate_tree(os_process process, int signal) { os_terminate(process, signal); }

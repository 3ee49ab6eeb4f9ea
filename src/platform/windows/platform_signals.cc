// The console's interrupts and the crash report on Windows.  Ctrl-C and
// Ctrl-Break arrive on a thread of their own: the handler suspends the main
// thread (once job control made its handle known) so that the two never
// work on the same state, and runs the interrupt routine itself.
#include "platform/platform.h"
#include "platform/windows/windows_internal.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct signal_seam_state {
  os_interrupt_routine interrupt_routine = nullptr;
  HANDLE main_thread = nullptr;
  bool (*crash_verbose)() = nullptr;
};
signal_seam_state signals;

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (signals.main_thread) {
    DWORD count = SuspendThread(signals.main_thread);
    if (count != 0) {
      fprintf(stderr, "SuspendThread: suspend count = %lu\n", static_cast<unsigned long>(count));
      fflush(stderr);
    }
  }
  // Once only: a second Ctrl-C gets the default action and ends us at once.
  SetConsoleCtrlHandler(on_console_event, FALSE);
  // Every process of the console had the event too, our children included.
  signals.interrupt_routine(2, true);
  return TRUE;
}

// The program's name as the command line gives it: its first word.
std::string command_line_program() {
  const char* line = GetCommandLineA();
  std::string name;
  if (!line) return name;
  while (*line == ' ' || *line == '\t') ++line;
  while (*line && *line != ' ' && *line != '\t') name += *line++;
  return name;
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
  std::string program = command_line_program();
  unsigned long code = record ? record->ExceptionCode : 0;
  void* address = record ? record->ExceptionAddress : nullptr;
  char text[1024];
  if (signals.crash_verbose && signals.crash_verbose()) {
    int n = snprintf(text, sizeof text,
                     "\nUnhandled exception filter called from program %s\nExceptionCode = %lx\n"
                     "ExceptionFlags = %lx\nExceptionAddress = 0x%p\n",
                     program.c_str(), code, record ? static_cast<unsigned long>(record->ExceptionFlags) : 0UL,
                     address);
    if (n > 0 && static_cast<size_t>(n) < sizeof text && record && code == EXCEPTION_ACCESS_VIOLATION &&
        record->NumberParameters >= 2) {
      snprintf(text + n, sizeof text - static_cast<size_t>(n),
               record->ExceptionInformation[0] ? "Access violation: write operation at address 0x%p\n"
                                               : "Access violation: read operation at address 0x%p\n",
               reinterpret_cast<void*>(record->ExceptionInformation[1]));
    }
  } else {
    snprintf(text, sizeof text, "%s: Interrupt/Exception caught (code = 0x%lx, addr = 0x%p)\n",
             program.c_str(), code, address);
  }
  fputs(text, stderr);
  fflush(stderr);
  ExitProcess(255);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void os_install_interrupt_handlers(os_interrupt_routine routine) {
  signals.interrupt_routine = routine;
  // A process started with Ctrl-C disabled never gets the event, so an
  // interrupt ignored by the caller stays ignored, in our children too.
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool os_interrupt_pending() { return false; }

int os_take_interrupt(bool& reached_children) {
  reached_children = false;
  return 0;
}

int os_note_main_thread(void** handle) {
  if (signals.main_thread) return 0;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    set_errno_from_win32(GetLastError());
    return -1;
  }
  signals.main_thread = copy;
  if (handle) *handle = copy;
  return 1;
}

void os_end_by_signal(int) {
  if (signals.main_thread) CloseHandle(signals.main_thread);
  signals.main_thread = nullptr;
  fflush(stdout);
  fflush(stderr);
  // Not exit(): the suspended main thread may hold the run-time library's
  // locks that its at-exit work would wait for.
  ExitProcess(130);
}

void os_install_crash_report(bool (*verbose)()) {
  signals.crash_verbose = verbose;
  SetUnhandledExceptionFilter(on_unhandled_exception);
}

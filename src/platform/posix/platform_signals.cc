// Stopping signals on POSIX systems: the handler only records the signal and
// writes a byte to the wake-up pipe; the waits of the process layer and the
// jobserver poll that pipe, so the main thread notices at once and runs the
// interrupt routine where that is safe.  SIGCHLD writes to the same pipe.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace {

constexpr int stopping_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

struct signal_state {
  int wake_pipe[2] = {-1, -1};
  volatile sig_atomic_t owed_signal = 0;
  volatile sig_atomic_t owed_reached_children = 0;
  // The start-up dispositions, read once before any handler is installed.
  sigset_t ignored_at_startup;
  bool startup_read = false;
};
signal_state signals;

void read_startup_dispositions() {
  if (signals.startup_read) return;
  signals.startup_read = true;
  sigemptyset(&signals.ignored_at_startup);
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      sigaddset(&signals.ignored_at_startup, s);
  }
}

void wake() {
  if (signals.wake_pipe[1] >= 0) {
    char c = 'w';
    (void)!write(signals.wake_pipe[1], &c, 1);
  }
}

void on_child_exit(int) {
  int saved = errno;
  wake();
  errno = saved;
}

void on_stopping_signal(int signal, siginfo_t* info, void*) {
  int saved = errno;
  // A SIGTERM that is still owed decides: the children must be ended.
  if (signals.owed_signal != SIGTERM) {
    signals.owed_signal = signal;
    // The kernel sends a terminal's signals to the whole foreground group,
    // so the children have it already; a kill(2) may have reached us alone.
#ifdef SI_KERNEL
    signals.owed_reached_children = info && info->si_code == SI_KERNEL;
#else
    signals.owed_reached_children = 0;
#endif
  }
  wake();
  errno = saved;
}

void open_wake_pipe() {
  if (signals.wake_pipe[0] >= 0) return;
  if (pipe(signals.wake_pipe) != 0) {
    signals.wake_pipe[0] = signals.wake_pipe[1] = -1;
    return;
  }
  for (int fd : signals.wake_pipe) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  struct sigaction action {};
  action.sa_handler = on_child_exit;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &action, nullptr);
}

}  // namespace

int wake_fd() {
  open_wake_pipe();
  return signals.wake_pipe[0];
}

void drain_wake_fd() {
  if (signals.wake_pipe[0] < 0) return;
  char drain[64];
  while (read(signals.wake_pipe[0], drain, sizeof drain) > 0) {
  }
}

bool interrupt_owed() { return signals.owed_signal != 0; }

bool ignored_at_startup(int signal) {
  read_startup_dispositions();
  return sigismember(&signals.ignored_at_startup, signal) == 1;
}

void os_install_interrupt_handlers(os_interrupt_routine) {
  read_startup_dispositions();
  open_wake_pipe();
  struct sigaction action {};
  action.sa_sigaction = on_stopping_signal;
  sigemptyset(&action.sa_mask);
  for (int s : stopping_signals) sigaddset(&action.sa_mask, s);
  // Interrupted system calls resume; the waits that matter watch the pipe.
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  for (int s : stopping_signals)
    if (!ignored_at_startup(s)) sigaction(s, &action, nullptr);
}

bool os_interrupt_pending() { return signals.owed_signal != 0; }

int os_take_interrupt(bool& reached_children) {
  sigset_t block, previous;
  sigemptyset(&block);
  for (int s : stopping_signals) sigaddset(&block, s);
  sigprocmask(SIG_BLOCK, &block, &previous);
  int signal = signals.owed_signal;
  reached_children = signals.owed_reached_children != 0;
  signals.owed_signal = 0;
  signals.owed_reached_children = 0;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return signal;
}

int os_note_main_thread(void**) { return 0; }

void os_end_by_signal(int signal) {
  fflush(stdout);
  fflush(stderr);
  if (signal == SIGQUIT) {
    struct rlimit none {0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  // A signal that cannot end us (it should not happen) still gives the
  // status a shell would show for it.
  _exit(128 + signal);
}

void os_install_crash_report(bool (*)()) {}

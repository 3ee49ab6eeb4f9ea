// Interrupts and fatal signals: what an interrupted build does so that it
// loses nothing and leaves nothing behind, and the crash report.
#pragma once

// Signal numbers as both systems number them.
enum : int {
  signal_interrupt = 2,   // SIGINT, the console's Ctrl-C
  signal_terminate = 15,  // SIGTERM
};

// The driver's first action: a crash becomes a one-line report (Windows).
void install_crash_report();
// Routes the stopping signals to the interrupt routine, except those that
// were ignored at start-up.
void install_interrupt_handlers();
// At a safe point of the main thread: runs the interrupt routine when a
// signal arrived (it then never returns).  While the routine already runs,
// a further SIGTERM ends the children that are still alive.
void check_interrupt();
// The routine itself: stops the children, deletes the targets they were
// writing, releases the jobserver, the output lock and the temporary files,
// and ends the process by the signal.
[[noreturn]] void interrupt_routine(int signal, bool reached_children);
// Called by exit_program: during (or with a signal owed for) an interrupt
// the process ends by the signal, after the routine, not with a status.
void finish_interrupt_if_any();

// The one seam between the program and the operating system.
//
// Portable code calls only what is declared here; src/posix/ and src/windows/
// each map these operations to their system and contain nothing else.  Later
// subsystems (processes, the jobserver, the output lock, dynamic loading,
// interrupts) add their operations to this header, grouped as below.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstddef>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Platform traits: facts about a system that portable logic branches on.
// Both sets are plain data so unit tests can exercise either on any host.

enum shell_kind {
  shell_kind_posix,    // a POSIX-style shell (sh, bash, ...)
  shell_kind_command,  // the Windows command interpreter (cmd.exe)
};

struct platform_traits {
  const char* make_host;           // MAKE_HOST and the "Built for" line
  bool drive_letters;              // names may start with "C:"
  char path_list_separator;        // separator of PATH
  const char* default_shell;       // used when nothing better is found
  shell_kind default_shell_kind;
  const char* default_lib_patterns;  // default .LIBPATTERNS
  // Default ARFLAGS.  Archivers that write every member date as 0 unless
  // told otherwise need the flag that keeps real dates, or every member
  // would look missing and be archived again on every run.
  const char* default_arflags;
  const char* const* executable_suffixes;  // tried when searching programs
  bool environment_names_fold_case;  // the PATH/Path rule applies
  bool symbolic_links;             // realpath resolves links; -L works
  bool file_names_fold_case;       // "A" and "a" name the same file
};

extern const platform_traits windows_traits;
extern const platform_traits posix_traits;

// The traits of the system this binary runs on.
const platform_traits& host_traits();

// ---------------------------------------------------------------------------
// Errors.

int os_last_error();                  // the current error number (errno)
void os_set_last_error(int error);
std::string os_error_text(int error);  // the system's text for an error number
extern const int os_error_interrupted;  // EINTR
extern const int os_error_exists;       // EEXIST
extern const int os_error_access;       // EACCES
extern const int os_error_bad_descriptor;  // EBADF
extern const int os_error_range;        // ERANGE
extern const int os_error_invalid;      // EINVAL

// ---------------------------------------------------------------------------
// Process identity, time and exit.

unsigned long os_process_id();
int64_t os_time_seconds();             // seconds since the epoch
// The current time to the clock's finest step: whole seconds since the
// epoch, the nanoseconds within that second, and the clock's resolution in
// nanoseconds.
void os_clock_now(int64_t& seconds, int32_t& nanoseconds, int32_t& resolution);
[[noreturn]] void os_exit(int status);  // ends at once, no clean-up
// Lets the main thread's stack grow to at least `bytes` where the system
// allows it (deeply nested expansions need more than some defaults give).
void os_reserve_stack(size_t bytes);
// Writes the 24-character local time form "Www Mmm dd hh:mm:ss yyyy".
std::string os_local_time_text(int64_t seconds);

// ---------------------------------------------------------------------------
// Environment and working directory.

char** os_environment();               // NAME=value texts, ending with null
// The value of an environment entry, or nullptr when it is not set.
const char* os_getenv(const char* name);
int os_setenv(const char* name, const char* value);
// The working directory with '\\' turned to '/'; false on failure (error set).
bool os_get_cwd(std::string& directory);
// Changes the working directory; false on failure (error set).
bool os_change_dir(const char* directory);

// ---------------------------------------------------------------------------
// Consoles and standard streams.

// Whether the descriptor refers to a usable handle of the system.
bool os_descriptor_usable(int fd);
// Whether the descriptor is a console (a terminal on POSIX).
bool os_is_console(int fd);
// The rows and columns of the terminal on `fd`, which is made to take the
// usual control sequences (cursor moves, scroll region, erasing) where it
// needs telling; false when it is no terminal or will not.
bool os_console_size(int fd, int& rows, int& columns);
// The console's device name for MAKE_TERMOUT / MAKE_TERMERR.
std::string os_console_name(int fd);
// Whether two descriptors lead to the same destination (same handle, same
// console, or the same file).
bool os_same_destination(int fd_a, int fd_b);

// ---------------------------------------------------------------------------
// Files and descriptors.

enum os_file_type { os_file_missing, os_file_regular, os_file_directory, os_file_other };

struct os_file_status {
  os_file_type type;
  int64_t mtime_seconds;
  int32_t mtime_nanoseconds;
};

// Status of a path; false on failure (error set).  Interrupted calls retry.
bool os_stat(const char* path, os_file_status& status);
// Status of an open file, as os_stat gives it for the name it was opened
// by, and its size in bytes where it is a regular file (0 otherwise); false
// on failure (error set).
bool os_fstat(int fd, os_file_status& status, uint64_t& size);
// Where the traits have symbolic links: the newest modification time of the
// links a path passes through before it reaches a file (each link's own
// time, not its target's); false when the path is no link.
bool os_newest_link_time(const char* path, int64_t& seconds, int32_t& nanoseconds);
// Where the traits have symbolic links: the absolute, link-free name of an
// existing path, as the system's realpath gives it; false (error set) when
// it cannot be resolved.
bool os_real_path(const char* path, std::string& resolved);
// Opens a new file for reading and writing that must not exist yet (mode
// 0600); returns a descriptor or -1 (error set).
int os_open_exclusive(const char* path);
// A binary read-write stream over an open descriptor; null on failure
// (error set), and the descriptor stays open.
FILE* os_fdopen_update(int fd);
// Opens an existing file for binary reading, or reading and writing, not
// inherited by children; a descriptor or -1 (error set).  Interrupted
// calls retry.
int os_open_existing(const char* path, bool for_writing);
// Opens a file for writing at its end, creating it (mode 0666 less the
// umask) and, with `truncate`, emptying it first; not inherited by
// children.  Each write lands whole at the end even when other processes
// append to the same file.  A descriptor or -1 (error set).
int os_open_append(const char* path, bool truncate);
// The modification time, in whole seconds, of an open file; false on
// failure (error set).
bool os_fstat_seconds(int fd, int64_t& seconds);
int os_unlink(const char* path);       // 0 or -1 (error set)
long os_read(int fd, void* buffer, size_t n);
long os_write(int fd, const void* buffer, size_t n);
int os_close(int fd);
int64_t os_seek(int fd, int64_t offset, int whence);  // whence: 0 set, 1 current, 2 end
int os_truncate(int fd, int64_t length);
// Stops a descriptor from being inherited by child processes.
void os_set_no_inherit(int fd);
// Puts a standard stream into binary or text mode; returns the previous mode
// (only meaningful on systems that distinguish the two).
int os_set_binary_mode(int fd, bool binary);

// The system's own directory for temporary files where it has one apart
// from the environment (Windows: GetTempPath, with its trailing '\\');
// false elsewhere.
bool os_system_temp_directory(std::string& directory);
// A read-write descriptor of a new temporary file that the system deletes
// when it is closed, not inherited by children: on Windows a delete-on-close
// file in the system's temporary directory; on POSIX a file in `directory`
// that never has a name (O_TMPFILE).  -1 with the error set where that
// cannot be had; the caller then creates a file exclusively and removes its
// name at once.
int os_open_delete_on_close_temporary(const char* directory);

// A seed for names that processes started at the same moment must not
// share: the clock and the process.
uint64_t os_unique_seed();
// Whether nothing has the name yet: 1 free, 0 taken, -1 on an error (set).
// A missing directory counts as free: opening the name reports it.
int os_name_is_free(const char* path);

// ---------------------------------------------------------------------------
// The output lock: one lock shared by a tree of processes, so that blocks of
// captured output never mix.  Its text travels to sub-makes in --sync-mutex.
// On Windows an unnamed inheritable mutex whose text is the handle value
// ("0x%Ix"); on POSIX an advisory lock on a file created exclusively in the
// temporary directory, whose text is the file's path.

// Creates the lock (a lock file goes into `directory`) and gives its text.
// False with the error set on failure; `failure` then holds a line the
// system's own terms call for, to be written as it is, or stays empty when
// the error number says it all.
bool os_output_lock_create(const char* directory, std::string& text, std::string& failure);

enum os_output_lock_open_result {
  os_output_lock_opened,
  os_output_lock_unparsable,  // the text could not be read at all; error set
  os_output_lock_malformed,   // the text is not one a lock is named by
  os_output_lock_unusable,    // the text reads well, but what it names cannot
                              // be used as the lock (POSIX: no such file, or
                              // not a plain file); no lock is left open
};
// Opens the lock named by a text received in --sync-mutex.
os_output_lock_open_result os_output_lock_open(const char* text);
// Waits for the lock without a time limit; true when it is held, or when
// there is no lock.
bool os_output_lock_acquire();
void os_output_lock_release();
// Forgets the lock; the process that created a lock file removes it.
void os_output_lock_close();
extern const int os_error_no_locks;  // ENOLCK

// ---------------------------------------------------------------------------
// Long-option scanning.  POSIX uses the C library's getopt_long; Windows
// uses the program's own implementation (platform/option_scan.h), which unit tests
// compare against the C library case by case.

struct os_long_option {
  const char* name;
  int has_arg;  // 0 none, 1 required, 2 optional
  int* flag;
  int val;
};

struct os_option_state {
  int index;        // the next element to scan; 0 restarts the scanner
  const char* arg;  // the argument of the last option
  int option;       // the option character of the last unknown option
  bool report_errors;
};

int os_getopt_long(int argc, char* const* argv, const char* short_options,
                   const os_long_option* long_options, int* long_index,
                   os_option_state& state);

// ---------------------------------------------------------------------------
// Directories.

// Entry types, with the values the directory cache records.
enum : uint8_t {
  os_dir_entry_device = 2,
  os_dir_entry_directory = 4,
  os_dir_entry_other = 8,
};

struct os_dir_stream;  // an open listing; its layout belongs to the seam

// Opens a listing of a directory; nullptr on failure (error set).
// Interrupted calls retry.
os_dir_stream* os_open_dir(const char* directory);
// The next entry's name (valid until the next read or the close) and type;
// nullptr at the end, with the error 0, or on failure, with the error set.
// Links are followed for the type.  Interrupted reads retry.
const char* os_read_dir(os_dir_stream* stream, uint8_t* type);
void os_close_dir(os_dir_stream* stream);

// What tells one physical directory from another, and when it changed.
struct os_directory_identity {
  uint32_t dev;    // the device holding it
  int64_t ctime;   // status-change time (creation time on Windows), seconds
  int64_t mtime;   // modification time, seconds
};
// False on failure (error set).  Interrupted calls retry.
bool os_dir_identity(const char* path, os_directory_identity& identity);

// The absolute form of a path; where '\\' also separates, it is turned into
// '/'.  False on failure (error set).
bool os_full_path(const char* path, std::string& full);

// File-system kinds of os_file_system_type.
enum : uint32_t {
  os_fs_fat = 1,
  os_fs_ntfs = 2,
  os_fs_other = 4,  // anything else, or nothing could be found out
};
// The kind of file system an absolute directory path lies on.
uint32_t os_file_system_type(const char* directory);

// ---------------------------------------------------------------------------
// Wildcards.  POSIX uses the C library's glob and fnmatch; Windows uses the
// program's own (glob_match.h), which unit tests compare against the C
// library case by case.

// Where glob gets its directory listings and file status from.
struct os_glob_hooks {
  // Opens a listing; nullptr when the directory cannot be listed.
  void* (*open_dir)(const char* directory);
  // The next name and its type (os_dir_entry_*); nullptr at the end.  The
  // name stays valid until the listing is closed.
  const char* (*read_dir)(void* listing, uint8_t* type);
  void (*close_dir)(void* listing);
  // Status of a path, following links; false when it cannot be had.
  bool (*stat)(const char* path, os_file_status& status);
};

enum os_glob_result {
  os_glob_matched,
  os_glob_no_match,
  os_glob_out_of_memory,
  os_glob_failed,
};

// Expands a wildcard pattern as POSIX glob does without flags (backslash
// escapes, leading periods matched only explicitly, matches sorted), taking
// every listing and status from the hooks.  Matches are appended.
os_glob_result os_glob(const char* pattern, const os_glob_hooks& hooks,
                       std::vector<std::string>& matches);

// Flags of os_fnmatch.
enum : int {
  os_fnmatch_noescape = 0x1,  // a backslash is an ordinary character
  os_fnmatch_pathname = 0x2,  // a '/' is matched only by a '/'
  os_fnmatch_period = 0x4,    // a leading '.' is matched only by a '.'
};
// 0 when the name matches the pattern, nonzero otherwise.
int os_fnmatch(const char* pattern, const char* name, int flags);

// ---------------------------------------------------------------------------
// Processes and pipes.

// A started child process.  On POSIX the process id; on Windows a number the
// process layer gives each record of its table.  -1 means none.
using os_process = long;

struct os_spawn_request {
  char* const* argv;   // argv[0] is searched on the child's PATH (envp's, else
                       // the program's own) when it has no directory part
  char* const* envp;   // NAME=value texts; null for the program's own
  int out_fd = -1;     // the child's standard output; -1 for the program's
  int err_fd = -1;     // the child's standard error; -1 for the program's
  bool give_stdin = true;  // false: the child reads from the null device
  bool pass_jobserver = false;  // a recursive line: the child inherits the
                                // jobserver's descriptors when it has any
  // Windows: the expanded SHELL, whatever kind of shell it names; a program
  // named from '/' that is not found under any suffix is handed to it as
  // SHELL -c "words".  Null: no such hand-over.  Not used on POSIX, where
  // such a program fails like any other that cannot be found.
  const char* shell = nullptr;
  // Windows: print the "CreateProcess(...)" line (job debugging).
  bool trace = false;
};

// Starts a child.  Returns the process, or -1 with `error` set to an errno
// value when it could not be started at all.  On POSIX that includes a
// program that cannot be found or executed (the caller reports it like a
// shell and counts the command as having exited with 127).  On Windows a
// program that CreateProcess refuses still gets a record: the next wait
// returns it as finished, with `launch_error` set (see os_exit_info).
os_process os_spawn(const os_spawn_request& request, int& error);

struct os_exit_info {
  os_process process;
  int exit_code;  // valid when signal is 0
  int signal;     // the signal that ended it, 0 when it exited
  bool core_dumped;
  // Windows: the system error code of a launch that failed; the exit code
  // is then that same code.  Its text comes from os_launch_error_text.
  // Always 0 on POSIX.
  int launch_error;
};

// Waits for any child started by os_spawn or os_open_pipe.  With `block`
// false returns false at once when none has finished.  Also returns false
// (error set) when there are no children.
bool os_wait_any(bool block, os_exit_info& info);
// Ends a child with a signal (TerminateProcess with that code on Windows).
void os_terminate(os_process process, int signal);
// Starts a child whose standard output is a new pipe (request.out_fd is not
// used); the read end comes back in `read_fd` (not inherited by later
// children).  The program keeps no copy of the write end, so reading meets
// the end of the data once the child and its own children have finished
// writing.  -1 with `error` set (an errno value) on failure, also when the
// program cannot be started.
os_process os_open_pipe(const os_spawn_request& request, int& read_fd, int& error);
// The system's description of a signal number ("Segmentation fault").
std::string os_signal_text(int signal);
// The system's text for os_exit_info::launch_error.
std::string os_launch_error_text(int code);
// Whether the table of children is full: Windows waits on at most 4096
// handles, less `adjustment` (job control passes +1 while a shell-function
// child runs and -1 while the jobserver's semaphore takes a wait slot).
// Never full on POSIX.
bool os_process_table_full(int adjustment);
// Replaces the program by another run of itself (the restart).  On POSIX
// the program is replaced (execve, argv[0] searched on PATH when it has no
// directory part); on Windows the new run is started, waited for, and its
// exit status ends this process.  Returns only when the new run could not
// be started, with the error set.
// `name` is the program's name for the failure lines (Windows).
void os_run_and_exit(char* const* argv, char* const* envp, const char* name);
// The system's one-minute load average, or a negative value when unknown.
double os_load_average();

// ---------------------------------------------------------------------------
// Touching files (-t).

// Makes the file's modification time now without changing its content: the
// first byte is read and written back (a missing file is created, an empty
// one stays empty).  Returns null on success; on failure the name of the
// step that failed ("open", "fstat", "read", "lseek" or "write") with the
// error set.
const char* os_touch(const char* path);

// ---------------------------------------------------------------------------
// The jobserver: job slots shared by a tree of processes.  On Windows a named
// semaphore; on POSIX a named FIFO holding one byte per free slot.

// Creates the shared counter with `slots` free slots (a FIFO goes into
// `directory`) and writes the text a
// sub-make opens it by; false with the error set on failure.
bool os_jobserver_create(unsigned slots, const char* directory, std::string& auth);
// Opens the counter named by an auth text; false with the error set.
bool os_jobserver_open(const char* auth);
// Takes a slot, or returns when one of the program's own children ended:
// true for a slot, false for a child.  Waits without a time limit.
bool os_jobserver_acquire();
// Gives a slot back; false with the error set on failure.
bool os_jobserver_release();
// Takes every slot that is free right now; returns how many.
unsigned os_jobserver_collect();
// Detaches; the creating process also removes the counter's name.
void os_jobserver_close();
// The style names this system's jobserver speaks ("fifo" or "sem"; on POSIX
// also "pipe").
bool os_jobserver_style_ok(const char* style);
// Creates the counter as an anonymous pipe whose two descriptors only
// children started with `pass_jobserver` inherit; the auth text is "R,W".
// For older clients that take descriptors rather than open a FIFO.  False
// with the error set on failure, and always on systems without such pipes.
bool os_jobserver_create_pipe(unsigned slots, std::string& auth);

// ---------------------------------------------------------------------------
// Interrupts, fatal signals and crash reports.

// The program's interrupt routine: deletes what the interrupted jobs were
// writing, lets go of what the build tree shares, and ends the process
// (through os_end_by_signal); it never returns.  `reached_children` is true
// when the signal went to the whole process group (a terminal's Ctrl-C), so
// that the children have it already.
using os_interrupt_routine = void (*)(int signal, bool reached_children);

// Routes the signals that stop a build to `routine`.  POSIX: SIGINT, SIGTERM,
// SIGHUP and SIGQUIT, each unless it was ignored at start-up (it then stays
// ignored here and in every child).  The handler only records the signal and
// wakes the waits of the process layer and the jobserver; the main thread
// runs the routine at its next safe point (os_take_interrupt).  Windows:
// Ctrl-C and Ctrl-Break on the console; the console's handler thread suspends
// the main thread (once os_note_main_thread knew it) and runs the routine
// itself.  Also makes the waits of os_wait_any and os_jobserver_acquire
// return early (false, error EINTR) while an interrupt is owed.
void os_install_interrupt_handlers(os_interrupt_routine routine);
// Whether a signal arrived whose routine has not been started.  Cheap.
bool os_interrupt_pending();
// The signal owed (0 when none), which is then no longer owed; `reached_children`
// as for the routine.  Always 0 on Windows, where the handler runs the
// routine itself.
int os_take_interrupt(bool& reached_children);
// Job control's first wait for children: Windows keeps a handle of the main
// thread so that the interrupt routine can suspend it.  Returns 1 when the
// handle was taken now (`handle` set for the debug line), 0 when there is
// nothing to do (already known, or POSIX), -1 on failure (error set).
int os_note_main_thread(void** handle);
// Ends a child on an interrupt.  POSIX: the signal goes to the child and to
// every process it started, top down, so that no grandchild of a recipe's
// shell is left running; Windows: TerminateProcess of the child with the
// signal number as its exit code.
void os_terminate_tree(os_process process, int signal);
// Ends the process after the interrupt routine.  POSIX: the signal's action
// becomes the default and the signal is raised, so that the caller sees a
// death by that signal (a shell reports 128 + the number); no core file is
// written for SIGQUIT, as everything was cleaned up.  Windows: closes the
// main thread's handle and exits with status 130.
[[noreturn]] void os_end_by_signal(int signal);
// Windows: installs the process's unhandled-exception filter, which writes
// one line ("... Interrupt/Exception caught ...", or the detailed block when
// `verbose` answers true) and exits with status 255.  POSIX: nothing; a crash
// keeps the system's default action (a core dump where enabled).
void os_install_crash_report(bool (*verbose)());

// ---------------------------------------------------------------------------
// Dynamic loading of extensions.  Failures record an error whose text
// os_load_error_text hands out once.

struct os_library;  // an open library or the program's own module

// The program's own module, where the exported extension interface lives.
os_library* os_open_program_module();
// Opens a library by path (on Windows '/' is turned into '\\' first); null
// on failure.
os_library* os_open_library(const char* path);
// The address of an exported symbol, null when it is missing.  In the
// program's own module only the program's own exports are found, not those
// of the libraries it uses.
void* os_find_symbol(os_library* library, const char* name);
// 0 on success, -1 on failure.
int os_close_library(os_library* library);
// The text of the last failure of the operations above, which is then
// forgotten; false when there is none.
bool os_load_error_text(std::string& text);

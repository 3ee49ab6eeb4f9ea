// Messages and diagnostics: every line the program itself prints.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/settings.h"

// A position in a makefile.  The number printed is line + offset.
struct source_loc {
  const char* file = nullptr;  // interned; absent when there is no makefile position
  unsigned long line = 0;
  unsigned long offset = 0;
};

// Debugging-output classes.
enum : uint32_t {
  debug_basic = 0x001,
  debug_verbose = 0x002,
  debug_jobs = 0x004,
  debug_implicit = 0x008,
  debug_print = 0x010,
  debug_why = 0x020,
  debug_makefiles = 0x100,
  debug_all = 0xFFF,
};
inline bool debug_enabled(uint32_t flags) { return (switches.debug_flags & flags) != 0; }

enum message_stream { stream_output, stream_error };

// An informational line on the output stream; with `prefix` it starts with
// the program name (and recursion level).
void report_message(bool prefix, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// An error line on the error stream; returns.
void report_error(const source_loc* where, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// A fatal line ending ".  Stop.", then exit_program(2).
[[noreturn]] void report_fatal(const source_loc* where, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// "<prefix><name>: <system text for errno>" as an error.
void report_system_error(const char* prefix, const char* name);
// "<name>: <system text for errno>" as a fatal error.
[[noreturn]] void fatal_system_error(const char* name);
// Writes "<program>: *** virtual memory exhausted" and ends at once, status 2.
[[noreturn]] void report_out_of_memory();
// Makes every failed `new` (the standard containers' included) end in
// report_out_of_memory instead of an exception.
void install_out_of_memory_handler();

// A debugging line on standard output, indented by `depth` spaces and
// flushed at once.
void write_debug_line(unsigned depth, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The same, only when one of `flags` is on.  The test comes first, so that
// the hot paths that describe every step pay nothing for it otherwise.
#define report_debug(flags, ...) \
  (debug_enabled(flags) ? write_debug_line(__VA_ARGS__) : static_cast<void>(0))

// Directory lines.
int print_directory_message(bool entering);
bool should_print_directory();
// Writes a finished text through the same start of output and stream choice.
void write_text(message_stream stream, const char* text);

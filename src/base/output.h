// Output records: where messages and job output go, and the capture files
// that keep the output of parallel jobs together.
#pragma once

#include <cstdint>
#include <string>

enum output_sync_mode_value {
  output_sync_none = 0,
  output_sync_line = 1,
  output_sync_target = 2,
  output_sync_recurse = 3,
};

enum : uint32_t { output_flag_syncout = 0x1 };

struct output_buffers {
  int out = -1;  // capture descriptor for standard output, -1 when absent
  int err = -1;  // capture descriptor for standard error; may equal out
  uint32_t flags = 0;
};

// The output state of this process.
struct output_state {
  int output_sync_mode = output_sync_none;
  output_buffers process_output;
  output_buffers* current_output = nullptr;
  // The standard streams' state bits, read once.
  unsigned stream_state = 0;
  bool stream_state_known = false;
  bool opening = false;  // outbuf_open is under way (it may report)
  std::string lock_text;  // the output lock's text; empty when there is no lock
  bool lock_is_own = false;
};
extern output_state outputs;

// Bits of the standard-stream state.
enum : unsigned {
  stream_state_same = 0x2,
  stream_state_stdin = 0x4,
  stream_state_stdout = 0x8,
  stream_state_stderr = 0x10,
};
unsigned standard_stream_state();

void outbuf_init(output_buffers* record);
void outbuf_open(output_buffers* record);
void outbuf_dump(output_buffers* record);
void outbuf_close(output_buffers* record);
// The start-of-output step taken before every message.
void outbuf_start();
// Points current_output at process_output when capture is wanted.
void update_process_output_sync();

// The output lock, shared by every process of a recursive build and held
// while one block of captured output is written out.
void create_output_lock();
// The lock's text for --sync-mutex, or null when there is no lock.
const char* output_lock_text();
// Opens the lock named by an inherited --sync-mutex text; a malformed text
// is fatal.  A well-formed one whose lock cannot be opened leaves no lock
// (output_lock_text() is then null).  Opening the lock already open does
// nothing.
void open_output_lock(const char* text);
// True when the lock is held now, or when there is none.
bool acquire_output_lock();
void release_output_lock();
// Forgets the lock; in the process that created it this also removes what
// the system keeps of it (the lock file on POSIX).  Safe to call at any
// time and more than once: the exit, a restart and the interrupt routine
// all end here.
void close_output_lock();
// Whether this process created the lock (rather than inheriting it).
bool output_lock_is_own();

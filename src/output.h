// Output records: where messages and job output go, and the capture files
// that keep the output of parallel jobs together.
#pragma once

#include <cstdint>

enum output_sync_mode_value {
  output_sync_none = 0,
  output_sync_line = 1,
  output_sync_target = 2,
  output_sync_recurse = 3,
};
extern int output_sync_mode;

enum : uint32_t { output_flag_syncout = 0x1 };

struct output_buffers {
  int out = -1;  // capture descriptor for standard output, -1 when absent
  int err = -1;  // capture descriptor for standard error; may equal out
  uint32_t flags = 0;
};

extern output_buffers process_output;
extern output_buffers* current_output;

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
// Lets go of the output lock shared by the processes of a build tree (and
// removes its file where this process made one), so that an interrupted run
// blocks nobody; run at exit and by the interrupt routine.  Nothing to do
// while there is no lock.
void close_output_lock();
// Points current_output at process_output when capture is wanted.
void update_process_output_sync();

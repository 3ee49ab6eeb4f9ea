// Output records and the start of output.  The capture files and the
// cross-process lock of synchronised output build on this.
#include "output.h"

#include "messages.h"
#include "platform.h"
#include "driver.h"

int output_sync_mode = output_sync_none;
output_buffers process_output;
output_buffers* current_output = nullptr;

// The state is worked out on the first call and kept, so a stream closed or redirected later does
// not show in it.
unsigned standard_stream_state() {
  static unsigned state = 0;
  static bool computed = false;
  if (computed) return state;
  computed = true;
  if (os_descriptor_usable(0)) state |= stream_state_stdin;
  if (os_descriptor_usable(1)) state |= stream_state_stdout;
  if (os_descriptor_usable(2)) state |= stream_state_stderr;
  // Comparing destinations means something only when both streams are usable. With all three
  // usable the result is 0x1c, or 0x1e when output and error share a destination.
  if ((state & stream_state_stdout) && (state & stream_state_stderr) && os_same_destination(1, 2))
    state |= stream_state_same;
  return state;
}

static void recompute_syncout(output_buffers* record) {
  if (output_sync_mode != output_sync_none)
    record->flags |= output_flag_syncout;
  else
    record->flags &= ~output_flag_syncout;
}

// Descriptors are overwritten, not closed, so a record that still holds open ones must go through
// `outbuf_close` instead.
void outbuf_init(output_buffers* record) {
  if (!record) return;
  record->out = record->err = -1;
  recompute_syncout(record);
}

void outbuf_open(output_buffers* record) {
  // Capture files arrive with output synchronisation; until then output
  // goes straight to the standard streams.
  (void)record;
}

void outbuf_dump(output_buffers* record) { (void)record; }

void outbuf_close(output_buffers* record) {
  if (!record) {
    if (directory_entered) print_directory_message(false);
    return;
  }
  outbuf_dump(record);
  if (record->out >= 0) os_close(record->out);
  // Both streams may share one descriptor, which must be closed only once: by then its number
  // could belong to another file.
  if (record->err >= 0 && record->err != record->out) os_close(record->err);
  record->out = record->err = -1;
  recompute_syncout(record);
}

void outbuf_start() {
  if (current_output && (current_output->flags & output_flag_syncout) &&
      current_output->out < 0 && current_output->err < 0)
    outbuf_open(current_output);
  // In the line and target modes the directory message is not printed here. The flag set below
  // keeps it to one printing, however many messages follow.
  if ((output_sync_mode == output_sync_none || output_sync_mode == output_sync_recurse) &&
      !directory_entered && should_print_directory()) {
    print_directory_message(true);
    directory_entered = true;
  }
}

void update_process_output_sync() {
  bool was = (process_output.flags & output_flag_syncout) != 0;
  // The recurse mode does not capture this process's own messages, so `current_output` is null
  // there as it is without synchronisation.
  bool want = output_sync_mode == output_sync_line || output_sync_mode == output_sync_target;
  if (want)
    process_output.flags |= output_flag_syncout;
  else
    process_output.flags &= ~output_flag_syncout;
  // Runs only when capture is switched off, to release whatever descriptors the record still
  // holds.
  if (was && !want) outbuf_close(&process_output);
  current_output = want ? &process_output : nullptr;
}

void close_output_lock() {}

// Output records and the start of output.  The capture files and the
// cross-process lock of synchronised output build on this.
#include "base/output.h"

#include "base/messages.h"
#include "base/settings.h"
#include "base/tempfile.h"
#include "platform/platform.h"

#include <cstdio>
#include <string>

// Collects messages and job output in capture files and copies a record's text to the real streams
// in one block while the output lock is held. outbuf_start opens a record's files when output is
// about to begin, outbuf_dump writes them out and empties them, and outbuf_close dumps before it
// closes. The sync mode, the current record, the cached stream bits and the lock's text are shared
// through outputs. If the capture files cannot be opened, output_sync_mode drops to none for the
// whole process.
output_state outputs;

// The descriptors are probed on the first call only; later calls return the cached bits even if a
// stream has been closed since. The same-destination bit needs both output streams to be usable.
unsigned standard_stream_state() {
  unsigned& state = outputs.stream_state;
  if (outputs.stream_state_known) return state;
  outputs.stream_state_known = true;
  if (os_descriptor_usable(0)) state |= stream_state_stdin;
  if (os_descriptor_usable(1)) state |= stream_state_stdout;
  if (os_descriptor_usable(2)) state |= stream_state_stderr;
  if ((state & stream_state_stdout) && (state & stream_state_stderr) && os_same_destination(1, 2))
    state |= stream_state_same;
  return state;
}

// Any mode but none sets the flag, so a caller that turns synchronisation off must change
// output_sync_mode before it gets here.
static void recompute_syncout(output_buffers* record) {
  if (outputs.output_sync_mode != output_sync_none)
    record->flags |= output_flag_syncout;
  else
    record->flags &= ~output_flag_syncout;
}

void outbuf_init(output_buffers* record) {
  if (!record) return;
  record->out = record->err = -1;
  recompute_syncout(record);
}

namespace {

// "<what>: <system text>" on standard error, as perror writes it.
void report_copy_failure(const char* what) {
  std::string reason = os_error_text(os_last_error());
  fprintf(stderr, "%s: %s\n", what, reason.c_str());
  fflush(stderr);
}

// Measures by seeking to the end and leaves the offset there, so copy_capture has to rewind before
// it reads. An absent file (-1) or a failed seek counts as empty.
bool has_data(int fd) { return fd >= 0 && os_seek(fd, 0, 2) > 0; }

// Copies a capture file to a standard stream in blocks, byte for byte.
void copy_capture(int fd, FILE* stream, int stream_fd) {
  static char block[8192];
  // Text already buffered in the stream has to leave first, to stay ahead of the capture and to be
  // written in the mode that was in force.
  fflush(stream);
  int stream_mode = os_set_binary_mode(stream_fd, true);
  int capture_mode = os_set_binary_mode(fd, true);
  if (os_seek(fd, 0, 0) < 0) {
    report_copy_failure("lseek()");
  } else {
    for (;;) {
      long n;
      do {
        n = os_read(fd, block, sizeof block);
      } while (n < 0 && os_last_error() == os_error_interrupted);
      if (n == 0) break;
      if (n < 0) {
        report_copy_failure("read()");
        break;
      }
      size_t written = fwrite(block, 1, static_cast<size_t>(n), stream);
      fflush(stream);
      if (written != static_cast<size_t>(n)) {
        report_copy_failure("fwrite()");
        break;
      }
    }
  }
  // Only a descriptor whose earlier mode was 0 is switched back; one that was already binary stays
  // so.
  if (capture_mode == 0) os_set_binary_mode(fd, false);
  if (stream_mode == 0) os_set_binary_mode(stream_fd, false);
}

void empty_capture(int fd) {
  if (fd < 0) return;
  // The rewind makes the next write start at the beginning; at the old offset it would leave a gap
  // in the emptied file.
  os_seek(fd, 0, 0);
  while (os_truncate(fd, 0) != 0 && os_last_error() == os_error_interrupted) {
  }
}

// A capture file that children may not inherit by accident: they get it
// only as the standard stream they are given.
int open_capture_file() {
  int fd = create_anonymous_temporary();
  if (fd >= 0) os_set_no_inherit(fd);
  return fd;
}

}  // namespace

void outbuf_open(output_buffers* record) {
  // The reports below come back here through the message routines.
  if (outputs.opening || !record) return;
  outputs.opening = true;
  unsigned state = standard_stream_state();
  bool ok = true;
  if (!(state & (stream_state_stdout | stream_state_stderr))) {
    std::string reason = os_error_text(os_last_error());
    report_error(nullptr, "%s%s: %s", "output-sync suppressed: ", "stderr", reason.c_str());
    ok = false;
  } else {
    if (state & stream_state_stdout) {
      record->out = open_capture_file();
      if (record->out < 0) ok = false;
    }
    if (ok && (state & stream_state_stderr)) {
      // One file for both keeps the order of a job's output and errors
      // when they go to the same place anyway.
      if (record->out >= 0 && (state & stream_state_same)) {
        // outbuf_dump and outbuf_close compare the two descriptors, so a shared file is copied,
        // emptied and closed once.
        record->err = record->out;
      } else {
        record->err = open_capture_file();
        if (record->err < 0) ok = false;
      }
    }
  }
  if (!ok) {
    report_error(nullptr, "cannot open output-sync lock file, suppressing output-sync.");
    // The mode goes first, so that the record no longer asks for capture.
    outputs.output_sync_mode = output_sync_none;
    // This also writes out and closes a first file whose partner failed to open.
    outbuf_close(record);
    close_output_lock();
  }
  // Cleared only after the clean-up, since outbuf_close can itself report an error.
  outputs.opening = false;
}

void outbuf_dump(output_buffers* record) {
  if (!record) return;
  bool out_has_data = has_data(record->out);
  // With a shared file the text counts as standard output alone, otherwise it would be written
  // twice.
  bool err_has_data = record->err != record->out && has_data(record->err);
  if (!out_has_data && !err_has_data) return;

  // Without the lock the text is still written, just not guarded against other processes.
  if (!acquire_output_lock()) {
    report_error(nullptr, "warning: Cannot acquire output lock, disabling output sync.");
    close_output_lock();
  }
  // In the other modes each block gets its own pair of directory lines, and the closing line
  // depends on the opening one having been printed. Under recurse, outbuf_start prints the opening
  // line once for the run instead.
  bool entered = false;
  if (outputs.output_sync_mode != output_sync_recurse && should_print_directory())
    entered = print_directory_message(true) != 0;
  if (out_has_data) copy_capture(record->out, stdout, 1);
  if (err_has_data) copy_capture(record->err, stderr, 2);
  if (entered) print_directory_message(false);
  release_output_lock();

  // The record stays open for more output, so the text just written must go or the next dump would
  // repeat it.
  empty_capture(record->out);
  if (record->err != record->out) empty_capture(record->err);
}

// A null record stands for the end of direct output: nothing is dumped, and only the leaving line
// is printed, if an entering line came before.
void outbuf_close(output_buffers* record) {
  if (!record) {
    if (run.directory_entered) print_directory_message(false);
    return;
  }
  outbuf_dump(record);
  if (record->out >= 0) os_close(record->out);
  if (record->err >= 0 && record->err != record->out) os_close(record->err);
  // With both descriptors at -1 and the flag recomputed, outbuf_start reopens the record later if
  // synchronisation is still on.
  record->out = record->err = -1;
  recompute_syncout(record);
}

void outbuf_start() {
  if (outputs.current_output && (outputs.current_output->flags & output_flag_syncout) &&
      outputs.current_output->out < 0 && outputs.current_output->err < 0)
    outbuf_open(outputs.current_output);
  if ((outputs.output_sync_mode == output_sync_none || outputs.output_sync_mode == output_sync_recurse) &&
      !run.directory_entered && should_print_directory()) {
    print_directory_message(true);
    run.directory_entered = true;
  }
}

// Only the line and target modes capture this process's own messages; under none and recurse
// current_output becomes null.
void update_process_output_sync() {
  bool was = (outputs.process_output.flags & output_flag_syncout) != 0;
  bool want = outputs.output_sync_mode == output_sync_line || outputs.output_sync_mode == output_sync_target;
  if (want)
    outputs.process_output.flags |= output_flag_syncout;
  else
    outputs.process_output.flags &= ~output_flag_syncout;
  // Text captured so far is written out here, before current_output lets go of the record.
  if (was && !want) outbuf_close(&outputs.process_output);
  outputs.current_output = want ? &outputs.process_output : nullptr;
}

void create_output_lock() {
  std::string text, failure;
  // The string lives in static storage and is chosen once, so the pointer outlasts this statement.
  const char* directory = temporary_directory().c_str();
  if (!os_output_lock_create(directory, text, failure)) {
    if (failure.empty()) {
      report_system_error("cannot create output lock file in ", directory);
    } else {
      fprintf(stderr, "%s\n", failure.c_str());
      fflush(stderr);
    }
    // The error code is set after the report, which could otherwise overwrite what the caller
    // reads.
    outputs.lock_text.clear();
    outputs.lock_is_own = false;
    os_set_last_error(os_error_no_locks);
    return;
  }
  outputs.lock_text = text;
  outputs.lock_is_own = true;
}

const char* output_lock_text() { return outputs.lock_text.empty() ? nullptr : outputs.lock_text.c_str(); }

void open_output_lock(const char* text) {
  if (!outputs.lock_text.empty() && outputs.lock_text == text) return;
  switch (os_output_lock_open(text)) {
    case os_output_lock_opened:
      break;
    case os_output_lock_unparsable: {
      std::string reason = os_error_text(os_last_error());
      report_fatal(nullptr, "cannot parse output sync mutex %s: %s", text, reason.c_str());
    }
    case os_output_lock_malformed:
      report_fatal(nullptr, "invalid output sync mutex: %s", text);
    case os_output_lock_unusable:
      // Not fatal: the run goes on without a shared lock, and where it
      // would have used one the driver drops the text.
      outputs.lock_text.clear();
      outputs.lock_is_own = false;
      return;
  }
  // Recorded only once the open has succeeded, so output_lock_text does not name a lock that
  // failed to open.
  outputs.lock_text = text;
  outputs.lock_is_own = false;
}

bool acquire_output_lock() { return os_output_lock_acquire(); }

void release_output_lock() { os_output_lock_release(); }

void close_output_lock() {
  os_output_lock_close();
  outputs.lock_text.clear();
  outputs.lock_is_own = false;
}

bool output_lock_is_own() { return outputs.lock_is_own; }

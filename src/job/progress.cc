// The status line.  See progress.h.
#include "job/progress.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/settings.h"
#include "base/tempfile.h"
#include "base/util.h"
#include "platform/platform.h"

namespace {

// The events, one byte each.
enum : char {
  event_walk_began = 'W',
  event_walk_ended = 'E',
  event_needed = 'K',
  event_started = 'S',
  event_finished = 'F',  // a recipe that had started a process ended
  event_done = 'D',      // a recipe ended without starting one
};

struct progress_state {
  int append_fd = -1;  // where this process adds its events
  int read_fd = -1;    // where it reads everyone's
  bool owner = false;  // the top run: it set the terminal up and removes the file
  bool drawing = false;
  std::string path;
  int rows = 0;
  int columns = 0;
  // The totals of the events read so far.
  unsigned needed = 0, started = 0, finished = 0, done = 0, walks = 0, walks_ended = 0;
  std::string target;  // what this process started or found necessary last
  int64_t read_offset = 0;  // how much of the events file was read
};
progress_state progress;

void write_terminal(const std::string& text) {
  fflush(stdout);
  write_fully(1, text.data(), text.size());
}

// Reads the events the tree added since the last look.
void read_events() {
  if (progress.read_fd < 0) return;
  // Placed again each time: some C libraries remember an end of file once
  // met and read nothing after it.
  os_seek(progress.read_fd, progress.read_offset, 0);
  char block[4096];
  for (;;) {
    long n = os_read(progress.read_fd, block, sizeof block);
    if (n <= 0) return;
    progress.read_offset += n;
    for (long i = 0; i < n; ++i) {
      switch (block[i]) {
        case event_walk_began: ++progress.walks; break;
        case event_walk_ended: ++progress.walks_ended; break;
        case event_needed: ++progress.needed; break;
        case event_started: ++progress.started; break;
        case event_finished: ++progress.finished; ++progress.done; break;
        case event_done: ++progress.done; break;
        default: break;
      }
    }
  }
}

std::string status_text() {
  std::string text = "[" + std::to_string(progress.done) + "/" + std::to_string(progress.needed);
  if (progress.walks_ended < progress.walks) text += "+";
  text += "]";
  unsigned running = progress.started > progress.finished ? progress.started - progress.finished : 0;
  if (running) text += " " + std::to_string(running) + " running";
  if (!progress.target.empty()) text += "  " + progress.target;
  // The line never wraps: a wrapped line would scroll the terminal.
  if (progress.columns > 1 && text.size() > static_cast<size_t>(progress.columns - 1))
    text.resize(static_cast<size_t>(progress.columns - 1));
  return text;
}

void draw() {
  if (!progress.drawing) return;
  // Saved cursor, to the last row, erased, the text, the cursor back.
  write_terminal("\0337\033[" + std::to_string(progress.rows) + ";1H\033[2K" + status_text() + "\0338");
}

void add_event(char event) {
  if (progress.append_fd < 0) return;
  os_write(progress.append_fd, &event, 1);
  read_events();
  draw();
}

}  // namespace

void open_progress() {
  if (switches.progress_switch && os_console_size(1, progress.rows, progress.columns) &&
      progress.rows > 2) {
    FILE* made = create_named_temporary(progress.path);
    if (!made) return;
    fclose(made);
    progress.owner = true;
    free(const_cast<char*>(switches.progress_shared));
    switches.progress_shared = checked_strdup(progress.path.c_str());
  } else if (switches.progress_shared && *switches.progress_shared) {
    progress.path = switches.progress_shared;
  } else {
    return;
  }
  progress.append_fd = os_open_append(progress.path.c_str(), false);
  progress.read_fd = os_open_existing(progress.path.c_str(), false);
  if (progress.append_fd < 0 || progress.read_fd < 0) return;
  progress.drawing = os_console_size(1, progress.rows, progress.columns) && progress.rows > 2;
  if (progress.owner) {
    // Room for the status row below the cursor, then every row above it
    // becomes the scroll region.
    write_terminal("\n\033[1A\0337\033[1;" + std::to_string(progress.rows - 1) + "r\0338");
  }
  // This process walks its goals from now until it says it is done.
  add_event(event_walk_began);
}

void progress_walk_ended() { add_event(event_walk_ended); }

void progress_recipe_needed(const char* target) {
  if (progress.append_fd < 0) return;
  progress.target = target;
  add_event(event_needed);
}

void progress_recipe_started(const char* target) {
  if (progress.append_fd < 0) return;
  progress.target = target;
  add_event(event_started);
}

void progress_recipe_done(bool ran) { add_event(ran ? event_finished : event_done); }

void close_progress() {
  if (progress.append_fd < 0) return;
  if (progress.owner) {
    read_events();
    progress.target.clear();
    std::string last = status_text();
    progress.drawing = false;
    // The status row is cleared and the whole screen scrolls again; the
    // final count stays as an ordinary line.
    if (progress.rows > 0)
      write_terminal("\0337\033[" + std::to_string(progress.rows) + ";1H\033[2K\033[r\0338" + last + "\n");
    os_unlink(progress.path.c_str());
  }
  os_close(progress.append_fd);
  if (progress.read_fd >= 0) os_close(progress.read_fd);
  progress.append_fd = progress.read_fd = -1;
}

// Reading makefiles: finding them, the include search, the line reader and
// the statement reader that classifies every logical line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/messages.h"
#include "rules/files.h"

enum : uint32_t {
  read_no_default_goal = 0x1,  // rules of this makefile do not set .DEFAULT_GOAL
  read_included = 0x2,         // search include_search_dirs when not found as given
  read_dont_care = 0x4,        // a missing makefile is not an error
  read_no_tilde = 0x8,         // the name was tilde-expanded already
};

// How much of a makefile that is not a regular file (a device, a pipe,
// standard input) is read before the reader gives up: /dev/zero never ends.
constexpr uint64_t max_unsized_makefile = uint64_t{128} << 20;

// One makefile that was read or tried, newest first.
struct makefile_record {
  makefile_record* next;
  file_entry* file;
  uint32_t read_flags;
  int read_error;  // the system error of a failed open; 0 when read
  source_loc named_at;  // the include directive that named it
  // The status of a regular file as the reader opened it, by the interned
  // name it opened (null when there is none), and what could have changed
  // files by then: the makefile phase takes this time in place of a stat
  // of its own while those counts stand (see makefile_status_as_read).
  const char* opened_name;
  int64_t opened_mtime_seconds;
  int32_t opened_mtime_nanoseconds;
  uint32_t changes_when_opened;  // run.command_count
  unsigned loads_when_opened;    // reading.extension_loads
};

// The reader's state between makefiles.
struct reader_state {
  makefile_record* makefile_list = nullptr;
  // The include search: interned directory names, without trailing '/', in
  // search order, and the longest of them.
  std::vector<const char*> include_search_dirs;
  size_t longest_include_directory = 0;
  unsigned open_makefiles = 0;   // makefiles open at once (includes nest)
  unsigned extension_loads = 0;  // load directives carried out: a library's
                                 // set-up may change any file
};
extern reader_state reading;

// Frees the makefile records and starts the reader afresh; the set-up of a
// fresh run (tests, fuzzing).
void reset_reader();

// Reads MAKEFILES, then the -f makefiles (rewritten in place to the names
// read) or the first default makefile.
makefile_record* read_makefiles(std::vector<const char*>& makefiles);
// Always pushes a record; on a failed open its read_error is set and the
// process error number equals it, otherwise the error number is 0.
makefile_record* read_makefile(const char* name, uint32_t flags);
// The modification time the reader saw for the makefile of `record` when it
// opened it, while that is still what a stat of the name would give: the
// file table's entry still has the name opened, and no command, file write
// or library set-up has run since.  False otherwise, and for makefiles not
// read from a regular file.
bool makefile_status_as_read(const makefile_record* record, int64_t& seconds,
                             int32_t& nanoseconds);
// Reads a writable text as makefile lines (eval, --eval).  The text is
// changed in place.
void read_text_as_makefile(char* text, const source_loc* where);
// The -I list; "-" drops what came before it and the standard directories.
void set_include_directories(const std::vector<const char*>& directories);

// Where logical lines come from: an open makefile or a writable text.
struct line_source {
  char* line_start;  // the current logical line, NUL-terminated
  char* read_pos;    // texts: where the next line starts
  char* buffer;      // the line buffer of a file; the text itself otherwise
  size_t size;       // the line buffer's size
  int fd = -1;       // the makefile's descriptor; -1 for a text
  // Bytes read from the file and not yet taken into a line: ahead[ahead_start,
  // ahead_end) of a block of ahead_size bytes.  Each read asks for
  // ahead_block bytes (0: the reader's choice, by the file's size); tests
  // ask for a few, so that block edges fall everywhere.
  std::unique_ptr<char[]> ahead;
  size_t ahead_size;
  size_t ahead_start;
  size_t ahead_end;
  size_t ahead_block;
  bool at_end;  // the file reported its end; it is not read again
  // A regular file's size when it was opened (0: not known), the bytes read
  // from it so far, and what could have changed files by then (as in
  // makefile_record): once that many bytes came and nothing ran that might
  // have written to the file, a further read would only report its end.
  uint64_t file_size;
  uint64_t file_read;
  uint32_t changes_when_opened;
  unsigned loads_when_opened;
  source_loc loc;    // the current line's first physical line
  // Physical lines of the current line; the reader adds them to loc.line
  // before it reads the next line, so that loc is right while a line is
  // being processed and, at the end, points just past the last line.
  unsigned long line_count;
  bool nul_warned;        // the NUL warning was given for this file
  bool not_regular;       // a device or pipe, which may never end: read
                          // only up to max_unsized_makefile
  uint64_t bytes_read;
};

// Reads the next logical line (backslash-newline pairs kept) into
// source.line_start.  Returns its number of physical lines (0 for texts),
// or -1 at the end.
long read_logical_line(line_source& source);
// Classifies and carries out each logical line until the source ends.
void read_statements(line_source& source, bool may_set_default_goal);

// File times: one unsigned 64-bit encoding for every modification time.
#pragma once

#include <cstddef>
#include <cstdint>

using file_time = uint64_t;

constexpr file_time file_time_unknown = 0;      // not yet looked up
constexpr file_time file_time_nonexistent = 1;  // the file does not exist
constexpr file_time file_time_very_old = 2;     // older than any real file
constexpr file_time file_time_newest = ~0ull;   // newer than any real file
// Ordinary times are whole seconds since the epoch plus this.
constexpr file_time file_time_ordinary_min = 3;

// Room for every text format_file_time writes.
constexpr size_t file_time_text_size = 64;

// The time of `name` (null: the current time) from the system's seconds;
// the nanoseconds are ignored since times have whole-second resolution.
// A time before the epoch is out of range: it is reported and taken as the
// epoch itself.
file_time file_time_from_seconds(const char* name, int64_t seconds, int32_t nanoseconds);
// The current time; the resolution is one second.
file_time file_time_now();
// "YYYY-MM-DD hh:mm:ss" in local time, or the plain number of seconds when
// the calendar cannot express it.  Returns `buffer`.
char* format_file_time(file_time t, char* buffer);

struct file_entry;

// Set when a file time lay in the future (the warning is given once).
extern bool clock_skew_seen;
// The time of that exact name, or file_time_nonexistent.  Where names have
// drive letters, "dir/" and "dir/." stand for the directory dir and a name
// ending in a single '.' exists only as a directory.
file_time mtime_of_name(const char* name);
// The file's time, recorded in the entry and its double-colon peers; with
// `search`, a missing file is looked for through VPATH, vpath and (for
// -lNAME) the library patterns, which may rename or merge the entry:
// callers follow merged_into afterwards.
file_time get_file_mtime(file_entry* file, bool search);
// -t: touches the file (only echoes "touch NAME" under -n); returns an
// update_result, update_result_failed when the file could not be touched.
int touch_target_file(file_entry* file);

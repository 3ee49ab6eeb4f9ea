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

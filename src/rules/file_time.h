// File times: one unsigned 64-bit encoding for every modification time.
#pragma once

#include <cstddef>
#include <cstdint>

using file_time = uint64_t;

constexpr file_time file_time_unknown = 0;      // not yet looked up
constexpr file_time file_time_nonexistent = 1;  // the file does not exist
constexpr file_time file_time_very_old = 2;     // older than any real file
constexpr file_time file_time_newest = ~0ull;   // newer than any real file
// Ordinary times hold the seconds since the epoch in the high bits and the
// nanoseconds of that second in the low file_time_fraction_bits, plus this
// offset, so that plain unsigned comparison orders them and every reserved
// value sorts where it belongs.
constexpr file_time file_time_ordinary_min = 3;
constexpr int file_time_fraction_bits = 30;
// The latest second an ordinary time can hold (in the year 2514).
constexpr int64_t file_time_seconds_max =
    int64_t((file_time_newest - 1 - file_time_ordinary_min - 999999999) >> file_time_fraction_bits);

// Room for every text format_file_time writes.
constexpr size_t file_time_text_size = 64;

// The time of `name` (null: the current time) from the system's seconds and
// nanoseconds.  A time before the epoch is out of range: it is reported and
// taken as the epoch itself; one beyond file_time_seconds_max is reported
// and taken as file_time_newest.
file_time file_time_from_seconds(const char* name, int64_t seconds, int32_t nanoseconds);
// A time known only to the second (archive member dates, whole-second
// stamps): the fraction is zero.
inline file_time file_time_from_whole_seconds(const char* name, int64_t seconds) {
  return file_time_from_seconds(name, seconds, 0);
}
// The whole seconds since the epoch of an ordinary time (the fraction is
// dropped); -1 for file_time_unknown, file_time_nonexistent and
// file_time_very_old.
int64_t file_time_to_seconds(file_time t);
// The nanoseconds within its second of an ordinary time; 0 for the
// reserved values.
int32_t file_time_nanoseconds(file_time t);
// The last instant of the second an ordinary time lies in: a file whose
// stamps keep whole seconds only was made at some point of that second.
// Reserved values come back unchanged.
file_time file_time_end_of_second(file_time t);
// The current time, and in `resolution` (when given) the clock's
// resolution in nanoseconds.
file_time file_time_now(int32_t* resolution = nullptr);
// "YYYY-MM-DD hh:mm:ss" in local time, or the plain number of seconds when
// the calendar cannot express it, then the fraction as ".%09d" without its
// trailing zeros (nothing for a whole second).  Returns `buffer`.
char* format_file_time(file_time t, char* buffer);

struct file_entry;

// The time of that exact name, or file_time_nonexistent.  Where names have
// drive letters, "dir/" and "dir/." stand for the directory dir and a name
// ending in a single '.' exists only as a directory.
file_time mtime_of_name(const char* name);
// The file's time, recorded in the entry and its double-colon peers; with
// `search`, a missing file is looked for through VPATH, vpath and (for
// -lNAME) the library patterns, which may rename or merge the entry:
// callers follow merged_into afterwards.
file_time get_file_mtime(file_entry* file, bool search);
// get_file_mtime for a file whose name was found existing a moment ago, with
// the status the system gave then (the reader's, from the descriptor it
// read a makefile through): the same checks and records without asking the
// system again.  A name whose time is not simply that status (an archive
// member, a name the drive-letter rules shorten) is looked up afresh.
file_time get_file_mtime_as_opened(file_entry* file, int64_t seconds, int32_t nanoseconds);
// -t: touches the file (only echoes "touch NAME" under -n); returns an
// update_result, update_result_failed when the file could not be touched.
int touch_target_file(file_entry* file);

// File times: one unsigned 64-bit encoding for every modification time.
#pragma once

#include <cstdint>

using file_time = uint64_t;

constexpr file_time file_time_unknown = 0;      // not yet looked up
constexpr file_time file_time_nonexistent = 1;  // the file does not exist
constexpr file_time file_time_very_old = 2;     // older than any real file
constexpr file_time file_time_newest = ~0ull;   // newer than any real file

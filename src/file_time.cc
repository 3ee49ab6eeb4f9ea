// File times.  See file_time.h.
#include "file_time.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "messages.h"
#include "platform.h"
#include "util.h"

file_time file_time_from_seconds(const char* name, int64_t seconds, int32_t) {
  // Every non-negative count fits: 2^63 + 3 stays below file_time_newest.
  if (seconds >= 0) return static_cast<file_time>(seconds) + file_time_ordinary_min;

  // Taken as unsigned, a time before 1970 would look newer than any real
  // file and keep its dependents out of date forever; the epoch is the
  // nearest time that can be held.
  char text[file_time_text_size];
  report_error(nullptr, "%s: Timestamp out of range; substituting %s",
               name ? name : "Current time", format_file_time(file_time_ordinary_min, text));
  return file_time_ordinary_min;
}

file_time file_time_now() { return file_time_from_seconds(nullptr, os_time_seconds(), 0); }

char* format_file_time(file_time t, char* buffer) {
  int64_t seconds = static_cast<int64_t>(t - file_time_ordinary_min);
  std::time_t as_time = static_cast<std::time_t>(seconds);
  std::tm* local = as_time == seconds ? std::localtime(&as_time) : nullptr;
  if (local == nullptr) {
    format_signed(seconds, buffer);
    return buffer;
  }
  // The year has at least four digits, sign included, as "%04d" would give.
  char year[24];
  format_signed(int64_t(local->tm_year) + 1900, year);
  bool negative = year[0] == '-';
  const char* digits = year + (negative ? 1 : 0);
  int pad = 4 - int(negative) - int(std::strlen(digits));
  std::snprintf(buffer, file_time_text_size, "%s%.*s%s-%02d-%02d %02d:%02d:%02d",
                negative ? "-" : "", pad > 0 ? pad : 0, "0000", digits, local->tm_mon + 1,
                local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec);
  return buffer;
}

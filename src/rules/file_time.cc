// File times.  See file_time.h.
#include "rules/file_time.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include <cerrno>
#include <string>

#include "base/messages.h"
#include "base/settings.h"
#include "base/strcache.h"
#include "base/util.h"
#include "platform/platform.h"
#include "rules/archive.h"
#include "rules/archive_names.h"
#include "rules/files.h"
#include "rules/vpath.h"

file_time file_time_from_seconds(const char* name, int64_t seconds, int32_t nanoseconds) {
  if (nanoseconds < 0 || nanoseconds > 999999999) nanoseconds = 0;
  if (seconds >= 0 && seconds <= file_time_seconds_max)
    return file_time_ordinary_min + (static_cast<file_time>(seconds) << file_time_fraction_bits) +
           static_cast<file_time>(nanoseconds);

  // Taken as unsigned, a time before 1970 would look newer than any real
  // file and keep its dependents out of date forever; the epoch is the
  // nearest time that can be held.  One past the last representable second
  // is simply newer than anything.
  file_time substitute = seconds < 0 ? file_time_ordinary_min : file_time_newest;
  char text[file_time_text_size];
  report_error(nullptr, "%s: Timestamp out of range; substituting %s",
               name ? name : "Current time", format_file_time(substitute, text));
  return substitute;
}

int64_t file_time_to_seconds(file_time t) {
  if (t < file_time_ordinary_min) return -1;
  return static_cast<int64_t>((t - file_time_ordinary_min) >> file_time_fraction_bits);
}

int32_t file_time_nanoseconds(file_time t) {
  if (t < file_time_ordinary_min || t == file_time_newest) return 0;
  file_time fraction_mask = (file_time(1) << file_time_fraction_bits) - 1;
  return static_cast<int32_t>((t - file_time_ordinary_min) & fraction_mask);
}

file_time file_time_end_of_second(file_time t) {
  if (t < file_time_ordinary_min || t == file_time_newest) return t;
  return t - static_cast<file_time>(file_time_nanoseconds(t)) + 999999999;
}

file_time file_time_now(int32_t* resolution) {
  int64_t seconds;
  int32_t nanoseconds, step;
  os_clock_now(seconds, nanoseconds, step);
  if (resolution) *resolution = step;
  return file_time_from_seconds(nullptr, seconds, nanoseconds);
}

char* format_file_time(file_time t, char* buffer) {
  int64_t seconds = file_time_to_seconds(t);
  int32_t fraction = file_time_nanoseconds(t);
  std::time_t as_time = static_cast<std::time_t>(seconds);
  std::tm* local = as_time == seconds ? std::localtime(&as_time) : nullptr;
  if (local == nullptr) {
    format_signed(seconds, buffer);
  } else {
    // The year has at least four digits, sign included, as "%04d" would give.
    char year[24];
    format_signed(int64_t(local->tm_year) + 1900, year);
    bool negative = year[0] == '-';
    const char* digits = year + (negative ? 1 : 0);
    int pad = 4 - int(negative) - int(std::strlen(digits));
    std::snprintf(buffer, file_time_text_size, "%s%.*s%s-%02d-%02d %02d:%02d:%02d",
                  negative ? "-" : "", pad > 0 ? pad : 0, "0000", digits, local->tm_mon + 1,
                  local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec);
  }
  if (fraction != 0) {
    size_t length = std::strlen(buffer);
    std::snprintf(buffer + length, file_time_text_size - length, ".%09d", int(fraction));
    length = std::strlen(buffer);
    while (buffer[length - 1] == '0') buffer[--length] = '\0';
  }
  return buffer;
}

// ---------------------------------------------------------------------------
// Looking times up.

namespace {

// Checks the time against the clock and records it in the file's entry
// and its double-colon peers.
file_time record_file_mtime(file_entry* file, file_time t);

struct file_time_state {
  // The latest "now" the future-time check has asked the clock for; a file
  // older than this needs no second look at the clock.
  file_time newest_seen_time = 0;
};
file_time_state file_times;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// How much of a non-empty name stat is asked about where names have drive
// letters: the trailing dots and separators go.
size_t drive_letter_stat_length(const std::string& path) {
  size_t start = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  size_t end = path.size() - 1;
  if (end > start && path[end] == '.') {
    --end;
    if (path[end] == '.' && end > start) --end;
  }
  while (end > start && is_separator(path[end])) --end;
  return end + 1;
}

// Where names have drive letters, stat sees "dir/", "dir/." and "name."
// differently from what the name means: the trailing dots and separators
// go, and a name that had to be shortened counts only as a directory.
file_time mtime_of_drive_letter_name(const char* name) {
  std::string path = name;
  if (path.empty()) return file_time_nonexistent;
  size_t length = drive_letter_stat_length(path);
  bool shortened = length != path.size();
  path.resize(length);

  os_file_status status;
  if (os_stat(path.c_str(), status)) {
    if (!shortened || status.type == os_file_directory)
      return file_time_from_seconds(name, status.mtime_seconds, status.mtime_nanoseconds);
    os_set_last_error(ENOTDIR);
  }
  int error = os_last_error();
  if (error != ENOENT && error != ENOTDIR) report_system_error("stat: ", name);
  return file_time_nonexistent;
}

// Warns once per run about a file dated more than a few seconds ahead of
// the clock: its dependents would look up to date when they are not.
void check_future_time(const char* name, file_time t) {
  const file_time tolerance = file_time(3) << file_time_fraction_bits;
  file_time allowed = t >= file_time_ordinary_min + tolerance ? t - tolerance : t;
  if (file_times.newest_seen_time >= allowed) return;
  int32_t resolution = 0;
  file_time now = file_time_now(&resolution);
  // A clock that steps coarsely may read a little behind a file just made.
  file_times.newest_seen_time = now;
  if (now != file_time_newest && resolution > 1)
    file_times.newest_seen_time += static_cast<file_time>(resolution) - 1;
  if (file_times.newest_seen_time >= allowed) return;

  double distance = double(file_time_to_seconds(t) - file_time_to_seconds(now)) +
                    (double(file_time_nanoseconds(t)) - double(file_time_nanoseconds(now))) / 1e9;
  char text[64];
  if (distance >= 100 && distance < 4294967295.0)
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(distance));
  else
    std::snprintf(text, sizeof text, "%.2g", distance);
  report_error(nullptr, "Warning: File '%s' has modification time %s s in the future", name,
               text);
  run.clock_skew_seen = true;
}

// -L: a link changed later than the file it leads to makes the name newer.
file_time with_link_times(const char* name, file_time t) {
  int64_t link_seconds;
  int32_t link_nanoseconds;
  if (switches.check_symlink_switch && os_newest_link_time(name, link_seconds, link_nanoseconds)) {
    file_time link_time = file_time_from_seconds(name, link_seconds, link_nanoseconds);
    if (link_time > t) t = link_time;
  }
  return t;
}

}  // namespace

file_time mtime_of_name(const char* name) {
  if (host_traits().drive_letters) return mtime_of_drive_letter_name(name);
  // Elsewhere stat already reads "dir/" and "dir/." as the directory and
  // fails "file/" with ENOTDIR, and "name." is a name like any other.
  os_file_status status;
  if (os_stat(name, status))
    return with_link_times(
        name, file_time_from_seconds(name, status.mtime_seconds, status.mtime_nanoseconds));
  int error = os_last_error();
  if (error != ENOENT && error != ENOTDIR) report_system_error("stat: ", name);
  return file_time_nonexistent;
}

namespace {

// The time of archive(member): the member's date inside the archive, which
// is found through directory search as any file is.  A plain file named
// like the member that is newer than the member makes the member out of
// date.  `record` comes back false when the archive is missing: the
// result is then not recorded.
file_time archive_member_mtime(file_entry*& file, bool search, bool& record) {
  std::string archive, member;
  ar_parse_name(file->name, archive, member);
  file_time plain = mtime_of_name(member.c_str());

  const char* archive_name = strcache_intern(archive.c_str());
  file_entry* archive_entry = find_file_entry(archive_name);
  if (!archive_entry) archive_entry = add_file_entry(archive_name);
  file_time archive_time = get_file_mtime(archive_entry, search);
  archive_entry = resolve_file(archive_entry);

  if (search && strcmp(archive_entry->hname, archive_name) != 0) {
    std::string renamed = std::string(archive_entry->hname) + "(" + member + ")";
    const char* new_name = strcache_intern(renamed.c_str());
    if (strcmp(archive_entry->hname, archive_entry->name) == 0)
      rename_file_entry(file, new_name);
    else
      merge_file_entry(file, new_name);
    file = resolve_file(file);
  }
  file->flags |= file_low_resolution_time;

  record = archive_time != file_time_nonexistent;
  if (!record) return file_time_nonexistent;
  int64_t date = archive_member_time(file->hname);
  if (date == -1) return file_time_nonexistent;
  if (plain != file_time_nonexistent && file_time_to_seconds(plain) > date)
    return file_time_nonexistent;
  return file_time_from_whole_seconds(file->hname, date);
}

}  // namespace

file_time get_file_mtime(file_entry* file, bool search) {
  if (looks_like_archive_member(file->name)) {
    bool record = true;
    file_time t = archive_member_mtime(file, search, record);
    if (!record) return t;
    return record_file_mtime(file, t);
  }
  file_time t = mtime_of_name(file->name);

  if (t == file_time_nonexistent && search && !(file->flags & file_vpath_name_ignored)) {
    file_time reported = file_time_unknown;
    const char* found = vpath_search(file->name, &reported);
    if (!found && file->name[0] == '-' && file->name[1] == 'l')
      found = library_search(file->name, &reported);
    if (found) {
      if (reported != file_time_unknown) file->known_mtime = reported;
      const char* base = found;
      for (const char* p = found; *p; ++p)
        if (*p == '/' || (host_traits().drive_letters && *p == '\\')) base = p + 1;
      size_t directory_length = base > found ? size_t(base - found - 1) : 0;
      if (base > found && gpath_covers(found, directory_length)) {
        // The file lives in a GPATH directory: that becomes its own name.
        rename_file_entry(file, found);
        file = resolve_file(file);
        return file->known_mtime != file_time_unknown ? file->known_mtime
                                                      : get_file_mtime(file, true);
      }
      merge_file_entry(file, found);
      file = resolve_file(file);
      // The search stat'ed the file already when it found it on disk.
      t = reported != file_time_unknown ? reported : mtime_of_name(found);
    }
  }
  return record_file_mtime(file, t);
}

file_time get_file_mtime_as_opened(file_entry* file, int64_t seconds, int32_t nanoseconds) {
  const char* name = file->name;
  if (looks_like_archive_member(name)) return get_file_mtime(file, true);
  file_time t;
  if (host_traits().drive_letters) {
    std::string path = name;
    if (path.empty() || drive_letter_stat_length(path) != path.size())
      return get_file_mtime(file, true);
    t = file_time_from_seconds(name, seconds, nanoseconds);
  } else {
    t = with_link_times(name, file_time_from_seconds(name, seconds, nanoseconds));
  }
  return record_file_mtime(file, t);
}

namespace {

file_time record_file_mtime(file_entry* file, file_time t) {

  if (!run.clock_skew_seen && t != file_time_nonexistent && t != file_time_newest &&
      !(file->flags & file_has_been_updated))
    check_future_time(file->name, t);

  file_entry* head = file->colon_head ? file->colon_head : file;
  bool head_updated = (head->flags & file_has_been_updated) != 0;
  for (file_entry* f = head; f; f = f->colon_next) {
    // A file that exists before anything tried to make it is not one the
    // build created along the way, so it is not deleted at the end.
    if (t != file_time_nonexistent && f->command_state == command_state_not_started &&
        (f->flags & file_is_intermediate) && !(f->flags & file_implicit_searched))
      f->flags &= ~file_is_intermediate;
    if (((f->flags & file_has_been_updated) != 0) == head_updated) f->known_mtime = t;
  }
  return t;
}

}  // namespace

int touch_target_file(file_entry* file) {
  if (!switches.silent_switch) report_message(false, "touch %s", file->name);
  if (switches.just_print_switch) return 0;
  // The member lives in the archive directory search found, if it did.
  if (looks_like_archive_member(file->name))
    return touch_archive_member(file->hname ? file->hname : file->name) ? 3 : 0;
  if (const char* failed_step = os_touch(file->name)) {
    std::string prefix = std::string("touch: ") + failed_step + ": ";
    report_system_error(prefix.c_str(), file->name);
    return 3;  // update_result_failed
  }
  return 0;
}

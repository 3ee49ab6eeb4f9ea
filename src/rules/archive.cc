// Static archives.  See archive.h.
#include "rules/archive.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/messages.h"
#include "base/settings.h"
#include "base/strcache.h"
#include "base/util.h"
#include "platform/platform.h"
#include "rules/archive_names.h"
#include "rules/dircache.h"
#include "rules/file_time.h"
#include "rules/files.h"
#include "rules/names.h"

namespace {

// Walks the member headers of a static archive through a read callback, so that bytes in memory
// and bytes behind a descriptor share one scanner. Each header is parsed, its name resolved and
// the member handed to a visitor, whose non-zero result ends the walk. Three uses build on this:
// looking up a member's date, rewriting that date in place, and collecting members that match a
// wildcard. Date lookups go through a table kept per archive, which is dropped before a rewrite. A
// visitor's member name lives in a reused buffer, so whatever is kept must be copied.
constexpr char archive_magic[] = "!<arch>\n";
constexpr size_t archive_magic_size = 8;
constexpr size_t header_size = 60;
constexpr size_t name_field_size = 16;
constexpr size_t date_field_offset = 16;
constexpr size_t date_field_size = 12;
constexpr unsigned long_name_limit = 4095;  // of a #1/N name

// One numeric header field: leading blanks, then digits of `base` up to a
// blank or the field's end; an empty field is 0.
bool parse_field(const char* field, size_t length, unsigned base, uint64_t limit,
                 uint64_t& value) {
  size_t i = 0;
  while (i < length && field[i] == ' ') ++i;
  value = 0;
  for (; i < length && field[i] != ' '; ++i) {
    // The subtraction is unsigned, so a byte below '0' wraps to a huge value and the one test
    // rejects it too. In base 8, "644" gives 6*64 + 4*8 + 4 = 420.
    unsigned digit = static_cast<unsigned char>(field[i]) - '0';
    if (digit >= base) return false;
    // At most twelve digits: the sum cannot overflow before the check.
    value = value * base + digit;
  }
  return value <= limit;
}

struct header_fields {
  int64_t date;
  uint32_t uid, gid, mode, size;
  const char* bad_field;  // the first invalid one, or null
};

// Parses all five fields even after a bad one and leaves the reaction to the scanner, which first
// works out the member's name for the message. When several are bad, the first in table order is
// reported.
header_fields parse_header_fields(const char* header) {
  struct field_layout {
    const char* name;
    size_t offset, length;
    unsigned base;
    uint64_t limit;
  };
  // The limits make the narrowing casts below lossless. The size limit of 2^31 - 1 also matters to
  // the scanner's position arithmetic.
  static constexpr field_layout layouts[] = {
      {"date", 16, 12, 10, uint64_t(INT64_MAX)},  {"uid", 28, 6, 10, (1ull << 31) - 1},
      {"gid", 34, 6, 10, (1ull << 31) - 1},        {"mode", 40, 8, 8, (1ull << 32) - 1},
      {"size", 48, 10, 10, (1ull << 31) - 1},
  };
  uint64_t values[5] = {};
  header_fields fields{};
  for (size_t i = 0; i < 5; ++i) {
    const field_layout& layout = layouts[i];
    if (!parse_field(header + layout.offset, layout.length, layout.base, layout.limit, values[i]) &&
        !fields.bad_field)
      fields.bad_field = layout.name;
  }
  fields.date = static_cast<int64_t>(values[0]);
  fields.uid = static_cast<uint32_t>(values[1]);
  fields.gid = static_cast<uint32_t>(values[2]);
  fields.mode = static_cast<uint32_t>(values[3]);
  fields.size = static_cast<uint32_t>(values[4]);
  return fields;
}

// Reads exactly n bytes at offset; false on a failure or a short read.
bool read_exact(const archive_source& source, uint64_t offset, void* buffer, size_t n) {
  // Subtracting instead of adding offset and n avoids wraparound. With 100 bytes in the source, 20
  // bytes at offset 90 fail because 20 > 10, and no read is tried.
  if (offset > source.size || n > source.size - offset) return false;
  return source.read_at(source.context, offset, buffer, n) == static_cast<long>(n);
}

struct memory_bytes {
  const unsigned char* data;
  size_t size;
};

long read_memory(void* context, uint64_t offset, void* buffer, size_t n) {
  auto* bytes = static_cast<memory_bytes*>(context);
  // An empty read may come with no buffer at all (an empty name table).
  if (n == 0 || offset >= bytes->size) return 0;
  // Cuts the request to what is left: 60 bytes asked for at offset 90 of 100 give 10, which the
  // scanner takes for a cut-off header.
  size_t available = bytes->size - static_cast<size_t>(offset);
  if (n > available) n = available;
  memcpy(buffer, bytes->data + offset, n);
  return static_cast<long>(n);
}

// Seeks on every call, so the scanner may ask for offsets in any order. The loop is needed because
// a single read may return fewer bytes than asked; only the end of the file makes the result
// short.
long read_descriptor(void* context, uint64_t offset, void* buffer, size_t n) {
  int fd = *static_cast<int*>(context);
  if (os_seek(fd, static_cast<int64_t>(offset), 0) < 0) return -1;
  size_t done = 0;
  while (done < n) {
    long got = os_read(fd, static_cast<char*>(buffer) + done, n - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<long>(done);
}

}  // namespace

int scan_archive_source(const archive_source& source, archive_visitor visitor, void* argument,
                        archive_field_error* field_error) {
  char magic[archive_magic_size];
  if (!read_exact(source, 0, magic, sizeof magic) ||
      memcmp(magic, archive_magic, archive_magic_size) != 0)
    return archive_invalid;

  // The long-name table with its entries NUL-terminated, plus one NUL
  // more so that the last entry ends even when the table does not.
  std::vector<char> long_names;
  bool have_long_names = false;
  std::string name;

  uint64_t position = archive_magic_size;
  for (;;) {
    char header[header_size];
    // A position past the end counts as the end, as when an odd-sized last member has no pad byte
    // after it.
    long got = position <= source.size
                   ? source.read_at(source.context, position, header, header_size)
                   : 0;
    if (got == 0) return archive_scan_complete;
    // From 1 to 59 bytes, or a failed read, is an error; only exactly nothing left is a normal
    // end.
    if (got != static_cast<long>(header_size)) return archive_invalid;

    header_fields fields = parse_header_fields(header);
    size_t field_length = name_field_size;
    while (field_length > 0 && header[field_length - 1] == ' ') --field_length;
    std::string_view field(header, field_length);
    std::string_view plain = field;
    // One closing slash is dropped: "foo.o/" becomes "foo.o", and "/" alone becomes the empty
    // name. The untrimmed field is kept as well, because "//" and "#1/" must be recognised with
    // their slashes.
    if (!plain.empty() && plain.back() == '/') plain.remove_suffix(1);

    bool maybe_truncated = false;
    if (field == "//" || field == "ARFILENAMES/") {
      name.assign(plain);
      // With a bad field the size may be meaningless, so the table is not loaded; the error return
      // further down ends the scan.
      if (!fields.bad_field) {
        // Checked before allocating: a hostile size must not cost memory.
        uint64_t start = position + header_size;
        if (start > source.size || fields.size > source.size - start) return archive_invalid;
        long_names.assign(fields.size, '\0');
        if (!read_exact(source, start, long_names.data(), fields.size)) return archive_invalid;
        // Ends entries in place without moving them, since headers refer to them by byte offset.
        // "a.o/\nb.o/\n" keeps "a.o" at 0 and "b.o" at 5, so a header name of "/5" finds "b.o".
        for (size_t i = 0; i < long_names.size(); ++i) {
          if (long_names[i] != '\n') continue;
          long_names[i] = '\0';
          if (i > 0 && long_names[i - 1] == '/') long_names[i - 1] = '\0';
        }
        long_names.push_back('\0');
        have_long_names = true;
      }
    } else if (have_long_names && !plain.empty() && (plain[0] == '/' || plain[0] == ' ')) {
      std::string digits(plain.substr(1));
      const char* error = nullptr;
      uint32_t offset = parse_unsigned(digits.c_str(), &error);
      // The NUL appended after loading is not part of the table, so an offset pointing at it is
      // refused. An offset that lands on an ended entry's NUL is refused as well.
      size_t table_size = long_names.size() - 1;
      if (error || offset >= table_size || long_names[offset] == '\0') return archive_invalid;
      name.assign(&long_names[offset]);
    } else if (field.substr(0, 3) == "#1/") {
      // The name's length stands in the header and the name itself opens the member's data. At
      // most four digits are accepted, so the sum cannot overflow before the limit check.
      std::string_view digits = field.substr(3);
      unsigned length = 0;
      if (digits.empty() || digits.size() > 4) return archive_invalid;
      for (char c : digits) {
        if (c < '0' || c > '9') return archive_invalid;
        length = length * 10 + unsigned(c - '0');
      }
      if (length < 1 || length > long_name_limit) return archive_invalid;
      char buffer[long_name_limit];
      if (!read_exact(source, position + header_size, buffer, length)) return archive_invalid;
      // The stored name may be padded with NULs; it ends at the first one, or at the full length
      // if there is none.
      name.assign(buffer, strnlen(buffer, length));
    } else {
      name.assign(plain);
      // Set for short names too, which does no harm: a comparison limited to 15 characters still
      // stops at the NUL of a shorter name.
      maybe_truncated = true;
    }

    // Tested only now so that the error can carry the resolved member name. The visitor does not
    // see this member, but has already seen those before it.
    if (fields.bad_field) {
      if (field_error) {
        field_error->field = fields.bad_field;
        field_error->member = name;
      }
      return archive_bad_field;
    }

    archive_member member;
    member.name = name.c_str();
    member.maybe_truncated = maybe_truncated;
    member.header_position = position;
    member.data_position = position + header_size;
    member.size = fields.size;
    member.date = fields.date;
    member.uid = fields.uid;
    member.gid = fields.gid;
    member.mode = fields.mode;
    if (int result = visitor(member, argument)) return result;

    // Sizes stay below 2^31, so the position always moves on and never wraps.
    position += header_size + fields.size;
    // Headers start at even offsets. A member at 8 with 5 bytes of data ends at 8 + 60 + 5 = 73,
    // so the next header is at 74. A "#1/" name needs no extra step, as the size field includes
    // it.
    position += position & 1;
  }
}

int scan_archive_memory(const void* bytes, size_t size, archive_visitor visitor, void* argument,
                        archive_field_error* field_error) {
  memory_bytes memory{static_cast<const unsigned char*>(bytes), size};
  archive_source source{read_memory, &memory, size};
  return scan_archive_source(source, visitor, argument, field_error);
}

int scan_archive(const char* archive_name, archive_visitor visitor, void* argument) {
  int fd = os_open_existing(archive_name, false);
  if (fd < 0) return archive_cannot_open;
  // Stands when the size cannot be found by seeking to the end, so such a file is reported as
  // invalid.
  int result = archive_invalid;
  int64_t size = os_seek(fd, 0, 2);
  archive_field_error field_error;
  if (size >= 0) {
    archive_source source{read_descriptor, &fd, static_cast<uint64_t>(size)};
    result = scan_archive_source(source, visitor, argument, &field_error);
  }
  os_close(fd);
  // Reported after the descriptor is closed. Callers that must not stop here use
  // scan_archive_source and handle the code themselves.
  if (result == archive_bad_field)
    report_fatal(nullptr, "Invalid %s for archive %s member %s", field_error.field, archive_name,
                 field_error.member.c_str());
  return result;
}

bool archive_member_matches(const char* requested, const archive_member& member) {
  if (const char* slash = strrchr(requested, '/')) requested = slash + 1;
  // For example, a request for "abcdefghijklmnopq.o" matches a stored "abcdefghijklmno". Two long
  // names that agree in 15 characters cannot be told apart, and the searches take the first in
  // file order.
  if (member.maybe_truncated) return strncmp(requested, member.name, 15) == 0;
  return strcmp(requested, member.name) == 0;
}

namespace {

// The request goes in; date and header_position mean something only after the scan has returned 1.
struct member_search {
  const char* requested;
  int64_t date;
  uint64_t header_position;
};

int find_member(const archive_member& member, void* argument) {
  auto* search = static_cast<member_search*>(argument);
  if (!archive_member_matches(search->requested, member)) return 0;
  search->date = member.date;
  search->header_position = member.header_position;
  // Stops the scan at the first match. A positive value cannot be confused with the scanner's own
  // results, which are zero or negative.
  return 1;
}

// The archive's own entry gets its time looked up, as for any other file
// the build learns about.
void note_archive_file(const std::string& archive) {
  file_entry* entry = find_file_entry(archive.c_str());
  // An archive that does not exist gets no entry from here.
  if (!entry && file_exists(archive.c_str())) entry = add_file_entry(strcache_intern(archive.c_str()));
  if (entry && entry->known_mtime == file_time_unknown) get_file_mtime(resolve_file(entry), false);
}

}  // namespace

namespace {

// Every member of a target's archive is looked up in turn, so each archive's
// headers are read once and kept while nothing can have changed it: no
// command ran since (the directory cache's rule) and its time is the same.
struct cached_member {
  std::string name;
  bool maybe_truncated;
  int64_t date;
};

struct archive_table {
  uint32_t commands;  // command_count when read
  int64_t seconds;    // the archive's time when read
  int32_t nanoseconds;
  std::vector<cached_member> members;  // those read before any error
  archive_field_error field_error;     // set when a header stopped the scan
};

// The archives read so far.
struct archive_cache_state {
  std::unordered_map<std::string, archive_table> tables;  // by archive name
};
archive_cache_state archive_cache;

// Copies the name, which the scanner overwrites at the next header, and returns 0 so that the
// whole archive is read.
int collect_member(const archive_member& member, void* argument) {
  static_cast<archive_table*>(argument)->members.push_back(
      {member.name, member.maybe_truncated, member.date});
  return 0;
}

// The archive's members, or null when it cannot be opened.
const archive_table* read_archive_table(const std::string& archive) {
  os_file_status status;
  if (!os_stat(archive.c_str(), status)) {
    // A missing archive loses its table, so one created later under the same name is read afresh.
    archive_cache.tables.erase(archive);
    return nullptr;
  }
  auto found = archive_cache.tables.find(archive);
  // Both conditions are needed: a command may rewrite an archive without a visible change of its
  // time, and the time can change without a command run from here.
  if (found != archive_cache.tables.end() && found->second.commands == run.command_count &&
      found->second.seconds == status.mtime_seconds &&
      found->second.nanoseconds == status.mtime_nanoseconds)
    return &found->second;

  // The stamp comes from the status taken before reading. If the archive's time moves on during
  // the scan, the next lookup sees a different time and reads it again.
  archive_table table{run.command_count, status.mtime_seconds, status.mtime_nanoseconds, {}, {}};
  int fd = os_open_existing(archive.c_str(), false);
  if (fd < 0) return nullptr;
  int64_t size = os_seek(fd, 0, 2);
  if (size >= 0) {
    archive_source source{read_descriptor, &fd, static_cast<uint64_t>(size)};
    // The result is dropped on purpose of the table's form: members read before an error stay
    // usable, a malformed archive simply has fewer of them, and a bad field is remembered in
    // field_error.
    scan_archive_source(source, collect_member, &table, &table.field_error);
  }
  os_close(fd);
  // The pointer leads into the map. It holds until this archive's table is erased or read again;
  // adding other archives does not move it.
  return &(archive_cache.tables[archive] = std::move(table));
}

void forget_archive_table(const char* archive) { archive_cache.tables.erase(archive); }

}  // namespace

int64_t archive_member_time(const char* name) {
  std::string archive, member;
  ar_parse_name(name, archive, member);
  note_archive_file(archive);
  const archive_table* table = read_archive_table(archive);
  if (!table) return -1;
  // Only the name and the truncation flag are filled in, as the matching function reads nothing
  // else.
  archive_member probe{};
  for (const cached_member& m : table->members) {
    probe.name = m.name.c_str();
    probe.maybe_truncated = m.maybe_truncated;
    // A match returns before the remembered error is looked at, so a bad header matters only to
    // members not found ahead of it.
    if (archive_member_matches(member.c_str(), probe)) return m.date > 0 ? m.date : -1;
  }
  // A scan for this member would have gone on to the bad header.
  if (table->field_error.field)
    report_fatal(nullptr, "Invalid %s for archive %s member %s", table->field_error.field,
                 archive.c_str(), table->field_error.member.c_str());
  return -1;
}

int ar_member_touch(const char* archive_name, const char* member_name) {
  // The touch changes a date from within this process, which the command count need not show, so
  // the kept table goes first, whatever the outcome.
  forget_archive_table(archive_name);
  member_search search{member_name, 0, 0};
  int result = scan_archive(archive_name, find_member, &search);
  if (result < 0) return result;
  // The scan ended without a match; 1 here means "no such member", unlike the visitor's 1 for
  // "found".
  if (result != 1) return 1;

  int fd = os_open_existing(archive_name, true);
  if (fd < 0) return -3;
  // The header goes back unchanged first: that write moves the archive's
  // own time on, and the member takes that new time.  A date taken before
  // it would be older than whatever made the member out of date.
  char header[header_size];
  int64_t position = static_cast<int64_t>(search.header_position);
  int64_t archive_seconds = 0;
  // Each step runs only if the one before it succeeded. The second seek is needed because reading
  // moved the position past the header. The time is taken last, after the write.
  bool ok = os_seek(fd, position, 0) >= 0 &&
            read_fully(fd, header, header_size) == static_cast<long>(header_size) &&
            os_seek(fd, position, 0) >= 0 &&
            write_fully(fd, header, header_size) == static_cast<long>(header_size) &&
            os_fstat_seconds(fd, archive_seconds);
  if (ok) {
    char digits[32];
    format_signed(archive_seconds, digits);
    size_t length = strlen(digits);
    // Allows at most 11 digits in the 12-byte field, so at least one blank follows the number. A
    // time such as 1700000000 takes 10 digits and leaves two blanks.
    if (length > date_field_size - 1) {
      os_set_last_error(os_error_range);
      ok = false;
    } else {
      // Blanks go in first so that no digits of a longer old date remain behind the new one.
      memset(header + date_field_offset, ' ', date_field_size);
      memcpy(header + date_field_offset, digits, length);
      ok = os_seek(fd, position, 0) >= 0 &&
           write_fully(fd, header, header_size) == static_cast<long>(header_size);
    }
  }
  // Saved before closing, since the close may replace the last error.
  int error = os_last_error();
  // A failed close turns success into failure, but an earlier failure keeps its own error.
  if (os_close(fd) != 0 && ok) {
    ok = false;
    error = os_last_error();
  }
  if (!ok) {
    os_set_last_error(error);
    return -3;
  }
  return 0;
}

int touch_archive_member(const char* name) {
  std::string archive, member;
  ar_parse_name(name, archive, member);
  file_entry* entry = resolve_file(add_file_entry(strcache_intern(archive.c_str())));
  // Looks up the archive's time before the touch changes it, if it is not yet known.
  if (entry->known_mtime == file_time_unknown) get_file_mtime(entry, false);
  int result = ar_member_touch(archive.c_str(), member.c_str());
  switch (result) {
    case 0:
      return 0;
    case 1:
      report_error(nullptr, "touch: Member '%s' does not exist in '%s'", member.c_str(),
                   archive.c_str());
      break;
    case archive_cannot_open:
      report_error(nullptr, "touch: Archive '%s' does not exist", archive.c_str());
      break;
    case archive_invalid:
      report_error(nullptr, "touch: '%s' is not a valid archive", archive.c_str());
      break;
    case -3:
      // Relies on the last error that ar_member_touch put back before returning -3, so no system
      // call may come between.
      report_system_error("touch: ", archive.c_str());
      break;
    default:
      report_error(nullptr, "touch: Bad return code from ar_member_touch on '%s'", name);
      break;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Wildcard member patterns.

namespace {

// Tells whether matching is needed at all. "*.o" and "[ab].o" qualify; "a\*", "[a" and "a]" do
// not, because an escaped character is skipped and a ']' counts only after a '['.
bool has_wildcard(const char* pattern) {
  bool open_bracket = false;
  for (const char* p = pattern; *p; ++p) {
    switch (*p) {
      case '\\':
        // The test keeps a trailing backslash from carrying the loop past the terminator.
        if (p[1]) ++p;
        break;
      case '*':
      case '?':
        return true;
      case '[':
        open_bracket = true;
        break;
      case ']':
        if (open_bracket) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

struct pattern_search {
  const char* pattern;
  std::vector<std::string> names;
};

int collect_matching(const archive_member& member, void* argument) {
  auto* search = static_cast<pattern_search*>(argument);
  // A nameless member (the symbol table of some archivers) is no file.
  if (member.name[0] != '\0' &&
      os_fnmatch(search->pattern, member.name, os_fnmatch_pathname | os_fnmatch_period) == 0)
    search->names.push_back(member.name);
  return 0;
}

}  // namespace

name_seq* expand_archive_pattern(const char* archive, const char* member_pattern,
                                 size_t element_size) {
  if (!has_wildcard(member_pattern)) return nullptr;
  pattern_search search{member_pattern, {}};
  // Any error discards the names already collected, so a damaged archive yields no partial list.
  if (scan_archive(archive, collect_matching, &search) != 0 || search.names.empty())
    return nullptr;

  std::vector<const char*> names;
  // Builds full names: "lib.a" with "*.o" may give "lib.a(a.o)" and "lib.a(b.o)". Members of the
  // same name are kept as separate elements.
  for (const std::string& member : search.names)
    names.push_back(strcache_intern((std::string(archive) + "(" + member + ")").c_str()));
  std::sort(names.begin(), names.end(),
            [](const char* a, const char* b) { return compare_text_pointers(&a, &b) < 0; });

  name_seq* head = nullptr;
  name_seq** tail = &head;
  for (const char* name : names) {
    // The caller may ask for a larger structure that begins with a name_seq; element_size must be
    // at least the size of name_seq. Zeroing also ends the list, since the last next stays null.
    auto* element = static_cast<name_seq*>(checked_zero_alloc(element_size));
    element->name = name;
    *tail = element;
    // Pointing at the last link appends in sorted order without walking the list.
    tail = &element->next;
  }
  return head;
}

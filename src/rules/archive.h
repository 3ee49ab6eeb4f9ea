// Static archives ("!<arch>\n" libraries): reading member headers, member
// dates, touching a member, and matching wildcard member patterns.  The
// name form archive(member) itself is recognised in archive_names.h.
//
// The scanner proper works on bytes through an `archive_source`, so the same
// code reads a file through a descriptor and an archive held in memory
// (`scan_archive_memory`, which has no side effects and never exits: the
// entry point for feeding it arbitrary bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct name_seq;

// What the scanner tells a visitor about one member header.
struct archive_member {
  const char* name;      // NUL-terminated, valid during the visit only
  bool maybe_truncated;  // a plain 16-byte name: only 15 characters count
  uint64_t header_position;
  uint64_t data_position;  // header position + 60, whatever the name form
  uint32_t size;           // the header's size field (a #1/ name included)
  int64_t date;            // seconds since the epoch
  uint32_t uid;
  uint32_t gid;
  uint32_t mode;
};

// Returns 0 to go on; any other value stops the scan and is its result.
using archive_visitor = int (*)(const archive_member& member, void* argument);

// Results of scanning besides a visitor's own.
enum : int {
  archive_scan_complete = 0,
  archive_cannot_open = -1,
  archive_invalid = -2,        // not an archive, malformed, or a read failed
  archive_bad_field = -4,      // a numeric header field is invalid (see below)
};

// Where an invalid numeric field was met (archive_bad_field).
struct archive_field_error {
  const char* field = nullptr;  // "date", "uid", "gid", "mode" or "size"
  std::string member;
};

// Random access to the archive's bytes.
struct archive_source {
  // Reads up to n bytes at `offset`; returns the count read (short only at
  // the end of the data) or -1 when reading fails.
  long (*read_at)(void* context, uint64_t offset, void* buffer, size_t n);
  void* context;
  uint64_t size;  // total bytes; bounds what a header may make us allocate
};

// Visits every member header in file order.  Never reads outside what the
// source holds, allocates at most the source's size, and always ends: each
// header moves the position forward.
int scan_archive_source(const archive_source& source, archive_visitor visitor, void* argument,
                        archive_field_error* field_error);
// The same over bytes in memory.
int scan_archive_memory(const void* bytes, size_t size, archive_visitor visitor, void* argument,
                        archive_field_error* field_error);
// The same over the named file.  An invalid numeric field is fatal here
// ("Invalid %s for archive %s member %s").
int scan_archive(const char* archive_name, archive_visitor visitor, void* argument);

// Whether a requested member name (its directory part dropped) names the
// member: equal, or equal in 15 characters when the member's name may have
// been cut to fit its header.
bool archive_member_matches(const char* requested, const archive_member& member);

// The date of archive(member) in seconds, or -1 when the archive or the
// member is missing, the archive is malformed, or the date is 0.
int64_t archive_member_time(const char* name);

// Sets the member's date to the archive's modification time after the
// header was written back, changing no other byte.  0 done, 1 no such member, -1 no archive, -2 not a valid
// archive, -3 a system call failed (error kept).
int ar_member_touch(const char* archive_name, const char* member_name);
// -t for archive(member): touches it and reports failures; 0 or 1.
int touch_archive_member(const char* name);

// The members of `archive` matching a wildcard `member_pattern`, as zeroed
// elements of `element_size` bytes named archive(member), sorted; null when
// the pattern has no wildcard, nothing matches or the archive cannot be read.
name_seq* expand_archive_pattern(const char* archive, const char* member_pattern,
                                 size_t element_size);

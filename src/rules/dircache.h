// The directory cache: listings read once, lazily, and invalidated when
// commands have run; also the directory source for wildcard expansion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/hash_table.h"
#include "rules/name_ends.h"

struct directory_record;

struct directory_cache_state {
  hash_table directories;     // directory_record items, by name
  hash_table contents_table;  // directory_contents items, by device, key and ctime
  unsigned open_directory_streams = 0;
  // The directories asked about last: a search tries the names of one
  // directory and of its RCS and SCCS subdirectories in turn, and the next
  // search those of the next file's directory.  A name has one slot, chosen
  // by a quick hash of it: a question compares one record, not a row of
  // them, and its outcome does not depend on the order of the questions
  // before it.  The slots are enough for the directories of a large tree.
  static constexpr unsigned recent_slots = 512;
  directory_record* recent_directories[recent_slots] = {};
  // The directory part of a name being looked up, kept so that asking
  // allocates nothing.
  std::string name_copy;
};
extern directory_cache_state dircache;

// Creates the two tables; later calls do nothing.
void init_directory_tables();
// Forgets every directory and listing and starts empty tables; the set-up
// of a fresh run (tests).  The command count carries on.
void reset_directory_tables();
// The interned name of the directory's record (created when new).
const char* directory_name(const char* directory);
// Whether the directory lists the file name, reading further as needed.  An
// empty file name asks whether the directory could be opened at all.
bool dir_file_exists(const char* directory, const char* file_name);
// Whether the file exists, answered from the listing of its directory.
bool file_exists(const char* path);
// Records the file part of a path as impossible in its directory's listing,
// so that is_impossible_name says so until the listing is read anew.
void mark_impossible_name(const char* path);
bool is_impossible_name(const char* path);

// One name that a caller asks several questions about in a row, as
// implicit search does for every name it tries: the directory is split off
// and found once, and the name looked up in its listing once.  A probe is
// good until the cache changes.
struct name_probe {
  const char* path;
  const char* file;    // the file part, inside `path`
  size_t file_length;
  void* directory;     // the directory's record
  const void* listed;  // the name's record in the listing, or null
  // Set by a caller that knows the path holds no '(': it cannot name an
  // archive member, and file_exists need not look.
  bool not_member = false;
};
void probe_name(const char* path, name_probe& probe);
// The answers of is_impossible_name and file_exists for the probed name.
bool probe_is_impossible(const name_probe& probe);
bool probe_file_exists(const name_probe& probe);
// The directory of names that a caller asks about by their ends: its name
// as a path's directory part reads it (not NUL-terminated), looked up as
// probe_name looks it up, with the same effects on the cache.  Good until
// the cache changes, like a probe.
void* find_name_directory(const char* directory, size_t length);
// False when the directory surely lists no file whose name has these ends:
// for such a name probe_file_exists would now answer false.  The name is
// neither built nor hashed (it may be recorded as impossible all the
// same).  True means "ask".
bool directory_may_list(void* directory, name_ends ends);
// The "# Directories" section of the data base, on standard output.
void print_directories_section();
// Makes the next miss in a finished listing look at the directory's time
// again, as after a second has passed (for tests that change directories
// behind the cache's back).
void forget_directory_time_checks();
// Expands a wildcard pattern through the cache.  Matches are sorted.
// Returns false when nothing matched (or on error).
bool glob_through_cache(const char* pattern, std::vector<std::string>& matches);

// Splits a path into the directory whose listing answers for it and the
// file part (returned; it points into `path`).  With `dos_paths`, '\\' also
// separates and a drive prefix counts: C:x is x in C:, C:/x is x in C:/.
const char* split_directory_path(const char* path, bool dos_paths, std::string& directory);

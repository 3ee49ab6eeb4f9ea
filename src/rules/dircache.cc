// The directory cache.  See dircache.h.
//
// Implicit search asks, many times over, whether a name exists in a
// directory.  Each directory is listed once, lazily: a query reads entries
// only until it meets the name asked for, and the rest waits for a later
// query.  A listing is trusted until command_count moves on; a completed
// listing that misses a name is read again when the directory's time shows
// that it changed.

#include "rules/dircache.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/hash_table.h"
#include "base/messages.h"
#include "base/settings.h"
#include "base/strcache.h"
#include "base/util.h"
#include "platform/platform.h"
#include "rules/archive.h"
#include "rules/archive_names.h"
#include "rules/name_ends.h"

directory_cache_state dircache;

namespace {

constexpr unsigned listing_summary_bits = 10;
constexpr unsigned listing_summary_words = (1u << listing_summary_bits) / 64;

// One name in a directory.
struct dir_file_record {
  const char* name;     // kept just after the record
  size_t length;
  uint16_t impossible;  // recorded as impossible, not read from the directory
  uint8_t type;         // os_dir_entry_*
};

// One physical directory, shared by every name that reaches it.
struct directory_contents {
  uint32_t dev;
  char* dir_key;             // absolute path; null for a holder of impossible names only
  int64_t ctime;
  int64_t mtime;             // as of the last reading; decides whether to read again
  uint32_t fs_type;          // os_fs_*
  hash_table* name_table;    // dir_file_record items; null when opening failed
  uint32_t counter;          // command_count when the listing was started
  os_dir_stream* stream;     // open while the directory is still being read
  // When a finished listing was last checked against the directory's time:
  // the command_count and the clock's second.  Directory times count whole
  // seconds and nothing of ours changes a directory until the count moves,
  // so a second check within the same second and count cannot find more.
  uint32_t time_checked_count;
  int64_t time_checked_second;
  // The name records of the table live in these blocks, given back all at
  // once when the listing is forgotten.
  struct record_block* records;
  // The ends (name_ends.h) of the names read from the directory, one bit
  // each: a name whose bits are not both set was not read.  Impossible
  // names are left out.
  uint64_t start_bits[listing_summary_words];
  uint64_t ending_bits[listing_summary_words];
};

struct record_block {
  record_block* next;
  size_t used;
  size_t size;
  alignas(8) char data[];
};

}  // namespace

// One directory name as it was asked for.
struct directory_record {
  const char* name;               // interned
  uint32_t counter;               // command_count at validation, while there are no contents
  uint32_t name_length;
  directory_contents* contents;   // null when the directory could not be stat'd
};

namespace {

// At this many open listings the one just opened is read to its end, so that
// a deep search does not run out of descriptors.
constexpr unsigned max_open_directory_streams = 10;

uint32_t directory_hash(const void* item) {
  return hash_string(static_cast<const directory_record*>(item)->name);
}

int directory_compare(const void* a, const void* b) {
  return std::strcmp(static_cast<const directory_record*>(a)->name,
                     static_cast<const directory_record*>(b)->name);
}

uint32_t contents_hash(const void* item) {
  auto* contents = static_cast<const directory_contents*>(item);
  uint32_t hash = hash_string(contents->dir_key);
  hash ^= static_cast<uint32_t>(contents->ctime) ^ (contents->dev << 4);
  return hash;
}

uint32_t contents_step(const void* item) {
  auto* contents = static_cast<const directory_contents*>(item);
  uint32_t hash = hash_buffer(contents->dir_key, std::strlen(contents->dir_key));
  return hash ^ static_cast<uint32_t>(contents->ctime >> 3) ^ contents->dev;
}

int contents_compare(const void* a, const void* b) {
  auto* x = static_cast<const directory_contents*>(a);
  auto* y = static_cast<const directory_contents*>(b);
  if (int result = std::strcmp(x->dir_key, y->dir_key)) return result;
  if (x->ctime != y->ctime) return x->ctime < y->ctime ? -1 : 1;
  if (x->dev != y->dev) return x->dev < y->dev ? -1 : 1;
  return 0;
}

// Nothing shows a listing table's order: its names take the quick hash.
uint32_t name_hash(const void* item) {
  auto* record = static_cast<const dir_file_record*>(item);
  return hash_quick(record->name, record->length);
}

int name_compare(const void* a, const void* b) {
  auto* x = static_cast<const dir_file_record*>(a);
  auto* y = static_cast<const dir_file_record*>(b);
  if (x->length != y->length) return x->length < y->length ? -1 : 1;
  return std::memcmp(x->name, y->name, x->length);
}

hash_table* new_name_table() {
  auto* table = static_cast<hash_table*>(checked_zero_alloc(sizeof(hash_table)));
  hash_table_init(*table, 107, name_hash, hash_no_step, name_compare);
  // Implicit search asks mostly for names a listing lacks, and a search
  // for an absent name walks the whole run of used slots; no output shows
  // the order of a listing's table (wildcard matches are sorted).
  table->sparse = true;
  return table;
}

// Room for a record and its name in the listing's blocks.  Listings and
// impossible names are many and small, and go together with their listing.
void* allocate_record(directory_contents* contents, size_t bytes) {
  bytes = (bytes + 7) & ~size_t(7);
  record_block* block = contents->records;
  if (block == nullptr || block->size - block->used < bytes) {
    size_t size = block ? block->size * 2 : 2048;
    if (size > 65536) size = 65536;
    if (size < bytes) size = bytes;
    auto* fresh = static_cast<record_block*>(checked_alloc(sizeof(record_block) + size));
    fresh->next = block;
    fresh->used = 0;
    fresh->size = size;
    contents->records = block = fresh;
  }
  void* p = block->data + block->used;
  block->used += bytes;
  return p;
}

void free_records(directory_contents* contents) {
  for (record_block* block = contents->records; block;) {
    record_block* next = block->next;
    free(block);
    block = next;
  }
  contents->records = nullptr;
}

dir_file_record* new_name_record(directory_contents* contents, const char* name, size_t length,
                                 bool impossible, uint8_t type) {
  // The name is kept right after the record.
  auto* record = static_cast<dir_file_record*>(
      allocate_record(contents, sizeof(dir_file_record) + length + 1));
  char* copy = reinterpret_cast<char*>(record + 1);
  std::memcpy(copy, name, length);
  copy[length] = '\0';
  record->name = copy;
  record->length = length;
  record->impossible = impossible ? 1 : 0;
  record->type = type;
  return record;
}

bool dos_paths() { return host_traits().drive_letters; }

bool is_separator(char c, bool dos) { return c == '/' || (dos && c == '\\'); }

bool has_drive_prefix(const char* path, bool dos) {
  return dos && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':';
}

void close_stream(directory_contents* contents) {
  if (contents->stream == nullptr) return;
  os_close_dir(contents->stream);
  contents->stream = nullptr;
  --dircache.open_directory_streams;
}

// Forgets a listing that may be stale.
void reset_contents(directory_contents* contents) {
  contents->counter = 0;
  close_stream(contents);
  if (contents->name_table != nullptr) {
    hash_table_free(*contents->name_table, false);
    free(contents->name_table);
    contents->name_table = nullptr;
  }
  free_records(contents);
  std::memset(contents->start_bits, 0, sizeof contents->start_bits);
  std::memset(contents->ending_bits, 0, sizeof contents->ending_bits);
}

void set_summary_bit(uint64_t* words, uint32_t key) {
  const uint32_t bit = name_end_bit(key, listing_summary_bits);
  words[bit >> 6] |= uint64_t{1} << (bit & 63);
}

bool summary_bit(const uint64_t* words, uint32_t key) {
  const uint32_t bit = name_end_bit(key, listing_summary_bits);
  return (words[bit >> 6] >> (bit & 63)) & 1;
}

bool read_listing(directory_record* record, const char* file_name);

unsigned recent_slot(const char* name, size_t length) {
  return hash_quick(name, length) % directory_cache_state::recent_slots;
}

directory_record* remember_directory(directory_record* record) {
  dircache.recent_directories[recent_slot(record->name, record->name_length)] = record;
  return record;
}

// Whether the record answers for now, with no need to look again.
bool is_current(const directory_record* record) {
  uint32_t current = record->contents ? record->contents->counter : record->counter;
  return current == run.command_count;
}

directory_record* recent_directory(const char* name, size_t length) {
  directory_record* r = dircache.recent_directories[recent_slot(name, length)];
  if (r && r->name_length == length && std::memcmp(r->name, name, length) == 0 && is_current(r))
    return r;
  return nullptr;
}

directory_record* find_cached_directory(const char* name) {
  if (directory_record* r = recent_directory(name, std::strlen(name))) return r;
  init_directory_tables();
  directory_record key{name, 0, 0, nullptr};
  void** slot = hash_table_find_slot(dircache.directories, &key);
  auto* record = hash_slot_is_vacant(*slot) ? nullptr : static_cast<directory_record*>(*slot);
  if (record != nullptr) {
    uint32_t current = record->contents ? record->contents->counter : record->counter;
    if (current == run.command_count) return remember_directory(record);
    if (debug_enabled(debug_verbose)) {
      printf("Directory %s cache invalidated (count %lu != command %lu)\n", record->name,
             static_cast<unsigned long>(current),
             static_cast<unsigned long>(run.command_count));
      fflush(stdout);
    }
    if (directory_contents* old = record->contents) {
      reset_contents(old);
      // A holder of impossible names belongs to this record alone.
      if (old->dir_key == nullptr) free(old);
    }
  } else {
    record = static_cast<directory_record*>(checked_zero_alloc(sizeof(directory_record)));
    record->name = strcache_intern(name);
    record->name_length = static_cast<uint32_t>(std::strlen(name));
    hash_table_insert_at(dircache.directories, record, slot);
  }
  record->contents = nullptr;
  record->counter = run.command_count;
  remember_directory(record);

  // Trailing separators go, except the one that makes a root ("/", "C:/").
  bool dos = dos_paths();
  std::string trimmed = name;
  size_t keep = has_drive_prefix(name, dos) ? 3 : 1;
  while (trimmed.size() > keep && is_separator(trimmed.back(), dos)) trimmed.pop_back();

  os_directory_identity identity;
  if (!os_dir_identity(trimmed.c_str(), identity)) return record;

  // Without an absolute path the name itself keys the listing; that only
  // costs sharing with other names of the same directory.
  std::string dir_key;
  if (!os_full_path(trimmed.c_str(), dir_key)) dir_key = trimmed;
  directory_contents probe{};
  probe.dev = identity.dev;
  probe.dir_key = dir_key.data();
  probe.ctime = identity.ctime;
  void** contents_slot = hash_table_find_slot(dircache.contents_table, &probe);
  directory_contents* contents;
  if (hash_slot_is_vacant(*contents_slot)) {
    contents = static_cast<directory_contents*>(checked_zero_alloc(sizeof(directory_contents)));
    contents->dev = identity.dev;
    contents->dir_key = checked_strdup(dir_key.c_str());
    contents->ctime = identity.ctime;
    contents->mtime = identity.mtime;
    contents->fs_type = os_file_system_type(contents->dir_key);
    hash_table_insert_at(dircache.contents_table, contents, contents_slot);
  } else {
    contents = static_cast<directory_contents*>(*contents_slot);
  }

  record->contents = contents;
  if (contents->counter == run.command_count) return record;
  if (contents->counter != 0) reset_contents(contents);
  contents->counter = run.command_count;
  contents->stream = os_open_dir(name);
  if (contents->stream == nullptr) return record;
  contents->name_table = new_name_table();
  if (++dircache.open_directory_streams == max_open_directory_streams)
    read_listing(record, nullptr);
  return record;
}

// Reads the directory's entries until the file name is met (true) or the
// listing ends (false); with no file name, to the end.  A listing that was
// finished is read again when the directory changed since.
bool read_further(directory_record* record, const char* file_name);

bool read_listing(directory_record* record, const char* file_name) {
  directory_contents* contents = record->contents;
  if (contents == nullptr || contents->name_table == nullptr) return false;
  if (file_name != nullptr) {
    if (*file_name == '\0') return true;
    dir_file_record key{file_name, std::strlen(file_name), 0, 0};
    auto* found = static_cast<dir_file_record*>(hash_table_find(*contents->name_table, &key));
    if (found != nullptr) return !found->impossible;
  }
  return read_further(record, file_name);
}

// The part of read_listing after the listing so far has not named the file.
bool read_further(directory_record* record, const char* file_name) {
  directory_contents* contents = record->contents;
  bool rescan = false;
  if (contents->stream == nullptr) {
    if (contents->dir_key == nullptr) return false;
    int64_t now = os_time_seconds();
    if (contents->time_checked_count == run.command_count &&
        contents->time_checked_second == now)
      return false;
    contents->time_checked_count = run.command_count;
    contents->time_checked_second = now;
    int64_t new_mtime;
    if (contents->fs_type == os_fs_fat) {
      // FAT does not keep a directory's time up to date, so every miss
      // reads again.
      new_mtime = os_time_seconds();
    } else {
      os_directory_identity identity;
      if (!os_dir_identity(contents->dir_key, identity)) return false;
      if (identity.mtime <= contents->mtime) return false;
      new_mtime = identity.mtime;
    }
    contents->mtime = new_mtime;
    contents->stream = os_open_dir(contents->dir_key);
    if (contents->stream == nullptr) return false;
    ++dircache.open_directory_streams;
    rescan = true;
  }

  hash_table& table = *contents->name_table;
  for (;;) {
    os_set_last_error(0);
    uint8_t type = os_dir_entry_other;
    const char* name = os_read_dir(contents->stream, &type);
    if (name == nullptr) {
      int error = os_last_error();
      if (error != 0)
        report_fatal(nullptr, "readdir %s: %s", record->name, os_error_text(error).c_str());
      break;
    }
    size_t length = std::strlen(name);
    dir_file_record key{name, length, 0, 0};
    void** slot = hash_table_find_slot(table, &key);
    // A rescan adds names; it does not overturn what is known, not even an
    // impossibility.
    if (!(rescan && !hash_slot_is_vacant(*slot))) {
      // A record replaced stays in the blocks until the listing goes.
      hash_table_insert_at(table, new_name_record(contents, name, length, false, type), slot);
      const name_ends ends = ends_of_name(name, length);
      set_summary_bit(contents->start_bits, ends.start);
      set_summary_bit(contents->ending_bits, ends.ending);
    }
    if (file_name != nullptr && std::strcmp(name, file_name) == 0) return true;
  }
  close_stream(contents);
  contents->time_checked_count = run.command_count;  // just read: as good as a check
  contents->time_checked_second = os_time_seconds();
  return false;
}

}  // namespace

void init_directory_tables() {
  if (dircache.directories.slots != nullptr) return;
  hash_table_init(dircache.directories, 199, directory_hash, hash_no_step, directory_compare);
  hash_table_init(dircache.contents_table, 199, contents_hash, contents_step, contents_compare);
}

void reset_directory_tables() {
  if (dircache.directories.slots) {
    hash_table_for_each(dircache.directories, [](void* item) {
      auto* record = static_cast<directory_record*>(item);
      // A holder of impossible names alone is the record's own; listings
      // belong to the contents table, freed next.
      if (record->contents && !record->contents->dir_key) {
        reset_contents(record->contents);
        free(record->contents);
      }
      free(record);
    });
    hash_table_free(dircache.directories, false);
  }
  if (dircache.contents_table.slots) {
    hash_table_for_each(dircache.contents_table, [](void* item) {
      auto* contents = static_cast<directory_contents*>(item);
      reset_contents(contents);
      free(contents->dir_key);
      free(contents);
    });
    hash_table_free(dircache.contents_table, false);
  }
  dircache = directory_cache_state{};
  init_directory_tables();
}

const char* directory_name(const char* directory) {
  return find_cached_directory(directory)->name;
}

bool dir_file_exists(const char* directory, const char* file_name) {
  return read_listing(find_cached_directory(directory), file_name);
}

namespace {

// The directory part of a path without a copy: the directory is a prefix of the
// path, or ".".
const char* split_directory_view(const char* path, bool dos, const char*& directory,
                                 size_t& directory_length) {
  const char* separator = std::strrchr(path, '/');
  if (dos) {
    const char* backslash = std::strrchr(path, '\\');
    if (backslash != nullptr && (separator == nullptr || backslash > separator))
      separator = backslash;
  }
  bool drive = has_drive_prefix(path, dos);
  directory = path;
  if (separator == nullptr) {
    if (!drive) {
      directory = ".";
      directory_length = 1;
      return path;
    }
    separator = path + 1;  // the ':'
  }
  if (separator == path) {
    directory = "/";  // a leading backslash names the root as "/" does
    directory_length = 1;
  } else if (drive && separator - path < 3) {
    directory_length = static_cast<size_t>(separator - path) + 1;
  } else {
    directory_length = static_cast<size_t>(separator - path);
  }
  return separator + 1;
}

}  // namespace

const char* split_directory_path(const char* path, bool dos, std::string& directory) {
  const char* start;
  size_t length;
  const char* file = split_directory_view(path, dos, start, length);
  directory.assign(start, length);
  return file;
}

bool file_exists(const char* path) {
  // Not even the working directory is called "".
  if (*path == '\0') return false;
  // A member exists when its archive holds it with a date.
  if (looks_like_archive_member(path)) return archive_member_time(path) != -1;
  name_probe probe;
  probe_name(path, probe);
  return probe_file_exists(probe);
}

namespace {
directory_record* find_cached_directory(const char* name, size_t length);
}

void mark_impossible_name(const char* path) {
  const char* directory;
  size_t directory_length;
  const char* file = split_directory_view(path, dos_paths(), directory, directory_length);
  directory_record* record = find_cached_directory(directory, directory_length);
  if (record->contents == nullptr) {
    // Kept out of the contents table: there is no directory to share it.
    record->contents =
        static_cast<directory_contents*>(checked_zero_alloc(sizeof(directory_contents)));
  }
  directory_contents* contents = record->contents;
  if (contents->name_table == nullptr) contents->name_table = new_name_table();
  hash_table_insert(*contents->name_table,
                    new_name_record(contents, file, std::strlen(file), true, 0));
}

bool is_impossible_name(const char* path) {
  name_probe probe;
  probe_name(path, probe);
  return probe_is_impossible(probe);
}

namespace {

directory_record* find_cached_directory(const char* name, size_t length) {
  if (directory_record* r = recent_directory(name, length)) return r;
  dircache.name_copy.assign(name, length);
  return find_cached_directory(dircache.name_copy.c_str());
}

}  // namespace

void probe_name(const char* path, name_probe& probe) {
  const char* directory;
  size_t directory_length;
  probe.path = path;
  probe.file = split_directory_view(path, dos_paths(), directory, directory_length);
  probe.file_length = std::strlen(probe.file);
  directory_record* record = find_cached_directory(directory, directory_length);
  probe.directory = record;
  probe.listed = nullptr;
  if (record->contents == nullptr || record->contents->name_table == nullptr) return;
  dir_file_record key{probe.file, probe.file_length, 0, 0};
  probe.listed = hash_table_find(*record->contents->name_table, &key);
}

bool probe_is_impossible(const name_probe& probe) {
  auto* found = static_cast<const dir_file_record*>(probe.listed);
  return found != nullptr && found->impossible;
}

bool probe_file_exists(const name_probe& probe) {
  if (*probe.path == '\0') return false;
  if (!probe.not_member && looks_like_archive_member(probe.path))
    return archive_member_time(probe.path) != -1;
  auto* record = static_cast<directory_record*>(probe.directory);
  directory_contents* contents = record->contents;
  if (contents == nullptr || contents->name_table == nullptr) return false;
  if (probe.file_length == 0) return true;
  if (auto* found = static_cast<const dir_file_record*>(probe.listed)) return !found->impossible;
  return read_further(record, probe.file);
}

void* find_name_directory(const char* directory, size_t length) {
  return find_cached_directory(directory, length);
}

bool directory_may_list(void* directory, name_ends ends) {
  directory_contents* contents = static_cast<directory_record*>(directory)->contents;
  if (contents == nullptr || contents->name_table == nullptr) return false;
  // A listing still being read may meet the name further on.
  if (contents->stream != nullptr) return true;
  if (summary_bit(contents->start_bits, ends.start) &&
      summary_bit(contents->ending_bits, ends.ending))
    return true;
  // A miss in a finished listing looks at the directory's time unless it
  // was looked at in this second and command count (read_further); the
  // summary answers only when that look would not be taken.
  if (contents->dir_key == nullptr) return false;
  return !(contents->time_checked_count == run.command_count &&
           contents->time_checked_second == os_time_seconds());
}

void forget_directory_time_checks() {
  hash_table_for_each(dircache.contents_table, [](void* item) {
    static_cast<directory_contents*>(item)->time_checked_second = -1;
  });
}

void print_directories_section() {
  init_directory_tables();
  fputs("\n# Directories\n", stdout);
  unsigned total_files = 0;
  unsigned total_impossible = 0;
  hash_table_for_each(dircache.directories, [&](void* item) {
    auto* record = static_cast<directory_record*>(item);
    directory_contents* contents = record->contents;
    if (contents == nullptr) {
      printf("# %s: could not be stat'd.\n", record->name);
      return;
    }
    // A holder of impossible names has no key; say so as the C library's
    // printf would, without asking it to.
    const char* key = contents->dir_key ? contents->dir_key : "(null)";
    uint64_t mtime = static_cast<uint64_t>(contents->mtime);
    if (contents->name_table == nullptr) {
      printf("# %s (key %s, mtime %" PRIu64 "): could not be opened.\n", record->name, key, mtime);
      return;
    }
    unsigned files = 0;
    unsigned impossible = 0;
    hash_table_for_each(*contents->name_table, [&](void* name) {
      if (static_cast<dir_file_record*>(name)->impossible)
        ++impossible;
      else
        ++files;
    });
    total_files += files;
    total_impossible += impossible;
    printf("# %s (key %s, mtime %" PRIu64 "): ", record->name, key, mtime);
    if (files)
      printf("%u", files);
    else
      fputs("No", stdout);
    fputs(" files, ", stdout);
    if (impossible)
      printf("%u", impossible);
    else
      fputs("no", stdout);
    fputs(contents->stream ? " impossibilities so far.\n" : " impossibilities.\n", stdout);
  });
  fputs("\n# ", stdout);
  if (total_files)
    printf("%u", total_files);
  else
    fputs("No", stdout);
  fputs(" files, ", stdout);
  if (total_impossible)
    printf("%u", total_impossible);
  else
    fputs("no", stdout);
  printf(" impossibilities in %lu directories.\n",
         static_cast<unsigned long>(dircache.directories.fill));
}

// ---------------------------------------------------------------------------
// Wildcard expansion lists directories through the cache.

namespace {

// A snapshot of a listing's possible names: glob may open other directories
// while it walks this one, and those may share and extend the same table.
struct glob_listing {
  struct entry {
    const char* name;
    uint8_t type;
  };
  std::vector<entry> entries;
  size_t next = 0;
};

void* glob_open_dir(const char* directory) {
  directory_record* record = find_cached_directory(directory);
  if (record->contents == nullptr || record->contents->name_table == nullptr) return nullptr;
  read_listing(record, nullptr);
  auto* listing = new glob_listing;
  hash_table_for_each(*record->contents->name_table, [&](void* item) {
    auto* name = static_cast<dir_file_record*>(item);
    if (!name->impossible) listing->entries.push_back({name->name, name->type});
  });
  return listing;
}

const char* glob_read_dir(void* handle, uint8_t* type) {
  auto* listing = static_cast<glob_listing*>(handle);
  if (listing->next == listing->entries.size()) return nullptr;
  const glob_listing::entry& entry = listing->entries[listing->next++];
  *type = entry.type;
  return entry.name;
}

void glob_close_dir(void* handle) { delete static_cast<glob_listing*>(handle); }

// Some systems let "file/." stand for the file; a name that ends so must
// name a directory before it.
bool glob_stat(const char* path, os_file_status& status) {
  bool dos = dos_paths();
  size_t length = std::strlen(path);
  if (length > 2 && path[length - 1] == '.' && is_separator(path[length - 2], dos)) {
    std::string directory(path, length - 2);
    os_file_status parent;
    if (!os_stat(directory.c_str(), parent) || parent.type != os_file_directory) return false;
  }
  return os_stat(path, status);
}

const os_glob_hooks cache_glob_hooks = {glob_open_dir, glob_read_dir, glob_close_dir, glob_stat};

}  // namespace

bool glob_through_cache(const char* pattern, std::vector<std::string>& matches) {
  switch (os_glob(pattern, cache_glob_hooks, matches)) {
    case os_glob_matched:
      return true;
    case os_glob_out_of_memory:
      report_out_of_memory();
    case os_glob_no_match:
    case os_glob_failed:
      break;
  }
  return false;
}

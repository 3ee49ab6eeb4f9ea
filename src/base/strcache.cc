// The string cache.  See strcache.h.
//
// Texts are packed back to back into buffers of 8176 bytes (a 14-byte header
// and 8162 data bytes).  A buffer takes texts while it is on the partial list
// and is retired to the full list once its free space drops below the
// average text size; texts too long to share a buffer get one of their own,
// and very long texts bypass the table altogether.

#include "base/strcache.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/hash_table.h"
#include "base/util.h"

namespace {

// The sizes the statistics speak of.  The header record below may be padded
// by the compiler; the accounting is done in these units regardless.
constexpr size_t buffer_bytes = 8176;
constexpr size_t header_bytes = 14;
constexpr uint16_t data_bytes = buffer_bytes - header_bytes;  // 8162

// Texts this long would overflow the 16-bit counters of a buffer.
constexpr size_t huge_length = 65535;

// The average text size decides retirement only once there are enough texts
// for the average to mean something.
constexpr uint32_t retire_after_strings = 20;

struct strcache_buffer {
  strcache_buffer* next;
  uint16_t used;        // data bytes holding texts
  uint16_t free_bytes;  // data bytes still free
  uint16_t count;       // texts stored
  char* data() { return reinterpret_cast<char*>(this + 1); }
};

struct huge_string {
  huge_string* next;
  char* text() { return reinterpret_cast<char*>(this + 1); }
};

struct strcache_state {
  hash_table table;
  strcache_buffer* partial_buffers = nullptr;  // newest first; the head is "current"
  strcache_buffer* full_buffers = nullptr;
  huge_string* huge_strings = nullptr;
  uint32_t strings = 0;
  uint32_t storage = 0;
  uint32_t lookups = 0;
  // The NUL-terminated copy strcache_intern_len looks a counted text up by.
  char* scratch = nullptr;
  size_t scratch_size = 0;
};
strcache_state cache;

uint32_t hash_text(const void* item) { return hash_string(static_cast<const char*>(item)); }

int compare_texts(const void* a, const void* b) {
  return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

strcache_buffer* new_buffer(uint16_t capacity) {
  auto* buffer = static_cast<strcache_buffer*>(checked_alloc(sizeof(strcache_buffer) + capacity));
  buffer->next = nullptr;
  buffer->used = 0;
  buffer->free_bytes = capacity;
  buffer->count = 0;
  return buffer;
}

char* store(strcache_buffer* buffer, const char* text, size_t n) {
  char* copy = buffer->data() + buffer->used;
  memcpy(copy, text, n - 1);
  copy[n - 1] = '\0';
  buffer->used = static_cast<uint16_t>(buffer->used + n);
  buffer->free_bytes = static_cast<uint16_t>(buffer->free_bytes - n);
  ++buffer->count;
  return copy;
}

const char* add_huge(const char* text, size_t length) {
  auto* entry = static_cast<huge_string*>(checked_alloc(sizeof(huge_string) + length + 1));
  memcpy(entry->text(), text, length);
  entry->text()[length] = '\0';
  entry->next = cache.huge_strings;
  cache.huge_strings = entry;
  return entry->text();
}

// Stores a text of n bytes (its NUL included) that the table does not hold.
const char* add_text(const char* text, size_t n) {
  ++cache.strings;
  cache.storage += static_cast<uint32_t>(n);

  if (n > data_bytes) {
    strcache_buffer* buffer = new_buffer(static_cast<uint16_t>(n));
    const char* copy = store(buffer, text, n);
    buffer->next = cache.full_buffers;
    cache.full_buffers = buffer;
    return copy;
  }

  // First fit.  Strictly greater: a shared buffer is never filled to the
  // last byte, only a fresh one taking a text of exactly its size.
  strcache_buffer** link = &cache.partial_buffers;
  while (*link != nullptr && (*link)->free_bytes <= n) link = &(*link)->next;
  if (*link == nullptr) {
    strcache_buffer* buffer = new_buffer(data_bytes);
    buffer->next = cache.partial_buffers;
    cache.partial_buffers = buffer;
    link = &cache.partial_buffers;
  }
  strcache_buffer* buffer = *link;
  const char* copy = store(buffer, text, n);

  // Retiring buffers that can hardly take an average text keeps the
  // first-fit walk short.
  if (cache.strings > retire_after_strings && buffer->free_bytes < cache.storage / cache.strings + 1) {
    *link = buffer->next;
    buffer->next = cache.full_buffers;
    cache.full_buffers = buffer;
  }
  return copy;
}

bool in_buffer_list(strcache_buffer* list, const char* address) {
  for (strcache_buffer* buffer = list; buffer != nullptr; buffer = buffer->next) {
    const char* data = buffer->data();
    if (address >= data && address < data + buffer->used) return true;
  }
  return false;
}

template <typename T>
unsigned long list_length(T* list) {
  unsigned long n = 0;
  for (; list != nullptr; list = list->next) ++n;
  return n;
}

}  // namespace

void strcache_setup() {
  // Setting up twice would drop the table's knowledge of what is interned.
  if (cache.table.slots != nullptr) return;
  hash_table_init(cache.table, 8000, hash_text, hash_no_step, compare_texts);
}

const char* strcache_intern(const char* text) { return strcache_intern_len(text, strlen(text)); }

const char* strcache_intern_len(const char* text, size_t length) {
  // The table hashes and compares NUL-terminated texts.  The scratch copy is
  // kept between calls so that a hit allocates nothing.
  if (text[length] != '\0') {
    if (length + 1 > cache.scratch_size) {
      cache.scratch_size = length + 1 > 2 * cache.scratch_size ? length + 1 : 2 * cache.scratch_size;
      cache.scratch = static_cast<char*>(checked_realloc(cache.scratch, cache.scratch_size));
    }
    memcpy(cache.scratch, text, length);
    cache.scratch[length] = '\0';
    text = cache.scratch;
  }

  if (length >= huge_length) return add_huge(text, length);

  ++cache.lookups;
  void** slot = hash_table_find_slot(cache.table, text);
  if (!hash_slot_is_vacant(*slot)) return static_cast<const char*>(*slot);

  const char* copy = add_text(text, length + 1);
  hash_table_insert_at(cache.table, const_cast<char*>(copy), slot);
  return copy;
}

bool strcache_contains(const void* address) {
  const char* p = static_cast<const char*>(address);
  if (in_buffer_list(cache.partial_buffers, p) || in_buffer_list(cache.full_buffers, p)) return true;
  for (huge_string* entry = cache.huge_strings; entry != nullptr; entry = entry->next)
    if (entry->text() == p) return true;
  return false;
}

void strcache_report(const char* prefix) {
  if (cache.partial_buffers == nullptr) {
    printf("\n%s No strcache buffers\n", prefix);
    return;
  }

  unsigned long others = 0;
  unsigned long full_count = 0;
  unsigned long free_total = 0;
  unsigned long free_max = 0;
  unsigned long free_min = data_bytes;
  auto gather = [&](strcache_buffer* list, bool full) {
    for (strcache_buffer* buffer = list; buffer != nullptr; buffer = buffer->next) {
      ++others;
      if (full) ++full_count;
      free_total += buffer->free_bytes;
      if (buffer->free_bytes > free_max) free_max = buffer->free_bytes;
      if (buffer->free_bytes < free_min) free_min = buffer->free_bytes;
    }
  };
  const strcache_buffer* current = cache.partial_buffers;
  gather(cache.partial_buffers->next, false);
  gather(cache.full_buffers, true);

  printf("\n%s strcache buffers: %lu (%lu) / strings = %lu / storage = %lu B / avg = %lu B\n",
         prefix, others + 1, full_count, static_cast<unsigned long>(cache.strings),
         static_cast<unsigned long>(cache.storage), static_cast<unsigned long>(cache.storage / cache.strings));
  printf("%s current buf: size = %hu B / used = %hu B / count = %hu / avg = %u B\n", prefix,
         data_bytes, current->used, current->count,
         static_cast<unsigned>(current->used / current->count));
  if (others > 0) {
    unsigned long other_used = cache.storage - current->used;
    unsigned long other_count = cache.strings - current->count;
    printf("%s other used: total = %lu B / count = %lu / avg = %lu B\n", prefix, other_used,
           other_count, other_used / other_count);
    printf("%s other free: total = %lu B / max = %lu B / min = %lu B / avg = %hu B\n", prefix,
           free_total, free_max, free_min, static_cast<unsigned short>(free_total / others));
  }
  printf("\n%s strcache performance: lookups = %lu / hit rate = %lu%%\n", prefix,
         static_cast<unsigned long>(cache.lookups),
         static_cast<unsigned long>(double(cache.lookups - cache.strings) * 100.0 / double(cache.lookups)));
  fputs("# hash-table stats:\n# ", stdout);
  hash_table_print_stats(cache.table, stdout);
}

strcache_counters strcache_statistics() {
  strcache_counters counters;
  counters.strings = cache.strings;
  counters.storage = cache.storage;
  counters.lookups = cache.lookups;
  counters.partial_buffers = list_length(cache.partial_buffers);
  counters.full_buffers = list_length(cache.full_buffers);
  counters.huge_strings = list_length(cache.huge_strings);
  return counters;
}

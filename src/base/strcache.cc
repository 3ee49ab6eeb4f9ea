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

hash_table table;
strcache_buffer* partial_buffers = nullptr;  // newest first; the head is "current"
strcache_buffer* full_buffers = nullptr;
huge_string* huge_strings = nullptr;
uint32_t strings = 0;
uint32_t storage = 0;
uint32_t lookups = 0;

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
  entry->next = huge_strings;
  huge_strings = entry;
  return entry->text();
}

// Stores a text of n bytes (its NUL included) that the table does not hold.
const char* add_text(const char* text, size_t n) {
  ++strings;
  storage += static_cast<uint32_t>(n);

  if (n > data_bytes) {
    strcache_buffer* buffer = new_buffer(static_cast<uint16_t>(n));
    const char* copy = store(buffer, text, n);
    buffer->next = full_buffers;
    full_buffers = buffer;
    return copy;
  }

  // First fit.  Strictly greater: a shared buffer is never filled to the
  // last byte, only a fresh one taking a text of exactly its size.
  strcache_buffer** link = &partial_buffers;
  while (*link != nullptr && (*link)->free_bytes <= n) link = &(*link)->next;
  if (*link == nullptr) {
    strcache_buffer* buffer = new_buffer(data_bytes);
    buffer->next = partial_buffers;
    partial_buffers = buffer;
    link = &partial_buffers;
  }
  strcache_buffer* buffer = *link;
  const char* copy = store(buffer, text, n);

  // Retiring buffers that can hardly take an average text keeps the
  // first-fit walk short.
  if (strings > retire_after_strings && buffer->free_bytes < storage / strings + 1) {
    *link = buffer->next;
    buffer->next = full_buffers;
    full_buffers = buffer;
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
  if (table.slots != nullptr) return;
  hash_table_init(table, 8000, hash_text, hash_no_step, compare_texts);
}

const char* strcache_intern(const char* text) { return strcache_intern_len(text, strlen(text)); }

const char* strcache_intern_len(const char* text, size_t length) {
  // The table hashes and compares NUL-terminated texts.  The scratch copy is
  // kept between calls so that a hit allocates nothing.
  static char* scratch = nullptr;
  static size_t scratch_size = 0;
  if (text[length] != '\0') {
    if (length + 1 > scratch_size) {
      scratch_size = length + 1 > 2 * scratch_size ? length + 1 : 2 * scratch_size;
      scratch = static_cast<char*>(checked_realloc(scratch, scratch_size));
    }
    memcpy(scratch, text, length);
    scratch[length] = '\0';
    text = scratch;
  }

  if (length >= huge_length) return add_huge(text, length);

  ++lookups;
  void** slot = hash_table_find_slot(table, text);
  if (!hash_slot_is_vacant(*slot)) return static_cast<const char*>(*slot);

  const char* copy = add_text(text, length + 1);
  hash_table_insert_at(table, const_cast<char*>(copy), slot);
  return copy;
}

bool strcache_contains(const void* address) {
  const char* p = static_cast<const char*>(address);
  if (in_buffer_list(partial_buffers, p) || in_buffer_list(full_buffers, p)) return true;
  for (huge_string* entry = huge_strings; entry != nullptr; entry = entry->next)
    if (entry->text() == p) return true;
  return false;
}

void strcache_report(const char* prefix) {
  if (partial_buffers == nullptr) {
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
  const strcache_buffer* current = partial_buffers;
  gather(partial_buffers->next, false);
  gather(full_buffers, true);

  printf("\n%s strcache buffers: %lu (%lu) / strings = %lu / storage = %lu B / avg = %lu B\n",
         prefix, others + 1, full_count, static_cast<unsigned long>(strings),
         static_cast<unsigned long>(storage), static_cast<unsigned long>(storage / strings));
  printf("%s current buf: size = %hu B / used = %hu B / count = %hu / avg = %u B\n", prefix,
         data_bytes, current->used, current->count,
         static_cast<unsigned>(current->used / current->count));
  if (others > 0) {
    unsigned long other_used = storage - current->used;
    unsigned long other_count = strings - current->count;
    printf("%s other used: total = %lu B / count = %lu / avg = %lu B\n", prefix, other_used,
           other_count, other_used / other_count);
    printf("%s other free: total = %lu B / max = %lu B / min = %lu B / avg = %hu B\n", prefix,
           free_total, free_max, free_min, static_cast<unsigned short>(free_total / others));
  }
  printf("\n%s strcache performance: lookups = %lu / hit rate = %lu%%\n", prefix,
         static_cast<unsigned long>(lookups),
         static_cast<unsigned long>(double(lookups - strings) * 100.0 / double(lookups)));
  fputs("# hash-table stats:\n# ", stdout);
  hash_table_print_stats(table, stdout);
}

strcache_counters strcache_statistics() {
  strcache_counters counters;
  counters.strings = strings;
  counters.storage = storage;
  counters.lookups = lookups;
  counters.partial_buffers = list_length(partial_buffers);
  counters.full_buffers = list_length(full_buffers);
  counters.huge_strings = list_length(huge_strings);
  return counters;
}

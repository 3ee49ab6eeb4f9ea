// The generic open-addressing table.  See hash_table.h.

#include "base/hash_table.h"

#include <cstdlib>
#include <cstring>

#include "base/util.h"

namespace {

// Its address is the marker; nothing ever reads or writes the byte.
const char deleted_marker_object = 0;

inline uint32_t rotate_left(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

inline void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= c; a ^= rotate_left(c, 4);  c += b;
  b -= a; b ^= rotate_left(a, 6);  a += c;
  c -= b; c ^= rotate_left(b, 8);  b += a;
  a -= c; a ^= rotate_left(c, 16); c += b;
  b -= a; b ^= rotate_left(a, 19); a += c;
  c -= b; c ^= rotate_left(b, 4);  b += a;
}

inline void final_mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  c ^= b; c -= rotate_left(b, 14);
  a ^= c; a -= rotate_left(c, 11);
  b ^= a; b -= rotate_left(a, 25);
  c ^= b; c -= rotate_left(b, 16);
  a ^= c; a -= rotate_left(c, 4);
  b ^= a; b -= rotate_left(a, 14);
  c ^= b; c -= rotate_left(b, 24);
}

// Little-endian, independent of the host's byte order and alignment.
inline uint32_t load_word(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t load_partial(const unsigned char* p, size_t n) {
  uint32_t value = 0;
  for (size_t i = 0; i < n; ++i) value |= uint32_t(p[i]) << (8 * i);
  return value;
}

inline bool slot_is_live(void* item) { return !hash_slot_is_vacant(item); }

uint32_t round_size(unsigned long hint) {
  uint32_t n = static_cast<uint32_t>(hint);
  n |= n >> 1;
  n |= n >> 2;
  n |= n >> 4;
  n |= n >> 8;
  n |= n >> 16;
  return n + 1;
}

inline uint32_t slot_index(const hash_table& table, void** slot) {
  return static_cast<uint32_t>(slot - table.slots);
}

// The slot search with the key's primary hash already known.
void** find_slot_hashed(hash_table& table, const void* key, uint32_t hash) {
  void** first_deleted = nullptr;
  uint32_t mask = table.size - 1;
  uint32_t index = hash & mask;
  uint32_t step = 0;  // only computed once a probe has to move on

  ++table.lookups;
  for (;;) {
    void** slot = &table.slots[index];
    void* item = *slot;
    if (item == nullptr) return first_deleted ? first_deleted : slot;
    if (item == hash_deleted_marker) {
      if (first_deleted == nullptr) first_deleted = slot;
    } else if (item == key ||
               (table.hashes[index] == hash && table.compare_items(key, item) == 0)) {
      return slot;
    } else {
      ++table.collisions;
    }
    if (step == 0) step = table.step_hash(key) | 1;
    index = (index + step) & mask;
  }
}

// The filter's two bits for a hash: the low bits of it and of a multiplied
// copy, so that keys sharing a slot seldom share both bits.
inline uint32_t filter_bit_a(uint32_t hash, uint32_t mask) { return hash & mask; }
inline uint32_t filter_bit_b(uint32_t hash, uint32_t mask) {
  return ((hash * 0x9E3779B1u) >> 7) & mask;
}

inline void filter_add(hash_table& table, void* item) {
  if (!table.filter) return;
  const uint32_t hash = table.filter_hash(item);
  uint32_t a = filter_bit_a(hash, table.filter_mask);
  uint32_t b = filter_bit_b(hash, table.filter_mask);
  table.filter[a >> 6] |= uint64_t{1} << (a & 63);
  table.filter[b >> 6] |= uint64_t{1} << (b & 63);
}

inline bool filter_may_hold(const hash_table& table, uint32_t hash) {
  uint32_t a = filter_bit_a(hash, table.filter_mask);
  uint32_t b = filter_bit_b(hash, table.filter_mask);
  return (table.filter[a >> 6] >> (a & 63) & 1) && (table.filter[b >> 6] >> (b & 63) & 1);
}

void rebuild_filter(hash_table& table) {
  free(table.filter);
  const size_t bits = size_t(table.size) * 8;
  table.filter = static_cast<uint64_t*>(checked_zero_alloc(bits / 8));
  table.filter_mask = static_cast<uint32_t>(bits - 1);
  for (uint32_t i = 0; i < table.size; ++i)
    if (slot_is_live(table.slots[i])) filter_add(table, table.slots[i]);
}

void* allocate_slots(uint32_t size, uint32_t*& hashes) {
  hashes = static_cast<uint32_t*>(checked_alloc(size_t(size) * sizeof(uint32_t)));
  return checked_zero_alloc(size_t(size) * sizeof(void*));
}

// Accounts for a store over a slot that held `old` and rebuilds when too few
// null slots are left.  Returns whether it rebuilt.
bool account_store(hash_table& table, void* old) {
  if (!slot_is_live(old)) {
    ++table.fill;
    if (old == nullptr) --table.empty_slots;
  }
  if (table.empty_slots < table.size - table.capacity ||
      (table.sparse && table.fill > table.size / 2)) {
    hash_table_rehash(table);
    return true;
  }
  return false;
}

}  // namespace

void* const hash_deleted_marker = const_cast<char*>(&deleted_marker_object);

void hash_table_init(hash_table& table, unsigned long size_hint, hash_function primary_hash,
                     hash_function step_hash, compare_function compare_items) {
  // Every field is set: a table may be initialised again after a copy of it
  // was freed, and nothing of the old one (its filter above all) may stay.
  table = hash_table{};
  table.size = round_size(size_hint);
  size_t bytes = size_t(table.size) * sizeof(void*);
  table.hashes = static_cast<uint32_t*>(checked_alloc(size_t(table.size) * sizeof(uint32_t)));
  table.slots = static_cast<void**>(checked_zero_alloc(bytes));
  // checked_zero_alloc ends the program before this can happen; the check
  // keeps the table's own message and status should the allocator change.
  if (table.slots == nullptr) {
    fprintf(stderr, "can't allocate %lu bytes for hash table: memory exhausted",
            static_cast<unsigned long>(bytes));
    exit(1);
  }
  table.primary_hash = primary_hash;
  table.step_hash = step_hash;
  table.compare_items = compare_items;
  table.capacity = table.size - table.size / 16;
  table.empty_slots = table.size;
}

void** hash_table_find_slot(hash_table& table, const void* key) {
  return find_slot_hashed(table, key, table.primary_hash(key));
}

void* hash_table_find(hash_table& table, const void* key) {
  if (table.filter && !filter_may_hold(table, table.filter_hash(key))) {
    ++table.lookups;
    return nullptr;
  }
  const uint32_t hash = table.primary_hash(key);
  void* item = *find_slot_hashed(table, key, hash);
  return slot_is_live(item) ? item : nullptr;
}

bool hash_table_may_hold(const hash_table& table, const void* key) {
  return !table.filter || filter_may_hold(table, table.filter_hash(key));
}

void* hash_table_insert(hash_table& table, void* item) {
  const uint32_t hash = table.primary_hash(item);
  void** slot = find_slot_hashed(table, item, hash);
  void* old = *slot;
  *slot = item;
  table.hashes[slot_index(table, slot)] = hash;
  filter_add(table, item);
  if (account_store(table, old)) hash_table_find_slot(table, item);
  return slot_is_live(old) ? old : nullptr;
}

void** hash_table_insert_at(hash_table& table, void* item, void** slot) {
  void* old = *slot;
  *slot = item;
  const uint32_t hash = table.primary_hash(item);
  table.hashes[slot_index(table, slot)] = hash;
  filter_add(table, item);
  if (account_store(table, old)) return hash_table_find_slot(table, item);
  return slot;
}

void hash_table_insert_array(hash_table& table, void* base, size_t count, size_t stride) {
  char* record = static_cast<char*>(base);
  for (size_t i = 0; i < count; ++i, record += stride) hash_table_insert(table, record);
}

void* hash_table_delete(hash_table& table, const void* key) {
  return hash_table_delete_at(table, hash_table_find_slot(table, key));
}

void* hash_table_delete_at(hash_table& table, void** slot) {
  void* item = *slot;
  if (!slot_is_live(item)) return nullptr;
  *slot = hash_deleted_marker;
  --table.fill;
  return item;
}

void hash_table_rekey_at(hash_table& table, void** slot) {
  if (!slot_is_live(*slot)) return;
  const uint32_t hash = table.primary_hash(*slot);
  table.hashes[slot_index(table, slot)] = hash;
  filter_add(table, *slot);
}

void hash_table_free(hash_table& table, bool free_items) {
  if (free_items) {
    for (uint32_t i = 0; i < table.size; ++i) {
      if (slot_is_live(table.slots[i])) free(table.slots[i]);
      table.slots[i] = nullptr;
    }
  }
  table.fill = 0;
  table.empty_slots = table.size;
  free(table.slots);
  table.slots = nullptr;
  free(table.hashes);
  table.hashes = nullptr;
  free(table.filter);
  table.filter = nullptr;
  table.capacity = 0;
}

void hash_table_rehash(hash_table& table) {
  void** old_slots = table.slots;
  uint32_t old_size = table.size;

  if (table.fill >= table.capacity || (table.sparse && table.fill > table.size / 2)) {
    table.size *= 2;
    table.capacity = table.size - table.size / 16;
  }
  ++table.rehashes;
  uint32_t* old_hashes = table.hashes;
  table.slots = static_cast<void**>(allocate_slots(table.size, table.hashes));
  for (uint32_t i = 0; i < old_size; ++i) {
    void* item = old_slots[i];
    if (!slot_is_live(item)) continue;
    // The item's hash is the one it was stored under: a key changed in
    // place was re-hashed then.
    void** slot = find_slot_hashed(table, item, old_hashes[i]);
    *slot = item;
    table.hashes[slot_index(table, slot)] = old_hashes[i];
  }
  table.empty_slots = table.size - table.fill;
  free(old_slots);
  free(old_hashes);
  if (table.filter) rebuild_filter(table);
}

void hash_table_use_filter(hash_table& table, hash_function filter_hash) {
  table.filter_hash = filter_hash;
  rebuild_filter(table);
}

uint32_t hash_quick(const char* text, size_t length) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (length * 0xff51afd7ed558ccdull);
  size_t n = length;
  for (; n > 8; n -= 8, p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 31;
  }
  // The last one to eight bytes, read as two overlapping halves.
  uint64_t tail;
  if (n >= 4) {
    uint32_t first, last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + n - 4, 4);
    tail = uint64_t(first) << 32 | last;
  } else if (n > 0) {
    tail = uint64_t(p[0]) << 16 | uint64_t(p[n >> 1]) << 8 | p[n - 1];
  } else {
    tail = 0;
  }
  h = (h ^ tail) * 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 29;
  return static_cast<uint32_t>(h);
}

void hash_table_print_stats(const hash_table& table, FILE* stream) {
  fprintf(stream, "Load=%lu/%lu=%.0f%%, ", static_cast<unsigned long>(table.fill),
          static_cast<unsigned long>(table.size), 100.0 * double(table.fill) / double(table.size));
  fprintf(stream, "Rehash=%u, ", table.rehashes);
  fprintf(stream, "Collisions=%lu/%lu=%.0f%%", static_cast<unsigned long>(table.collisions),
          static_cast<unsigned long>(table.lookups),
          table.lookups ? 100.0 * double(table.collisions) / double(table.lookups) : 0.0);
}

uint32_t hash_buffer(const void* bytes, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  uint32_t a, b, c;
  a = b = c = 0xdeadbeef + static_cast<uint32_t>(length);

  while (length > 12) {
    a += load_word(p);
    b += load_word(p + 4);
    c += load_word(p + 8);
    mix(a, b, c);
    p += 12;
    length -= 12;
  }
  if (length == 0) return c;

  // The last bytes always land in c, a whole word before them in b and, for
  // the longest tails, a first word in a.
  if (length > 8) {
    a += load_word(p);
    p += 4;
    length -= 4;
  }
  if (length > 4) {
    b += load_word(p);
    p += 4;
    length -= 4;
  }
  c += load_partial(p, length);
  final_mix(a, b, c);
  return c;
}

uint32_t hash_string(const char* text) {
  // The value is that of reading the zero-padded text a 32-bit word at a
  // time up to the word holding the terminator; measuring the text first
  // lets whole groups of three words be taken without testing each byte.
  const size_t length = std::strlen(text);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  uint32_t a, b, c;
  a = b = c = 0xdeadbeef;
  size_t remaining = length;
  while (remaining >= 12) {
    a += load_word(p);
    b += load_word(p + 4);
    c += load_word(p + 8);
    mix(a, b, c);
    p += 12;
    remaining -= 12;
  }
  uint32_t* accumulators[3] = {&a, &b, &c};
  unsigned i = 0;
  for (; remaining >= 4; remaining -= 4, p += 4) *accumulators[i++] += load_word(p);
  *accumulators[i] += load_partial(p, remaining);
  final_mix(a, b, c);
  return c + 4 * static_cast<uint32_t>(length / 4);
}

uint32_t hash_no_step(const void*) { return 0; }

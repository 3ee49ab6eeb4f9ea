// The generic open-addressing table behind every symbol table.
//
// Items are the callers' own records; the table stores pointers only.
// Iteration is in slot order, and several outputs (the data base, .VARIABLES,
// a child's environment) follow it, so the hash functions and the probing
// are fixed exactly.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstring>

using hash_function = uint32_t (*)(const void* item);
using compare_function = int (*)(const void* a, const void* b);

struct hash_table {
  void** slots = nullptr;
  hash_function primary_hash = nullptr;
  hash_function step_hash = nullptr;
  compare_function compare_items = nullptr;
  uint32_t size = 0;
  uint32_t capacity = 0;     // size - size/16: growth threshold for fill
  uint32_t fill = 0;         // live items
  uint32_t empty_slots = 0;  // null slots (never used since the last rebuild)
  uint32_t collisions = 0;   // probe steps that met another key
  uint32_t lookups = 0;      // slot searches
  uint32_t rehashes = 0;     // rebuilds
  // primary_hash of the live item in each slot: a probe compares these
  // before it asks compare_items, so that meeting another key costs no
  // string comparison.
  uint32_t* hashes = nullptr;
  // Doubles once half full instead of at 15/16.  Only for tables whose
  // slot order no output shows: the layout differs from the usual one.
  bool sparse = false;
  // When set, a bit filter of the stored hashes answers most look-ups of
  // absent keys without touching the slots (see hash_table_use_filter).
  uint64_t* filter = nullptr;
  uint32_t filter_mask = 0;        // bit count - 1
  hash_function filter_hash = nullptr;  // the filter's own, cheaper hash
};

// The marker left in a slot whose item was deleted.
extern void* const hash_deleted_marker;

inline bool hash_slot_is_vacant(void* item) {
  return item == nullptr || item == hash_deleted_marker;
}

void hash_table_init(hash_table& table, unsigned long size_hint, hash_function primary_hash,
                     hash_function step_hash, compare_function compare_items);
void** hash_table_find_slot(hash_table& table, const void* key);
void* hash_table_find(hash_table& table, const void* key);
void* hash_table_insert(hash_table& table, void* item);
void** hash_table_insert_at(hash_table& table, void* item, void** slot);
void hash_table_insert_array(hash_table& table, void* base, size_t count, size_t stride);
void* hash_table_delete(hash_table& table, const void* key);
void* hash_table_delete_at(hash_table& table, void** slot);
// The item in the slot now hashes differently (its key was changed in
// place); later searches see it under the new key.
void hash_table_rekey_at(hash_table& table, void** slot);
void hash_table_free(hash_table& table, bool free_items);
void hash_table_rehash(hash_table& table);
// Puts a filter in front of hash_table_find: two bits per item from
// `filter_hash` (a hash cheaper than the table's own), eight bits per slot,
// rebuilt with the table.  A look-up whose bits are not both set misses
// without computing the table's hash or reading a slot, so tables asked
// mostly about absent keys stop paying for either; the slot layout is
// unchanged.
void hash_table_use_filter(hash_table& table, hash_function filter_hash);
// Whether hash_table_find could find `key`: false only when the filter
// rules it out.  Counts nothing: a caller that takes the answer for the
// look-up counts one in `lookups`.
bool hash_table_may_hold(const hash_table& table, const void* key);
void hash_table_print_stats(const hash_table& table, FILE* stream);

template <typename F>
void hash_table_for_each(const hash_table& table, F&& function) {
  for (uint32_t i = 0; i < table.size; ++i)
    if (!hash_slot_is_vacant(table.slots[i])) function(table.slots[i]);
}

uint32_t hash_buffer(const void* bytes, size_t length);
// A quick hash of a text of known length, for tables whose order nothing
// shows and for filters: a few multiplications for a short name.
uint32_t hash_quick(const char* text, size_t length);
uint32_t hash_string(const char* text);
// A step function for tables that probe linearly.
uint32_t hash_no_step(const void* item);

// The hash and compare callbacks of a table of records keyed by a name of
// known length: `Record` has the fields `name` and `name_length`.  The hash
// is hash_buffer of the name, so the slots are those of any table keyed so.
template <typename Record>
uint32_t hash_record_name(const void* item) {
  const Record* record = static_cast<const Record*>(item);
  return hash_buffer(record->name, record->name_length);
}

template <typename Record>
int compare_record_names(const void* a, const void* b) {
  const Record* x = static_cast<const Record*>(a);
  const Record* y = static_cast<const Record*>(b);
  if (x->name_length != y->name_length) return 1;
  return std::memcmp(x->name, y->name, x->name_length);
}

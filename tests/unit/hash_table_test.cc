// The generic table: exact hash values, probing, growth and statistics.

#include "base/hash_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Items whose hash is their key, so a test decides exactly where each lands.
struct keyed {
  uint32_t key;
};

uint32_t key_hash(const void* item) { return static_cast<const keyed*>(item)->key; }

int key_compare(const void* a, const void* b) {
  return static_cast<const keyed*>(a)->key != static_cast<const keyed*>(b)->key;
}

std::vector<uint32_t> keys_in_slot_order(const hash_table& table) {
  std::vector<uint32_t> keys;
  hash_table_for_each(table, [&](void* item) { keys.push_back(static_cast<keyed*>(item)->key); });
  return keys;
}

std::string stats_text(const hash_table& table) {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  hash_table_print_stats(table, stream);
  fclose(stream);
  std::string result(text, size);
  free(text);
  return result;
}

// Deleted slots are neither live nor null; every slot is one of the three.
void expect_consistent(const hash_table& table) {
  uint32_t live = 0, deleted = 0, null = 0;
  for (uint32_t i = 0; i < table.size; ++i) {
    if (table.slots[i] == nullptr)
      ++null;
    else if (table.slots[i] == hash_deleted_marker)
      ++deleted;
    else
      ++live;
  }
  EXPECT_EQ(live, table.fill);
  EXPECT_EQ(null, table.empty_slots);
  EXPECT_EQ(live + deleted + null, table.size);
}

TEST(HashFunctions, ReferenceValues) {
  const char* letters = "abcdefghijklmnopq";
  EXPECT_EQ(hash_buffer("", 0), 0xdeadbeefu);
  EXPECT_EQ(hash_string(""), 0x31b8a510u);
  EXPECT_EQ(hash_buffer("abc", 3), 0xbc6c8632u);
  EXPECT_EQ(hash_string("abc"), 0xba71481eu);
  EXPECT_EQ(hash_buffer(letters, 17), 0x8bc54eafu);
  EXPECT_EQ(hash_string(letters), 0x7e5a180fu);
  EXPECT_EQ(hash_no_step(letters), 0u);
}

TEST(HashFunctions, ReadOnlyTheirOwnBytes) {
  // An unterminated, unaligned slice of a larger buffer hashes like a
  // standalone copy; a string stops at its NUL.
  char buffer[32] = "xabcdefghijklmnopqZZZZ";
  EXPECT_EQ(hash_buffer(buffer + 1, 17), 0x8bc54eafu);
  char text[] = "abc\0def";
  EXPECT_EQ(hash_string(text), 0xba71481eu);
}

// The name-keyed callbacks the variable sets, the function table and the
// child environment share: the hash is that of the name's bytes alone (so
// the slot order -p shows stays), and names differing in length or in any
// byte never compare equal.
TEST(HashFunctions, RecordNameCallbacks) {
  struct named {
    const char* name;
    unsigned name_length;
  };
  char buffer[] = "CFLAGSxyz";
  const named cflags{buffer, 6}, also_cflags{"CFLAGS", 6}, prefix{"CFLAG", 5},
      other{"CFLAGX", 6};
  EXPECT_EQ(hash_record_name<named>(&cflags), hash_buffer("CFLAGS", 6));
  EXPECT_EQ(hash_record_name<named>(&cflags), hash_record_name<named>(&also_cflags));
  EXPECT_EQ(compare_record_names<named>(&cflags, &also_cflags), 0);
  EXPECT_NE(compare_record_names<named>(&cflags, &prefix), 0);
  EXPECT_NE(compare_record_names<named>(&prefix, &cflags), 0);
  EXPECT_NE(compare_record_names<named>(&cflags, &other), 0);
}

TEST(HashTable, SizeIsNextPowerOfTwoAboveHint) {
  struct {
    unsigned long hint;
    uint32_t size;
  } cases[] = {{0, 1}, {13, 16}, {15, 16}, {16, 32}, {500, 512}, {1000, 1024}, {8000, 8192}};
  for (auto& c : cases) {
    hash_table table;
    hash_table_init(table, c.hint, key_hash, hash_no_step, key_compare);
    EXPECT_EQ(table.size, c.size) << "hint " << c.hint;
    EXPECT_EQ(table.capacity, c.size - c.size / 16) << "hint " << c.hint;
    EXPECT_EQ(table.empty_slots, c.size);
    EXPECT_EQ(table.fill, 0u);
    hash_table_free(table, false);
  }
}

TEST(HashTable, InsertFindReplaceDelete) {
  hash_table table;
  hash_table_init(table, 8, key_hash, hash_no_step, key_compare);
  keyed first{5}, second{5}, other{21}, probe{5}, absent{9};

  EXPECT_EQ(hash_table_insert(table, &first), nullptr);
  EXPECT_EQ(hash_table_insert(table, &other), nullptr);  // collides at slot 5, lands in 6
  EXPECT_EQ(table.slots[6], &other);
  EXPECT_EQ(hash_table_find(table, &probe), &first);

  // Same key, different record: the old one comes back and fill stays.
  EXPECT_EQ(hash_table_insert(table, &second), &first);
  EXPECT_EQ(table.fill, 2u);
  EXPECT_EQ(hash_table_find(table, &probe), &second);

  EXPECT_EQ(hash_table_find(table, &absent), nullptr);
  EXPECT_EQ(hash_table_delete(table, &absent), nullptr);
  EXPECT_EQ(hash_table_delete(table, &probe), &second);
  EXPECT_EQ(hash_table_delete(table, &probe), nullptr);
  EXPECT_EQ(table.slots[5], hash_deleted_marker);
  // The item past the deleted slot is still reachable.
  EXPECT_EQ(hash_table_find(table, &other), &other);
  EXPECT_EQ(table.fill, 1u);
  expect_consistent(table);
  hash_table_free(table, false);
}

TEST(HashTable, InsertReusesFirstDeletedSlotOnItsPath) {
  hash_table table;
  hash_table_init(table, 8, key_hash, hash_no_step, key_compare);  // 16 slots
  keyed a{3}, b{19}, c{35};
  hash_table_insert(table, &a);  // slot 3
  hash_table_insert(table, &b);  // slot 4
  hash_table_delete(table, &a);
  uint32_t empty_before = table.empty_slots;

  // c probes slot 3 (deleted), slot 4 (b), then an empty slot 5, and takes 3.
  void** slot = hash_table_find_slot(table, &c);
  EXPECT_EQ(slot, &table.slots[3]);
  EXPECT_EQ(hash_table_insert_at(table, &c, slot), &table.slots[3]);
  EXPECT_EQ(table.empty_slots, empty_before);
  EXPECT_EQ(table.fill, 2u);
  expect_consistent(table);
  hash_table_free(table, false);
}

TEST(HashTable, StepHashDecidesTheProbeSequence) {
  hash_table table;
  auto step_of_five = [](const void*) -> uint32_t { return 4; };  // OR 1 gives 5
  hash_table_init(table, 8, key_hash, step_of_five, key_compare);
  keyed a{2}, b{18}, c{34};
  hash_table_insert(table, &a);
  hash_table_insert(table, &b);
  hash_table_insert(table, &c);
  EXPECT_EQ(table.slots[2], &a);
  EXPECT_EQ(table.slots[7], &b);
  EXPECT_EQ(table.slots[12], &c);
  EXPECT_EQ(table.collisions, 3u);  // b met a; c met a and b
  hash_table_free(table, false);
}

TEST(HashTable, SixteenthItemGrowsSixteenSlotTable) {
  hash_table table;
  hash_table_init(table, 15, key_hash, hash_no_step, key_compare);
  ASSERT_EQ(table.size, 16u);
  // Slot i in 16 slots; odd keys move to i + 16 once there are 32.
  std::vector<keyed> items;
  for (uint32_t i = 0; i < 16; ++i) items.push_back({i % 2 ? i + 16 : i});

  for (uint32_t i = 0; i < 15; ++i) hash_table_insert(table, &items[i]);
  EXPECT_EQ(table.size, 16u);
  EXPECT_EQ(table.empty_slots, 1u);
  EXPECT_EQ(table.rehashes, 0u);
  EXPECT_EQ(keys_in_slot_order(table),
            (std::vector<uint32_t>{0, 17, 2, 19, 4, 21, 6, 23, 8, 25, 10, 27, 12, 29, 14}));

  EXPECT_EQ(hash_table_insert(table, &items[15]), nullptr);
  EXPECT_EQ(table.size, 32u);
  EXPECT_EQ(table.capacity, 30u);
  EXPECT_EQ(table.rehashes, 1u);
  EXPECT_EQ(table.fill, 16u);
  expect_consistent(table);
  EXPECT_EQ(keys_in_slot_order(table), (std::vector<uint32_t>{0, 2, 4, 6, 8, 10, 12, 14, 17, 19,
                                                              21, 23, 25, 27, 29, 31}));
  // 16 inserts, 16 moves during the rebuild, one more search after it.
  EXPECT_EQ(stats_text(table), "Load=16/32=50%, Rehash=1, Collisions=0/33=0%");
  hash_table_free(table, false);
}

TEST(HashTable, RebuildDoublesOnceFillReachesCapacity) {
  hash_table table;
  hash_table_init(table, 16, key_hash, hash_no_step, key_compare);  // 32 slots, capacity 30
  std::vector<keyed> items;
  for (uint32_t i = 0; i <= 30; ++i) items.push_back({i});
  for (uint32_t i = 0; i < 30; ++i) hash_table_insert(table, &items[i]);
  hash_table_delete(table, &items[0]);
  ASSERT_EQ(table.rehashes, 0u);
  ASSERT_EQ(table.empty_slots, 2u);

  // Key 30 takes a null slot: one null slot is left and fill is 30 again.
  hash_table_insert(table, &items[30]);
  EXPECT_EQ(table.rehashes, 1u);
  EXPECT_EQ(table.size, 64u);
  EXPECT_EQ(table.capacity, 60u);
  expect_consistent(table);
  hash_table_free(table, false);
}

TEST(HashTable, InsertAtReturnsSlotAfterRebuild) {
  hash_table table;
  hash_table_init(table, 15, key_hash, hash_no_step, key_compare);
  std::vector<keyed> items;
  for (uint32_t i = 0; i < 16; ++i) items.push_back({i + 16});
  for (uint32_t i = 0; i < 15; ++i) hash_table_insert(table, &items[i]);

  void** slot = hash_table_find_slot(table, &items[15]);
  EXPECT_EQ(slot, &table.slots[15]);
  void** moved = hash_table_insert_at(table, &items[15], slot);
  ASSERT_EQ(table.size, 32u);
  EXPECT_EQ(moved, &table.slots[31]);
  EXPECT_EQ(*moved, &items[15]);
  hash_table_free(table, false);
}

TEST(HashTable, ChurnRebuildsAtSameSize) {
  hash_table table;
  hash_table_init(table, 16, key_hash, hash_no_step, key_compare);  // 32 slots
  std::vector<keyed> items(200);
  for (uint32_t i = 0; i < items.size(); ++i) items[i].key = i * 7;
  for (uint32_t i = 0; i < 10; ++i) hash_table_insert(table, &items[i]);

  // Keep ten live items while deleted slots eat up the null ones.
  for (uint32_t i = 10; i < items.size(); ++i) {
    EXPECT_EQ(hash_table_delete(table, &items[i - 10]), &items[i - 10]);
    hash_table_insert(table, &items[i]);
    ASSERT_GE(table.empty_slots, table.size / 16);
  }
  EXPECT_EQ(table.size, 32u);
  EXPECT_EQ(table.fill, 10u);
  EXPECT_GT(table.rehashes, 0u);
  expect_consistent(table);
  for (uint32_t i = 0; i < items.size(); ++i)
    EXPECT_EQ(hash_table_find(table, &items[i]), i >= items.size() - 10 ? &items[i] : nullptr);
  hash_table_free(table, false);
}

TEST(HashTable, SmallTableNeverGrows) {
  hash_table table;
  hash_table_init(table, 7, key_hash, hash_no_step, key_compare);  // 8 slots
  std::vector<keyed> items;
  for (uint32_t i = 0; i < 7; ++i) items.push_back({i * 8});  // all start at slot 0
  for (auto& item : items) hash_table_insert(table, &item);
  EXPECT_EQ(table.size, 8u);
  EXPECT_EQ(table.rehashes, 0u);
  EXPECT_EQ(table.empty_slots, 1u);
  EXPECT_EQ(hash_table_find(table, &items[6]), &items[6]);
  hash_table_free(table, false);
}

TEST(HashTable, InsertArrayUsesStride) {
  struct record {
    keyed key;
    char payload[12];
  } records[4] = {{{1}, ""}, {{2}, ""}, {{3}, ""}, {{2}, ""}};
  hash_table table;
  hash_table_init(table, 8, key_hash, hash_no_step, key_compare);
  hash_table_insert_array(table, records, 4, sizeof(record));
  EXPECT_EQ(table.fill, 3u);
  keyed probe{2};
  EXPECT_EQ(hash_table_find(table, &probe), &records[3]);  // the later one replaced the first
  hash_table_free(table, false);
}

TEST(HashTable, FreeReleasesItemsAndSlots) {
  hash_table table;
  hash_table_init(table, 8, key_hash, hash_no_step, key_compare);
  for (uint32_t i = 0; i < 5; ++i) {
    auto* item = static_cast<keyed*>(malloc(sizeof(keyed)));
    item->key = i;
    hash_table_insert(table, item);
  }
  keyed probe{2};
  free(hash_table_delete(table, &probe));
  hash_table_free(table, true);  // the sanitizer build catches leaks or double frees
  EXPECT_EQ(table.slots, nullptr);
  EXPECT_EQ(table.fill, 0u);
  EXPECT_EQ(table.capacity, 0u);
  EXPECT_EQ(table.empty_slots, table.size);
}

TEST(HashTable, PrintStats) {
  hash_table table;
  hash_table_init(table, 8, key_hash, hash_no_step, key_compare);
  EXPECT_EQ(stats_text(table), "Load=0/16=0%, Rehash=0, Collisions=0/0=0%");

  keyed a{1}, b{17}, c{33};
  hash_table_insert(table, &a);
  hash_table_insert(table, &b);
  hash_table_insert(table, &c);
  // 3 lookups met 0 + 1 + 2 other keys.
  EXPECT_EQ(stats_text(table), "Load=3/16=19%, Rehash=0, Collisions=3/3=100%");
  hash_table_find(table, &c);  // meets a and b again
  EXPECT_EQ(stats_text(table), "Load=3/16=19%, Rehash=0, Collisions=5/4=125%");
  hash_table_free(table, false);
}

// Records whose hash ignores all but the low three bits of the key, so
// that different keys share a stored hash and the comparison must decide.
uint32_t low_bits_hash(const void* item) { return static_cast<const keyed*>(item)->key & 7; }

TEST(HashTable, EqualHashesStillCompareKeys) {
  hash_table table;
  hash_table_init(table, 8, low_bits_hash, hash_no_step, key_compare);
  keyed a{1}, b{9}, c{17}, probe_b{9}, absent{25};
  hash_table_insert(table, &a);
  hash_table_insert(table, &b);
  hash_table_insert(table, &c);
  EXPECT_EQ(hash_table_find(table, &probe_b), &b);
  EXPECT_EQ(hash_table_find(table, &absent), nullptr);
  // Meeting a key with the same hash counts as a collision like any other.
  EXPECT_EQ(stats_text(table), "Load=3/16=19%, Rehash=0, Collisions=7/5=140%");
  hash_table_free(table, false);
}

TEST(HashTable, RekeyedItemIsFoundUnderItsNewKey) {
  hash_table table;
  hash_table_init(table, 8, key_hash, hash_no_step, key_compare);
  keyed item{3}, old_key{3}, new_key{6};
  hash_table_insert(table, &item);
  void** slot = hash_table_find_slot(table, &item);
  item.key = 6;  // changed in place, still in slot 3
  hash_table_rekey_at(table, slot);
  EXPECT_EQ(hash_table_find(table, &old_key), nullptr);
  // A rebuild places it by the hash it was re-keyed to, not the old one.
  hash_table_rehash(table);
  EXPECT_EQ(table.slots[6], &item);
  EXPECT_EQ(hash_table_find(table, &new_key), &item);
  hash_table_free(table, false);
}

TEST(HashTable, SparseTableDoublesWhenHalfFull) {
  hash_table table;
  hash_table_init(table, 13, key_hash, hash_no_step, key_compare);  // 16 slots
  table.sparse = true;
  std::vector<keyed> items(9);
  for (uint32_t i = 0; i < 8; ++i) {
    items[i].key = i * 5;
    hash_table_insert(table, &items[i]);
  }
  EXPECT_EQ(table.size, 16u);
  items[8].key = 99;
  hash_table_insert(table, &items[8]);
  EXPECT_EQ(table.size, 32u);
  EXPECT_EQ(table.rehashes, 1u);
  for (keyed& k : items) EXPECT_EQ(hash_table_find(table, &k), &k);
  expect_consistent(table);
  hash_table_free(table, false);
}

}  // namespace

namespace {

// Items whose key can change in place, for the rekeying case.
uint32_t mutable_hash(const void* item) { return static_cast<const keyed*>(item)->key * 2654435761u; }

}  // namespace

TEST(HashTable, FilterKeepsAnswersAndLayout) {
  // The same items in a plain and a filtered table: every look-up agrees,
  // through growth and a key changed in place, and the slots match.
  hash_table plain, filtered;
  hash_table_init(plain, 16, mutable_hash, hash_no_step, key_compare);
  hash_table_init(filtered, 16, mutable_hash, hash_no_step, key_compare);
  hash_table_use_filter(filtered, key_hash);
  std::vector<keyed> items(3000);
  for (uint32_t i = 0; i < items.size(); ++i) {
    items[i].key = i * 7;
    hash_table_insert(plain, &items[i]);
    hash_table_insert(filtered, &items[i]);
  }
  auto agree = [&](uint32_t key) {
    keyed probe{key};
    void* a = hash_table_find(plain, &probe);
    void* b = hash_table_find(filtered, &probe);
    EXPECT_EQ(a, b) << key;
    return a != nullptr;
  };
  uint32_t found = 0;
  for (uint32_t key = 0; key < 21000; ++key) found += agree(key);
  EXPECT_EQ(found, items.size());
  EXPECT_GT(filtered.rehashes, 0u);
  EXPECT_EQ(keys_in_slot_order(plain), keys_in_slot_order(filtered));

  // may_hold never rules out a key the table has, rules out nothing
  // without a filter, and counts nothing.
  uint32_t ruled_out = 0;
  const uint32_t lookups = filtered.lookups;
  for (uint32_t key = 0; key < 21000; ++key) {
    keyed probe{key};
    const bool present = hash_table_find(plain, &probe) != nullptr;
    EXPECT_TRUE(hash_table_may_hold(plain, &probe)) << key;
    if (hash_table_may_hold(filtered, &probe)) continue;
    EXPECT_FALSE(present) << key;
    ++ruled_out;
  }
  EXPECT_EQ(filtered.lookups, lookups);
  EXPECT_GT(ruled_out, 10000u);

  // A key changed in place, then stored under the new key as well (as a
  // renamed file is): both tables find it under the new key.
  keyed probe{5 * 7};
  void** plain_slot = hash_table_find_slot(plain, &probe);
  void** filtered_slot = hash_table_find_slot(filtered, &probe);
  items[5].key = 100001;  // shared by both tables
  hash_table_rekey_at(plain, plain_slot);
  hash_table_rekey_at(filtered, filtered_slot);
  hash_table_insert_at(plain, &items[5], hash_table_find_slot(plain, &items[5]));
  hash_table_insert_at(filtered, &items[5], hash_table_find_slot(filtered, &items[5]));
  EXPECT_TRUE(agree(100001));
  EXPECT_FALSE(agree(5 * 7));
  // Most absent keys are answered without touching a slot: the lookups
  // still count, the collisions do not grow.
  uint32_t collisions = filtered.collisions;
  for (uint32_t key = 200000; key < 201000; ++key) agree(key);
  EXPECT_LT(filtered.collisions - collisions, plain.collisions);
  hash_table_free(plain, false);
  hash_table_free(filtered, false);
}

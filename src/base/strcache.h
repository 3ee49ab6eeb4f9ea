// The string cache: interned, immutable, never-freed texts compared by address.
#pragma once

#include <cstddef>

void strcache_setup();
const char* strcache_intern(const char* text);
const char* strcache_intern_len(const char* text, size_t length);
// Whether the address lies inside a text the cache handed out.
bool strcache_contains(const void* address);
// Prints the statistics for the data base.
void strcache_report(const char* prefix);

// Statistics, for tests and the data base.
struct strcache_counters {
  unsigned long strings;
  unsigned long storage;
  unsigned long lookups;
  unsigned long partial_buffers;
  unsigned long full_buffers;
  unsigned long huge_strings;
};
strcache_counters strcache_statistics();

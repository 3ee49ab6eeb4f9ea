// The directory cache: listings read once, lazily, and invalidated when
// commands have run; also the directory source for wildcard expansion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Finished commands and other file-system changes; a listing made at an
// older count may be stale.
extern uint32_t command_count;

void init_directory_tables();
const char* directory_name(const char* directory);
bool dir_file_exists(const char* directory, const char* file_name);
bool file_exists(const char* path);
void mark_impossible_name(const char* path);
bool is_impossible_name(const char* path);
void print_directories_section();
// Expands a wildcard pattern through the cache.  Matches are sorted.
// Returns false when nothing matched (or on error).
bool glob_through_cache(const char* pattern, std::vector<std::string>& matches);

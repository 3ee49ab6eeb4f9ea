// Name sequences: the one splitter that turns text into file names, and the
// small finders for unquoted characters.
#pragma once

#include <cstddef>
#include <cstdint>

struct name_seq {
  name_seq* next;
  const char* name;
};

enum : uint32_t {
  split_keep_dot_slash = 0x01,
  split_no_archive = 0x02,
  split_no_glob = 0x04,
  split_existing_only = 0x08,
  split_no_intern = 0x10,
  split_blanks_inside = 0x20,
  split_wait_markers = 0x40,
};

// Splits the text at *cursor into names; *cursor ends at the stop character
// (or the end).  Elements are zeroed records of `element_size` bytes that
// begin like name_seq (dep_link qualifies; its wait_before flag is set for
// names after .WAIT).  The text is modified in place.
name_seq* split_names(char** cursor, size_t element_size, uint16_t stop_classes,
                      const char* prefix, uint32_t flags);
void free_name_seq(name_seq* list);  // frees the elements (not interned names)
// For an interned name: position of its first unescaped '%', re-interning
// the name without escapes when it had any.
const char* find_percent_interned(const char** name);
// "~" and "~/..." against the home directory; null when it cannot be done.
char* expand_tilde(const char* name);

// Small routines every subsystem uses: allocation that never fails, text and
// word scanning, the character classes, numbers, a pseudo-random generator
// and whole-buffer descriptor I/O.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstdarg>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------
// Character classes.

enum : uint16_t {
  class_end = 0x0001,
  class_blank = 0x0002,
  class_space = 0x0004,
  class_comment = 0x0008,
  class_semicolon = 0x0010,
  class_equals = 0x0020,
  class_colon = 0x0040,
  class_bracket = 0x0080,
  class_pipe = 0x0100,
  class_dot = 0x0200,
  class_comma = 0x0400,
  class_name_char = 0x2000,
  class_dollar = 0x4000,
  class_dir_separator = 0x8000,
};

// The class bits of every byte, fixed when the program is compiled.
struct character_class_table {
  uint16_t bits[256];
};
constexpr character_class_table make_character_classes() {
  character_class_table table{};
  auto add = [&table](const char* members, uint16_t bits) {
    for (const char* p = members; *p != '\0'; ++p) table.bits[static_cast<unsigned char>(*p)] |= bits;
  };
  table.bits[0] = class_end;
  add(" \t", class_blank);
  add("\n\v\f\r", class_space);
  add("#", class_comment);
  add(";", class_semicolon);
  add("=", class_equals);
  add(":", class_colon);
  add("(){}", class_bracket);
  add("|", class_pipe);
  add(".", class_dot);
  add(",", class_comma);
  add("$", class_dollar);
  add("/\\", class_dir_separator);
  add("-_.", class_name_char);
  for (int c = 'a'; c <= 'z'; ++c) table.bits[c] |= class_name_char;
  for (int c = 'A'; c <= 'Z'; ++c) table.bits[c] |= class_name_char;
  for (int c = '0'; c <= '9'; ++c) table.bits[c] |= class_name_char;
  return table;
}
inline constexpr character_class_table character_class_map = make_character_classes();

inline bool char_in_class(char c, uint16_t mask) {
  return (character_class_map.bits[static_cast<unsigned char>(c)] & mask) != 0;
}
inline bool is_blank(char c) { return char_in_class(c, class_blank); }
inline bool is_white(char c) { return char_in_class(c, class_blank | class_space); }

// ---------------------------------------------------------------------------
// Allocation: each either succeeds or ends the program through
// report_out_of_memory.  A request for 0 bytes is treated as 1.

void* checked_alloc(size_t size);
void* checked_zero_alloc(size_t size);
void* checked_realloc(void* block, size_t size);
char* checked_strdup(const char* text);
char* checked_strndup(const char* text, size_t n);

// ---------------------------------------------------------------------------
// Texts and words.

// Joins the texts (null or empty ones skipped) into a buffer owned by the
// routine; valid until the next call.
const char* join_texts(int count, ...);
char* copy_end(char* destination, const char* text);
char* copy_bytes_end(char* destination, const char* source, size_t n);
const char* skip_white(const char* text);
const char* end_of_word(const char* text);
// Skips white space from *cursor; returns the word's start (moving *cursor to
// its end and storing its length when asked) or nullptr at the end.
const char* next_word(const char** cursor, size_t* length);
const char* find_byte_in_range(const char* start, const char* end, char byte);
const char* find_last_byte(const char* text, char byte, size_t n);
int compare_case_folded(const char* a, const char* b, size_t n);
int compare_text_pointers(const void* a, const void* b);
// Folds backslash-newline sequences of a whole logical line in place.
void fold_continuations(char* line);
void write_indent(unsigned n);

// ---------------------------------------------------------------------------
// Numbers.

char* format_signed(int64_t value, char* buffer);
char* format_unsigned(uint64_t value, char* buffer);
// Leading white space and one optional sign; "Missing value" for an empty
// text, "Invalid value" when bytes follow the number; saturates.
uint32_t parse_unsigned(const char* text, const char** error);
uint32_t random_next();
void random_seed(uint32_t value);

// ---------------------------------------------------------------------------
// Descriptor I/O with interrupted calls retried.

long read_fully(int fd, void* buffer, size_t n);
long write_fully(int fd, const void* buffer, size_t n);

// ---------------------------------------------------------------------------
// JSON.

// Appends `text` as a JSON string: quoted, with '"', '\\' and control
// characters escaped.
void append_json_string(std::string& out, std::string_view text);

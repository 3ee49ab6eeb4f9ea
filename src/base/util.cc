// Small routines every subsystem uses.  See util.h.

#include "base/util.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/messages.h"
#include "platform/platform.h"

namespace {

// The scratch text join_texts returns, and the state of random_next.
struct util_state {
  char* join_buffer = nullptr;
  size_t join_buffer_size = 0;
  // Zero means not seeded yet.
  uint32_t random_state = 0;
};
util_state util;

}  // namespace

// ---------------------------------------------------------------------------
// Allocation.

void* checked_alloc(size_t size) {
  // malloc(0) may return null, which the check below would take for memory running out.
  void* block = malloc(size ? size : 1);
  if (block == nullptr) report_out_of_memory();
  return block;
}

void* checked_zero_alloc(size_t size) {
  void* block = calloc(size ? size : 1, 1);
  if (block == nullptr) report_out_of_memory();
  return block;
}

void* checked_realloc(void* block, size_t size) {
  // Size 0 becomes 1 here too, so realloc is never asked to free the block. After the call the old
  // pointer must not be used.
  void* resized = block ? realloc(block, size ? size : 1) : malloc(size ? size : 1);
  if (resized == nullptr) report_out_of_memory();
  return resized;
}

char* checked_strdup(const char* text) {
  size_t n = strlen(text) + 1;
  return static_cast<char*>(memcpy(checked_alloc(n), text, n));
}

// Reads at most n bytes, so text needs no NUL when it has n bytes: "abcdef" with n 3 gives "abc",
// "ab" gives "ab".
char* checked_strndup(const char* text, size_t n) {
  char* copy = static_cast<char*>(checked_alloc(n + 1));
  size_t length = 0;
  while (length < n && text[length] != '\0') ++length;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// ---------------------------------------------------------------------------
// Texts and words.

const char* join_texts(int count, ...) {
  // Two passes over the arguments, one to measure and one to copy, so the buffer is resized at
  // most once. An earlier result must not be passed back in, as this call overwrites or moves it.
  char*& buffer = util.join_buffer;
  size_t& buffer_size = util.join_buffer_size;

  va_list args;
  va_start(args, count);
  size_t length = 0;
  for (int i = 0; i < count; ++i) {
    const char* text = va_arg(args, const char*);
    if (text != nullptr) length += strlen(text);
  }
  va_end(args);

  // length leaves out the NUL, hence the + 1. With no buffer yet and 100 bytes of text, wanted
  // goes from 64 to 128.
  if (length + 1 > buffer_size) {
    // Doubling keeps repeated growth by small steps cheap.
    size_t wanted = buffer_size ? buffer_size : 64;
    while (wanted < length + 1) wanted *= 2;
    buffer = static_cast<char*>(checked_realloc(buffer, wanted));
    buffer_size = wanted;
  }

  char* end = buffer;
  va_start(args, count);
  for (int i = 0; i < count; ++i) {
    const char* text = va_arg(args, const char*);
    if (text != nullptr) end = copy_end(end, text);
  }
  va_end(args);
  *end = '\0';
  return buffer;
}

// Copies the NUL but returns its address, so a following copy_end overwrites it and texts chain
// without rescanning.
char* copy_end(char* destination, const char* text) {
  size_t n = strlen(text);
  memcpy(destination, text, n + 1);
  return destination + n;
}

char* copy_bytes_end(char* destination, const char* source, size_t n) {
  memcpy(destination, source, n);
  return destination + n;
}

const char* skip_white(const char* text) {
  while (is_white(*text)) ++text;
  return text;
}

const char* end_of_word(const char* text) {
  while (!char_in_class(*text, class_end | class_blank | class_space)) ++text;
  return text;
}

// The word is not NUL-terminated, so callers need its length or the moved cursor. At the end of
// the text neither *cursor nor *length is changed.
const char* next_word(const char** cursor, size_t* length) {
  const char* start = skip_white(*cursor);
  if (*start == '\0') return nullptr;
  const char* end = end_of_word(start);
  *cursor = end;
  if (length != nullptr) *length = size_t(end - start);
  return start;
}

const char* find_byte_in_range(const char* start, const char* end, char byte) {
  // An empty or reversed range must stop here, since a negative difference would turn into a huge
  // size_t.
  if (start >= end) return nullptr;
  return static_cast<const char*>(memchr(start, byte, size_t(end - start)));
}

const char* find_last_byte(const char* text, char byte, size_t n) {
  while (n > 0) {
    --n;
    if (text[n] == byte) return text + n;
  }
  return nullptr;
}

// Folds A to Z whatever the locale and compares as unsigned bytes. A NUL in both texts ends the
// comparison, so they may be shorter than n.
int compare_case_folded(const char* a, const char* b, size_t n) {
  auto fold = [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : int(u);
  };
  for (size_t i = 0; i < n; ++i) {
    int ca = fold(a[i]);
    int cb = fold(b[i]);
    if (ca != cb) return ca - cb;
    if (ca == 0) break;
  }
  return 0;
}

int compare_text_pointers(const void* a, const void* b) {
  const char* x = *static_cast<const char* const*>(a);
  const char* y = *static_cast<const char* const*>(b);
  // The first bytes decide as signed chars (so bytes above 0x7F sort before
  // ASCII); texts that start alike fall back to strcmp's unsigned order.
  int first_x = static_cast<signed char>(x[0]);
  int first_y = static_cast<signed char>(y[0]);
  if (first_x != first_y) return first_x - first_y;
  return strcmp(x, y);
}

// Works in place because `out` never passes `in`: a newline writes one byte at most, and other
// bytes are copied one for one.
void fold_continuations(char* line) {
  char* in = line;
  char* out = line;

  while (*in != '\0') {
    if (*in != '\n') {
      *out++ = *in++;
      continue;
    }

    // The backslashes before this newline were copied unchanged and directly
    // precede `out`.  Each pair stands for one literal backslash; an odd one
    // left over escapes the newline.
    char* first_backslash = out;
    while (first_backslash > line && first_backslash[-1] == '\\') --first_backslash;
    size_t backslashes = size_t(out - first_backslash);
    // Drops one backslash of each pair plus the odd one. One backslash leaves none; two leave one
    // and keep the newline; three leave one and fold the newline.
    out -= (backslashes + 1) / 2;
    ++in;

    if (backslashes % 2 == 0) {
      *out++ = '\n';
      continue;
    }
    while (is_blank(*in)) ++in;
    // Outside POSIX mode the blanks before the backslash go too, so a run of continuations leaves
    // a single space between its words.
    if (!run.posix_mode)
      while (out > line && is_blank(out[-1])) --out;
    *out++ = ' ';
  }
  *out = '\0';
}

void write_indent(unsigned n) { printf("%*s", static_cast<int>(n), ""); }

// ---------------------------------------------------------------------------
// Numbers.

char* format_signed(int64_t value, char* buffer) {
  // 21 bytes hold the longest value, "-9223372036854775808", and the NUL.
  *std::to_chars(buffer, buffer + 21, value).ptr = '\0';
  return buffer;
}

char* format_unsigned(uint64_t value, char* buffer) {
  *std::to_chars(buffer, buffer + 21, value).ptr = '\0';
  return buffer;
}

uint32_t parse_unsigned(const char* text, const char** error) {
  const char* p = skip_white(text);
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';

  const char* digits = p;
  uint64_t value = 0;
  bool too_large = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + uint64_t(*p - '0');
    // Clamping at each step keeps value * 10 + 9 within 64 bits however many digits follow.
    if (value > UINT32_MAX) {
      too_large = true;
      value = UINT32_MAX;
    }
  }
  // Without digits nothing counts as consumed: the whole text is left over.
  const char* end = p == digits ? text : p;

  uint32_t result = static_cast<uint32_t>(value);
  // An oversized number saturates whatever its sign; otherwise a minus wraps, so "-1" gives
  // 4294967295.
  if (too_large)
    result = UINT32_MAX;
  else if (negative)
    result = 0u - result;

  // "12x" is reported as invalid yet still returns 12. White space alone is invalid rather than
  // missing, as *text is not the NUL.
  if (error != nullptr) {
    if (*text == '\0')
      *error = "Missing value";
    else if (*end != '\0')
      *error = "Invalid value";
    else
      *error = nullptr;
  }
  return result;
}

// A xorshift step maps nonzero to nonzero, so once seeded the state never falls back to the
// seeding branch. Zero given to random_seed asks for a fresh seed.
uint32_t random_next() {
  if (util.random_state == 0)
    util.random_state = static_cast<uint32_t>((os_process_id() ^ uint64_t(os_time_seconds())) + 1);
  uint32_t x = util.random_state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  util.random_state = x;
  return x;
}

void random_seed(uint32_t value) { util.random_state = value; }

// ---------------------------------------------------------------------------
// Descriptor I/O.

long read_fully(int fd, void* buffer, size_t n) {
  char* p = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < n) {
    long got = os_read(fd, p + done, n - done);
    if (got < 0) {
      if (os_last_error() == os_error_interrupted) continue;
      return got;
    }
    // End of input: the caller sees it as a result below n.
    if (got == 0) break;
    done += size_t(got);
  }
  return static_cast<long>(done);
}

long write_fully(int fd, const void* buffer, size_t n) {
  const char* p = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < n) {
    long put = os_write(fd, p + done, n - done);
    if (put < 0) {
      if (os_last_error() == os_error_interrupted) continue;
      return put;
    }
    done += size_t(put);
  }
  return static_cast<long>(n);
}

// ---------------------------------------------------------------------------
// JSON.

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    // As signed chars, bytes from 0x80 up would pass for control characters; unsigned, they are
    // copied unchanged, which keeps UTF-8 intact.
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
}

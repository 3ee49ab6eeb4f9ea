// The ends of a file name: what the summaries of a directory listing and of
// the file table keep of each name, so that implicit search can tell that a
// name it would try is in neither before it builds or hashes the name.
//
// Names the search tries differ from the names that exist at one end or
// the other: "x.y" beside "x.c", "x.c,v", "s.x.c".  The first two and the
// last three bytes of the file part (the text after the last '/') catch
// those; a byte past the end of a short name is marked as missing, so that
// ".y" (a suffix in the file table) does not stand for "x.y".
#pragma once

#include <cstddef>
#include <cstdint>

struct name_ends {
  uint32_t start;   // the first two bytes
  uint32_t ending;  // the last three bytes
};

// A byte past either end of a short name.
constexpr uint32_t name_byte_none = 0x100;

inline name_ends make_name_ends(uint32_t first, uint32_t second, uint32_t last,
                                uint32_t before_last, uint32_t third_last) {
  return {first | second << 9, last | before_last << 9 | third_last << 18};
}

// The ends of a file part held in one piece.
inline name_ends ends_of_name(const char* file, size_t length) {
  auto byte = [&](size_t i) {
    return i < length ? uint32_t(static_cast<unsigned char>(file[i])) : name_byte_none;
  };
  auto from_end = [&](size_t i) {
    return i < length ? uint32_t(static_cast<unsigned char>(file[length - 1 - i])) : name_byte_none;
  };
  return make_name_ends(byte(0), byte(1), from_end(0), from_end(1), from_end(2));
}

// A key's bit in a summary of 2^bits bits.
inline uint32_t name_end_bit(uint32_t key, unsigned bits) {
  return (key * 0x9E3779B1u) >> (32 - bits);
}

// The program's own long-option scanner, for systems whose C library has no
// getopt_long.  It reproduces what the GNU C library's getopt_long does for
// the same input, message for message: the unit tests run both side by side.
//
// Like the library's, the scanner keeps hidden state between calls (the
// position inside a cluster of short options such as "-ksj4", and the last
// offending option character), so it is not reentrant; state.index = 0
// forgets that state and starts again at element 1.
//
// Supported orderings: a description starting with '-' returns non-option
// words in place as option 1; one starting with '+' stops at the first
// non-option word.  A description with neither is scanned as with '+': the
// library would move non-option words to the end of the vector, which this
// scanner never rewrites.  The library's "W;" extension is not supported.
#include "platform/option_scan.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct scan_memory {
  bool initialized = false;
  const char* next_char = nullptr;  // unread rest of a short-option cluster
  // The library's bounds of skipped non-option words.  Nothing is ever
  // skipped in order, but after "--" they decide which index the final -1
  // reports, and a caller who keeps calling sees the words after "--".
  int first_nonoption = 1;
  int last_nonoption = 1;
  int offending_option = 0;  // survives restarts, as the library's does
};

scan_memory memory;

bool options_differ(const os_long_option& a, const os_long_option& b) {
  return a.has_arg != b.has_arg || a.flag != b.flag || a.val != b.val;
}

// Handles "--name" or "--name=value" at state.index; memory.next_char points
// just past the two dashes.
int scan_long_option(int argc, char* const* argv,
                     const os_long_option* long_options, int* long_index,
                     os_option_state& state, bool print_errors,
                     bool colon_mode) {
  const char* name = memory.next_char;
  const char* name_end = name;
  while (*name_end != '\0' && *name_end != '=') ++name_end;
  size_t name_length = static_cast<size_t>(name_end - name);

  int found = -1;
  int option_count = 0;
  for (const os_long_option* p = long_options; p->name != nullptr; ++p, ++option_count) {
    if (found < 0 && std::strlen(p->name) == name_length &&
        std::strncmp(p->name, name, name_length) == 0)
      found = option_count;
  }

  if (found < 0) {
    // No exact match: take the first entry the text abbreviates.  Further
    // matches make it ambiguous only when they would act differently; the
    // message lists the first match and every match that differs from it.
    std::vector<char> listed;
    for (int i = 0; i < option_count; ++i) {
      if (std::strncmp(long_options[i].name, name, name_length) != 0) continue;
      if (found < 0) {
        found = i;
      } else if (options_differ(long_options[found], long_options[i])) {
        if (listed.empty()) {
          listed.assign(static_cast<size_t>(option_count), 0);
          listed[static_cast<size_t>(found)] = 1;
        }
        listed[static_cast<size_t>(i)] = 1;
      }
    }
    if (!listed.empty()) {
      if (print_errors) {
        std::fprintf(stderr, "%s: option '%s%s' is ambiguous; possibilities:", argv[0], "--",
                     memory.next_char);
        for (int i = 0; i < option_count; ++i)
          if (listed[static_cast<size_t>(i)])
            std::fprintf(stderr, " '%s%s'", "--", long_options[i].name);
        std::fputc('\n', stderr);
      }
      memory.next_char = nullptr;
      memory.offending_option = 0;
      ++state.index;
      return '?';
    }
  }

  if (found < 0) {
    if (print_errors)
      std::fprintf(stderr, "%s: unrecognized option '%s%s'\n", argv[0], "--", memory.next_char);
    memory.next_char = nullptr;
    memory.offending_option = 0;
    ++state.index;
    return '?';
  }

  const os_long_option& option = long_options[found];
  ++state.index;
  memory.next_char = nullptr;
  if (*name_end == '=') {
    if (option.has_arg == 0) {
      if (print_errors)
        std::fprintf(stderr, "%s: option '%s%s' doesn't allow an argument\n", argv[0], "--",
                     option.name);
      memory.offending_option = option.val;
      return '?';
    }
    state.arg = name_end + 1;
  } else if (option.has_arg == 1) {
    if (state.index >= argc) {
      if (print_errors)
        std::fprintf(stderr, "%s: option '%s%s' requires an argument\n", argv[0], "--",
                     option.name);
      memory.offending_option = option.val;
      return colon_mode ? ':' : '?';
    }
    // The next element is the argument whatever it looks like ("--file -k").
    state.arg = argv[state.index++];
  }

  if (long_index != nullptr) *long_index = found;
  if (option.flag != nullptr) {
    *option.flag = option.val;
    return 0;
  }
  return option.val;
}

// Takes the next character of a short-option cluster.  The character is
// widened as a plain char, as the library does, so a byte above 127 comes
// back negative where char is signed.
int scan_short_option(int argc, char* const* argv, const char* short_options,
                      os_option_state& state, bool print_errors, bool colon_mode) {
  char c = *memory.next_char++;
  const char* entry = std::strchr(short_options, c);
  if (*memory.next_char == '\0') ++state.index;

  if (entry == nullptr || c == ':' || c == ';') {
    if (print_errors) std::fprintf(stderr, "%s: invalid option -- '%c'\n", argv[0], c);
    memory.offending_option = c;
    return '?';
  }
  if (entry[1] != ':') return c;

  int result = c;
  if (entry[2] == ':') {
    // An optional argument is only ever the rest of the cluster ("-j4").
    if (*memory.next_char != '\0') {
      state.arg = memory.next_char;
      ++state.index;
    }
  } else if (*memory.next_char != '\0') {
    state.arg = memory.next_char;
    ++state.index;
  } else if (state.index == argc) {
    if (print_errors)
      std::fprintf(stderr, "%s: option requires an argument -- '%c'\n", argv[0], c);
    memory.offending_option = c;
    result = colon_mode ? ':' : '?';
  } else {
    state.arg = argv[state.index++];
  }
  memory.next_char = nullptr;
  return result;
}

int scan(int argc, char* const* argv, const char* short_options,
         const os_long_option* long_options, int* long_index, os_option_state& state) {
  if (state.index == 0 || !memory.initialized) {
    if (state.index == 0) state.index = 1;
    memory.first_nonoption = memory.last_nonoption = state.index;
    memory.next_char = nullptr;
    memory.initialized = true;
  }

  bool in_order = short_options[0] == '-';
  if (short_options[0] == '-' || short_options[0] == '+') ++short_options;
  // A leading ':' silences the messages and reports a missing argument as ':'.
  bool colon_mode = short_options[0] == ':';
  bool print_errors = state.report_errors && !colon_mode;

  if (memory.next_char == nullptr || *memory.next_char == '\0') {
    if (memory.last_nonoption > state.index) memory.last_nonoption = state.index;
    if (memory.first_nonoption > state.index) memory.first_nonoption = state.index;

    if (state.index != argc && std::strcmp(argv[state.index], "--") == 0) {
      ++state.index;
      if (memory.first_nonoption == memory.last_nonoption)
        memory.first_nonoption = state.index;
      memory.last_nonoption = argc;
      state.index = argc;
    }
    if (state.index == argc) {
      if (memory.first_nonoption != memory.last_nonoption)
        state.index = memory.first_nonoption;
      return -1;
    }

    const char* word = argv[state.index];
    if (word[0] != '-' || word[1] == '\0') {
      if (!in_order) return -1;
      state.arg = argv[state.index++];
      return 1;
    }
    if (long_options != nullptr && word[1] == '-') {
      memory.next_char = word + 2;
      return scan_long_option(argc, argv, long_options, long_index, state, print_errors,
                              colon_mode);
    }
    memory.next_char = word + 1;
  }
  return scan_short_option(argc, argv, short_options, state, print_errors, colon_mode);
}

}  // namespace

int scan_getopt_long(int argc, char* const* argv, const char* short_options,
                     const os_long_option* long_options, int* long_index,
                     os_option_state& state) {
  state.arg = nullptr;
  int result = argc < 1 ? -1 : scan(argc, argv, short_options, long_options, long_index, state);
  state.option = memory.offending_option;
  return result;
}

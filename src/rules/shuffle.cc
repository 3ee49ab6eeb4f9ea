// Prerequisite shuffling.  See shuffle.h.
#include "rules/shuffle.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "base/util.h"
#include "rules/files.h"

namespace {

struct shuffle_state {
  shuffle_mode_kind mode = shuffle_mode_none;
  uint32_t seed = 0;
  char mode_text[16] = {};  // empty when none
};
shuffle_state shuffling;

bool equal_folded(const char* a, const char* b) {
  size_t n = 0;
  while (a[n] && b[n]) ++n;
  return a[n] == b[n] && compare_case_folded(a, b, n) == 0;
}

void use_seed(uint32_t value) {
  shuffling.mode = shuffle_mode_random;
  shuffling.seed = value;
  std::snprintf(shuffling.mode_text, sizeof shuffling.mode_text, "%u", value);
}

// Gives one list its slots; a list holding a .WAIT keeps its order.
void shuffle_list(dep_link* list) {
  std::vector<dep_link*> links;
  for (dep_link* d = list; d; d = d->next) {
    if (d->flags & dep_wait_before) return;
    links.push_back(d);
  }
  size_t n = links.size();
  if (n == 0) return;
  switch (shuffling.mode) {
    case shuffle_mode_random:
      for (size_t i = 0; i < n; ++i) {
        size_t j = random_next() % n;
        if (j != i) std::swap(links[i], links[j]);
      }
      break;
    case shuffle_mode_reverse:
      for (size_t i = 0; i < n / 2; ++i) std::swap(links[i], links[n - 1 - i]);
      break;
    default:
      break;
  }
  size_t i = 0;
  for (dep_link* d = list; d; d = d->next) d->shuffle_slot = links[i++];
}

}  // namespace

void set_shuffle_mode(const char* text) {
  if (equal_folded(text, "reverse")) {
    shuffling.mode = shuffle_mode_reverse;
    std::snprintf(shuffling.mode_text, sizeof shuffling.mode_text, "reverse");
  } else if (equal_folded(text, "identity")) {
    shuffling.mode = shuffle_mode_identity;
    std::snprintf(shuffling.mode_text, sizeof shuffling.mode_text, "identity");
  } else if (equal_folded(text, "none")) {
    shuffling.mode = shuffle_mode_none;
    shuffling.mode_text[0] = '\0';
  } else if (equal_folded(text, "random")) {
    use_seed(random_next());
  } else {
    // 64 bits on every system: a seed above 2^31 that one run printed must
    // read back the same where long has 32 bits.
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    const char* error = *text == '\0' ? "Missing value" : *end != '\0' ? "Invalid value" : nullptr;
    if (error) report_fatal(nullptr, "invalid shuffle mode: %s: '%s'", error, text);
    use_seed(static_cast<uint32_t>(value));
  }
}

const char* shuffle_mode_text() { return shuffling.mode_text[0] ? shuffling.mode_text : nullptr; }

shuffle_mode_kind current_shuffle_mode() { return shuffling.mode; }

void shuffle_prerequisites(dep_link* list) {
  if (shuffling.mode == shuffle_mode_none || files.notparallel_on) return;
  if (shuffling.mode == shuffle_mode_random) random_seed(shuffling.seed);
  shuffle_list(list);

  // Depth first through the files reached, each once; a walk of its own
  // rather than recursion, since prerequisite chains can be long.
  std::vector<dep_link*> pending{list};
  while (!pending.empty()) {
    dep_link* d = pending.back();
    if (!d) {
      pending.pop_back();
      continue;
    }
    pending.back() = d->next;
    file_entry* f = d->file;
    if (!f || (f->flags & file_prerequisites_shuffled)) continue;
    f->flags |= file_prerequisites_shuffled;
    shuffle_list(f->prerequisites);
    pending.push_back(f->prerequisites);
  }
}

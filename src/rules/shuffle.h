// Shuffling the order in which goals and prerequisites are considered.
// The written order is never changed: every link of a shuffled list gets a
// `shuffle_slot` naming the link to consider at its position.
#pragma once

#include <cstdint>

struct dep_link;

enum shuffle_mode_kind {
  shuffle_mode_none = 0,
  shuffle_mode_random = 1,
  shuffle_mode_reverse = 2,
  shuffle_mode_identity = 3,
};

// Takes a --shuffle value: "reverse", "identity", "none", "random" (a seed
// drawn from the generator) or a decimal seed; any case.  Anything else is
// fatal.
void set_shuffle_mode(const char* text);
// The mode as passed on to sub-makes ("reverse", "identity" or the seed),
// or null when shuffling is off.
const char* shuffle_mode_text();
shuffle_mode_kind current_shuffle_mode();

// Gives the list and, depth first, the prerequisite lists of every file it
// reaches (each file once) their shuffle slots.  In random mode the
// generator is reseeded first, so every call draws the same sequence.
// Does nothing when shuffling is off or .NOTPARALLEL holds for every target.
void shuffle_prerequisites(dep_link* list);

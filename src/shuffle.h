// Shuffling the order in which prerequisites and goals are considered.
#pragma once

struct dep_link;

// Reorders a prerequisite list's processing order (its shuffle slots) when
// a --shuffle mode is in force; with none, the list keeps its written order.
void shuffle_prerequisites(dep_link* list);

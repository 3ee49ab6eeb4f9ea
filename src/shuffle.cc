// Prerequisite shuffling.  Only the written order exists until the shuffle
// modes are built; with no --shuffle mode that order is the right one.
#include "shuffle.h"

void shuffle_prerequisites(dep_link* list) { (void)list; }

// Passing switches and command-line variables to sub-makes.
#pragma once

#include <string>

#include "driver/switches.h"

// Escapes a text for MAKEFLAGS: '$' doubled, blanks and '\\' backslashed.
std::string escape_for_makeflags(const char* text);
// Splits a switch variable's text into words: blanks separate, a backslash
// keeps the next byte; a leading word without '-' or '=' gets a '-'.
std::vector<std::string> split_switch_words(const char* text);
// Scans the value of the named variable as switches with a standing.
void decode_switch_variable(const char* name, standing how);

struct var_entry;
// Rebuilds MFLAGS and MAKEFLAGS from the switches; `remaking` leaves out
// what sub-makes must not see while makefiles are being remade.
var_entry* compose_makeflags(bool remaking);
// The value to expand for a child's environment in place of MAKEFLAGS's own:
// while it holds what compose_makeflags made, the form whose switch
// arguments survive the child's decoding with every '$' intact.
const char* makeflags_child_value(const var_entry* v);
// After an assignment to MAKEFLAGS: re-scan it with the assignment's origin
// and compose it again.
void refresh_makeflags(int origin);

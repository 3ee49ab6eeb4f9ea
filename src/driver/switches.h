// The switch table: scanning argument vectors, and the values they set.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/settings.h"

// Standing of a scan: the origin its effects carry (see variables.h).
using standing = int;


// Receives each non-option word with the scan's standing.
using non_option_handler = void (*)(const char* word, standing how);
void set_non_option_handler(non_option_handler handler);

// Scans one argument vector (element 0 is ignored) with a standing.
void scan_switches(int argc, char* const* argv, standing how);
const char* tidy_file_argument(const char* text);
// Rebuilds an argument vector for a restart: the j-th makefile switch
// (-f, --file, --makefile or --temp-stdin, clustered, attached or separate,
// abbreviated as the scanner allows) becomes the one argument replace(j);
// every other word, switch argument included, is kept as written.
std::vector<std::string> rewrite_makefile_switches(
    int argc, char* const* argv, const std::function<std::string(size_t)>& replace);
// The switch part of MAKEFLAGS: "-" and the packed argument-less letters,
// then " -x" items; switches withheld while remaking are left out then.
// With `for_children`, the form a child's environment gets, whose switch
// arguments keep their '$' through the child's decoding as well.
std::string compose_switch_text(bool remaking, bool for_children = false);
[[noreturn]] void write_usage_text(bool bad);
void write_version_text();

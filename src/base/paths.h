// File-name arithmetic shared by the driver and the path functions.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

// The absolute form of `word`, built textually without asking the file
// system: relative to `directory` (skipped when that is null), with '/'
// separators and "." and ".." components resolved.  Where names have drive
// letters, "C:" prefixes and '\\' separators count.  False when the word is
// skipped (too long, or no directory to start from).
bool absolute_name(std::string& result, std::string_view word, const char* directory,
                   const platform_traits& traits);

// Rewrites, in place, the ':' and ';' separators of a path list into
// `delimiter`, keeping drive letters (C:/x) and double-quoted elements whole
// where the traits have drive letters; elsewhere only ':' separates.
void convert_path_list(std::string& text, char delimiter, const platform_traits& traits);

// File-name arithmetic shared by the driver and the path functions.
#pragma once

#include <string>

#include "platform.h"

// The absolute form of `name` relative to `directory`, with '/' separators
// and "." and ".." components resolved textually.  With drive letters on,
// "C:..." names keep their drive and '\\' counts as a separator.
std::string absolute_path(const std::string& directory, const std::string& name,
                          const platform_traits& traits);

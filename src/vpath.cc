// The vpath directive as the reader meets it.  The directory search builds
// its lists from these records once the makefiles are read.
#include "read.h"

std::vector<vpath_request> vpath_requests;

void vpath_directive(const char* pattern, const char* directories) {
  vpath_request request;
  request.has_pattern = pattern != nullptr;
  request.has_directories = directories != nullptr;
  if (pattern) request.pattern = pattern;
  if (directories) request.directories = directories;
  vpath_requests.push_back(std::move(request));
}

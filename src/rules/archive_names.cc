// The archive(member) name form.  See archive_names.h.
#include "rules/archive_names.h"

#include <cstring>

#include "base/messages.h"
#include "vars/expand.h"

// Recognises names of the form archive(member) and splits them at the first '('. The splitter
// checks only for that '(', so callers test the name first when it may be a plain one.
bool looks_like_archive_member(const char* name) {
  const char* open = strchr(name, '(');
  if (open == nullptr || open == name) return false;
  size_t tail = strlen(open);
  if (open[tail - 1] != ')' || tail <= 2) return false;
  if (open[1] == '(' && tail >= 4 && open[tail - 2] == ')')
    report_fatal(expansion.message_location, "attempt to use unsupported feature: '%s'", name);
  return true;
}

void ar_parse_name(const char* name, std::string& archive, std::string& member) {
  const char* open = strchr(name, '(');
  if (open == nullptr) report_fatal(nullptr, "Internal: ar_parse_name: bad name '%s'", name);
  archive.assign(name, open);
  const char* first = open + 1;
  const char* last = name + strlen(name);  // the byte after the member
  // For a name ending in '(' nothing follows to drop, and the member stays empty.
  if (last > first) --last;
  member.assign(first, last);
}

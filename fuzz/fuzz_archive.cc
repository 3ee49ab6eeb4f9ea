// Scans the input as an archive held in memory; the visitor checks what
// every member header promises against the bytes there are, and matches a
// name against each member.
#include <cstdint>
#include <cstdlib>

#include "archive.h"
#include "fuzz_support.h"

namespace {

struct scan_state {
  size_t size;
  unsigned members;
};

int visit(const archive_member& member, void* argument) {
  auto* state = static_cast<scan_state*>(argument);
  // The reader promises never to hand out a header outside the data.
  if (member.header_position >= state->size || member.data_position > state->size) abort();
  ++state->members;
  archive_member_matches("dir/member.o", member);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start_up();
  scan_state state{size, 0};
  archive_field_error error;
  try {
    scan_archive_memory(data, size, visit, &state, &error);
  } catch (const fuzz_exit&) {
  }
  return 0;
}

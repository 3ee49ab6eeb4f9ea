// Scans the input as an archive held in memory; the visitor checks what
// every member header promises against the bytes there are, and matches a
// name against each member.  Then the input is written to a file, and a
// member of it is touched, dated and matched by pattern the way the update
// engine does: touching may change the member's date field and nothing
// else.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "rules/archive.h"
#include "rules/names.h"

namespace {

struct scan_state {
  size_t size;
  std::vector<uint64_t> headers;
  std::string first_name;
};

int visit(const archive_member& member, void* argument) {
  auto* state = static_cast<scan_state*>(argument);
  // The reader promises never to hand out a header outside the data.
  if (member.header_position >= state->size || member.data_position > state->size) abort();
  if (state->headers.empty()) state->first_name = member.name;
  state->headers.push_back(member.header_position);
  archive_member_matches("dir/member.o", member);
  return 0;
}

std::string read_file(const char* name) {
  std::string bytes;
  if (FILE* f = fopen(name, "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    fclose(f);
  }
  return bytes;
}

// Touching rewrote at most the 12-byte date field of one member header.
void check_touch(const std::string& before, const std::string& after, const scan_state& state) {
  constexpr size_t date_offset = 16, date_size = 12;
  bool ok = before.size() == after.size();
  size_t first = 0;
  while (ok && first < before.size() && before[first] == after[first]) ++first;
  if (ok && first < before.size()) {
    ok = false;
    for (uint64_t header : state.headers) {
      if (first < header + date_offset || first >= header + date_offset + date_size) continue;
      ok = memcmp(before.data() + header + date_offset + date_size,
                  after.data() + header + date_offset + date_size,
                  before.size() - (header + date_offset + date_size)) == 0;
      break;
    }
  }
  if (!ok) {
    fprintf(stderr, "fuzz: touching a member changed more than its date\n");
    abort();
  }
}

void touch_member(const uint8_t* data, size_t size, const scan_state& state) {
  FILE* f = fopen("lib.a", "wb");
  if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) {
    perror("fuzz: lib.a");
    abort();
  }
  const std::string member = state.first_name.empty() ? "member.o" : state.first_name;
  std::string before(reinterpret_cast<const char*>(data), size);
  // Touching forgets what was known of the archive, so the later questions
  // read it afresh.
  if (ar_member_touch("lib.a", member.c_str()) == 0) check_touch(before, read_file("lib.a"), state);
  archive_member_time(("lib.a(" + member + ")").c_str());
  free_name_seq(expand_archive_pattern("lib.a", "*.o", sizeof(name_seq)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start_up();
  scan_state state{size, {}, {}};
  archive_field_error error;
  try {
    scan_archive_memory(data, size, visit, &state, &error);
    touch_member(data, size, state);
  } catch (const fuzz_exit&) {
  }
  fuzz_reset_state();
  return 0;
}

// The build trace.  See timings.h.
#include "job/timings.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/settings.h"
#include "base/util.h"
#include "job/shared_file.h"
#include "platform/platform.h"

namespace {

// One per process. Lanes are tracked even when no trace is open, because `trace_recipe_started`
// does not look at the descriptor.
struct trace_state {
  shared_file file;
  int64_t run_start = 0;
  std::vector<bool> busy_lanes;  // lane i + 1 holds a running recipe
};
trace_state trace;

void write_whole(const std::string& text) { append_to_shared_file(trace.file, text, "the trace"); }

// The fields every event of this process shares.
std::string event_head(const char* name, const char* category, const char* phase, int lane) {
  // The object is left open: each caller appends its own fields and the closing brace.
  std::string out = "{\"name\":";
  append_json_string(out, name);
  out += ",\"cat\":\"";
  out += category;
  out += "\",\"ph\":\"";
  out += phase;
  out += "\",\"pid\":" + std::to_string(os_process_id()) + ",\"tid\":" + std::to_string(lane);
  return out;
}

// `args` is the inside of a JSON object without its braces. `after` goes out in the same write as
// the event, so no other process can get between an event and its separator.
void write_span(const char* name, const char* category, int64_t start, int64_t end, int lane,
                const std::string& args, const char* after) {
  std::string out = event_head(name, category, "X", lane);
  out += ",\"ts\":" + std::to_string(start) + ",\"dur\":" + std::to_string(end - start);
  out += ",\"args\":{" + args + "}}";
  out += after;
  write_whole(out);
}

}  // namespace

int64_t trace_clock_now() {
  int64_t seconds = 0;
  int32_t nanoseconds = 0, resolution = 0;
  os_clock_now(seconds, nanoseconds, resolution);
  // Whole microseconds, the rest cut off: 2 s and 345678 ns give 2000345.
  return seconds * 1000000 + nanoseconds / 1000;
}

void open_build_trace(const char* startup_directory) {
  if (!switches.timings_file && !switches.timings_shared) return;
  // Taken before the file is opened, so that the owner's closing span covers the opening too.
  trace.run_start = trace_clock_now();
  bool fresh = false;
  if (!open_shared_file(trace.file, switches.timings_file, switches.timings_shared, startup_directory,
                        fresh)) {
    // An empty path means the switch named no file, so there is no failure to warn about.
    if (trace.file.path.empty()) return;
    std::string reason = os_error_text(os_last_error());
    report_error(nullptr, "warning: cannot open the trace '%s': %s", trace.file.path.c_str(),
                 reason.c_str());
    return;
  }
  // Only the owner's first run begins the array; a restarted run or a sub-make appends to one
  // already begun, and a second head would break the JSON.
  if (fresh) write_whole("{\"traceEvents\":[\n");
  std::string label = std::string(run.program_name) + "[" + std::to_string(run.recursion_level) + "]";
  std::string out = event_head("process_name", "__metadata", "M", 0);
  out += ",\"args\":{\"name\":";
  append_json_string(out, label.c_str());
  // The trailing comma is sound because the owner's last element is still to come.
  out += "}},\n";
  write_whole(out);
}

bool build_trace_open() { return trace.file.fd >= 0; }

void trace_phase(const char* name, int64_t start) {
  if (trace.file.fd < 0) return;
  std::string args = "\"level\":" + std::to_string(run.recursion_level);
  write_span(name, "phase", start, trace_clock_now(), 0, args, ",\n");
}

int trace_recipe_started() {
  // The lowest free lane is reused, so the trace shows no more lanes than recipes ran at once:
  // with lanes 1 and 3 busy the next is 2. Lane 0 is kept for the process's own spans.
  size_t lane = 0;
  while (lane < trace.busy_lanes.size() && trace.busy_lanes[lane]) ++lane;
  if (lane == trace.busy_lanes.size()) trace.busy_lanes.push_back(false);
  trace.busy_lanes[lane] = true;
  return static_cast<int>(lane + 1);
}

void trace_recipe_finished(const char* target, int64_t start, int lane, bool succeeded,
                           bool recursive) {
  // The lane is released before the check for an open trace, since it was taken without one. A
  // lane of 0 or one never handed out is ignored.
  if (lane > 0 && static_cast<size_t>(lane) <= trace.busy_lanes.size())
    trace.busy_lanes[static_cast<size_t>(lane - 1)] = false;
  if (trace.file.fd < 0) return;
  std::string args = "\"target\":";
  append_json_string(args, target);
  args += ",\"level\":" + std::to_string(run.recursion_level) + ",\"slot\":" + std::to_string(lane);
  if (run.message_directory) {
    args += ",\"directory\":";
    append_json_string(args, run.message_directory);
  }
  args += succeeded ? ",\"status\":\"ok\"" : ",\"status\":\"failed\"";
  if (recursive) args += ",\"recursive\":true";
  write_span(target, "recipe", start, trace_clock_now(), lane, args, ",\n");
}

void close_build_trace() {
  // A sub-make only closes its descriptor; ending the array here would cut off the events of
  // processes still writing.
  if (trace.file.fd < 0) return;
  if (trace.file.owner) {
    // The owner's whole run is the last element: it ends the array.
    std::string args = "\"level\":" + std::to_string(run.recursion_level);
    // Nothing may be appended after this, as it would land behind the end of the JSON.
    write_span("build", "run", trace.run_start, trace_clock_now(), 0, args,
               "\n],\"displayTimeUnit\":\"ms\"}\n");
  }
  // This resets the descriptor to -1, so later events are dropped and a second close does nothing.
  close_shared_file(trace.file);
}

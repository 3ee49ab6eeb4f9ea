// The stand-in seam: see standin_seam.h.  Every operation here replaces the
// POSIX one of the same name and answers from `standin` alone.
#include "standin_seam.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

// Simulates processes, files, jobserver tokens and time in one global table and answers the
// platform calls from it. Starting a command finds its effect, from the script or a few known
// programs, and queues a child with a computed end time. Waiting takes the child that ends first,
// moves the clock up to that end, and only then makes its files and reports its exit. File status,
// listing, touch and unlink calls work on the same table under normalised names. standin_reset has
// to come first, since it adds the "." entry that is the parent of top-level names and learns the
// directory to strip from full paths.
standin_world standin;

namespace {

// A started child that has not been waited for.
struct standin_child {
  os_process process;
  // An index stays good while standin.runs grows; a pointer into that vector would not.
  size_t run;  // its entry in standin.runs
  int64_t ends;
  // A copy of its own, so os_terminate can alter one child without changing the script for later
  // runs.
  standin_command does;
};

// Kept in start order, which first_to_end relies on to settle ties.
std::vector<standin_child> children;
// Not set back by standin_reset, so a number is not used again in a later case; -1 stays free to
// mean a failed start.
os_process next_process = 100;
std::string working_directory;  // the real one, to strip from full paths

void note_problem(const std::string& text) { standin.problems.push_back(text); }

// Gives the key used in standin.files: empty and "." parts are dropped, so "./a//b/" becomes
// "a/b", and a path with nothing left becomes ".". With the working directory "/w", "/w/a.o"
// becomes "a.o", while "/w2/a.o" is not stripped because the character after the prefix must be a
// slash. ".." is kept as an ordinary part.
std::string normalise(const char* path) {
  std::string text = path;
  // The directory cache keys listings by full path, which begins with the
  // real working directory.
  if (!working_directory.empty() &&
      text.compare(0, working_directory.size(), working_directory) == 0 &&
      (text.size() == working_directory.size() || text[working_directory.size()] == '/'))
    text.erase(0, working_directory.size());
  else if (!text.empty() && text[0] == '/')
    note_problem(std::string("absolute path outside the working directory: ") + path);
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find('/', i);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(i, end - i);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    i = end + 1;
  }
  return out.empty() ? "." : out;
}

// "a/b/c" gives "a/b" and "a" gives ".". The parent of "." is "." again, so loops that climb must
// stop there.
std::string parent_of(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? "." : name.substr(0, slash);
}

// Why `name` cannot be had: ENOTDIR when something above it is no
// directory, else ENOENT.
int missing_error(const std::string& name) {
  // Climbs past names that are absent too: for "f/x/y" with a regular file "f", "f/x" is not in
  // the table but "f" is, and the answer is ENOTDIR.
  for (std::string up = parent_of(name); up != "."; up = parent_of(up)) {
    auto it = standin.files.find(up);
    if (it != standin.files.end() && !it->second.directory) return ENOTDIR;
  }
  return ENOENT;
}

// A directory's time moves when a name in it comes or goes.
void touch_parent(const std::string& name) {
  auto it = standin.files.find(parent_of(name));
  if (it != standin.files.end()) it->second.mtime = standin.clock;
}

// Makes or touches the name at the clock's time; false (error set) when its
// directory is missing or it is a directory already.
bool make_name(const std::string& name, bool directory) {
  // Unlike add_entry, this does not fill in missing directories, so a command that writes below
  // one fails as it would on a disk.
  auto parent = standin.files.find(parent_of(name));
  if (parent == standin.files.end() || !parent->second.directory) {
    errno = missing_error(name);
    return false;
  }
  auto it = standin.files.find(name);
  if (it != standin.files.end() && it->second.directory != directory) {
    errno = it->second.directory ? EISDIR : EEXIST;
    return false;
  }
  if (it == standin.files.end()) {
    standin.files[name] = standin_file{directory, standin.clock};
    touch_parent(name);
  } else {
    // The directory's set of names has not changed, so its own time stays.
    it->second.mtime = standin.clock;
  }
  return true;
}

// Sets up the table without regard to the clock. Missing directories above the name get the same
// time, so "out/prog" at 200 also adds "out" at 200; adding "out" at 900 afterwards replaces that.
// A directory already listed keeps its time, unlike in make_name.
void add_entry(const std::string& name, bool directory, int64_t mtime) {
  std::string key = normalise(name.c_str());
  for (std::string up = parent_of(key); up != "."; up = parent_of(up))
    if (!standin.files.count(up)) standin.files[up] = standin_file{true, mtime};
  standin.files[key] = standin_file{directory, mtime};
}

// ---------------------------------------------------------------------------
// Commands.

bool is_shell(const char* program) {
  const char* base = strrchr(program, '/');
  base = base ? base + 1 : program;
  return strcmp(base, "sh") == 0;
}

// The text a command is scripted by, and whether it was started directly.
std::string command_text(char* const* argv, bool& direct) {
  // Only the exact form of three words counts as a shell line. The words are tested in order, so a
  // shorter list is not read past its closing null.
  direct = !(argv[0] && argv[1] && argv[2] && !argv[3] && is_shell(argv[0]) &&
             (strcmp(argv[1], "-c") == 0 || strcmp(argv[1], "-ec") == 0));
  if (!direct) return argv[2];
  std::string text;
  for (char* const* a = argv; *a; ++a) {
    if (a != argv) text += ' ';
    text += *a;
  }
  return text;
}

// The few programs the stand-in understands without a script.
bool understood(char* const* argv, standin_command& does) {
  std::string program = argv[0];
  std::vector<std::string> rest;
  for (char* const* a = argv + 1; *a; ++a) rest.push_back(*a);
  if (program == "touch" || program == "mkdir") {
    // Every word after the program is taken as a name. The slash added for mkdir is what end_child
    // recognises a directory by: "mkdir out" makes "out/".
    for (const std::string& name : rest)
      does.makes.push_back(program == "mkdir" ? name + "/" : name);
    return true;
  }
  if (program == "echo") {
    for (size_t i = 0; i < rest.size(); ++i) does.prints += (i ? " " : "") + rest[i];
    does.prints += '\n';
    return true;
  }
  if (program == "true") return true;
  if (program == "false") {
    does.exit_code = 1;
    return true;
  }
  return false;
}

// The child's end: what it makes gets the clock's time.
void end_child(const standin_child& child, os_exit_info& info) {
  for (const std::string& made : child.does.makes) {
    // Looked at before normalise, which drops the trailing slash.
    bool directory = !made.empty() && made.back() == '/';
    std::string name = normalise(made.c_str());
    // make_name leaves the reason in errno. The exit code stays as scripted; the failure shows up
    // in problems.
    if (!make_name(name, directory))
      note_problem("'" + standin.runs[child.run].command + "' cannot make " + made + ": " +
                   strerror(errno));
  }
  standin.runs[child.run].ended = standin.clock;
  --standin.running;
  info.process = child.process;
  // A signal takes precedence: a killed child reports exit code 0 whatever the script gives.
  info.exit_code = child.does.signal ? 0 : child.does.exit_code;
  info.signal = child.does.signal;
  info.core_dumped = false;
  info.launch_error = 0;
}

// The child that ends first (the earliest started among equals).
std::vector<standin_child>::iterator first_to_end() {
  // The strict comparison below keeps the earlier of two equal ends: with ends 1003, 1001 and 1001
  // the second child is chosen. Callers check for an empty list first, as the result could not be
  // dereferenced.
  auto first = children.begin();
  for (auto it = children.begin(); it != children.end(); ++it)
    if (it->ends < first->ends) first = it;
  return first;
}

}  // namespace

void standin_reset(int64_t clock) {
  standin = standin_world{};
  standin.clock = clock;
  standin.files["."] = standin_file{true, clock};
  children.clear();
  // This asks for the real directory. If that fails, nothing is stripped and full paths are noted
  // as problems.
  if (!os_get_cwd(working_directory)) working_directory.clear();
}

void standin_add_file(const std::string& name, int64_t mtime) { add_entry(name, false, mtime); }

void standin_add_directory(const std::string& name, int64_t mtime) { add_entry(name, true, mtime); }

// The pointer leads into standin.files itself and holds until that entry is erased or the world is
// reset.
const standin_file* standin_find(const std::string& name) {
  auto it = standin.files.find(normalise(name.c_str()));
  return it == standin.files.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// Processes.

os_process os_spawn(const os_spawn_request& request, int& error) {
  bool direct = false;
  std::string text = command_text(request.argv, direct);
  // Recorded before the outcome is known, so a command that cannot start is listed too, with its
  // end left at -1.
  standin.runs.push_back({text, standin.clock, -1});
  standin_command does;
  // The script comes first, even for a program understood would accept. A shell line has no other
  // source, because understood is tried only for direct starts.
  auto scripted = standin.script.find(text);
  if (scripted != standin.script.end()) {
    does = scripted->second;
  } else if (!direct || !understood(request.argv, does)) {
    // The child still starts and ends, with the status a shell gives for a command not found.
    note_problem("command not in the script: " + text);
    does.exit_code = 127;
  }
  // Leaves before a child is queued or counted, so there is nothing to wait for afterwards.
  if (does.start_error) {
    error = does.start_error;
    return -1;
  }
  if (request.out_fd >= 0 || request.err_fd >= 0)
    note_problem("output capture is not modelled: " + text);
  if (!does.prints.empty()) {
    // Flushed at once, so the text does not sit in the stdio buffer behind output written later by
    // another route.
    fputs(does.prints.c_str(), stdout);
    fflush(stdout);
  }
  children.push_back(
      {next_process++, standin.runs.size() - 1, standin.clock + does.duration, does});
  if (++standin.running > standin.most_running) standin.most_running = standin.running;
  return children.back().process;
}

bool os_wait_any(bool block, os_exit_info& info) {
  if (children.empty()) {
    errno = ECHILD;
    return false;
  }
  auto child = first_to_end();
  if (child->ends > standin.clock) {
    // Children are running but none is due; errno is left alone, which tells this apart from
    // ECHILD above.
    if (!block) return false;
    // Time jumps straight to the end of that child. If two children end at 1001, the first wait
    // moves the clock from 1000 and the second finds its child already due.
    standin.clock = child->ends;
  }
  // Copied out because erase invalidates the iterator, and end_child still needs the data.
  standin_child ended = *child;
  children.erase(child);
  end_child(ended, info);
  return true;
}

void os_terminate(os_process process, int signal) {
  for (standin_child& child : children) {
    if (child.process != process) continue;
    // The child stays queued and becomes due now, so it must still be waited for; it then reports
    // the signal and makes no files.
    child.ends = standin.clock;
    child.does.signal = signal;
    child.does.makes.clear();
  }
}

void os_terminate_tree(os_process process, int signal) { os_terminate(process, signal); }

os_process os_open_pipe(const os_spawn_request& request, int& read_fd, int& error) {
  bool direct = false;
  note_problem("$(shell) is not modelled: " + command_text(request.argv, direct));
  read_fd = -1;
  error = ENOSYS;
  return -1;
}

std::string os_signal_text(int signal) {
  const char* text = strsignal(signal);
  return text ? text : "Signal " + std::to_string(signal);
}

std::string os_launch_error_text(int code) { return strerror(code); }

bool os_process_table_full(int) { return false; }

void os_run_and_exit(char* const*, char* const*, const char*) {
  note_problem("a restart is not modelled");
  errno = ENOSYS;
}

double os_load_average() {
  note_problem("the load average is not modelled");
  errno = ENOSYS;
  return -1;
}

// ---------------------------------------------------------------------------
// The jobserver: a count of free tokens.  A wait for a token with none free
// lasts until the next child ends.

bool os_jobserver_style_ok(const char* style) {
  return strcmp(style, "fifo") == 0 || strcmp(style, "pipe") == 0;
}

bool os_jobserver_create(unsigned slots, const char*, std::string& auth) {
  standin.jobserver_open = true;
  standin.tokens_created = standin.tokens_free = slots;
  auth = "fifo:standin-jobserver";
  return true;
}

bool os_jobserver_create_pipe(unsigned slots, std::string& auth) {
  bool created = os_jobserver_create(slots, nullptr, auth);
  // Set after the call, which writes its own text to auth. Both styles share the same counter, and
  // no descriptor is opened.
  auth = "3,4";
  return created;
}

bool os_jobserver_open(const char* auth) {
  note_problem(std::string("joining a jobserver is not modelled: ") + auth);
  errno = EINVAL;
  return false;
}

bool os_jobserver_acquire() {
  if (!standin.jobserver_open) note_problem("token wanted with no jobserver");
  if (standin.tokens_free > 0) {
    --standin.tokens_free;
    // With 3 created and 1 left free after this one, 2 are taken.
    unsigned taken = standin.tokens_created - standin.tokens_free;
    if (taken > standin.most_tokens_taken) standin.most_tokens_taken = taken;
    return true;
  }
  if (children.empty()) {
    note_problem("waits for a token with no token free and no child running");
    errno = EDEADLK;
    return false;
  }
  auto child = first_to_end();
  // Stands for the time spent blocked. With ends at 1005 and 1003 the clock goes to 1003, and the
  // false result lets a following os_wait_any find that child due, even without blocking.
  if (child->ends > standin.clock) standin.clock = child->ends;
  return false;
}

bool os_jobserver_release() {
  if (standin.tokens_free >= standin.tokens_created)
    note_problem("a token was given back that was never taken");
  ++standin.tokens_free;
  return true;
}

// Takes every free token at once; a result below tokens_created means some are still held.
unsigned os_jobserver_collect() {
  unsigned free = standin.tokens_free;
  standin.tokens_free = 0;
  return free;
}

void os_jobserver_close() { standin.jobserver_open = false; }

// ---------------------------------------------------------------------------
// The clock and file status.

int64_t os_time_seconds() { return standin.clock; }

void os_clock_now(int64_t& seconds, int32_t& nanoseconds, int32_t& resolution) {
  seconds = standin.clock;
  nanoseconds = 0;
  resolution = 1;
}

bool os_stat(const char* path, os_file_status& status) {
  std::string name = normalise(path);
  auto it = standin.files.find(name);
  if (it == standin.files.end()) {
    errno = missing_error(name);
    status = os_file_status{os_file_missing, 0, 0};
    return false;
  }
  status.type = it->second.directory ? os_file_directory : os_file_regular;
  status.mtime_seconds = it->second.mtime;
  status.mtime_nanoseconds = 0;
  return true;
}

// The stand-in's files are names with times; it opens none, so no
// descriptor has a status here.
bool os_fstat(int, os_file_status& status, uint64_t& size) {
  status = os_file_status{os_file_missing, 0, 0};
  size = 0;
  errno = EBADF;
  return false;
}

// There are no symbolic links here.
bool os_newest_link_time(const char*, int64_t&, int32_t&) { return false; }

int os_unlink(const char* path) {
  std::string name = normalise(path);
  auto it = standin.files.find(name);
  if (it == standin.files.end()) {
    errno = missing_error(name);
    return -1;
  }
  if (it->second.directory) {
    errno = EISDIR;
    return -1;
  }
  standin.files.erase(it);
  touch_parent(name);
  return 0;
}

const char* os_touch(const char* path) {
  // A non-null result names the step that failed, with the reason in errno. The clock does not
  // move, so files touched one after another get the same time.
  return make_name(normalise(path), false) ? nullptr : "open";
}

// ---------------------------------------------------------------------------
// Directories.

struct os_dir_stream {
  // Filled when the directory is opened, so changes to the table during reading do not disturb it.
  std::vector<std::pair<std::string, uint8_t>> entries;
  size_t next = 0;
};

os_dir_stream* os_open_dir(const char* directory) {
  std::string name = normalise(directory);
  auto it = standin.files.find(name);
  if (it == standin.files.end() || !it->second.directory) {
    errno = it == standin.files.end() ? missing_error(name) : ENOTDIR;
    return nullptr;
  }
  auto* stream = new os_dir_stream;
  stream->entries.push_back({".", os_dir_entry_directory});
  stream->entries.push_back({"..", os_dir_entry_directory});
  // Only direct members are listed: for "out", "out/prog" appears as "prog", but "out/d/x" does
  // not. "." is skipped because it is its own parent. A top-level name has no slash, and npos + 1
  // wraps to 0, which keeps it whole.
  for (const auto& [file, entry] : standin.files)
    if (file != "." && parent_of(file) == name)
      stream->entries.push_back({file.substr(file.rfind('/') + 1),
                                 entry.directory ? os_dir_entry_directory : os_dir_entry_other});
  return stream;
}

const char* os_read_dir(os_dir_stream* stream, uint8_t* type) {
  // Cleared so that null with errno 0 means the end of the listing, as with readdir. The returned
  // name belongs to the stream and lasts until os_close_dir.
  errno = 0;
  if (stream->next == stream->entries.size()) return nullptr;
  const auto& entry = stream->entries[stream->next++];
  *type = entry.second;
  return entry.first.c_str();
}

void os_close_dir(os_dir_stream* stream) { delete stream; }

bool os_dir_identity(const char* path, os_directory_identity& identity) {
  std::string name = normalise(path);
  auto it = standin.files.find(name);
  if (it == standin.files.end() || !it->second.directory) {
    errno = it == standin.files.end() ? missing_error(name) : ENOTDIR;
    return false;
  }
  // Only the time can change for a given directory; touch_parent moves it when a name is added or
  // removed.
  identity.dev = 1;
  identity.ctime = 0;
  identity.mtime = it->second.mtime;
  return true;
}

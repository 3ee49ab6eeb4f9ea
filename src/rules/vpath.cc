// Directory search.  The reader records vpath directives as it meets them;
// the search lists are built from those records, VPATH and GPATH once every
// makefile is read, so that a directive and the variables see the same
// directory cache.
#include "rules/vpath.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/escapes.h"
#include "base/messages.h"
#include "base/paths.h"
#include "base/strcache.h"
#include "base/util.h"
#include "platform/platform.h"
#include "rules/dircache.h"
#include "rules/files.h"
#include "rules/names.h"
#include "vars/expand.h"
#include "vars/functions.h"

namespace {

// A vpath directive as the reader met it.
struct vpath_request {
  std::string pattern;
  std::string directories;
  // These two flags tell an absent argument from an empty one; define_vpath gets null for an
  // absent one and then removes lists instead of adding.
  bool has_pattern;
  bool has_directories;
};

// One search list: the directories tried for names matching a pattern.
struct search_path {
  const char* pattern;  // interned; "%" for VPATH and GPATH
  const char* percent;  // the pattern's '%', or null for a literal name
  std::vector<const char*> directories;  // interned through the directory cache
  // Lets gpath_covers turn down a longer path without comparing any directory.
  size_t longest_directory;
};

// The requests stay after the lists are built, so build_vpath_lists can run again from the same
// records. A null VPATH or GPATH list means that the variable named no directory to search.
struct vpath_state {
  std::vector<vpath_request> vpath_requests;  // the directives, in the order they were read
  // The search lists, built once the makefiles are read.
  std::vector<search_path> vpath_list;               // vpath directives, in definition order
  std::unique_ptr<search_path> vpath_variable_list;  // VPATH
  std::unique_ptr<search_path> gpath_list;           // GPATH
};
vpath_state vpaths;

bool is_separator(char c, const platform_traits& traits) {
  return c == '/' || (traits.drive_letters && c == '\\');
}

// Null when the text names no directory worth searching.
std::unique_ptr<search_path> make_search_path(const char* pattern, const char* text) {
  std::vector<std::string> elements = split_search_directories(text, host_traits());
  // Because of this return, a search_path holds at least one directory, and print_directories can
  // count on its last entry to end the line.
  if (elements.empty()) return nullptr;
  auto path = std::make_unique<search_path>();
  path->pattern = strcache_intern(pattern);
  // This may replace the stored pattern with one free of escapes, so it works on the field itself
  // and the '%' position belongs to the final text.
  path->percent = find_percent_interned(&path->pattern);
  path->longest_directory = 0;
  for (const std::string& element : elements) {
    path->directories.push_back(directory_name(element.c_str()));
    if (element.size() > path->longest_directory) path->longest_directory = element.size();
  }
  return path;
}

// The pattern a vpath directive names, in the form records keep.
void interned_pattern(const char* text, const char** pattern, const char** percent) {
  *pattern = strcache_intern(text);
  *percent = find_percent_interned(pattern);
}

// Null directories remove lists: all of them without a pattern, otherwise those with that pattern.
// Given directories are appended as a new list even if the pattern already has one, so the earlier
// list is tried first.
void define_vpath(const char* pattern, const char* directories) {
  if (directories == nullptr) {
    if (pattern == nullptr) {
      vpaths.vpath_list.clear();
      return;
    }
    const char* wanted;
    const char* wanted_percent;
    interned_pattern(pattern, &wanted, &wanted_percent);
    std::vector<search_path> kept;
    for (search_path& path : vpaths.vpath_list) {
      // Escapes are gone from stored patterns, so "a\%b" and "a%b" hold the same text. The offset
      // of the '%' tells them apart: -1 for the literal name, 1 for the pattern.
      bool same = std::strcmp(path.pattern, wanted) == 0 &&
                  (path.percent ? path.percent - path.pattern : -1) ==
                      (wanted_percent ? wanted_percent - wanted : -1);
      // Lists that stay are moved over in their old order, which is the order of the search.
      if (!same) kept.push_back(std::move(path));
    }
    vpaths.vpath_list = std::move(kept);
    return;
  }
  if (std::unique_ptr<search_path> path = make_search_path(pattern ? pattern : "%", directories))
    vpaths.vpath_list.push_back(std::move(*path));
}

// The variable's value as "$(strip $(NAME))" gives it.
std::string stripped_value(const char* name) {
  // Going through the expander also expands references inside the value. A value of blanks alone
  // comes back empty, and build_vpath_lists then keeps no list for it.
  std::string reference = std::string("$(strip $(") + name + "))";
  return expand_text(reference.c_str());
}

// Looks for the name under one list's directories.
const char* search_one_path(const search_path& path, const char* name, file_time* mtime,
                            unsigned* directory_index) {
  const platform_traits& traits = host_traits();
  file_entry* own = find_file_entry(name);
  // Decides how far a file entry counts as a hit below: a name that is itself a target accepts
  // only candidates that are targets too.
  bool name_not_target = own == nullptr || !(own->flags & file_is_target);

  const char* base = name;
  for (const char* p = name; *p; ++p)
    if (is_separator(*p, traits)) base = p + 1;
  // Length of the directory part without its slash: "sub/foo.c" has its base at 4, so this is 3.
  // Under the directory "src" the candidate grows to "src/sub/" and then "src/sub/foo.c".
  size_t directory_part = base > name ? size_t(base - name - 1) : 0;

  std::string candidate;
  for (unsigned i = 0; i < path.directories.size(); ++i) {
    candidate = path.directories[i];
    if (base > name) {
      candidate += '/';
      candidate.append(name, directory_part);
    }
    if (!candidate.empty() && candidate.back() == '\\') candidate.back() = '/';
    if (candidate.empty() || candidate.back() != '/') candidate += '/';
    // Leaves out the slash just before the base name: 7 for "src/sub/".
    size_t directory_length = candidate.size() - 1;
    candidate += base;

    // A candidate that has a file entry need not exist on disk, since it may still have to be
    // made.
    if (file_entry* found = find_file_entry(candidate.c_str())) {
      if (name_not_target || (found->flags & file_is_target)) {
        if (mtime) {
          // Only the two special times are passed on; for any other the caller gets "unknown" and
          // has to find out the time itself.
          file_time known = found->known_mtime;
          *mtime = known == file_time_very_old || known == file_time_newest ? known
                                                                            : file_time_unknown;
        }
        if (directory_index) *directory_index = i;
        return strcache_intern(candidate.c_str());
      }
    }

    std::string directory(candidate, 0, directory_length);
    // For the directory "/" the cut leaves nothing, so the root is put back.
    if (directory.empty()) directory.push_back('/');
    if (!dir_file_exists(directory.c_str(), base)) continue;
    os_file_status status;
    // The directory cache may be behind the disk, so a hit there counts only once the file itself
    // can be read.
    if (!os_stat(candidate.c_str(), status)) continue;
    if (mtime)
      *mtime = file_time_from_seconds(candidate.c_str(), status.mtime_seconds,
                                      status.mtime_nanoseconds);
    if (directory_index) *directory_index = i;
    return strcache_intern(candidate.c_str());
  }
  return nullptr;
}

void print_directories(const search_path& path) {
  char separator = host_traits().path_list_separator;
  for (size_t i = 0; i < path.directories.size(); ++i)
    printf("%s%c", path.directories[i], i + 1 == path.directories.size() ? '\n' : separator);
}

}  // namespace

std::vector<std::string> split_search_directories(const char* text,
                                                  const platform_traits& traits) {
  // Where ';' may be part of a name, elements end at ':' and blanks only.
  const char separator = traits.drive_letters ? ';' : ':';
  std::string list = text;
  // Blanks become separators, so one loop handles both; the empty elements that repeated blanks
  // produce are skipped below.
  for (char& c : list)
    if (c == ' ' || c == '\t') c = separator;
  convert_path_list(list, separator, traits);

  std::vector<std::string> directories;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(separator, start);
    if (end == std::string::npos) end = list.size();
    std::string element = list.substr(start, end - start);
    start = end + 1;
    if (element.empty()) continue;

    // Keeps the slash of "c:/", because "c:" without it means the current directory of that drive.
    bool drive_root = traits.drive_letters && (element.size() == 2 || element.size() == 3) &&
                      element[1] == ':';
    // "/" alone is the root, not an empty name.
    if (!drive_root && element.size() > 1 && element.back() == '/') element.pop_back();
    // Tested after the slash is cut, so "./" is dropped as well. The elements "src/", "./" and
    // "lib" thus leave "src" and "lib".
    if (element == ".") continue;
    directories.push_back(std::move(element));
  }
  return directories;
}

// Only copies the arguments. Null directories and a null pattern are recorded as such, and the
// effect comes when build_vpath_lists replays the record.
void vpath_directive(const char* pattern, const char* directories) {
  vpath_request request;
  request.has_pattern = pattern != nullptr;
  request.has_directories = directories != nullptr;
  if (pattern) request.pattern = pattern;
  if (directories) request.directories = directories;
  vpaths.vpath_requests.push_back(std::move(request));
}

// Drops the recorded directives along with the lists, so a later build starts from nothing.
void reset_vpath_lists() { vpaths = vpath_state{}; }

void build_vpath_lists() {
  // Replaying in reading order makes a removing directive act only on the directives before it;
  // clearing first keeps a second build from doubling the lists.
  vpaths.vpath_list.clear();
  for (const vpath_request& request : vpaths.vpath_requests)
    define_vpath(request.has_pattern ? request.pattern.c_str() : nullptr,
                 request.has_directories ? request.directories.c_str() : nullptr);

  std::string text = stripped_value("VPATH");
  vpaths.vpath_variable_list = text.empty() ? nullptr : make_search_path("%", text.c_str());
  text = stripped_value("GPATH");
  vpaths.gpath_list = text.empty() ? nullptr : make_search_path("%", text.c_str());
}

// GPATH does not count here, as vpath_search never looks at its list.
bool vpath_in_effect() { return !vpaths.vpath_list.empty() || vpaths.vpath_variable_list; }

const char* vpath_search(const char* name, file_time* mtime, unsigned* record_index,
                         unsigned* directory_index) {
  if (!vpath_in_effect()) return nullptr;
  const platform_traits& traits = host_traits();
  // Names that start at a root or a drive are never searched for. Testing name[0] first keeps an
  // empty name from being read past its end.
  if (is_separator(name[0], traits) || (traits.drive_letters && name[0] && name[1] == ':'))
    return nullptr;

  if (record_index) *record_index = 0;
  if (directory_index) *directory_index = 0;
  // Counts only the lists whose pattern matched and that gave no hit. If the first list does not
  // match, the second fails and the third hits, the index is 1.
  unsigned tried = 0;
  for (const search_path& path : vpaths.vpath_list) {
    if (!word_matches_pattern(path.pattern, path.percent, name)) continue;
    if (const char* found = search_one_path(path, name, mtime, directory_index)) {
      if (record_index) *record_index = tried;
      return found;
    }
    ++tried;
  }
  if (!vpaths.vpath_variable_list) return nullptr;
  const char* found = search_one_path(*vpaths.vpath_variable_list, name, mtime, directory_index);
  // A hit through VPATH gets the index after all matching vpath lists, so it ranks behind them.
  if (found && record_index) *record_index = tried;
  return found;
}

const char* library_search(const char* name, file_time* mtime) {
  static const char* const standard_directories[] = {"/lib", "/usr/lib", "."};
  constexpr unsigned standard_count = sizeof standard_directories / sizeof *standard_directories;
  // The name must begin with "-l"; the two characters are skipped without a check.
  const char* library_name = name + 2;  // after "-l"

  const char* best = nullptr;
  file_time best_mtime = file_time_unknown;
  // Hits through vpath and VPATH rank by their record index, so every one
  // of them beats the standard directories, which rank at the very top.
  uint32_t best_rank = 0;
  unsigned best_directory = 0;

  std::string patterns = expand_text("$(.LIBPATTERNS)");
  const char* cursor = patterns.c_str();
  size_t length;
  while (const char* word = next_word(&cursor, &length)) {
    std::string pattern(word, length);
    char* percent = find_unescaped_percent(pattern.data());
    if (percent == nullptr) {
      report_error(nullptr, ".LIBPATTERNS element '%s' is not a pattern", pattern.c_str());
      continue;
    }
    // "-lm" with the pattern "lib%.a" gives "libm.a".
    std::string candidate(pattern.data(), percent);
    candidate += library_name;
    candidate += percent + 1;

    file_time t = mtime_of_name(candidate.c_str());
    // A hit for the plain candidate name ends the search at once, even if an earlier pattern
    // already found a file in some other directory. The hits below are only remembered, and the
    // best one wins after all patterns are tried.
    if (t != file_time_nonexistent) {
      if (mtime) *mtime = t;
      return strcache_intern(candidate.c_str());
    }

    file_time found_mtime = file_time_unknown;
    unsigned record = 0, directory = 0;
    if (const char* found = vpath_search(candidate.c_str(), &found_mtime, &record, &directory)) {
      // The lower record index wins, then the lower directory index. On a full tie the hit of the
      // earlier pattern stays.
      if (!best || record < best_rank || (record == best_rank && directory < best_directory)) {
        best = found;
        best_mtime = found_mtime;
        best_rank = record;
        best_directory = directory;
      }
    }

    for (unsigned i = 0; i < standard_count; ++i) {
      // With three directories the ranks run from UINT32_MAX - 3 to UINT32_MAX - 1, so "/lib"
      // comes before "/usr/lib" whichever pattern matched.
      uint32_t rank = UINT32_MAX - standard_count + i;
      std::string path = std::string(standard_directories[i]) + "/" + candidate;
      file_time standard_mtime = mtime_of_name(path.c_str());
      if (standard_mtime == file_time_nonexistent) continue;
      if (!best || rank < best_rank) {
        best = strcache_intern(path.c_str());
        best_mtime = standard_mtime;
        best_rank = rank;
        best_directory = 0;
      }
    }
  }
  // Without a hit the caller's time is left untouched.
  if (best && mtime) *mtime = best_mtime;
  return best;
}

// The directory must match in full: with length 3, "src/a.c" is covered by "src" but not by "sr"
// or "src/x". The path need not end at that length.
bool gpath_covers(const char* path, size_t directory_length) {
  if (!vpaths.gpath_list || directory_length > vpaths.gpath_list->longest_directory) return false;
  for (const char* directory : vpaths.gpath_list->directories)
    if (std::strlen(directory) == directory_length &&
        std::strncmp(directory, path, directory_length) == 0)
      return true;
  return false;
}

void print_vpath_section() {
  fputs("\n# VPATH Search Paths\n\n", stdout);
  for (const search_path& path : vpaths.vpath_list) {
    printf("vpath %s ", path.pattern);
    print_directories(path);
  }
  if (vpaths.vpath_list.empty())
    fputs("# No 'vpath' search paths.\n", stdout);
  else
    printf("\n# %u 'vpath' search paths.\n", unsigned(vpaths.vpath_list.size()));

  if (!vpaths.vpath_variable_list) {
    fputs("\n# No general ('VPATH' variable) search path.\n", stdout);
  } else {
    fputs("\n# General ('VPATH' variable) search path:\n# ", stdout);
    print_directories(*vpaths.vpath_variable_list);
  }
}

// The program's own fnmatch and glob, compared case by case with the C
// library's, which the POSIX build uses and the Windows build replaces.
//
// A few answers of the C library are faults of its own and are not copied;
// they are pinned down in the *Differences tests below, and the random
// comparisons steer clear of them.

#include "platform/glob_match.h"

#include <dirent.h>
#include <fnmatch.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Translates the os_fnmatch bits into the C library's own, whose values need not be the same, so
// that both matchers run under the same rules.
int system_flags(int flags) {
  return ((flags & os_fnmatch_noescape) ? FNM_NOESCAPE : 0) |
         ((flags & os_fnmatch_pathname) ? FNM_PATHNAME : 0) |
         ((flags & os_fnmatch_period) ? FNM_PERIOD : 0);
}

// Each name brings its own leading space so that the text can follow the word "flags" directly:
// pathname with period gives " PATHNAME PERIOD", and 0 gives " none".
std::string flag_text(int flags) {
  std::string text;
  if (flags & os_fnmatch_noescape) text += " NOESCAPE";
  if (flags & os_fnmatch_pathname) text += " PATHNAME";
  if (flags & os_fnmatch_period) text += " PERIOD";
  return text.empty() ? " none" : text;
}

// Compares one pattern and name under every combination of flags.
void expect_fnmatch_agrees(const std::string& pattern, const std::string& name) {
  // Counting from 0 to 7 reaches all combinations as long as the three os_fnmatch flags are the
  // bits 1, 2 and 4; a flag with a higher value would need a higher limit here.
  for (int flags = 0; flags < 8; ++flags) {
    // Both functions return 0 for a match. The C library may return different nonzero values for
    // "no match" and for an error, so the results are reduced to match or no match before they are
    // compared.
    bool system = fnmatch(pattern.c_str(), name.c_str(), system_flags(flags)) == 0;
    bool own = fnmatch_pattern(pattern.c_str(), name.c_str(), flags) == 0;
    EXPECT_EQ(own, system) << "pattern \"" << pattern << "\" name \"" << name << "\" flags"
                           << flag_text(flags);
  }
}

TEST(Fnmatch, AgreesWithTheCLibrary) {
  // No expected answer is stored: the C library is the reference, and the names of a row mix ones
  // that should match with ones that should not.
  struct example {
    const char* pattern;
    std::vector<const char*> names;
  };
  // An example of backtracking is "a*b*c" with "abcbc": with the second '*' empty, the pattern's c
  // meets the first c and "bc" is left over, so the '*' has to grow to "cb" before the final c
  // fits.
  const example examples[] = {
      // Literals, '?', '*' and backtracking.
      {"abc", {"abc", "ab", "abcd", ""}},
      {"", {"", "a"}},
      {"a?c", {"abc", "ac", "a/c", "a.c"}},
      {"*", {"", "abc", ".x", "a/b", "/"}},
      {"a*b*c", {"abc", "aXbYc", "abcbc", "acb", "a/b/c"}},
      {"*a*a*a*b", {"aaaaaaaaaaaaaaaaaaaa", "aaab", "xaxaxab"}},
      {"**.c", {"x.c", ".c", "a/b.c"}},
      // Leading periods, at the start and after a slash.
      {".*", {".x", "x", ".", "..", "a/.x"}},
      {"*.c", {".c", "x.c", ".x.c"}},
      {"?x", {".x", "ax"}},
      {"[.]x", {".x"}},
      {"a/*", {"a/.x", "a/x", "a/b/c"}},
      {"a/?x", {"a/.x", "a/yx"}},
      {"a/[.]x", {"a/.x"}},
      {"a/.x", {"a/.x"}},
      {"*/*", {"a/b", "a/.b", "a/b/c", "/b"}},
      // Brackets.
      {"[abc]", {"a", "c", "d", ""}},
      {"[!abc]", {"a", "d", "/", "."}},
      {"[^abc]", {"a", "d"}},
      {"[]a]", {"]", "a", "b"}},
      {"[!]a]", {"]", "b"}},
      {"[a-c]", {"a", "b", "c", "d", "-"}},
      {"[c-a]", {"a", "b", "c"}},
      {"[a-]", {"a", "-", "b"}},
      {"[-a]", {"a", "-"}},
      {"[]-a]", {"]", "^", "a", "b"}},
      {"[--0]", {"-", ".", "/", "0"}},
      {"[a-c-e]", {"b", "d", "-"}},
      {"[/]", {"/"}},
      {"a[/]b", {"a/b"}},
      {"[\\]]", {"]", "\\"}},
      {"[\\a-c]", {"b", "\\"}},
      {"[a\\-c]", {"b", "-", "\\"}},
      {"[\x80-\xff]", {"\xe9", "a"}},
      // Classes, collating symbols and equivalence classes.
      {"[[:alpha:]]", {"a", "Z", "1", "_"}},
      {"[[:digit:][:upper:]]", {"5", "Q", "q"}},
      {"[[:alnum:]_]", {"_", "x", "-"}},
      {"[[:space:]]", {" ", "\t", "\n", "x"}},
      {"[[:blank:]]", {" ", "\t", "\n"}},
      {"[[:punct:]]", {"!", "/", "a", " "}},
      {"[[:print:]]", {" ", "~", "\x7f", "\x01"}},
      {"[[:graph:]]", {" ", "~"}},
      {"[[:cntrl:]]", {"\x01", "\x7f", "a"}},
      {"[[:xdigit:]]", {"f", "F", "g", "9"}},
      {"[[:lower:]]", {"a", "A"}},
      {"[![:alpha:]]", {"a", "1"}},
      {"[[:alpha:]-z]", {"-", "z", "5"}},
      {"[[:foo:]]", {"f", ":", "[]"}},
      {"[a[:foo:]]", {"a"}},
      {"[[:foo:]a]", {"a"}},
      {"[[:alpha]", {"a", ":", "["}},
      {"[[:z:]]", {"[]", "z"}},
      {"[[:a-b:]]", {"[]", "a"}},
      {"[[.a.]]", {"a", "b"}},
      {"[[.-.]a]", {"-", "a"}},
      {"[[.ab.]]", {"a"}},
      {"[a[.ab.]]", {"a"}},
      {"[[.a]", {"a", "[.", "[a"}},
      {"[[=a=]]", {"a", "b"}},
      {"[[=a]", {"a", "[", "="}},
      {"[a[=b=]]", {"a", "b"}},
      {"[a[=ab=]]", {"a", "a]"}},
      {"[a-[.c.]]", {"b", "d"}},
      {"[[.a.]-c]", {"b"}},
      {"[a-[=c=]]", {"b", "c", "="}},
      {"[[.a.]-]", {"a", "-"}},
      // An unterminated bracket is an ordinary '['.
      {"[", {"[", ""}},
      {"[ab", {"[ab", "a"}},
      {"a[", {"a["}},
      {"[!", {"[!"}},
      {"[]", {"[]", "]"}},
      {"[a-", {"[a-", "a"}},
      {"[[.a.]", {"[a", "[."}},
      {"*[", {"x[", "["}},
      // Escapes.
      {"\\*", {"*", "x", "\\*"}},
      {"\\a", {"a", "\\a"}},
      {"a\\", {"a\\", "a"}},
      {"\\", {"\\", ""}},
      {"[\\", {"[\\", "\\"}},
      {"\\[a]", {"[a]", "a"}},
      {"*\\.c", {"x.c", "x\\.c"}},
      {"\\/", {"/"}},
      {"\\.x", {".x"}},
  };
  for (const example& e : examples)
    for (const char* name : e.names) expect_fnmatch_agrees(e.pattern, name);
}

// The C library reads a period as leading right after what a run of '*' and
// '?' consumed when a bracket follows, and under FNM_PATHNAME it neither
// lets a '*' meet an escaped slash nor treats what follows an escaped slash
// as leading.  None of that is what the flags say; the own answers are.
TEST(Fnmatch, Differences) {
  // Unlike the table above, these rows carry their flags and the expected answer, because the C
  // library cannot serve as the reference for them.
  struct example {
    const char* pattern;
    const char* name;
    int flags;
    bool matches;
  };
  // In the first row '*' takes nothing, '?' takes a, and "[.]" may match the period because it is
  // not at the start of the name. In the last row the escaped slash matches the slash, which makes
  // the period a leading one, so "[!/]" must refuse it.
  const example examples[] = {
      {"*?[.]", "a.", os_fnmatch_period, true},
      {"*?[.]?", "a.^", os_fnmatch_period, true},
      {"*\\/", "a/", os_fnmatch_pathname, true},
      {"*\\/b", "x/b", os_fnmatch_pathname, true},
      {"\\/[!/]*", "/.", os_fnmatch_pathname | os_fnmatch_period, false},
  };
  for (const example& e : examples)
    EXPECT_EQ(fnmatch_pattern(e.pattern, e.name, e.flags) == 0, e.matches)
        << "pattern \"" << e.pattern << "\" name \"" << e.name << "\"" << flag_text(e.flags);
}

// Returns true when the pattern may be compared under these flags. It looks at the text alone and
// does not parse brackets or escapes, so it also turns away some patterns on which both sides
// would agree; that costs a few comparisons but raises no false failure.
bool avoids_known_differences(const std::string& pattern, int flags) {
  // With the noescape flag a backslash is an ordinary character and "\/" is no escaped slash, so
  // such patterns stay in the comparison.
  if ((flags & os_fnmatch_pathname) && !(flags & os_fnmatch_noescape) &&
      pattern.find("\\/") != std::string::npos)
    return false;
  if (flags & os_fnmatch_period) {
    for (size_t i = 0; i < pattern.size();) {
      if (pattern[i] != '*' && pattern[i] != '?') {
        ++i;
        continue;
      }
      bool star = false, question = false;
      while (i < pattern.size() && (pattern[i] == '*' || pattern[i] == '?')) {
        star |= pattern[i] == '*';
        question |= pattern[i] == '?';
        ++i;
      }
      if (star && question && i < pattern.size() && pattern[i] == '[') return false;
    }
  }
  return true;
}

// Random patterns built from the pieces where the rules are subtle.
TEST(Fnmatch, RandomPatternsAgreeWithTheCLibrary) {
  // Pieces such as "[:", "[." and "-]" are fragments, so joining them yields unterminated
  // brackets, odd ranges and half-written classes as well as valid patterns. The byte \xe9 is
  // negative where char is signed, which tests how the matcher compares and classifies characters.
  const char* const pattern_pieces[] = {
      "a", "b", ".", "/", "*", "?", "[", "]", "!", "^", "-", "\\", ":", "[:alpha:]",
      "[:foo:]", "[.a.]", "[=a=]", "[.-.]", "[:", "=", "[.", "z", "[/]", "\\/", "[!/]",
      "*?", ".*", "[a-z]", "[!.]", "[z-a]", "[]-a]", "\xe9", "[[:punct:]]", "-]"};
  const char* const name_pieces[] = {"a", "b", ".", "/", "-", "]", "[", "\\",
                                     "*", "z", "!", ":", "^", "\xe9", " "};
  // The seed is fixed and the values are reduced with '%' rather than a library distribution,
  // whose results may differ between implementations, so a failing pattern comes up again on the
  // next run.
  std::mt19937 random(20240611);
  int failures = 0;
  // The limit of 20 keeps a broken matcher from flooding the log. It is checked between rounds,
  // and one round can add up to eight failures, so the count may end at 27.
  for (int round = 0; round < 40000 && failures < 20; ++round) {
    std::string pattern, name;
    // Zero to seven pieces, so the empty pattern is tried too; names get zero to five.
    for (int n = random() % 8; n > 0; --n)
      pattern += pattern_pieces[random() % std::size(pattern_pieces)];
    for (int n = random() % 6; n > 0; --n) name += name_pieces[random() % std::size(name_pieces)];
    for (int flags = 0; flags < 8; ++flags) {
      // The decision is made per set of flags: a pattern with an escaped slash is skipped under
      // pathname but still compared without it.
      if (!avoids_known_differences(pattern, flags)) continue;
      bool system = fnmatch(pattern.c_str(), name.c_str(), system_flags(flags)) == 0;
      bool own = fnmatch_pattern(pattern.c_str(), name.c_str(), flags) == 0;
      if (own != system) {
        ++failures;
        ADD_FAILURE() << "pattern \"" << pattern << "\" name \"" << name << "\" flags"
                      << flag_text(flags) << ": C library " << system << ", own " << own;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// glob over a real directory tree, listed through hooks like the cache's.

struct real_listing {
  // The handle that glob passes around as a void pointer. real_open creates it and real_close must
  // be called once to close the stream and free it.
  DIR* dir;
};

// A directory that cannot be opened gives null, and then there is nothing to close.
void* real_open(const char* directory) {
  DIR* dir = opendir(directory);
  return dir ? new real_listing{dir} : nullptr;
}

// The returned name lies in storage that belongs to the stream and may be overwritten by the next
// read or freed by the close, so a caller that keeps it has to copy it. The type describes the
// entry itself: the link "la" is reported as "other" although it leads to a directory.
const char* real_read(void* listing, uint8_t* type) {
  dirent* entry = readdir(static_cast<real_listing*>(listing)->dir);
  // Null stands for the end of the listing and for a read error alike.
  if (entry == nullptr) return nullptr;
  *type = entry->d_type == DT_DIR ? os_dir_entry_directory : os_dir_entry_other;
  return entry->d_name;
}

void real_close(void* listing) {
  closedir(static_cast<real_listing*>(listing)->dir);
  delete static_cast<real_listing*>(listing);
}

// Uses stat, not lstat, so links are followed and "la" counts as a directory here. Whatever is not
// a directory is reported as a regular file. On failure the status is left untouched.
bool real_stat(const char* path, os_file_status& status) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  status.type = S_ISDIR(st.st_mode) ? os_file_directory : os_file_regular;
  status.mtime_seconds = st.st_mtime;
  status.mtime_nanoseconds = 0;
  return true;
}

// The initializers are positional: open, read, close, stat, in the order in which os_glob_hooks
// declares them.
const os_glob_hooks real_hooks = {real_open, real_read, real_close, real_stat};

// Builds a small tree on disk and makes it the current directory, so that both globs resolve the
// same relative patterns against the same files. The current directory belongs to the whole
// process, which is why it is saved and restored around each test.
class Glob : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/glob_match_test.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    // The patterns climb at most two levels, so the directories they can list
    // above the tree are the fixture's own, not /tmp, which other tests change.
    outer_ = name;
    root_ = outer_ / "up" / "tree";
    // Directories come before the files, since opening a file for writing does not create its
    // parents. The names "*", "[a" and "a\b" contain pattern characters, so escaped and
    // unterminated forms have something real to match.
    for (const char* directory : {"a", "a-b", "b", ".h", "*", "x y", "a/sub"})
      std::filesystem::create_directories(root_ / directory);
    for (const char* file : {"a/1.c", "a/2.c", "a/.x.c", "a/sub/3.c", "a-b/0.c", "b/1.c",
                             ".h/1.c", "*/z", "f.c", "g.c", "G.c", ".dot", "[a", "a\\b", "-"})
      std::ofstream(root_ / file).put('x');
    // The target is relative to the directory that holds the link, so "la" leads to root_/a
    // whatever the current directory is.
    std::filesystem::create_directory_symlink("a", root_ / "la");
    ASSERT_TRUE(getcwd(saved_cwd_, sizeof saved_cwd_));
    ASSERT_EQ(chdir(root_.c_str()), 0);
  }
  // The test has to leave the tree before deleting it, or the process would be left in a directory
  // that no longer exists. remove_all deletes the link "la" itself and does not follow it.
  void TearDown() override {
    EXPECT_EQ(chdir(saved_cwd_), 0);
    std::filesystem::remove_all(outer_);
  }

  static std::vector<std::string> system_glob(const std::string& pattern) {
    // Zeroed so that globfree has a valid, empty structure to work on even when glob found
    // nothing. The matches are copied into strings before that call frees them.
    glob_t results{};
    std::vector<std::string> matches;
    if (glob(pattern.c_str(), 0, nullptr, &results) == 0)
      matches.assign(results.gl_pathv, results.gl_pathv + results.gl_pathc);
    globfree(&results);
    // See GlobDifferences: "file/" does not name a directory.
    if (!pattern.empty() && pattern.back() == '/')
      std::erase_if(matches, [](const std::string& m) { return m.back() != '/'; });
    return matches;
  }

  // Also checks on each call that the returned code and the list agree: "matched" exactly when
  // there is at least one name. The tests that use this helper therefore compare the names alone.
  static std::vector<std::string> own_glob(const std::string& pattern,
                                           const os_glob_hooks& hooks = real_hooks) {
    std::vector<std::string> matches;
    os_glob_result result = glob_pattern(pattern.c_str(), hooks, matches);
    EXPECT_EQ(result == os_glob_matched, !matches.empty()) << pattern;
    return matches;
  }

  std::filesystem::path outer_, root_;
  char saved_cwd_[4096];
};

TEST_F(Glob, AgreesWithTheCLibrary) {
  const char* const patterns[] = {
      "*", ".*", "?", "*.c", "?.c", "[fg].c", "[!f]*", "[^f]*", "[[:upper:]]*", "*/", ".*/",
      "*/*.c", "*/*/*.c", "a*/*", "a/*", "a/.*", "./*.c", "a//*", "la/*", ".h/*", "*/1.c",
      "*/.", "*/..", "a/.", "..", ".", "./", "a/", "a/*/", "*.c/", "nothing*", "nothing",
      "f.c", "\\f.c", "\\*", "\\*/z", "[*]/z", "*/\\1.c", "\\a/*", "a\\b", "a\\\\b",
      "[a", "[a/", "*[", "[]a]*", "x y/*", "x\\ y", "*\\", "-", "[--0]", "a/./1.c",
      "a/../f.c", "*/./1.c", "a/sub/../*.c", ".\\/f.c", "*/\\/", "[ab]/[12].c", "",
  };
  // Comparing the vectors checks the order of the matches as well as their set.
  for (const char* pattern : patterns)
    EXPECT_EQ(own_glob(pattern), system_glob(pattern)) << "pattern \"" << pattern << "\"";
}

TEST_F(Glob, RandomPatternsAgreeWithTheCLibrary) {
  const char* const pieces[] = {"a", "b", "*", "?", "[ab]", "[!a]", ".", "..", ".*", "/",
                                "\\", "x y", "1.c", "*.c", "[a-", "\\*", "a-b", "la", "[a",
                                "*/", "c", "?.c", "sub", "\\/"};
  std::mt19937 random(7);
  int failures = 0;
  for (int round = 0; round < 3000 && failures < 20; ++round) {
    std::string pattern;
    for (int n = 1 + random() % 5; n > 0; --n) pattern += pieces[random() % std::size(pieces)];
    // Runs of slashes and the root are GlobDifferences' business.
    std::string plain;
    // Builds a copy in which an escaped slash is a plain one, so that "a/\/b" becomes "a//b" and
    // is recognized as a run. Other escapes are copied as a pair; otherwise the second backslash
    // of "\\/" would be taken for one that escapes the slash. The copy serves this check alone,
    // and glob gets the original pattern.
    for (size_t i = 0; i < pattern.size(); ++i)
      if (!(pattern[i] == '\\' && i + 1 < pattern.size() && pattern[i + 1] == '/')) {
        plain += pattern[i];
        if (pattern[i] == '\\' && i + 1 < pattern.size()) plain += pattern[++i];
      }
    if (plain[0] == '/' || plain.find("//") != std::string::npos) continue;
    std::vector<std::string> own = own_glob(pattern), system = system_glob(pattern);
    if (own != system) {
      ++failures;
      ADD_FAILURE() << "pattern \"" << pattern << "\": " << system.size() << " from the C library, "
                    << own.size() << " own";
    }
  }
}

// "file/" names a directory that is not there, so it matches nothing (the C
// library returns "file").  Slashes written in a row stay as written (the C
// library keeps or drops some of a trailing run depending on the pattern).
TEST_F(Glob, Differences) {
  EXPECT_EQ(own_glob("f.c/"), std::vector<std::string>{});
  EXPECT_EQ(own_glob("*/1.c/"), std::vector<std::string>{});
  EXPECT_EQ(own_glob("a//"), std::vector<std::string>{"a//"});
  EXPECT_EQ(own_glob("[ab]//"), (std::vector<std::string>{"a//", "b//"}));
  // ".h/1.c" is absent because '*' does not match a leading period; "a-b" and "*" hold no name
  // that starts with 1.
  EXPECT_EQ(own_glob("*///1*"), (std::vector<std::string>{"a///1.c", "b///1.c", "la///1.c"}));
  EXPECT_EQ(own_glob("/"), std::vector<std::string>{"/"});
}

// The whole result is sorted, not directory by directory: a-b/0.c sorts
// before a/1.c although a sorts before a-b.
TEST_F(Glob, SortsTheWholeResult) {
  // In byte order '-' (0x2d) comes before '/' (0x2f), which puts "a-b/" ahead of "a/".
  EXPECT_EQ(own_glob("a*/*.c"), (std::vector<std::string>{"a-b/0.c", "a/1.c", "a/2.c"}));
}

// An in-memory tree: glob must take every listing and status from the hooks.
struct fake_tree {
  // Maps a directory's path to its entries, each a name with the type that fake_read hands out.
  // The two sets below record the paths given to fake_open and fake_stat, so that a test can check
  // how a match was found.
  std::map<std::string, std::vector<std::pair<std::string, uint8_t>>> directories;
  std::set<std::string> opened;
  std::set<std::string> stat_calls;
};
// The hooks are plain functions without a context argument, so they reach the tree through this
// pointer. It is valid from SetUp to TearDown of FakeGlob, and the hooks must not be called
// outside that span.
fake_tree* current_tree = nullptr;

// Points into the map of the current tree, so that directory's entries must not change while the
// listing is open.
struct fake_listing {
  const std::vector<std::pair<std::string, uint8_t>>* entries;
  size_t next;
};

void* fake_open(const char* directory) {
  // Recorded before the lookup, so attempts to open a directory that is not in the tree show up as
  // well.
  current_tree->opened.insert(directory);
  // Uses find because operator[] would add an empty directory for an unknown path. The key must be
  // spelled exactly as glob passes it: "C:" and "C:/" are two different directories.
  auto found = current_tree->directories.find(directory);
  if (found == current_tree->directories.end()) return nullptr;
  return new fake_listing{&found->second, 0};
}

const char* fake_read(void* handle, uint8_t* type) {
  auto* listing = static_cast<fake_listing*>(handle);
  if (listing->next == listing->entries->size()) return nullptr;
  const auto& entry = (*listing->entries)[listing->next++];
  *type = entry.second;
  return entry.first.c_str();
}

void fake_close(void* handle) { delete static_cast<fake_listing*>(handle); }

// Tries the path as a directory first and then as an entry in its parent's listing. Trailing
// slashes are dropped before the lookup, so "notes/" is found and reported as a regular file; it
// is up to the caller to look at the type and reject it.
bool fake_stat(const char* path, os_file_status& status) {
  current_tree->stat_calls.insert(path);
  std::string text = path;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (current_tree->directories.count(text)) {
    status = os_file_status{os_file_directory, 0, 0};
    return true;
  }
  size_t slash = text.rfind('/');
  // For "src/a.h" the slash is at 3, which gives directory "src" and name "a.h". A path without a
  // slash is looked up in ".", and for a slash at 0 the directory is "/" and not an empty string.
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
  std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  auto found = current_tree->directories.find(directory);
  if (found == current_tree->directories.end()) return false;
  for (const auto& entry : found->second)
    if (entry.first == name) {
      status = os_file_status{os_file_regular, 0, 0};
      return true;
    }
  return false;
}

const os_glob_hooks fake_hooks = {fake_open, fake_read, fake_close, fake_stat};

class FakeGlob : public testing::Test {
 protected:
  void SetUp() override {
    // The entries are out of order, with "zeta.c" before "alpha.c", so a result left in listing
    // order would fail the tests.
    tree_.directories["."] = {{".", 4}, {"..", 4}, {"src", 4}, {"zeta.c", 8},
                              {"alpha.c", 8}, {".hidden.c", 8}, {"notes", 8}};
    tree_.directories["src"] = {{"b.c", 8}, {"a.c", 8}, {"a.h", 8}};
    current_tree = &tree_;
  }
  void TearDown() override { current_tree = nullptr; }
  fake_tree tree_;
};

// Nothing of this exists on disk; the matches come sorted from the hooks.
TEST_F(FakeGlob, ListsOnlyThroughTheHooks) {
  // The entry already present shows that matches are appended and that sorting leaves earlier
  // contents alone: "kept" stays ahead of "alpha.c".
  std::vector<std::string> matches{"kept"};
  EXPECT_EQ(glob_pattern("*.c", fake_hooks, matches), os_glob_matched);
  EXPECT_EQ(matches, (std::vector<std::string>{"kept", "alpha.c", "zeta.c"}));
  EXPECT_EQ(tree_.opened, std::set<std::string>{"."});

  matches.clear();
  EXPECT_EQ(glob_pattern("s*/*.[ch]", fake_hooks, matches), os_glob_matched);
  EXPECT_EQ(matches, (std::vector<std::string>{"src/a.c", "src/a.h", "src/b.c"}));

  matches.clear();
  EXPECT_EQ(glob_pattern("*.o", fake_hooks, matches), os_glob_no_match);
  EXPECT_TRUE(matches.empty());
}

// A last component without wildcards is looked for, not listed.
TEST_F(FakeGlob, LiteralComponentIsLookedForNotListed) {
  std::vector<std::string> matches;
  tree_.opened.clear();
  EXPECT_EQ(glob_pattern("s*/a.h", fake_hooks, matches), os_glob_matched);
  EXPECT_EQ(matches, std::vector<std::string>{"src/a.h"});
  // "." has to be listed to resolve "s*", but "src" must not be opened, since a status call on
  // "src/a.h" is enough.
  EXPECT_EQ(tree_.opened, std::set<std::string>{"."});
  EXPECT_TRUE(tree_.stat_calls.count("src/a.h"));
}

// "C:" alone is the drive's current directory; "C:/w*" is about its root.
TEST_F(FakeGlob, DriveRootIsListedAsTheRoot) {
  // The two listings differ so that a mix-up shows: reading "C:" instead of "C:/" would lose
  // "C:/windows".
  tree_.directories["C:"] = {{"work", 4}};
  tree_.directories["C:/"] = {{"windows", 4}, {"work", 4}};
  std::vector<std::string> matches;
  EXPECT_EQ(glob_pattern("C:/w*", fake_hooks, matches), os_glob_matched);
  EXPECT_EQ(matches, (std::vector<std::string>{"C:/windows", "C:/work"}));
  EXPECT_EQ(tree_.opened, std::set<std::string>{"C:/"});
}

// The system's glob, adapted in the seam to the same hooks, answers alike.
TEST_F(FakeGlob, SeamAgreesWithOwnGlob) {
  // The set includes patterns without a match, such as "nope" and "notes/", for which both the
  // empty list and the returned code have to agree.
  for (const char* pattern : {"*", ".*", "*.c", "*/", "src/*", "s*/*.c", "*/a.?", "notes/",
                              "src/", "notes", "nope", "[a-z]*.c", "src/../*.c"}) {
    std::vector<std::string> own, seam;
    os_glob_result own_result = glob_pattern(pattern, fake_hooks, own);
    os_glob_result seam_result = os_glob(pattern, fake_hooks, seam);
    EXPECT_EQ(seam, own) << pattern;
    EXPECT_EQ(seam_result, own_result) << pattern;
  }
}

TEST_F(FakeGlob, SeamFnmatchFlags) {
  EXPECT_EQ(os_fnmatch("*.o", "a.o", 0), 0);
  EXPECT_NE(os_fnmatch("*.o", ".a.o", os_fnmatch_period), 0);
  EXPECT_NE(os_fnmatch("*.o", "d/a.o", os_fnmatch_pathname), 0);
  EXPECT_EQ(os_fnmatch("*.o", "d/a.o", 0), 0);
  // With noescape the pattern is a literal backslash followed by a wildcard, which fits the
  // two-character name. Without it, in the next line, the pattern stands for a single '*' and the
  // name is one character too long.
  EXPECT_EQ(os_fnmatch("\\*", "\\*", os_fnmatch_noescape), 0);
  EXPECT_NE(os_fnmatch("\\*", "\\*", 0), 0);
}

}  // namespace

// Command construction: choosing the shell, and turning one command of a
// recipe line into an argument vector.  A line that needs nothing a shell
// offers is split here and its program started directly, which is much
// cheaper than starting a shell for it; anything else goes to the shell
// (or, for the Windows command interpreter, into a batch file).
#include "job/command.h"

#include <cstdio>
#include <cstring>

#include "base/messages.h"
#include "base/settings.h"
#include "base/tempfile.h"
#include "base/util.h"
#include "job/recipe.h"
#include "rules/file_variables.h"
#include "rules/files.h"
#include "vars/expand.h"
#include "vars/variables.h"

shell_choice shells;

namespace {

// Characters that make a POSIX shell do something a plain argument vector
// cannot.  The host set adds '~' (home directories) and '!' (negation):
// on a POSIX host the direct path must give exactly what /bin/sh would.
constexpr const char posix_specials[] = "#;\"*?[]&|<>(){}$`^";
constexpr const char posix_host_specials[] = "#;\"*?[]&|<>(){}$`^~!";
constexpr const char command_specials[] = "|&<>";

// First words that are the shell's own commands.
const char* const posix_words[] = {
    "cd",    "eval",  "exec",     "exit",   "login",    "logout", "set",   "umask", "wait",
    "while", "for",   "case",     "if",     ":",        ".",      "break", "continue",
    "export", "read", "readonly", "shift",  "times",    "trap",   "switch", "test",
    "command", nullptr};
// On a POSIX host, also the built-ins that have no program of their name,
// so that starting them directly could only fail.
const char* const posix_host_words[] = {
    "cd",    "eval",  "exec",     "exit",   "login",    "logout", "set",   "umask", "wait",
    "while", "for",   "case",     "if",     ":",        ".",      "break", "continue",
    "export", "read", "readonly", "shift",  "times",    "trap",   "switch", "test",
    "command", "unset", "return", "alias",  "unalias",  "hash",   "type",  "ulimit",
    "getopts", "jobs", "fg",      "bg",     nullptr};
const char* const command_words[] = {
    "assoc", "break", "call",  "cd",     "chcp",     "chdir",  "cls",    "color",  "copy",
    "ctty",  "date",  "del",   "dir",    "echo",     "echo.",  "endlocal", "erase", "exit",
    "for",   "ftype", "goto",  "if",     "if",       "md",     "mkdir",  "move",   "path",
    "pause", "prompt", "rd",   "rem",    "ren",      "rename", "rmdir",  "set",    "setlocal",
    "shift", "time",  "title", "type",   "ver",      "verify", "vol",    ":",      nullptr};

const char* const posix_shell_names[] = {"sh", "bash", "dash", "ksh", "rksh", "zsh", "ash", nullptr};

// Windows rules: batch files, the command interpreter, backslashes that are
// directory separators.
bool windows_rules(const platform_traits& traits) {
  return traits.default_shell_kind == shell_kind_command;
}

// How the current shell reads a line.
struct shell_rules {
  bool unixy;             // a POSIX-style shell
  bool windows;           // Windows rules (see above)
  const char* specials;   // characters that need the shell
  const char* const* words;  // first words that need the shell
};

shell_rules rules_for(const platform_traits& traits) {
  shell_rules r;
  r.windows = windows_rules(traits);
  r.unixy = r.windows ? shells.unixy_shell : true;
  if (!r.unixy) {
    r.specials = command_specials;
    r.words = command_words;
  } else if (r.windows) {
    r.specials = posix_specials;
    r.words = posix_words;
  } else {
    r.specials = posix_host_specials;
    r.words = posix_host_words;
  }
  return r;
}

bool blank_char(char c) { return c == ' ' || c == '\t'; }
bool space_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  return *a == *b;
}

// Whether `word` is one of the shell's own commands.  The command
// interpreter ignores case, except where the caller asks for an exact match.
bool in_word_list(const std::string& word, const shell_rules& rules, bool fold_case) {
  for (const char* const* w = rules.words; *w; ++w) {
    if (word == *w) return true;
    if (fold_case && !rules.unixy && equal_ignoring_case(word.c_str(), *w)) return true;
  }
  return false;
}

// With Windows rules a shell path is kept with '/' separators.
std::string slashify(std::string path, const platform_traits& traits) {
  if (windows_rules(traits))
    for (char& c : path)
      if (c == '\\') c = '/';
  return path;
}

void debug_line(uint32_t category, const char* format, const char* a, const char* b = "") {
  if (!debug_enabled(category)) return;
  printf(format, a, b);
  fflush(stdout);
}

// ---------------------------------------------------------------------------
// The direct path.

// Splits `line` into words the way the shell would, or returns false when
// the line uses something only the shell can do.
bool split_words(char* line, char** rest, const shell_rules& rules,
                 std::vector<std::string>& words) {
  std::string word;
  bool word_has_equals = false;  // the current word holds an '='
  bool seen_nonequals = false;   // some finished word held no '='
  bool last_was_empty = false;   // the current word is an empty quoted string
  char quote = 0;
  for (char* p = line; *p; ++p) {
    char c = *p;
    if (quote) {
      if (c == quote) {
        quote = 0;
        if (word.empty()) last_was_empty = true;
      } else if (c == '\\' && p[1] == '\n') {
        // Single quotes keep a backslash-newline for a POSIX shell; double
        // quotes (and the command interpreter) drop it.
        if (quote == '"' || !rules.unixy) {
          ++p;
        } else {
          word += '\\';
          word += '\n';
          ++p;
        }
      } else if (c == '\n' && rest) {
        *rest = p;
        break;
      } else if (quote == '"' && rules.unixy && strchr("\\$`", c)) {
        return false;
      } else if (quote == '"' && !rules.unixy && (c == '*' || c == '?')) {
        // Quoted wildcards must reach the program quoted.
        return false;
      } else if (quote == '"' && c == '\\' && p[1] == '"') {
        word += '"';
        ++p;
      } else {
        word += c;
      }
      continue;
    }
    if (strchr(rules.specials, c)) return false;
    if (c == '\n' && files.oneshell_on) return false;
    switch (c) {
      case '\'':
      case '"':
        quote = c;
        break;
      case '=':
        // In leading words the shell takes it as an assignment.
        if (!seen_nonequals && rules.unixy) return false;
        word_has_equals = true;
        word += c;
        break;
      case '\\':
        if (p[1] == '\n') {
          ++p;
          if (word.empty())
            while (blank_char(p[1])) ++p;
        } else if (p[1] == '\0') {
          // A backslash ending the line escapes nothing.  A POSIX host's
          // shell keeps it, and the direct path there gives what that shell
          // would; with Windows rules it is dropped.
          if (!rules.windows) word += c;
        } else if (!rules.unixy && space_char(p[1])) {
          word += c;
        } else {
          // With Windows rules a backslash before an ordinary character is
          // a directory separator and stays.
          if (rules.windows && p[1] != '\\' && p[1] != '\'' && !space_char(p[1]) &&
              !strchr(posix_specials, p[1])) {
            word += c;
          } else {
            word += p[1];
            ++p;
          }
        }
        break;
      case '\n':
        if (rest) {
          *rest = p;
          goto end_of_line;
        }
        word += c;
        break;
      case ' ':
      case '\t':
        words.push_back(word);
        word.clear();
        last_was_empty = false;
        seen_nonequals |= !word_has_equals;
        if (word_has_equals && !seen_nonequals) return false;
        word_has_equals = false;
        if (words.size() == 1 && in_word_list(words[0], rules, true)) return false;
        while (blank_char(p[1])) ++p;
        break;
      default:
        word += c;
        break;
    }
  }
end_of_line:
  if (quote) return false;
  if (!word.empty() || last_was_empty) words.push_back(word);
  if (words.size() == 1 && in_word_list(words[0], rules, false)) return false;
  return true;
}

bool same_shell(const char* shell) {
  if (shells.default_shell == shell) return true;
  std::string a, b;
  return os_full_path(shell, a) && os_full_path(shells.default_shell.c_str(), b) && a == b;
}

bool direct_path_allowed(const char* shell, const char* shell_flags, const char* ifs) {
  if (!same_shell(shell)) return false;
  if (ifs)
    for (const char* p = ifs; *p; ++p)
      if (*p != ' ' && *p != '\t' && *p != '\n') return false;
  return strcmp(shell_flags, "-c") == 0 || strcmp(shell_flags, "-ec") == 0;
}

// ---------------------------------------------------------------------------
// Batch files.

// The next number for a batch file name; false once every number was used.
bool next_batch_number() {
  if (++shells.batch_counter.value > 0xffff) {
    if (shells.batch_counter.wrapped) return false;
    shells.batch_counter.wrapped = true;
    shells.batch_counter.value = 1;
  }
  return true;
}

// Creates a new batch file in the system's temporary directory (or, when
// that does not work, the current one).  Returns its path and an open descriptor.
std::string new_batch_file(const char* base, bool posix, const platform_traits& traits, int& fd) {
  fd = -1;
  std::string directory;
  if (!os_system_temp_directory(directory)) directory = temporary_directory();
  bool using_current = false;
  if (directory.empty()) {
    os_get_cwd(directory);
    using_current = true;
  }
  // Windows takes either separator; keep the one the directory uses.
  const char separator = directory.find('\\') != std::string::npos ? '\\' : '/';
  std::string failure = "Cannot create a temporary file";
  while (next_batch_number()) {
    char tail[64];
    snprintf(tail, sizeof tail, "%s-%x.%s", base, shells.batch_counter.value, posix ? "sh" : "bat");
    std::string name = directory;
    if (name.empty() || (name.back() != '\\' && name.back() != '/')) name += separator;
    name += tail;
    if (windows_rules(traits) && name.size() > 260) break;
    fd = os_open_exclusive(name.c_str());
    if (fd >= 0) {
      if (posix)
        for (char& c : name)
          if (c == '\\') c = '/';
      return name;
    }
    int error = os_last_error();
    if (error == os_error_exists) continue;
    if (!using_current && os_get_cwd(directory)) {
      using_current = true;
      continue;
    }
    failure = os_error_text(error);
    break;
  }
  fd = -1;
  report_fatal(nullptr, "%s", failure.c_str());
}

// Writes and closes a batch file.  Those for the command interpreter are
// text files with CR LF line ends; a POSIX shell would take the CR for part
// of the command, so its scripts keep plain newlines.
void write_batch_file(int fd, const std::string& content, bool for_posix_shell,
                      const platform_traits& traits) {
  std::string text;
  if (windows_rules(traits) && !for_posix_shell) {
    for (char c : content) {
      if (c == '\n') text += '\r';
      text += c;
    }
  } else {
    text = content;
  }
  size_t done = 0;
  while (done < text.size()) {
    long n = os_write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  os_close(fd);
}

std::string batch_base_name() {
  char base[32];
  snprintf(base, sizeof base, "make%lu", os_process_id());
  return base;
}

// ---------------------------------------------------------------------------
// The shell path.

command_argv split_internal(char* line, char** rest, const char* shell, const char* shell_flags,
                            const char* ifs, unsigned flags, bool want_batch, bool just_print,
                            const platform_traits& traits);

// The words of the shell flags, split like a command line.
void add_flag_words(std::vector<std::string>& words, const char* shell_flags, bool just_print,
                    const platform_traits& traits) {
  std::string copy = shell_flags;
  command_argv split = split_internal(copy.data(), nullptr, nullptr, nullptr, nullptr, 0, false,
                                      just_print, traits);
  for (std::string& w : split.words) words.push_back(std::move(w));
}

// .ONESHELL with the command interpreter: every line into one batch file.
command_argv oneshell_batch(const char* line, const platform_traits& traits) {
  command_argv result;
  int fd;
  result.batch_file = new_batch_file(batch_base_name().c_str(), false, traits, fd);
  debug_line(debug_jobs, "Creating temporary batch file %s\n", result.batch_file.c_str());
  std::string content = "@echo off\n";
  if (debug_enabled(debug_jobs)) {
    printf("Batch file contents:\n\t@echo off\n");
    fflush(stdout);
  }
  const char* f = line;
  while (*f) {
    while (blank_char(*f) || *f == '-' || *f == '@' || *f == '+') ++f;
    std::string one;
    while (*f) {
      // The command interpreter knows no backslash-newline: join the lines.
      if (*f == '\\' && f[1] == '\n') {
        f += 2;
        while (blank_char(*f)) ++f;
        continue;
      }
      one += *f++;
      if (one.back() == '\n') break;
    }
    content += one;
    if (debug_enabled(debug_jobs) && !one.empty()) {
      printf("\t%s", one.c_str());
      fflush(stdout);
    }
  }
  if (debug_enabled(debug_jobs)) {
    printf("\n");
    fflush(stdout);
  }
  write_batch_file(fd, content, false, traits);
  result.words.push_back(result.batch_file);
  return result;
}

// .ONESHELL with a POSIX shell: the prefix characters of the second and
// later lines mean nothing to the shell and go.  A line ends at a newline
// that no backslash escapes.
std::string strip_line_prefixes(const char* line) {
  std::string out;
  const char* f = line;
  while (*f) {
    while (blank_char(*f) || *f == '-' || *f == '@' || *f == '+') ++f;
    bool escaped = false;
    while (*f) {
      char c = *f++;
      out += c;
      if (c == '\\') {
        escaped = !escaped;
      } else {
        if (c == '\n' && !escaped) break;
        escaped = false;
      }
    }
  }
  return out;
}

// `just_print`: the phase runs only recursive lines (-n).
command_argv shell_path(char* line, char** rest, const char* shell, const char* shell_flags,
                        unsigned flags, bool want_batch, bool just_print, const shell_rules& rules,
                        const platform_traits& traits) {
  command_argv result;
  while (space_char(*line)) ++line;
  if (!*line) return result;

  if (files.oneshell_on) {
    bool posix_shell = shell_name_is_posix(shell);
    if (rules.windows && (!posix_shell || shells.no_default_shell)) return oneshell_batch(line, traits);
    result.words.push_back(shell);
    add_flag_words(result.words, shell_flags, just_print, traits);
    // Another kind of shell gets the text as written: its lines may well
    // begin with '@' or '-' for reasons of their own.
    result.words.push_back(posix_shell ? strip_line_prefixes(line) : std::string(line));
    return result;
  }

  // The command as the shell will read it, escaped so that splitting the
  // whole text again gives the shell, its flags and the command as one word.
  auto needs_escape = [&](char c) {
    return c == '\\' || c == '\'' || c == '"' || space_char(c) || strchr(rules.specials, c);
  };
  std::string text;
  for (const char* s = shell; *s; ++s) {
    if (rules.unixy && needs_escape(*s)) text += '\\';
    text += *s;
  }
  text += ' ';
  if (*shell_flags) {
    text += shell_flags;
    text += ' ';
  }
  size_t command_start = text.size();
  std::string command;  // the same command unescaped, for a batch file
  std::string joined;   // what splitting `text` gives as the command word
  for (char* p = line; *p; ++p) {
    if (rest && *p == '\n') {
      *rest = p;
      break;
    }
    if (*p == '\\' && p[1] == '\n') {
      // A POSIX shell is given the backslash-newline; the command
      // interpreter knows none, so the lines are joined.
      if (rules.unixy) {
        text += "\\\\\n";
        command += "\\\n";
        joined += "\\\n";
      }
      ++p;
      continue;
    }
    if (rules.unixy && needs_escape(*p)) text += '\\';
    text += *p;
    command += *p;
    // An escaped newline is a backslash-newline to the second split, which
    // drops it.
    if (*p != '\n') joined += *p;
  }
  if (text.size() == command_start) return result;

  if (just_print && !(flags & line_recursive)) {
    // Nothing will run; make no batch file for it.
    result.words.push_back(std::string());
    return result;
  }
  if (rules.windows && (shells.no_default_shell || shells.batch_mode_shell) && want_batch) {
    int fd;
    result.batch_file =
        new_batch_file(batch_base_name().c_str(), rules.unixy, traits, fd);
    debug_line(debug_jobs, "Creating temporary batch file %s\n", result.batch_file.c_str());
    std::string content = rules.unixy ? "" : "@echo off\n";
    content += command;
    content += '\n';
    write_batch_file(fd, content, rules.unixy, traits);
    debug_line(debug_jobs, "Batch file contents:%s\n\t%s\n", rules.unixy ? "" : "\n\t@echo off",
               command.c_str());
    if (rules.unixy) result.words.push_back(shell);
    result.words.push_back(result.batch_file);
    return result;
  }
  if (rules.unixy) {
    if (split_words(text.data(), nullptr, rules, result.words)) return result;
    // A shell path or flags that even escaped cannot be split (an '=' in
    // the shell's name, say): put the vector together word by word.
    result.words.clear();
    result.words.push_back(shell);
    add_flag_words(result.words, shell_flags, just_print, traits);
    result.words.push_back(joined);
    return result;
  }
  report_fatal(nullptr, "%s (line %d) Bad shell context (!unixy && !batch_mode_shell)",
               "src/job/command.cc", __LINE__);
}

command_argv split_internal(char* line, char** rest, const char* shell, const char* shell_flags,
                            const char* ifs, unsigned flags, bool want_batch, bool just_print,
                            const platform_traits& traits) {
  command_argv result;
  const shell_rules rules = rules_for(traits);
  if (rest) *rest = nullptr;
  while (blank_char(*line)) ++line;
  if (!*line) return result;
  if (!shell_flags) shell_flags = run.posix_mode && !(flags & line_ignore_errors) ? "-ec" : "-c";
  if (!shell) shell = shells.default_shell.c_str();

  if (direct_path_allowed(shell, shell_flags, ifs)) {
    if (split_words(line, rest, rules, result.words)) return result;
    result.words.clear();
    if (rest) *rest = nullptr;
  }
  return shell_path(line, rest, shell, shell_flags, flags, want_batch, just_print, rules, traits);
}

bool names_command_interpreter(const std::string& name) {
  for (const char* tail : {"cmd", "cmd.exe"}) {
    size_t n = strlen(tail);
    if (name.size() < n || !equal_ignoring_case(name.c_str() + name.size() - n, tail)) continue;
    if (name.size() == n) return true;
    char before = name[name.size() - n - 1];
    if (before == '/' || before == '\\') return true;
  }
  return false;
}

bool path_exists(const std::string& path) {
  os_file_status status;
  return os_stat(path.c_str(), status);
}

}  // namespace

// ---------------------------------------------------------------------------

bool shell_name_is_posix(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  for (const char* const* n = posix_shell_names; *n; ++n) {
    size_t length = strlen(*n);
    if (strlen(base) < length) continue;
    bool same = true;
    for (size_t i = 0; i < length && same; ++i) same = lower(base[i]) == (*n)[i];
    if (same && (base[length] == '\0' || base[length] == '.')) return true;
  }
  return false;
}

bool find_and_set_shell_with(const char* name, const platform_traits& traits) {
  const bool windows = windows_rules(traits);
  std::string wanted = name ? name : shells.default_shell;

  if (windows && names_command_interpreter(wanted)) {
    shells.batch_mode_shell = true;
    shells.unixy_shell = false;
    shells.default_shell = slashify(wanted, traits);
    debug_line(debug_verbose, "find_and_set_shell() setting default_shell = %s\n",
               shells.default_shell.c_str());
    return true;
  }

  bool found = false;
  if (!shells.no_default_shell && (!name || wanted == shells.default_shell)) {
    found = true;
  } else if (path_exists(wanted)) {
    shells.default_shell = slashify(wanted, traits);
    debug_line(debug_verbose, "find_and_set_shell() setting default_shell = %s\n",
               shells.default_shell.c_str());
    found = true;
  } else if (var_entry* path = lookup_variable("PATH")) {
    const char* p = path->value;
    for (;;) {
      const char* end = strchr(p, traits.path_list_separator);
      if (!end) end = p + strlen(p);
      std::string candidate(p, static_cast<size_t>(end - p));
      candidate += '/';
      candidate += wanted;
      if (candidate.size() <= 4096 && path_exists(candidate)) {
        shells.default_shell = slashify(candidate, traits);
        debug_line(debug_verbose, "find_and_set_shell() path search set default_shell = %s\n",
                   shells.default_shell.c_str());
        found = true;
        break;
      }
      if (!*end) break;
      p = end + 1;
    }
  }

  // Without Windows rules every shell is taken to be POSIX-style: there are
  // no batch files to fall back on.
  if (found && !shells.unixy_shell &&
      (!windows || shells.default_shell.find("sh") != std::string::npos ||
       shells.default_shell.find("SH") != std::string::npos)) {
    shells.unixy_shell = true;
    shells.batch_mode_shell = false;
  }
  return found;
}

bool find_and_set_shell(const char* name) { return find_and_set_shell_with(name, host_traits()); }

command_argv split_command_line(char* line, char** rest, const char* shell,
                                const char* shell_flags, const char* ifs, unsigned flags,
                                const platform_traits& traits, const update_mode& mode) {
  return split_internal(line, rest, shell, shell_flags, ifs, flags, true, mode.just_print != 0,
                        traits);
}

command_argv build_command_argv(char* line, char** rest, file_entry* file, unsigned flags,
                                const update_mode& mode) {
  // These lookups are the program's own business, not the makefile's.
  int saved_warning = switches.warn_undefined_switch;
  switches.warn_undefined_switch = 0;
  std::string shell_as_written = expand_text_for_file("$(SHELL)", file);
  std::string shell = slashify(shell_as_written, host_traits());
  std::string shell_flags;
  var_entry* v = file && file->variables ? find_variable_for_file(".SHELLFLAGS", 11, file)
                                         : find_variable(".SHELLFLAGS", 11);
  if (v) {
    if (run.posix_mode && v->origin == origin_default)
      shell_flags = flags & line_ignore_errors ? "-c" : "-ec";
    else
      shell_flags = expand_text_for_file("$(.SHELLFLAGS)", file);
  }
  std::string ifs = expand_text_for_file("$(IFS)", file);
  switches.warn_undefined_switch = saved_warning;
  command_argv command = split_command_line(line, rest, shell.c_str(), shell_flags.c_str(),
                                            ifs.c_str(), flags, host_traits(), mode);
  command.shell = std::move(shell_as_written);
  return command;
}

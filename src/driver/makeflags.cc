// Switch variables: their escaping, splitting and decoding.
#include "driver/makeflags.h"

#include <cstring>
#include <vector>

#include "base/util.h"
#include "driver/driver.h"
#include "read/read.h"
#include "vars/expand.h"
#include "vars/variables.h"

// Turns the switch settings into the MFLAGS and MAKEFLAGS variables, and the text of such a
// variable back into switches. Decoding expands the variable, splits the result into words and
// passes them to scan_switches behind a program name. Composing goes the other way through
// compose_switch_text and keeps two forms of the text, one for this run and one for its children.
// A refresh decodes first and composes second, so MAKEFLAGS ends up holding the merged settings.
std::string escape_for_makeflags(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '$')
      out += '$';
    else if (*p == ' ' || *p == '\t' || *p == '\\')
      out += '\\';
    out += *p;
  }
  return out;
}

std::vector<std::string> split_switch_words(const char* text) {
  std::vector<std::string> words;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || char_in_class(*p, class_space)) ++p;
  if (!*p) return words;
  std::string word;
  while (*p) {
    if (*p == ' ' || *p == '\t') {
      words.push_back(word);
      word.clear();
      while (*p == ' ' || *p == '\t') ++p;
      if (!*p) words.emplace_back();  // trailing blanks leave one empty word
      continue;
    }
    if (*p == '\\' && p[1]) ++p;
    word += *p++;
  }
  if (!word.empty()) words.push_back(word);
  // "kn" becomes "-kn", while "CC=gcc" stays an assignment.
  if (!words.empty() && words[0][0] != '-' && words[0].find('=') == std::string::npos)
    words[0].insert(0, 1, '-');
  return words;
}

void decode_switch_variable(const char* name, standing how) {
  var_entry* v = lookup_variable(name);
  if (!v) return;
  std::string reference = std::string("$(") + name + ")";
  std::string value = expand_text(reference.c_str());
  std::vector<std::string> words = split_switch_words(value.c_str());
  if (words.empty()) return;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(run.program_name));  // names the scanner's diagnostics
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  scan_switches(static_cast<int>(argv.size() - 1), argv.data(), how);
}

namespace {

struct makeflags_state {
  // The MAKEFLAGS value last composed, and the form of it that children get.
  std::string composed_makeflags;
  std::string makeflags_for_children;
  bool refreshing = false;  // refresh_makeflags is under way
};
makeflags_state makeflags;

}  // namespace

const char* makeflags_child_value(const var_entry* v) {
  return strcmp(v->value, makeflags.composed_makeflags.c_str()) == 0 ? makeflags.makeflags_for_children.c_str()
                                                           : v->value;
}

var_entry* compose_makeflags(bool remaking) {
  std::string text = compose_switch_text(remaking);
  std::string children = compose_switch_text(remaking, true);
  std::string mflags;
  // A lone "-" means that no switch is set. A leading "- " means that no plain letters came first:
  // "- --trace" gives "--trace" in MFLAGS.
  if (text == "-") {
    text.clear();
    children.clear();
  } else {
    mflags = text.compare(0, 2, "- ") == 0 ? text.substr(2) : text;
  }
  define_global("MFLAGS", mflags.c_str(), origin_environment, true);
  std::string references;
  if (!switches.eval_texts.empty()) references += " $(-*-eval-flags-*-)";
  const char* assignments = run.posix_mode ? "-*-command-variables-*-" : "MAKEOVERRIDES";
  if (var_entry* v = lookup_variable(assignments); v && *v->value) {
    references += " -- $(";
    references += assignments;
    references += ")";
  }
  text += references;
  children += references;
  // Only the first dash goes, so "-k --trace" is stored as "k --trace"; split_switch_words puts it
  // back on decoding.
  if (!text.empty() && text[0] == '-') text.erase(0, 1);
  if (!children.empty() && children[0] == '-') children.erase(0, 1);
  makeflags.composed_makeflags = text;
  makeflags.makeflags_for_children = children;
  int origin = variable_store.environment_overrides ? origin_environment_override : origin_file;
  // Defining it directly: the definition must not trigger a re-scan of
  // itself.
  var_entry* v = find_variable_in_set("MAKEFLAGS", 9, &variable_store.global_variables);
  if (v && v->origin > origin) v->origin = origin;  // the composition replaces any definition
  v = set_variable("MAKEFLAGS", 9, text.c_str(), origin, true, nullptr, nullptr);
  v->flags |= var_special;
  return v;
}

void refresh_makeflags(int origin) {
  // A nested call returns at once, so the refresh under way finishes its own decoding and
  // composing.
  if (makeflags.refreshing) return;
  makeflags.refreshing = true;
  decode_switch_variable("MAKEFLAGS", origin);
  // Follows the decoding, which may have added -I directories.
  set_include_directories(switches.include_dir_switches);
  compose_makeflags(run.makefile_phase);
  makeflags.refreshing = false;
}

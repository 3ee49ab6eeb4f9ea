// Switch variables: their escaping, splitting and decoding.
#include "makeflags.h"

#include <cstring>
#include <vector>

#include "driver.h"
#include "util.h"
#include "variables.h"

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
  if (!words.empty() && words[0][0] != '-' && words[0].find('=') == std::string::npos)
    words[0].insert(0, "-");
  return words;
}

void decode_switch_variable(const char* name, standing how) {
  var_entry* v = lookup_variable(name);
  if (!v) return;
  // The value is expanded before scanning once the expansion engine exists;
  // until then it is scanned as written.
  std::vector<std::string> words = split_switch_words(v->value);
  if (words.empty()) return;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program_name));  // names the scanner's diagnostics
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  scan_switches(static_cast<int>(argv.size() - 1), argv.data(), how);
}

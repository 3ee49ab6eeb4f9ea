// File-name arithmetic.
#include "base/paths.h"

#include "base/util.h"

// Works on file names and path lists purely as text. absolute_name first settles a root ("/",
// "//", "C:/" or "C:./"), then appends the components of the directory and the word one by one,
// with ".." never cutting into the root. convert_path_list walks a list element by element and
// swaps separators one character for one, so the length stays the same. The platform traits decide
// in both whether drive letters count.
bool absolute_name(std::string& result, std::string_view word, const char* directory,
                   const platform_traits& traits) {
  auto separator = [&](char c) { return c == '/' || (traits.drive_letters && c == '\\'); };
  if (word.size() >= 4096) return false;
  size_t root_length = 0;
  std::string_view base, rest;
  if (traits.drive_letters && word.size() >= 2 && word[1] == ':') {
    // The directory plays no part for a word with a drive: "C:x" becomes "C:./x" and "C:\x"
    // becomes "C:/x".
    result.assign(word.substr(0, 2));
    // "C:x" is relative to that drive's own current directory.
    result += word.size() >= 3 && separator(word[2]) ? "/" : "./";
    rest = word.substr(2);
  } else {
    if (!directory) return false;
    std::string_view dir(directory);
    // Even a word that starts with a separator takes its drive from the directory: "/x" under
    // "C:/work" gives "C:/x".
    if (traits.drive_letters && dir.size() >= 3 && dir[1] == ':' && separator(dir[2])) {
      result.assign(dir.substr(0, 2));
      result += '/';
      dir.remove_prefix(3);
    } else if (traits.drive_letters && dir.size() >= 2 && separator(dir[0]) && separator(dir[1])) {
      result = "//";
      dir.remove_prefix(2);
    } else {
      result.assign(1, '/');
    }
    if (traits.drive_letters && word.size() >= 2 && separator(word[0]) && separator(word[1]))
      result = "//";  // a network name
    else if (word.empty() || !separator(word[0]))
      base = dir;
    rest = word;
  }
  // The floor for "..": from "/a", the word "../../b" goes to "/", stays at "/" and ends as "/b".
  root_length = result.size();

  for (std::string_view text : {base, rest}) {
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && separator(text[i])) ++i;
      size_t start = i;
      while (i < text.size() && !separator(text[i])) ++i;
      std::string_view component = text.substr(start, i - start);
      // Doubled or trailing separators yield empty components, which vanish here together with
      // ".".
      if (component.empty() || component == ".") continue;
      if (component == "..") {
        size_t cut = result.size();
        while (cut > root_length && !separator(result[cut - 1])) --cut;
        // Drop the separator before the component too, but never the root.
        result.resize(cut > root_length ? cut - 1 : root_length);
        continue;
      }
      // The root already ends in a separator, so the first component after it gets no second one.
      if (!separator(result.back())) result += '/';
      result.append(component.data(), component.size());
      if (result.size() >= 4096) return false;
    }
  }
  return true;
}

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

void convert_path_list(std::string& text, char delimiter, const platform_traits& traits) {
  if (!traits.drive_letters) {
    for (char& c : text)
      if (c == ':') c = delimiter;
    return;
  }
  // Each step looks at the element that starts at `element`; a letter
  // followed by ':' is a drive, not the end of an element.
  size_t element = 0;
  while (element < text.size()) {
    size_t separator = text.find_first_of(":;", element);
    if (separator == std::string::npos) return;
    if (separator == element + 1) {
      char first = text[element];
      if (first == ':' || first == ';') {
        text[element] = text[separator] = delimiter;
        element = separator + 1;
      } else if (!is_letter(first)) {
        text[separator] = delimiter;
        element = separator + 1;
      } else if (text[separator] == ':') {
        // The colon after the drive letter is stepped over and the next separator ends the
        // element: with ';' as delimiter, "C:/a:D:/b" becomes "C:/a;D:/b".
        size_t next = text.find_first_of(":;", separator + 1);
        if (next == std::string::npos) return;
        text[next] = delimiter;
        element = next + 1;
      } else {
        return;
      }
    } else if (text[element] == '"') {
      // Separators inside the quotes stay as they are; the search resumes at the closing quote. If
      // that is missing, the rest of the list is left unchanged.
      size_t close = text.find('"', element + 1);
      if (close == std::string::npos) return;
      size_t next = text.find_first_of(":;", close);
      if (next == std::string::npos) return;
      text[next] = delimiter;
      element = next + 1;
    } else {
      // An empty element, whose separator is its first character, is handled here too and stays in
      // the list.
      text[separator] = delimiter;
      element = separator + 1;
    }
  }
}

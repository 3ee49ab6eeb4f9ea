// File-name arithmetic.
#include "paths.h"

#include <vector>

namespace {
bool is_separator(char c, const platform_traits& traits) {
  return c == '/' || (traits.drive_letters && c == '\\');
}
bool has_drive(const std::string& s, const platform_traits& traits) {
  return traits.drive_letters && s.size() >= 2 && s[1] == ':' &&
         ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
}
}  // namespace

// Chooses a root and the text below it, then rebuilds that text component by component. The file
// system is never asked, so symbolic links are not followed: "../x/./y" against "/a/b" gives
// "/a/x/y".
std::string absolute_path(const std::string& directory, const std::string& name,
                          const platform_traits& traits) {
  std::string root;  // "/" or "C:/"
  std::string rest;
  if (has_drive(name, traits)) {
    root = name.substr(0, 2) + "/";
    rest = name.substr(2);
    // "C:x" against "C:/a" gives "C:/a/x", but against "D:/a" it gives "C:/x".
    if (rest.empty() || !is_separator(rest[0], traits)) {
      // A drive-relative name: only meaningful against the same drive.
      if (has_drive(directory, traits) && directory.compare(0, 2, name, 0, 2) == 0)
        rest = directory.substr(2) + "/" + rest;
    }
  } else if (!name.empty() && is_separator(name[0], traits)) {
    // A rooted name without a drive takes the directory's: "/x" against "D:/a" gives "D:/x".
    root = has_drive(directory, traits) ? directory.substr(0, 2) + "/" : "/";
    rest = name;
  } else {
    if (has_drive(directory, traits)) {
      root = directory.substr(0, 2) + "/";
      rest = directory.substr(2) + "/" + name;
    } else {
      // `directory` is taken to be absolute; a relative one would simply be hung under "/".
      root = "/";
      rest = directory + "/" + name;
    }
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && is_separator(rest[i], traits)) ++i;
    size_t start = i;
    while (i < rest.size() && !is_separator(rest[i], traits)) ++i;
    std::string part = rest.substr(start, i - start);
    // Doubled and trailing separators yield empty parts, dropped here.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root ".." has nothing to remove and is ignored, so "/../x" gives "/x".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string result = root;
  for (size_t k = 0; k < parts.size(); ++k) {
    // The root already ends in a slash, so separators go only between parts; with no parts the
    // result is the root itself.
    if (k) result += '/';
    result += parts[k];
  }
  return result;
}

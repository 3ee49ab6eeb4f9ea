// Search-path lists as VPATH, GPATH and vpath directives give them: the
// separators of either system, drive letters and quoted elements where
// names have them, and which elements are kept.

#include "rules/vpath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/paths.h"
#include "platform/platform.h"

namespace {

using list = std::vector<std::string>;

TEST(SplitSearchDirectories, Table) {
  struct example {
    const char* text;
    const platform_traits* traits;
    list directories;
  };
  const example examples[] = {
      {"src:include", &windows_traits, {"src", "include"}},
      {"src include", &windows_traits, {"src", "include"}},
      {"src;include", &windows_traits, {"src", "include"}},
      {"src:include", &posix_traits, {"src", "include"}},
      {"src\tinclude", &posix_traits, {"src", "include"}},
      // ';' is an ordinary character of POSIX names.
      {"src;include", &posix_traits, {"src;include"}},
      // Drives stay whole, their roots keep the '/'.
      {"C:/src", &windows_traits, {"C:/src"}},
      {"C:/src:D:/lib", &windows_traits, {"C:/src", "D:/lib"}},
      {"C:/ D:", &windows_traits, {"C:/", "D:"}},
      {"C:/src", &posix_traits, {"C", "/src"}},
      // "." and empty elements are dropped, one trailing '/' goes.
      {". dir/ :: a//", &posix_traits, {"dir", "a/"}},
      {".;dir/;;", &windows_traits, {"dir"}},
      {"/", &posix_traits, {"/"}},
      {"x", &posix_traits, {"x"}},
      {"", &posix_traits, {}},
  };
  for (const example& e : examples)
    EXPECT_EQ(split_search_directories(e.text, *e.traits), e.directories)
        << "'" << e.text << "' with " << (e.traits->drive_letters ? "drive letters" : "POSIX");
}

TEST(ConvertPathList, DriveLettersAndQuotes) {
  struct example {
    const char* text;
    const char* converted;
  };
  const example examples[] = {
      {"a:b", "a:b"},              // one letter before ':' is a drive
      {"ab:cd", "ab;cd"},
      {"C:/x:D:/y;E:/z", "C:/x;D:/y;E:/z"},
      {"./x:C:/y", "./x;C:/y"},
      {"\"C:/a b\":c", "\"C:/a b\";c"},  // a quoted element is kept whole
      {"x;y:z", "x;y:z"},          // a letter before ';' ends the conversion
  };
  for (const example& e : examples) {
    std::string text = e.text;
    convert_path_list(text, ';', windows_traits);
    EXPECT_EQ(text, e.converted) << e.text;
  }

  std::string posix = "/bin:/usr/bin;x";
  convert_path_list(posix, ' ', posix_traits);
  EXPECT_EQ(posix, "/bin /usr/bin;x");
}

}  // namespace

// The compilation database.  See compdb.h.
#include "job/compdb.h"

#include <cstdio>
#include <cstring>

#include "base/messages.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/util.h"
#include "job/shared_file.h"
#include "platform/platform.h"
#include "rules/file_variables.h"
#include "rules/files.h"

namespace {

// Recognises compiler calls in recipe lines and records them as entries of a JSON array.
// open_compdb must come first, as it opens the file and sets the switches for the run. Each
// command line is then split into shell tokens, cut into simple commands and followed through any
// cd, and its compiling commands are written out. close_compdb comes last and turns the appended
// text into a finished array. All of them share this one object, and while its descriptor is
// negative, noting and closing do nothing.
shared_file database;

// ---------------------------------------------------------------------------
// Shell words.

struct shell_token {
  std::string text;
  // The text alone cannot tell a quoted ";" from a real one, because the quotes are already gone;
  // this flag does.
  bool is_operator = false;
};

bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_operator_char(char c) { return c == ';' || c == '&' || c == '|' || c == '(' || c == ')'; }

// Splits a command line into words (quotes and backslashes removed as the
// shell removes them) and control operators; a newline separates commands.
std::vector<shell_token> tokenize(const std::string& line) {
  std::vector<shell_token> tokens;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    char c = line[i];
    if (is_blank_char(c)) {
      ++i;
      continue;
    }
    // A backslash-newline between words joins two lines, so it starts no word and ends no command.
    if (c == '\\' && i + 1 < n && line[i + 1] == '\n') {
      i += 2;
      continue;
    }
    if (c == '\n' || is_operator_char(c)) {
      shell_token op;
      op.is_operator = true;
      op.text = c == '\n' ? ";" : std::string(1, c);
      // Only a doubled & or | becomes one operator. "((" gives two tokens with an empty command
      // between them, which find_compile_commands passes over.
      if ((c == '&' || c == '|') && i + 1 < n && line[i + 1] == c) op.text += line[++i];
      ++i;
      tokens.push_back(op);
      continue;
    }
    // Quoted and plain pieces that touch build one word: -DN='"a b"' gives -DN="a b". A word made
    // only of quotes, such as "", is still pushed, as an empty argument.
    shell_token word;
    while (i < n) {
      c = line[i];
      if (is_blank_char(c) || c == '\n' || is_operator_char(c)) break;
      if (c == '\'') {
        size_t close = line.find('\'', i + 1);
        // Without a closing quote the rest of the line belongs to the word; i then becomes n + 1,
        // which both loops treat as the end.
        if (close == std::string::npos) close = n;
        word.text.append(line, i + 1, close - i - 1);
        i = close + 1;
      } else if (c == '"') {
        ++i;
        while (i < n && line[i] != '"') {
          // Inside double quotes a backslash escapes only these characters and otherwise stays in
          // the word; before a newline both characters vanish.
          if (line[i] == '\\' && i + 1 < n && strchr("\"\\$`\n", line[i + 1])) {
            if (line[i + 1] != '\n') word.text += line[i + 1];
            i += 2;
          } else {
            word.text += line[i++];
          }
        }
        ++i;
      } else if (c == '\\' && i + 1 < n) {
        if (line[i + 1] != '\n') word.text += line[i + 1];
        i += 2;
      } else {
        word.text += c;
        ++i;
      }
    }
    tokens.push_back(word);
  }
  return tokens;
}

// Drops redirections ("> file", "2>&1", "<in") from a simple command.
std::vector<std::string> without_redirections(const std::vector<std::string>& words) {
  std::vector<std::string> kept;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Leading digits name a descriptor: "2>err.log" is dropped as one word, a lone ">" takes its
    // target along, and "12" has no arrow after the digits and is kept.
    size_t k = 0;
    while (k < w.size() && w[k] >= '0' && w[k] <= '9') ++k;
    if (k < w.size() && (w[k] == '>' || w[k] == '<')) {
      size_t end = k + 1;
      while (end < w.size() && (w[end] == '>' || w[end] == '<')) ++end;
      if (end == w.size()) ++i;  // the target is the next word
      continue;
    }
    kept.push_back(w);
  }
  return kept;
}

std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The ending goes in any case, so "gcc.EXE" gives "gcc"; a file called just ".exe" keeps its
  // name instead of becoming empty.
  if (name.size() > 4) {
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (tail == ".exe") name.resize(name.size() - 4);
  }
  return name;
}

bool is_wrapper(const std::string& word) {
  static const char* const wrappers[] = {"ccache", "distcc", "sccache", "icecc"};
  std::string name = base_name(word);
  for (const char* w : wrappers)
    if (name == w) return true;
  return false;
}

// A usual compiler name, with a cross prefix ("arm-none-eabi-gcc") or a
// version ("clang-14", "gcc-12.2") allowed.
bool is_usual_compiler(std::string name) {
  size_t dash = name.find_last_of('-');
  // A tail of only digits and dots is a version: "arm-none-eabi-gcc-12.2" becomes
  // "arm-none-eabi-gcc" here, and the loop below then matches its ending.
  if (dash != std::string::npos && dash + 1 < name.size() &&
      name.find_first_not_of("0123456789.", dash + 1) == std::string::npos)
    name.resize(dash);
  static const char* const names[] = {"cc",  "c++",  "gcc", "g++", "clang", "clang++",
                                      "icc", "icpc", "icx", "icpx"};
  for (const char* known : names) {
    size_t k = strlen(known);
    if (name == known) return true;
    // A dash must stand before the known name, so "mygcc" does not count as gcc.
    if (name.size() > k && name.compare(name.size() - k, k, known) == 0 && name[name.size() - k - 1] == '-')
      return true;
  }
  return false;
}

bool is_source(const std::string& word) {
  static const char* const endings[] = {".c", ".cc", ".cpp", ".cxx", ".c++", ".C", ".cp", ".CPP", ".m", ".mm"};
  size_t dot = word.find_last_of('.');
  // A last dot that comes before a separator belongs to a directory, as in "lib.c/readme".
  if (dot == std::string::npos || word.find_first_of("/\\", dot) != std::string::npos) return false;
  for (const char* e : endings)
    if (word.compare(dot, std::string::npos, e) == 0) return true;
  return false;
}

// Options whose value is the next word.
bool takes_value(const std::string& option) {
  // Only separated forms matter here. "-Iinc" carries its own value and is passed over for its
  // dash, but the value in "-include pre.c" must be skipped or pre.c would count as a source.
  static const char* const options[] = {"-o", "-I", "-D", "-U", "-include", "-imacros", "-isystem",
                                        "-iquote", "-idirafter", "-iprefix", "-isysroot", "-MF",
                                        "-MT", "-MQ", "-x", "-arch", "-Xclang", "-Xlinker",
                                        "-Xassembler", "-Xpreprocessor", "--param", "-target", "-L",
                                        "-l", "-T", "-aux-info", "-dumpdir", "-dumpbase"};
  for (const char* o : options)
    if (option == o) return true;
  return false;
}

void compiler_entries(const std::vector<std::string>& words, size_t compiler_at,
                      const std::string& directory, std::vector<compile_entry>& out) {
  bool compiles = false;
  std::string output;
  std::vector<std::string> sources;
  // The order of the tests matters: "-o" with a following word has to be caught before
  // takes_value, which would skip the output's name without recording it.
  for (size_t i = compiler_at + 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "-c") {
      compiles = true;
    } else if (w == "-o" && i + 1 < words.size()) {
      output = words[++i];
    } else if (w.size() > 2 && w.compare(0, 2, "-o") == 0) {
      output = w.substr(2);
    } else if (takes_value(w)) {
      ++i;
    } else if (!w.empty() && w[0] != '-' && is_source(w)) {
      sources.push_back(w);
    }
  }
  // A command without -c, such as "gcc a.c -o prog", leaves no entry.
  if (!compiles) return;
  for (const std::string& source : sources) {
    compile_entry entry;
    entry.directory = directory;
    entry.arguments = words;
    entry.file = source;
    // One -o name cannot stand for several sources. Then, or without -o, the name is derived:
    // "src/a.c" gives "a.o", without the directory. is_source has made sure that there is a dot to
    // cut at.
    if (!output.empty() && sources.size() == 1) {
      entry.output = output;
    } else {
      std::string name = base_name(source);
      entry.output = name.substr(0, name.find_last_of('.')) + ".o";
    }
    out.push_back(entry);
  }
}

void write_whole(const std::string& text) {
  append_to_shared_file(database, text, "the compilation database");
}

// The first words of the makefile's CC and CXX, as the file sees them.
std::vector<std::string> makefile_compilers(file_entry* file) {
  // With a null file the list stays empty and only the usual names count. The directory is cut off
  // here as it is from the program word, so a CC of /opt/mycc matches "mycc".
  std::vector<std::string> names;
  for (const char* reference : {"$(firstword $(CC))", "$(firstword $(CXX))"}) {
    std::string value = file ? expand_text_for_file(reference, file) : std::string();
    if (!value.empty()) names.push_back(base_name(value));
  }
  return names;
}

}  // namespace

std::vector<compile_entry> find_compile_commands(const std::string& line,
                                                 const std::string& start_directory,
                                                 const std::vector<std::string>& compilers) {
  std::vector<compile_entry> found;
  // A cd holds for the commands after it: from /w, "cd sub && gcc -c a.c" is recorded with /w/sub.
  std::string directory = start_directory;
  std::vector<shell_token> tokens = tokenize(line);
  size_t i = 0;
  while (i < tokens.size()) {
    std::vector<std::string> words;
    for (; i < tokens.size() && !tokens[i].is_operator; ++i) words.push_back(tokens[i].text);
    ++i;  // the operator
    words = without_redirections(words);
    // Assignments before the program, and programs that run the rest.
    size_t first = 0;
    while (first < words.size()) {
      const std::string& w = words[first];
      size_t equals = w.find('=');
      // Only name characters may precede the '=': "LANG=C" is skipped, while "--x=1" ends the
      // loop.
      bool assignment = equals != std::string::npos && equals > 0 &&
                        w.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_0123456789") == equals;
      if (!assignment && w != "exec" && w != "env" && w != "command") break;
      ++first;
    }
    // Two positions are kept: for "LANG=C ccache gcc -c a.c", first is 1 and at is 2, so the
    // recorded arguments start at ccache while options are read from after gcc.
    size_t at = first;
    while (at < words.size() && is_wrapper(words[at])) ++at;
    if (at >= words.size()) continue;
    if (words[at] == "cd") {
      std::string to = at + 1 < words.size() ? words[at + 1] : std::string();
      std::string absolute;
      if (!to.empty() && absolute_name(absolute, to, directory.c_str(), host_traits())) directory = absolute;
      continue;
    }
    std::string program = base_name(words[at]);
    bool compiler = is_usual_compiler(program);
    for (const std::string& c : compilers) compiler = compiler || program == c;
    if (!compiler) continue;
    // The command as it runs, wrappers included.
    std::vector<std::string> command(words.begin() + static_cast<std::ptrdiff_t>(first), words.end());
    compiler_entries(command, at - first, directory, found);
  }
  return found;
}

bool compdb_active() { return database.fd >= 0; }

void open_compdb(const char* startup_directory) {
  bool fresh = false;
  if (!open_shared_file(database, switches.compdb_file, switches.compdb_shared, startup_directory,
                        fresh)) {
    // An empty path is no error: the function returns before the switches below are changed.
    if (database.path.empty()) return;
    std::string reason = os_error_text(os_last_error());
    report_fatal(nullptr, "cannot open the compilation database '%s': %s", database.path.c_str(),
                 reason.c_str());
  }
  // The opening bracket goes in only when the file is fresh, so joining an existing database does
  // not add a second one.
  if (fresh) write_whole("[\n");
  // Every target counts as out of date and nothing but recursive makes runs.
  switches.always_make_switch = 1;
  switches.just_print_switch = 1;
}

void compdb_note_command(const char* line, file_entry* file) {
  if (database.fd < 0) return;
  std::string directory = run.message_directory ? run.message_directory : ".";
  for (const compile_entry& e : find_compile_commands(line, directory, makefile_compilers(file))) {
    std::string out = "{\"directory\":";
    append_json_string(out, e.directory);
    out += ",\"arguments\":[";
    for (size_t i = 0; i < e.arguments.size(); ++i) {
      if (i) out += ',';
      append_json_string(out, e.arguments[i]);
    }
    out += "],\"file\":";
    append_json_string(out, e.file);
    out += ",\"output\":";
    append_json_string(out, e.output);
    // close_compdb looks for exactly this ending, so the two must change together.
    out += "},\n";
    write_whole(out);
  }
}

void close_compdb() {
  if (database.fd < 0) return;
  close_shared_file(database);
  // Only the owner finishes the array, so the bracket is added once. No entry may follow it, and
  // close_shared_file has to leave path and owner usable, as both are read after it.
  if (!database.owner) return;
  // The entries end in ",\n": the last comma goes and the array closes.
  std::string text;
  if (FILE* f = fopen(database.path.c_str(), "rb")) {
    char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, f)) > 0) text.append(block, got);
    fclose(f);
  }
  // Only the comma is erased and the newline stays. With no entries the text is just "[\n",
  // nothing is erased, and the result is an empty array.
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, ",\n") == 0) text.erase(text.size() - 2, 1);
  text += "]\n";
  database.fd = os_open_append(database.path.c_str(), true);
  write_whole(text);
  close_shared_file(database);
}

// The message routines fix who speaks, where, and on which stream.
#include "base/messages.h"

#include <cstdarg>
#include <cstring>
#include <new>
#include <string>

#include "base/output.h"
#include "base/settings.h"
#include "base/util.h"
#include "platform/platform.h"


namespace {

// Formats into a growing text; messages are never truncated.
void append_formatted(std::string& text, const char* format, va_list args) {
  // vsnprintf uses up the list it is given, so the first try takes a copy and leaves `args` for
  // the second.
  va_list copy;
  va_copy(copy, args);
  char small[512];
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return;
  // `n` leaves out the terminator: 511 bytes still fit in `small`, 512 take the longer path.
  if (static_cast<size_t>(n) < sizeof small) {
    text.append(small, n);
    return;
  }
  size_t old = text.size();
  // The extra byte is room for the terminator vsnprintf writes; the last resize cuts it off again.
  text.resize(old + n + 1);
  vsnprintf(&text[old], n + 1, format, args);
  text.resize(old + n);
}

void append_prefix(std::string& text, const source_loc* where, bool fatal) {
  char number[32];
  if (where && where->file) {
    text += where->file;
    snprintf(number, sizeof number, ":%lu: ", where->line + where->offset);
    text += number;
  } else {
    text += run.program_name;
    if (run.recursion_level > 0) {
      snprintf(number, sizeof number, "[%u]", run.recursion_level);
      text += number;
    }
    text += ": ";
  }
  if (fatal) text += "*** ";
}

void write_to_record(int fd, const std::string& text) {
  os_seek(fd, 0, 2);
  write_fully(fd, text.data(), text.size());
}

}  // namespace

void write_text(message_stream stream, const char* text) {
  // Empty text returns before outbuf_start, so it does not start any output.
  if (!text || !*text) return;
  outbuf_start();
  if (outputs.current_output && (outputs.current_output->flags & output_flag_syncout)) {
    int fd = stream == stream_output ? outputs.current_output->out : outputs.current_output->err;
    // With -1 there is no descriptor for this stream, and the text goes to stdio below.
    if (fd != -1) {
      write_to_record(fd, text);
      return;
    }
  }
  FILE* f = stream == stream_output ? stdout : stderr;
  fputs(text, f);
  fflush(f);
}

void report_message(bool prefix, const char* format, ...) {
  std::string text;
  if (prefix) append_prefix(text, nullptr, false);
  va_list args;
  va_start(args, format);
  append_formatted(text, format, args);
  va_end(args);
  text += '\n';
  // The finished line goes out in one call and is not formatted again, so a '%' that came from an
  // argument prints as it is.
  write_text(stream_output, text.c_str());
}

void report_error(const source_loc* where, const char* format, ...) {
  std::string text;
  append_prefix(text, where, false);
  va_list args;
  va_start(args, format);
  append_formatted(text, format, args);
  va_end(args);
  text += '\n';
  write_text(stream_error, text.c_str());
}

void report_fatal(const source_loc* where, const char* format, ...) {
  std::string text;
  append_prefix(text, where, true);
  va_list args;
  va_start(args, format);
  append_formatted(text, format, args);
  va_end(args);
  text += ".  Stop.\n";
  write_text(stream_error, text.c_str());
  // Callers such as try_assignment carry on without a check after this function, so exit_program
  // must not return.
  exit_program(2);
}

void report_system_error(const char* prefix, const char* name) {
  // The error is fetched first, because building and writing the message can change it. Call this
  // straight after the failing operation.
  std::string reason = os_error_text(os_last_error());
  report_error(nullptr, "%s%s: %s", prefix, name, reason.c_str());
}

void fatal_system_error(const char* name) {
  std::string reason = os_error_text(os_last_error());
  report_fatal(nullptr, "%s: %s", name, reason.c_str());
}

void report_out_of_memory() {
  // No formatting and no allocation: memory is gone.
  const char* name = run.program_name ? run.program_name : "zunmake";
  write_fully(1, name, strlen(name));
  static const char tail[] = ": *** virtual memory exhausted\n";
  // The array size counts the terminator, which is not to be printed.
  write_fully(1, tail, sizeof tail - 1);
  os_exit(2);
}

void install_out_of_memory_handler() {
  // A failing `new` calls its handler again and again until memory is found, so the handler must
  // not return; this one ends the program.
  std::set_new_handler([] { report_out_of_memory(); });
}

void write_debug_line(unsigned depth, const char* format, ...) {
  write_indent(depth);
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
}

bool should_print_directory() {
  // A negative switch means no explicit choice, and the tests below decide: silence wins, then a
  // top-level run without directory switches prints nothing.
  if (switches.print_directory_switch >= 0) return switches.print_directory_switch != 0;
  if (switches.silent_switch) return false;
  if (run.recursion_level == 0 && switches.directory_switches.empty()) return false;
  return true;
}

int print_directory_message(bool entering) {
  std::string line;
  // The "# " turns the line into a makefile comment within the printed data base.
  if (switches.print_data_base_switch) line += "# ";
  line += run.program_name;
  if (run.recursion_level > 0) {
    char level[32];
    snprintf(level, sizeof level, "[%u]", run.recursion_level);
    line += level;
  }
  line += entering ? ": Entering " : ": Leaving ";
  if (run.message_directory) {
    line += "directory '";
    line += run.message_directory;
    line += "'\n";
  } else {
    line += "an unknown directory\n";
  }
  fputs(line.c_str(), stdout);
  fflush(stdout);
  return 1;
}

// Recipes on their way to job control: cutting the text into lines with
// their prefix flags, starting a file's recipe, and deleting the targets of
// a recipe that failed or was interrupted.
#include "job/recipe.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/util.h"
#include "job/job.h"
#include "platform/platform.h"
#include "read/load.h"
#include "rules/archive.h"
#include "rules/archive_names.h"
#include "rules/automatic.h"
#include "rules/file_time.h"
#include "rules/file_variables.h"
#include "rules/files.h"
#include "update/engine.h"
#include "vars/variables.h"

namespace {

// A recipe line count is a 16-bit number.
constexpr size_t max_recipe_lines = 65535;

// The flags a line's own prefix gives it, and whether it runs make
// recursively by its text.  The prefix is any mix of blanks, '+', '-', '@'.
uint8_t line_prefix_flags(const char* line) {
  uint8_t flags = 0;
  const char* p = line;
  for (;; ++p) {
    if (*p == '+')
      flags |= line_recursive;
    else if (*p == '-')
      flags |= line_ignore_errors;
    else if (*p == '@')
      flags |= line_silent;
    else if (*p != ' ' && *p != '\t')
      break;
  }
  if (!(flags & line_recursive) && (strstr(p, "$(MAKE)") || strstr(p, "${MAKE}")))
    flags |= line_recursive;
  return flags;
}

}  // namespace

void split_recipe_lines(recipe_info* recipe) {
  if (!recipe || recipe->lines) return;
  const char* text = recipe->text ? recipe->text : "";

  std::vector<std::string> pieces;
  auto add_line = [&](const char* start, const char* end) {
    if (pieces.size() == max_recipe_lines)
      report_fatal(&recipe->source, "Recipe has too many lines (limit %hu)",
                   static_cast<unsigned short>(max_recipe_lines));
    pieces.emplace_back(start, end);
  };

  if (files.oneshell_on) {
    // The whole recipe goes to one shell; only its last newline goes.
    size_t length = strlen(text);
    if (length && text[length - 1] == '\n') --length;
    add_line(text, text + length);
  } else {
    // A newline after an odd run of backslashes continues the line and
    // stays in it; the shell (or the command splitter) deals with it.
    const char* line = text;
    const char* p = text;
    for (; *p; ++p) {
      if (*p != '\n') continue;
      bool escaped = false;
      for (const char* b = p; b > line && b[-1] == '\\'; --b) escaped = !escaped;
      if (escaped) continue;
      add_line(line, p);
      line = p + 1;
    }
    if (*line) add_line(line, p);
  }

  // Never null once split, even for no lines: null means "not yet split".
  char** lines = static_cast<char**>(checked_alloc(pieces.size() * sizeof(char*)));
  uint8_t* flags = static_cast<uint8_t*>(checked_alloc(pieces.size()));
  recipe->any_recursive = false;
  for (size_t i = 0; i < pieces.size(); ++i) {
    lines[i] = checked_strdup(pieces[i].c_str());
    flags[i] = line_prefix_flags(lines[i]);
    if (flags[i] & line_recursive) recipe->any_recursive = true;
  }
  recipe->lines = lines;
  recipe->line_flags = flags;
  recipe->line_count = static_cast<uint16_t>(pieces.size());
}

void run_file_recipe(file_entry* file, const update_mode& mode) {
  // A recipe of nothing but blanks and prefix characters needs no process.
  bool blank = true;
  for (const char* p = file->recipe && file->recipe->text ? file->recipe->text : ""; *p; ++p) {
    if (!isspace(static_cast<unsigned char>(*p)) && *p != '+' && *p != '-' && *p != '@') {
      blank = false;
      break;
    }
  }
  if (blank) {
    set_recipe_state(file, command_state_running);
    file->update_result = update_result_success;
    finish_file(file, mode);
    return;
  }

  prepare_file_variables(file, false);
  set_file_automatic_variables(file, file->stem);
  // A library of the load directive is let go before its recipe replaces
  // it (Windows refuses to overwrite a loaded one), and loaded again once
  // the makefiles have been remade.
  if ((file->flags & file_is_loaded) && unload_extension(file->name) == 0)
    file->flags = (file->flags & ~file_is_loaded) | file_is_unloaded;
  launch_file_job(file, mode);
}

bool remove_target_file(file_entry* file, const char* on_behalf_of) {
  if (file->flags & (file_is_precious | file_is_phony)) return false;
  // Archive members are never deleted: the archive holds other members.
  // A member whose date moved since it was looked at may be half-written.
  if (looks_like_archive_member(file->name)) {
    int64_t date = archive_member_time(file->name);
    int64_t known = file_time_to_seconds(file->known_mtime);
    if (date == known) return false;
    if (on_behalf_of)
      report_error(nullptr, "*** [%s] Archive member '%s' may be bogus; not deleted", on_behalf_of,
                   file->name);
    else
      report_error(nullptr, "*** Archive member '%s' may be bogus; not deleted", file->name);
    return false;
  }

  os_file_status status;
  if (!os_stat(file->name, status) || status.type != os_file_regular) return false;
  // A file the recipe never touched is still the good old one.
  if (file_time_from_seconds(file->name, status.mtime_seconds, status.mtime_nanoseconds) ==
      file->known_mtime)
    return false;

  if (on_behalf_of)
    report_error(nullptr, "*** [%s] Deleting file '%s'", on_behalf_of, file->name);
  else
    report_error(nullptr, "*** Deleting file '%s'", file->name);
  if (os_unlink(file->name) != 0) {
    // Someone else removing it first is no failure.
    int error = os_last_error();
    os_file_status again;
    if (os_stat(file->name, again)) {
      os_set_last_error(error);
      report_system_error("unlink: ", file->name);
    }
  }
  return true;
}

bool remove_job_targets(child_job* child) {
  if (child->targets_deleted || child->process == -1) return false;
  file_entry* file = child->target_file;
  bool deleted = remove_target_file(file, nullptr);
  for (dep_link* d = file->also_makes; d; d = d->next)
    if (d->file && remove_target_file(d->file, file->name)) deleted = true;
  child->targets_deleted = true;
  return deleted;
}

// The goal update engine.  The goal list is walked again and again: each
// pass visits every unfinished goal and, depth first, its prerequisites;
// files whose recipes must run go to job control, and a file waiting on
// running prerequisites is visited again in a later pass, after reaping.
#include "update/engine.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/settings.h"
#include "base/util.h"
#include "job/compdb.h"
#include "job/interrupt.h"
#include "job/job.h"
#include "job/recipe.h"
#include "platform/platform.h"
#include "read/read.h"
#include "rules/dircache.h"
#include "rules/implicit.h"
#include "vars/variables.h"

namespace {

int update_one_file(file_entry* file, unsigned depth, const update_mode& mode);

// What the engine keeps from one call to the next.
struct engine_state {
  // The number of the current pass over the goals; a file whose
  // considered_pass equals it was visited in this pass already.
  int considered_pass = 0;
  // The goal being worked on, for the no-rule diagnosis.
  dep_link* current_goal = nullptr;
  // While the makefiles are remade: their records, whose saved read errors
  // explain why a makefile that cannot be made was missing.  Null otherwise.
  makefile_record* makefile_goals = nullptr;
  // Links taken out of their lists (see drop_link).
  std::vector<dep_link*> dropped_links;
};
engine_state engine;

file_entry* chain_head(file_entry* file) { return file->colon_head ? file->colon_head : file; }

bool is_updated(const file_entry* file) { return (file->flags & file_has_been_updated) != 0; }

// The time callers go by: the one known, or a fresh look-up with directory
// search.  The look-up may merge the entry, so `file` is moved along.
file_time time_of(file_entry*& file) {
  file_time t = file->known_mtime;
  if (t == file_time_unknown) t = get_file_mtime(file, true);
  file = resolve_file(file);
  return t;
}

// A target's time as its prerequisites are measured against: a file whose
// stamps keep whole seconds only (.LOW_RESOLUTION_TIME, archive members)
// was made somewhere within its second, so a prerequisite from that same
// second is not newer than it.
file_time target_time_of(file_entry*& file) {
  file_time t = time_of(file);
  return (file->flags & file_low_resolution_time) ? file_time_end_of_second(t) : t;
}

// Whether some entry of the file's double-colon chain still has work going.
bool chain_running(file_entry* file) {
  for (file_entry* f = chain_head(file); f; f = f->colon_next)
    if (f->command_state == command_state_deps_running ||
        f->command_state == command_state_running)
      return true;
  return false;
}

// The order in which a list is considered: the shuffled one when
// --shuffle gave the links slots (and `shuffled` asks for it), else the
// written one.  A snapshot, so that links can be dropped from the list
// while it is walked.
std::vector<dep_link*> consideration_order(dep_link* list, bool shuffled = true) {
  std::vector<dep_link*> order;
  for (dep_link* d = list; d; d = d->next)
    order.push_back(shuffled && d->shuffle_slot ? d->shuffle_slot : d);
  return order;
}

// Takes a link out of a list (keeping the shuffle slots a permutation of
// the links left).  The link itself is not freed, since a walk further up
// may still hold it in its snapshot; it is kept with the other dropped ones
// for the rest of the run, as file entries are.
void drop_link(dep_link** list, dep_link* link) {
  engine.dropped_links.push_back(link);
  for (dep_link** p = list; *p; p = &(*p)->next) {
    if (*p != link) continue;
    *p = link->next;
    break;
  }
  for (dep_link* d = *list; d; d = d->next)
    if (d->shuffle_slot == link) d->shuffle_slot = link->shuffle_slot;
  link->next = nullptr;
}

// A prerequisite already on the current path closes a loop: the link from
// `owner` is dropped with the message.  True when it was dropped.
bool drop_if_circular(file_entry* owner, dep_link* d, file_entry* prerequisite) {
  if (!(chain_head(prerequisite)->flags & file_being_updated)) return false;
  report_error(nullptr, "Circular %s <- %s dependency dropped.", owner->name, prerequisite->name);
  drop_link(&owner->prerequisites, d);
  return true;
}

void set_changed(dep_link* d, bool changed) {
  if (changed)
    d->flags |= dep_changed;
  else
    d->flags &= ~dep_changed;
}

// While makefiles are remade, a prerequisite of an optional makefile is
// optional too for as long as it is considered on that makefile's behalf.
struct dont_care_loan {
  file_entry* file;
  uint32_t saved;
  dont_care_loan(file_entry* prerequisite, const file_entry* target)
      : file(prerequisite), saved(prerequisite->flags & file_dont_care) {
    if (!run.makefile_phase) return;
    file->flags = (file->flags & ~file_dont_care) | (target->flags & file_dont_care);
  }
  ~dont_care_loan() {
    if (run.makefile_phase) file->flags = (file->flags & ~file_dont_care) | saved;
  }
};

// Every line of the recipe is a recursive make (which runs even under -t,
// -n and -q and updates the target itself).
bool all_lines_recursive(recipe_info* recipe) {
  split_recipe_lines(recipe);
  if (!recipe->any_recursive) return false;
  for (unsigned i = 0; i < recipe->line_count; ++i)
    if (!(recipe->line_flags[i] & line_recursive)) return false;
  return true;
}

// Decides whether a prerequisite makes the target out of date.  An
// intermediate prerequisite is not made merely because it is missing: its
// own prerequisites are checked against the target's time instead.
int check_prerequisite(file_entry* file, unsigned depth, file_time target_mtime,
                       bool& must_make, const update_mode& mode) {
  file_entry* start = file;
  chain_head(file)->flags |= file_being_updated;
  int status = 0;

  if ((file->flags & file_is_intermediate) && !(file->flags & file_is_phony)) {
    if (!file->recipe) {
      if (!(file->flags & file_implicit_searched)) {
        try_implicit_rule(file, depth);
        file->flags |= file_implicit_searched;
      }
      if (!file->recipe && !(file->flags & file_is_target) && files.default_rule_file &&
          files.default_rule_file->recipe) {
        report_debug(debug_implicit, depth, "Using default commands for '%s'.\n", file->name);
        file->recipe = files.default_rule_file->recipe;
      }
    }

    file_time mtime = time_of(file);
    if (mtime == file_time_nonexistent || target_mtime >= mtime) {
      if (file->command_state != command_state_running) {
        if (file->command_state == command_state_deps_running) file->considered_pass = 0;
        set_recipe_state(file, command_state_not_started);
      }
      if (files.second_expansion_on) expand_prerequisites(file);

      bool running = false;
      for (dep_link* d : consideration_order(file->prerequisites, false)) {
        file_entry* prerequisite = resolve_file(d->file);
        d->file = prerequisite;
        if (drop_if_circular(file, d, prerequisite)) continue;
        prerequisite->needed_by = file;
        bool maybe = must_make;
        int s = check_prerequisite(prerequisite, depth, target_mtime, maybe, mode);
        if (!(d->flags & dep_order_only)) must_make = maybe;
        if (s > status) status = s;
        prerequisite = resolve_file(prerequisite);
        d->file = prerequisite;
        if (status != 0 && !switches.keep_going_switch) break;
        if (prerequisite->command_state == command_state_deps_running ||
            prerequisite->command_state == command_state_running)
          running = true;
      }
      if (running) set_recipe_state(file, command_state_deps_running);
    } else {
      must_make = true;
    }
  } else {
    status = update_one_file(file, depth, mode);
    file = resolve_file(file);
    file_time mtime = time_of(file);
    if (mtime == file_time_nonexistent || mtime > target_mtime) must_make = true;
  }

  chain_head(file)->flags &= ~file_being_updated;
  chain_head(start)->flags &= ~file_being_updated;
  return status;
}

// The two walks over a target's prerequisites: the first considers every
// one (of the target and of its grouped peers), the second makes the
// intermediate ones once the target is known to need its recipe.
enum prerequisite_walk_kind { walk_consider, walk_intermediates };

// What the walks of one target share and find.
struct prerequisite_walk {
  file_entry* file;         // the target
  unsigned depth;
  file_time target_mtime;   // what the prerequisites are measured against
  const update_mode& mode;
  bool must_make;           // the target's recipe must run
  int dep_status = 0;       // the worst update_result of a prerequisite
  bool running = false;     // some prerequisite's recipe is still running
};

// Walks the prerequisites of each maker in turn, each list in consideration
// order.  A list is left at a .WAIT once something runs, and (without -k)
// after the prerequisite that failed.  (The kind is a template argument
// only so that each walk is compiled without the other's tests.)
template <prerequisite_walk_kind kind>
void walk_prerequisites(prerequisite_walk& walk, file_entry* const* makers, size_t count) {
  file_entry* const file = walk.file;
  for (size_t m = 0; m < count; ++m) {
    file_entry* maker = makers[m];
    if (kind == walk_consider && files.second_expansion_on) expand_prerequisites(maker);
    for (dep_link* d : consideration_order(maker->prerequisites)) {
      if ((d->flags & dep_wait_before) && walk.running) break;
      file_entry* prerequisite = resolve_file(d->file);
      if (kind == walk_intermediates && !(prerequisite->flags & file_is_intermediate)) continue;
      file_time before = time_of(prerequisite);
      d->file = prerequisite;
      if (kind == walk_consider && drop_if_circular(maker, d, prerequisite)) continue;

      prerequisite->needed_by = file;
      int s;
      {
        dont_care_loan loan(prerequisite, file);
        if (kind == walk_consider) {
          bool maybe = walk.must_make;
          s = check_prerequisite(prerequisite, walk.depth, walk.target_mtime, maybe, walk.mode);
          if (!(d->flags & dep_order_only)) walk.must_make = maybe;
        } else {
          prerequisite->considered_pass = 0;
          s = update_one_file(prerequisite, walk.depth, walk.mode);
        }
      }
      if (s > walk.dep_status) walk.dep_status = s;

      prerequisite = resolve_file(prerequisite);
      d->file = prerequisite;
      if (chain_running(prerequisite)) walk.running = true;
      if (walk.dep_status != 0 && !switches.keep_going_switch) break;
      if (walk.running) continue;
      if (kind == walk_consider) {
        file_time now = time_of(prerequisite);
        set_changed(d, now != before || before == file_time_nonexistent);
      } else {
        bool phony_with_recipe = (file->flags & file_is_phony) && file->recipe;
        set_changed(d, phony_with_recipe || time_of(prerequisite) != before);
      }
    }
  }
}

// Considers one entry (of a double-colon chain, or a plain file): its
// prerequisites first, then whether its own recipe must run.
int update_file_entry(file_entry* file, unsigned depth, const update_mode& mode) {
  check_interrupt();
  // The walk recurses once per level of prerequisites; a chain deeper than
  // this would run out of stack, so it stops with a message instead.
  constexpr unsigned max_prerequisite_depth = 25000;
  if (depth > max_prerequisite_depth)
    report_fatal(nullptr, "prerequisites of '%s' nested more than %u levels deep", file->name,
                 max_prerequisite_depth);
  file_entry* start = file;
  report_debug(debug_verbose, depth, "Considering target file '%s'.\n", file->name);

  if (is_updated(file)) {
    if (file->update_result == update_result_success ||
        file->update_result == update_result_none) {
      report_debug(debug_verbose, depth, "File '%s' was considered already.\n", file->name);
      return 0;
    }
    report_debug(debug_verbose, depth, "Recently tried and failed to update file '%s'.\n", file->name);
    if ((file->flags & file_diagnostics_suppressed) && !(file->flags & file_dont_care))
      show_no_rule_error(file);
    return file->update_result;
  }

  switch (file->command_state) {
    case command_state_running:
      report_debug(debug_verbose, depth, "Still updating file '%s'.\n", file->name);
      return 0;
    case command_state_finished:
      report_debug(debug_verbose, depth, "Finished updating file '%s'.\n", file->name);
      return file->update_result;
    case command_state_not_started:
    case command_state_deps_running:
      break;
    default:
      abort();
  }

  if (file->flags & file_dont_care)
    file->flags |= file_diagnostics_suppressed;
  else
    file->flags &= ~file_diagnostics_suppressed;
  chain_head(file)->flags |= file_being_updated;
  ++depth;

  file_time this_mtime = target_time_of(file);
  bool noexist = this_mtime == file_time_nonexistent;
  if (noexist) report_debug(debug_basic, depth, "File '%s' does not exist.\n", file->name);

  // Grouped targets are as old as their oldest member; one missing member
  // means the recipe must run.
  for (dep_link* d = file->also_makes; d && !noexist; d = d->next) {
    file_entry* peer = resolve_file(d->file);
    file_time peer_mtime = target_time_of(peer);
    if (peer_mtime == file_time_nonexistent) {
      noexist = true;
      report_debug(debug_basic, depth, "Grouped target peer '%s' of file '%s' does not exist.\n",
            peer->name, file->name);
    } else if (peer_mtime < this_mtime) {
      this_mtime = peer_mtime;
    }
  }

  if (!(file->flags & file_is_phony) && !file->recipe &&
      !(file->flags & file_implicit_searched)) {
    try_implicit_rule(file, depth);
    file->flags |= file_implicit_searched;
  }
  if (!(file->flags & file_is_target) && !file->recipe && files.default_rule_file &&
      files.default_rule_file->recipe) {
    report_debug(debug_implicit, depth, "Using default recipe for '%s'.\n", file->name);
    file->recipe = files.default_rule_file->recipe;
  }

  prerequisite_walk walk{file, depth, this_mtime, mode, noexist};
  // The prerequisites of the file and of its grouped peers.
  std::vector<file_entry*> makers{file};
  for (dep_link* d = file->also_makes; d; d = d->next) makers.push_back(resolve_file(d->file));
  walk_prerequisites<walk_consider>(walk, makers.data(), makers.size());
  // Intermediate prerequisites are made only now that the target is known
  // to need its recipe.
  if (walk.must_make || run.always_make_active)
    walk_prerequisites<walk_intermediates>(walk, &file, 1);
  bool must_make = walk.must_make;
  const int dep_status = walk.dep_status;
  const bool running = walk.running;

  chain_head(file)->flags &= ~file_being_updated;
  chain_head(start)->flags &= ~file_being_updated;

  if (running) {
    set_recipe_state(file, command_state_deps_running);
    report_debug(debug_verbose, depth, "The prerequisites of '%s' are being made.\n", file->name);
    return 0;
  }
  report_debug(debug_verbose, depth, "Finished prerequisites of target file '%s'.\n", file->name);

  if (dep_status != 0) {
    file->update_result =
        dep_status == update_result_none ? int(update_result_failed) : dep_status;
    finish_file(file, mode);
    report_debug(debug_verbose, depth, "Giving up on target file '%s'.\n", file->name);
    if (depth == 1 && switches.keep_going_switch && !mode.just_print && !mode.question)
      report_error(nullptr, "Target '%s' not remade because of errors.", file->name);
    return dep_status;
  }

  if (file->command_state == command_state_deps_running)
    set_recipe_state(file, command_state_not_started);

  bool deps_changed = false;
  for (dep_link* d = file->prerequisites; d; d = d->next) {
    file_entry* prerequisite = resolve_file(d->file);
    file_time mtime = time_of(prerequisite);
    d->file = prerequisite;
    bool order_only = (d->flags & dep_order_only) != 0;
    if (!order_only) {
      if (mtime == file_time_nonexistent && !(prerequisite->flags & file_is_intermediate))
        must_make = true;
      if (d->flags & dep_changed) deps_changed = true;
    }
    if (noexist || mtime > this_mtime) d->flags |= dep_changed;
    if (noexist) continue;
    if (order_only)
      report_debug(debug_verbose, depth, "Prerequisite '%s' is order-only for target '%s'.\n",
            dep_name(d), file->name);
    else if (mtime == file_time_nonexistent)
      report_debug(debug_basic, depth, "Prerequisite '%s' of target '%s' does not exist.\n",
            dep_name(d), file->name);
    else if (d->flags & dep_changed)
      report_debug(debug_basic, depth, "Prerequisite '%s' is newer than target '%s'.\n", dep_name(d),
            file->name);
    else
      report_debug(debug_verbose, depth, "Prerequisite '%s' is older than target '%s'.\n",
            dep_name(d), file->name);
  }

  bool remake;
  if (file->colon_head && !file->prerequisites) {
    report_debug(debug_basic, depth, "Target '%s' is double-colon and has no prerequisites.\n",
          file->name);
    remake = true;
  } else if (!noexist && (file->flags & file_is_target) && !deps_changed && !file->recipe &&
             !run.always_make_active) {
    report_debug(debug_verbose, depth, "No recipe for '%s' and no prerequisites actually changed.\n",
          file->name);
    remake = false;
  } else if (!must_make) {
    remake = file->recipe && run.always_make_active;
    if (remake)
      report_debug(debug_verbose, depth, "Making '%s' due to always-make flag.\n", file->name);
  } else {
    remake = true;
  }

  if (!remake) {
    if (debug_enabled(debug_verbose)) {
      std::string line = std::string("No need to remake target '") + file->name + "'";
      if (std::strcmp(file->name, file->hname) != 0)
        line += std::string("; using VPATH name '") + file->hname + "'";
      line += ".\n";
      report_debug(debug_verbose, depth, "%s", line.c_str());
    }
    // A file found up to date was not made by this run: never delete it.
    if (!(file->flags & file_is_notintermediate) && !files.all_files_notintermediate)
      file->flags |= file_is_secondary;
    finish_file(file, mode);
    // The name found by directory search is the one recipes refer to.
    for (file_entry* f = file; f; f = f->colon_next) f->name = f->hname;
    return 0;
  }

  report_debug(debug_basic, depth, "Must remake target '%s'.\n", file->name);
  if (std::strcmp(file->name, file->hname) != 0) {
    // The file is rebuilt here under its own name, not where it was found.
    report_debug(debug_basic, depth, "  Ignoring VPATH name '%s'.\n", file->hname);
    file->flags |= file_vpath_name_ignored;
  }

  if (!file->recipe) {
    if (!(file->flags & (file_is_phony | file_is_target)) && !compdb_active()) {
      if (!(run.makefile_phase && (file->flags & file_dont_care))) show_no_rule_error(file);
      file->update_result = update_result_failed;
    } else {
      // Collecting compile commands, a missing file counts as made by
      // another part of the build (a library a sibling sub-make links).
      file->update_result = update_result_success;
    }
    finish_file(file, mode);
  } else {
    split_recipe_lines(file->recipe);
    if (mode.touch && !file->recipe->any_recursive) {
      file->update_result = update_result_success;
      finish_file(file, mode);
    } else {
      run_file_recipe(file, mode);
    }
  }

  if (file->command_state != command_state_finished) {
    report_debug(debug_verbose, depth, "Recipe of '%s' is being run.\n", file->name);
    return 0;
  }
  switch (file->update_result) {
    case update_result_success:
      report_debug(debug_basic, depth, "Successfully remade target file '%s'.\n", file->name);
      break;
    case update_result_question:
      report_debug(debug_basic, depth, "Target file '%s' needs to be remade under -q.\n", file->name);
      break;
    case update_result_failed:
      report_debug(debug_basic, depth, "Failed to remake target file '%s'.\n", file->name);
      break;
    default:
      break;
  }
  file->flags |= file_has_been_updated;
  return file->update_result;
}

// One goal of update_goals' working list.
struct pending_goal {
  dep_link* link;  // the goal as given (its shuffle slot already taken)
  bool changed;    // some command ran (or file was touched) for it
};

// Updates a file and the rest of its double-colon chain in this pass.
int update_one_file(file_entry* file, unsigned depth, const update_mode& mode) {
  file_entry* head = chain_head(file);
  if (head->considered_pass == engine.considered_pass) {
    // A file whose no-rule message was held back while it was optional
    // gets another visit, so that the message is given now.
    bool owes_diagnosis = is_updated(head) &&
                          (head->update_result == update_result_question ||
                           head->update_result == update_result_failed) &&
                          (head->flags & file_diagnostics_suppressed) &&
                          !(head->flags & file_dont_care);
    if (!owes_diagnosis) {
      report_debug(debug_verbose, depth, "Pruning file '%s'.\n", file->name);
      return head->command_state == command_state_finished ? head->update_result : 0;
    }
  }

  int status = 0;
  for (file_entry* f = head; f; f = f->colon_next) {
    f->considered_pass = engine.considered_pass;
    int x = update_file_entry(f, depth, mode);
    f = resolve_file(f);
    if (x != 0 && !switches.keep_going_switch) return x;
    if (f->command_state == command_state_deps_running ||
        f->command_state == command_state_running)
      return 0;
    if (x > status) status = x;
  }
  return status;
}

}  // namespace

int update_goals(dep_link* goals, const update_mode& mode, makefile_record* makefiles) {
  std::vector<pending_goal> pending;
  for (dep_link* d = goals; d; d = d->next)
    pending.push_back({d->shuffle_slot ? d->shuffle_slot : d, false});
  ++engine.considered_pass;
  engine.makefile_goals = run.makefile_phase ? makefiles : nullptr;
  int status = update_result_none;

  bool first_cycle = true;
  uint32_t previous_command_count = run.command_count;
  while (!pending.empty()) {
    // Block for a child only when nothing finished since the last cycle:
    // otherwise there is news to act on first.
    start_queued_jobs();
    reap_jobs(!first_cycle && run.command_count == previous_command_count, false);
    first_cycle = false;
    previous_command_count = run.command_count;

    bool restarted = false;
    // Finished goals leave the list as it is walked: the goals still
    // pending move down over them, in their order, so that many finished
    // goals cost one pass rather than one move of the rest each.
    size_t kept = 0;
    size_t i = 0;
    for (; i < pending.size(); ++i) {
      pending_goal& goal = pending[i];
      engine.current_goal = goal.link;
      bool stop = false;
      bool any_not_updated = false;

      file_entry* goal_file = resolve_file(goal.link->file);
      for (file_entry* entry = chain_head(goal_file); entry; entry = entry->colon_next) {
        entry = resolve_file(entry);
        if (goal.link->flags & dep_dont_care)
          entry->flags |= file_dont_care;
        else
          entry->flags &= ~file_dont_care;

        // Makefiles are really made even under -n, -q and -t, unless the
        // command line asked for them as goals.
        const bool asked = !run.makefile_phase || (entry->flags & file_is_command_line_target);
        const update_mode entry_mode = asked ? mode : update_mode{};
        if (run.makefile_phase) run.makefile_mode = entry_mode;

        unsigned long commands_before = jobs.started_command_count;
        int x = update_one_file(entry, run.makefile_phase ? 1 : 0, entry_mode);
        entry = resolve_file(entry);
        if (jobs.started_command_count > commands_before) goal.changed = true;

        if ((x != 0 || is_updated(entry)) && status < update_result_question) {
          if (entry->update_result != update_result_success) {
            status = entry->update_result;
            if (entry_mode.question && !switches.keep_going_switch && !run.makefile_phase) stop = true;
          } else {
            file_time mtime = entry->known_mtime;
            if (mtime == file_time_unknown) mtime = get_file_mtime(entry, !run.makefile_phase);
            entry = resolve_file(entry);
            if (is_updated(entry) && mtime != entry->mtime_before_recipe) {
              if (!run.makefile_phase || (!entry_mode.just_print && !entry_mode.question))
                status = update_result_success;
              if (run.makefile_phase && (entry->flags & file_dont_care)) stop = true;
            }
          }
        }

        if (!is_updated(entry)) any_not_updated = true;
        entry->flags &= ~file_dont_care;
        if (stop) break;
      }

      if (!stop && any_not_updated) {
        if (kept != i) pending[kept] = goal;
        ++kept;
        continue;
      }

      goal_file = resolve_file(goal.link->file);
      if (!run.makefile_phase && goal_file->update_result == update_result_success &&
          !goal.changed && !switches.silent_switch && !mode.question) {
        if ((goal_file->flags & file_is_phony) || !goal_file->recipe)
          report_message(true, "Nothing to be done for '%s'.", goal_file->name);
        else
          report_message(true, "'%s' is up to date.", goal_file->name);
      }
      if (stop) {
        if (i + 1 == pending.size()) ++engine.considered_pass;
        restarted = true;
        ++i;
        break;
      }
    }
    // What a stop left unvisited stays, after the goals kept.
    if (kept != i) {
      std::move(pending.begin() + ptrdiff_t(i), pending.end(), pending.begin() + ptrdiff_t(kept));
      pending.resize(kept + (pending.size() - i));
    }
    if (!restarted) ++engine.considered_pass;
  }

  run.makefile_mode.reset();
  // The caller may free its goal list; nothing may point into it now.
  engine.current_goal = nullptr;
  engine.makefile_goals = nullptr;
  return status;
}

void finish_file(file_entry* file, const update_mode& mode) {
  // Job control may report a file it already finished; once is enough.
  if (file->command_state == command_state_finished && is_updated(file)) return;

  bool recipe_ran = file->command_state == command_state_running;
  file->command_state = command_state_finished;
  file->flags |= file_has_been_updated;
  // Nothing asks for the automatic variables of a finished recipe again,
  // except the data base, which shows them: a large build would otherwise
  // keep eight for every target it made.
  if (recipe_ran && !switches.print_data_base_switch) release_automatic_variables(file->variables);

  bool touched = false;
  if (mode.touch && file->update_result == update_result_success) {
    if (file->recipe && all_lines_recursive(file->recipe)) {
      // The recursive makes touch what is theirs; this file stays as it is.
    } else if (file->flags & file_is_phony) {
      file->update_result = update_result_success;
    } else if (file->recipe) {
      file->update_result = touch_target_file(file);
      ++jobs.started_command_count;
      touched = true;
    }
  }

  if (file->mtime_before_recipe == file_time_unknown)
    file->mtime_before_recipe = file->known_mtime;

  if ((recipe_ran && !(file->flags & file_is_phony)) || touched) {
    if ((mode.question || mode.just_print || mode.touch) && file->recipe) {
      // Nothing was really made (or only recursive makes ran): what depends
      // on the file must count it as new, unless the sub-makes decide.
      file->known_mtime =
          all_lines_recursive(file->recipe) ? file_time_unknown : file_time_newest;
    } else {
      // Look at the disk again the next time the time is wanted.
      file->known_mtime = file->recipe ? file_time_unknown : file_time_newest;
    }
  }

  if (file->colon_head) {
    // A double-colon chain is as new as its newest entry once all are done.
    bool all_updated = true;
    bool any_unknown = false;
    file_time newest = file_time_unknown;
    for (file_entry* f = file->colon_head; f; f = f->colon_next) {
      if (!is_updated(f)) all_updated = false;
      if (f->known_mtime == file_time_unknown) any_unknown = true;
      if (f->known_mtime > newest) newest = f->known_mtime;
    }
    if (all_updated)
      for (file_entry* f = file->colon_head; f; f = f->colon_next)
        f->known_mtime = any_unknown ? file_time_unknown : newest;
  }

  if (recipe_ran && file->update_result != update_result_none) {
    // The one recipe made the grouped peers as well.
    for (dep_link* d = file->also_makes; d; d = d->next) {
      file_entry* peer = resolve_file(d->file);
      peer->command_state = command_state_finished;
      peer->flags |= file_has_been_updated;
      peer->update_result = file->update_result;
      if (!(peer->flags & file_is_phony)) get_file_mtime(peer, false);
    }
    if ((file->flags & file_implicit_searched) && file->also_makes && file->recipe) {
      file_time t = file->known_mtime;
      if (t == file_time_unknown) t = mtime_of_name(file->name);
      if (t >= file_time_ordinary_min && t != file_time_newest && t > file->mtime_before_recipe)
        for (dep_link* d = file->also_makes; d; d = d->next) {
          file_entry* peer = resolve_file(d->file);
          if (peer->known_mtime == file_time_nonexistent)
            report_error(&file->recipe->source,
                         "warning: pattern recipe did not update peer target '%s'.", peer->name);
        }
    }
    return;
  }
  if (file->update_result == update_result_none) file->update_result = update_result_success;
}

void report_makefile_read_error() {
  if (!engine.current_goal ||
      (engine.current_goal->flags & (read_included | read_dont_care)) != read_included)
    return;
  file_entry* goal_file = resolve_file(engine.current_goal->file);
  for (makefile_record* m = engine.makefile_goals; m; m = m->next) {
    if (resolve_file(m->file) != goal_file || m->read_error == 0) continue;
    std::string reason = os_error_text(m->read_error);
    report_error(&m->named_at, "%s: %s", m->file->name, reason.c_str());
    m->read_error = 0;
    return;
  }
}

void show_no_rule_error(file_entry* file) {
  // An optional file that failed because a prerequisite could not be made:
  // the prerequisite is the one to name.
  std::vector<file_entry*> visited{file};
  while (file->flags & file_diagnostics_suppressed) {
    file_entry* failed = nullptr;
    for (dep_link* d = file->prerequisites; d && !failed; d = d->next) {
      file_entry* p = resolve_file(d->file);
      if (is_updated(p) && (p->update_result == update_result_question ||
                            p->update_result == update_result_failed))
        failed = p;
    }
    if (!failed) break;
    bool seen = false;
    for (file_entry* v : visited) seen = seen || v == failed;
    if (seen) break;
    visited.push_back(failed);
    file = failed;
  }

  report_makefile_read_error();

  if (file->needed_by) {
    if (!switches.keep_going_switch)
      report_fatal(nullptr, "%sNo rule to make target '%s', needed by '%s'%s", "", file->name,
                   file->needed_by->name, "");
    report_error(nullptr, "%sNo rule to make target '%s', needed by '%s'%s", "*** ", file->name,
                 file->needed_by->name, ".");
  } else {
    if (!switches.keep_going_switch)
      report_fatal(nullptr, "%sNo rule to make target '%s'%s", "", file->name, "");
    report_error(nullptr, "%sNo rule to make target '%s'%s", "*** ", file->name, ".");
  }
  file->flags &= ~file_diagnostics_suppressed;
}

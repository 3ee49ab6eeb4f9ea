// The status line (--progress): on a terminal, the bottom row shows
// "[done/needed] N running  target" for the whole build, recursive makes
// included, while recipe output and messages scroll above it (the run
// keeps the rows above the last one as the terminal's scroll region, so
// nothing anyone writes lands on the status row).  "needed" counts the
// recipes found necessary so far and carries a "+" while some process is
// still walking its goals.
//
// Every process of the tree appends one byte per event to a file the top
// run makes and hands down with --progress-shared; each process that writes
// to the terminal reads what was added since it last looked and draws the
// line from the totals.
#pragma once

// Sets the status line up when asked for and standard output is a
// terminal, or joins the tree's when a parent handed its file down.
void open_progress();
// This process finished walking its goals (it began when it opened).
void progress_walk_ended();
// A recipe was found necessary.
void progress_recipe_needed(const char* target);
// A recipe started its first process.
void progress_recipe_started(const char* target);
// A recipe needed no process (or no more): it is done; `ran` when it had
// started one.
void progress_recipe_done(bool ran);
// At the exit: the top run gives the terminal its last row back and leaves
// the final line as ordinary output.
void close_progress();

// What every fuzz target shares: one-time start-up of the tables, and a
// fatal error that ends the input instead of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Thrown by the exit hook; the target catches it and goes on.
struct fuzz_exit {
  int status;
};

// Sets up the tables the reader and the expander need, once per process,
// and makes exit_program throw fuzz_exit.  Runs in a scratch directory of
// its own so that $(file >...) writes nowhere that matters.
void fuzz_start_up();

// Frees what an input left behind (files, rules, variables, files it wrote
// in the scratch directory) and puts the reader's switches back, so that
// every input starts from the state fuzz_start_up made.  Interned names,
// pattern-specific variables and a few once-per-run warnings stay.
void fuzz_reset_state();

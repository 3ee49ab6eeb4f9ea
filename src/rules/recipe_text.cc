// The data-base form of a stored recipe.
#include "rules/recipe_text.h"

#include <cstdio>

#include "vars/variables.h"

void print_recipe_text(const recipe_info* recipe) {
  fputs("#  recipe to execute", stdout);
  if (recipe->source.file)
    printf(" (from '%s', line %lu):\n", recipe->source.file, recipe->source.line);
  else
    puts(" (built-in):");

  // Lines end at newlines that no odd run of backslashes escapes.
  const char* text = recipe->text ? recipe->text : "";
  const char* line = text;
  for (const char* p = text;; ++p) {
    if (*p != '\n' && *p != '\0') continue;
    bool escaped = false;
    for (const char* b = p; b > line && b[-1] == '\\'; --b) escaped = !escaped;
    if (*p == '\n' && escaped) continue;
    if (*p == '\0' && p == line) break;
    printf("%c%.*s\n", variable_store.current_recipe_prefix, int(p - line), line);
    if (*p == '\0') break;
    line = p + 1;
  }
}

/*
 * Overrides DXFFLT_DRAW for a scope, remembering separately whether it existed, so an old empty
 * value comes back as set and empty.
 */
#include "tests/draw_mode.h"

#include <stdlib.h>

namespace test {

DrawModeScope::DrawModeScope(const char* value) {
  const char* old = getenv("DXFFLT_DRAW");
  had_ = old != nullptr;
  if (old) old_ = old;
  if (value && *value) setenv("DXFFLT_DRAW", value, 1);
  else unsetenv("DXFFLT_DRAW");
}

DrawModeScope::~DrawModeScope() {
  if (had_) setenv("DXFFLT_DRAW", old_.c_str(), 1);
  else unsetenv("DXFFLT_DRAW");
}

}  // namespace test

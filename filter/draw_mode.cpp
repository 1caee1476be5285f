// The drawing mode a host asks for through the environment, read at every call so that a
// host may switch it between loads.
#include <stdlib.h>

#include "filter/filter.h"

int32_t ReadDrawMode() {
  const char* value = getenv("DXFFLT_DRAW");
  return value && EqualsNoCase(value, "cad") ? kDrawCad : kDrawSpec;
}

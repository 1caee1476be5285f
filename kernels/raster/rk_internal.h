// Shared inside the raster kernel only.
#pragma once
#include <stdint.h>

#define RK_EXPORT __attribute__((visibility("default")))
#define RK_INTERNAL __attribute__((visibility("hidden")))

namespace rk {

// Counts a call of the fault op on this thread; true when this call is the one to fail.
RK_INTERNAL bool FaultHit(int32_t op);

}  // namespace rk

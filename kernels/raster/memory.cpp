// Memory blocks.
#include <stdint.h>
#include <stdlib.h>

#include "host/rk.h"
#include "kernels/raster/rk_faults.h"
#include "kernels/raster/rk_internal.h"

namespace {

constexpr uint32_t kMaxBlock = INT32_MAX;

}  // namespace

extern "C" {

// Blocks come from malloc and are not cleared. A size of 0 gives a valid block of one
// byte, so that null always means failure; sizes beyond INT32_MAX are refused.
RK_EXPORT void* rkAlloc(uint32_t size) {
  if (rk::FaultHit(kRkFaultAlloc)) return nullptr;
  if (size > kMaxBlock) return nullptr;
  return malloc(size == 0 ? 1 : size);
}

RK_EXPORT void rkFree(void* block) { free(block); }

}  // extern "C"

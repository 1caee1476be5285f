// Per-thread fault counters for the tests.
#include "kernels/raster/rk_faults.h"
#include "kernels/raster/rk_internal.h"

namespace {

// Each thread counts its calls per operation and can make one chosen call fail: rkFaultFailNth
// arms a counter, and CountFault advances it and reports the hit.
constexpr int32_t kFirstOp = kRkFaultAlloc;
constexpr int32_t kLastOp = kRkFaultClose;

struct FaultCounter {
  int32_t calls = 0;
  int32_t failAt = 0;  // 0: disarmed
};

// Indexed by the operation code itself, so KnownOp must pass before any access.
thread_local FaultCounter counters[kLastOp + 1];

bool KnownOp(int32_t op) { return op >= kFirstOp && op <= kLastOp; }

}  // namespace

namespace rk {

std::atomic<bool> faultsInUse{false};

bool CountFault(int32_t op) {
  if (!KnownOp(op)) return false;
  FaultCounter& c = counters[op];
  if (c.calls < INT32_MAX) ++c.calls;
  // With failAt 3, calls 1 and 2 pass, call 3 fails and later ones pass.
  if (c.failAt == 0 || c.calls != c.failAt) return false;
  c.failAt = 0;  // one failure per arming
  return true;
}

}  // namespace rk

extern "C" RK_EXPORT void rkFaultFailNth(int32_t op, int32_t n) {
  if (!KnownOp(op)) return;
  rk::faultsInUse.store(true, std::memory_order_relaxed);
  // Restarting the count makes n relative to this call; n of zero or less only resets and disarms.
  counters[op].calls = 0;
  counters[op].failAt = n > 0 ? n : 0;
}

extern "C" RK_EXPORT int32_t rkFaultCalls(int32_t op) {
  return KnownOp(op) ? counters[op].calls : 0;
}

// The per-thread fault settings behind vk_faults.h.
#include "kernels/vector/vk_faults.h"

#include "kernels/vector/vk_internal.h"

namespace {

constexpr int32_t kFaultClasses = 6;

struct FaultState {
  uint32_t calls[kFaultClasses];
  uint32_t failAt[kFaultClasses];  // 0: disarmed
};

// Initial-exec: the counters are reached on every add without a call into the dynamic
// linker (the kernel is linked at start, never loaded late).
#if defined(_WIN32)
#  define VK_STATIC_TLS
#else
#  define VK_STATIC_TLS __attribute__((tls_model("initial-exec")))
#endif
VK_STATIC_TLS thread_local FaultState faults{};

bool Valid(int32_t op) { return op > 0 && op < kFaultClasses; }

}  // namespace

namespace vk {

std::atomic<bool> faultsInUse{false};

bool CountFault(int32_t op) {
  if (!Valid(op)) return false;
  uint32_t& calls = faults.calls[op];
  if (calls != UINT32_MAX) ++calls;
  return faults.failAt[op] != 0 && calls == faults.failAt[op];
}

}  // namespace vk

extern "C" void vkFaultFailNth(int32_t op, int32_t n) {
  if (!Valid(op)) return;
  vk::faultsInUse.store(true, std::memory_order_relaxed);
  faults.calls[op] = 0;
  faults.failAt[op] = n > 0 ? static_cast<uint32_t>(n) : 0;
}

extern "C" int32_t vkFaultCalls(int32_t op) {
  if (!Valid(op)) return 0;
  uint32_t calls = faults.calls[op];
  return calls > INT32_MAX ? INT32_MAX : static_cast<int32_t>(calls);
}

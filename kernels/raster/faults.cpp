// Per-thread fault counters for the tests.
#include <map>
#include <memory>
#include <mutex>

#include "kernels/raster/rk_faults.h"
#include "kernels/raster/rk_internal.h"

namespace {

constexpr int32_t kFirstOp = kRkFaultAlloc;
constexpr int32_t kLastOp = kRkFaultClose;

struct FaultCounter {
  int32_t calls = 0;
  int32_t failAt = 0;  // 0: disarmed
};

thread_local FaultCounter counters[kLastOp + 1];

bool KnownOp(int32_t op) { return op >= kFirstOp && op <= kLastOp; }

// The reads of a file opened while faults are in use count for the thread that opened it,
// whichever thread makes them: the vector kernel's reader reads ahead on a thread of its
// own. The read counters, and which file's reads go to which, are kept under one lock.
std::mutex readsLock;
thread_local std::shared_ptr<FaultCounter> ownReads;
std::map<int32_t, std::shared_ptr<FaultCounter>> readsOfFile;

const std::shared_ptr<FaultCounter>& OwnReads() {
  if (!ownReads) ownReads = std::make_shared<FaultCounter>();
  return ownReads;
}

bool Count(FaultCounter& c) {
  if (c.calls < INT32_MAX) ++c.calls;
  if (c.failAt == 0 || c.calls != c.failAt) return false;
  c.failAt = 0;  // one failure per arming
  return true;
}

}  // namespace

namespace rk {

std::atomic<bool> faultsInUse{false};

bool CountFault(int32_t op) {
  if (!KnownOp(op)) return false;
  if (op == kRkFaultRead) {
    std::lock_guard<std::mutex> hold(readsLock);
    return Count(*OwnReads());
  }
  return Count(counters[op]);
}

bool CountReadFault(int32_t file) {
  std::lock_guard<std::mutex> hold(readsLock);
  const auto found = readsOfFile.find(file);
  return Count(found != readsOfFile.end() ? *found->second : *OwnReads());
}

void NoteOpened(int32_t file) {
  std::lock_guard<std::mutex> hold(readsLock);
  readsOfFile[file] = OwnReads();
}

void ForgetReads(int32_t file) {
  std::lock_guard<std::mutex> hold(readsLock);
  readsOfFile.erase(file);
}

}  // namespace rk

extern "C" RK_EXPORT void rkFaultFailNth(int32_t op, int32_t n) {
  if (!KnownOp(op)) return;
  rk::faultsInUse.store(true, std::memory_order_relaxed);
  std::unique_lock<std::mutex> hold(readsLock, std::defer_lock);
  FaultCounter* c = &counters[op];
  if (op == kRkFaultRead) {
    hold.lock();
    c = OwnReads().get();
  }
  c->calls = 0;
  c->failAt = n > 0 ? n : 0;
}

extern "C" RK_EXPORT int32_t rkFaultCalls(int32_t op) {
  if (!KnownOp(op)) return 0;
  if (op != kRkFaultRead) return counters[op].calls;
  std::lock_guard<std::mutex> hold(readsLock);
  return OwnReads()->calls;
}

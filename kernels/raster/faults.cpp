// Per-thread fault counters for the tests.
#ifndef _WIN32
#include <map>
#include <memory>
#include <mutex>
#endif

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

#ifdef _WIN32
// Each thread counts the reads it makes: the Windows kernel's files are read on the thread
// that asks (its group reader does not read ahead on a thread of its own).
struct ReadsHold {};
FaultCounter& OwnReads(ReadsHold&) { return counters[kRkFaultRead]; }
FaultCounter& ReadsOf(ReadsHold& hold, int32_t) { return OwnReads(hold); }
void Opened(int32_t) {}
void Closed(int32_t) {}
#else
// The reads of a file opened while faults are in use count for the thread that opened it,
// whichever thread makes them: the vector kernel's reader reads ahead on a thread of its
// own. The read counters, and which file's reads go to which, are kept under one lock.
std::mutex readsLock;
thread_local std::shared_ptr<FaultCounter> ownReads;
std::map<int32_t, std::shared_ptr<FaultCounter>> readsOfFile;

struct ReadsHold {
  std::lock_guard<std::mutex> hold{readsLock};
};
const std::shared_ptr<FaultCounter>& OwnShared() {
  if (!ownReads) ownReads = std::make_shared<FaultCounter>();
  return ownReads;
}
FaultCounter& OwnReads(ReadsHold&) { return *OwnShared(); }
FaultCounter& ReadsOf(ReadsHold& hold, int32_t file) {
  const auto found = readsOfFile.find(file);
  return found != readsOfFile.end() ? *found->second : OwnReads(hold);
}
void Opened(int32_t file) {
  ReadsHold hold;
  readsOfFile[file] = OwnShared();
}
void Closed(int32_t file) {
  ReadsHold hold;
  readsOfFile.erase(file);
}
#endif

bool Count(FaultCounter& c) {
  if (c.calls < INT32_MAX) ++c.calls;
  if (c.failAt == 0 || c.calls != c.failAt) return false;
  c.failAt = 0;  // one failure per arming
  return true;
}

}  // namespace

namespace rk {

std::atomic<bool> faultsInUse{false};

// Reads are counted by CountReadFault, which knows their file.
bool CountFault(int32_t op) { return KnownOp(op) && op != kRkFaultRead && Count(counters[op]); }

bool CountReadFault(int32_t file) {
  ReadsHold hold;
  return Count(ReadsOf(hold, file));
}

void NoteOpened(int32_t file) { Opened(file); }
void ForgetReads(int32_t file) { Closed(file); }

}  // namespace rk

extern "C" RK_EXPORT void rkFaultFailNth(int32_t op, int32_t n) {
  if (!KnownOp(op)) return;
  rk::faultsInUse.store(true, std::memory_order_relaxed);
  auto arm = [n](FaultCounter& c) {
    c.calls = 0;
    c.failAt = n > 0 ? n : 0;
  };
  if (op != kRkFaultRead) return arm(counters[op]);
  ReadsHold hold;
  arm(OwnReads(hold));
}

extern "C" RK_EXPORT int32_t rkFaultCalls(int32_t op) {
  if (!KnownOp(op)) return 0;
  if (op != kRkFaultRead) return counters[op].calls;
  ReadsHold hold;
  return OwnReads(hold).calls;
}

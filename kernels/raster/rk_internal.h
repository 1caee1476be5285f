// Shared inside the raster kernel only.
#pragma once
#include <stdint.h>

#include <atomic>

struct BitmapRecord;
struct RkSurface;

#define RK_EXPORT __attribute__((visibility("default")))
#if defined(_WIN32)
#  define RK_INTERNAL  // a DLL exports only what its .def file lists
#else
#  define RK_INTERNAL __attribute__((visibility("hidden")))
#endif

namespace rk {

constexpr int32_t kBitsPerPixel = 8;  // the only depth the kernel draws

// Set by the first rkFaultFailNth of the process (only tests call it): until then no call
// is counted, and a fault point costs one load and one branch.
RK_INTERNAL extern std::atomic<bool> faultsInUse;
// Counts a call of the fault op on this thread; true when this call is the one to fail.
// Reads go through ReadFaultHit.
RK_INTERNAL bool CountFault(int32_t op);
inline bool FaultHit(int32_t op) {
  return __builtin_expect(faultsInUse.load(std::memory_order_relaxed), false) && CountFault(op);
}
// A read of the file, counted for the thread that opened it when faults were in use then,
// else for this thread; true when this read is the one to fail.
RK_INTERNAL bool CountReadFault(int32_t file);
inline bool ReadFaultHit(int32_t file) {
  return __builtin_expect(faultsInUse.load(std::memory_order_relaxed), false) && CountReadFault(file);
}
// The file was opened on this thread, or is being closed.
RK_INTERNAL void NoteOpened(int32_t file);
RK_INTERNAL void ForgetReads(int32_t file);
inline void ReadsStart(int32_t file) {
  if (__builtin_expect(faultsInUse.load(std::memory_order_relaxed), false)) NoteOpened(file);
}
inline void ReadsEnd(int32_t file) {
  if (__builtin_expect(faultsInUse.load(std::memory_order_relaxed), false)) ForgetReads(file);
}

// Bytes of pixel memory the record asks for, or -1 when its sizes are not usable.
RK_INTERNAL int64_t PixelBytes(const BitmapRecord* bitmap);

// Fills out with the bitmap's pixels in device order, all but the palette; false, with out
// untouched, when the bitmap has no pixels or unusable sizes.
RK_INTERNAL bool BitmapSurface(const BitmapRecord* bitmap, RkSurface* out);

}  // namespace rk

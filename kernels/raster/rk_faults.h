// Fault injection for the tests: make one call of a raster kernel operation fail. The
// counters are per thread, so tests running side by side do not see each other's faults.
// The reads of a file opened after the first fault was set count for the thread that
// opened it, whichever thread makes them (the vector kernel's reader reads ahead on a
// thread of its own).
// The module never includes this header.
#pragma once
#include <stdint.h>

enum : int32_t {
  kRkFaultAlloc = 1,        // rkAlloc returns null
  kRkFaultOpen = 2,         // rkOpen returns -1
  kRkFaultRead = 3,         // rkRead returns -1 and reads nothing
  kRkFaultWrite = 4,        // rkWrite returns -1 and writes nothing
  kRkFaultAllocBitmap = 5,  // rkAllocBitmap returns -1 and allocates nothing
  kRkFaultCreateDC = 6,     // rkCreateBitmapDC returns null
  kRkFaultClose = 7,        // rkClose closes the file but returns -1
};

#ifdef __cplusplus
extern "C" {
#endif

// Restarts the count of op's calls on this thread and makes the n-th call from now
// (counting from 1) fail once; n = 0 (or less) only restarts the count. Unknown ops are
// ignored.
void rkFaultFailNth(int32_t op, int32_t n);
// The number of calls of op on this thread since its last rkFaultFailNth (0 for unknown
// ops).
int32_t rkFaultCalls(int32_t op);

#ifdef __cplusplus
}
#endif

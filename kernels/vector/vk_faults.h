// Fault injection of the vector kernel, for tests only: makes a chosen call of an
// operation class fail as if memory had been refused. The module never includes this.
// Settings and counters belong to the calling thread.
#pragma once
#include <stdint.h>

enum : int32_t {
  kVkFaultAdd = 1,         // vkAddPen, vkAddBrush, vkAddFont, vkAddLine, vkAddArc, vkAddPolygon, vkAddText
  kVkFaultAppend = 2,      // vkArrayAppend (not the appends made inside the add operations)
  kVkFaultReaderOpen = 3,  // vkReaderOpen
  kVkFaultWriterOpen = 4,  // vkWriterOpen
  kVkFaultCopyAlloc = 5,   // each memory request of vkDrawingCopy (side tables, palette) and of the
                           // first write to what a copy shares (own blocks, texts, tables)
};

#ifdef __cplusplus
extern "C" {
#endif

// The n-th call of the class, counting from 1 from this call, fails; n = 0 disarms.
// Either way the class's counter starts again from 0.
void vkFaultFailNth(int32_t op, int32_t n);
// Calls of the class counted since the last vkFaultFailNth for it.
int32_t vkFaultCalls(int32_t op);

#ifdef __cplusplus
}
#endif

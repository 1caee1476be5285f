// Helpers shared by the vector kernel's own sources; nothing here is exported.
#pragma once
#include <stdint.h>

#include <atomic>
#include <cfloat>

#include "host/vk.h"

#if defined(_WIN32)
#  define VK_HIDDEN  // a DLL exports only what its .def file lists
#else
#  define VK_HIDDEN __attribute__((visibility("hidden")))
#endif

namespace vk {

// Set by the first vkFaultFailNth of the process (only tests call it): until then no call
// is counted, and a fault point costs one load and one branch.
VK_HIDDEN extern std::atomic<bool> faultsInUse;
// Counts a call of the fault class op; true when that call is the one set to fail.
VK_HIDDEN bool CountFault(int32_t op);
inline bool FaultStrikes(int32_t op) {
  return __builtin_expect(faultsInUse.load(std::memory_order_relaxed), false) && CountFault(op);
}

// Appends one element of the array's element size without counting it as a vkArrayAppend.
// Like every write below, it first gives the array a block of its own if it shares one.
VK_HIDDEN bool AppendRaw(GrowableArray* array, const void* element);
// Makes room for at least `wanted` elements in a block the array holds alone; false when
// the size cannot be had.
VK_HIDDEN bool Reserve(GrowableArray* array, int64_t wanted);
// What lies in front of the elements of every array block; 16 bytes keep the elements as
// aligned as malloc leaves the block. Drawings copied from one source may be used and freed
// on several threads at once, so the holder count is atomic.
struct SideChunk;
struct BlockHeader {
  std::atomic<int32_t> holders;
  // Appends below this element count may write at once; past it, Reserve first brings the
  // next stretch of a large block's pages into memory in one request. At most the capacity.
  int32_t ready;
  // Storage that the block's elements point into (the texts of an object block), freed
  // with the block by its last holder; or null.
  SideChunk* side;
  // A large block's elements below this count have had their pages asked for; 0 for a block
  // whose pages were never asked for (they then have no request in flight either).
  int32_t requested;
};
static_assert(sizeof(BlockHeader) == 16);

// A piece of a block's side storage: its bytes follow, the newest piece first.
struct SideChunk {
  SideChunk* next;
  uint32_t size;  // bytes after the chunk's own fields
  uint32_t used;
};
static_assert(sizeof(SideChunk) % 4 == 0);
// Room for `bytes` in the side storage of the array's block, which the array holds alone;
// null when there is no block or no memory.
VK_HIDDEN char* SideAlloc(GrowableArray* array, size_t bytes);
// Gives back what the last SideAlloc of the array's block returned.
VK_HIDDEN void SideUnalloc(GrowableArray* array, char* bytes, size_t count);
// A chunk of room for `bytes`, held by nothing yet (or null), and its release.
VK_HIDDEN SideChunk* NewSideChunk(size_t bytes);
VK_HIDDEN void FreeSideChunk(SideChunk* chunk);
// The next `bytes` of a chunk that NewSideChunk sized for them all.
inline char* TakeFromChunk(SideChunk* chunk, size_t bytes) {
  char* at = reinterpret_cast<char*>(chunk + 1) + chunk->used;
  chunk->used += static_cast<uint32_t>(bytes);
  return at;
}
// Makes the chunk part of the side storage of the array's block, which the array holds alone.
VK_HIDDEN void AttachSide(GrowableArray* array, SideChunk* chunk);
static_assert(std::atomic<int32_t>::is_always_lock_free);

// Whether the array's block has other holders too.
inline bool Shared(const GrowableArray* array) {
  return array->data &&
         (reinterpret_cast<const BlockHeader*>(array->data) - 1)->holders.load(std::memory_order_acquire) > 1;
}
// Frees a block that Unshare left to its caller (see below), with its side storage.
VK_HIDDEN void FreeOrphan(uint8_t* elements);
// Gives the array a block of its own (a counted copy fault point) if it shares one. When
// the others let go of the old block meanwhile, so that this array was its last holder:
// with orphan null the old block is freed; else *orphan gets its elements, for the caller
// to read what they point to and then FreeOrphan. The new block has no side storage.
VK_HIDDEN bool Unshare(GrowableArray* array, uint8_t** orphan = nullptr);
// Makes target a holder of source's block, with source's count and capacity. Whatever
// target held before is not released.
VK_HIDDEN void Share(GrowableArray* target, const GrowableArray* source);
// Drops the array's hold on its block, freeing the block when it was the last holder; the
// array is left without data.
VK_HIDDEN void Release(GrowableArray* array);

// Whether the next append may write its element in place: the array holds its block alone
// and the element's pages are ready (else AppendRaw or Reserve make them so).
inline bool ReadyForAppend(const GrowableArray* array) {
  if (!array->data) return false;
  const auto* header = reinterpret_cast<const BlockHeader*>(array->data) - 1;
  return array->count < header->ready && header->holders.load(std::memory_order_acquire) == 1;
}

// What vkArrayGet gives, inline for the kernel's own loops: the element at index, or null
// when there is none.
inline const uint8_t* ElementAt(const GrowableArray* array, int32_t index) {
  if (!array->data || index < 0 || index >= array->count || array->elementSize <= 0) return nullptr;
  return array->data + static_cast<size_t>(index) * static_cast<size_t>(array->elementSize);
}

// Whether the drawing's arrays have the element sizes vkDrawingInit gives them: the add
// operations and the painter read and write elements of those sizes only.
VK_HIDDEN bool UsableDrawing(const VectorDrawing* drawing);

// v as a float, cut to the finite range.
inline float Saturate(double v) {
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(v);
}

}  // namespace vk

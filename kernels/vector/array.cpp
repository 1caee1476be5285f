// Growable arrays: one block of equal-sized elements that grows geometrically. A block
// may be held by several arrays at once (vkDrawingCopy shares a drawing's arrays): it
// counts its holders, a holder takes its own block before its first write, and the last
// holder frees it.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#if defined(__linux__)
#  include <malloc.h>
#  include <pthread.h>
#  include <sys/mman.h>
#  include <unistd.h>

#  include <condition_variable>
#  include <mutex>
#  include <system_error>
#  include <thread>
#endif

#include "host/vk.h"
#include "kernels/kept_blocks.h"
#include "kernels/vector/vk_faults.h"
#include "kernels/vector/vk_internal.h"

namespace vk {

namespace {

BlockHeader* Header(const GrowableArray* array) {
  return reinterpret_cast<BlockHeader*>(array->data) - 1;
}

uint8_t* Elements(BlockHeader* header) { return reinterpret_cast<uint8_t*>(header + 1); }

// The element count that the array may hold, as the byte size of the block must stay in
// int32 (and so in size_t here).
int64_t Limit(const GrowableArray* array) {
  return (INT32_MAX - static_cast<int64_t>(sizeof(BlockHeader))) / array->elementSize;
}

// Drops one hold on a block: true when it was the last.
bool DropHold(BlockHeader* header) {
  return header->holders.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

BlockHeader* NewHeader(void* block) {
  auto* header = static_cast<BlockHeader*>(block);
  new (&header->holders) std::atomic<int32_t>(1);
  header->ready = 0;
  header->side = nullptr;
  header->requested = 0;
  return header;
}

// Waits until no request to bring the block's pages in is in flight (below).
void Settle(const BlockHeader* header);

// Keeps a freed block for a later one to grow into; false when it is not kept (below).
bool KeepBlock(BlockHeader* header);
// What a block counts as for keeping: 0 small, 1 of a size kept, 2 larger; and the count
// of the blocks arrays hold, one made (or 0) and one given up (or 0) (below).
int32_t SizeClass(const void* block);
void CountHeld(int32_t made, int32_t gone);

// Gives a large block's pages back to the system before the block is freed (below).
void ReleasePages(BlockHeader* header);

// Frees a block no array holds any more, with its side storage.
void FreeBlock(BlockHeader* header) {
  Settle(header);
  for (SideChunk* chunk = header->side; chunk;) {
    SideChunk* next = chunk->next;
    free(chunk);
    chunk = next;
  }
  CountHeld(0, SizeClass(header));
  if (KeepBlock(header)) return;
  ReleasePages(header);
  free(header);
}

// Side storage grows in chunks from the first size up to the largest, each twice the one
// before (or as large as one request needs).
constexpr size_t kFirstSideChunk = 1024;
constexpr size_t kLargestSideChunk = 64 * 1024;

// A block's pages are brought into memory a stretch at a time once the block is this
// large: one request for a stretch costs much less than a page fault for each of its pages.
// Appends may write up to a stretch past what they need, and the pages of the stretch after
// that are asked for at once, on a thread of the kernel's own where there is one, so that
// the thread that appends seldom waits for a page; little more is held than used.
constexpr size_t kReadyFrom = size_t{1} << 20;
constexpr size_t kReadyStretch = size_t{1} << 19;

#if defined(__linux__)
#  ifndef MADV_POPULATE_WRITE
#    define MADV_POPULATE_WRITE 23
#  endif
// Cleared when the system refuses the request as unknown: the pages are then left to fault.
std::atomic<bool> populateWorks{true};

void Populate(uint8_t* begin, uint8_t* end) {
  if (!populateWorks.load(std::memory_order_relaxed)) return;
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // The pages that hold [begin, end) lie wholly in the block's own mapping.
  const uintptr_t from = reinterpret_cast<uintptr_t>(begin) & ~(page - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(end);
  if (to <= from) return;
  if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0 && errno == EINVAL) {
    populateWorks.store(false, std::memory_order_relaxed);
  }
}
#else
void Populate(uint8_t*, uint8_t*) {}
#endif

#if defined(__linux__)
// The thread that brings pages in for every large block of the process, started at the
// first request and ended when the library is unloaded or the process exits. A block that
// is about to move or be freed first waits until no request of its own is in flight.
class Populator {
 public:
  // Hands [begin, end) of the block to the thread; false when it cannot take it now (no
  // thread, or a full queue), and the caller brings the pages in itself.
  bool Hand(const BlockHeader* header, uint8_t* begin, uint8_t* end) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopped_ || count_ == kQueue) return false;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        stopped_ = true;
      } catch (const std::bad_alloc&) {
        stopped_ = true;
      }
      if (stopped_) return false;
    }
    queue_[(first_ + count_) % kQueue] = Request{header, begin, end};
    ++count_;
    work_.notify_one();
    return true;
  }

  // Waits until no request of the block is queued or being carried out.
  void Settle(const BlockHeader* header) {
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [&] { return !Holds(header); });
  }

  // Ends the thread; requests still queued are dropped (they only bring pages in early).
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopped_ = true;
      count_ = 0;
      work_.notify_all();
      done_.notify_all();
    }
    if (thread_.joinable() && !forked_) thread_.join();
  }

  // Around a fork: the child has no thread of ours, so it brings its pages in itself and
  // drops the requests it was handed (nothing waits for them there).
  void BeforeFork() { lock_.lock(); }
  void AfterForkInParent() { lock_.unlock(); }
  void AfterForkInChild() {
    forked_ = true;
    stopped_ = true;
    count_ = 0;
    current_ = nullptr;
    lock_.unlock();
  }

 private:
  struct Request {
    const BlockHeader* header;
    uint8_t* begin;
    uint8_t* end;
  };
  static constexpr int32_t kQueue = 32;

  bool Holds(const BlockHeader* header) const {
    if (current_ == header) return true;
    for (int32_t i = 0; i < count_; ++i) {
      if (queue_[(first_ + i) % kQueue].header == header) return true;
    }
    return false;
  }

  void Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      work_.wait(hold, [&] { return count_ > 0 || stopped_; });
      if (stopped_) return;
      const Request r = queue_[first_];
      first_ = (first_ + 1) % kQueue;
      --count_;
      current_ = r.header;
      hold.unlock();
      Populate(r.begin, r.end);
      hold.lock();
      current_ = nullptr;
      done_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable work_;
  std::condition_variable done_;
  Request queue_[kQueue];
  int32_t first_ = 0;
  int32_t count_ = 0;
  const BlockHeader* current_ = nullptr;
  bool stopped_ = false;
  bool forked_ = false;  // this is a child of the process that started the thread
  std::thread thread_;
};

// The populator once one was made: made at the first request and kept to the end, so that
// no later free meets it destroyed.
Populator* populatorMade = nullptr;

Populator* ThePopulator() {
  static Populator* populator = [] {
    auto* made = new (std::nothrow) Populator;
    if (made && pthread_atfork([] { populatorMade->BeforeFork(); }, [] { populatorMade->AfterForkInParent(); },
                               [] { populatorMade->AfterForkInChild(); }) != 0) {
      made->Stop();  // without the fork handlers it never starts a thread
    }
    populatorMade = made;
    return made;
  }();
  return populator;
}

// The thread must not outlive the library's code; a process that never made one makes
// none here.
__attribute__((destructor)) void StopPopulator() {
  if (populatorMade) populatorMade->Stop();
}

void AskForPages(const BlockHeader* header, uint8_t* begin, uint8_t* end) {
  Populator* populator = ThePopulator();
  if (!populator || !populator->Hand(header, begin, end)) Populate(begin, end);
}

// Before a large block moves or is freed.
void Settle(const BlockHeader* header) {
  if (header->requested == 0) return;
  if (Populator* populator = ThePopulator()) populator->Settle(header);
}
#else
void AskForPages(const BlockHeader*, uint8_t* begin, uint8_t* end) { Populate(begin, end); }
void Settle(const BlockHeader*) {}
#endif

#if defined(__linux__)
// Giving a page back costs the system about half a microsecond here, one page after another
// within one request, so that the blocks of a 100 MB drawing took 10 ms to free. Requests
// for separate stretches of a block proceed side by side: a block this large is given back
// by several threads, each taking every so many of its stretches (the pages in use may end
// anywhere in the block), before it is freed. The pages that hold the block's start (and
// with it the C library's own record of the block) are left to the free.
constexpr size_t kReleaseFrom = size_t{16} << 20;
constexpr size_t kReleaseStretch = size_t{2} << 20;
constexpr int32_t kReleaseThreads = 4;

struct PageRelease {
  uintptr_t from;
  uintptr_t to;
  int32_t threads;
};

void ReleaseTurn(const PageRelease* r, int32_t turn) {
  const uintptr_t step = kReleaseStretch * static_cast<uintptr_t>(r->threads);
  for (uintptr_t at = r->from + kReleaseStretch * static_cast<uintptr_t>(turn); at < r->to; at += step) {
    const uintptr_t end = r->to - at < kReleaseStretch ? r->to : at + kReleaseStretch;
    madvise(reinterpret_cast<void*>(at), end - at, MADV_DONTNEED);
  }
}

void ReleasePages(BlockHeader* header) {
  const size_t size = malloc_usable_size(header);
  if (size < kReleaseFrom) return;
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  static const int32_t processors = static_cast<int32_t>(std::thread::hardware_concurrency());
  const uintptr_t start = reinterpret_cast<uintptr_t>(header);
  PageRelease r;
  r.from = (start + sizeof(BlockHeader) + page - 1) & ~(page - 1);
  r.to = (start + size) & ~(page - 1);
  r.threads = std::min(kReleaseThreads, processors);
  if (r.to <= r.from || r.threads < 2) return;  // the free gives them back as fast
  std::thread helpers[kReleaseThreads];
  for (int32_t i = 1; i < r.threads; ++i) {
    try {
      helpers[i] = std::thread(ReleaseTurn, &r, i);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  ReleaseTurn(&r, 0);
  for (int32_t i = 1; i < r.threads; ++i) {
    if (helpers[i].joinable()) {
      helpers[i].join();
    } else {
      ReleaseTurn(&r, i);
    }
  }
}
#else
void ReleasePages(BlockHeader*) {}
#endif

#if KERNEL_KEEP_BLOCKS
// Large blocks of freed arrays stay with the process for the next arrays to grow into. A
// block an array grows out of is kept too when it came from the kept ones, so that the
// blocks go round; a block the C library grew in place or moved is its own.
struct ArrayBlocks;
constexpr kernel_blocks::Limits kKeptArrays = {
    size_t{256} << 10,  // smaller blocks come from the heap
    size_t{8} << 20,    // larger ones are mapped and unmapped
    size_t{64} << 20,   // all blocks kept at once
    64,                 // blocks
};

kernel_blocks::KeptBlocks* Kept() { return kernel_blocks::ListOf<ArrayBlocks>::Get(kKeptArrays); }

bool KeepBlock(BlockHeader* header) {
  kernel_blocks::KeptBlocks* kept = Kept();
  return kept && kept->Keep(header);
}

// A kept block of at least `bytes` for an array to grow into, or null.
void* TakeKeptBlock(size_t bytes) {
  kernel_blocks::KeptBlocks* kept = Kept();
  return kept ? kept->Take(bytes) : nullptr;
}

int32_t SizeClass(const void* block) {
  kernel_blocks::KeptBlocks* kept = Kept();
  return kept ? kept->BlockClass(block) : 0;
}

void CountHeld(int32_t made, int32_t gone) {
  if (kernel_blocks::KeptBlocks* kept = Kept()) kept->CountHeld(made, gone);
}

// The kept blocks go back to the C library with the kernel's code.
__attribute__((destructor)) void FreeKeptBlocks() { kernel_blocks::ListOf<ArrayBlocks>::FreeAll(); }
#else
bool KeepBlock(BlockHeader*) { return false; }
void* TakeKeptBlock(size_t) { return nullptr; }
int32_t SizeClass(const void*) { return 0; }
void CountHeld(int32_t, int32_t) {}
#endif

// Makes appends up to `wanted` elements (at most the capacity) ready to write.
void MakeReady(GrowableArray* array, int64_t wanted) {
  BlockHeader* header = Header(array);
  const size_t size = static_cast<size_t>(array->elementSize);
  const size_t bytes = static_cast<size_t>(array->capacity) * size;
  if (bytes < kReadyFrom) {
    header->ready = array->capacity;
    return;
  }
  const int64_t stretch = static_cast<int64_t>(kReadyStretch / size);
  const int64_t ready = std::min<int64_t>(wanted + stretch, array->capacity);
  const int64_t ahead = std::min<int64_t>(ready + stretch, array->capacity);
  const int64_t from = std::max<int64_t>(header->requested, array->count);
  if (ahead > from) {
    AskForPages(header, array->data + static_cast<size_t>(from) * size, array->data + static_cast<size_t>(ahead) * size);
    header->requested = static_cast<int32_t>(ahead);
  }
  header->ready = static_cast<int32_t>(ready);
}

// A block of its own for an array whose block is shared, with room for `capacity`
// elements and its present ones copied; the shared block loses a holder (see Unshare for
// orphan).
bool TakeOwnBlock(GrowableArray* array, int64_t capacity, uint8_t** orphan) {
  if (FaultStrikes(kVkFaultCopyAlloc)) return false;
  const size_t used = static_cast<size_t>(array->count) * static_cast<size_t>(array->elementSize);
  auto* header = static_cast<BlockHeader*>(
      malloc(sizeof(BlockHeader) + static_cast<size_t>(capacity) * static_cast<size_t>(array->elementSize)));
  if (!header) return false;
  CountHeld(SizeClass(header), 0);
  NewHeader(header)->ready = array->count;
  memcpy(Elements(header), array->data, used);
  if (DropHold(Header(array))) {
    if (orphan) {
      *orphan = array->data;
    } else {
      FreeBlock(Header(array));
    }
  }
  array->data = Elements(header);
  array->capacity = static_cast<int32_t>(capacity);
  return true;
}

}  // namespace

bool Unshare(GrowableArray* array, uint8_t** orphan) {
  if (orphan) *orphan = nullptr;
  if (!Shared(array)) return true;
  if (array->elementSize <= 0) return false;
  return TakeOwnBlock(array, array->capacity > array->count ? array->capacity : array->count, orphan);
}

void Share(GrowableArray* target, const GrowableArray* source) {
  *target = *source;
  if (target->data) Header(target)->holders.fetch_add(1, std::memory_order_relaxed);
}

void Release(GrowableArray* array) {
  if (!array->data) return;
  BlockHeader* header = Header(array);
  if (DropHold(header)) FreeBlock(header);
  array->data = nullptr;
}

void FreeOrphan(uint8_t* elements) {
  if (elements) FreeBlock(reinterpret_cast<BlockHeader*>(elements) - 1);
}

SideChunk* NewSideChunk(size_t bytes) {
  if (bytes > UINT32_MAX - sizeof(SideChunk)) return nullptr;
  auto* chunk = static_cast<SideChunk*>(malloc(sizeof(SideChunk) + bytes));
  if (!chunk) return nullptr;
  chunk->next = nullptr;
  chunk->size = static_cast<uint32_t>(bytes);
  chunk->used = 0;
  return chunk;
}

void FreeSideChunk(SideChunk* chunk) { free(chunk); }

void AttachSide(GrowableArray* array, SideChunk* chunk) {
  BlockHeader* header = Header(array);
  chunk->next = header->side;
  header->side = chunk;
}

char* SideAlloc(GrowableArray* array, size_t bytes) {
  if (!array->data) return nullptr;
  BlockHeader* header = Header(array);
  SideChunk* chunk = header->side;
  if (!chunk || chunk->size - chunk->used < bytes) {
    size_t size = chunk ? 2 * static_cast<size_t>(chunk->size) : kFirstSideChunk;
    if (size > kLargestSideChunk) size = kLargestSideChunk;
    if (size < bytes) size = bytes;
    chunk = NewSideChunk(size);
    if (!chunk) return nullptr;
    AttachSide(array, chunk);
  }
  return TakeFromChunk(chunk, bytes);
}

void SideUnalloc(GrowableArray* array, char* bytes, size_t count) {
  if (!array->data || !bytes) return;
  SideChunk* chunk = Header(array)->side;
  if (chunk && chunk->used >= count && reinterpret_cast<char*>(chunk + 1) + chunk->used - count == bytes) {
    chunk->used -= static_cast<uint32_t>(count);
  }
}

bool Reserve(GrowableArray* array, int64_t wanted) {
  if (array->elementSize <= 0 || wanted < 0) return false;
  const bool shared = Shared(array);
  if (wanted <= array->capacity && !shared) {
    if (array->data && wanted > Header(array)->ready) MakeReady(array, wanted);
    return true;
  }
  const int64_t limit = Limit(array);
  if (wanted > limit) return false;
  int64_t grown = array->capacity;
  if (wanted > array->capacity) {
    const int64_t step = array->growthStep > 0 ? array->growthStep : 1;
    grown += array->capacity > step ? array->capacity : step;
    if (grown < wanted) grown = wanted;
    if (grown > limit) grown = limit;
  }
  if (shared) {
    if (!TakeOwnBlock(array, grown, nullptr)) return false;
  } else {
    const size_t bytes = sizeof(BlockHeader) + static_cast<size_t>(grown * array->elementSize);
    if (array->data) Settle(Header(array));
    BlockHeader* header = static_cast<BlockHeader*>(TakeKeptBlock(bytes));
    if (header) {
      // The elements and the side storage move over; the pages are in memory already.
      NewHeader(header);
      BlockHeader* old = array->data ? Header(array) : nullptr;
      CountHeld(SizeClass(header), SizeClass(old));
      if (old) {
        memcpy(Elements(header), array->data, static_cast<size_t>(array->count) * static_cast<size_t>(array->elementSize));
        header->side = old->side;
        if (!KeepBlock(old)) free(old);
      }
    } else {
      BlockHeader* old = array->data ? Header(array) : nullptr;
      const int32_t was = SizeClass(old);
      header = static_cast<BlockHeader*>(realloc(old, bytes));
      if (!header) return false;
      if (!array->data) NewHeader(header);
      const int32_t now = SizeClass(header);
      if (now != was) CountHeld(now, was);
    }
    array->data = Elements(header);
    array->capacity = static_cast<int32_t>(grown);
  }
  if (wanted > Header(array)->ready) MakeReady(array, wanted);
  return true;
}

bool AppendRaw(GrowableArray* array, const void* element) {
  if (array->count == INT32_MAX) return false;
  const size_t size = static_cast<size_t>(array->elementSize);
  // The element may lie inside the array itself; find it again after the block moves.
  const uint8_t* source = static_cast<const uint8_t*>(element);
  const uintptr_t at = reinterpret_cast<uintptr_t>(source);
  const uintptr_t begin = reinterpret_cast<uintptr_t>(array->data);
  const uintptr_t bytes = static_cast<uintptr_t>(array->count) * size;
  const bool inside = array->data && at >= begin && at - begin < bytes;
  const size_t offset = inside ? static_cast<size_t>(at - begin) : 0;
  if (!Reserve(array, static_cast<int64_t>(array->count) + 1)) return false;
  if (inside) source = array->data + offset;
  memcpy(array->data + static_cast<size_t>(array->count) * size, source, size);
  ++array->count;
  return true;
}

}  // namespace vk

extern "C" {

void vkArrayInit(GrowableArray* array, int32_t elementSize, int32_t growthStep) {
  if (!array) return;
  array->elementSize = elementSize;
  array->count = 0;
  array->capacity = 0;
  array->growthStep = growthStep > 0 ? growthStep : 1;
  array->data = nullptr;
  array->reserved = 0;
}

void vkArrayFree(GrowableArray* array) {
  if (!array) return;
  vk::Release(array);
  vkArrayInit(array, array->elementSize, array->growthStep);
}

int32_t vkArrayAppend(GrowableArray* array, const void* element, int32_t size) {
  if (vk::FaultStrikes(kVkFaultAppend)) return 0;
  if (!array || !element || size <= 0 || size != array->elementSize) return 0;
  // Room that is ready in a block the array holds alone takes the element at once: the
  // block stays where it is, so an element inside the array itself is still there.
  if (vk::ReadyForAppend(array)) {
    memcpy(array->data + static_cast<size_t>(array->count) * static_cast<size_t>(size), element,
           static_cast<size_t>(size));
    ++array->count;
    return 1;
  }
  return vk::AppendRaw(array, element) ? 1 : 0;
}

void* vkArrayGet(const GrowableArray* array, int32_t index) {
  if (!array || !array->data || index < 0 || index >= array->count || array->elementSize <= 0) {
    return nullptr;
  }
  return array->data + static_cast<size_t>(index) * static_cast<size_t>(array->elementSize);
}

}  // extern "C"

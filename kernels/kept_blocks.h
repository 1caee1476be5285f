// Large freed blocks that a kernel keeps for the next blocks of their kind, so that a batch of
// loads on several threads seldom maps fresh pages and unmaps them again, each unmapping
// making every processor of the process drop its address translations.
//
// Each kernel has one list with its own sizes, and tells it when a block of a kept size
// comes into use or goes out of use. While any block larger than those kept is in use, a
// large piece of work is under way: the kept blocks are given back at once and none is kept
// until it is gone, so it holds no more than before at its largest. And once no block of a
// kept size is in use, nothing is under way that could use them: they are given back too,
// so work alone, or after other work, has all the memory the process can have. Sizes are
// the C library's usable sizes.
//
// Only where the C library tells usable sizes and fork handlers can be installed; nowhere
// under AddressSanitizer, which is to see every freed block freed.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#  define KERNEL_KEEP_BLOCKS 0
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define KERNEL_KEEP_BLOCKS 0
#  endif
#endif
#if !defined(KERNEL_KEEP_BLOCKS) && defined(__linux__)
#  define KERNEL_KEEP_BLOCKS 1
#endif
#if !defined(KERNEL_KEEP_BLOCKS)
#  define KERNEL_KEEP_BLOCKS 0
#endif

#if KERNEL_KEEP_BLOCKS
#  include <malloc.h>
#  include <pthread.h>
#  include <stdint.h>
#  include <stdlib.h>

#  include <mutex>
#  include <new>

namespace kernel_blocks {

struct Limits {
  size_t least;  // smaller blocks are the C library's alone
  size_t most;   // larger ones are never kept, and empty the list while in use
  size_t bytes;  // all blocks kept at once
  int32_t count;  // blocks kept at once, at most kMostBlocks
};

class __attribute__((visibility("hidden"))) KeptBlocks {
 public:
  static constexpr int32_t kMostBlocks = 64;

  explicit KeptBlocks(Limits limits) : limits_(limits) {
    if (limits_.count > kMostBlocks) limits_.count = kMostBlocks;
  }

  // 0 for a block (or a size) below the kept ones or none, 1 for a kept size, 2 above.
  int32_t SizeClass(size_t size) const { return size < limits_.least ? 0 : size <= limits_.most ? 1 : 2; }
  int32_t BlockClass(const void* block) const {
    return block ? SizeClass(malloc_usable_size(const_cast<void*>(block))) : 0;
  }

  // Takes a freed block into the list; false when it is the caller's to free.
  bool Keep(void* block) {
    const size_t size = malloc_usable_size(block);
    if (SizeClass(size) != 1) return false;
    std::lock_guard<std::mutex> hold(lock_);
    if (large_ > 0 || held_ == 0 || count_ >= limits_.count || bytes_ + size > limits_.bytes) return false;
    blocks_[count_++] = Kept{block, size};
    bytes_ += size;
    return true;
  }

  // The smallest kept block of at least `bytes`, taken out; null when none is.
  void* Take(size_t bytes) {
    if (SizeClass(bytes) != 1) return nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    int32_t best = -1;
    for (int32_t i = 0; i < count_; ++i) {
      if (blocks_[i].size >= bytes && (best < 0 || blocks_[i].size < blocks_[best].size)) best = i;
    }
    if (best < 0) return nullptr;
    void* block = blocks_[best].block;
    bytes_ -= blocks_[best].size;
    blocks_[best] = blocks_[--count_];
    return block;
  }

  void FreeAll() {
    std::lock_guard<std::mutex> hold(lock_);
    FreeAllHeld();
  }

  // A block of that class (or 0) came into use, and one went out of use (or 0).
  void CountHeld(int32_t made, int32_t gone) {
    if (made == 0 && gone == 0) return;
    std::lock_guard<std::mutex> hold(lock_);
    held_ += (made > 0 ? 1 : 0) - (gone > 0 ? 1 : 0);
    large_ += (made > 1 ? 1 : 0) - (gone > 1 ? 1 : 0);
    if (large_ > 0 || held_ == 0) FreeAllHeld();
  }

  void BeforeFork() { lock_.lock(); }
  void AfterFork() { lock_.unlock(); }

 private:
  struct Kept {
    void* block;
    size_t size;
  };
  void FreeAllHeld() {
    for (int32_t i = 0; i < count_; ++i) free(blocks_[i].block);
    count_ = 0;
    bytes_ = 0;
  }

  Limits limits_;
  std::mutex lock_;
  Kept blocks_[kMostBlocks];
  int32_t count_ = 0;
  size_t bytes_ = 0;
  int32_t held_ = 0;   // blocks of a kept size in use
  int32_t large_ = 0;  // blocks above the kept sizes in use
};

// The calling kernel's list, made at its first use; `Tag` tells the kernels' lists apart.
// Without its fork handlers a child could meet the list locked: nothing is kept then, and
// Get gives null.
template <typename Tag>
struct ListOf {
  static inline KeptBlocks* made = nullptr;

  static KeptBlocks* Get(Limits limits) {
    static KeptBlocks* list = [limits] {
      made = new (std::nothrow) KeptBlocks(limits);
      if (made && pthread_atfork([] { made->BeforeFork(); }, [] { made->AfterFork(); },
                                 [] { made->AfterFork(); }) != 0) {
        delete made;
        made = nullptr;
      }
      return made;
    }();
    return list;
  }

  // Gives the kept blocks back, when the list was ever made.
  static void FreeAll() {
    if (made) made->FreeAll();
  }
};

}  // namespace kernel_blocks
#endif

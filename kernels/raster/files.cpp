// Files: the Windows low-level file calls over POSIX descriptors.
//
// A handle carries the descriptor and the translation mode together, as descriptor * 2 + 1
// for a text-mode file and descriptor * 2 for a binary one. Handles are small non-negative
// numbers that only this file takes apart. The one table the kernel keeps is of the
// text-mode files written to: the output of a regular file gathers there until kGathered
// bytes can go on together (a save hands over 2 KB at a time), and a thread of the file's
// own translates them and stores them in one write(2) while the next ones gather; what is
// left goes when the file is closed, read or moved in. A failed write of gathered bytes
// fails every later write and the close. Other files, such as pipes and devices, get each
// write at once.
#define _FILE_OFFSET_BITS 64  // files beyond 2 GiB open; positions past INT32_MAX are refused

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

#include "host/rk.h"
#include "kernels/raster/rk_faults.h"
#include "kernels/raster/rk_internal.h"

namespace {

// Open bits beyond those of host/rk.h, with their Windows values.
constexpr int32_t kOpenWriteOnly = 0x1;
constexpr int32_t kOpenAppend = 0x8;
constexpr int32_t kOpenExclusive = 0x400;

constexpr size_t kChunk = 4096;
// Bytes gathered untranslated (at most twice as many stored): large enough that handing
// them to the writer, which wakes it, is rare.
constexpr size_t kGathered = 128 * 1024;

constexpr int32_t kTextBit = 1;

int32_t MakeHandle(int fd, bool text) { return fd * 2 + (text ? kTextBit : 0); }
int DescriptorOf(int32_t file) { return file >> 1; }
bool IsTextHandle(int32_t file) { return (file & kTextBit) != 0; }

// One read(2), restarted after a signal: bytes read, 0 at the end, -1 on error.
ssize_t ReadOnce(int fd, void* buffer, size_t count) {
  for (;;) {
    ssize_t n = read(fd, buffer, count);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Reads until count bytes or the end: bytes read, or -1 when an error came before any.
int32_t ReadBinary(int fd, uint8_t* out, int32_t count) {
  int32_t got = 0;
  while (got < count) {
    ssize_t n = ReadOnce(fd, out + got, static_cast<size_t>(count - got));
    if (n < 0) return got > 0 ? got : -1;
    if (n == 0) break;
    got += static_cast<int32_t>(n);
  }
  return got;
}

// The same, with each CR LF read as LF. Every raw byte gives at most one output byte, so
// reading no more raw bytes than there is room left never overruns out. A CR at the end
// of a raw chunk needs the next byte: on a seekable file it is read and, unless it is the
// LF, given back with a seek; on a pipe it is carried into the next chunk, and a CR that
// would fill the caller's last byte is delivered as it is.
int32_t ReadText(int fd, uint8_t* out, int32_t count) {
  uint8_t raw[kChunk];
  const bool seekable = lseek(fd, 0, SEEK_CUR) >= 0;
  int32_t got = 0;
  int carry = -1;
  while (got < count) {
    const size_t want = std::min(kChunk, static_cast<size_t>(count - got));
    size_t have = 0;
    if (carry >= 0) raw[have++] = static_cast<uint8_t>(carry);
    carry = -1;
    if (have < want) {
      ssize_t n = ReadOnce(fd, raw + have, want - have);
      if (n < 0 && have == 0) return got > 0 ? got : -1;
      if (n > 0) have += static_cast<size_t>(n);
    }
    if (have == 0) break;
    for (size_t i = 0; i < have; ++i) {
      uint8_t c = raw[i];
      if (c == '\r') {
        if (i + 1 < have) {
          if (raw[i + 1] == '\n') {
            c = '\n';
            ++i;
          }
        } else if (seekable || got + 1 < count) {
          uint8_t next = 0;
          if (ReadOnce(fd, &next, 1) == 1) {
            if (next == '\n') {
              c = '\n';
            } else if (!seekable) {
              carry = next;
            } else if (lseek(fd, -1, SEEK_CUR) < 0) {
              carry = next;  // cannot happen on a seekable file; keep the byte anyway
            }
          }
        }
      }
      out[got++] = c;
    }
  }
  return got;
}

// Writes all of bytes, retrying short writes and signals. false on error.
bool WriteAll(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// Translates [p, stop) into o, each LF as CR LF: the end of the output, which needs room
// for twice the input.
uint8_t* TranslateLineFeeds(const uint8_t* p, const uint8_t* const stop, uint8_t* o) {
#if defined(__SSE2__)
  // Sixteen bytes are stored as they are and the output moves on to the first LF among
  // them, where CR LF goes. Every input byte left is owed at least one byte of room, and
  // 16 are left, so the store stays within the room.
  const __m128i lineFeed = _mm_set1_epi8('\n');
  while (stop - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), block);
    const uint32_t feeds = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lineFeed)));
    if (feeds == 0) {
      o += 16;
      p += 16;
      continue;
    }
    const uint32_t before = static_cast<uint32_t>(__builtin_ctz(feeds));
    o += before;
    o[0] = '\r';
    o[1] = '\n';
    o += 2;
    p += before + 1;
  }
#endif
  for (; p < stop; ++p) {
    if (*p == '\n') *o++ = '\r';
    *o++ = *p;
  }
  return o;
}

// The gathered output of one text-mode file. A regular file's bytes gather untranslated
// in one buffer while a thread of the file's own translates and writes the buffer before
// (on the caller's thread when no thread can be had).
struct TextOutput {
  std::mutex lock;
  std::condition_variable changed;
  int fd = -1;
  bool gathers = false;  // a regular file opened for writing; otherwise each write goes at once
  bool failed = false;   // a write of gathered bytes failed
  size_t used = 0;       // bytes gathered in `bytes`
  size_t handed = 0;     // bytes of `writing` that the writer has yet to write; 0 when idle
  bool stopping = false;
  bool threadTried = false;
  std::unique_ptr<uint8_t[]> bytes;    // kGathered of them
  std::unique_ptr<uint8_t[]> writing;  // kGathered, handed to the writer
  std::unique_ptr<uint8_t[]> stored;   // 2 * kGathered: the translation of `writing`
  std::thread writer;

  ~TextOutput() { StopWriter(); }

  void StopWriter() {
    if (!writer.joinable()) return;
    {
      std::lock_guard<std::mutex> hold(lock);
      stopping = true;
      changed.notify_all();  // under the lock, where a thread checker follows it
    }
    writer.join();
  }

  // Translates and writes the handed bytes; false on a failed write.
  bool WriteHanded() {
    uint8_t* const end = TranslateLineFeeds(writing.get(), writing.get() + handed, stored.get());
    return WriteAll(fd, stored.get(), static_cast<size_t>(end - stored.get()));
  }

  void RunWriter() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      changed.wait(hold, [&] { return handed > 0 || stopping; });
      if (handed == 0) return;
      hold.unlock();
      const bool ok = WriteHanded();
      hold.lock();
      if (!ok) failed = true;
      handed = 0;
      changed.notify_all();
    }
  }

  // Hands the gathered bytes on, once the writer has finished the ones before; false when
  // a write has failed. The caller holds the lock.
  bool HandOn(std::unique_lock<std::mutex>& hold) {
    changed.wait(hold, [&] { return handed == 0; });
    if (failed) return false;
    if (used == 0) return true;
    std::swap(bytes, writing);
    handed = used;
    used = 0;
    if (!writer.joinable() && !threadTried) {
      threadTried = true;
      try {
        writer = std::thread([this] { RunWriter(); });
      } catch (const std::system_error&) {
      } catch (const std::bad_alloc&) {
      }
    }
    if (writer.joinable()) {
      changed.notify_all();
      return true;
    }
    if (!WriteHanded()) failed = true;
    handed = 0;
    return !failed;
  }

  // Writes out everything gathered and handed; false when a write has failed.
  bool Settle(std::unique_lock<std::mutex>& hold) {
    if (!HandOn(hold)) return false;
    changed.wait(hold, [&] { return handed == 0; });
    return !failed;
  }
};

std::mutex outputsLock;
std::unordered_map<int, std::shared_ptr<TextOutput>> outputs;  // by descriptor

// The output of a descriptor, made when `make` is set: null when there is none, or no
// memory for one.
std::shared_ptr<TextOutput> OutputOf(int fd, bool make) {
  std::lock_guard<std::mutex> hold(outputsLock);
  auto found = outputs.find(fd);
  if (found != outputs.end()) return found->second;
  if (!make) return nullptr;
  std::shared_ptr<TextOutput> output;
  try {
    output = std::make_shared<TextOutput>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  output->fd = fd;
  struct stat info;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) {
    output->bytes.reset(new (std::nothrow) uint8_t[kGathered]);
    output->writing.reset(new (std::nothrow) uint8_t[kGathered]);
    output->stored.reset(new (std::nothrow) uint8_t[2 * kGathered]);
    output->gathers = output->bytes && output->writing && output->stored;
  }
  try {
    outputs.emplace(fd, output);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return output;
}

// Writes out what a text-mode file has gathered, before it is read or moved in.
bool SettleOutput(int32_t file) {
  if (!IsTextHandle(file)) return true;
  const std::shared_ptr<TextOutput> output = OutputOf(DescriptorOf(file), false);
  if (!output || !output->gathers) return true;
  std::unique_lock<std::mutex> hold(output->lock);
  return output->Settle(hold);
}

// The output of a text-mode file that is being closed, taken out of the table and written;
// false when a write of gathered bytes failed.
bool FinishOutput(int32_t file) {
  if (!IsTextHandle(file)) return true;
  std::shared_ptr<TextOutput> output;
  {
    std::lock_guard<std::mutex> hold(outputsLock);
    auto found = outputs.find(DescriptorOf(file));
    if (found == outputs.end()) return true;
    output = std::move(found->second);
    outputs.erase(found);
  }
  if (!output->gathers) return true;
  bool written;
  {
    std::unique_lock<std::mutex> hold(output->lock);
    written = output->Settle(hold);
  }
  output->StopWriter();
  return written;
}

// Drops what the table holds of a descriptor that was closed without rkClose and now
// belongs to a file just opened.
void ForgetOutput(int fd) {
  std::shared_ptr<TextOutput> stale;
  {
    std::lock_guard<std::mutex> hold(outputsLock);
    auto found = outputs.find(fd);
    if (found == outputs.end()) return;
    stale = std::move(found->second);
    outputs.erase(found);
  }
}

bool WriteText(int fd, const uint8_t* bytes, int32_t count) {
  const std::shared_ptr<TextOutput> output = OutputOf(fd, true);
  if (!output) return false;
  const uint8_t* p = bytes;
  const uint8_t* const end = bytes + count;
  if (output->gathers) {
    std::unique_lock<std::mutex> hold(output->lock);
    if (output->failed) return false;
    while (p < end) {
      const size_t take = std::min(kGathered - output->used, static_cast<size_t>(end - p));
      memcpy(output->bytes.get() + output->used, p, take);
      output->used += take;
      p += take;
      if (output->used == kGathered && !output->HandOn(hold)) return false;
    }
    return true;
  }
  uint8_t out[kChunk];
  while (p < end) {
    const uint8_t* const stop = p + std::min(static_cast<size_t>(end - p), kChunk / 2);
    uint8_t* const o = TranslateLineFeeds(p, stop, out);
    if (!WriteAll(fd, out, static_cast<size_t>(o - out))) return false;
    p = stop;
  }
  return true;
}

}  // namespace

extern "C" {

RK_EXPORT int32_t rkOpen(const char* name, int32_t flags, int32_t permission) {
  if (rk::FaultHit(kRkFaultOpen)) return -1;
  if (!name) return -1;
  const int32_t access = flags & (kRkOpenReadWrite | kOpenWriteOnly);
  if (access == (kRkOpenReadWrite | kOpenWriteOnly)) return -1;
  if ((flags & kRkOpenText) && (flags & kRkOpenBinary)) return -1;
  if ((flags & kRkOpenTruncate) && access == 0) return -1;  // truncation needs write access
  const bool text = (flags & kRkOpenText) != 0;  // binary unless text is asked for

  int posix = O_CLOEXEC | O_NOCTTY;
  posix |= access == kRkOpenReadWrite ? O_RDWR : access == kOpenWriteOnly ? O_WRONLY : O_RDONLY;
  if (flags & kOpenAppend) posix |= O_APPEND;
  if (flags & kRkOpenCreate) posix |= O_CREAT;
  if (flags & kRkOpenTruncate) posix |= O_TRUNC;
  if ((flags & kOpenExclusive) && (flags & kRkOpenCreate)) posix |= O_EXCL;
  // Windows files are always readable; write permission lets everyone write, as far as
  // the umask allows.
  mode_t mode = S_IRUSR | S_IRGRP | S_IROTH;
  if (permission & kRkPermissionWrite) mode |= S_IWUSR | S_IWGRP | S_IWOTH;

  int fd;
  do {
    fd = open(name, posix, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat info;
  // A folder is not a file; a descriptor too large for a handle is refused.
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) || fd > INT32_MAX / 2) {
    close(fd);
    return -1;
  }
  if (text) ForgetOutput(fd);
  // A descriptor closed without rkClose may come back in the other mode.
  rk::ReadsEnd(MakeHandle(fd, !text));
  rk::ReadsStart(MakeHandle(fd, text));
  return MakeHandle(fd, text);
}

// A close interrupted by a signal has still released the descriptor (Linux), so EINTR is
// not a failure.
RK_EXPORT int32_t rkClose(int32_t file) {
  const bool fail = rk::FaultHit(kRkFaultClose);
  if (file < 0) return -1;
  rk::ReadsEnd(file);
  const bool written = FinishOutput(file);
  if (close(DescriptorOf(file)) != 0 && errno != EINTR) return -1;
  return fail || !written ? -1 : 0;
}

RK_EXPORT int32_t rkSeek(int32_t file, int32_t offset, int32_t origin) {
  int whence;
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return -1;
  }
  if (file < 0) return -1;
  if (!SettleOutput(file)) return -1;
  off_t position = lseek(DescriptorOf(file), offset, whence);
  if (position < 0 || position > INT32_MAX) return -1;
  return static_cast<int32_t>(position);
}

RK_EXPORT int32_t rkRead(int32_t file, void* buffer, int32_t count) {
  if (rk::ReadFaultHit(file)) return -1;
  if (file < 0 || count < 0 || (count > 0 && !buffer)) return -1;
  if (count == 0) return 0;
  if (!SettleOutput(file)) return -1;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const int fd = DescriptorOf(file);
  return IsTextHandle(file) ? ReadText(fd, out, count) : ReadBinary(fd, out, count);
}

RK_EXPORT int32_t rkWrite(int32_t file, const void* bytes, int32_t count) {
  if (rk::FaultHit(kRkFaultWrite)) return -1;
  if (file < 0 || count < 0 || (count > 0 && !bytes)) return -1;
  if (count == 0) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  const int fd = DescriptorOf(file);
  const bool ok = IsTextHandle(file) ? WriteText(fd, in, count)
                                     : WriteAll(fd, in, static_cast<size_t>(count));
  return ok ? count : -1;
}

}  // extern "C"

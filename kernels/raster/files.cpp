// Memory and files: the Windows low-level file calls over POSIX descriptors.
//
// A handle is the POSIX descriptor itself. The kernel keeps no table of open files, so
// the translation mode travels in the descriptor number: text-mode files always sit on
// an odd descriptor and binary files on an even one (rkOpen moves a new descriptor up
// until its parity fits).
#define _FILE_OFFSET_BITS 64  // files beyond 2 GiB open; positions past INT32_MAX are refused

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "host/rk.h"
#include "kernels/raster/rk_faults.h"
#include "kernels/raster/rk_internal.h"

namespace {

// Open bits beyond those of host/rk.h, with their Windows values.
constexpr int32_t kOpenWriteOnly = 0x1;
constexpr int32_t kOpenAppend = 0x8;
constexpr int32_t kOpenExclusive = 0x400;

constexpr size_t kChunk = 4096;
constexpr uint32_t kMaxBlock = INT32_MAX;

bool IsTextHandle(int fd) { return (fd & 1) != 0; }

// Moves fd to the lowest free descriptor above it whose parity says the mode; closes fd.
// The new descriptor, or -1 (fd is closed then too).
int MoveToParity(int fd, bool text) {
  int candidate = fd;
  while (IsTextHandle(candidate) != text) {
    int next = fcntl(fd, F_DUPFD_CLOEXEC, candidate + 1);
    if (candidate != fd) close(candidate);
    candidate = next;
    if (candidate < 0) break;
  }
  if (candidate != fd) {
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return candidate;
}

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

bool WriteText(int fd, const uint8_t* bytes, int32_t count) {
  uint8_t out[kChunk];
  size_t used = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (bytes[i] == '\n') out[used++] = '\r';
    out[used++] = bytes[i];
    if (used >= kChunk - 1) {
      if (!WriteAll(fd, out, used)) return false;
      used = 0;
    }
  }
  return WriteAll(fd, out, used);
}

}  // namespace

extern "C" {

// Blocks come from malloc and are not cleared. A size of 0 gives a valid block of one
// byte, so that null always means failure; sizes beyond INT32_MAX are refused.
RK_EXPORT void* rkAlloc(uint32_t size) {
  if (rk::FaultHit(kRkFaultAlloc)) return nullptr;
  if (size > kMaxBlock) return nullptr;
  return malloc(size == 0 ? 1 : size);
}

RK_EXPORT void rkFree(void* block) { free(block); }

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
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {  // a folder is not a file
    close(fd);
    return -1;
  }
  return MoveToParity(fd, text);
}

// A close interrupted by a signal has still released the descriptor (Linux), so EINTR is
// not a failure.
RK_EXPORT int32_t rkClose(int32_t file) {
  const bool fail = rk::FaultHit(kRkFaultClose);
  if (file < 0) return -1;
  if (close(file) != 0 && errno != EINTR) return -1;
  return fail ? -1 : 0;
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
  off_t position = lseek(file, offset, whence);
  if (position < 0 || position > INT32_MAX) return -1;
  return static_cast<int32_t>(position);
}

RK_EXPORT int32_t rkRead(int32_t file, void* buffer, int32_t count) {
  if (rk::FaultHit(kRkFaultRead)) return -1;
  if (file < 0 || count < 0 || (count > 0 && !buffer)) return -1;
  if (count == 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  return IsTextHandle(file) ? ReadText(file, out, count) : ReadBinary(file, out, count);
}

RK_EXPORT int32_t rkWrite(int32_t file, const void* bytes, int32_t count) {
  if (rk::FaultHit(kRkFaultWrite)) return -1;
  if (file < 0 || count < 0 || (count > 0 && !bytes)) return -1;
  if (count == 0) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  const bool ok = IsTextHandle(file) ? WriteText(file, in, count)
                                     : WriteAll(file, in, static_cast<size_t>(count));
  return ok ? count : -1;
}

}  // extern "C"

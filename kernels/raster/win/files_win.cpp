// Files on Windows: the C runtime's low-level file calls. A handle is the runtime's own
// descriptor, which keeps the translation mode itself; the open bits the module passes
// are the runtime's bit values, so they go through as they are.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/stat.h>

#include "host/rk.h"
#include "kernels/raster/rk_faults.h"
#include "kernels/raster/rk_internal.h"

namespace {

static_assert(kRkOpenReadWrite == _O_RDWR && kRkOpenCreate == _O_CREAT &&
              kRkOpenTruncate == _O_TRUNC && kRkOpenText == _O_TEXT &&
              kRkOpenBinary == _O_BINARY && kRkPermissionWrite == _S_IWRITE &&
              kRkPermissionRead == _S_IREAD);

// The open bits that are passed on; others are ignored, as on every platform.
constexpr int32_t kKnownOpenBits = _O_WRONLY | _O_RDWR | _O_APPEND | _O_CREAT | _O_TRUNC |
                                   _O_EXCL | _O_TEXT | _O_BINARY;

}  // namespace

extern "C" {

RK_EXPORT int32_t rkOpen(const char* name, int32_t flags, int32_t permission) {
  if (rk::FaultHit(kRkFaultOpen)) return -1;
  if (!name) return -1;
  const int32_t access = flags & (_O_RDWR | _O_WRONLY);
  if (access == (_O_RDWR | _O_WRONLY)) return -1;
  if ((flags & _O_TEXT) && (flags & _O_BINARY)) return -1;
  if ((flags & _O_TRUNC) && access == 0) return -1;  // truncation needs write access
  int mode = flags & kKnownOpenBits;
  if (!(mode & _O_TEXT)) mode |= _O_BINARY;  // binary unless text is asked for
  const int fd = _open(name, mode | _O_NOINHERIT, permission & (_S_IREAD | _S_IWRITE));
  if (fd < 0) return -1;
  struct _stat64 info;
  if (_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFDIR)) {  // a folder is not a file
    _close(fd);
    return -1;
  }
  rk::ReadsStart(fd);
  return fd;
}

RK_EXPORT int32_t rkClose(int32_t file) {
  const bool fail = rk::FaultHit(kRkFaultClose);
  if (file < 0) return -1;
  rk::ReadsEnd(file);
  if (_close(file) != 0) return -1;
  return fail ? -1 : 0;
}

// Positions past INT32_MAX are refused.
RK_EXPORT int32_t rkSeek(int32_t file, int32_t offset, int32_t origin) {
  if (file < 0 || origin < SEEK_SET || origin > SEEK_END) return -1;
  const __int64 position = _lseeki64(file, offset, origin);
  if (position < 0 || position > INT32_MAX) return -1;
  return static_cast<int32_t>(position);
}

// Reads until count bytes or the end: bytes read, or -1 when an error came before any.
// In text mode the runtime turns CR LF into LF, so a call may deliver fewer bytes than it
// read; the loop goes on until the count is filled. A Ctrl-Z ends a text-mode file there,
// as for every Windows program.
RK_EXPORT int32_t rkRead(int32_t file, void* buffer, int32_t count) {
  if (rk::ReadFaultHit(file)) return -1;
  if (file < 0 || count < 0 || (count > 0 && !buffer)) return -1;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t got = 0;
  while (got < count) {
    const int n = _read(file, out + got, static_cast<unsigned>(count - got));
    if (n < 0) return got > 0 ? got : -1;
    if (n == 0) break;
    got += n;
  }
  return got;
}

// Writes all of bytes (in text mode each LF goes out as CR LF): count, or -1.
RK_EXPORT int32_t rkWrite(int32_t file, const void* bytes, int32_t count) {
  if (rk::FaultHit(kRkFaultWrite)) return -1;
  if (file < 0 || count < 0 || (count > 0 && !bytes)) return -1;
  const auto* in = static_cast<const uint8_t*>(bytes);
  int32_t done = 0;
  while (done < count) {
    const int n = _write(file, in + done, static_cast<unsigned>(count - done));
    if (n <= 0) return -1;
    done += n;
  }
  return count;
}

}  // extern "C"

/*
 * Puts input bytes into a file that can be opened by path, runs a target's body once per drawing
 * mode, and tests and releases loaded drawings. A failed check ends in Fail, which aborts, so code
 * after a check may rely on what it tested. The drawing test only reads: it looks each index up
 * with vkArrayGet and takes null as a missing entry, so it has to run before FreeLoadedDrawing.
 */
#include "fuzz/fuzz_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "host/records.h"
#include "host/rk.h"
#include "host/status.h"

namespace fuzz {

InputFile::InputFile(const char* tag) {
  fd_ = memfd_create(tag, 0);
  // The path leads through the open descriptor (descriptor 5 gives /proc/self/fd/5), so it works
  // only until the destructor closes it.
  if (fd_ >= 0) {
    snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd_);
    return;
  }
  const char* dir = getenv("TMPDIR");
  snprintf(path_, sizeof path_, "%s/dxfflt-%s-XXXXXX", dir && *dir ? dir : "/tmp", tag);
  // mkstemp writes the final name over the X's in path_, so path() and the later unlink both see
  // the real file.
  fd_ = mkstemp(path_);
  if (fd_ < 0) Fail("no file for the input", 0);
  unlinkOnClose_ = true;
}

InputFile::~InputFile() {
  if (fd_ >= 0) close(fd_);
  if (unlinkOnClose_) unlink(path_);
}

bool InputFile::Set(const uint8_t* data, size_t size) {
  // Without this, a 10-byte input after a 100-byte one would keep 90 old bytes at its end.
  if (ftruncate(fd_, 0) != 0) return false;
  size_t done = 0;
  while (done < size) {
    // A write may store fewer bytes than asked, so the loop resumes at done; an empty input skips
    // it and leaves an empty file.
    const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void Fail(const char* what, long value) {
  fprintf(stderr, "fuzz check failed: %s (value %ld)\n", what, value);
  fflush(stderr);
  abort();
}

// The body's results are ignored, and the variable ends up unset, whatever it held before.
int InEachDrawMode(int (*body)(const uint8_t* data, size_t size), const uint8_t* data, size_t size) {
  unsetenv("DXFFLT_DRAW");
  body(data, size);
  setenv("DXFFLT_DRAW", "cad", 1);
  body(data, size);
  unsetenv("DXFFLT_DRAW");
  return 0;
}

bool LoadStatusExpected(int32_t status) {
  return status == kStatusOk || status == kStatusNoMemory || status == kStatusReadFailed;
}

namespace {

bool HasPoint(const VectorDrawing* d, int32_t index) { return vkArrayGet(&d->points, index) != nullptr; }
bool HasPen(const VectorDrawing* d, int32_t index) { return vkArrayGet(&d->pens, index) != nullptr; }
bool HasBrush(const VectorDrawing* d, int32_t index) { return vkArrayGet(&d->brushes, index) != nullptr; }
bool HasFont(const VectorDrawing* d, int32_t index) { return vkArrayGet(&d->fonts, index) != nullptr; }

}  // namespace

void CheckLoadedDrawing(const VectorDrawing* d) {
  for (int32_t i = 0; i < d->objects.count; ++i) {
    const auto* object = static_cast<const ObjectHeader*>(vkArrayGet(&d->objects, i));
    FUZZ_CHECK(object != nullptr, i);
    // The kind decides which layout the record is cast to, so it is read through the common header
    // first.
    switch (object->kind) {
      case kObjectLine: {
        const auto* line = reinterpret_cast<const StoredLine*>(object);
        FUZZ_CHECK(HasPoint(d, line->start) && HasPoint(d, line->end), i);
        FUZZ_CHECK(HasPen(d, line->pen), line->pen);
        break;
      }
      case kObjectText: {
        const auto* text = reinterpret_cast<const StoredText*>(object);
        FUZZ_CHECK(HasPoint(d, text->insertion), i);
        FUZZ_CHECK(HasFont(d, text->font), text->font);
        FUZZ_CHECK(text->text != nullptr, i);
        // Strictly less, because the terminating zero needs a byte of the buffer too.
        FUZZ_CHECK(strlen(text->text) < kVkTextBufferSize, i);
        break;
      }
      case kObjectPolygon: {
        const auto* polygon = reinterpret_cast<const StoredPolygon*>(object);
        for (int32_t corner : polygon->corners) FUZZ_CHECK(HasPoint(d, corner), i);
        FUZZ_CHECK(HasPen(d, polygon->pen) && HasBrush(d, polygon->brush), i);
        break;
      }
      case kObjectArc: {
        const auto* arc = reinterpret_cast<const StoredArc*>(object);
        FUZZ_CHECK(HasPoint(d, arc->centre), i);
        // A whole arc has no end points to look up; only its centre must exist.
        if (!arc->whole) FUZZ_CHECK(HasPoint(d, arc->start) && HasPoint(d, arc->end), i);
        FUZZ_CHECK(HasPen(d, arc->pen) && HasBrush(d, arc->brush), i);
        break;
      }
      default:
        Fail("object of an unknown kind", object->kind);
    }
  }
}

void FreeLoadedDrawing(VectorDrawing* drawing) {
  // A drawing without a palette skips the deletion, so this also serves after a failed load.
  if (drawing->palette) DeleteObject(drawing->palette);
  drawing->palette = nullptr;
  vkDrawingFree(drawing);
}

}  // namespace fuzz

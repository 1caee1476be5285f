// What the fuzz targets share: the file that carries each input to the module, the
// checks that end a run with a report, and a drawing's consistency test.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "host/vk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// A file of this process that holds bytes under a path the module can open by name:
// an anonymous memory file reached through /proc/self/fd, else a temporary file.
class InputFile {
 public:
  explicit InputFile(const char* tag);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // Replaces the contents; false when the bytes could not be stored.
  bool Set(const uint8_t* data, size_t size);
  const char* path() const { return path_; }

 private:
  int fd_ = -1;
  bool unlinkOnClose_ = false;
  char path_[128] = {};
};

// Ends the run with a message when the condition does not hold; libFuzzer keeps the
// input as a crash, a replay stops there.
[[noreturn]] void Fail(const char* what, long value);
#define FUZZ_CHECK(cond, value) \
  do {                          \
    if (!(cond)) ::fuzz::Fail(#cond, static_cast<long>(value)); \
  } while (0)

// Selects the drawing mode of the module's next calls, as a host does through DXFFLT_DRAW:
// "spec" or "cad". The loads and saves of a run are tried in both, one after the other.
void SetDrawMode(const char* mode);
constexpr const char* kDrawModes[] = {"spec", "cad"};

// True when a status is one that fltLoad may give for any input: 1, -1 or -7.
bool LoadStatusExpected(int32_t status);

// Every stored object of a drawing has the points, pens, brushes and fonts its kind names,
// and a kind the module makes. A loaded drawing must pass; fails the run otherwise.
void CheckLoadedDrawing(const VectorDrawing* drawing);


// Releases a drawing that fltLoad filled, its palette included.
void FreeLoadedDrawing(VectorDrawing* drawing);

}  // namespace fuzz

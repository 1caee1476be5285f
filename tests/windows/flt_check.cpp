// The Windows check of the module: loads dxfflt.dll, finds its entry points by name and by
// export ordinal and makes sure both agree, checks what only the Windows raster kernel
// does (GDI palettes, the runtime's text mode), and writes the listing of the module's
// results on the samples for comparison with the Linux build's.
//
//   flt_check.exe OUT_DIR SAMPLE...   (writes OUT_DIR/listing.txt; exit 0 when every check passed)
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "filter/requests.h"
#include "host/rk.h"
#include "host/vk.h"
#include "kernels/raster/rk_surface.h"
#include "tests/windows/dump.h"

namespace {

// Resolves the module's entry points first, and when one of the four is missing skips the
// remaining checks and the listing. Checks report into one shared failure count instead of
// stopping the run, and main turns that count into the exit code. The raster kernel's functions
// are called directly, while the vector load and the listing go through the entries taken from the
// loaded module, so the module has to stay loaded until the listing is written.
int failures = 0;

// A failed check is printed and counted but the caller goes on, so code that depends on the
// outcome needs its own test, as CheckLoadedPalette does with the load status.
void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "flt_check: FAILED: %s\n", what);
    ++failures;
  }
}

// A function found by GetProcAddress as what it is.
template <typename F>
F As(FARPROC p) {
  // The step through void (*)() keeps compilers from warning about a cast between unrelated
  // function types. Nothing verifies F, so it must state the real signature and calling
  // convention.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}

struct Export {
  const char* name;
  WORD ordinal;
};
// FindEntries uses the positions in this table: 0 is DllMain, then info, load and save. Reordering
// the rows would hand out the wrong functions.
constexpr Export kExports[] = {{"DllMain", 1}, {"fltInfo", 100}, {"fltLoad", 101}, {"fltSave", 102}};

// The entry points by name; each must sit at its ordinal too, and the ordinals between
// must be empty.
bool FindEntries(HMODULE module, FilterEntries* entries) {
  FARPROC byName[4] = {};
  for (int i = 0; i < 4; ++i) {
    byName[i] = GetProcAddress(module, kExports[i].name);
    // MAKEINTRESOURCEA puts the number in the low word of the name pointer, which is how
    // GetProcAddress tells an ordinal from a string.
    const FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(kExports[i].ordinal));
    std::string what = std::string(kExports[i].name) + " by name and by ordinal " +
                       std::to_string(kExports[i].ordinal);
    // The null test comes first because an export missing both ways would give two equal null
    // pointers.
    Check(byName[i] != nullptr && byName[i] == byOrdinal, what.c_str());
  }
  for (WORD ordinal = 2; ordinal < 100; ++ordinal) {
    if (GetProcAddress(module, MAKEINTRESOURCEA(ordinal))) {
      Check(false, ("ordinal " + std::to_string(ordinal) + " is empty").c_str());
    }
  }
  Check(GetProcAddress(module, MAKEINTRESOURCEA(103)) == nullptr, "nothing past ordinal 102");
  // Guards the calls through these pointers. An entry that is present but sits at another ordinal
  // counts as a failure without ending the run.
  if (!byName[0] || !byName[1] || !byName[2] || !byName[3]) return false;

  auto dllMain = As<BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID)>(byName[0]);
  // The module is used again after this loop, so its answer to DLL_PROCESS_DETACH must leave the
  // entry points working.
  for (DWORD reason : {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH}) {
    Check(dllMain(module, reason, nullptr) == 1, "DllMain gives 1 for every reason");
  }
  entries->info = As<FilterEntry>(byName[1]);
  entries->load = As<FilterEntry>(byName[2]);
  entries->save = As<FilterEntry>(byName[3]);
  return true;
}

// Reads in binary, so the runtime does not translate line ends. A file that cannot be opened gives
// the same empty string as an empty file.
std::string FileBytes(const std::string& path) {
  std::string bytes;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    fclose(f);
  }
  return bytes;
}

// The raster kernel's Windows side: files through the runtime, palettes through GDI.
void CheckRasterKernel(const std::string& outDir) {
  const std::string path = outDir + "/kernel-file.txt";
  int32_t h = rkOpen(path.c_str(), kRkOpenText | kRkOpenTruncate | kRkOpenCreate | kRkOpenReadWrite,
                     kRkPermissionWrite);
  Check(h >= 0, "rkOpen creates a text file");
  // The count is that of the caller's 4 bytes, although the runtime stores 6 after putting a CR
  // before both line feeds.
  Check(rkWrite(h, "a\nb\n", 4) == 4, "rkWrite gives the bytes handed in");
  Check(rkClose(h) == 0, "rkClose");
  Check(FileBytes(path) == "a\r\nb\r\n", "text mode stores LF as CR LF");
  char buffer[16] = {};
  h = rkOpen(path.c_str(), kRkOpenText, kRkPermissionRead);
  Check(rkRead(h, buffer, sizeof buffer) == 4 && memcmp(buffer, "a\nb\n", 4) == 0,
        "text mode reads CR LF as LF");
  // Seeking to the end gives 6, the stored size, even in text mode. A position before the start
  // and an origin past 2 both give -1.
  Check(rkSeek(h, 0, 2) == 6 && rkSeek(h, -1, 0) == -1 && rkSeek(h, 0, 3) == -1, "rkSeek");
  rkClose(h);
  h = rkOpen(path.c_str(), kRkOpenBinary, kRkPermissionRead);
  Check(rkRead(h, buffer, sizeof buffer) == 6, "binary mode reads the stored bytes");
  Check(rkRead(h, buffer, sizeof buffer) == 0, "rkRead gives 0 at the end");
  rkClose(h);
  Check(rkOpen(path.c_str(), kRkOpenText | kRkOpenBinary, kRkPermissionRead) == -1,
        "text and binary together are refused");
  Check(rkOpen(outDir.c_str(), kRkOpenBinary, kRkPermissionRead) == -1, "a folder is not a file");
  Check(rkOpen((outDir + "/missing.dxf").c_str(), kRkOpenBinary, kRkPermissionRead) == -1,
        "a missing file does not open");
  Check(rkClose(-1) == -1, "rkClose of no file");

  const uint8_t entries[3][4] = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};
  HPALETTE palette = rkCreatePalette(entries, 3);
  Check(palette && GetObjectType(palette) == OBJ_PAL, "rkCreatePalette makes a GDI palette");
  // The middle entry is pure green in either byte order and differs from the asked colour by 5 and
  // 10, so index 1 is the nearest.
  Check(GetNearestPaletteIndex(palette, RGB(0, 250, 10)) == 1, "GetNearestPaletteIndex on it");
  HPALETTE copy = rkDupPalette(palette);
  uint8_t got[256][4];
  int32_t count = 0;
  Check(copy && copy != palette && rkPaletteEntries(copy, got, &count) == 1 && count == 3 &&
            memcmp(got, entries, sizeof entries) == 0,
        "rkDupPalette copies the entries");
  Check(rkDupPalette(nullptr) == nullptr && rkCreatePalette(entries, 0) == nullptr,
        "no palette from nothing");

  BitmapRecord bitmap;
  Check(rkInitBitmap(&bitmap, 5, 3, 8) == 1 && rkAllocBitmap(&bitmap, 1) == 1, "a bitmap");
  HDC dc = rkCreateBitmapDC(&bitmap);
  Check(dc && GetObjectType(dc) == OBJ_MEMDC, "rkCreateBitmapDC makes a memory device context");
  RkSurface surface;
  // Five 8-bit pixels are padded to a row of 8 bytes. The rows are stored bottom up, so the top
  // one starts at (3 - 1) * 8 = 16 and the stride to the next row down is -8.
  Check(rkDcSurface(dc, &surface) == 1 && surface.palette == nullptr && surface.width == 5 &&
            surface.height == 3 && surface.stride == -8 && surface.topRow == bitmap.pixels + 16,
        "rkDcSurface of a fresh context");
  HPALETTE before = SelectPalette(dc, palette, FALSE);
  Check(before != nullptr, "SelectPalette gives the previous palette");
  Check(RealizePalette(dc) != GDI_ERROR, "RealizePalette");
  Check(rkDcSurface(dc, &surface) == 1 && surface.palette == palette, "rkDcSurface sees the palette");
  // The palette has to leave the context before the context goes, so that DeleteObject can remove
  // it at the end.
  SelectPalette(dc, before, FALSE);
  rkDeleteBitmapDC(dc);
  Check(rkDcSurface(dc, &surface) == -1, "a deleted context is not one of ours");
  bitmap.palette = copy;  // the bitmap owns it now
  rkFreeBitmap(&bitmap);
  // GetObjectType gives 0 for a handle that no longer exists. The copy went with the bitmap, so
  // just the first palette is left to delete by hand.
  Check(GetObjectType(copy) == 0, "rkFreeBitmap deletes the bitmap's palette");
  Check(DeleteObject(palette) != 0, "DeleteObject of the palette");
}

// The palette a vector load leaves in the drawing is one of GDI's.
void CheckLoadedPalette(const FilterEntries& entries, const std::string& sample) {
  VectorDrawing drawing;
  memset(&drawing, 0, sizeof drawing);
  LoadRequest request;
  memset(&request, 0, sizeof request);
  request.fileName = sample.c_str();
  request.targetDrawing = &drawing;
  const int32_t status = entries.load(&request);
  Check(status == 1, "vector load of the first sample");
  if (status != 1) return;
  // With no buffer to fill, GetPaletteEntries returns the number of entries in the palette.
  Check(drawing.palette && GetObjectType(drawing.palette) == OBJ_PAL &&
            GetPaletteEntries(drawing.palette, 0, 0, nullptr) == 256,
        "the loaded drawing carries a GDI palette of 256 entries");
  vkDrawingFree(&drawing);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: flt_check OUT_DIR SAMPLE...\n");
    return 2;
  }
  const std::string outDir = argv[1];
  const std::vector<std::string> samples(argv + 2, argv + argc);

  // Without a path the system's search order decides which copy is loaded, beginning in the usual
  // case with the folder of the executable.
  HMODULE module = LoadLibraryA("dxfflt.dll");
  if (!module) {
    fprintf(stderr, "flt_check: cannot load dxfflt.dll (error %lu)\n", GetLastError());
    return 1;
  }
  FilterEntries entries;
  if (FindEntries(module, &entries)) {
    CheckRasterKernel(outDir);
    if (!samples.empty()) CheckLoadedPalette(entries, samples.front());
    // DumpAll runs to its end before the file is written, since its result is an argument of the
    // call.
    if (!WriteWholeFile(outDir + "/listing.txt", DumpAll(entries, outDir, samples))) {
      Check(false, "the listing is written");
    }
  }
  // The pointers in entries are invalid from here on.
  FreeLibrary(module);
  if (failures == 0) printf("flt_check: all checks passed\n");
  return failures == 0 ? 0 : 1;
}

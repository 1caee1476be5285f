// The exported entry points: recognise and size a DXF file, and load it into a drawing
// or an image.
#include <string.h>

#include "filter/filter.h"
#include "host/limits.h"
#include "host/rk.h"
#include "host/status.h"

namespace {

constexpr char kSeparators[] = " \t\n\r";

// The next token of a zero-terminated buffer, or null; *length gets its length.
const char* NextToken(const char* p, size_t* length) {
  p += strspn(p, kSeparators);
  if (*p == '\0') return nullptr;
  *length = strcspn(p, kSeparators);
  return p;
}

bool TokenIs(const char* token, size_t length, const char* word, bool ignoreCase) {
  if (length != strlen(word)) return false;
  return ignoreCase ? strncasecmp(token, word, length) == 0 : strncmp(token, word, length) == 0;
}

// Bytes of one row of an 8-bit image, rounded up to a multiple of 4, times the rows.
uint32_t ImageSize(int32_t width, int32_t height) {
  const uint32_t row = ((static_cast<uint32_t>(width) * kBitsPerPixel + 31) >> 3) & ~3u;
  return row * static_cast<uint32_t>(height);
}

}  // namespace

bool LooksLikeDxf(const char* bytes) {
  // A UTF-8 byte-order mark before the first group is not part of it.
  if (strncmp(bytes, kUtf8ByteOrderMark, kUtf8ByteOrderMarkSize) == 0) bytes += kUtf8ByteOrderMarkSize;
  size_t length = 0;
  const char* token = NextToken(bytes, &length);
  if (!token) return false;
  if (TokenIs(token, length, "999", false)) return true;
  if (!TokenIs(token, length, "0", false)) return false;
  token = NextToken(token + length, &length);
  return token && TokenIs(token, length, "SECTION", true);
}

bool LooksLikeBinaryDxf(const char* bytes) {
  return memcmp(bytes, kBinaryDxfSentinel, kBinaryDxfSentinelSize) == 0;
}

namespace {

// fltInfo behind the check of its request.
int32_t ProbeAndSize(const InfoRequest* request) {
  const int32_t drawMode = ReadDrawMode();
  char* probe = static_cast<char*>(rkAlloc(kProbeBytes + 1));
  if (!probe) return kStatusNoMemory;
  rkSeek(request->file, 0, 0);
  const int32_t got = rkRead(request->file, probe, kProbeBytes);
  if (got < kProbeBytes) {
    rkFree(probe);
    return kStatusReadFailed;
  }
  probe[kProbeBytes] = '\0';
  // A zero byte inside the probe ends the text the tokens are taken from. CAD programs
  // also read binary DXF.
  const bool recognised = LooksLikeDxf(probe) || (drawMode == kDrawCad && LooksLikeBinaryDxf(probe));
  rkFree(probe);
  if (!recognised) return kStatusNotDxf;
  rkSeek(request->file, 0, 0);

  int32_t width = request->width > 0 ? request->width : kDefaultRasterSize;
  int32_t height = request->height > 0 ? request->height : kDefaultRasterSize;
  if (request->sizingMode != kSizingKeepRequest) {
    DxfLoadContext context;
    context.vectorTarget = 0;
    InitLoadContext(&context);
    context.drawMode = drawMode;
    const int32_t status = ReadDxf(&context, request->file, 1);
    if (status != kStatusOk) {
      FreeLoadContext(&context);
      return status;
    }
    vkComputeRasterSize(&context.drawing, request->sizingMode, &width, &height);
    FreeLoadContext(&context);
  }

  auto* info = static_cast<FileInfoRecord*>(request->info);
  info->format = kInfoFormatNumber;
  info->width = width;
  info->height = height;
  info->bitsPerPixel = kBitsPerPixel;
  info->imageSize = ImageSize(width, height);
  memcpy(info->compression, "None", sizeof "None");
  info->cleared60 = 0;
  info->cleared64 = 0;
  info->passThrough1 = request->passThrough1;
  info->passThrough2 = request->passThrough2;
  return kStatusOk;
}

// fltLoad behind the check of its request.
int32_t LoadFile(const LoadRequest* request) {
  DxfLoadContext context;
  context.vectorTarget = request->targetBitmap == nullptr ? 1 : 0;
  InitLoadContext(&context);
  context.drawMode = ReadDrawMode();

  const int32_t file = rkOpen(request->fileName, kRkOpenBinary, kRkPermissionRead);
  if (file < 0) {
    FreeLoadContext(&context);
    return kStatusReadFailed;
  }
  rkSeek(file, 0, 0);
  int32_t status = ReadDxf(&context, file, 0);
  rkClose(file);
  if (status != kStatusOk) {
    FreeLoadContext(&context);
    return status;
  }

  context.drawing.palette = rkCreatePalette(kColorIndexPalette, kPaletteEntries);
  if (context.vectorTarget) {
    auto* target = static_cast<VectorDrawing*>(request->targetDrawing);
    vkDrawingInit(target);
    status = vkDrawingCopy(target, &context.drawing);
    FreeLoadContext(&context);
    return status;
  }
  return RasterizeDrawing(request, &context);
}

}  // namespace

// The exported functions only check that the request holds what its call needs, before
// anything is read, opened or written: a null request, a probe without its information
// record, a rasterised load without its row callback and a vector load without its target
// drawing fail with -13 and leave every record alone.
extern "C" DXF_EXPORT int32_t fltInfo(void* requestBytes) {
  const auto* request = static_cast<const InfoRequest*>(requestBytes);
  if (!request || !request->info) return kStatusNoDrawing;
  return ProbeAndSize(request);
}

extern "C" DXF_EXPORT int32_t fltLoad(void* requestBytes) {
  const auto* request = static_cast<const LoadRequest*>(requestBytes);
  if (!request) return kStatusNoDrawing;
  if (request->targetBitmap ? !request->callback : !request->targetDrawing) return kStatusNoDrawing;
  return LoadFile(request);
}

extern "C" DXF_EXPORT BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return 1; }

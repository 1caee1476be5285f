// The records a host passes to the filter's entry points, and the entry points.
// Hosts (the dxfflt command line among them) include this header, the host's calls over it
// (host/calls.h), the limits (host/limits.h) and the entity registry's rows
// (entities/registry.h), and nothing else of the module.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "host/platform.h"

typedef int32_t (*RowCallback)(void* context, void* bitmap, uint8_t* row, int32_t flags,
                               int32_t rowNumber, int32_t rowCount, int32_t value);

struct InfoRequest {
  int32_t reserved0;
  int32_t file;             //  4 raster kernel handle, opened and owned by the host
  void* info;               //  8 FileInfoRecord to fill
  int32_t reserved12;
  int32_t passThrough1;     // 16
  int32_t passThrough2;     // 20
  uint8_t reserved24[36];
  int32_t width;            // 60 0 or less means 400
  int32_t height;           // 64
  int32_t sizingMode;       // 68 1 keeps the size asked for
};
static_assert(sizeof(InfoRequest) == 72);
static_assert(offsetof(InfoRequest, file) == 4);
static_assert(offsetof(InfoRequest, info) == 8);
static_assert(offsetof(InfoRequest, passThrough1) == 16);
static_assert(offsetof(InfoRequest, passThrough2) == 20);
static_assert(offsetof(InfoRequest, width) == 60);
static_assert(offsetof(InfoRequest, sizingMode) == 68);

struct FileInfoRecord {
  int32_t format;           //  0 58
  uint8_t reserved4[16];
  int32_t width;            // 20
  int32_t height;           // 24
  int32_t bitsPerPixel;     // 28
  int32_t reserved32;
  uint32_t imageSize;       // 36
  char compression[20];     // 40
  int32_t cleared60;        // 60
  int32_t cleared64;        // 64
  uint8_t reserved68[8];
  int32_t passThrough1;     // 76
  int32_t passThrough2;     // 80
};
static_assert(sizeof(FileInfoRecord) == 84);
static_assert(offsetof(FileInfoRecord, width) == 20);
static_assert(offsetof(FileInfoRecord, imageSize) == 36);
static_assert(offsetof(FileInfoRecord, compression) == 40);
static_assert(offsetof(FileInfoRecord, cleared60) == 60);
static_assert(offsetof(FileInfoRecord, passThrough1) == 76);

struct LoadRequest {
  const char* fileName;     //   0
  void* targetBitmap;       //   4 BitmapRecord, or null for a vector load
  RowCallback callback;     //   8
  int32_t callbackValue;    //  12
  int32_t reserved16;
  int32_t bitmapValue1;     //  20
  int32_t bitmapValue2;     //  24
  uint8_t reserved28[52];
  int32_t rasterWidth;      //  80
  int32_t rasterHeight;     //  84
  void* callbackContext;    //  88
  uint8_t reserved92[28];
  void* targetDrawing;      // 120 VectorDrawing for a vector load
};
static_assert(sizeof(LoadRequest) == 124);
static_assert(offsetof(LoadRequest, callbackValue) == 12);
static_assert(offsetof(LoadRequest, bitmapValue1) == 20);
static_assert(offsetof(LoadRequest, rasterWidth) == 80);
static_assert(offsetof(LoadRequest, callbackContext) == 88);
static_assert(offsetof(LoadRequest, targetDrawing) == 120);

// The drawing pointer sits at an unaligned offset: it is read as four bytes.
#pragma pack(push, 1)
struct SaveRequest {
  const char* fileName;     //    0
  uint8_t reserved4[1455];
  uint8_t drawing[4];       // 1459
};
#pragma pack(pop)
static_assert(sizeof(SaveRequest) == 1463);
static_assert(offsetof(SaveRequest, drawing) == 1459);

enum : int32_t {
  kInfoFormatNumber = 58,
  kDefaultRasterSize = 400,
  kSizingKeepRequest = 1,
};

#ifdef __cplusplus
extern "C" {
#endif
int32_t fltInfo(void* request);
int32_t fltLoad(void* request);
int32_t fltSave(void* request);
// As the system declares it; on Linux this is int32_t DllMain(void*, uint32_t, void*).
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
#ifdef __cplusplus
}
#endif

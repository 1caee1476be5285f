// The raster kernel: memory, files, palettes, bitmaps and device contexts, and the
// GDI and user-interface calls of the host platform. On Windows the five platform
// calls come from gdi32 and user32; on Linux the raster kernel provides them.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "host/platform.h"

// Bit values of the Windows low-level file open.
enum : int32_t {
  kRkOpenReadWrite = 0x2,
  kRkOpenCreate = 0x100,
  kRkOpenTruncate = 0x200,
  kRkOpenText = 0x4000,
  kRkOpenBinary = 0x8000,
  kRkPermissionWrite = 0x80,
  kRkPermissionRead = 0x100,
};

// The kernel's bitmap record, 156 bytes.
struct BitmapRecord {
  uint32_t magic;        //   0 kernel's own
  int32_t width;         //   4 pixels
  int32_t bitsPerPixel;  //   8
  int32_t rowCount;      //  12
  int32_t reserved16;    //  16
  int32_t bytesPerRow;   //  20 rows padded to 4 bytes
  uint8_t* pixels;       //  24 row 0 first; row 0 is the bottom row of the picture
  uint32_t imageSize;    //  28
  int32_t accessCount;   //  32
  int32_t paletteSize;   //  36
  HPALETTE palette;      //  40
  int32_t reserved44;    //  44
  int32_t copiedField;   //  48
  uint8_t reserved52[16];//  52
  int32_t hostValue1;    //  68
  int32_t hostValue2;    //  72
  uint8_t reserved76[80];//  76
};
static_assert(sizeof(BitmapRecord) == 156);
static_assert(offsetof(BitmapRecord, rowCount) == 12);
static_assert(offsetof(BitmapRecord, bytesPerRow) == 20);
static_assert(offsetof(BitmapRecord, paletteSize) == 36);
static_assert(offsetof(BitmapRecord, palette) == 40);
static_assert(offsetof(BitmapRecord, copiedField) == 48);
static_assert(offsetof(BitmapRecord, hostValue1) == 68);
static_assert(offsetof(BitmapRecord, hostValue2) == 72);

#ifdef __cplusplus
extern "C" {
#endif

void* rkAlloc(uint32_t size);  // null when no memory
void rkFree(void* block);      // null is ignored

// Files: a handle >= 0, or negative on failure. Read and write return the bytes moved, or
// -1; close returns 0, or -1 when the data could not be stored.
int32_t rkOpen(const char* name, int32_t flags, int32_t permission);
int32_t rkClose(int32_t file);
int32_t rkSeek(int32_t file, int32_t offset, int32_t origin);
int32_t rkRead(int32_t file, void* buffer, int32_t count);
int32_t rkWrite(int32_t file, const void* bytes, int32_t count);

// Palettes: entries of blue, green, red, 0. The caller owns the handle and deletes it
// with DeleteObject.
HPALETTE rkCreatePalette(const void* entries, int32_t count);
HPALETTE rkDupPalette(HPALETTE palette);

// Bitmaps and device contexts.
int32_t rkInitBitmap(BitmapRecord* bitmap, int32_t width, int32_t height, int32_t bitsPerPixel);
int32_t rkAllocBitmap(BitmapRecord* bitmap, int32_t clear);
void rkFreeBitmap(BitmapRecord* bitmap);  // pixel memory and palette
HDC rkCreateBitmapDC(BitmapRecord* bitmap);
void rkDeleteBitmapDC(HDC dc);
void rkFillBitmap(BitmapRecord* bitmap, int32_t value);
int32_t rkAccessBitmap(BitmapRecord* bitmap);
void rkReleaseBitmap(BitmapRecord* bitmap);
int32_t rkGetBitmapRow(BitmapRecord* bitmap, void* buffer, int32_t row, int32_t bytes);

#if !defined(_WIN32)
// The platform calls, under their Windows names and meanings.
HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground);
UINT RealizePalette(HDC dc);
UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF colour);
BOOL DeleteObject(HGDIOBJ object);
BOOL CopyRect(RECT* destination, const RECT* source);
#endif

#ifdef __cplusplus
}
#endif

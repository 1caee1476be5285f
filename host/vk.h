// The vector kernel: the operations and records the module uses.
// Every record here crosses the boundary between the module and the kernel, so its
// layout is fixed and checked.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "host/platform.h"

// A point as every kernel record holds it: x, y, z and 4 bytes nobody reads.
struct VkPoint {
  float x;
  float y;
  float z;
  uint32_t unused;
};
static_assert(sizeof(VkPoint) == 16);

// The kernel's growable array. Only the element count is read directly.
struct GrowableArray {
  int32_t elementSize; //  0
  int32_t count;       //  4
  int32_t capacity;    //  8 elements allocated
  int32_t growthStep;  // 12 minimum elements added when it grows
  uint8_t* data;       // 16
  int32_t reserved;    // 20
};
static_assert(sizeof(GrowableArray) == 24);
static_assert(offsetof(GrowableArray, count) == 4);

// The kernel's drawing record, 304 bytes.
struct VectorDrawing {
  uint32_t magic;             //   0 kernel's own
  int32_t reserved4;          //   4
  int32_t reserved8;          //   8
  VkPoint extMin;             //  12 extents minimum
  VkPoint extMax;             //  28 extents maximum
  uint8_t kernel44[16];       //  44 kernel's own
  int32_t rasterFlag;         //  60 1 for a probe or a rasterised load
  GrowableArray objects;      //  64 DrawingObject elements
  GrowableArray points;       //  88 VkPoint elements
  GrowableArray pens;         // 112 PenRecord elements
  GrowableArray fonts;        // 136 FontRecord elements
  GrowableArray brushes;      // 160 BrushRecord elements
  RECT destination;           // 184 left, top, right, bottom
  uint8_t kernelView[96];     // 200 the kernel's view state
  HPALETTE palette;           // 296 the drawing's palette
  void* kernelPrivate;        // 300 the kernel's side tables
};
static_assert(sizeof(VectorDrawing) == 304);
static_assert(offsetof(VectorDrawing, extMin) == 12);
static_assert(offsetof(VectorDrawing, extMax) == 28);
static_assert(offsetof(VectorDrawing, rasterFlag) == 60);
static_assert(offsetof(VectorDrawing, objects) == 64);
static_assert(offsetof(VectorDrawing, points) == 88);
static_assert(offsetof(VectorDrawing, pens) == 112);
static_assert(offsetof(VectorDrawing, fonts) == 136);
static_assert(offsetof(VectorDrawing, brushes) == 160);
static_assert(offsetof(VectorDrawing, destination) == 184);
static_assert(offsetof(VectorDrawing, palette) == 296);

// The kernel's line-oriented group reader, 16 bytes.
struct GroupReader {
  void* state;        //  0 the kernel's buffer and position
  int32_t file;       //  4 raster kernel file handle
  int32_t pushedBack; //  8 1 when a code was pushed back; writing 0 throws it away
  int32_t pushedCode; // 12 the code pushed back
};
static_assert(sizeof(GroupReader) == 16);
static_assert(offsetof(GroupReader, pushedBack) == 8);

// Flush callback of the buffered writer: gets each full buffer (and the rest on close).
// Returns 0 when the bytes were taken; any other value is a failure status that the
// writer keeps and returns from every later vkWrite and from vkWriterClose.
typedef int32_t (*VkFlushFn)(const void* bytes, int32_t count, void* data);

// The kernel's buffered writer, 24 bytes.
struct BufferedWriter {
  uint8_t* buffer;   //  0
  int32_t size;      //  4
  int32_t used;      //  8
  VkFlushFn flush;   // 12
  void* data;        // 16
  int32_t status;    // 20 1, or the first failure
};
static_assert(sizeof(BufferedWriter) == 24);

// Size of every text buffer handed to vkReadString and vkReadText.
enum : int32_t { kVkTextBufferSize = 256 };

#ifdef __cplusplus
extern "C" {
#endif

// Drawings.
void vkDrawingInit(VectorDrawing* drawing);
void vkDrawingFree(VectorDrawing* drawing);
int32_t vkDrawingCopy(VectorDrawing* target, const VectorDrawing* source);
int32_t vkDrawingFinalize(VectorDrawing* drawing);
int32_t vkComputeRasterSize(const VectorDrawing* drawing, int32_t mode, int32_t* width, int32_t* height);
int32_t vkResetView(VectorDrawing* drawing, int32_t mode);
int32_t vkSetViewOrigin(VectorDrawing* drawing, const float origin[2]);
int32_t vkPaint(HDC dc, VectorDrawing* drawing, int32_t mode);

// Adding to a drawing. The pen, brush and font operations return the index or -1;
// the object operations return 1 or a failure status.
int32_t vkAddPen(VectorDrawing* drawing, const void* record);
int32_t vkAddBrush(VectorDrawing* drawing, const void* record);
int32_t vkAddFont(VectorDrawing* drawing, const void* record);
int32_t vkAddLine(VectorDrawing* drawing, const void* record);
int32_t vkAddArc(VectorDrawing* drawing, const void* record);
int32_t vkAddPolygon(VectorDrawing* drawing, const void* record);
int32_t vkAddText(VectorDrawing* drawing, const void* record);

// Growable arrays. Append returns 1, or 0 on failure; Get returns null outside the array.
// Elements are read through Get and changed only through these operations: a copied
// drawing shares its arrays with the source until one of them writes.
void vkArrayInit(GrowableArray* array, int32_t elementSize, int32_t growthStep);
void vkArrayFree(GrowableArray* array);
int32_t vkArrayAppend(GrowableArray* array, const void* element, int32_t size);
void* vkArrayGet(const GrowableArray* array, int32_t index);

// The group reader. Each read returns 0 when no line could be read, nonzero otherwise.
void vkReaderInit(GroupReader* reader);
int32_t vkReaderOpen(GroupReader* reader, int32_t file);
// Attaches the reader to a binary DXF file positioned just after its 22-byte sentinel: the
// reads then give the binary groups as the lines of the text form would.
int32_t vkReaderOpenBinary(GroupReader* reader, int32_t file);
void vkReaderClose(GroupReader* reader);
int32_t vkReadInt(GroupReader* reader, int32_t* value);
int32_t vkReadFloat(GroupReader* reader, float* value);
int32_t vkReadString(GroupReader* reader, char* buffer);  // kVkTextBufferSize bytes, trimmed
int32_t vkReadText(GroupReader* reader, char* buffer);    // kVkTextBufferSize bytes, blanks kept
int32_t vkUnreadGroup(GroupReader* reader, int32_t code);

// The buffered writer.
void vkWriterInit(BufferedWriter* writer);
int32_t vkWriterOpen(BufferedWriter* writer, int32_t size, VkFlushFn flush, void* data);
int32_t vkWriterClose(BufferedWriter* writer);
int32_t vkWrite(BufferedWriter* writer, const void* bytes, int32_t count);

// Trigonometry in whole degrees, points, vectors and 4 x 4 matrices (element (r, c) at 4r + c;
// a point is a row vector on the left; vkMatMultiply(r, a, b) applies b first, then a).
double vkSinDeg(int32_t degrees);
double vkCosDeg(int32_t degrees);
int32_t vkPointsEqual(const VkPoint* a, const VkPoint* b);
void vkPointCopy(VkPoint* target, const VkPoint* source);
void vkNormalize(float vector[3]);
void vkCross(float result[3], const float a[3], const float b[3]);
void vkMatIdentity(float m[16]);
void vkMatScale(float m[16], const float factors[3]);
void vkMatSet(float m[16], const float values[16]);
void vkMatMultiply(float result[16], const float a[16], const float b[16]);
void vkTransformPoint(VkPoint* result, const float m[16], const VkPoint* point);

#ifdef __cplusplus
}
#endif

// The DXF writer: the state of one save, its formatted output, colour matching and the
// entity writers.
#pragma once
#include <stdint.h>

#include "host/platform.h"
#include "host/records.h"
#include "host/vk.h"

enum : int32_t {
  kFormatBufferSize = 800,    // one group set is formatted here before it goes to vkWrite
  kOutputBufferSize = 2048,   // the buffered writer's block, one rkWrite per full block
  kColorMemoSlots = 1024,     // colour numbers the save remembers
};

// The state of one save. The formatting buffer belongs to the save, so saves may run at
// the same time on different threads.
struct DxfWriter {
  const VectorDrawing* drawing;
  HPALETTE palette;           // made from the colour index palette, or null
  int32_t file;               // raster kernel handle of the output file
  BufferedWriter output;      // the vector kernel's; never touched directly
  char format[kFormatBufferSize];
  int32_t drawMode;           // kDrawSpec or kDrawCad, read when the save starts
  // The colour numbers found for colour values, in kColorMemoSlots slots picked by the
  // value; a slot with a negative number is empty.
  uint32_t memoColor[kColorMemoSlots];
  int32_t memoNumber[kColorMemoSlots];
};

#if defined(__GNUC__)
#  define DXF_PRINTF_LIKE(f, v) __attribute__((format(printf, f, v)))
#else
#  define DXF_PRINTF_LIKE(f, v)
#endif

int32_t WriteDxf(const VectorDrawing* drawing, const char* fileName);
// The HEADER section of a save in the CAD drawing mode: the text encoding ($ACADVER when
// the texts are UTF-8, $DWGCODEPAGE) and the extents (text_encoding.cpp).
int32_t WriteCadHeader(DxfWriter* state, const VkPoint* min, const VkPoint* max);

// Formats the values into the save's buffer and hands the characters to vkWrite; returns
// the status of vkWrite (1 on success). Conversions: %d (int32), %f (a double, always
// with six decimals and a '.' whatever the process locale), %s and %%. Output longer
// than the buffer goes out in several writes; the buffer is never overrun.
int32_t WriteFormatted(DxfWriter* state, const char* format, ...) DXF_PRINTF_LIKE(2, 3);
// Writes the text group "1\n<text>\n", a text of any length, with every character below
// 0x20 in caret notation ("^J" for a line feed) so that the value stays on one line.
int32_t WriteTextGroup(DxfWriter* state, const char* text);

// The flush callback of the buffered writer: 0 when the file took all the bytes, else
// kStatusCannotCreate, which the writer keeps and returns from every later write.
int32_t FlushToFile(const void* bytes, int32_t count, void* state);

// The colour number of a GDI colour value: the first colour index palette entry with its
// red, green and blue (the highest byte is not compared), else the palette's nearest entry,
// else 0 without a palette.
int32_t RgbToColorIndex(uint32_t color, HPALETTE palette);
// The colour number of a colour value, as RgbToColorIndex gives it with the save's
// palette, remembered for the rest of the save.
int32_t ColorNumberOf(DxfWriter* state, uint32_t color);
// The colour group "62\n<number>\n" that ends every entity, for a pen of the drawing
// (colour 0 when the index has no pen).
int32_t WriteColorGroup(DxfWriter* state, int32_t pen);

// The entity writers, each (state, stored object) -> status: 1, -13 for a point index
// without a point, or the first failed write, which ends the entity at once.
int32_t WritePointOrLine(DxfWriter* state, const StoredLine* line);
int32_t WriteCircleEntity(DxfWriter* state, const StoredArc* arc);
int32_t WriteTextEntity(DxfWriter* state, const StoredText* text);
int32_t WriteFaceEntity(DxfWriter* state, const StoredPolygon* polygon);
int32_t WriteEllipseEntity(DxfWriter* state, const StoredArc* arc);
int32_t WriteArcEntity(DxfWriter* state, const StoredArc* arc);

// The direction of a point seen from a centre, in degrees from 0 to 360, computed in the
// writer's own angle units, whose half turn is 3.142: the axis directions come out exact, a
// direction between them up to about 0.012 degrees off.
float PointAngle(const VkPoint* centre, const VkPoint* point);

// The point of a stored object's point index, or null.
const VkPoint* DrawingPoint(const DxfWriter* state, int32_t index);

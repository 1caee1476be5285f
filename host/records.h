// Records handed to the vector kernel's add operations, the forms in which the kernel
// stores them, and the pen, brush and font records. Layouts are fixed by the kernel.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "host/vk.h"

enum : int32_t {
  kObjectLine = 0,
  kObjectText = 1,
  kObjectPolygon = 2,
  kObjectArc = 3,
};

enum : int32_t {
  kBrushSolid = 0,
  kBrushHollow = 1,
};

// Leading fields of every object record, added or stored.
struct ObjectHeader {
  int32_t size;
  int32_t kind;
  int32_t colour;  // resolved DXF colour number
  int32_t reserved;
};
static_assert(sizeof(ObjectHeader) == 16);

struct PenRecord {
  int32_t size;    // 24
  int32_t format;  // 1
  int32_t style;   // 0 solid
  int32_t widthX;  // 1
  int32_t widthY;  // 0
  uint32_t colour; // 0x00BBGGRR
};
static_assert(sizeof(PenRecord) == 24);
static_assert(offsetof(PenRecord, colour) == 20);

struct BrushRecord {
  int32_t size;    // 20
  int32_t format;  // 1
  int32_t style;   // kBrushSolid or kBrushHollow
  uint32_t colour; // 0x00BBGGRR, 0 when hollow
  int32_t hatch;   // 0
};
static_assert(sizeof(BrushRecord) == 20);
static_assert(offsetof(BrushRecord, style) == 8);

struct FontRecord {
  int32_t size;          //  0: 68
  int32_t format;        //  4: 1
  int32_t height;        //  8 the GDI logical font from here
  int32_t width;         // 12
  int32_t escapement;    // 16
  int32_t orientation;   // 20
  int32_t weight;        // 24
  uint8_t italic;        // 28
  uint8_t underline;     // 29
  uint8_t strikeOut;     // 30
  uint8_t charSet;       // 31
  uint8_t outPrecision;  // 32
  uint8_t clipPrecision; // 33
  uint8_t quality;       // 34
  uint8_t pitchAndFamily;// 35
  char faceName[32];     // 36
};
static_assert(sizeof(FontRecord) == 68);
static_assert(offsetof(FontRecord, underline) == 29);
static_assert(offsetof(FontRecord, faceName) == 36);

// Records handed to vkAddLine, vkAddArc, vkAddPolygon and vkAddText.
struct LineObjectRecord {
  ObjectHeader header;  // size 52, kind 0
  VkPoint start;        // 16
  VkPoint end;          // 32
  int32_t pen;          // 48
};
static_assert(sizeof(LineObjectRecord) == 52);

struct ArcObjectRecord {
  ObjectHeader header;  // size 92, kind 3
  VkPoint centre;       // 16
  VkPoint start;        // 32 partial arc only
  VkPoint end;          // 48 partial arc only
  int32_t whole;        // 64 1 whole, 0 partial (counter-clockwise from start to end)
  VkPoint semiAxes;     // 68 x horizontal, y vertical, z 0
  int32_t pen;          // 84
  int32_t brush;        // 88
};
static_assert(sizeof(ArcObjectRecord) == 92);
static_assert(offsetof(ArcObjectRecord, whole) == 64);
static_assert(offsetof(ArcObjectRecord, semiAxes) == 68);

struct PolygonObjectRecord {
  ObjectHeader header;  // size 88, kind 2
  VkPoint corners[4];   // 16, outline order
  int32_t pen;          // 80
  int32_t brush;        // 84
};
static_assert(sizeof(PolygonObjectRecord) == 88);

struct TextObjectRecord {
  ObjectHeader header;   // size 68, kind 1
  VkPoint insertion;     // 16
  uint32_t textColour;   // 32 0x00BBGGRR
  int32_t reserved36;    // 36
  int32_t font;          // 40
  float estimatedWidth;  // 44
  float height;          // 48
  int32_t reserved52;    // 52
  int32_t reserved56;    // 56
  int32_t rotation;      // 60 whole degrees
  const char* text;      // 64
};
static_assert(sizeof(TextObjectRecord) == 68);
static_assert(offsetof(TextObjectRecord, rotation) == 60);
static_assert(offsetof(TextObjectRecord, text) == 64);

// The stored forms: each point slot that holds a position becomes an index into the
// drawing's point array. Every element of the object array is kStoredObjectSize bytes.
struct StoredLine {
  ObjectHeader header;
  int32_t start;  // 16
  int32_t end;    // 20
  int32_t pen;    // 24
};
static_assert(sizeof(StoredLine) == 28);

struct StoredText {
  ObjectHeader header;
  int32_t insertion;     // 16
  uint32_t textColour;   // 20
  int32_t reserved24;    // 24
  int32_t font;          // 28
  float estimatedWidth;  // 32
  float height;          // 36
  int32_t reserved40;    // 40
  int32_t reserved44;    // 44
  int32_t rotation;      // 48
  char* text;            // 52 the kernel's own copy, or null
};
static_assert(sizeof(StoredText) == 56);
static_assert(offsetof(StoredText, height) == 36);
static_assert(offsetof(StoredText, rotation) == 48);
static_assert(offsetof(StoredText, text) == 52);

struct StoredPolygon {
  ObjectHeader header;
  int32_t corners[4];  // 16
  int32_t pen;         // 32
  int32_t brush;       // 36
};
static_assert(sizeof(StoredPolygon) == 40);

struct StoredArc {
  ObjectHeader header;
  int32_t centre;    // 16
  int32_t start;     // 20 partial arc only; -1 for a whole one
  int32_t end;       // 24 partial arc only; -1 for a whole one
  int32_t whole;     // 28
  VkPoint semiAxes;  // 32 x horizontal at 32, y vertical at 36
  int32_t pen;       // 48
  int32_t brush;     // 52
};
static_assert(sizeof(StoredArc) == 56);
static_assert(offsetof(StoredArc, semiAxes) == 32);
static_assert(offsetof(StoredArc, pen) == 48);
static_assert(offsetof(StoredArc, brush) == 52);

enum : int32_t { kStoredObjectSize = 56 };

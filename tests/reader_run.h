// Runs one reader of the module by itself over inline DXF text, and reads back what it
// added to a drawing through the kernel's stored forms.
#pragma once
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/records.h"
#include "host/rk.h"
#include "host/status.h"
#include "host/vk.h"
#include "reader/context.h"
#include "tests/support.h"

namespace test {

// The dispatch row of an entity name, as the parser would pass it to the reader.
inline int32_t RowOf(const char* name) { return FindDispatchRow(name, 0); }

// A group reader over a temporary file holding `text`, and a load context as the parser
// hands it to a reader of the ENTITIES section (main drawing, no extents, not a probe).
class ReaderRun {
 public:
  explicit ReaderRun(const std::string& text) : file_(text) {
    memset(&context_, 0, sizeof context_);
    context_.vectorTarget = 1;
    InitLoadContext(&context_);
    context_.mainDrawing = 1;
    fd_ = rkOpen(file_.path().c_str(), kRkOpenBinary, kRkPermissionRead);
    vkReaderInit(&reader_);
    if (fd_ >= 0) opened_ = vkReaderOpen(&reader_, fd_) == kStatusOk;
  }
  ~ReaderRun() {
    vkReaderClose(&reader_);
    if (fd_ >= 0) rkClose(fd_);
    FreeLoadContext(&context_);
  }
  ReaderRun(const ReaderRun&) = delete;
  ReaderRun& operator=(const ReaderRun&) = delete;

  bool opened() const { return opened_; }
  GroupReader* reader() { return &reader_; }
  DxfLoadContext* context() { return &context_; }
  VectorDrawing* drawing() { return &context_.drawing; }

  // Switches the clip test on with this box.
  void SetExtents(const VkPoint& min, const VkPoint& max) {
    context_.extMin = min;
    context_.extMax = max;
    context_.extentsKnown = 1;
  }
  void AddLayer(const char* name, int32_t color) {
    LayerEntry layer;
    memset(&layer, 0, sizeof layer);
    strncpy(layer.name, name, sizeof layer.name - 1);
    layer.color = color;
    vkArrayAppend(&context_.layers, &layer, kLayerElementSize);
  }

  // The next group code (a pushed-back one first), or -999 at the end of the file.
  int32_t NextCode() {
    int32_t code = 0;
    return vkReadInt(&reader_, &code) ? code : -999;
  }
  // The next line as a trimmed value, or "<end>" at the end of the file.
  std::string NextLine() {
    char line[kTextBufferSize];
    return vkReadString(&reader_, line) ? std::string(line) : std::string("<end>");
  }

 private:
  TempFile file_;
  int32_t fd_ = -1;
  bool opened_ = false;
  GroupReader reader_;
  DxfLoadContext context_;
};

// The stored objects of a drawing, with their points, pens, brushes and fonts resolved.
struct LineObject {
  int32_t color;
  VkPoint start, end;
  PenRecord pen;
};
struct ArcObject {
  int32_t color;
  VkPoint centre;
  int32_t whole;
  VkPoint start, end;  // zero for a whole one
  float horizontal, vertical;
  PenRecord pen;
  BrushRecord brush;
};
struct PolygonObject {
  int32_t color;
  VkPoint corners[4];
  PenRecord pen;
  BrushRecord brush;
};
struct TextObject {
  int32_t color;
  VkPoint insertion;
  uint32_t textColor;
  FontRecord font;
  float estimatedWidth, height;
  int32_t rotation;
  std::string text;
};

struct DrawingObjects {
  std::vector<LineObject> lines;
  std::vector<ArcObject> arcs;
  std::vector<PolygonObject> polygons;
  std::vector<TextObject> texts;
  size_t total() const { return lines.size() + arcs.size() + polygons.size() + texts.size(); }
};

inline VkPoint StoredPoint(const VectorDrawing& d, int32_t index) {
  VkPoint p = {};
  if (const void* slot = vkArrayGet(&d.points, index)) memcpy(&p, slot, sizeof p);
  p.unused = 0;
  return p;
}

template <typename Record>
Record StoredRecord(const GrowableArray& array, int32_t index) {
  Record r;
  memset(&r, 0, sizeof r);
  if (const void* slot = vkArrayGet(&array, index)) memcpy(&r, slot, sizeof r);
  return r;
}

inline DrawingObjects ObjectsOf(const VectorDrawing& d) {
  DrawingObjects out;
  for (int32_t i = 0; i < d.objects.count; ++i) {
    const void* slot = vkArrayGet(&d.objects, i);
    ObjectHeader header;
    memcpy(&header, slot, sizeof header);
    switch (header.kind) {
      case kObjectLine: {
        StoredLine s;
        memcpy(&s, slot, sizeof s);
        out.lines.push_back({s.header.colour, StoredPoint(d, s.start), StoredPoint(d, s.end),
                             StoredRecord<PenRecord>(d.pens, s.pen)});
        break;
      }
      case kObjectArc: {
        StoredArc s;
        memcpy(&s, slot, sizeof s);
        ArcObject a = {};
        a.color = s.header.colour;
        a.centre = StoredPoint(d, s.centre);
        a.whole = s.whole;
        if (!s.whole) {
          a.start = StoredPoint(d, s.start);
          a.end = StoredPoint(d, s.end);
        }
        a.horizontal = s.semiAxes.x;
        a.vertical = s.semiAxes.y;
        a.pen = StoredRecord<PenRecord>(d.pens, s.pen);
        a.brush = StoredRecord<BrushRecord>(d.brushes, s.brush);
        out.arcs.push_back(a);
        break;
      }
      case kObjectPolygon: {
        StoredPolygon s;
        memcpy(&s, slot, sizeof s);
        PolygonObject p = {};
        p.color = s.header.colour;
        for (int c = 0; c < 4; ++c) p.corners[c] = StoredPoint(d, s.corners[c]);
        p.pen = StoredRecord<PenRecord>(d.pens, s.pen);
        p.brush = StoredRecord<BrushRecord>(d.brushes, s.brush);
        out.polygons.push_back(p);
        break;
      }
      case kObjectText: {
        StoredText s;
        memcpy(&s, slot, sizeof s);
        out.texts.push_back({s.header.colour, StoredPoint(d, s.insertion), s.textColour,
                             StoredRecord<FontRecord>(d.fonts, s.font), s.estimatedWidth, s.height,
                             s.rotation, s.text ? std::string(s.text) : std::string("<null>")});
        break;
      }
      default:
        break;
    }
  }
  return out;
}

}  // namespace test

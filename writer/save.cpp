// Saving a drawing as a DXF text file: the exported entry point, the driver with its
// buffered output into the file, colour matching, and the POINT, LINE and CIRCLE entities.
#include <string.h>

#include <algorithm>

#include "filter/filter.h"
#include "filter/requests.h"
#include "host/records.h"
#include "host/rk.h"
#include "host/status.h"
#include "reader/extents.h"
#include "reader/palette.h"
#include "writer/format.h"
#include "writer/writer.h"

namespace {

constexpr int32_t kOpenForSave = kRkOpenText | kRkOpenTruncate | kRkOpenCreate | kRkOpenReadWrite;

void Include(VkPoint* min, VkPoint* max, const VkPoint& p) {
  min->x = std::min(min->x, p.x);
  min->y = std::min(min->y, p.y);
  min->z = std::min(min->z, p.z);
  max->x = std::max(max->x, p.x);
  max->y = std::max(max->y, p.y);
  max->z = std::max(max->z, p.z);
}

int32_t WriteHeader(DxfWriter* state) {
  const VectorDrawing* drawing = state->drawing;
  VkPoint min = drawing->extMin;
  VkPoint max = drawing->extMax;
  // A reader drops an arc whose centre lies outside the header's box, and the extents of a
  // drawing hold only what is drawn: the box written also holds every arc's centre, so that
  // the file loads again with all of its objects.
  if (UsableExtents(&min, &max)) {
    for (int32_t i = 0; i < drawing->objects.count; ++i) {
      const auto* arc = static_cast<const StoredArc*>(vkArrayGet(&drawing->objects, i));
      if (!arc || arc->header.kind != kObjectArc) continue;
      const auto* centre = static_cast<const VkPoint*>(vkArrayGet(&drawing->points, arc->centre));
      if (centre) Include(&min, &max, *centre);
    }
  }
  if (state->drawMode == kDrawCad) return WriteCadHeader(state, &min, &max);
  return WriteFormatted(state,
                        "0\nSECTION\n2\nHEADER\n"
                        "9\n$EXTMIN\n10\n%f\n20\n%f\n30\n%f\n"
                        "9\n$EXTMAX\n10\n%f\n20\n%f\n30\n%f\n"
                        "0\nENDSEC\n",
                        min.x, min.y, min.z, max.x, max.y, max.z);
}

int32_t WriteObject(DxfWriter* state, const ObjectHeader* object) {
  switch (static_cast<uint32_t>(object->kind)) {
    case kObjectLine:
      return WritePointOrLine(state, reinterpret_cast<const StoredLine*>(object));
    case kObjectText:
      return WriteTextEntity(state, reinterpret_cast<const StoredText*>(object));
    case kObjectPolygon:
      return WriteFaceEntity(state, reinterpret_cast<const StoredPolygon*>(object));
    case kObjectArc: {
      const auto* arc = reinterpret_cast<const StoredArc*>(object);
      if (arc->whole == 0) return WriteArcEntity(state, arc);
      if (arc->semiAxes.y == arc->semiAxes.x) return WriteCircleEntity(state, arc);
      return WriteEllipseEntity(state, arc);
    }
    default:  // a kind this format has no entity for
      return kStatusOk;
  }
}

// One entity per stored object, in the order of the object array.
int32_t WriteObjects(DxfWriter* state) {
  const GrowableArray* objects = &state->drawing->objects;
  for (int32_t i = 0; i < objects->count; ++i) {
    const auto* object = static_cast<const ObjectHeader*>(vkArrayGet(objects, i));
    if (!object) continue;
    const int32_t status = WriteObject(state, object);
    if (status != kStatusOk) return status;
  }
  return kStatusOk;
}

}  // namespace

extern "C" DXF_EXPORT int32_t fltSave(void* requestBytes) {
  if (!requestBytes) return kStatusNoDrawing;
  const auto* request = static_cast<const SaveRequest*>(requestBytes);
  // The drawing pointer is not aligned in the record: read its four bytes as they lie.
  const VectorDrawing* drawing = nullptr;
  static_assert(sizeof drawing == sizeof request->drawing);
  memcpy(&drawing, request->drawing, sizeof drawing);
  if (!drawing) return kStatusNoDrawing;
  return WriteDxf(drawing, request->fileName);
}

int32_t WriteDxf(const VectorDrawing* drawing, const char* fileName) {
  if (!fileName) return kStatusCannotCreate;
  DxfWriter state;
  state.drawing = drawing;
  state.palette = nullptr;
  state.drawMode = ReadDrawMode();
  state.file = rkOpen(fileName, kOpenForSave, kRkPermissionWrite);
  if (state.file < 0) return kStatusCannotCreate;

  vkWriterInit(&state.output);
  int32_t status = vkWriterOpen(&state.output, kOutputBufferSize, FlushToFile, &state);
  if (status != kStatusOk) {
    vkWriterClose(&state.output);
    rkClose(state.file);
    return status;
  }
  // Without a palette only exact matches find their colour number.
  state.palette = rkCreatePalette(kColorIndexPalette, kPaletteEntries);
  for (int32_t& number : state.memoNumber) number = -1;

  status = WriteHeader(&state);
  if (status == kStatusOk) status = WriteFormatted(&state, "0\nSECTION\n2\nENTITIES\n");
  if (status == kStatusOk) status = WriteObjects(&state);
  if (status == kStatusOk) status = WriteFormatted(&state, "0\nENDSEC\n0\nEOF\n");

  // The rest of the buffer goes to the file now. A file that refused bytes, or could not
  // store them when it was closed, fails a save that had succeeded so far; the partial
  // file stays.
  const int32_t closed = vkWriterClose(&state.output);
  if (status == kStatusOk && closed != kStatusOk) status = closed;
  if (rkClose(state.file) < 0 && status == kStatusOk) status = kStatusCannotCreate;
  if (state.palette) DeleteObject(state.palette);
  return status;
}

int32_t FlushToFile(const void* bytes, int32_t count, void* data) {
  const auto* state = static_cast<const DxfWriter*>(data);
  if (bytes && count > 0 && rkWrite(state->file, bytes, count) != count) {
    return kStatusCannotCreate;  // a short or failed write: the disk is full or gone
  }
  return 0;
}

int32_t RgbToColorIndex(uint32_t color, HPALETTE palette) {
  const uint8_t red = color & 0xFF;
  const uint8_t green = (color >> 8) & 0xFF;
  const uint8_t blue = (color >> 16) & 0xFF;
  for (int32_t i = 0; i < kPaletteEntries; ++i) {
    const uint8_t* entry = kColorIndexPalette[i];  // blue, green, red, 0
    if (entry[2] == red && entry[1] == green && entry[0] == blue) return i;
  }
  if (palette) return static_cast<int32_t>(GetNearestPaletteIndex(palette, color));
  return 0;
}

int32_t ColorNumberOf(DxfWriter* state, uint32_t color) {
  const uint32_t slot = (color * 2654435761u) >> 22;
  static_assert(kColorMemoSlots == 1024, "the slot takes the top ten bits");
  if (state->memoNumber[slot] >= 0 && state->memoColor[slot] == color) return state->memoNumber[slot];
  const int32_t number = RgbToColorIndex(color, state->palette);
  state->memoColor[slot] = color;
  state->memoNumber[slot] = number;
  return number;
}

const VkPoint* DrawingPoint(const DxfWriter* state, int32_t index) {
  return static_cast<const VkPoint*>(vkArrayGet(&state->drawing->points, index));
}

void PutOpening(FormatCursor* out, const char* entity) {
  out->Put("0\n");
  out->Put(entity, strlen(entity));
  out->Put("\n8\n0\n");
}

void PutPointGroups(FormatCursor* out, int32_t offset, const VkPoint* point) {
  out->PutFixedGroup(10 + offset, point->x);
  out->PutFixedGroup(20 + offset, point->y);
  out->PutFixedGroup(30 + offset, point->z);
}

bool PutCentredOpening(FormatCursor* out, const DxfWriter* state, const char* entity,
                       const StoredArc* arc, const VkPoint** centre) {
  PutOpening(out, entity);
  *centre = DrawingPoint(state, arc->centre);
  if (!*centre) return false;
  PutPointGroups(out, 0, *centre);
  return true;
}

void PutColorNumber(FormatCursor* out, DxfWriter* state, uint32_t color) {
  out->Put("62\n");
  out->PutInteger(ColorNumberOf(state, color));
  out->Put('\n');
}

void PutColorGroup(FormatCursor* out, DxfWriter* state, int32_t pen) {
  const auto* record = static_cast<const PenRecord*>(vkArrayGet(&state->drawing->pens, pen));
  PutColorNumber(out, state, record ? record->colour : 0);
}

int32_t WriteColorGroup(DxfWriter* state, int32_t pen) {
  FormatCursor out(state);
  PutColorGroup(&out, state, pen);
  return out.Finish();
}

int32_t WritePointOrLine(DxfWriter* state, const StoredLine* line) {
  const VkPoint* points[2] = {DrawingPoint(state, line->start), DrawingPoint(state, line->end)};
  if (!points[0] || !points[1]) return kStatusNoDrawing;
  const bool point = vkPointsEqual(points[0], points[1]) != 0;
  FormatCursor out(state);
  PutOpening(&out, point ? "POINT" : "LINE");
  PutPointGroups(&out, 0, points[0]);
  if (!point) PutPointGroups(&out, 1, points[1]);
  PutColorGroup(&out, state, line->pen);
  return out.Finish();
}

int32_t WriteCircleEntity(DxfWriter* state, const StoredArc* arc) {
  FormatCursor out(state);
  const VkPoint* centre = nullptr;
  if (!PutCentredOpening(&out, state, "CIRCLE", arc, &centre)) return FinishEntity(&out, kStatusNoDrawing);
  out.PutFixedGroup(40, arc->semiAxes.x);
  PutColorGroup(&out, state, arc->pen);
  return out.Finish();
}

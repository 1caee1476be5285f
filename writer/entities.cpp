// The entity writers of texts, polygons, ellipses and partial arcs: TEXT, SOLID or 3DFACE,
// ELLIPSE and ARC.
#include <math.h>

#include "host/records.h"
#include "host/status.h"
#include "writer/writer.h"

namespace {

// The writer's own angle units: a half turn is 3.142, not pi, and the factor to degrees is
// the float nearest to 180 / 3.142, so that the axis directions give exactly 90, 180, 270
// and 360 degrees. Files written so keep these angles to the last digit, and the writer's
// tests pin them.
constexpr float kQuarterTurn = 1.571f;
constexpr float kHalfTurn = 3.142f;
constexpr float kThreeQuarterTurns = 4.713f;
constexpr float kFullTurn = 6.284f;
constexpr float kDegreesPerUnit = 57.288353f;

// The value as a 32-bit float. On x87 an expression of floats may be carried in extended
// precision; every step of the angle is rounded to a float instead, so that the angle
// written does not depend on how the compiler kept the intermediate values.
float AsFloat(float value) {
  volatile float rounded = value;
  return rounded;
}

}  // namespace

float PointAngle(const VkPoint* centre, const VkPoint* point) {
  const float dx = AsFloat(point->x - centre->x);
  const float dy = AsFloat(point->y - centre->y);
  float angle;
  if (dx == 0) {
    angle = dy >= 0 ? kQuarterTurn : kThreeQuarterTurns;  // a point on the centre too
  } else if (dy == 0) {
    angle = dx < 0 ? kHalfTurn : 0;
  } else {
    const float t = AsFloat(static_cast<float>(atan(fabs(AsFloat(dy / dx)))));
    if (dx > 0 && dy > 0) {
      angle = t;
    } else if (dx < 0 && dy > 0) {
      angle = AsFloat(kHalfTurn - t);
    } else if (dx < 0 && dy < 0) {
      angle = AsFloat(t + kHalfTurn);
    } else {
      angle = AsFloat(kFullTurn - t);
    }
  }
  return AsFloat(angle * kDegreesPerUnit);
}

int32_t WriteTextEntity(DxfWriter* state, const StoredText* text) {
  if (!text->text) return kStatusOk;  // nothing to write
  int32_t status = WriteOpening(state, "TEXT");
  if (status == kStatusOk) status = WriteTextGroup(state, text->text);
  if (status != kStatusOk) return status;
  const VkPoint* at = DrawingPoint(state, text->insertion);
  if (!at) return kStatusNoDrawing;
  status = WritePointGroups(state, 0, at);
  if (status != kStatusOk) return status;
  // Height and rotation belong to a text that has its font.
  float height = 0;
  float angle = 0;
  if (vkArrayGet(&state->drawing->fonts, text->font)) {
    height = text->height;
    angle = AsFloat(static_cast<float>(text->rotation));
  }
  status = WriteFormatted(state, "40\n%f\n50\n%f\n", height, angle);
  if (status != kStatusOk) return status;
  return WriteColorNumber(state, text->textColour);
}

int32_t WriteFaceEntity(DxfWriter* state, const StoredPolygon* polygon) {
  const auto* brush =
      static_cast<const BrushRecord*>(vkArrayGet(&state->drawing->brushes, polygon->brush));
  const bool solid = brush && brush->style != kBrushHollow;
  int32_t status = WriteOpening(state, solid ? "SOLID" : "3DFACE");
  if (status != kStatusOk) return status;
  const VkPoint* corners[4];
  for (int32_t i = 0; i < 4; ++i) {
    corners[i] = DrawingPoint(state, polygon->corners[i]);
    if (!corners[i]) return kStatusNoDrawing;
  }
  // A SOLID lists its corners crosswise: 1, 2, 4, 3 around the outline.
  static constexpr int32_t kSolidOrder[4] = {0, 1, 3, 2};
  for (int32_t j = 0; j < 4; ++j) {
    status = WritePointGroups(state, j, corners[solid ? kSolidOrder[j] : j]);
    if (status != kStatusOk) return status;
  }
  return WriteColorGroup(state, polygon->pen);
}

int32_t WriteEllipseEntity(DxfWriter* state, const StoredArc* arc) {
  const VkPoint* centre = nullptr;
  int32_t status = WriteCentredOpening(state, "ELLIPSE", arc, &centre);
  if (status != kStatusOk) return status;
  // The major axis lies along x or y; the ratio of minor to major is never above 1.
  const float h = arc->semiAxes.x;
  const float v = arc->semiAxes.y;
  const bool wide = v < h;
  const float major[3] = {wide ? h : 0, wide ? 0 : v, 0};
  const float ratio = AsFloat(wide ? v / h : h / v);
  status = WriteFormatted(state, "11\n%f\n21\n%f\n31\n%f\n40\n%f\n", major[0], major[1],
                          major[2], ratio);
  if (status != kStatusOk) return status;
  return WriteColorGroup(state, arc->pen);
}

int32_t WriteArcEntity(DxfWriter* state, const StoredArc* arc) {
  const VkPoint* centre = nullptr;
  int32_t status = WriteCentredOpening(state, "ARC", arc, &centre);
  if (status != kStatusOk) return status;
  const VkPoint* start = DrawingPoint(state, arc->start);
  const VkPoint* end = DrawingPoint(state, arc->end);
  if (!start || !end) return kStatusNoDrawing;
  // A circular arc of the horizontal semi-axis: the vertical one has no place in an ARC.
  status = WriteFormatted(state, "40\n%f\n50\n%f\n51\n%f\n", arc->semiAxes.x,
                          PointAngle(centre, start), PointAngle(centre, end));
  if (status != kStatusOk) return status;
  return WriteColorGroup(state, arc->pen);
}

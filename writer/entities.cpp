// The entity writers of texts, polygons, ellipses and partial arcs: TEXT, SOLID or 3DFACE,
// ELLIPSE and ARC.
#include <math.h>

#include "host/records.h"
#include "host/status.h"
#include "writer/format.h"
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
  int32_t status = WriteFormatted(state, "0\nTEXT\n8\n0\n");
  if (status == kStatusOk) status = WriteTextGroup(state, text->text);
  if (status != kStatusOk) return status;
  const VkPoint* at = DrawingPoint(state, text->insertion);
  if (!at) return kStatusNoDrawing;
  // Height and rotation belong to a text that has its font.
  float height = 0;
  float angle = 0;
  if (vkArrayGet(&state->drawing->fonts, text->font)) {
    height = text->height;
    angle = AsFloat(static_cast<float>(text->rotation));
  }
  FormatCursor out(state);
  PutPointGroups(&out, 0, at);
  out.PutFixedGroup(40, height);
  out.PutFixedGroup(50, angle);
  PutColorNumber(&out, state, text->textColour);
  return out.Finish();
}

int32_t WriteFaceEntity(DxfWriter* state, const StoredPolygon* polygon) {
  const auto* brush =
      static_cast<const BrushRecord*>(vkArrayGet(&state->drawing->brushes, polygon->brush));
  const bool solid = brush && brush->style != kBrushHollow;
  FormatCursor out(state);
  PutOpening(&out, solid ? "SOLID" : "3DFACE");
  const VkPoint* corners[4];
  for (int32_t i = 0; i < 4; ++i) {
    corners[i] = DrawingPoint(state, polygon->corners[i]);
    if (!corners[i]) return FinishEntity(&out, kStatusNoDrawing);
  }
  // A SOLID lists its corners crosswise: 1, 2, 4, 3 around the outline.
  static constexpr int32_t kSolidOrder[4] = {0, 1, 3, 2};
  for (int32_t j = 0; j < 4; ++j) PutPointGroups(&out, j, corners[solid ? kSolidOrder[j] : j]);
  PutColorGroup(&out, state, polygon->pen);
  return out.Finish();
}

int32_t WriteEllipseEntity(DxfWriter* state, const StoredArc* arc) {
  FormatCursor out(state);
  const VkPoint* centre = nullptr;
  if (!PutCentredOpening(&out, state, "ELLIPSE", arc, &centre)) return FinishEntity(&out, kStatusNoDrawing);
  // The major axis lies along x or y; the ratio of minor to major is never above 1.
  const float h = arc->semiAxes.x;
  const float v = arc->semiAxes.y;
  const bool wide = v < h;
  out.PutFixedGroup(11, wide ? h : 0);
  out.PutFixedGroup(21, wide ? 0 : v);
  out.PutFixedGroup(31, 0);
  out.PutFixedGroup(40, AsFloat(wide ? v / h : h / v));
  PutColorGroup(&out, state, arc->pen);
  return out.Finish();
}

int32_t WriteArcEntity(DxfWriter* state, const StoredArc* arc) {
  FormatCursor out(state);
  const VkPoint* centre = nullptr;
  if (!PutCentredOpening(&out, state, "ARC", arc, &centre)) return FinishEntity(&out, kStatusNoDrawing);
  const VkPoint* start = DrawingPoint(state, arc->start);
  const VkPoint* end = DrawingPoint(state, arc->end);
  if (!start || !end) return FinishEntity(&out, kStatusNoDrawing);
  // A circular arc of the horizontal semi-axis: the vertical one has no place in an ARC.
  out.PutFixedGroup(40, arc->semiAxes.x);
  out.PutFixedGroup(50, PointAngle(centre, start));
  out.PutFixedGroup(51, PointAngle(centre, end));
  PutColorGroup(&out, state, arc->pen);
  return out.Finish();
}

// INSERT: a reference to a stored block, placed as DXF places it and possibly repeated as
// a rectangular array. Each copy's objects go through the emitters again, so a drawing
// never holds references. The copy in column c and row r maps a block point p to
//   OCS_N(P + R · (S · (p − B) + (c · column spacing, r · row spacing, 0)))
// with P the insertion point, B the block's base point, S the scale factors, R the
// rotation in whole degrees and OCS_N the object-to-world mapping of the extrusion N.
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "entities/cad.h"
#include "entities/entities.h"
#include "host/records.h"
#include "host/status.h"
#include "reader/groups.h"

namespace {

struct InsertState {
  char blockName[kTextBufferSize];  // 2 or 3, the later wins
  VkPoint insertion;                // 10, 20, 30, in object coordinates
  float scale[3];                   // 41, 42, 43
  float columnSpacing;              // 44
  float rowSpacing;                 // 45
  float rotation;                   // 50, degrees
  int32_t columns;                  // 70
  int32_t rows;                     // 71
  float extrusion[3];               // 210, 220, 230
};

constexpr GroupField kInsertFields[] = {
    {2, kFieldString, offsetof(InsertState, blockName)},
    {3, kFieldString, offsetof(InsertState, blockName)},
    {10, kFieldFloat, offsetof(InsertState, insertion) + offsetof(VkPoint, x)},
    {20, kFieldFloat, offsetof(InsertState, insertion) + offsetof(VkPoint, y)},
    {30, kFieldFloat, offsetof(InsertState, insertion) + offsetof(VkPoint, z)},
    {41, kFieldFloat, offsetof(InsertState, scale) + 0 * sizeof(float)},
    {42, kFieldFloat, offsetof(InsertState, scale) + 1 * sizeof(float)},
    {43, kFieldFloat, offsetof(InsertState, scale) + 2 * sizeof(float)},
    {44, kFieldFloat, offsetof(InsertState, columnSpacing)},
    {45, kFieldFloat, offsetof(InsertState, rowSpacing)},
    {50, kFieldFloat, offsetof(InsertState, rotation)},
    {70, kFieldInt, offsetof(InsertState, columns)},
    {71, kFieldInt, offsetof(InsertState, rows)},
    {210, kFieldFloat, offsetof(InsertState, extrusion) + 0 * sizeof(float)},
    {220, kFieldFloat, offsetof(InsertState, extrusion) + 1 * sizeof(float)},
    {230, kFieldFloat, offsetof(InsertState, extrusion) + 2 * sizeof(float)},
};
constexpr GroupTable kInsertTable = MakeGroupTable(kInsertFields);

// Where one copy of a block goes.
struct Placement {
  float linear[16];    // block point minus base point to world, without translation
  ObjectAxes axes;     // of the extrusion direction
  VkPoint basePoint;   // the block's base point
  double origin[3];    // world position of this copy's base point
  double turn[2];      // cosine and sine of the whole-degree rotation
  float axisScale[2];  // |sx| and |sy|: the semi-axes and text heights of copies
  float rotation;      // the rotation as read, added to the rotation of texts
  int32_t mirrored;    // 1 when the placement turns counter-clockwise into clockwise
};

// A rotation in whole degrees, truncated toward zero; whole turns are dropped first so
// that any finite angle fits.
int32_t WholeDegrees(float degrees) {
  if (!isfinite(degrees)) return 0;
  return static_cast<int32_t>(fmod(static_cast<double>(degrees), 360.0));
}

void BuildPlacement(const InsertState* state, const VkPoint* basePoint, Placement* placement) {
  const int32_t turn = WholeDegrees(state->rotation);
  ObjectAxes& axes = placement->axes;
  const double extrusion[3] = {state->extrusion[0], state->extrusion[1], state->extrusion[2]};
  BuildObjectAxes(extrusion, &axes);

  float scaling[16];
  vkMatIdentity(scaling);
  vkMatScale(scaling, state->scale);
  static const float kZAxis[3] = {0.0f, 0.0f, 1.0f};
  float rotation[16];
  AxisRotation(rotation, kZAxis, turn);
  float scaledTurned[16];
  vkMatMultiply(scaledTurned, rotation, scaling);  // scale first, then turn
  const float toWorld[16] = {
      static_cast<float>(axes.ax[0]), static_cast<float>(axes.ax[1]), static_cast<float>(axes.ax[2]), 0.0f,
      static_cast<float>(axes.ay[0]), static_cast<float>(axes.ay[1]), static_cast<float>(axes.ay[2]), 0.0f,
      static_cast<float>(axes.n[0]),  static_cast<float>(axes.n[1]),  static_cast<float>(axes.n[2]),  0.0f,
      0.0f, 0.0f, 0.0f, 1.0f,
  };
  float objectToWorld[16];
  vkMatSet(objectToWorld, toWorld);
  vkMatMultiply(placement->linear, objectToWorld, scaledTurned);  // then into the world

  vkPointCopy(&placement->basePoint, basePoint);
  placement->turn[0] = vkCosDeg(turn);
  placement->turn[1] = vkSinDeg(turn);
  placement->axisScale[0] = fabsf(state->scale[0]);
  placement->axisScale[1] = fabsf(state->scale[1]);
  placement->rotation = state->rotation;
  // Seen from +z, an extrusion pointing down mirrors like a negative scale factor.
  const int32_t flips = (state->scale[0] < 0.0f) + (state->scale[1] < 0.0f) + (axes.n[2] < 0.0);
  placement->mirrored = flips % 2;
}

// Moves the placement to the copy in the given column and row: the array runs along the
// block's turned x and y axes, unscaled, and the whole goes through the object axes.
void PlaceCopy(const InsertState* state, int32_t column, int32_t row, Placement* placement) {
  const ObjectAxes* axes = &placement->axes;
  const double dx = static_cast<double>(column) * state->columnSpacing;
  const double dy = static_cast<double>(row) * state->rowSpacing;
  const double c = placement->turn[0];
  const double s = placement->turn[1];
  const double ox = state->insertion.x + c * dx - s * dy;
  const double oy = state->insertion.y + s * dx + c * dy;
  const double oz = state->insertion.z;
  for (int i = 0; i < 3; ++i) {
    placement->origin[i] = ox * axes->ax[i] + oy * axes->ay[i] + oz * axes->n[i];
  }
}

VkPoint BlockPoint(const VectorDrawing* block, int32_t index) {
  const auto* p = static_cast<const VkPoint*>(vkArrayGet(&block->points, index));
  VkPoint out = {};
  if (p) {
    out.x = p->x;
    out.y = p->y;
    out.z = p->z;
  }
  return out;
}

// The world position of the block point with that index; the base point is taken off
// before anything else, so that large coordinates near it keep their precision.
VkPoint Place(const Placement* placement, const VectorDrawing* block, int32_t index) {
  const VkPoint p = BlockPoint(block, index);
  VkPoint local = {};
  local.x = p.x - placement->basePoint.x;
  local.y = p.y - placement->basePoint.y;
  local.z = p.z - placement->basePoint.z;
  VkPoint q = {};
  vkTransformPoint(&q, placement->linear, &local);
  q.x = static_cast<float>(q.x + placement->origin[0]);
  q.y = static_cast<float>(q.y + placement->origin[1]);
  q.z = static_cast<float>(q.z + placement->origin[2]);
  return q;
}

}  // namespace

void AxisRotation(float matrix[16], const float axis[3], int32_t angle) {
  // The kernel's matrices turn row vectors, so the angle is negated here: the result
  // turns points counter-clockwise by the angle.
  int64_t a = -static_cast<int64_t>(angle);
  if (a < 0) a += 360 * ((359 - a) / 360);
  if (a > 359) a %= 360;  // the same angle; keeps the kernel's argument in range
  float v[3] = {axis[0], axis[1], axis[2]};
  vkNormalize(v);
  const double x = v[0];
  const double y = v[1];
  const double z = v[2];
  const double c = vkCosDeg(static_cast<int32_t>(a));
  const double s = vkSinDeg(static_cast<int32_t>(a));
  const double t = 1.0 - c;
  const double values[16] = {
      x * x * t + c,     x * y * t - z * s, x * z * t + y * s, 0.0,
      x * y * t + z * s, y * y * t + c,     y * z * t - x * s, 0.0,
      x * z * t - y * s, y * z * t + x * s, z * z * t + c,     0.0,
      0.0,               0.0,               0.0,               1.0,
  };
  for (int i = 0; i < 16; ++i) matrix[i] = static_cast<float>(values[i]);
}

namespace {

// Adds one copy of the block's objects to the drawing. The colours left open in the block
// take the INSERT's layer and colour; an object that lands on a switched-off layer, and
// one whose font or brush is missing, is passed over. Returns 1 or the first emitter
// status that is not.
// The pen of the colour that the copies' lines had last: equal pens share the first one's
// index, so lines of one colour in a row take the pen the first of them added.
// The hollow brush of arcs is one for every colour.
struct PenRun {
  int32_t color;        // -1 before the first line or arc
  int32_t pen;          // -1 until a line or arc of the colour added it
  int32_t hollowBrush;  // -1 until an arc added it
};

int32_t ExpandBlock(DxfLoadContext* context, VectorDrawing* drawing, const VectorDrawing* block,
                    const Placement* placement, const PlacedColor* placed, PenRun* run) {
  int32_t status = kStatusOk;
  const int32_t count = block->objects.count;
  for (int32_t i = 0; i < count && status == kStatusOk; ++i) {
    const auto* object = static_cast<const ObjectHeader*>(vkArrayGet(&block->objects, i));
    if (!object) continue;
    const int32_t color = PlacedObjectColor(placed, object->colour);
    if (color < 0) continue;
    switch (object->kind) {
      case kObjectLine: {
        const auto* line = reinterpret_cast<const StoredLine*>(object);
        const VkPoint start = Place(placement, block, line->start);
        const VkPoint end = Place(placement, block, line->end);
        if (color != run->color) *run = PenRun{color, -1, run->hollowBrush};
        status = EmitRunLine(context, drawing, &start, &end, color, &run->pen, 1);
        break;
      }
      case kObjectText: {
        const auto* text = reinterpret_cast<const StoredText*>(object);
        const auto* font = static_cast<const FontRecord*>(vkArrayGet(&block->fonts, text->font));
        if (!font) break;
        const VkPoint insertion = Place(placement, block, text->insertion);
        status = EmitText(context, drawing, &insertion, text->height * placement->axisScale[1],
                          static_cast<float>(text->rotation) + placement->rotation,
                          font->underline, text->text ? text->text : "", color);
        break;
      }
      case kObjectPolygon: {
        const auto* polygon = reinterpret_cast<const StoredPolygon*>(object);
        const auto* brush =
            static_cast<const BrushRecord*>(vkArrayGet(&block->brushes, polygon->brush));
        if (!brush) break;
        VkPoint corners[4];
        for (int k = 0; k < 4; ++k) corners[k] = Place(placement, block, polygon->corners[k]);
        status = EmitPolygon(context, drawing, &corners[0], &corners[1], &corners[2], &corners[3],
                             brush->style == kBrushSolid ? 1 : 0, color);
        break;
      }
      case kObjectArc: {
        const auto* arc = reinterpret_cast<const StoredArc*>(object);
        if (!vkArrayGet(&block->brushes, arc->brush)) break;
        const VkPoint centre = Place(placement, block, arc->centre);
        const float horizontal = arc->semiAxes.x * placement->axisScale[0];
        const float vertical = arc->semiAxes.y * placement->axisScale[1];
        if (color != run->color) *run = PenRun{color, -1, run->hollowBrush};
        if (arc->whole) {
          status = EmitRunArc(context, drawing, &centre, horizontal, vertical, nullptr, nullptr, color,
                              &run->pen, &run->hollowBrush);
          break;
        }
        const VkPoint start = Place(placement, block, arc->start);
        const VkPoint end = Place(placement, block, arc->end);
        // A mirrored copy runs clockwise from start to end: swapping the ends keeps the
        // same piece of the curve, counter-clockwise again.
        status = placement->mirrored
                     ? EmitRunArc(context, drawing, &centre, horizontal, vertical, &end, &start, color,
                                  &run->pen, &run->hollowBrush)
                     : EmitRunArc(context, drawing, &centre, horizontal, vertical, &start, &end, color,
                                  &run->pen, &run->hollowBrush);
        break;
      }
      default:
        break;
    }
  }
  return status;
}

// The bytes one copy of the block adds to a drawing: its stored objects, their points and
// the copies of their texts.
uint64_t CopyBytes(const VectorDrawing* block) {
  uint64_t bytes = static_cast<uint64_t>(block->objects.count) * kStoredObjectSize +
                   static_cast<uint64_t>(block->points.count) * sizeof(VkPoint);
  for (int32_t i = 0; i < block->objects.count; ++i) {
    const auto* object = static_cast<const ObjectHeader*>(vkArrayGet(&block->objects, i));
    if (!object || object->kind != kObjectText) continue;
    const auto* text = reinterpret_cast<const StoredText*>(object);
    if (text->text) bytes += strlen(text->text) + 1;
  }
  return bytes;
}

}  // namespace

namespace {

void InitInsertState(InsertState* state) {
  *state = InsertState{};
  state->scale[0] = state->scale[1] = state->scale[2] = 1.0f;
  state->columns = 1;
  state->rows = 1;
}

// Places the copies of the block the state names, as an INSERT of that layer and colour.
int32_t ExpandInsert(DxfLoadContext* context, VectorDrawing* drawing, const InsertState& state,
                     const CommonGroups& common) {
  VkPoint basePoint = {};
  const VectorDrawing* block = FindBlock(context, state.blockName, &basePoint);
  // An INSERT with a negative colour of its own adds nothing; one without group 62 is
  // by layer.
  if (!block || (common.color < 0 && common.color != kColorAbsent)) return kStatusOk;
  if (context->drawMode == kDrawCad && CadEntityHidden(context, &common)) return kStatusOk;
  const int32_t objects = block->objects.count;
  if (objects <= 0 || state.columns <= 0 || state.rows <= 0) return kStatusOk;

  // The counts come from the file: the whole expansion must fit what the load has left
  // before any copy is made.
  const uint64_t copies = static_cast<uint64_t>(state.columns) * static_cast<uint64_t>(state.rows);
  const uint64_t bytes = CopyBytes(block);
  const uint64_t left = context->expansionLeft;
  if (copies > left || bytes > left / copies) return NoteStatus(context, kStatusNoMemory);
  context->expansionLeft = static_cast<uint32_t>(left - copies * bytes);

  Placement placement;
  BuildPlacement(&state, &basePoint, &placement);
  PlacedColor placed;
  PreparePlacedColor(context, common.layer, common.color, context->mainDrawing, &placed);
  PenRun run = {-1, -1, -1};
  for (int32_t column = 0; column < state.columns; ++column) {
    for (int32_t row = 0; row < state.rows; ++row) {
      PlaceCopy(&state, column, row, &placement);
      const int32_t status = ExpandBlock(context, drawing, block, &placement, &placed, &run);
      if (status != kStatusOk) return NoteStatus(context, status);
    }
  }
  return kStatusOk;
}

// Of a DIMENSION only the name of its block is read: the block holds what is drawn.
constexpr GroupField kDimensionFields[] = {
    {2, kFieldString, offsetof(InsertState, blockName)},
};
constexpr GroupTable kDimensionTable = MakeGroupTable(kDimensionFields);

}  // namespace

int32_t ReadInsertEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                         int32_t) {
  CommonGroups common;
  InitCommonGroups(&common);
  InsertState state;
  InitInsertState(&state);
  const int32_t status =
      ReadTableGroups(reader, &common, &kInsertTable, &state, nullptr);
  if (status != kStatusOk) return status;
  return ExpandInsert(context, drawing, state, common);
}

int32_t ReadDimensionEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                            int32_t) {
  CommonGroups common;
  InitCommonGroups(&common);
  InsertState state;
  InitInsertState(&state);
  const int32_t status = ReadTableGroups(reader, &common, &kDimensionTable, &state, nullptr);
  if (status != kStatusOk) return status;
  // The anonymous block holds the dimension's lines, arrowheads and text where they are
  // drawn: it is placed at the origin, unscaled and unturned.
  return ExpandInsert(context, drawing, state, common);
}

// TEXT and MTEXT: one text object each, in "Arial", underlined when the text begins with
// the control code %%U. Alignment, style, width factor and obliquing are dropped; of an
// MTEXT only group 1 counts, and its formatting codes stay in the text as characters.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "entities/cad.h"
#include "entities/entities.h"
#include "entities/registry.h"
#include "host/status.h"
#include "reader/groups.h"

namespace {

constexpr char kUnderlineCode[] = "%%U";
enum : int32_t { kUnderlineCodeLength = sizeof kUnderlineCode - 1 };

struct TextState {
  char text[kTextBufferSize];  // 1, blanks kept
  VkPoint insertion;           // 10, 20, 30
  float height;                // 40
  float rotation;              // 50, degrees
  float extrusion[3];          // 210, 220, 230 (cad mode)
};

const GroupField kTextFields[] = {
    {1, kFieldText, offsetof(TextState, text)},
    {10, kFieldFloat, offsetof(TextState, insertion) + offsetof(VkPoint, x)},
    {20, kFieldFloat, offsetof(TextState, insertion) + offsetof(VkPoint, y)},
    {30, kFieldFloat, offsetof(TextState, insertion) + offsetof(VkPoint, z)},
    {40, kFieldFloat, offsetof(TextState, height)},
    {50, kFieldFloat, offsetof(TextState, rotation)},
    {210, kFieldFloat, offsetof(TextState, extrusion) + 0 * sizeof(float)},
    {220, kFieldFloat, offsetof(TextState, extrusion) + 1 * sizeof(float)},
    {230, kFieldFloat, offsetof(TextState, extrusion) + 2 * sizeof(float)},
};

// A character's advance as a share of the height, for placing a text whose run is turned.
constexpr double kAdvanceShare = 0.8;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesPerRadian = 180.0 / kPi;

bool StartsWithUnderline(const char* text) {
  for (int32_t i = 0; i < kUnderlineCodeLength; ++i) {
    char c = text[i];  // a shorter text ends at its terminator, which matches nothing
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kUnderlineCode[i]) return false;
  }
  return true;
}

// In cad mode a TEXT's insertion point and direction lie in the plane of its extrusion.
// Seen from above, a plane facing down shows the text mirrored, which a text object cannot
// be: it becomes the same text read the usual way over the same stretch of the baseline.
void PlaceInObjectPlane(TextState* state, const char* text) {
  const double extrusion[3] = {state->extrusion[0], state->extrusion[1], state->extrusion[2]};
  ObjectAxes axes;
  BuildObjectAxes(extrusion, &axes);
  if (axes.plain) return;
  const double radians = static_cast<double>(state->rotation) / kDegreesPerRadian;
  const VkPoint at = CadWorldPoint(&axes, state->insertion.x, state->insertion.y, state->insertion.z);
  double direction = ObjectAngleToWorld(&axes, radians);
  state->insertion = at;
  if (axes.mirror) {
    // The mirrored run goes from the insertion point along the direction; the text is
    // turned half round and starts at the far end of it.
    const double run = kAdvanceShare * state->height * static_cast<double>(strlen(text));
    state->insertion.x = static_cast<float>(at.x + run * cos(direction));
    state->insertion.y = static_cast<float>(at.y + run * sin(direction));
    direction += kPi;
  }
  double degrees = fmod(direction * kDegreesPerRadian, 360.0);
  if (degrees < 0.0) degrees += 360.0;
  state->rotation = static_cast<float>(degrees);
}

}  // namespace

int32_t ReadTextEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                       int32_t row) {
  TextState state = {};
  state.extrusion[2] = 1.0f;
  int32_t color = 0;
  const int32_t status = ReadColoredEntity(reader, context, kTextFields, CountOf(kTextFields),
                                           &state, nullptr, &color);
  if (status != kStatusOk) return status;
  if (color < 0 || state.text[0] == '\0') return kStatusOk;

  const int32_t underline = StartsWithUnderline(state.text) ? 1 : 0;
  const char* text = underline ? state.text + kUnderlineCodeLength : state.text;
  // An MTEXT's insertion point is in world coordinates already.
  if (context->drawMode == kDrawCad && RowKind(row) == kEntityText) PlaceInObjectPlane(&state, text);
  return EmitText(context, drawing, &state.insertion, state.height, state.rotation, underline,
                  text, color);
}

// Framing as CAD programs frame a drawing ("zoom extents"): by the box of its geometry,
// whatever its HEADER says, texts taking the room their letters need.
#include <float.h>
#include <math.h>
#include <stdint.h>

#include "host/records.h"
#include "host/rk.h"
#include "reader/context.h"

namespace {

// How far the descenders of Liberation Sans reach below the baseline, in capital heights.
constexpr double kTextDescent = 0.3;
constexpr double kRadiansPerDegree = 0.017453292519943295;

// The cosine and sine of each whole turn a text can take, -359 to 359 degrees: worked out
// once, for the first text whose box is noted.
struct WholeTurns {
  double cosine[719];
  double sine[719];
};

const WholeTurns& Turns() {
  static const WholeTurns turns = [] {
    WholeTurns t;
    for (int32_t degrees = -359; degrees <= 359; ++degrees) {
      const double radians = degrees * kRadiansPerDegree;
      t.cosine[degrees + 359] = cos(radians);
      t.sine[degrees + 359] = sin(radians);
    }
    return t;
  }();
  return turns;
}

}  // namespace

int32_t ProbeReadsWholeFile(int32_t file) {
  const int32_t start = rkSeek(file, 0, 1);
  if (start < 0) return 0;
  const int32_t end = rkSeek(file, 0, 2);
  rkSeek(file, start, 0);
  return end >= 0 && end - start <= kProbeWholeFileBytes ? 1 : 0;
}

void NoteTextBox(DxfLoadContext* context, const TextObjectRecord* text, double width) {
  if (!text->text || !isfinite(text->height)) return;
  TextBoxes* boxes = &context->textBoxes;
  const double h = fabs(static_cast<double>(text->height));
  const int32_t degrees = text->rotation % 360;
  const WholeTurns& turns = Turns();
  const double c = turns.cosine[degrees + 359];
  const double s = turns.sine[degrees + 359];
  const VkPoint& at = text->insertion;
  boxes->any = 1;
  // The corners share their z: none counts when it is not finite.
  const double z = at.z;
  if (!isfinite(z)) return;
  double minX = boxes->min[0], minY = boxes->min[1];
  double maxX = boxes->max[0], maxY = boxes->max[1];
  bool any = false;
  const double along[2] = {0.0, width * h};
  const double across[2] = {-kTextDescent * h, h};
  for (double u : along) {
    for (double v : across) {
      const double x = at.x + u * c - v * s, y = at.y + u * s + v * c;
      if (!isfinite(x) || !isfinite(y)) continue;
      minX = x < minX ? x : minX;
      maxX = x > maxX ? x : maxX;
      minY = y < minY ? y : minY;
      maxY = y > maxY ? y : maxY;
      any = true;
    }
  }
  boxes->min[0] = minX;
  boxes->min[1] = minY;
  boxes->max[0] = maxX;
  boxes->max[1] = maxY;
  if (any) {
    boxes->min[2] = z < boxes->min[2] ? z : boxes->min[2];
    boxes->max[2] = z > boxes->max[2] ? z : boxes->max[2];
  }
}

void IncludeTextBoxes(DxfLoadContext* context) {
  const TextBoxes& boxes = context->textBoxes;
  if (!boxes.any) return;
  VectorDrawing* drawing = &context->drawing;
  const double low[3] = {drawing->extMin.x, drawing->extMin.y, drawing->extMin.z};
  const double high[3] = {drawing->extMax.x, drawing->extMax.y, drawing->extMax.z};
  // The texts' box went from none, text by text in the order of the objects: a value of it
  // wins only where it is beyond the geometry's, which thus keeps ties (0 and -0).
  double min[3];
  double max[3];
  for (int i = 0; i < 3; ++i) {
    min[i] = boxes.min[i] < low[i] ? boxes.min[i] : low[i];
    max[i] = boxes.max[i] > high[i] ? boxes.max[i] : high[i];
  }
  auto narrow = [](double v) { return static_cast<float>(v > FLT_MAX ? FLT_MAX : v < -FLT_MAX ? -FLT_MAX : v); };
  drawing->extMin = VkPoint{narrow(min[0]), narrow(min[1]), narrow(min[2]), 0};
  drawing->extMax = VkPoint{narrow(max[0]), narrow(max[1]), narrow(max[2]), 0};
}

// Framing as CAD programs frame a drawing ("zoom extents"): by the box of its geometry,
// whatever its HEADER says, texts taking the room their letters need.
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "host/records.h"
#include "host/rk.h"
#include "reader/context.h"

namespace {

// The letters of a text in Liberation Sans, measured by the height of its capitals: an
// average advance, and how far descenders reach below the baseline.
constexpr double kTextAdvance = 0.8;
constexpr double kTextDescent = 0.3;
constexpr double kRadiansPerDegree = 0.017453292519943295;

// The characters of a text of length bytes: its code points when it is valid UTF-8, else
// its bytes.
int32_t CharacterCount(const char* text, size_t length) {
  // Mostly plain ASCII, whose characters are its bytes: four at a time.
  size_t i = 0;
  uint32_t high = 0;
  for (; i + 4 <= length; i += 4) {
    uint32_t word;
    memcpy(&word, text + i, sizeof word);
    high |= word;
  }
  for (; i < length; ++i) high |= static_cast<unsigned char>(text[i]);
  if ((high & 0x80808080u) == 0 && length <= INT32_MAX) return static_cast<int32_t>(length);
  int32_t bytes = 0;
  int32_t starts = 0;
  int32_t continuation = 0;  // continuation bytes still owed to the sequence
  bool utf8 = true;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    ++bytes;
    const unsigned char c = *p;
    if (continuation > 0) {
      if ((c & 0xC0) != 0x80) utf8 = false;
      --continuation;
      continue;
    }
    ++starts;
    if (c >= 0xF0 && c < 0xF8) {
      continuation = 3;
    } else if (c >= 0xE0) {
      continuation = c < 0xF0 ? 2 : 0;
      if (c >= 0xF8) utf8 = false;
    } else if (c >= 0xC2) {
      continuation = 1;
    } else if (c >= 0x80) {
      utf8 = false;
    }
  }
  return utf8 && continuation == 0 ? starts : bytes;
}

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

void NoteTextBox(DxfLoadContext* context, const TextObjectRecord* text, size_t length) {
  if (!text->text || !isfinite(text->height)) return;
  TextBoxes* boxes = &context->textBoxes;
  const double h = fabs(static_cast<double>(text->height));
  const double width = CharacterCount(text->text, length) * kTextAdvance * h;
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
  const double along[2] = {0.0, width};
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

// Framing as CAD programs frame a drawing ("zoom extents"): by the box of its geometry,
// whatever its HEADER says, texts taking the room their letters need.
#include <float.h>
#include <math.h>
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

// The characters of a text: its code points when it is valid UTF-8, else its bytes.
int32_t CharacterCount(const char* text) {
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

struct Box {
  double min[3];
  double max[3];
  void Include(double x, double y, double z) {
    if (!isfinite(x) || !isfinite(y) || !isfinite(z)) return;
    const double v[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
      if (v[i] < min[i]) min[i] = v[i];
      if (v[i] > max[i]) max[i] = v[i];
    }
  }
};

}  // namespace

int32_t ProbeReadsWholeFile(int32_t file) {
  const int32_t start = rkSeek(file, 0, 1);
  if (start < 0) return 0;
  const int32_t end = rkSeek(file, 0, 2);
  rkSeek(file, start, 0);
  return end >= 0 && end - start <= kProbeWholeFileBytes ? 1 : 0;
}

void IncludeTextBoxes(VectorDrawing* drawing) {
  Box box = {{drawing->extMin.x, drawing->extMin.y, drawing->extMin.z},
             {drawing->extMax.x, drawing->extMax.y, drawing->extMax.z}};
  bool any = false;
  for (int32_t i = 0; i < drawing->objects.count; ++i) {
    const void* slot = vkArrayGet(&drawing->objects, i);
    if (!slot) continue;
    StoredText text;
    memcpy(&text.header, slot, sizeof text.header);
    if (text.header.kind != kObjectText) continue;
    memcpy(&text, slot, sizeof text);
    const auto* at = static_cast<const VkPoint*>(vkArrayGet(&drawing->points, text.insertion));
    if (!at || !text.text || !isfinite(text.height)) continue;
    const double h = fabs(static_cast<double>(text.height));
    const double width = CharacterCount(text.text) * kTextAdvance * h;
    const double turn = (text.rotation % 360) * kRadiansPerDegree;
    const double c = cos(turn);
    const double s = sin(turn);
    const double along[2] = {0.0, width};
    const double across[2] = {-kTextDescent * h, h};
    for (double u : along) {
      for (double v : across) box.Include(at->x + u * c - v * s, at->y + u * s + v * c, at->z);
    }
    any = true;
  }
  if (!any) return;
  auto narrow = [](double v) { return static_cast<float>(v > FLT_MAX ? FLT_MAX : v < -FLT_MAX ? -FLT_MAX : v); };
  drawing->extMin = VkPoint{narrow(box.min[0]), narrow(box.min[1]), narrow(box.min[2]), 0};
  drawing->extMax = VkPoint{narrow(box.max[0]), narrow(box.max[1]), narrow(box.max[2]), 0};
}

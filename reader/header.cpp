// The HEADER section: of all its variables only the drawing extents, $EXTMIN and $EXTMAX,
// are taken (and, in cad mode, $DIMASZ and $DIMSCALE). Usable extents switch the clip test
// on (which tells whether the box holds the geometry) and let a probe stop after the section.
#include <math.h>

#include "host/status.h"
#include "reader/context.h"

namespace {

enum : int32_t {
  kVariableCode = 9,
  kEndCode = 0,
};

// Reads the coordinate groups of one variable into the point, up to the next group 9 or 0,
// and pushes that code back. A coordinate the variable does not give keeps its value.
int32_t ReadPointVariable(GroupReader* reader, VkPoint* point) {
  char scratch[kTextBufferSize];
  int32_t code = 0;
  for (;;) {
    if (!vkReadInt(reader, &code)) return kStatusReadFailed;
    if (code == kVariableCode || code == kEndCode) break;
    int32_t ok;
    switch (code) {
      case 10: ok = vkReadFloat(reader, &point->x); break;
      case 20: ok = vkReadFloat(reader, &point->y); break;
      case 30: ok = vkReadFloat(reader, &point->z); break;
      default: ok = vkReadString(reader, scratch); break;
    }
    if (!ok) return kStatusReadFailed;
  }
  return vkUnreadGroup(reader, code) ? kStatusOk : kStatusReadFailed;
}

// Reads the number (group 40) of one variable, up to the next group 9 or 0, and pushes
// that code back. A variable without one leaves the value as it was.
int32_t ReadNumberVariable(GroupReader* reader, float* value) {
  char scratch[kTextBufferSize];
  int32_t code = 0;
  for (;;) {
    if (!vkReadInt(reader, &code)) return kStatusReadFailed;
    if (code == kVariableCode || code == kEndCode) break;
    const int32_t ok = code == 40 ? vkReadFloat(reader, value) : vkReadString(reader, scratch);
    if (!ok) return kStatusReadFailed;
  }
  return vkUnreadGroup(reader, code) ? kStatusOk : kStatusReadFailed;
}

bool SamePoint(const VkPoint* a, const VkPoint* b) { return a->x == b->x && a->y == b->y && a->z == b->z; }

bool Finite(const VkPoint* p) { return isfinite(p->x) && isfinite(p->y) && isfinite(p->z); }

}  // namespace

// Many writers leave the extents of a drawing they never measured at (1e20, 1e20, 1e20)
// and (-1e20, -1e20, -1e20), or at the origin twice. A box like that would drop every
// entity, so only a box that is finite, ordered on every axis and of some width and some
// height counts as known.
bool UsableExtents(const VkPoint* min, const VkPoint* max) {
  if (!Finite(min) || !Finite(max)) return false;
  if (min->x > max->x || min->y > max->y || min->z > max->z) return false;
  return min->x != max->x && min->y != max->y;
}

int32_t ReadHeaderSection(GroupReader* reader, DxfLoadContext* context) {
  int32_t code = 0;
  char value[kTextBufferSize];
  VkPoint point = {};  // shared by both variables: a missing coordinate keeps the other's
  VkPoint min = {};
  VkPoint max = {};
  bool minSeen = false;
  bool maxSeen = false;
  // Extents that an earlier HEADER made known stay until this one gives a usable box: a
  // second HEADER with unset extents must not leave the clip test with an empty box.
  const bool boxKnown = context->extentsKnown != 0;

  if (ReadGroupPair(reader, &code, value) != kStatusOk) return kStatusReadFailed;
  for (;;) {
    if (code == kEndCode) return kStatusOk;
    if (context->drawMode == kDrawCad) NoteHeaderText(context, code, value);

    // In cad mode the arrowheads of LEADERs take their size from the header.
    if (context->drawMode == kDrawCad &&
        (EqualsNoCase(value, "$DIMASZ") || EqualsNoCase(value, "$DIMSCALE"))) {
      float number = kHeaderValueAbsent;
      if (ReadNumberVariable(reader, &number) != kStatusOk) return kStatusReadFailed;
      float* target = EqualsNoCase(value, "$DIMASZ") ? &context->dimArrowSize : &context->dimScale;
      if (isfinite(number)) *target = number;
      if (ReadGroupPair(reader, &code, value) != kStatusOk) return kStatusReadFailed;
      continue;
    }

    // The value decides, whatever its group code.
    const bool isMin = EqualsNoCase(value, "$EXTMIN");
    if (isMin || EqualsNoCase(value, "$EXTMAX")) {
      if (ReadPointVariable(reader, &point) != kStatusOk) return kStatusReadFailed;
      if (isMin) {
        vkPointCopy(&min, &point);
        minSeen = true;
      } else {
        vkPointCopy(&max, &point);
        maxSeen = true;
      }
      if (!boxKnown) {
        VkPoint* drawingCorner = isMin ? &context->drawing.extMin : &context->drawing.extMax;
        vkPointCopy(drawingCorner, &point);
        vkPointCopy(isMin ? &context->extMin : &context->extMax, drawingCorner);
      }

      // Unusable extents leave the flag as it was and the reading goes on pair by pair to
      // the section's end rather than skipping it: a later $EXTMIN or $EXTMAX may still
      // make the box usable, and then the skip below happens there.
      if (minSeen && maxSeen && UsableExtents(&min, &max)) {
        // Objects the main drawing already holds were not tested against this box.
        const bool sameBox = boxKnown && SamePoint(&min, &context->extMin) && SamePoint(&max, &context->extMax);
        if (context->drawing.objects.count > 0 && !sameBox) context->extentsStale = 1;
        vkPointCopy(&context->drawing.extMin, &min);
        vkPointCopy(&context->extMin, &min);
        vkPointCopy(&context->drawing.extMax, &max);
        vkPointCopy(&context->extMax, &max);
        context->extentsKnown = 1;
        // Cad mode reads on for the variables that come after the extents (the encoding of
        // the texts, the arrowheads' size).
        if (context->drawMode != kDrawCad) return SkipRestOfSection(reader);
      }
    }

    if (ReadGroupPair(reader, &code, value) != kStatusOk) return kStatusReadFailed;
  }
}

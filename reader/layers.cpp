// The LAYER table: each layer's name and colour number go into the context's layers, which
// the colour resolution searches. Flags, line type and line weight are read and dropped.
#include <string.h>

#include "host/status.h"
#include "reader/context.h"
#include "reader/layer_index.h"

namespace {

enum : int32_t {
  kRecordEndCode = 0,
  kNameCode = 2,
  kColorCode = 62,
  kFlagsCode = 70,
};

// Bit 1 of a layer's flags: frozen. Cad mode hides a frozen layer as a switched-off one, by
// a negative colour.
enum : int32_t { kLayerFrozen = 1 };

// The colour of a layer whose records gave no group 62 so far.
enum : int32_t { kLayerColorUnset = 1999 };

bool LayerKnown(const DxfLoadContext* context, const char* name) { return FindLayer(context, name) >= 0; }

}  // namespace

int32_t ReadLayerTable(GroupReader* reader, DxfLoadContext* context) {
  // The name and the colour carry over from one record to the next: a record without
  // group 2 repeats the name before it, one without group 62 the colour before it.
  LayerEntry current;
  memset(&current, 0, sizeof current);
  current.color = kLayerColorUnset;
  char scratch[kTextBufferSize];

  for (;;) {
    int32_t code = 0;
    int32_t flags = 0;  // of this record only
    if (!vkReadInt(reader, &code)) return kStatusReadFailed;
    while (code != kRecordEndCode) {
      // A failed read of a name or colour value shows in the code read that follows it.
      if (code == kNameCode) {
        vkReadString(reader, current.name);
      } else if (code == kColorCode) {
        vkReadInt(reader, &current.color);
      } else if (code == kFlagsCode) {
        vkReadInt(reader, &flags);
      } else if (!vkReadString(reader, scratch)) {
        return kStatusReadFailed;
      }
      if (!vkReadInt(reader, &code)) return kStatusReadFailed;
    }

    // The first record of a name wins, with its colour.
    if (!LayerKnown(context, current.name)) {
      LayerEntry stored = current;
      if (context->drawMode == kDrawCad && (flags & kLayerFrozen) && stored.color >= 0) {
        stored.color = stored.color == 0 ? -kColorDefault : -stored.color;
      }
      if (vkArrayAppend(&context->layers, &stored, kLayerElementSize) != 1) return kStatusNoMemory;
      if (stored.color < 0) ++context->hiddenLayers;
      if (IndexLayer(context, context->layers.count - 1) != kStatusOk) return kStatusNoMemory;
    }

    if (!vkReadString(reader, scratch)) return kStatusReadFailed;
    if (EqualsNoCase(scratch, "ENDTAB")) return kStatusOk;
  }
}

// The hash index over the layers of a load context: the colour resolution and the LAYER
// table's duplicate test find a layer by name without scanning every layer, with the same
// answers as a scan (the first layer of a name wins, case is ignored).
#pragma once
#include <stdint.h>

#include "reader/context.h"

// The index of the first layer whose name equals name (ignoring case), or -1. Uses the
// hash index while it covers every layer, and a plain scan otherwise.
int32_t FindLayer(const DxfLoadContext* context, const char* name);

// FindLayer, and the colour number of the layer found in *color (untouched for -1).
int32_t FindLayerColor(const DxfLoadContext* context, const char* name, int32_t* color);

// Asks for the memo entry of that name to be brought into the cache, where the memo was
// grown for many layers (a look-up in a memo of its own size finds it there anyway).
void PrefetchLayer(const LayerMemo* memo, const char* name);

// Adds the layer at element to the index, after it was appended to context->layers.
// Returns 1, or -1 when the index could not grow: a refused allocation fails the load, as
// every other one does.
int32_t IndexLayer(DxfLoadContext* context, int32_t element);

// Releases the index (FreeLoadContext).
void FreeLayerIndex(DxfLoadContext* context);

// A hash index over named elements of a load (layers, blocks): open addressing over
// case-folded name hashes, each slot holding an element number plus one (0 when empty) and
// the name's hash, at most half full. It finds what a scan from the first element finds: the first element
// of a name, case ignored.
#pragma once
#include <stdint.h>

#include "reader/context.h"

// The name of element number `element` of the indexed list, or null when there is none.
typedef const char* (*IndexedName)(const DxfLoadContext* context, int32_t element);

// The first element among 0 .. count - 1 whose name equals name (ignoring case), or -1.
// Uses the index while it covers all count elements, and a plain scan otherwise.
int32_t NameIndexFind(const NameIndex* index, const DxfLoadContext* context, IndexedName nameOf,
                      int32_t count, const char* name);

// Adds element, just appended as the last of count elements, to the index. Returns 1, or
// -1 when the index could not grow (the index is then released, and finds fall back to
// the scan). An element out of order releases the index too, and returns 1.
int32_t NameIndexAdd(NameIndex* index, const DxfLoadContext* context, IndexedName nameOf,
                     int32_t count, int32_t element);

void NameIndexFree(NameIndex* index);

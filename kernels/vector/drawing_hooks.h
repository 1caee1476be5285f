// Test hook of the drawing store; the module never includes this.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Makes vkDrawingFinalize, called on this thread from now on, measure a drawing's objects
// in this many parts, one thread each (within a fixed cap); 0 goes back to parting only
// large drawings, 1 measures in one walk.
void vkMeasureParts(int32_t parts);

#ifdef __cplusplus
}
#endif

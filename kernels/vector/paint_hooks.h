// Test hooks of the painter; the module never includes this.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Makes the painter open `path` instead of its built-in font file, for the paints made on
// the calling thread from now on (the name is copied); null goes back to the built-in file.
void vkPaintFontFile(const char* path);

// Makes the paints made on the calling thread from now on paint in this many bands, one
// thread each (within a fixed cap); 0 goes back to choosing by the picture and the drawing.
void vkPaintBands(int32_t bands);

#ifdef __cplusplus
}
#endif

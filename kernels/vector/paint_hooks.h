// Test hooks of the painter; the module never includes this.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Makes the painter open `path` instead of its built-in font file, for the paints made on
// the calling thread from now on (the name is copied); null goes back to the built-in file.
void vkPaintFontFile(const char* path);

#ifdef __cplusplus
}
#endif

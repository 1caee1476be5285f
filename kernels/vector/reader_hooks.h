// Test hook of the group reader; the module never includes this.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// How the text readers opened on the calling thread from now on read ahead on a thread of
// their own: bytes > 0 from their first line on, in pieces of that many bytes (at most the
// usual piece); 0 as usual, once the first block of the file is used up; -1 never.
void vkReaderAheadPieces(int32_t bytes);

#ifdef __cplusplus
}
#endif

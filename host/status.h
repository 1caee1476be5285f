// Every status the module returns to the host, in one place.
#pragma once
#include <stdint.h>

enum : int32_t {
  kStatusOk = 1,
  kStatusNoMemory = -1,      // no memory, or the kernel refused a pen, brush, font or element
  kStatusReadFailed = -7,    // cannot open or read the file, too short to probe, or no EOF marker
  kStatusNotDxf = -9,        // the file does not open like a DXF file
  kStatusNoDrawing = -13,    // nothing to work on: a null request, one without the record or
                             // callback its call needs, nothing to save, or a stored object
                             // names a missing point
  kStatusCannotCreate = -14, // the output file cannot be created or written
};

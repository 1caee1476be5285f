// The painter's floating point: plain IEEE double arithmetic in SSE2 registers, so that the
// same drawing gives the same pixels in every build of the kernel. The x87 unit's wider
// registers would let the optimiser decide where a value is rounded to double. Include this
// after every other header: it applies to the code that follows it.
#pragma once

#if defined(__i386__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("sse2,fpmath=sse")
#endif

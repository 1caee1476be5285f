// The painter's floating point: plain IEEE double arithmetic in SSE2 registers, so that the
// same drawing gives the same pixels in every build of the kernel. The x87 unit's wider
// registers would let the optimiser decide where a value is rounded to double. Include this
// after every other header: it applies to the code that follows it.
#pragma once

#if defined(__i386__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("sse2,fpmath=sse")
#endif

#include <stdint.h>

namespace vk::paint {

// isfinite, min, max and clamp of doubles as builtins and plain comparisons: the library's
// versions are not inlined into code of another floating-point mode, and each would be a
// call. Min, Max and Clamp give what std::min, std::max and std::clamp give, NaN included.
inline bool IsFinite(double v) { return __builtin_isfinite(v); }
inline double Min(double a, double b) { return b < a ? b : a; }
inline double Max(double a, double b) { return a < b ? b : a; }
inline double Clamp(double v, double lo, double hi) { return v < lo ? lo : hi < v ? hi : v; }

// floor and ceil inline: the i386 library's are calls of about 100 ns, and a paint takes
// several per segment. The same values as the library's for every double: within int32
// range a number is cut toward zero and stepped down once where that went up (a whole
// number, either zero among them, is itself); the rare others go to the library.
inline double Floor(double v) {
  if (!(__builtin_fabs(v) < 2147483648.0)) return __builtin_floor(v);
  const double cut = static_cast<double>(static_cast<int32_t>(v));
  if (cut == v) return v;
  return cut > v ? cut - 1.0 : cut;
}
inline double Ceil(double v) { return -Floor(-v); }

// floor and ceil as an int32, for the v whose result fits (beyond, as the library's cut to
// int32 gives it).
inline int32_t FloorInt(double v) {
  if (!(__builtin_fabs(v) < 2147483648.0)) return static_cast<int32_t>(__builtin_floor(v));
  const int32_t cut = static_cast<int32_t>(v);
  return static_cast<double>(cut) > v ? cut - 1 : cut;
}
inline int32_t CeilInt(double v) {
  if (!(__builtin_fabs(v) < 2147483648.0)) return static_cast<int32_t>(__builtin_ceil(v));
  const int32_t cut = static_cast<int32_t>(v);
  return static_cast<double>(cut) < v ? cut + 1 : cut;
}

// floor(v + 0.5) as an int32, for the v whose result fits (beyond, as the library gives it).
inline int32_t NearestInt(double v) {
  const double w = v + 0.5;
  if (!(__builtin_fabs(w) < 2147483648.0)) return static_cast<int32_t>(__builtin_floor(w));
  const int32_t cut = static_cast<int32_t>(w);
  return static_cast<double>(cut) > w ? cut - 1 : cut;
}

}  // namespace vk::paint

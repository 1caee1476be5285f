// The group reader: lines out of large blocks of the file, and the numbers on them.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <cfloat>
#include <cmath>
#include <new>
#include <system_error>
#if !defined(_WIN32)
#  include <condition_variable>
#  include <mutex>
#  include <thread>
// The reader reads ahead on a thread of its own where the library has threads (MinGW's
// win32 thread model has none; there every line is read on the caller's thread, as below
// the first block everywhere).
#  define VK_READ_AHEAD 1
#endif

#if defined(__i386__) || defined(__x86_64__)
#  include <cpuid.h>
#  include <emmintrin.h>
#  define VK_SSE2_LINE_ENDS 1
#endif

#include "host/rk.h"
#include "host/vk.h"
#include "kernels/vector/reader_binary.h"
#include "kernels/vector/reader_hooks.h"
#include "kernels/vector/vk_faults.h"
#include "kernels/vector/vk_internal.h"

namespace {

constexpr int32_t kBlockSize = 1 << 20;                // bytes asked of rkRead at a time
constexpr int32_t kLineLimit = kVkTextBufferSize - 1;  // characters delivered of a line

enum : uint8_t {
  kFailed = 1,
  kSkipLf = 2,
};

struct Ahead;
struct AheadLine;

struct ReaderState {
  // Lines prepared by the read-ahead thread, once it has taken over: the rest of the piece
  // being read ([next, last)), and the piece's text, which their offsets are counted from.
  const AheadLine* next;
  const AheadLine* last;
  const char* aheadText;
  Ahead* ahead;  // null until the reader reads ahead
  // The reader may still start reading ahead: a text file, the setting allows it. aheadPiece
  // is the bytes asked of rkRead per piece; 0 starts only when the first block is used up.
  bool mayReadAhead;
  int32_t aheadPiece;
  int32_t file;
  int32_t pos;   // next unread byte of the block
  int32_t end;   // bytes in the block
  bool atEnd;    // rkRead gave 0
  // kFailed: rkRead gave a failure, nothing more is delivered; kSkipLf: the last line ended
  // with CR at the end of a block, an LF may follow. The fast paths test both at once.
  uint8_t flags;
  bool sse2;     // the processor has SSE2: line ends are found 16 bytes at a time
  vk::BinaryGroups* binary;  // a binary file's groups, given as text; null for a text file
  char scratch[kVkTextBufferSize];  // the kept part of a line that crosses blocks
  uint8_t block[kBlockSize];
};

bool Refill(ReaderState* s) {
  const int32_t got = s->binary ? vk::ReadBinaryAsText(s->binary, s->block, kBlockSize)
                                : rkRead(s->file, s->block, kBlockSize);
  s->pos = 0;
  if (got < 0 || got > kBlockSize) {
    s->end = 0;
    s->flags |= kFailed;
    return false;
  }
  s->end = got;
  if (got == 0) {
    s->atEnd = true;
    return false;
  }
  return true;
}

// Bytes of a word that are zero get their top bit set; the lowest set bit marks the first
// zero byte exactly (a borrow only runs upward from a zero byte).
inline uint32_t ZeroBytes(uint32_t word) { return (word - 0x01010101u) & ~word & 0x80808080u; }

// The offset of the first CR or LF in [from, end), or -1. DXF lines are short (most are
// 3 to 12 bytes), so four bytes at a time with no call beats both a byte loop and a
// library search.
int32_t FindLineEnd(const uint8_t* block, int32_t from, int32_t end) {
  const uint8_t* p = block + from;
  const uint8_t* const stop = block + end;
  while (stop - p >= 4) {
    uint32_t word;
    memcpy(&word, p, sizeof word);
    const uint32_t ends = ZeroBytes(word ^ 0x0A0A0A0Au) | ZeroBytes(word ^ 0x0D0D0D0Du);
    if (ends) return static_cast<int32_t>(p - block) + (__builtin_ctz(ends) >> 3);
    p += 4;
  }
  for (; p < stop; ++p) {
    if (*p == '\n' || *p == '\r') return static_cast<int32_t>(p - block);
  }
  return -1;
}

#ifdef VK_SSE2_LINE_ENDS
// The same sixteen bytes at a time, for processors with SSE2 (the build targets plain
// i686, so it is chosen when the reader opens). Loads stay inside [from, end).
__attribute__((target("sse2"))) int32_t FindLineEndSse2(const uint8_t* block, int32_t from, int32_t end) {
  const uint8_t* p = block + from;
  const uint8_t* const stop = block + end;
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  while (stop - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int ends = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)));
    if (ends) return static_cast<int32_t>(p - block) + __builtin_ctz(static_cast<unsigned>(ends));
    p += 16;
  }
  return FindLineEnd(block, static_cast<int32_t>(p - block), end);
}

bool HaveSse2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
}
#else
int32_t FindLineEndSse2(const uint8_t* block, int32_t from, int32_t end) { return FindLineEnd(block, from, end); }
bool HaveSse2() { return false; }
#endif

// Whether the processor has PREFETCHW, which asks for a cache line to be brought in ready
// to be written. Asked of the processor once: in a virtual machine CPUID costs a trip to
// the hypervisor.
bool HavePrefetchWrite() {
#if defined(__i386__) || defined(__x86_64__)
  static const bool have = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 8)) != 0;
  }();
  return have;
#else
  return false;
#endif
}

// PREFETCHW of the cache line at the address; it never faults, whatever lies there.
inline void PrefetchForWrite(uintptr_t at) {
#if defined(__i386__) || defined(__x86_64__)
  __asm__ volatile("prefetchw (%0)" : : "r"(at));
#else
  (void)at;
#endif
}

inline int32_t FindLineEndIn(const ReaderState* s, int32_t from) {
  return s->sse2 ? FindLineEndSse2(s->block, from, s->end) : FindLineEnd(s->block, from, s->end);
}

// Moves past the line end at lineEnd; a CR LF pair is one line end.
void PassLineEnd(ReaderState* s, int32_t lineEnd) {
  s->pos = lineEnd + 1;
  if (s->block[lineEnd] != '\r') return;
  if (s->pos < s->end) {
    if (s->block[s->pos] == '\n') ++s->pos;
  } else {
    s->flags |= kSkipLf;
  }
}

// Hands the rest of the file to a read-ahead thread, from the unfinished line at the end of
// the block on, and gives the next line from there: 1 with a line, 0 when there is none, -1
// when the thread cannot be had (nothing is changed then). Below, with the reading ahead.
int32_t ReadAheadFromHere(ReaderState* s, const char** text, int32_t* length);

// A line that does not lie whole in the block: gathered in the scratch buffer. A text file
// that fills its first block reads ahead from here on.
__attribute__((noinline)) bool GatherLine(ReaderState* s, const char** text, int32_t* length) {
  if (s->mayReadAhead && !s->atEnd && (s->aheadPiece > 0 || s->end == kBlockSize)) {
    s->mayReadAhead = false;
    const int32_t taken = ReadAheadFromHere(s, text, length);
    if (taken >= 0) return taken == 1;
  }
  int32_t n = 0;
  bool any = false;
  for (;;) {
    if (s->pos == s->end) {
      if (s->atEnd || !Refill(s)) {
        if (s->flags & kFailed) return false;
        break;
      }
    }
    if (s->flags & kSkipLf) {
      s->flags &= static_cast<uint8_t>(~kSkipLf);
      if (s->block[s->pos] == '\n') {
        ++s->pos;
        continue;
      }
    }
    const int32_t lineEnd = FindLineEndIn(s, s->pos);
    const int32_t stop = lineEnd >= 0 ? lineEnd : s->end;
    int32_t take = stop - s->pos;
    if (take > kLineLimit - n) take = kLineLimit - n;
    memcpy(s->scratch + n, s->block + s->pos, static_cast<size_t>(take));
    n += take;
    any = true;
    if (lineEnd >= 0) {
      PassLineEnd(s, lineEnd);
      break;
    }
    s->pos = s->end;
  }
  if (!any) return false;
  *text = s->scratch;
  *length = n;
  return true;
}

// The next line without its line end, cut at kLineLimit characters (the rest of a longer
// line is passed over). The text stays valid until the next call. False when no line
// could be read.
inline __attribute__((always_inline)) bool NextLine(ReaderState* s, const char** text, int32_t* length) {
  if (s->flags & kFailed) return false;
  if (s->pos < s->end && !(s->flags & kSkipLf)) {
    const int32_t lineEnd = FindLineEndIn(s, s->pos);
    if (lineEnd >= 0) {
      const int32_t n = lineEnd - s->pos;
      *text = reinterpret_cast<const char*>(s->block + s->pos);
      *length = n < kLineLimit ? n : kLineLimit;
      PassLineEnd(s, lineEnd);
      return true;
    }
  }
  return GatherLine(s, text, length);
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

// Narrows [*begin, *end) to the text between leading and trailing blanks and tabs.
void Trim(const char** begin, const char** end) {
  while (*begin < *end && Blank(**begin)) ++*begin;
  while (*end > *begin && Blank((*end)[-1])) --*end;
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Whatever the common case below leaves: long numbers, junk after the digits, no digits.
__attribute__((noinline)) int32_t ParseIntSlow(const char* begin, const char* end) {
  Trim(&begin, &end);
  if (end - begin >= 2 && *begin == '+' && Digit(begin[1])) ++begin;
  int32_t value = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) return *begin == '-' ? INT32_MIN : INT32_MAX;
  if (ec != std::errc{}) return 0;
  return value;
}

inline int32_t ParseInt(const char* begin, const char* end) {
  // The common case: blanks, a sign, one to nine digits, blanks.
  const char* p = begin;
  while (p < end && Blank(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  const char* const digits = p;
  uint32_t value = 0;
  while (p < end && Digit(*p) && p - digits < 9) value = value * 10 + static_cast<uint32_t>(*p++ - '0');
  const char* const last = p;
  while (p < end && Blank(*p)) ++p;
  if (p == end && last > digits) {
    const int32_t v = static_cast<int32_t>(value);
    return negative ? -v : v;
  }
  return ParseIntSlow(begin, end);
}

// For a number that from_chars found out of range: true when it is too large rather than
// too small. [begin, end) is the matched number, sign already passed.
bool TooLarge(const char* begin, const char* end) {
  const char* p = begin;
  int64_t magnitude = 0;  // decimal exponent of the leading digit
  int64_t integerDigits = 0;
  while (p < end && *p == '0') ++p;
  while (p < end && Digit(*p)) {
    ++integerDigits;
    ++p;
  }
  if (integerDigits > 0) {
    magnitude = integerDigits - 1;
    while (p < end && (Digit(*p) || *p == '.')) ++p;
  } else {
    if (p < end && *p == '.') ++p;
    int64_t zeros = 0;
    while (p < end && *p == '0') {
      ++zeros;
      ++p;
    }
    magnitude = -(zeros + 1);
    while (p < end && Digit(*p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    int64_t exponent = 0;
    while (p < end && Digit(*p)) {
      if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 0;
}

#if LDBL_MANT_DIG == 64
// Powers of ten that the x87 extended format holds exactly (5^27 still fits 64 bits).
constexpr long double kPow10[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,
                                  1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
                                  1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L, 1e20L,
                                  1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
// Their reciprocals up to 10^-9, rounded to the x87 format.
constexpr long double kInvPow10[] = {1e0L,  1e-1L, 1e-2L, 1e-3L, 1e-4L,
                                     1e-5L, 1e-6L, 1e-7L, 1e-8L, 1e-9L};
constexpr uint32_t kPow10Int[] = {1,      10,      100,      1000,      10000,
                                  100000, 1000000, 10000000, 100000000, 1000000000};
constexpr int32_t kMaxPow10 = 27;
constexpr int32_t kMaxDigits = 18;  // below 2^63, so the mantissa converts exactly

// Significant digits gathered nine to a 32-bit word.
struct Digits {
  uint32_t high = 0;
  uint32_t low = 0;
  int32_t count = 0;
  bool Add(char c) {
    if (count == kMaxDigits) return false;
    const uint32_t d = static_cast<uint32_t>(c - '0');
    if (count < 9) {
      high = high * 10 + d;
    } else {
      low = low * 10 + d;
    }
    ++count;
    return true;
  }
  // Four digits at once (their value given), while they stay within one word.
  bool AddFour(uint32_t value) {
    if (count + 4 <= 9) {
      high = high * 10000 + value;
    } else if (count >= 9 && count + 4 <= kMaxDigits) {
      low = low * 10000 + value;
    } else {
      return false;
    }
    count += 4;
    return true;
  }
  uint64_t Value() const {
    if (count <= 9) return high;
    return static_cast<uint64_t>(high) * kPow10Int[count - 9] + low;
  }
};

// v rounded to float, when that is the correctly rounded float of the number v was
// rounded from: v must be normal for float and off the midpoints between two floats.
inline __attribute__((always_inline)) bool RoundToFloat(long double v, bool negative, float* out) {
  if (!(v >= FLT_MIN && v <= FLT_MAX)) return false;
  // A midpoint between two normal floats has its 25th significant bit set and none below.
  uint64_t significand;
  memcpy(&significand, &v, sizeof significand);
  if ((significand & ((uint64_t{1} << 40) - 1)) == (uint64_t{1} << 39)) return false;
  volatile float rounded = static_cast<float>(v);  // the store rounds, whatever x87 keeps
  const float f = rounded;
  *out = negative ? -f : f;
  return true;
}

// The float nearest to the gathered digits times ten to the exponent, when one correctly
// rounded x87 operation gives it; false leaves the text to the full parse.
inline __attribute__((always_inline)) bool ComposeMantissa(uint64_t mantissa, int32_t exponent, bool negative,
                                                           float* out) {
  if (mantissa == 0) {
    *out = negative ? -0.0f : 0.0f;
    return true;
  }
  if (exponent < -kMaxPow10 || exponent > kMaxPow10) return false;
  long double v = static_cast<long double>(static_cast<int64_t>(mantissa));
  v = exponent >= 0 ? v * kPow10[exponent] : v / kPow10[-exponent];
  return RoundToFloat(v, negative, out);
}

// Powers of ten as doubles, all exact.
constexpr double kPow10Double[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
// The largest whole part for which whole × 10^digits + any fraction of that many digits
// stays below 2^53, so that a double holds it exactly.
constexpr uint32_t ExactWhole(int32_t digits) {
  const uint64_t limit = (uint64_t{1} << 53) / kPow10Int[digits] - 1;
  return limit > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(limit);
}
constexpr uint32_t kExactWhole[] = {ExactWhole(0), ExactWhole(1), ExactWhole(2), ExactWhole(3),
                                    ExactWhole(4), ExactWhole(5), ExactWhole(6), ExactWhole(7),
                                    ExactWhole(8), ExactWhole(9)};

// The common case of ComposeParts in SSE2 doubles: the mantissa is exact in a double, the
// quotient one correctly rounded division, and rounding that to float gives the correctly
// rounded float unless the quotient fell exactly on the midpoint between two floats (the
// rounding is monotonic, so a quotient off the midpoints lies on the same side of them as
// the exact number). False leaves the number to the x87 composition.
inline __attribute__((always_inline)) bool ComposeDouble(uint32_t whole, uint32_t fraction, int32_t digits,
                                                         bool negative, float* out) {
  if (whole > kExactWhole[digits]) return false;
  const double m = static_cast<double>(static_cast<int32_t>(whole)) * kPow10Double[digits] +
                   static_cast<double>(static_cast<int32_t>(fraction));
  const double q = m / kPow10Double[digits];
  uint64_t bits;
  memcpy(&bits, &q, sizeof bits);
  // A float midpoint keeps the 30th bit from the bottom of the double's significand and
  // none below it.
  if ((static_cast<uint32_t>(bits) & 0x1FFFFFFFu) == 0x10000000u) return false;
  const float f = static_cast<float>(q);
  *out = negative ? -f : f;
  return true;
}

// The same for a whole part and fraction digits of at most nine digits each, composed in
// the x87 registers: whole × 10^digits + fraction is exact there (below 2^60), and two
// 32-bit loads avoid reading a 64-bit integer back from two 32-bit stores.
inline __attribute__((always_inline)) bool ComposeParts(uint32_t whole, uint32_t fraction, int32_t digits,
                                                        bool negative, float* out) {
  if ((whole | fraction) == 0) {
    *out = negative ? -0.0f : 0.0f;
    return true;
  }
  long double v = static_cast<long double>(static_cast<int32_t>(whole));
  if (digits > 0) {
    const long double m = v * kPow10[digits] + static_cast<long double>(static_cast<int32_t>(fraction));
    // Times the rounded reciprocal, the quotient is within two units of its last place;
    // only where that is close to a midpoint between two floats can the rounding to float
    // differ from that of the exact quotient, and there the division decides.
    v = m * kInvPow10[digits];
    uint64_t significand;
    memcpy(&significand, &v, sizeof significand);
    const uint64_t below = significand & ((uint64_t{1} << 40) - 1);
    if (below - ((uint64_t{1} << 39) - 4) <= 8) v = m / kPow10[digits];
  }
  return RoundToFloat(v, negative, out);
}

// The number of four digit bytes loaded into a word, the first digit in the low byte.
inline uint32_t FourDigitsValue(uint32_t word) {
  word &= 0x0F0F0F0Fu;
  word = word * 10 + (word >> 8);  // bytes 0 and 2: the two pairs
  return (word & 0xFFu) * 100 + ((word >> 16) & 0xFFu);
}

// The number of the count (at most nine) digits at p, which are known to be digits.
inline uint32_t DigitsValue(const char* p, int32_t count) {
  uint32_t value = 0;
  for (; count >= 4; count -= 4, p += 4) {
    uint32_t word;
    memcpy(&word, p, sizeof word);
    value = value * 10000 + FourDigitsValue(word);
  }
  for (; count > 0; --count) value = value * 10 + static_cast<uint32_t>(*p++ - '0');
  return value;
}

// Whether the four bytes at p are all digits; if so *value gets their number. Each byte of
// 0x30 to 0x39 keeps its high nibble 3 with 6 added, and no other byte does.
bool FourDigits(const char* p, uint32_t* value) {
  uint32_t word;
  memcpy(&word, p, sizeof word);
  if ((word & 0xF0F0F0F0u) != 0x30303030u || ((word + 0x06060606u) & 0xF0F0F0F0u) != 0x30303030u) {
    return false;
  }
  *value = FourDigitsValue(word);
  return true;
}

// Significant digits from p on, four at a time where they can be, each one also lowering
// *exponent when it is a fraction digit. False when there are more than kMaxDigits.
inline __attribute__((always_inline)) bool GatherDigits(const char** at, const char* end, Digits* digits,
                                                        int32_t* exponent, bool fraction, bool* any) {
  const char* p = *at;
  for (;;) {
    uint32_t four;
    if (end - p >= 4 && FourDigits(p, &four) && digits->AddFour(four)) {
      p += 4;
      if (fraction) *exponent -= 4;
    } else if (p < end && Digit(*p)) {
      if (!digits->Add(*p)) return false;
      ++p;
      if (fraction) --*exponent;
    } else {
      break;
    }
    *any = true;
  }
  *at = p;
  return true;
}

#endif

// The common case, a whole text like "-12.5" or "1.0E+20" with few digits, without
// from_chars: the mantissa times an exact power of ten is one correctly rounded operation
// in the x87 extended format, and rounding that to float gives the correctly rounded float
// unless it fell exactly on the midpoint between two floats. False leaves the text to the
// full parse.
inline __attribute__((always_inline)) bool ParseFloatFast(const char* p, const char* end, float* out) {
#if LDBL_MANT_DIG == 64
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  Digits digits;
  int32_t exponent = 0;
  bool any = false;
  for (; p < end && *p == '0'; ++p) any = true;
  if (!GatherDigits(&p, end, &digits, &exponent, false, &any)) return false;
  if (p < end && *p == '.') {
    ++p;
    if (digits.count == 0) {
      for (; p < end && *p == '0'; ++p) {
        --exponent;
        any = true;
      }
    }
    if (!GatherDigits(&p, end, &digits, &exponent, true, &any)) return false;
  }
  if (!any) return false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negativeExponent = false;
    if (p < end && (*p == '+' || *p == '-')) negativeExponent = *p++ == '-';
    int32_t e = 0;
    int32_t n = 0;
    for (; p < end && Digit(*p); ++p, ++n) {
      if (n == 4) return false;
      e = e * 10 + (*p - '0');
    }
    if (n == 0) return false;
    exponent += negativeExponent ? -e : e;
  }
  if (p != end) return false;
  return ComposeMantissa(digits.Value(), exponent, negative, out);
#else
  (void)p;
  (void)end;
  (void)out;
  return false;
#endif
}

// Bytes of the word that are not ASCII digits get their top bit set. The lowest set bit
// marks the first non-digit exactly: a carry runs only upward, out of a byte that is
// already marked.
inline uint32_t NonDigits(uint32_t word) {
  const uint32_t t = word ^ 0x30303030u;
  return ((t + 0x76767676u) | t) & 0x80808080u;
}

#if LDBL_MANT_DIG == 64
// The length of the run of digits at p, up to eight, and its number, from two loads. The
// eight bytes at p must be readable.
inline int32_t EightDigits(const char* p, uint32_t* value) {
  uint32_t low;
  uint32_t high;
  memcpy(&low, p, sizeof low);
  memcpy(&high, p + 4, sizeof high);
  // Shifting the n digits of a word to its top leaves zero digits in front of them.
  if (const uint32_t ends = NonDigits(low)) {
    const int32_t n = __builtin_ctz(ends) >> 3;
    *value = n ? FourDigitsValue(low << (32 - 8 * n)) : 0;
    return n;
  }
  const uint32_t first = FourDigitsValue(low);
  const uint32_t ends = NonDigits(high);
  const int32_t n = ends ? __builtin_ctz(ends) >> 3 : 4;
  *value = n ? first * kPow10Int[n] + FourDigitsValue(high << (32 - 8 * n)) : first;
  return 4 + n;
}

// The run of digits at p: its length (counted on past nine only as far as ten) and, when
// it is at most nine, its number.
inline int32_t DigitRun(const char* p, const char* stop, uint32_t* value) {
  if (stop - p >= 10) {
    int32_t n = EightDigits(p, value);
    if (n < 8 || !Digit(p[8])) return n;
    *value = *value * 10 + static_cast<uint32_t>(p[8] - '0');
    return Digit(p[9]) ? 10 : 9;
  }
  const char* q = p;
  while (q < stop && Digit(*q) && q - p < 10) ++q;
  const int32_t n = static_cast<int32_t>(q - p);
  if (n <= 9) *value = DigitsValue(p, n);
  return n;
}

// A number written the way nearly every program writes coordinates, an optional minus,
// digits, an optional point and digits, and nothing else on its line, read straight out
// of the block together with its line end (LF or CR LF) in one pass. False, with nothing
// consumed, for anything else; the general path then reads the line.
inline bool PlainFloatLineScalar(ReaderState* s, float* out) {
  const char* const start = reinterpret_cast<const char*>(s->block + s->pos);
  const char* const stop = reinterpret_cast<const char*>(s->block + s->end);
  const char* p = start;
  const bool negative = p < stop && *p == '-';
  if (negative) ++p;
  // Each part in one 32-bit word, eight digits at a time; anything longer is the general
  // path's.
  uint32_t wholeValue = 0;
  const int32_t wholeDigits = DigitRun(p, stop, &wholeValue);
  if (wholeDigits > 9) return false;
  p += wholeDigits;
  uint32_t fractionValue = 0;
  int32_t fractionDigits = 0;
  if (p < stop && *p == '.') {
    ++p;
    fractionDigits = DigitRun(p, stop, &fractionValue);
    if (fractionDigits > 9) return false;
    p += fractionDigits;
  }
  if (wholeDigits + fractionDigits == 0) return false;
  if (p - start > kLineLimit) return false;
  int32_t lineEnd;
  if (p < stop && *p == '\n') {
    lineEnd = 1;
  } else if (stop - p >= 2 && p[0] == '\r' && p[1] == '\n') {
    lineEnd = 2;
  } else {
    return false;
  }
  if (!ComposeDouble(wholeValue, fractionValue, fractionDigits, negative, out) &&
      !ComposeParts(wholeValue, fractionValue, fractionDigits, negative, out)) {
    return false;
  }
  s->pos = static_cast<int32_t>(p - reinterpret_cast<const char*>(s->block)) + lineEnd;
  return true;
}

// The number of the n (at most nine) digits at p, from whole words: the digits of a word
// shifted to its top leave zero digits in front of them. The twelve bytes at p must be
// readable.
inline uint32_t WordDigitsValue(const char* p, int32_t n) {
  uint32_t w0;
  uint32_t w1;
  memcpy(&w0, p, sizeof w0);
  memcpy(&w1, p + 4, sizeof w1);
  if (n <= 4) return n ? FourDigitsValue(w0 << (32 - 8 * n)) : 0;
  const uint32_t first = FourDigitsValue(w0);
  if (n <= 8) return first * kPow10Int[n - 4] + FourDigitsValue(w1 << (32 - 8 * (n - 4)));
  return (first * 10000 + FourDigitsValue(w1)) * 10 + static_cast<uint32_t>(p[8] - '0');
}

#ifdef VK_SSE2_LINE_ENDS
// The parts of a plain decimal ("-12.5", "3", "5.", ".25") at p ended by LF or CR LF, read
// from the sixteen bytes loaded there (which must be readable past the line).
struct PlainDecimal {
  uint32_t whole;
  uint32_t fraction;
  int32_t fractionDigits;
  int32_t length;  // characters before the line end
  int32_t taken;   // with the line end
  bool negative;
  bool point;      // written with a decimal point
};

// 1 with the parts; 0 for anything else; -1 for a fraction that runs to the sixteenth byte,
// which a longer reading may still take.
__attribute__((target("sse2"))) inline int32_t ReadPlainDecimal(const char* p, __m128i bytes, PlainDecimal* d) {
  const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const __m128i digits = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
  // A bit per byte that is no digit; the bits past the sixteen bytes are set too.
  const uint32_t others = ~static_cast<uint32_t>(_mm_movemask_epi8(digits));
  d->negative = p[0] == '-';
  const int32_t first = d->negative ? 1 : 0;
  const int32_t wholeEnd = __builtin_ctz(others & (~0u << first));
  const int32_t wholeDigits = wholeEnd - first;
  if (wholeDigits > 9) return 0;
  int32_t end = wholeEnd;
  d->fractionDigits = 0;
  d->fraction = 0;
  d->point = p[wholeEnd] == '.';
  if (d->point) {
    const int32_t fraction = wholeEnd + 1;
    end = __builtin_ctz(others & (~0u << fraction));
    if (end == 16) return -1;
    d->fractionDigits = end - fraction;
    if (d->fractionDigits > 9) return 0;
    d->fraction = WordDigitsValue(p + fraction, d->fractionDigits);
  }
  if (wholeDigits + d->fractionDigits == 0) return 0;
  if (p[end] == '\n') {
    d->taken = end + 1;
  } else if (p[end] == '\r' && p[end + 1] == '\n') {
    d->taken = end + 2;
  } else {
    return 0;
  }
  d->length = end;
  d->whole = WordDigitsValue(p + first, wholeDigits);
  return 1;
}

// The float of a plain decimal's parts, when the exact compositions give it.
inline bool ComposePlain(const PlainDecimal& d, float* out) {
  return ComposeDouble(d.whole, d.fraction, d.fractionDigits, d.negative, out) ||
         ComposeParts(d.whole, d.fraction, d.fractionDigits, d.negative, out);
}

// PlainFloatLine for a line that starts at least 32 bytes before the end of the block: the
// digits of its first sixteen bytes found at once. A fraction that runs to the sixteenth
// byte is left to the byte-wise reading.
__attribute__((target("sse2"))) inline bool PlainFloatLineSse2(ReaderState* s, float* out) {
  const char* const start = reinterpret_cast<const char*>(s->block + s->pos);
  PlainDecimal d;
  const int32_t read = ReadPlainDecimal(start, _mm_loadu_si128(reinterpret_cast<const __m128i*>(start)), &d);
  if (read < 0) return PlainFloatLineScalar(s, out);
  if (read == 0 || !ComposePlain(d, out)) return false;
  s->pos += d.taken;
  return true;
}
#endif

inline bool PlainFloatLine(ReaderState* s, float* out) {
  if (s->flags != 0) return false;
#ifdef VK_SSE2_LINE_ENDS
  if (s->sse2 && s->end - s->pos >= 32) return PlainFloatLineSse2(s, out);
#endif
  return PlainFloatLineScalar(s, out);
}
#else
inline bool PlainFloatLine(ReaderState*, float*) { return false; }
#endif

// A line that lies whole in the block, no longer than kLineLimit, ended by LF or CR LF (or
// a CR with a byte after it), copied into buffer in the same pass that finds its end, and
// trimmed when trim is set. False, with nothing consumed, for anything else.
// Copies the bytes from p up to the first line end into buffer; their count, or -1 when
// the line is longer than kLineLimit or has no end before stop.
inline int32_t CopyToLineEnd(const uint8_t* p, const uint8_t* stop, char* buffer, int32_t n = 0) {
  for (; p < stop && *p != '\n' && *p != '\r'; ++p) {
    if (n == kLineLimit) return -1;
    buffer[n++] = static_cast<char>(*p);
  }
  return p == stop ? -1 : n;
}

#ifdef VK_SSE2_LINE_ENDS
// The same sixteen bytes at a time: each load goes whole into the buffer, which has room
// for it, before its line end is looked for; the bytes after the line end are left there.
__attribute__((target("sse2"))) int32_t CopyToLineEndSse2(const uint8_t* p, const uint8_t* stop, char* buffer) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  int32_t n = 0;
  while (stop - p >= 16 && n + 16 <= kLineLimit) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer + n), bytes);
    const int ends = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)));
    if (ends) return n + __builtin_ctz(static_cast<unsigned>(ends));
    n += 16;
    p += 16;
  }
  return CopyToLineEnd(p, stop, buffer, n);
}
#else
int32_t CopyToLineEndSse2(const uint8_t* p, const uint8_t* stop, char* buffer) {
  return CopyToLineEnd(p, stop, buffer);
}
#endif

inline bool WholeLineInto(ReaderState* s, char* buffer, bool trim) {
  if (s->flags != 0) return false;
  const uint8_t* const start = s->block + s->pos;
  const uint8_t* const stop = s->block + s->end;
  int32_t n = s->sse2 ? CopyToLineEndSse2(start, stop, buffer) : CopyToLineEnd(start, stop, buffer);
  if (n < 0) return false;
  const uint8_t* const p = start + n;
  int32_t lineEnd;
  if (*p == '\n') {
    lineEnd = 1;
  } else if (stop - p >= 2) {
    lineEnd = p[1] == '\n' ? 2 : 1;
  } else {
    return false;  // a CR at the end of the block: the LF may come with the next one
  }
  int32_t first = 0;
  if (trim) {
    while (first < n && Blank(buffer[first])) ++first;
    while (n > first && Blank(buffer[n - 1])) --n;
    if (first > 0) memmove(buffer, buffer + first, static_cast<size_t>(n - first));
  }
  buffer[n - first] = '\0';
  s->pos = static_cast<int32_t>(p - s->block) + lineEnd;
  return true;
}

// Everything the fast path leaves: kept out of line, so that its buffers and the library
// parse do not weigh on the common case.
__attribute__((noinline)) float ParseFloatSlow(const char* begin, const char* end) {
  // Some programs write the sign of an exponent as a blank: "1.0E 20" is 1.0E+20.
  char fixed[kVkTextBufferSize];
  const size_t length = static_cast<size_t>(end - begin);
  if (length < sizeof fixed) {
    for (size_t i = 1; i + 1 < length; ++i) {
      if ((begin[i] != 'e' && begin[i] != 'E') || !(Digit(begin[i - 1]) || begin[i - 1] == '.') ||
          !Blank(begin[i + 1])) {
        continue;
      }
      size_t j = i + 1;
      while (j < length && Blank(begin[j])) ++j;
      if (j < length && Digit(begin[j])) {
        memcpy(fixed, begin, i + 1);
        fixed[i + 1] = '+';
        memcpy(fixed + i + 2, begin + j, length - j);
        end = fixed + (i + 2 + length - j);
        begin = fixed;
      }
      break;
    }
  }
  const char* p = begin;
  if (p < end && *p == '+') ++p;
  const char* digits = p < end && *p == '-' ? p + 1 : p;
  // Only decimal forms count: "inf", "nan" and the like are not numbers here.
  if (digits >= end || !(Digit(*digits) || *digits == '.')) return 0.0f;
  if (p != begin && *p == '-') return 0.0f;  // "+-1"
  float value = 0.0f;
  const auto [ptr, ec] = std::from_chars(p, end, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    const bool negative = *p == '-';
    if (TooLarge(digits, ptr)) return negative ? -FLT_MAX : FLT_MAX;
    return negative ? -0.0f : 0.0f;
  }
  if (ec != std::errc{}) return 0.0f;
  if (!std::isfinite(value)) return value < 0 ? -FLT_MAX : FLT_MAX;
  return value;
}

float ParseFloat(const char* begin, const char* end) {
  Trim(&begin, &end);
  float fast = 0.0f;
  if (ParseFloatFast(begin, end, &fast)) return fast;
  return ParseFloatSlow(begin, end);
}

// Group codes are written right-aligned in three columns ("  0", " 10", "330") by nearly
// every program: such a line, with its LF or CR LF, is taken here without searching for
// its end. Anything else is left to the general path.
inline __attribute__((always_inline)) bool ThreeColumnCode(ReaderState* s, int32_t* code) {
  if (s->end - s->pos < 5 || s->flags != 0) return false;
  const uint8_t* p = s->block + s->pos;
  uint32_t word;
  memcpy(&word, p, sizeof word);
  int32_t skip;
  if ((word >> 24) == '\n') {
    skip = 4;
  } else if ((word >> 24) == '\r' && p[4] == '\n') {
    skip = 5;
  } else {
    return false;
  }
  // Up to two leading blanks, then digits to the third column.
  const uint32_t b0 = word & 0xFFu;
  const uint32_t b1 = (word >> 8) & 0xFFu;
  const uint32_t d0 = b0 - '0';
  const uint32_t d1 = b1 - '0';
  const uint32_t d2 = ((word >> 16) & 0xFFu) - '0';
  if (d2 > 9) return false;
  uint32_t v = d2;
  if (d1 <= 9) {
    v += 10 * d1;
    if (d0 <= 9) {
      v += 100 * d0;
    } else if (b0 != ' ') {
      return false;
    }
  } else if (b1 != ' ' || b0 != ' ') {
    return false;
  }
  *code = static_cast<int32_t>(v);
  s->pos += skip;
  return true;
}

ReaderState* State(GroupReader* reader) {
  return reader ? static_cast<ReaderState*>(reader->state) : nullptr;
}

int32_t AheadReadInt(ReaderState* s, int32_t* value);
int32_t AheadReadFloat(ReaderState* s, float* value);
int32_t AheadReadLine(ReaderState* s, char* buffer, bool trim);

// Reads a line into buffer; trimmed when trim is set.
__attribute__((noinline)) int32_t ReadLineInto(GroupReader* reader, char* buffer, bool trim) {
  const char* text = nullptr;
  int32_t length = 0;
  ReaderState* s = State(reader);
  if (s && s->ahead) return AheadReadLine(s, buffer, trim);
  if (s && buffer && WholeLineInto(s, buffer, trim)) return 1;
  if (!s || !NextLine(s, &text, &length)) {
    if (buffer) buffer[0] = '\0';
    return 0;
  }
  if (!buffer) return 1;
  const char* end = text + length;
  if (trim) Trim(&text, &end);
  const size_t kept = static_cast<size_t>(end - text);
  memmove(buffer, text, kept);
  buffer[kept] = '\0';
  return 1;
}

// The general paths of vkReadInt and vkReadFloat: a whole line, then its number. Kept out
// of line, so that the common cases stay short.
// One or two digits alone on their line, as most integer values are written ("1", "62"),
// taken with their LF or CR LF. Anything else is left to the general path.
inline bool ShortIntLine(ReaderState* s, int32_t* value) {
  if (s->end - s->pos < 5 || s->flags != 0) return false;
  const uint8_t* p = s->block + s->pos;
  uint32_t v = static_cast<uint32_t>(p[0]) - '0';
  if (v > 9) return false;
  int32_t n = 1;
  const uint32_t d1 = static_cast<uint32_t>(p[1]) - '0';
  if (d1 <= 9) {
    v = v * 10 + d1;
    n = 2;
  }
  int32_t skip;
  if (p[n] == '\n') {
    skip = n + 1;
  } else if (p[n] == '\r' && p[n + 1] == '\n') {
    skip = n + 2;
  } else {
    return false;
  }
  *value = static_cast<int32_t>(v);
  s->pos += skip;
  return true;
}

__attribute__((noinline)) int32_t ReadIntLine(ReaderState* s, int32_t* value) {
  int32_t shortValue = 0;
  if (s && ShortIntLine(s, &shortValue)) {
    if (value) *value = shortValue;
    return 1;
  }
  const char* text = nullptr;
  int32_t length = 0;
  if (!s || !NextLine(s, &text, &length)) {
    if (value) *value = 0;
    return 0;
  }
  if (value) *value = ParseInt(text, text + length);
  return 1;
}

__attribute__((noinline)) int32_t ReadFloatLine(ReaderState* s, float* value) {
  const char* text = nullptr;
  int32_t length = 0;
  if (!s || !NextLine(s, &text, &length)) {
    if (value) *value = 0.0f;
    return 0;
  }
  if (value) *value = ParseFloat(text, text + length);
  return 1;
}


// --- Reading ahead --------------------------------------------------------------------------
//
// Past the first block of a text file, a thread of the reader's own finds the lines and reads
// their numbers a few pieces of the file ahead of the caller, who then takes each line's
// prepared value. The file's rkReads are made one at a time and in order, by that thread or
// by the caller (whichever has time, below), so a read that fails or a file that ends stops
// the lines where reading on one thread would: the lines that ended before it, and not the
// one it cut.

constexpr int32_t kAheadSlots = 6;               // pieces in flight
constexpr int32_t kAheadBytes = 64 << 10;        // bytes asked of rkRead per piece
constexpr int32_t kCarryRoom = 512;              // in front of a piece: the line that runs into it
constexpr int32_t kAheadTextBytes = kCarryRoom + kAheadBytes + 32;  // and room for wide loads
constexpr int32_t kAheadLines = kCarryRoom + kAheadBytes + 2;       // at most a line a byte
constexpr uintptr_t kWriteAhead = 512;  // bytes of lines asked for before they are written
static_assert(kAheadTextBytes < (1 << 20), "line offsets are 20 bits");

// What the thread made of a line: where its (cut) text lies, and the number on it when the
// caller will want one. Kinds: an integer that is also the line's float, an integer whose
// float is read from the text when asked, a float whose integer is read from the text when
// asked, and a line whose numbers are both read from its text when asked.
enum : uint32_t {
  kLineInt = 0,
  kLineIntOnly = 1,
  kLineFloat = 2,
  kLineText = 3,
};
struct AheadLine {
  uint32_t meta;   // offset in the piece's text (bits 0-19), length (20-27), kind (28-29)
  uint32_t value;  // the integer, or the float's bits
};

enum : int32_t {
  kSlotIdle = 0,     // not in use (the file has ended)
  kSlotEmpty = 1,    // its next piece is still to be read
  kSlotReading = 2,  // being read: the piece's rkRead is under way
  kSlotScan = 3,     // read; the thread's to scan
  kSlotReady = 4,    // scanned; the caller's to take lines from
  kSlotStop = 5,     // the reader is closing
};

struct AheadSlot {
  int32_t state = kSlotIdle;  // changed under the handover's lock
  int32_t got = 0;     // what rkRead gave: the bytes, 0 at the end of the file, -1 on a failure
  int32_t count = 0;   // lines scanned
  bool last = false;   // no line comes after this piece's
  char* text = nullptr;         // kAheadTextBytes: room for the carried line, then the piece
  AheadLine* lines = nullptr;   // kAheadLines
};

// The slots' states change under one lock, and the changes are told to whoever waits for
// one: a few thousand changes in a 100 MB file, so the lock costs nothing that shows, and it
// is what orders the pieces' bytes and lines between the two threads. Waking a thread that
// sleeps costs the waker microseconds, so slots the caller empties are told in threes: the
// caller tells what it has emptied before it waits itself, and at the end, so neither side
// ever waits on a change that is not told.
//
// The file is read in order, one piece at a time, by whichever side is free to: the thread
// reads the piece it is to scan next when no one has, and the caller, rather than wait for
// lines, reads the pieces next in turn. So the side with time to spare makes the reads: the
// thread when the caller's own work is the longer, the caller when the scanning is.
constexpr int32_t kWakeBatch = 3;

#ifdef VK_READ_AHEAD
struct Handover {
  std::mutex lock;
  std::condition_variable changed;
  int32_t untold = 0;  // slots emptied since the last telling
};
#else
struct Handover {};  // never waited on: the reader does not read ahead here
#endif

struct Ahead {
  AheadSlot slots[kAheadSlots];
  Handover handover;
  void* memory = nullptr;  // every slot's text and lines
  int32_t file = -1;
  int32_t piece = kAheadBytes;
  // Under the handover's lock: the slot whose piece is read next, and whether rkRead has
  // not yet ended or failed.
  int32_t nextRead = 0;
  bool reading = true;
  // The caller's side.
  int32_t taking = 0;      // the slot whose lines are taken
  bool holding = false;    // the caller has that slot's lines
  bool done = false;       // the last line has been taken
  // The thread's side: the start of the line that runs on into the next piece (at most the
  // characters a line delivers), and whether an LF there belongs to a CR before it.
  char carry[kLineLimit];
  int32_t carryLength = 0;
  bool skipLf = false;
  bool codeLine = false;  // the last line scanned was in the three columns of a group code
  // The floating-point control settings of the caller, which the thread reads numbers under.
  uint16_t x87Control = 0;
  uint32_t sseControl = 0;
  bool prefetchWrite = false;  // the processor has PREFETCHW
#ifdef VK_READ_AHEAD
  std::thread thread;
#else
  struct {
    bool joinable() const { return false; }
    void join() {}
  } thread;
#endif
};

#ifdef VK_READ_AHEAD
using Hold = std::unique_lock<std::mutex>;

// The slot whose piece is to be read next, when it may be read now; null otherwise.
AheadSlot* ReadableSlot(Ahead* a) {
  AheadSlot* slot = &a->slots[a->nextRead];
  return a->reading && slot->state == kSlotEmpty ? slot : nullptr;
}

// Reads the slot's piece, the lock let go meanwhile; the slot is then the thread's to scan
// (unless the reader is being stopped).
void ReadInto(Ahead* a, AheadSlot* slot, Hold& hold) {
  slot->state = kSlotReading;
  hold.unlock();
  const int32_t got = rkRead(a->file, slot->text + kCarryRoom, a->piece);
  hold.lock();
  slot->got = got < 0 || got > a->piece ? -1 : got;
  if (slot->got <= 0) a->reading = false;
  a->nextRead = a->nextRead + 1 == kAheadSlots ? 0 : a->nextRead + 1;
  if (slot->state == kSlotReading) slot->state = kSlotScan;
}

void Tell(Ahead* a) {
  a->handover.untold = 0;
  a->handover.changed.notify_all();
}

// The caller is done with the slot's lines: its next piece is to be read, once the file
// goes on.
void EmptySlot(Ahead* a, AheadSlot* slot) {
  Hold hold(a->handover.lock);
  if (slot->state == kSlotStop) return;
  slot->state = a->reading ? kSlotEmpty : kSlotIdle;
  if (++a->handover.untold >= kWakeBatch) Tell(a);
}

// The caller waits until the slot's lines are ready, reading the pieces next in turn
// meanwhile; false when the reader is being stopped.
bool AwaitLines(Ahead* a, AheadSlot* slot) {
  Hold hold(a->handover.lock);
  for (;;) {
    if (slot->state == kSlotReady) return true;
    if (slot->state == kSlotStop) return false;
    if (AheadSlot* empty = ReadableSlot(a)) {
      ReadInto(a, empty, hold);
      Tell(a);  // the thread may be waiting for that piece
      continue;
    }
    if (a->handover.untold > 0) Tell(a);
    a->handover.changed.wait(hold);
  }
}

// The thread waits until the slot has a piece to scan, reading it itself when it is next
// in turn and no one has; false when the reader is being stopped.
bool AwaitPiece(Ahead* a, AheadSlot* slot) {
  Hold hold(a->handover.lock);
  for (;;) {
    if (slot->state == kSlotScan) return true;
    if (slot->state == kSlotStop) return false;
    if (ReadableSlot(a) == slot) {
      ReadInto(a, slot, hold);
      continue;
    }
    a->handover.changed.wait(hold);
  }
}

// The slot's lines are the caller's; false when the reader is being stopped.
bool LinesReady(Ahead* a, AheadSlot* slot) {
  Hold hold(a->handover.lock);
  if (slot->state == kSlotStop) return false;
  slot->state = kSlotReady;
  a->handover.changed.notify_all();
  return true;
}

void StopThread(Ahead* a) {
  Hold hold(a->handover.lock);
  for (AheadSlot& slot : a->slots) slot.state = kSlotStop;
  a->handover.changed.notify_all();
}
#else
void EmptySlot(Ahead*, AheadSlot*) {}
bool AwaitLines(Ahead*, AheadSlot*) { return false; }
void StopThread(Ahead*) {}
#endif

inline const char* FindLineEndText(const char* p, const char* stop, bool sse2) {
  const uint8_t* const block = reinterpret_cast<const uint8_t*>(p);
  const int32_t n = static_cast<int32_t>(stop - p);
  const int32_t at = sse2 ? FindLineEndSse2(block, 0, n) : FindLineEnd(block, 0, n);
  return at < 0 ? stop : p + at;
}

// The kind and value of a line of n characters at p, as vkReadInt and vkReadFloat would read
// it, for lines of 16 characters or more (and every line where SSE2 is missing). Lines whose
// first character cannot start a number read as 0 either way; integers of the common form
// read as ParseInt does, and their floats are the integers themselves below 2^24; plain
// decimals compose as the fast paths do; any other number through ParseFloat.
inline __attribute__((always_inline)) void PrepareLine(AheadLine* out, const char* base, const char* p, int32_t n) {
  const char* b = p;
  const char* e = p + n;
  while (b < e && Blank(*b)) ++b;
  while (e > b && Blank(e[-1])) --e;
  uint32_t kind = kLineInt;
  uint32_t value = 0;
  if (b < e && (Digit(*b) || *b == '-' || *b == '+' || *b == '.')) {
    const char* q = b;
    bool negative = false;
    if (*q == '-' || *q == '+') negative = *q++ == '-';
    const char* const digits = q;
    uint32_t v = 0;
    while (q < e && Digit(*q) && q - digits < 9) v = v * 10 + static_cast<uint32_t>(*q++ - '0');
    if (q == e && q > digits) {
      value = negative ? 0u - v : v;
      kind = v < (1u << 24) && !(negative && v == 0) ? kLineInt : kLineIntOnly;
    } else {
      float f = 0.0f;
      bool plain = false;
#if LDBL_MANT_DIG == 64
      q = b + (*b == '-' ? 1 : 0);
      uint32_t whole = 0;
      const int32_t wholeDigits = DigitRun(q, e, &whole);
      if (wholeDigits <= 9) {
        q += wholeDigits;
        uint32_t fraction = 0;
        int32_t fractionDigits = 0;
        if (q < e && *q == '.') {
          ++q;
          fractionDigits = DigitRun(q, e, &fraction);
          q += fractionDigits;
        }
        const bool negativeNumber = *b == '-';
        plain = q == e && fractionDigits <= 9 && wholeDigits + fractionDigits > 0 &&
                (ComposeDouble(whole, fraction, fractionDigits, negativeNumber, &f) ||
                 ComposeParts(whole, fraction, fractionDigits, negativeNumber, &f));
      }
#endif
      if (!plain) f = ParseFloat(b, e);
      kind = kLineFloat;
      memcpy(&value, &f, sizeof value);
    }
  }
  out->meta = static_cast<uint32_t>(p - base) | static_cast<uint32_t>(n) << 20 | kind << 28;
  out->value = value;
}

#ifdef VK_SSE2_LINE_ENDS
// A line of fewer than 16 characters, found in the 16 bytes loaded at p (which may run past
// it): n characters, the masks of its digits and blanks. Integers of the common form, and
// plain decimals as the fast paths take them, are read here; lines that cannot start a
// number read as 0; the rest (handles, exponents, "+.5") are read from the text when asked.
// True when the line is in the three columns of a group code.
inline __attribute__((always_inline)) bool PrepareShortLine(AheadLine* out, const char* base, const char* p,
                                                            int32_t n, __m128i bytes) {
  const char c0 = p[0];
  if (n > 0 && !Digit(c0) && !Blank(c0) && c0 != '-' && c0 != '+' && c0 != '.') {
    // A name, a handle that starts with a letter, a marker: no number on it.
    out->meta = static_cast<uint32_t>(p - base) | static_cast<uint32_t>(n) << 20 | kLineInt << 28;
    out->value = 0;
    return false;
  }
  const uint32_t mask = (1u << n) - 1;
  const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const uint32_t digits =
      static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values))) &
      mask;
  uint32_t kind = kLineInt;
  uint32_t value = 0;
  const bool code = n == 3 && (digits & 4) && ((digits & 3) == 3 || (p[0] == ' ' && ((digits & 2) || p[1] == ' ')));
  if (code) {
    // The three columns of a group code: up to two blanks, then digits.
    value = static_cast<uint32_t>(p[2] - '0');
    if (digits & 2) value += 10 * static_cast<uint32_t>(p[1] - '0');
    if (digits & 1) value += 100 * static_cast<uint32_t>(p[0] - '0');
  } else if (digits == mask && n > 0 && n <= 9) {
    value = WordDigitsValue(p, n);
    kind = value < (1u << 24) ? kLineInt : kLineIntOnly;
  } else {
    const uint32_t blanks = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(
                                _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))))) &
                            mask;
    const uint32_t kept = mask & ~blanks;
    if (kept != 0) {
      const int32_t first = __builtin_ctz(kept);
      const int32_t end = 32 - __builtin_clz(kept);  // one past the last kept character
      const char c = p[first];
      if (Digit(c) || c == '-' || c == '+' || c == '.') {
        const int32_t start = first + (c == '-' || c == '+' ? 1 : 0);
        const uint32_t body = (end == 32 ? ~0u : (1u << end) - 1) & ~((1u << start) - 1);
        const bool negative = c == '-';
        kind = kLineText;
        if (body != 0 && (digits & body) == body && end - start <= 9) {
          const uint32_t v = WordDigitsValue(p + start, end - start);
          value = negative ? 0u - v : v;
          kind = v < (1u << 24) && !(negative && v == 0) ? kLineInt : kLineIntOnly;
        } else if (c != '+') {
          const uint32_t dots = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')))) & body;
          if (dots != 0 && (dots & (dots - 1)) == 0 && ((digits | dots) & body) == body) {
            const int32_t dot = __builtin_ctz(dots);
            const int32_t wholeDigits = dot - start;
            const int32_t fractionDigits = end - dot - 1;
            float f;
            if (wholeDigits <= 9 && fractionDigits <= 9 && wholeDigits + fractionDigits > 0) {
              const uint32_t whole = WordDigitsValue(p + start, wholeDigits);
              const uint32_t fraction = WordDigitsValue(p + dot + 1, fractionDigits);
              if (ComposeDouble(whole, fraction, fractionDigits, negative, &f) ||
                  ComposeParts(whole, fraction, fractionDigits, negative, &f)) {
                kind = kLineFloat;
                memcpy(&value, &f, sizeof value);
              }
            }
          }
        }
      }
    }
  }
  out->meta = static_cast<uint32_t>(p - base) | static_cast<uint32_t>(n) << 20 | kind << 28;
  out->value = value;
  return code;
}

// A plain decimal ended by LF or CR LF at p, at least 32 bytes before the end of the piece,
// read as the reader's own fast path reads it: the line's record, and the bytes it takes with
// its line end; 0 for anything else. A number without a point is an integer.
inline __attribute__((always_inline)) int32_t PlainNumberAt(const char* p, __m128i bytes, AheadLine* out,
                                                           const char* base) {
  PlainDecimal d;
  if (ReadPlainDecimal(p, bytes, &d) <= 0) return 0;
  const uint32_t meta = static_cast<uint32_t>(p - base) | static_cast<uint32_t>(d.length) << 20;
  if (!d.point) {
    out->meta = meta | (d.whole < (1u << 24) && !(d.negative && d.whole == 0) ? kLineInt : kLineIntOnly) << 28;
    out->value = d.negative ? 0u - d.whole : d.whole;
    return d.taken;
  }
  float f;
  if (!ComposePlain(d, &f)) return 0;
  out->meta = meta | kLineFloat << 28;
  memcpy(&out->value, &f, sizeof f);
  return d.taken;
}

// A group code in its three columns ("  0", " 10", "330") ended by LF or CR LF at p, at least
// five bytes before the end of the piece: its number and the bytes it takes; 0 otherwise.
inline __attribute__((always_inline)) int32_t CodeAt(const char* p, uint32_t* code) {
  uint32_t word;
  memcpy(&word, p, sizeof word);
  int32_t skip;
  if ((word >> 24) == '\n') {
    skip = 4;
  } else if ((word >> 24) == '\r' && p[4] == '\n') {
    skip = 5;
  } else {
    return 0;
  }
  const uint32_t b0 = word & 0xFFu;
  const uint32_t b1 = (word >> 8) & 0xFFu;
  const uint32_t d0 = b0 - '0';
  const uint32_t d1 = b1 - '0';
  const uint32_t d2 = ((word >> 16) & 0xFFu) - '0';
  if (d2 > 9) return 0;
  uint32_t v = d2;
  if (d1 <= 9) {
    v += 10 * d1;
    if (d0 <= 9) {
      v += 100 * d0;
    } else if (b0 != ' ') {
      return 0;
    }
  } else if (b1 != ' ' || b0 != ' ') {
    return 0;
  }
  *code = v;
  return skip;
}
#endif

// Splits a piece into lines as NextLine would: LF, CR LF and a lone CR end a line, a CR LF
// pair split between pieces is one line end, and a line is cut at kLineLimit characters.
// The unfinished line at its end is carried in front of the next piece; at the end of the
// file it is a line of its own; a failed read loses it.
// The first byte after the line end at `end`: LF, CR, or CR LF as one. A CR that ends the
// piece may have its LF at the start of the next.
inline const char* PastLineEnd(const char* end, const char* stop, bool* skipLf) {
  const char* p = end + 1;
  if (*end == '\r') {
    if (p < stop) {
      if (*p == '\n') ++p;
    } else {
      *skipLf = true;
    }
  }
  return p;
}

__attribute__((noinline)) void ScanPiece(Ahead* a, AheadSlot* slot, bool sse2) {
  slot->count = 0;
  slot->last = slot->got <= 0;
  if (slot->got < 0) return;
  char* const piece = slot->text + kCarryRoom;
  const char* p = piece - a->carryLength;
  memcpy(piece - a->carryLength, a->carry, static_cast<size_t>(a->carryLength));
  const char* const stop = piece + slot->got;
  AheadLine* out = slot->lines;
  if (slot->got == 0) {
    if (a->carryLength > 0) PrepareLine(out++, slot->text, p, a->carryLength);
    a->carryLength = 0;
    slot->count = static_cast<int32_t>(out - slot->lines);
    return;
  }
  if (a->skipLf) {  // the carried line is empty then: the CR ended the last piece
    a->skipLf = false;
    if (*p == '\n') ++p;
  }
  bool codeLine = a->codeLine;
  const bool prefetchWrite = a->prefetchWrite;
  for (;;) {
    // The caller's thread has read these lines' places before, and holds them in its cache:
    // each write must first take its cache line from there, which stalls the writes while
    // the two threads run on cores far apart (on another chiplet). Asked for half a
    // kilobyte ahead, the lines come in ready for the writes.
    if (prefetchWrite) PrefetchForWrite(reinterpret_cast<uintptr_t>(out) + kWriteAhead);
#ifdef VK_SSE2_LINE_ENDS
    if (sse2) {
      // Lines take turns, a group code and its value, and nearly every code is written in
      // three columns and nearly every number plainly: after a code a plain number is tried
      // first, after anything else a code (a wrong guess costs only the try).
      if (!codeLine) {
        uint32_t code;
        const int32_t taken = stop - p >= 5 ? CodeAt(p, &code) : 0;
        if (taken) {
          out->meta = static_cast<uint32_t>(p - slot->text) | 3u << 20 | kLineInt << 28;
          out->value = code;
          ++out;
          p += taken;
          codeLine = true;
          if (p == stop) break;
          continue;
        }
      }
      // Most lines are short: their end and their number come from one load. The piece's
      // text is followed by room enough for it.
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if (codeLine && stop - p >= 32) {
        const int32_t taken = PlainNumberAt(p, bytes, out, slot->text);
        if (taken) {
          ++out;
          p += taken;
          codeLine = false;
          continue;
        }
      }
      uint32_t ends = static_cast<uint32_t>(_mm_movemask_epi8(
          _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')))));
      const int32_t room = static_cast<int32_t>(stop - p);
      if (room < 16) ends &= (1u << room) - 1;
      if (ends != 0) {
        const int32_t n = __builtin_ctz(ends);
        codeLine = PrepareShortLine(out++, slot->text, p, n, bytes);
        p = PastLineEnd(p + n, stop, &a->skipLf);
        if (p == stop) break;
        continue;
      }
      if (room < 16) break;
    }
#endif
    const char* const end = FindLineEndText(p, stop, sse2);
    if (end == stop) break;
    const int32_t n = static_cast<int32_t>(end - p);
    PrepareLine(out++, slot->text, p, n < kLineLimit ? n : kLineLimit);
    codeLine = false;
    p = PastLineEnd(end, stop, &a->skipLf);
  }
  a->codeLine = codeLine;
  const int32_t rest = static_cast<int32_t>(stop - p);
  a->carryLength = rest < kLineLimit ? rest : kLineLimit;
  memcpy(a->carry, p, static_cast<size_t>(a->carryLength));
  slot->count = static_cast<int32_t>(out - slot->lines);
}

#ifdef VK_READ_AHEAD
void ScanPieces(Ahead* a, bool sse2) {
#if defined(__i386__) || defined(__x86_64__)
  __asm__ volatile("fldcw %0" : : "m"(a->x87Control));
#  ifdef __SSE__
  _mm_setcsr(a->sseControl);
#  endif
#endif
  for (int32_t i = 0;; i = i + 1 == kAheadSlots ? 0 : i + 1) {
    AheadSlot* slot = &a->slots[i];
    if (!AwaitPiece(a, slot)) return;
    ScanPiece(a, slot, sse2);
    const bool last = slot->last;
    if (!LinesReady(a, slot) || last) return;
  }
}
#endif

void StopAhead(Ahead* a) {
  if (a->thread.joinable()) {
    StopThread(a);
    a->thread.join();
  }
  free(a->memory);
  delete a;
}

// The first line of the next piece that has any, once the caller has taken every line of
// the one before; null after the last line.
__attribute__((noinline)) const AheadLine* NextPiece(ReaderState* s) {
  Ahead* const a = s->ahead;
  for (;;) {
    if (a->done) return nullptr;
    AheadSlot* slot = &a->slots[a->taking];
    if (a->holding) {
      a->holding = false;
      s->next = s->last = nullptr;
      if (slot->last) {
        a->done = true;
        return nullptr;
      }
      EmptySlot(a, slot);
      a->taking = a->taking + 1 == kAheadSlots ? 0 : a->taking + 1;
      continue;
    }
    if (!AwaitLines(a, slot)) {
      a->done = true;
      return nullptr;
    }
    a->holding = true;
    s->aheadText = slot->text;
    s->next = slot->lines;
    s->last = slot->lines + slot->count;
    if (slot->count > 0) return s->next;
  }
}

inline const AheadLine* TakeLine(ReaderState* s) {
  const AheadLine* line = s->next;
  if (line == s->last && !(line = NextPiece(s))) return nullptr;
  s->next = line + 1;
  return line;
}

inline const char* LineText(const ReaderState* s, const AheadLine* line) {
  return s->aheadText + (line->meta & 0xFFFFFu);
}
inline int32_t LineLength(const AheadLine* line) { return static_cast<int32_t>((line->meta >> 20) & 0xFFu); }
inline uint32_t LineKind(const AheadLine* line) { return line->meta >> 28; }

// Starts the thread with the unfinished line [s->pos, s->end) of the block in front of the
// file's next bytes; false, with nothing changed, when memory or a thread cannot be had.
bool StartAhead(ReaderState* s) {
#ifndef VK_READ_AHEAD
  if (s) return false;
#endif
  Ahead* a = new (std::nothrow) Ahead;
  if (!a) return false;
  constexpr size_t kSlotBytes = kAheadTextBytes + sizeof(AheadLine) * kAheadLines;
  a->memory = malloc(kSlotBytes * kAheadSlots);
  if (!a->memory) {
    delete a;
    return false;
  }
  for (int32_t i = 0; i < kAheadSlots; ++i) {
    char* const base = static_cast<char*>(a->memory) + kSlotBytes * static_cast<size_t>(i);
    a->slots[i].lines = reinterpret_cast<AheadLine*>(base);
    a->slots[i].text = base + sizeof(AheadLine) * kAheadLines;
    a->slots[i].state = kSlotEmpty;
  }
  a->file = s->file;
  a->piece = s->aheadPiece > 0 && s->aheadPiece < kAheadBytes ? s->aheadPiece : kAheadBytes;
  const int32_t left = s->end - s->pos;
  a->carryLength = left < kLineLimit ? left : kLineLimit;
  memcpy(a->carry, s->block + s->pos, static_cast<size_t>(a->carryLength));
  a->skipLf = (s->flags & kSkipLf) != 0;
  a->prefetchWrite = HavePrefetchWrite();
#if defined(__i386__) || defined(__x86_64__)
  __asm__ volatile("fnstcw %0" : "=m"(a->x87Control));
#  ifdef __SSE__
  a->sseControl = _mm_getcsr();
#  endif
#endif
#ifdef VK_READ_AHEAD
  try {
    a->thread = std::thread(ScanPieces, a, s->sse2);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
#endif
  if (!a->thread.joinable()) {
    StopAhead(a);
    return false;
  }
  s->ahead = a;
  s->pos = s->end = 0;
  s->flags = 0;
  return true;
}

int32_t ReadAheadFromHere(ReaderState* s, const char** text, int32_t* length) {
  if (!StartAhead(s)) return -1;
  const AheadLine* line = TakeLine(s);
  if (!line) return 0;
  *text = LineText(s, line);
  *length = LineLength(line);
  return 1;
}

// The numbers of a prepared line, as vkReadInt and vkReadFloat give them: prepared by the
// thread where it could, read from the line's text where it could not.
int32_t LineInt(const ReaderState* s, const AheadLine* line) {
  const uint32_t kind = LineKind(line);
  if (kind == kLineInt || kind == kLineIntOnly) return static_cast<int32_t>(line->value);
  const char* text = LineText(s, line);
  return ParseInt(text, text + LineLength(line));
}

float LineFloat(const ReaderState* s, const AheadLine* line) {
  const uint32_t kind = LineKind(line);
  if (kind == kLineInt) return static_cast<float>(static_cast<int32_t>(line->value));
  if (kind == kLineFloat) {
    float value;
    memcpy(&value, &line->value, sizeof value);
    return value;
  }
  const char* text = LineText(s, line);
  return ParseFloat(text, text + LineLength(line));
}

// The read operations once the thread has taken over: the next line's number, or 0 (and a
// zero number) when there is no line.
template <typename Number, Number (*Read)(const ReaderState*, const AheadLine*)>
__attribute__((noinline)) int32_t AheadReadNumber(ReaderState* s, Number* value) {
  const AheadLine* line = TakeLine(s);
  if (value) *value = line ? Read(s, line) : Number{0};
  return line ? 1 : 0;
}

int32_t AheadReadInt(ReaderState* s, int32_t* value) { return AheadReadNumber<int32_t, LineInt>(s, value); }
int32_t AheadReadFloat(ReaderState* s, float* value) { return AheadReadNumber<float, LineFloat>(s, value); }

__attribute__((noinline)) int32_t AheadReadLine(ReaderState* s, char* buffer, bool trim) {
  const AheadLine* line = TakeLine(s);
  if (!line) {
    if (buffer) buffer[0] = '\0';
    return 0;
  }
  if (!buffer) return 1;
  const char* text = LineText(s, line);
  const char* end = text + LineLength(line);
  if (trim) Trim(&text, &end);
  const size_t kept = static_cast<size_t>(end - text);
  memcpy(buffer, text, kept);
  buffer[kept] = '\0';
  return 1;
}

__attribute__((noinline)) int32_t ReadIntSlow(GroupReader* reader, int32_t* value) {
  if (!reader) return 0;
  if (reader->pushedBack) {
    reader->pushedBack = 0;
    if (value) *value = reader->pushedCode;
    return 1;
  }
  ReaderState* s = State(reader);
  if (s && s->ahead) {
    const AheadLine* line = s->next;
    if (line != s->last && LineKind(line) <= kLineIntOnly) {
      s->next = line + 1;
      if (value) *value = static_cast<int32_t>(line->value);
      return 1;
    }
    return AheadReadInt(s, value);
  }
  int32_t code = 0;
  if (s && ThreeColumnCode(s, &code)) {
    if (value) *value = code;
    return 1;
  }
  return ReadIntLine(s, value);
}

__attribute__((noinline)) int32_t ReadFloatSlow(GroupReader* reader, float* value) {
  ReaderState* s = State(reader);
  if (s && s->ahead) {
    const AheadLine* line = s->next;
    if (line != s->last && LineKind(line) == kLineFloat) {
      s->next = line + 1;
      if (value) memcpy(value, &line->value, sizeof *value);
      return 1;
    }
    return AheadReadFloat(s, value);
  }
  float plain;
  if (s && PlainFloatLine(s, &plain)) {
    if (value) *value = plain;
    return 1;
  }
  return ReadFloatLine(s, value);
}

// The common case of each read, once the thread reads ahead: the next prepared line, when it
// holds what is asked. Everything else (a pushed-back code, a line to be read from its text,
// the end of a piece, a reader that does not read ahead) goes the longer way.
inline const AheadLine* PreparedLine(GroupReader* reader) {
  if (!reader || reader->pushedBack) return nullptr;
  const ReaderState* s = static_cast<const ReaderState*>(reader->state);
  if (!s || s->next == s->last) return nullptr;
  return s->next;
}

inline void PassPrepared(GroupReader* reader) { ++static_cast<ReaderState*>(reader->state)->next; }

// The common case of vkReadText and vkReadString once the thread reads ahead: the next
// prepared line is shorter than 16 characters (and, for a string, has no blank at either
// end), copied with one load and one store; the buffer holds the whole store, and the
// piece's text has room after its last line. A pushed-back code does not count here, as it
// does not for a line read as text. False leaves the read to the longer way.
inline bool CopyShortPrepared(GroupReader* reader, char* buffer, bool trim) {
  ReaderState* s = reader && buffer ? static_cast<ReaderState*>(reader->state) : nullptr;
  if (!s || s->next == s->last) return false;
  const AheadLine* line = s->next;
  const uint32_t n = (line->meta >> 20) & 0xFFu;
  if (n >= 16) return false;
  const char* text = s->aheadText + (line->meta & 0xFFFFFu);
  if (trim && n > 0 && (Blank(text[0]) || Blank(text[n - 1]))) return false;
#ifdef VK_SSE2_LINE_ENDS
  _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer), _mm_loadu_si128(reinterpret_cast<const __m128i*>(text)));
#else
  memcpy(buffer, text, n);
#endif
  buffer[n] = '\0';
  s->next = line + 1;
  return true;
}

// The setting of reader_hooks.h for readers opened on this thread.
thread_local int32_t tAheadPieces = 0;

// A closed reader's state, with its 1 MiB block, is kept for the next reader to open, up to
// one for each processor (at most kKeptStates): a batch of loads on several threads then
// does not map, fault in and unmap a fresh block for each file, which costs every thread of
// the process a flush of its address translations. Kept for the life of the process.
constexpr int32_t kKeptStates = 16;

#ifdef VK_READ_AHEAD
struct KeptStates {
  std::mutex lock;
  ReaderState* states[kKeptStates];
  int32_t count = 0;
  int32_t limit = 0;
};

KeptStates* Kept() {
  static KeptStates* kept = [] {
    auto* k = new (std::nothrow) KeptStates;
    const int32_t processors = static_cast<int32_t>(std::thread::hardware_concurrency());
    if (k) k->limit = std::max(1, std::min(kKeptStates, processors));
    return k;
  }();
  return kept;
}

ReaderState* TakeKeptState() {
  KeptStates* kept = Kept();
  if (!kept) return nullptr;
  std::lock_guard<std::mutex> hold(kept->lock);
  return kept->count > 0 ? kept->states[--kept->count] : nullptr;
}

bool KeepState(ReaderState* s) {
  KeptStates* kept = Kept();
  if (!kept) return false;
  std::lock_guard<std::mutex> hold(kept->lock);
  if (kept->count == kept->limit) return false;
  kept->states[kept->count++] = s;
  return true;
}
#else
// Without threads there is one load at a time, and nothing to gain.
ReaderState* TakeKeptState() { return nullptr; }
bool KeepState(ReaderState*) { return false; }
#endif

}  // namespace

extern "C" {

void vkReaderInit(GroupReader* reader) {
  if (!reader) return;
  reader->state = nullptr;
  reader->file = -1;
  reader->pushedBack = 0;
  reader->pushedCode = 0;
}

int32_t vkReaderOpen(GroupReader* reader, int32_t file) {
  if (vk::FaultStrikes(kVkFaultReaderOpen)) return -1;
  if (!reader) return -1;
  vkReaderClose(reader);
  ReaderState* s = TakeKeptState();
  if (!s) s = static_cast<ReaderState*>(malloc(sizeof(ReaderState)));
  if (!s) return -1;
  s->next = nullptr;
  s->last = nullptr;
  s->aheadText = nullptr;
  s->ahead = nullptr;
  s->mayReadAhead = tAheadPieces >= 0;
  s->aheadPiece = tAheadPieces;
  s->file = file;
  s->pos = 0;
  s->end = 0;
  s->atEnd = false;
  s->flags = 0;
  s->sse2 = HaveSse2();
  s->binary = nullptr;
  reader->state = s;
  reader->file = file;
  reader->pushedBack = 0;
  reader->pushedCode = 0;
  return 1;
}

int32_t vkReaderOpenBinary(GroupReader* reader, int32_t file) {
  const int32_t status = vkReaderOpen(reader, file);
  if (status != 1) return status;
  ReaderState* s = State(reader);
  s->mayReadAhead = false;
  s->binary = vk::OpenBinaryGroups(file);
  if (!s->binary) {
    vkReaderClose(reader);
    return -1;
  }
  return 1;
}

void vkReaderClose(GroupReader* reader) {
  if (!reader) return;
  if (ReaderState* s = State(reader)) {
    if (s->ahead) StopAhead(s->ahead);
    vk::CloseBinaryGroups(s->binary);
    if (!KeepState(s)) free(s);
  }
  reader->state = nullptr;
  reader->pushedBack = 0;
}

int32_t vkReadInt(GroupReader* reader, int32_t* value) {
  const AheadLine* line = PreparedLine(reader);
  if (line && value && LineKind(line) <= kLineIntOnly) {
    *value = static_cast<int32_t>(line->value);
    PassPrepared(reader);
    return 1;
  }
  return ReadIntSlow(reader, value);
}

int32_t vkReadFloat(GroupReader* reader, float* value) {
  const AheadLine* line = PreparedLine(reader);
  if (line && value && LineKind(line) == kLineFloat) {
    memcpy(value, &line->value, sizeof *value);
    PassPrepared(reader);
    return 1;
  }
  return ReadFloatSlow(reader, value);
}

int32_t vkReadText(GroupReader* reader, char* buffer) {
  if (CopyShortPrepared(reader, buffer, false)) return 1;
  return ReadLineInto(reader, buffer, false);
}

int32_t vkReadString(GroupReader* reader, char* buffer) {
  if (CopyShortPrepared(reader, buffer, true)) return 1;
  return ReadLineInto(reader, buffer, true);
}

void vkReaderAheadPieces(int32_t bytes) { tAheadPieces = bytes < -1 ? -1 : bytes; }

int32_t vkUnreadGroup(GroupReader* reader, int32_t code) {
  if (!reader || reader->pushedBack) return 0;
  reader->pushedBack = 1;
  reader->pushedCode = code;
  return 1;
}

}  // extern "C"

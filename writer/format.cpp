// Formatted output of the writer. Numbers go through std::to_chars, which always writes
// the C locale's '.', where snprintf would follow LC_NUMERIC and give "1,500000" in a host
// that called setlocale(LC_ALL, "de_DE.UTF-8"). Fixed notation with precision 6 is
// exactly what "%f" prints.
#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include <charconv>
#include <limits>
#include <system_error>

#include "host/status.h"
#include "writer/writer.h"

namespace {

// The longest "%f" of any double: sign, 309 integer digits, the point, six decimals.
constexpr int32_t kLongestFixed = 1 + std::numeric_limits<double>::max_exponent10 + 1 + 1 + 6;
static_assert(kFormatBufferSize >= kLongestFixed, "one number always fits an empty buffer");

// The decimal digits of v, most significant first; returns the end.
char* PutDecimal(char* out, uint32_t v) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// "%f" of a value that is exactly a float (what the drawing stores), without the general
// conversion: the value is m * 2^e with m below 2^24, so integer arithmetic gives the six
// decimals and their rounding (to nearest, ties to even, as printf and to_chars round)
// exactly. False leaves any other value (not a float, beyond 2^31, below 2^-17, not a
// number) to to_chars. out needs room for 20 characters.
bool FixedSixOfFloat(double value, char* out, char** end) {
  const float single = static_cast<float>(value);
  uint32_t bits;
  memcpy(&bits, &single, sizeof bits);  // through memory: no excess precision is kept
  float stored;
  memcpy(&stored, &bits, sizeof stored);
  if (!(static_cast<double>(stored) == value)) return false;
  const uint32_t biased = (bits >> 23) & 0xFFu;
  if ((biased == 0 || biased == 0xFFu) && (bits & 0x7FFFFFFFu) != 0) return false;
  uint32_t integer = 0;
  uint32_t fraction = 0;  // millionths
  if (biased != 0) {
    const uint32_t mantissa = (bits & 0x7FFFFFu) | 0x800000u;
    const int32_t exponent = static_cast<int32_t>(biased) - 150;
    if (exponent >= 0) {
      if (exponent > 7) return false;
      integer = mantissa << exponent;
    } else {
      const int32_t shift = -exponent;
      if (shift > 40) return false;
      integer = shift < 24 ? mantissa >> shift : 0;
      const uint64_t rest = shift < 24 ? mantissa & ((1u << shift) - 1) : mantissa;
      const uint64_t scaled = rest * 1000000u;
      uint64_t q = scaled >> shift;
      const uint64_t r = scaled & ((uint64_t{1} << shift) - 1);
      const uint64_t half = uint64_t{1} << (shift - 1);
      if (r > half || (r == half && (q & 1) != 0)) ++q;
      if (q == 1000000u) {
        q = 0;
        ++integer;
      }
      fraction = static_cast<uint32_t>(q);
    }
  }
  if (bits >> 31) *out++ = '-';
  out = PutDecimal(out, integer);
  *out++ = '.';
  for (int i = 5; i >= 0; --i) {
    out[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  *end = out + 6;
  return true;
}

// Fills the save's formatting buffer and hands it to vkWrite when it is full and at the
// end. After the first failed write it only keeps that status.
class FormatCursor {
 public:
  explicit FormatCursor(DxfWriter* state) : state_(state) {}

  void Put(char c) {
    if (used_ == kFormatBufferSize) Flush();
    if (status_ == kStatusOk) state_->format[used_++] = c;
  }

  void Put(const char* bytes, size_t count) {
    while (count > 0 && status_ == kStatusOk) {
      if (used_ == kFormatBufferSize && !Flush()) return;
      size_t take = static_cast<size_t>(kFormatBufferSize - used_);
      if (take > count) take = count;
      memcpy(state_->format + used_, bytes, take);
      used_ += static_cast<int32_t>(take);
      bytes += take;
      count -= take;
    }
  }

  template <typename... Options>
  void PutNumber(Options... options) {
    if (status_ != kStatusOk) return;
    char* const end = state_->format + kFormatBufferSize;
    std::to_chars_result r = std::to_chars(state_->format + used_, end, options...);
    if (r.ec == std::errc::value_too_large) {
      if (!Flush()) return;
      r = std::to_chars(state_->format, end, options...);
    }
    if (r.ec == std::errc()) used_ = static_cast<int32_t>(r.ptr - state_->format);
  }

  void PutFixedSix(double value) {
    char digits[24];
    char* end = nullptr;
    if (FixedSixOfFloat(value, digits, &end)) {
      Put(digits, static_cast<size_t>(end - digits));
    } else {
      PutNumber(value, std::chars_format::fixed, 6);
    }
  }

  // Hands over what is left; the status of the whole formatted write.
  int32_t Finish() {
    if (used_ > 0) Flush();
    return status_;
  }

 private:
  bool Flush() {
    if (status_ != kStatusOk) return false;
    const int32_t status = vkWrite(&state_->output, state_->format, used_);
    used_ = 0;
    if (status != kStatusOk) status_ = status;
    return status_ == kStatusOk;
  }

  DxfWriter* state_;
  int32_t used_ = 0;
  int32_t status_ = kStatusOk;
};

}  // namespace

int32_t WriteFormatted(DxfWriter* state, const char* format, ...) {
  FormatCursor out(state);
  va_list values;
  va_start(values, format);
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out.Put(*p);
      continue;
    }
    switch (p[1]) {
      case 'd':
        out.PutNumber(static_cast<int32_t>(va_arg(values, int)));
        break;
      case 'f':
        out.PutFixedSix(va_arg(values, double));
        break;
      case 's':
        if (const char* text = va_arg(values, const char*)) out.Put(text, strlen(text));
        break;
      case '%':
        out.Put('%');
        break;
      default:  // not a conversion of ours: the characters as they stand
        out.Put('%');
        continue;
    }
    ++p;
  }
  va_end(values);
  return out.Finish();
}

int32_t WriteTextGroup(DxfWriter* state, const char* text) {
  FormatCursor out(state);
  out.Put("1\n", 2);
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p < 0x20) {
      out.Put('^');
      out.Put(static_cast<char>(*p + 64));
    } else {
      out.Put(static_cast<char>(*p));
    }
  }
  out.Put('\n');
  return out.Finish();
}

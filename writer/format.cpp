// Formatted output of the writer. Numbers go through std::to_chars, which always writes
// the C locale's '.', where snprintf would follow LC_NUMERIC and give "1,500000" in a host
// that called setlocale(LC_ALL, "de_DE.UTF-8"). Fixed notation with precision 6 is
// exactly what "%f" prints.
#include <stdarg.h>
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
        out.PutNumber(va_arg(values, double), std::chars_format::fixed, 6);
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

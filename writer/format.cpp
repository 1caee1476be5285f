// Formatted output of the writer. Integers and the floats the drawing stores are written
// digit by digit (format.h), any other double by std::to_chars; both always write the C
// locale's '.', where snprintf would follow LC_NUMERIC and give "1,500000" in a host that
// called setlocale(LC_ALL, "de_DE.UTF-8"). Fixed notation with precision 6 is exactly what
// "%f" prints.
#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include <charconv>
#include <limits>
#include <system_error>

#include "host/status.h"
#include "writer/format.h"
#include "writer/writer.h"

static_assert(kFormatBufferSize >= kLongestFixed, "one number always fits an empty buffer");
static_assert(kLongestFixed >= std::numeric_limits<double>::max_exponent10 + 9);

char* FixedSixOfDouble(double value, char* out) {
  const std::to_chars_result r = std::to_chars(out, out + kLongestFixed, value, std::chars_format::fixed, 6);
  return r.ec == std::errc() ? r.ptr : out;
}

int32_t WriteFormatted(DxfWriter* state, const char* format, ...) {
  FormatCursor out(state);
  va_list values;
  va_start(values, format);
  const char* p = format;
  for (;;) {
    const char* run = p;
    while (*p != '\0' && *p != '%') ++p;
    if (p != run) out.Put(run, static_cast<size_t>(p - run));
    if (*p == '\0') break;
    switch (p[1]) {
      case 'd':
        out.PutInteger(static_cast<int32_t>(va_arg(values, int)));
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
        ++p;
        continue;
    }
    p += 2;
  }
  va_end(values);
  return out.Finish();
}

int32_t WriteTextGroup(DxfWriter* state, const char* text) {
  FormatCursor out(state);
  out.Put("1\n");
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (;;) {
    const unsigned char* run = p;
    while (*p >= 0x20) ++p;
    if (p != run) out.Put(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (*p == '\0') break;
    out.Put('^');
    out.Put(static_cast<char>(*p + 64));
    ++p;
  }
  out.Put('\n');
  return out.Finish();
}

// The encoding of a file's texts, for the CAD drawing mode: files before AC1021 hold them in
// the code page $DWGCODEPAGE names, later ones in UTF-8, and every version may carry the
// escapes \U+XXXX (a Unicode character) and \M+nXXXX (a double-byte character of one of
// five East Asian code pages). Texts reach the main drawing as UTF-8.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#  include "host/platform.h"
#else
#  include <iconv.h>
#endif

#include "host/rk.h"
#include "host/status.h"
#include "reader/context.h"

namespace {

enum : int32_t {
  kVariableNone = 0,
  kVariableVersion = 1,   // $ACADVER, group 1
  kVariableCodePage = 2,  // $DWGCODEPAGE, group 3
};

constexpr char kFirstUtf8Version[] = "AC1021";
constexpr int32_t kDefaultCodePage = 1252;
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD, for bytes no character stands for

// A DXF code page name as the converter names it, and whether its characters take more
// than one byte. Names of the form ANSI_n and DOSn are the code page n.
struct CodePageName {
  const char* dxf;
  const char* converter;
  int32_t windows;  // the Windows code page number
  bool multiByte;
};
constexpr CodePageName kNamedCodePages[] = {
    {"BIG5", "BIG5", 950, true},           {"GB2312", "GB2312", 936, true},
    {"KSC5601", "EUC-KR", 949, true},      {"JOHAB", "JOHAB", 1361, true},
    {"MACINTOSH", "MACINTOSH", 10000, false},
};
constexpr int32_t kMultiByteCodePages[] = {932, 936, 949, 950, 1361};
// The code pages of \M+n, n from 1 to 5.
constexpr int32_t kEscapeCodePages[] = {932, 950, 949, 1361, 936};

struct Encoding {
  char converter[32];
  int32_t windows;
  bool multiByte;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int32_t HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The number of four hexadecimal digits at p, or -1.
int32_t Hex4(const char* p) {
  int32_t v = 0;
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t d = HexValue(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool MultiBytePage(int32_t number) {
  for (int32_t page : kMultiByteCodePages) {
    if (page == number) return true;
  }
  return false;
}

void NumberedCodePage(int32_t number, Encoding* e) {
  snprintf(e->converter, sizeof e->converter, "CP%d", static_cast<int>(number));
  e->windows = number;
  e->multiByte = MultiBytePage(number);
}

// The digits of a code page named ANSI_n or DOSn, or null.
const char* CodePageDigits(const char* name) {
  const char* digits = nullptr;
  if (strncasecmp(name, "ANSI_", 5) == 0) digits = name + 5;
  if (strncasecmp(name, "DOS", 3) == 0) digits = name + 3;
  return digits && IsDigit(*digits) ? digits : nullptr;
}

bool IsIsoName(const char* name) { return strncasecmp(name, "ISO8859-", 8) == 0 && IsDigit(name[8]); }

// The encoding a $DWGCODEPAGE value names; Windows-1252 for an empty or unknown one.
void EncodingOf(const char* name, Encoding* e) {
  NumberedCodePage(kDefaultCodePage, e);
  if (const char* digits = CodePageDigits(name)) {
    const int32_t number = atoi(digits);
    if (number > 0 && number < 100000) NumberedCodePage(number, e);
    return;
  }
  if (IsIsoName(name)) {
    const int32_t part = atoi(name + 8);
    if (part >= 1 && part <= 16) {
      snprintf(e->converter, sizeof e->converter, "ISO-8859-%d", static_cast<int>(part));
      e->windows = 28590 + part;
    }
    return;
  }
  for (const CodePageName& named : kNamedCodePages) {
    if (EqualsNoCase(name, named.dxf)) {
      snprintf(e->converter, sizeof e->converter, "%s", named.converter);
      e->windows = named.windows;
      e->multiByte = named.multiByte;
      return;
    }
  }
}

// EncodingOf(name).multiByte, without naming the converter.
bool EncodingIsMultiByte(const char* name) {
  if (const char* digits = CodePageDigits(name)) {
    const int32_t number = atoi(digits);
    return number > 0 && number < 100000 ? MultiBytePage(number) : MultiBytePage(kDefaultCodePage);
  }
  if (IsIsoName(name)) return false;
  for (const CodePageName& named : kNamedCodePages) {
    if (EqualsNoCase(name, named.dxf)) return named.multiByte;
  }
  return MultiBytePage(kDefaultCodePage);
}

// The length of the UTF-8 sequence at p (1 to 4), or 0 when none starts there.
int32_t Utf8Sequence(const unsigned char* p) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  int32_t n;
  uint32_t code;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  for (int32_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10FFFF))) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  return n;
}

// Whether a text is valid UTF-8 holding at least one multi-byte sequence: no single-byte
// code page text looks like that, but a file that mislabels its UTF-8 texts does.
bool IsMultiByteUtf8(const char* text) {
  bool multi = false;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p;) {
    const int32_t n = Utf8Sequence(p);
    if (n == 0) return false;
    multi = multi || n > 1;
    p += n;
  }
  return multi;
}

bool AllAscii(const char* text) {
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p >= 0x80) return false;
  }
  return true;
}

char* PutUtf8(char* out, uint32_t code) {
  if (code < 0x80) {
    *out++ = static_cast<char>(code);
  } else if (code < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code >> 6));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code >> 12));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (code >> 18));
    *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// The converter from one code page to UTF-8, and the conversion of bytes through it: every
// byte (or byte pair) the code page gives no character for becomes U+FFFD. out has room for
// three bytes per input byte; returns the end of what was written.
#if defined(_WIN32)
struct Converter {
  UINT codePage;
};

bool OpenConverter(const Encoding& e, Converter* c) {
  c->codePage = static_cast<UINT>(e.windows);
  return IsValidCodePage(c->codePage) != 0;
}

void CloseConverter(Converter*) {}

char* Convert(Converter* c, const char* in, size_t length, char* out) {
  if (length == 0) return out;
  const int wide = MultiByteToWideChar(c->codePage, 0, in, static_cast<int>(length), nullptr, 0);
  if (wide <= 0) return out;
  auto* units = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * static_cast<size_t>(wide)));
  if (!units) return out;
  MultiByteToWideChar(c->codePage, 0, in, static_cast<int>(length), units, wide);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, units, wide, out, static_cast<int>(length * 3), nullptr, nullptr);
  free(units);
  return bytes > 0 ? out + bytes : out;
}
#else
struct Converter {
  iconv_t cd;
};

bool OpenConverter(const Encoding& e, Converter* c) {
  c->cd = iconv_open("UTF-8", e.converter);
  return c->cd != reinterpret_cast<iconv_t>(-1);
}

void CloseConverter(Converter* c) { iconv_close(c->cd); }

char* Convert(Converter* c, const char* in, size_t length, char* out) {
  char* input = const_cast<char*>(in);
  size_t inLeft = length;
  size_t outLeft = length * 3;
  iconv(c->cd, nullptr, nullptr, nullptr, nullptr);
  while (inLeft > 0) {
    if (iconv(c->cd, &input, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) break;
    // A byte that starts no character (or a pair cut off at the end): U+FFFD for it. The
    // replacement never takes more room than three bytes per byte left behind.
    if ((errno != EILSEQ && errno != EINVAL) || outLeft < 3) break;
    memcpy(out, kReplacement, 3);
    out += 3;
    outLeft -= 3;
    ++input;
    --inLeft;
    iconv(c->cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv(c->cd, nullptr, nullptr, &out, &outLeft);
  return out;
}
#endif

// The converter of the file's code page, opened at the first text that needs it and kept in
// the context until FreeLoadContext.
Converter* FileConverter(DxfLoadContext* context) {
  if (context->textDecoderTried) return static_cast<Converter*>(context->textDecoder);
  context->textDecoderTried = 1;
  auto* c = static_cast<Converter*>(rkAlloc(sizeof(Converter)));
  if (!c) return nullptr;
  Encoding e;
  EncodingOf(context->codePage, &e);
  if (!OpenConverter(e, c)) {
    Encoding fallback;
    NumberedCodePage(kDefaultCodePage, &fallback);  // an unknown code page reads as 1252
    if (!OpenConverter(fallback, c)) {
      rkFree(c);
      return nullptr;
    }
  }
  context->textDecoder = c;
  return c;
}

// Decodes the escapes \U+XXXX and \M+nXXXX of a UTF-8 text in place (each gives at most as
// many bytes as it takes). A doubled backslash is kept as it stands, for the MTEXT codes.
void DecodeEscapes(char* text) {
  char* out = text;
  const char* p = text;
  while (*p) {
    if (p[0] != '\\') {
      *out++ = *p++;
      continue;
    }
    if (p[1] == '\\') {
      *out++ = *p++;
      *out++ = *p++;
      continue;
    }
    if (p[1] == 'U' && p[2] == '+') {
      int32_t code = Hex4(p + 3);
      if (code >= 0) {
        int32_t used = 7;
        if (code >= 0xD800 && code <= 0xDBFF && p[7] == '\\' && p[8] == 'U' && p[9] == '+') {
          const int32_t low = Hex4(p + 10);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            used = 14;
          }
        }
        if (code >= 0xD800 && code <= 0xDFFF) {
          memcpy(out, kReplacement, 3);
          out += 3;
        } else if (code != 0) {
          out = PutUtf8(out, static_cast<uint32_t>(code));
        }
        p += used;
        continue;
      }
    }
    if (p[1] == 'M' && p[2] == '+' && p[3] >= '1' && p[3] <= '5') {
      const int32_t code = Hex4(p + 4);
      if (code >= 0) {
        Encoding e;
        NumberedCodePage(kEscapeCodePages[p[3] - '1'], &e);
        const char pair[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
        const size_t length = code > 0xFF ? 2 : 1;
        char converted[8];
        char* end = converted;
        Converter c;
        if (OpenConverter(e, &c)) {
          end = Convert(&c, length == 2 ? pair : pair + 1, length, converted);
          CloseConverter(&c);
        }
        const size_t n = static_cast<size_t>(end - converted);
        if (n > 0 && n <= 3) {
          memcpy(out, converted, n);
          out += n;
        } else {
          memcpy(out, kReplacement, 3);
          out += 3;
        }
        p += 8;
        continue;
      }
    }
    *out++ = *p++;
  }
  *out = '\0';
}

}  // namespace

void NoteHeaderText(DxfLoadContext* context, int32_t code, const char* value) {
  if (code == 9) {
    context->headerVariable = EqualsNoCase(value, "$ACADVER")       ? kVariableVersion
                              : EqualsNoCase(value, "$DWGCODEPAGE") ? kVariableCodePage
                                                                    : kVariableNone;
    return;
  }
  if (code == 1 && context->headerVariable == kVariableVersion) {
    context->textsUtf8 = strncasecmp(value, "AC", 2) == 0 && strcmp(value + 2, kFirstUtf8Version + 2) >= 0;
  } else if (code == 3 && context->headerVariable == kVariableCodePage) {
    snprintf(context->codePage, sizeof context->codePage, "%s", value);
  }
  context->headerVariable = kVariableNone;
}

namespace {

// The length of a text, and whether it is plain: ASCII without a backslash, which no
// conversion or escape changes. The bytes are looked at four at a time.
size_t ScanText(const char* text, bool* plain) {
  const size_t length = strlen(text);
  constexpr uint32_t kLow = 0x01010101u, kHigh = 0x80808080u, kSlashes = 0x5C5C5C5Cu;
  uint32_t flags = 0;  // the high bit of any byte that is not plain
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    uint32_t word;
    memcpy(&word, text + i, sizeof word);
    const uint32_t slash = word ^ kSlashes;  // a zero byte where a backslash was
    flags |= word | ((slash - kLow) & ~slash);
  }
  for (; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    flags |= c | (c == '\\' ? 0x80u : 0u);
  }
  *plain = (flags & kHigh) == 0;
  return length;
}

char* PlainCopy(const char* text, size_t length) {
  char* copy = static_cast<char*>(rkAlloc(static_cast<uint32_t>(length + 1)));
  if (copy) memcpy(copy, text, length + 1);
  return copy;
}

}  // namespace

char* DrawingTextCopy(DxfLoadContext* context, const VectorDrawing* drawing, const char* text) {
  // Texts of block definitions keep their bytes: they reach the main drawing through the
  // INSERTs that place them, which convert them there.
  if (context->drawMode != kDrawCad || drawing != &context->drawing) return PlainCopy(text, strlen(text));
  bool plain = true;
  const size_t length = ScanText(text, &plain);
  if (plain) return PlainCopy(text, length);
  if (length > 0x10000000u) return nullptr;
  char* copy = static_cast<char*>(rkAlloc(static_cast<uint32_t>(length * 3 + 1)));
  if (!copy) return nullptr;
  char* end = copy;
  // The code page's encoding is looked up only for a text that may be in it.
  bool inCodePage = !context->textsUtf8 && !AllAscii(text);
  if (inCodePage) inCodePage = !(!EncodingIsMultiByte(context->codePage) && IsMultiByteUtf8(text));
  Converter* c = inCodePage ? FileConverter(context) : nullptr;
  if (c) {
    end = Convert(c, text, length, copy);
  } else {
    memcpy(copy, text, length);
    end = copy + length;
  }
  *end = '\0';
  DecodeEscapes(copy);
  return copy;
}

const char* DrawingText(DxfLoadContext* context, const VectorDrawing* drawing, const char* text,
                        char** owned) {
  *owned = nullptr;
  bool plain = true;
  ScanText(text, &plain);
  if (plain) return text;  // what a copy would hold, in either mode
  *owned = DrawingTextCopy(context, drawing, text);
  return *owned;
}

void ReleaseTextEncoding(DxfLoadContext* context) {
  if (context->textDecoder) {
    auto* c = static_cast<Converter*>(context->textDecoder);
    CloseConverter(c);
    rkFree(c);
  }
  context->textDecoder = nullptr;
  context->textDecoderTried = 0;
  context->textsUtf8 = 0;
  context->headerVariable = 0;
  context->codePage[0] = '\0';
}

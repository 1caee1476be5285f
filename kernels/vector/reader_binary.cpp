// Binary DXF: each group is a code (one byte in files before R13, where 255 escapes a
// two-byte code; two bytes, little-endian, from R13 on) and a value whose form the code's
// range gives: a zero-terminated string, a 16-, 32- or 64-bit integer, a 64-bit double, a
// byte, or a chunk of bytes after a length byte. The decoder writes each group as the text
// form writes it, so the group reader reads a binary file like a text file.
#include "kernels/vector/reader_binary.h"

#include <stdlib.h>
#include <string.h>

#include <charconv>

#include "host/rk.h"

namespace vk {

namespace {

constexpr int32_t kInputSize = 1 << 16;  // bytes asked of rkRead at a time
constexpr int32_t kValueLimit = kVkTextBufferSize - 1;
constexpr uint8_t kCodeEscape = 255;     // before R13: a two-byte code follows

enum class ValueForm { kString, kDouble, kInt16, kInt32, kInt64, kByte, kChunk };

ValueForm FormOf(int32_t code) {
  auto in = [code](int32_t low, int32_t high) { return code >= low && code <= high; };
  if (in(10, 59) || in(110, 149) || in(210, 239) || in(460, 469) || in(1010, 1059)) return ValueForm::kDouble;
  if (in(60, 79) || in(170, 179) || in(270, 289) || in(370, 389) || in(400, 409) || in(1060, 1070)) {
    return ValueForm::kInt16;
  }
  if (in(90, 99) || in(420, 429) || in(440, 459) || code == 1071) return ValueForm::kInt32;
  if (in(160, 169)) return ValueForm::kInt64;
  if (in(290, 299)) return ValueForm::kByte;
  if (in(310, 319) || code == 1004) return ValueForm::kChunk;
  return ValueForm::kString;
}

}  // namespace

struct BinaryGroups {
  int32_t file;
  int32_t pos;
  int32_t end;
  bool atEnd;         // rkRead gave 0
  bool failed;        // rkRead gave a failure
  bool finished;      // the groups ended (or a group was cut short): nothing more is given
  int32_t codeBytes;  // 1 or 2; 0 until the first bytes are seen
  uint8_t input[kInputSize];
};

namespace {

bool Refill(BinaryGroups* g) {
  if (g->atEnd || g->failed) return false;
  const int32_t got = rkRead(g->file, g->input, kInputSize);
  g->pos = 0;
  g->end = 0;
  if (got < 0 || got > kInputSize) {
    g->failed = true;
    return false;
  }
  if (got == 0) {
    g->atEnd = true;
    return false;
  }
  g->end = got;
  return true;
}

bool Byte(BinaryGroups* g, uint8_t* b) {
  if (g->pos == g->end && !Refill(g)) return false;
  *b = g->input[g->pos++];
  return true;
}

// n bytes (at most 8), little-endian, into an unsigned 64-bit number.
inline bool Bytes(BinaryGroups* g, int32_t n, uint64_t* value) {
  if (g->end - g->pos >= 8) {
    // x86 is little-endian: the number lies in memory as the file holds it.
    uint64_t v;
    memcpy(&v, g->input + g->pos, sizeof v);
    *value = n == 8 ? v : v & ((uint64_t{1} << (8 * n)) - 1);
    g->pos += n;
    return true;
  }
  uint64_t v = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint8_t b;
    if (!Byte(g, &b)) return false;
    v |= static_cast<uint64_t>(b) << (8 * i);
  }
  *value = v;
  return true;
}

// Files before R13 write one-byte codes: their first group, 0/SECTION, opens with a zero
// byte and then the name; from R13 on the code 0 takes two zero bytes.
void ChooseCodeWidth(BinaryGroups* g) {
  if (g->pos == g->end) Refill(g);
  const int32_t left = g->end - g->pos;
  const uint8_t* p = g->input + g->pos;
  const bool oneByte = left >= 2 && ((p[0] == 0 && p[1] != 0) || p[0] == kCodeEscape);
  g->codeBytes = oneByte ? 1 : 2;
}

bool ReadCode(BinaryGroups* g, int32_t* code) {
  uint64_t v = 0;
  if (g->codeBytes == 1) {
    if (!Bytes(g, 1, &v)) return false;
    if (v == kCodeEscape && !Bytes(g, 2, &v)) return false;
  } else if (!Bytes(g, 2, &v)) {
    return false;
  }
  *code = static_cast<int32_t>(v);
  return true;
}

class Text {
 public:
  Text(uint8_t* at, int32_t room) : p_(at), room_(room) {}
  void Put(char c) {
    if (n_ < room_) p_[n_++] = static_cast<uint8_t>(c);
  }
  void Put(const char* s, const char* e) {
    for (; s < e; ++s) Put(*s);
  }
  template <typename T>
  void Number(T v) {
    char digits[40];
    const auto r = std::to_chars(digits, digits + sizeof digits, v);
    Put(digits, r.ptr);
  }
  int32_t size() const { return n_; }

 private:
  uint8_t* p_;
  int32_t room_;
  int32_t n_ = 0;
};

// One group's text at out; false, with nothing to keep, when the file ends inside it.
bool DecodeGroup(BinaryGroups* g, Text* text) {
  int32_t code = 0;
  if (!ReadCode(g, &code)) return false;
  // Codes in three columns, as text files write them.
  if (code < 100) text->Put(' ');
  if (code < 10) text->Put(' ');
  text->Number(code);
  text->Put('\n');

  uint64_t raw = 0;
  switch (FormOf(code)) {
    case ValueForm::kDouble: {
      if (!Bytes(g, 8, &raw)) return false;
      double v;
      memcpy(&v, &raw, sizeof v);
      text->Number(v);  // the shortest text that gives the double back
      break;
    }
    case ValueForm::kInt16:
      if (!Bytes(g, 2, &raw)) return false;
      text->Number(static_cast<int16_t>(raw));
      break;
    case ValueForm::kInt32:
      if (!Bytes(g, 4, &raw)) return false;
      text->Number(static_cast<int32_t>(raw));
      break;
    case ValueForm::kInt64:
      if (!Bytes(g, 8, &raw)) return false;
      text->Number(static_cast<int64_t>(raw));
      break;
    case ValueForm::kByte:
      if (!Bytes(g, 1, &raw)) return false;
      text->Number(static_cast<uint32_t>(raw));
      break;
    case ValueForm::kChunk: {
      // In hexadecimal, as text files hold binary data; cut like any long line.
      uint8_t length;
      if (!Byte(g, &length)) return false;
      static constexpr char kHex[] = "0123456789ABCDEF";
      int32_t kept = 0;
      for (int32_t i = 0; i < length; ++i) {
        uint8_t b;
        if (!Byte(g, &b)) return false;
        if (kept + 2 > kValueLimit) continue;
        text->Put(kHex[b >> 4]);
        text->Put(kHex[b & 15]);
        kept += 2;
      }
      break;
    }
    case ValueForm::kString: {
      // Up to the zero byte, cut like any long line; a line end inside would split the
      // value into two lines, so it becomes a blank.
      int32_t kept = 0;
      for (;;) {
        if (g->pos == g->end && !Refill(g)) return false;
        const uint8_t* start = g->input + g->pos;
        const auto* zero = static_cast<const uint8_t*>(memchr(start, 0, static_cast<size_t>(g->end - g->pos)));
        const uint8_t* stop = zero ? zero : g->input + g->end;
        for (const uint8_t* p = start; p < stop && kept < kValueLimit; ++p, ++kept) {
          text->Put(*p == '\n' || *p == '\r' ? ' ' : static_cast<char>(*p));
        }
        g->pos = static_cast<int32_t>(stop - g->input);
        if (zero) {
          ++g->pos;
          break;
        }
      }
      break;
    }
  }
  text->Put('\n');
  return true;
}

}  // namespace

BinaryGroups* OpenBinaryGroups(int32_t file) {
  auto* g = static_cast<BinaryGroups*>(malloc(sizeof(BinaryGroups)));
  if (!g) return nullptr;
  g->file = file;
  g->pos = 0;
  g->end = 0;
  g->atEnd = false;
  g->failed = false;
  g->finished = false;
  g->codeBytes = 0;
  return g;
}

void CloseBinaryGroups(BinaryGroups* groups) { free(groups); }

int32_t ReadBinaryAsText(BinaryGroups* g, uint8_t* out, int32_t capacity) {
  if (!g || !out || capacity < kBinaryGroupText) return -1;
  if (g->codeBytes == 0) ChooseCodeWidth(g);
  int32_t written = 0;
  while (!g->finished && capacity - written >= kBinaryGroupText) {
    Text text(out + written, kBinaryGroupText);
    if (!DecodeGroup(g, &text)) {
      g->finished = true;
      break;
    }
    written += text.size();
  }
  if (written > 0) return written;
  return g->failed ? -1 : 0;
}

}  // namespace vk

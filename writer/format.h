// The save's formatting cursor: characters gather in the save's formatting buffer, which
// goes to vkWrite when it is full and when the cursor finishes. After the first failed
// write the cursor only keeps that status: what is put after it is dropped.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "host/status.h"
#include "writer/writer.h"

namespace dxf_format {

// "00" to "99": two digits a step.
inline constexpr char kPairs[] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
    "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";

inline void PutPair(char* out, uint32_t v) { memcpy(out, kPairs + 2 * v, 2); }

inline int32_t DigitCount(uint32_t v) {
  int32_t n = 1;
  for (uint32_t limit = 10; n < 10 && v >= limit; limit *= 10) ++n;
  return n;
}

// The decimal digits of v, most significant first; returns the end.
inline char* PutUnsigned(char* out, uint32_t v) {
  if (v < 10) {  // group codes and colour numbers are mostly this short
    *out = static_cast<char>('0' + v);
    return out + 1;
  }
  if (v < 100) {
    PutPair(out, v);
    return out + 2;
  }
  char* const end = out + DigitCount(v);
  char* p = end;
  while (v >= 100) {
    const uint32_t q = v / 100;
    p -= 2;
    PutPair(p, v - q * 100);
    v = q;
  }
  if (v >= 10) {
    PutPair(p - 2, v);
  } else {
    p[-1] = static_cast<char>('0' + v);
  }
  return end;
}

}  // namespace dxf_format

// The decimal digits of v at out, a '-' first for a negative value: the end.
inline char* PutInteger(char* out, int32_t v) {
  uint32_t magnitude = static_cast<uint32_t>(v);
  if (v < 0) {
    *out++ = '-';
    magnitude = 0u - magnitude;
  }
  return dxf_format::PutUnsigned(out, magnitude);
}

// "%f" of a value that is exactly a float, written at out (room for kFixedSixOfFloat
// characters): the end, or null for any other value (not a float, not below 2^31, not a
// number), which is left to the general conversion. A float has 24 significant bits, so
// its fraction times 10^6 (2^6 * 15625) needs at most 38 and is exact in a double, as are
// the integer part, the fraction and what is left below the millionths; the rounding (to
// nearest, ties to even, as printf and to_chars round) is then decided exactly, whatever
// the rounding mode.
constexpr int32_t kFixedSixOfFloat = 24;
inline char* FixedSixOfFloat(double value, char* out) {
  const float single = static_cast<float>(value);
  uint32_t bits;
  memcpy(&bits, &single, sizeof bits);  // through memory: no excess precision is kept
  float stored;
  memcpy(&stored, &bits, sizeof stored);
  if (!(static_cast<double>(stored) == value)) return nullptr;
  const double magnitude = value < 0 ? -value : value;
  if (!(magnitude < 2147483648.0)) return nullptr;
  uint32_t integer = static_cast<uint32_t>(static_cast<int32_t>(magnitude));  // truncated
  const double millionths = (magnitude - static_cast<double>(integer)) * 1e6;
  uint32_t fraction = static_cast<uint32_t>(static_cast<int32_t>(millionths));
  const double rest = millionths - static_cast<double>(fraction);
  if (rest > 0.5 || (rest == 0.5 && (fraction & 1) != 0)) ++fraction;
  if (fraction == 1000000u) {
    fraction = 0;
    ++integer;
  }
  if (bits >> 31) *out++ = '-';
  out = dxf_format::PutUnsigned(out, integer);
  *out = '.';
  const uint32_t high = fraction / 10000;
  const uint32_t low = fraction - high * 10000;
  const uint32_t middle = low / 100;
  dxf_format::PutPair(out + 1, high);
  dxf_format::PutPair(out + 3, middle);
  dxf_format::PutPair(out + 5, low - middle * 100);
  return out + 7;
}

// "%f" of any double at out, which has room for kLongestFixed characters: the end.
constexpr int32_t kLongestFixed = 1 + 309 + 1 + 1 + 6;  // sign, digits, point, decimals
char* FixedSixOfDouble(double value, char* out);

class FormatCursor {
 public:
  explicit FormatCursor(DxfWriter* state) : state_(state), at_(state->format) {}
  FormatCursor(const FormatCursor&) = delete;
  FormatCursor& operator=(const FormatCursor&) = delete;

  void Put(char c) {
    Room(1);
    *at_++ = c;
  }

  // A literal of the code: its length is known here, so the copy is a few moves.
  template <size_t N>
  void Put(const char (&literal)[N]) {
    static_assert(N - 1 <= kFormatBufferSize);
    Room(N - 1);
    memcpy(at_, literal, N - 1);
    at_ += N - 1;
  }

  void Put(const char* bytes, size_t count) {
    while (count > 0) {
      size_t take = Left();
      if (take == 0) {
        Flush();
        take = Left();
      }
      if (take > count) take = count;
      memcpy(at_, bytes, take);
      at_ += take;
      bytes += take;
      count -= take;
    }
  }

  void PutInteger(int32_t v) {
    Room(11);
    at_ = ::PutInteger(at_, v);
  }

  // Fixed notation with six decimals, exactly as "%f" prints it in the C locale.
  void PutFixedSix(double value) {
    Room(kFixedSixOfFloat);
    if (char* end = FixedSixOfFloat(value, at_)) {
      at_ = end;
      return;
    }
    Room(kLongestFixed);
    at_ = FixedSixOfDouble(value, at_);
  }

  // The group "<code>\n<value>\n" of a coordinate or a length; code is from 0 to 99.
  void PutFixedGroup(uint32_t code, double value) {
    Room(3 + kFixedSixOfFloat + 1);
    char* at = at_;
    if (code < 10) {
      *at++ = static_cast<char>('0' + code);
    } else {
      dxf_format::PutPair(at, code);
      at += 2;
    }
    *at++ = '\n';
    if (char* end = FixedSixOfFloat(value, at)) {
      *end = '\n';
      at_ = end + 1;
      return;
    }
    at_ = at;
    Room(kLongestFixed + 1);
    at_ = FixedSixOfDouble(value, at_);
    *at_++ = '\n';
  }

  // Hands over what is left; the status of the whole formatted write.
  int32_t Finish() {
    if (at_ != state_->format) Flush();
    return status_;
  }

 private:
  size_t Left() const { return static_cast<size_t>(state_->format + kFormatBufferSize - at_); }

  void Room(size_t count) {
    if (Left() < count) Flush();
  }

  void Flush() {
    const int32_t used = static_cast<int32_t>(at_ - state_->format);
    at_ = state_->format;
    if (status_ != kStatusOk) return;
    const int32_t status = vkWrite(&state_->output, state_->format, used);
    if (status != kStatusOk) status_ = status;
  }

  DxfWriter* state_;
  char* at_;
  int32_t status_ = kStatusOk;
};

// The pieces of an entity, put through one cursor so that the entity goes to vkWrite in
// as few writes as its length allows.
// The opening lines: the entity's name and layer "0".
void PutOpening(FormatCursor* out, const char* entity);
// The coordinate groups of a point: 10 + offset, 20 + offset and 30 + offset.
void PutPointGroups(FormatCursor* out, int32_t offset, const VkPoint* point);
// The colour group "62\n<number>\n" of a colour value, or of a pen of the drawing
// (colour 0 when the index has no pen).
void PutColorNumber(FormatCursor* out, DxfWriter* state, uint32_t color);
void PutColorGroup(FormatCursor* out, DxfWriter* state, int32_t pen);
// The opening of an arc object's entity and its centre groups 10, 20 and 30, the centre
// going to *centre; false (with only the opening put) when the object names no centre
// point.
bool PutCentredOpening(FormatCursor* out, const DxfWriter* state, const char* entity,
                       const StoredArc* arc, const VkPoint** centre);
// What an entity writer returns once its pieces are put: the status of the writes, or,
// when they succeeded, `status`.
inline int32_t FinishEntity(FormatCursor* out, int32_t status = kStatusOk) {
  const int32_t written = out->Finish();
  return written != kStatusOk ? written : status;
}

// Drawings: the object, point, pen, font and brush arrays, sharing of equal pens, brushes
// and fonts, copies that share their storage until either side writes, extents and the
// raster size.
//
// A copy holds the source's array blocks (array.cpp counts each block's holders) and so
// the texts that the shared object block points to. The texts belong to the object block,
// in its side storage (array.cpp): whichever drawing takes a block of its own for its
// objects first gives itself its own copies of the texts too, and the last holder of an
// object block frees its texts with it, all at once.
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <emmintrin.h>

#include <algorithm>
#include <cfloat>

#if !defined(_WIN32)
#  include <system_error>
#  include <thread>
// A large drawing is measured in parts on a few threads where the library has threads
// (MinGW's win32 thread model has none).
#  define VK_MEASURE_IN_PARTS 1
#endif

#include "host/records.h"
#include "host/rk.h"
#include "host/vk.h"
#include "kernels/vector/drawing_hooks.h"
#include "kernels/vector/vk_faults.h"
#include "kernels/vector/vk_internal.h"

namespace {

constexpr uint32_t kDrawingMagic = 0x5244'4B56u;  // "VKDR"
constexpr float kExtentNone = 1e20f;

enum : int32_t {
  kObjectGrowth = 256,
  kPointGrowth = 512,
  kPenGrowth = 16,
  kFontGrowth = 16,
  kBrushGrowth = 16,
  kTextListGrowth = 64,
};

// Slots of the memo of recent pens, brushes and fonts (a power of two).
constexpr uint32_t kRecentSlots = 32;

// Open-addressed table from a record's hash to its index in a drawing array.
struct Slot {
  uint32_t hash;
  int32_t indexPlus1;  // 0: empty
};

struct IndexTable {
  Slot* slots;
  uint32_t capacity;  // a power of two, or 0
  uint32_t used;
};

// What kernelPrivate points to.
struct DrawingPrivate {
  IndexTable pens;
  IndexTable brushes;
  IndexTable fonts;
  GrowableArray texts;  // int32 indices of the text objects that own a copied text
  // The pen, brush and font tables have not been built for this drawing's arrays yet (a
  // copy builds them at its first add of a pen, brush or font).
  bool tablesStale;
  // The index + 1 of pens, brushes and fonts that recent adds returned, or 0, in a slot
  // picked by the record's colour: a drawing mostly draws in a few colours, and consecutive
  // objects mostly share them (a polyline's segments, a block's copies).
  int32_t recentPens[kRecentSlots];
  int32_t recentBrushes[kRecentSlots];
  int32_t recentFonts[kRecentSlots];
};

// A memory request; those of a copy and of the first write after it are also counted
// fault points.
void* Allocate(size_t bytes, bool copying) {
  if (copying && vk::FaultStrikes(kVkFaultCopyAlloc)) return nullptr;
  return malloc(bytes);
}

template <class Kind>
bool TableRebuild(VectorDrawing* d, DrawingPrivate* p);

uint32_t HashBytes(const void* bytes, size_t count, uint32_t hash = 2166136261u) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < count; ++i) {
    hash ^= p[i];
    hash *= 16777619u;
  }
  return hash;
}

// The same mixing a word at a time, for records whose size is a multiple of four.
template <size_t Size>
uint32_t HashWords(const void* bytes) {
  static_assert(Size % 4 == 0);
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < Size; i += 4) {
    uint32_t word;
    memcpy(&word, static_cast<const uint8_t*>(bytes) + i, sizeof word);
    hash = (hash ^ word) * 16777619u;
  }
  return hash ^ (hash >> 15);
}

// Whether two records of Size bytes (a multiple of four) are equal, a word at a time
// without a library call.
template <size_t Size>
bool SameWords(const void* a, const void* b) {
  static_assert(Size % 4 == 0);
  uint32_t diff = 0;
  for (size_t i = 0; i < Size; i += 4) {
    uint32_t x;
    uint32_t y;
    memcpy(&x, static_cast<const uint8_t*>(a) + i, sizeof x);
    memcpy(&y, static_cast<const uint8_t*>(b) + i, sizeof y);
    diff |= x ^ y;
  }
  return diff == 0;
}

// The element at index, as vkArrayGet finds it, without the call.
inline const uint8_t* StoredAt(const GrowableArray& array, int32_t index) {
  if (!array.data || index < 0 || index >= array.count || array.elementSize <= 0) return nullptr;
  return array.data + static_cast<size_t>(index) * static_cast<size_t>(array.elementSize);
}

// The bits of a 0x00BBGGRR colour folded into the low ones.
inline uint32_t MixColour(uint32_t colour) { return colour ^ (colour >> 5) ^ (colour >> 11) ^ (colour >> 17); }

// Pens and brushes are equal when every byte is; fonts compare the face name only up to
// its terminator, since the bytes after it are noise.
struct PenKind {
  using Record = PenRecord;
  static IndexTable& Table(DrawingPrivate* p) { return p->pens; }
  static int32_t* Recent(DrawingPrivate* p) { return p->recentPens; }
  static uint32_t RecentKey(const Record& r) { return MixColour(r.colour); }
  static GrowableArray& Array(VectorDrawing* d) { return d->pens; }
  static uint32_t Hash(const Record& r) { return HashWords<sizeof r>(&r); }
  static bool Equal(const Record& a, const Record& b) { return SameWords<sizeof a>(&a, &b); }
};

struct BrushKind {
  using Record = BrushRecord;
  static IndexTable& Table(DrawingPrivate* p) { return p->brushes; }
  static int32_t* Recent(DrawingPrivate* p) { return p->recentBrushes; }
  static uint32_t RecentKey(const Record& r) { return MixColour(r.colour) ^ static_cast<uint32_t>(r.style); }
  static GrowableArray& Array(VectorDrawing* d) { return d->brushes; }
  static uint32_t Hash(const Record& r) { return HashWords<sizeof r>(&r); }
  static bool Equal(const Record& a, const Record& b) { return SameWords<sizeof a>(&a, &b); }
};

struct FontKind {
  using Record = FontRecord;
  static IndexTable& Table(DrawingPrivate* p) { return p->fonts; }
  static int32_t* Recent(DrawingPrivate* p) { return p->recentFonts; }
  static uint32_t RecentKey(const Record& r) { return static_cast<uint32_t>(r.height) ^ r.underline; }
  static GrowableArray& Array(VectorDrawing* d) { return d->fonts; }
  static uint32_t Hash(const Record& r) {
    uint32_t h = HashBytes(&r, offsetof(FontRecord, faceName));
    return HashBytes(r.faceName, strnlen(r.faceName, sizeof r.faceName), h);
  }
  static bool Equal(const Record& a, const Record& b) {
    return memcmp(&a, &b, offsetof(FontRecord, faceName)) == 0 &&
           strncmp(a.faceName, b.faceName, sizeof a.faceName) == 0;
  }
};

void TableFree(IndexTable* table) {
  free(table->slots);
  *table = IndexTable{};
}

void TableInsert(IndexTable* table, uint32_t hash, int32_t index) {
  const uint32_t mask = table->capacity - 1;
  uint32_t at = hash & mask;
  while (table->slots[at].indexPlus1 != 0) at = (at + 1) & mask;
  table->slots[at] = Slot{hash, index + 1};
  ++table->used;
}

// Room for `needed` entries at a load of at most one half.
bool TableReserve(IndexTable* table, uint32_t needed, bool copying) {
  if (needed <= table->capacity / 2) return true;
  if (needed > (1u << 27)) return false;
  uint32_t capacity = table->capacity ? table->capacity : 16;
  while (capacity / 2 < needed) capacity *= 2;
  Slot* slots = static_cast<Slot*>(Allocate(capacity * sizeof(Slot), copying));
  if (!slots) return false;
  memset(slots, 0, capacity * sizeof(Slot));
  IndexTable grown{slots, capacity, 0};
  for (uint32_t i = 0; i < table->capacity; ++i) {
    const Slot& s = table->slots[i];
    if (s.indexPlus1 != 0) TableInsert(&grown, s.hash, s.indexPlus1 - 1);
  }
  free(table->slots);
  *table = grown;
  return true;
}

// The index of a stored record equal to `record`, or -1.
template <class Kind>
int32_t TableFind(const IndexTable& table, const GrowableArray& array, uint32_t hash,
                  const typename Kind::Record& record) {
  if (table.capacity == 0) return -1;
  const uint32_t mask = table.capacity - 1;
  for (uint32_t at = hash & mask; table.slots[at].indexPlus1 != 0; at = (at + 1) & mask) {
    const Slot& s = table.slots[at];
    if (s.hash != hash) continue;
    const void* stored = StoredAt(array, s.indexPlus1 - 1);
    if (!stored) continue;
    typename Kind::Record candidate;
    memcpy(&candidate, stored, sizeof candidate);
    if (Kind::Equal(candidate, record)) return s.indexPlus1 - 1;
  }
  return -1;
}

void FreePrivate(DrawingPrivate* p) {
  if (!p) return;
  TableFree(&p->pens);
  TableFree(&p->brushes);
  TableFree(&p->fonts);
  vkArrayFree(&p->texts);
  free(p);
}

DrawingPrivate* EnsurePrivate(VectorDrawing* d, bool copying) {
  if (d->kernelPrivate) return static_cast<DrawingPrivate*>(d->kernelPrivate);
  auto* p = static_cast<DrawingPrivate*>(Allocate(sizeof(DrawingPrivate), copying));
  if (!p) return nullptr;
  memset(p, 0, sizeof *p);
  vkArrayInit(&p->texts, sizeof(int32_t), kTextListGrowth);
  d->kernelPrivate = p;
  return p;
}

// The start of every add operation: the counted fault point, then the checks of its
// arguments.
bool Admit(const VectorDrawing* d, const void* record) {
  if (vk::FaultStrikes(kVkFaultAdd)) return false;
  return d && record && vk::UsableDrawing(d);
}

template <class Kind>
int32_t AddShared(VectorDrawing* d, const void* record) {
  if (!Admit(d, record)) return -1;
  DrawingPrivate* p = EnsurePrivate(d, false);
  if (!p) return -1;
  if (p->tablesStale) {
    if (!TableRebuild<PenKind>(d, p) || !TableRebuild<BrushKind>(d, p) || !TableRebuild<FontKind>(d, p)) {
      return -1;
    }
    p->tablesStale = false;
  }
  typename Kind::Record r;
  memcpy(&r, record, sizeof r);
  GrowableArray& array = Kind::Array(d);
  int32_t& last = Kind::Recent(p)[Kind::RecentKey(r) & (kRecentSlots - 1)];
  if (last > 0) {
    // Only a record the table would find first may be taken from the cache: the first of
    // equal records, which is the one every add of them has returned.
    const void* stored = StoredAt(array, last - 1);
    typename Kind::Record candidate;
    if (stored) {
      memcpy(&candidate, stored, sizeof candidate);
      if (Kind::Equal(candidate, r)) return last - 1;
    }
  }
  IndexTable& table = Kind::Table(p);
  const uint32_t hash = Kind::Hash(r);
  const int32_t existing = TableFind<Kind>(table, array, hash, r);
  if (existing >= 0) {
    last = existing + 1;
    return existing;
  }
  if (!TableReserve(&table, table.used + 1, false)) return -1;
  if (!vk::AppendRaw(&array, &r)) return -1;
  TableInsert(&table, hash, array.count - 1);
  last = array.count;
  return array.count - 1;
}

// Fills the table of one kind from the array, keeping the first of equal records.
template <class Kind>
bool TableRebuild(VectorDrawing* d, DrawingPrivate* p) {
  GrowableArray& array = Kind::Array(d);
  IndexTable& table = Kind::Table(p);
  if (array.count == 0 || array.elementSize != static_cast<int32_t>(sizeof(typename Kind::Record))) {
    return true;
  }
  if (!TableReserve(&table, static_cast<uint32_t>(array.count), true)) return false;
  for (int32_t i = 0; i < array.count; ++i) {
    typename Kind::Record r;
    memcpy(&r, vkArrayGet(&array, i), sizeof r);
    const uint32_t hash = Kind::Hash(r);
    if (TableFind<Kind>(table, array, hash, r) < 0) TableInsert(&table, hash, i);
  }
  return true;
}

// The slot after the last element when the array has room for it in a block of its own,
// else null. The add operations write their elements in place there (UsableDrawing has
// checked the element sizes) and leave the growing and the unsharing to AppendRaw.
uint8_t* FreeSlot(GrowableArray* array) {
  if (!vk::ReadyForAppend(array)) return nullptr;
  return array->data + static_cast<size_t>(array->count) * static_cast<size_t>(array->elementSize);
}

int32_t AppendPoint(VectorDrawing* d, const VkPoint& p) {
  const VkPoint stored{p.x, p.y, p.z, 0};
  if (uint8_t* slot = FreeSlot(&d->points)) {
    memcpy(slot, &stored, sizeof stored);
    return d->points.count++;
  }
  return vk::AppendRaw(&d->points, &stored) ? d->points.count - 1 : -1;
}

// A point as stored: its x, y and z bits as given, the last four bytes zero.
inline void StorePoint(uint8_t* slot, const VkPoint& p) {
  const __m128 keep = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  _mm_storeu_ps(reinterpret_cast<float*>(slot), _mm_and_ps(_mm_loadu_ps(&p.x), keep));
}

// Where n more points go when the drawing's point block is its own and has them ready; else
// null, and they are appended one by one.
inline uint8_t* PointRoom(VectorDrawing* d, int32_t n) {
  GrowableArray* array = &d->points;
  if (!array->data || n > INT32_MAX - array->count) return nullptr;
  const auto* block = reinterpret_cast<const vk::BlockHeader*>(array->data) - 1;
  if (array->count + n > block->ready || block->holders.load(std::memory_order_acquire) != 1) return nullptr;
  return array->data + static_cast<size_t>(array->count) * sizeof(VkPoint);
}

// Appends the n points (n at most 4) and gives the index of the first, or -1 with none of
// them added. When the array holds its block alone and the room for all is ready, they are
// written in place behind one check.
int32_t AppendPoints(VectorDrawing* d, const VkPoint* const* points, int32_t n) {
  GrowableArray* array = &d->points;
  const int32_t first = array->count;
  if (uint8_t* slot = PointRoom(d, n)) {
    for (int32_t i = 0; i < n; ++i) StorePoint(slot + static_cast<size_t>(i) * sizeof(VkPoint), *points[i]);
    array->count = first + n;
    return first;
  }
  for (int32_t i = 0; i < n; ++i) {
    if (AppendPoint(d, *points[i]) < 0) {
      array->count = first;
      return -1;
    }
  }
  return first;
}

// A record's four bytes at offset. The add operations read their records a field at a time:
// a caller that has just filled one field by field then has each value forwarded from its
// own store, where a wider read would wait for those stores to reach the cache.
inline uint32_t RecordWord(const void* record, size_t offset) {
  uint32_t word;
  memcpy(&word, static_cast<const uint8_t*>(record) + offset, sizeof word);
  return word;
}

// The point at offset in a record as it is stored: its x, y and z bits, the last four zero.
inline __m128i RecordPoint(const void* record, size_t offset) {
  return _mm_setr_epi32(static_cast<int32_t>(RecordWord(record, offset)),
                        static_cast<int32_t>(RecordWord(record, offset + 4)),
                        static_cast<int32_t>(RecordWord(record, offset + 8)), 0);
}

// A stored object of up to 32 bytes, given as two halves, into a free slot: the rest zero.
inline void StoreObject(uint8_t* slot, __m128i first, __m128i second) {
  static_assert(kStoredObjectSize == 56);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(slot), first);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(slot + 16), second);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(slot + 32), _mm_setzero_si128());
  _mm_storel_epi64(reinterpret_cast<__m128i*>(slot + 48), _mm_setzero_si128());
}

bool UnshareObjects(VectorDrawing* d);

template <class Stored>
bool AppendObject(VectorDrawing* d, const Stored& stored) {
  static_assert(sizeof(Stored) <= static_cast<size_t>(kStoredObjectSize));
  if (uint8_t* slot = FreeSlot(&d->objects)) {
    memcpy(slot, &stored, sizeof stored);
    memset(slot + sizeof stored, 0, static_cast<size_t>(kStoredObjectSize) - sizeof stored);
    ++d->objects.count;
    return true;
  }
  if (vk::Shared(&d->objects) && !UnshareObjects(d)) return false;
  uint8_t element[kStoredObjectSize] = {};
  memcpy(element, &stored, sizeof stored);
  return vk::AppendRaw(&d->objects, element);
}

// The object index kept at position i of a drawing's text list.
int32_t TextObject(const DrawingPrivate* p, int32_t i) {
  int32_t object;
  memcpy(&object, vkArrayGet(&p->texts, i), sizeof object);
  return object;
}

// Where the text pointer of a stored text object lives.
char** TextSlot(VectorDrawing* d, int32_t object) {
  uint8_t* element = static_cast<uint8_t*>(vkArrayGet(&d->objects, object));
  return element ? reinterpret_cast<char**>(element + offsetof(StoredText, text)) : nullptr;
}

// Gives a drawing whose object block is shared a block of its own, with its own copies of
// the texts that its text objects point to, in the new block's side storage. All or
// nothing: on a refused request the drawing still shares what it shared.
bool UnshareObjects(VectorDrawing* d) {
  auto* p = static_cast<DrawingPrivate*>(d->kernelPrivate);
  const int32_t texts = p ? p->texts.count : 0;
  size_t total = 0;
  for (int32_t i = 0; i < texts; ++i) {
    char** slot = TextSlot(d, TextObject(p, i));
    if (slot && *slot) total += strlen(*slot) + 1;
  }
  vk::SideChunk* copies = nullptr;
  if (total > 0) {
    if (vk::FaultStrikes(kVkFaultCopyAlloc)) return false;
    copies = vk::NewSideChunk(total);
    if (!copies) return false;
  }
  uint8_t* orphan = nullptr;
  const uint8_t* before = d->objects.data;
  const bool ok = vk::Unshare(&d->objects, &orphan);
  // The others may have let go before Unshare looked: the drawing then holds the old block
  // alone, with the texts it points to, and the copies are not needed.
  const bool moved = d->objects.data != before;
  if (ok && moved && copies) {
    for (int32_t i = 0; i < texts; ++i) {
      char** slot = TextSlot(d, TextObject(p, i));
      if (!slot || !*slot) continue;
      const size_t length = strlen(*slot) + 1;
      char* copy = vk::TakeFromChunk(copies, length);
      memcpy(copy, *slot, length);
      *slot = copy;
    }
    vk::AttachSide(&d->objects, copies);
  } else {
    vk::FreeSideChunk(copies);
  }
  // The other holders let go of the old block meanwhile: its texts went with it, after
  // they were copied.
  vk::FreeOrphan(orphan);
  return ok;
}

// Makes target a holder of source's block (or an empty array like it).
void ShareArray(GrowableArray* target, const GrowableArray* source) {
  if (source->data) {
    vk::Share(target, source);
  } else {
    vkArrayInit(target, source->elementSize, source->growthStep);
  }
}

bool Finite(float v) { return isfinite(v) != 0; }

using vk::Saturate;

// A box that is finite, ordered on every axis and of some width and some height. Writers
// that never measured a drawing leave (1e20, 1e20, 1e20) to (-1e20, -1e20, -1e20), or the
// origin twice.
bool UsableExtents(const VkPoint& min, const VkPoint& max) {
  if (!Finite(min.x) || !Finite(min.y) || !Finite(min.z) || !Finite(max.x) || !Finite(max.y) ||
      !Finite(max.z)) {
    return false;
  }
  if (min.x > max.x || min.y > max.y || min.z > max.z) return false;
  return min.x != max.x && min.y != max.y;
}

// The box of the finite points given to it, on x, y and z (the fourth lane is not looked at).
struct Bounds {
  __m128 min = _mm_set1_ps(FLT_MAX);
  __m128 max = _mm_set1_ps(-FLT_MAX);
  void Include(__m128 v) {
    // |v| <= FLT_MAX on x, y and z: no infinity, no NaN.
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
    if ((_mm_movemask_ps(_mm_cmple_ps(magnitude, _mm_set1_ps(FLT_MAX))) & 7) != 7) return;
    // v < min ? v : min, lane by lane: the first of equal values stays (0 before -0
    // keeps 0), as a comparison one by one would leave it.
    min = _mm_min_ps(v, min);
    max = _mm_max_ps(v, max);
  }
  void Include(float x, float y, float z) { Include(_mm_set_ps(0.0f, z, y, x)); }
  // Whether Include(v) would leave the box as it is, bit for bit: v is passed over, or lies
  // within the box on x, y and z (an equal value keeps the one already there).
  bool Keeps(__m128 v) const {
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
    if ((_mm_movemask_ps(_mm_cmple_ps(magnitude, _mm_set1_ps(FLT_MAX))) & 7) != 7) return true;
    return (_mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(v, min), _mm_cmple_ps(v, max))) & 7) == 7;
  }
  // Takes in the box of the objects after this box's ones: the box of both, as one walk
  // over them all gives it (an equal value keeps the earlier one).
  void Merge(const Bounds& later) {
    min = _mm_min_ps(later.min, min);
    max = _mm_max_ps(later.max, max);
  }
  // Once a finite point was included, its x lies between the two.
  bool Any() const { return _mm_comile_ss(min, max) != 0; }
  void Store(VkPoint* low, VkPoint* high) const {
    float l[4];
    float h[4];
    _mm_storeu_ps(l, min);
    _mm_storeu_ps(h, max);
    *low = VkPoint{l[0], l[1], l[2], 0};
    *high = VkPoint{h[0], h[1], h[2], 0};
  }
};

// The points of a drawing read in place, as vkArrayGet gives them.
class PointReader {
 public:
  explicit PointReader(const GrowableArray& points)
      : data_(points.elementSize > 0 ? points.data : nullptr),
        count_(data_ ? static_cast<uint32_t>(points.count) : 0),
        stride_(static_cast<size_t>(points.elementSize)) {}
  const VkPoint* At(int32_t index) const {
    if (static_cast<uint32_t>(index) >= count_) return nullptr;
    return reinterpret_cast<const VkPoint*>(data_ + static_cast<size_t>(index) * stride_);
  }

 private:
  const uint8_t* data_;
  uint32_t count_;
  size_t stride_;
};

int32_t ReadIndex(const uint8_t* object, size_t offset) {
  int32_t v;
  memcpy(&v, object + offset, sizeof v);
  return v;
}

// The box of the drawing's objects: their points, and the axis ends that arcs reach.
// kWhole: the points are VkPoint elements, each read in one load.
template <bool kWhole>
Bounds MeasureObjects(const VectorDrawing* d, int32_t first, int32_t end) {
  Bounds box;
  Bounds* b = &box;
  const PointReader points(d->points);
  auto include = [&](int32_t index) {
    const VkPoint* p = points.At(index);
    if (!p) return;
    if constexpr (kWhole) {
      b->Include(_mm_loadu_ps(&p->x));
    } else {
      b->Include(p->x, p->y, p->z);
    }
  };
  const uint8_t* objects = d->objects.data;
  for (int32_t i = first; i < end; ++i) {
    const uint8_t* object = objects + static_cast<size_t>(i) * kStoredObjectSize;
    const int32_t kind = ReadIndex(object, offsetof(ObjectHeader, kind));
    if (kind == kObjectLine) {
      include(ReadIndex(object, offsetof(StoredLine, start)));
      include(ReadIndex(object, offsetof(StoredLine, end)));
      continue;
    }
    if (kind == kObjectText) {
      include(ReadIndex(object, offsetof(StoredText, insertion)));
      continue;
    }
    if (kind == kObjectPolygon) {
      for (size_t k = 0; k < 4; ++k) {
        include(ReadIndex(object, offsetof(StoredPolygon, corners) + k * sizeof(int32_t)));
      }
      continue;
    }
    if (kind != kObjectArc) continue;
    // An arc's centre is not on the drawing; its ends and the axis ends it reaches are.
    StoredArc arc;
    memcpy(&arc, object, sizeof arc);
    if (!arc.whole) {
      include(arc.start);
      include(arc.end);
    }
    const VkPoint* c = points.At(arc.centre);
    if (!c || !Finite(arc.semiAxes.x) || !Finite(arc.semiAxes.y)) continue;
    const double rx = fabs(static_cast<double>(arc.semiAxes.x));
    const double ry = fabs(static_cast<double>(arc.semiAxes.y));
    // A partial arc reaches only the axis ends that lie on its way counter-clockwise from
    // its start to its end (its end points are among the points above); one whose ends
    // coincide is painted whole.
    // The axis ends at 0, 90, 180 and 270 degrees. When the box already holds all four,
    // whichever the arc reaches, it stays as it is.
    const __m128 axisEnds[4] = {
        _mm_set_ps(0.0f, c->z, c->y, Saturate(c->x + rx)), _mm_set_ps(0.0f, c->z, Saturate(c->y + ry), c->x),
        _mm_set_ps(0.0f, c->z, c->y, Saturate(c->x - rx)), _mm_set_ps(0.0f, c->z, Saturate(c->y - ry), c->x)};
    if (b->Keeps(axisEnds[0]) && b->Keeps(axisEnds[1]) && b->Keeps(axisEnds[2]) && b->Keeps(axisEnds[3])) continue;
    const VkPoint* from = arc.whole ? nullptr : points.At(arc.start);
    const VkPoint* to = arc.whole ? nullptr : points.At(arc.end);
    bool reaches[4] = {true, true, true, true};
    if (from && to && rx > 0 && ry > 0 && !(from->x == to->x && from->y == to->y)) {
      constexpr double kTurn = 6.283185307179586;
      double a0 = atan2((from->y - c->y) / ry, (from->x - c->x) / rx);
      double a1 = atan2((to->y - c->y) / ry, (to->x - c->x) / rx);
      if (a0 < 0) a0 += kTurn;
      if (a1 < 0) a1 += kTurn;
      double sweep = a1 - a0;
      if (sweep < 0) sweep += kTurn;
      for (int q = 0; q < 4; ++q) {
        double gap = q * (kTurn / 4) - a0;
        if (gap < 0) gap += kTurn;
        reaches[q] = gap <= sweep;
      }
    }
    for (int q = 0; q < 4; ++q) {
      if (reaches[q]) b->Include(axisEnds[q]);
    }
  }
  return box;
}

Bounds MeasureObjects(const VectorDrawing* d, int32_t first, int32_t end) {
  return d->points.elementSize == static_cast<int32_t>(sizeof(VkPoint)) ? MeasureObjects<true>(d, first, end)
                                                                         : MeasureObjects<false>(d, first, end);
}

// A drawing of this many objects or more is measured in up to kMeasureParts parts, one
// thread each.
constexpr int32_t kPartedObjects = 1 << 18;
constexpr int32_t kMeasureParts = 8;

// The parts a test asks for on this thread: 0 leaves it to the drawing, 1 never parts.
thread_local int32_t tMeasureParts = 0;

// The box of all the drawing's objects. The parts' boxes are taken in order, so the box is
// the one walk's bit for bit; a part whose thread cannot be started is measured by the
// caller.
Bounds Measure(const VectorDrawing* d) {
  const int32_t count = d->objects.data && d->objects.elementSize == kStoredObjectSize ? d->objects.count : 0;
#ifndef VK_MEASURE_IN_PARTS
  return MeasureObjects(d, 0, count);
#else
  int32_t parts = 1;
  if (tMeasureParts > 0) {
    parts = tMeasureParts;
  } else if (count >= kPartedObjects) {
    parts = static_cast<int32_t>(std::thread::hardware_concurrency());
  }
  parts = std::max(1, std::min({parts, kMeasureParts, count}));
  if (parts <= 1) return MeasureObjects(d, 0, count);
  Bounds boxes[kMeasureParts];
  std::thread workers[kMeasureParts];
  bool started[kMeasureParts] = {};
  auto from = [&](int32_t part) { return static_cast<int32_t>(static_cast<int64_t>(count) * part / parts); };
  for (int32_t i = 1; i < parts; ++i) {
    try {
      workers[i] = std::thread([&, i] { boxes[i] = MeasureObjects(d, from(i), from(i + 1)); });
      started[i] = true;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  for (int32_t i = 0; i < parts; ++i) {
    if (i == 0 || !started[i]) boxes[i] = MeasureObjects(d, from(i), from(i + 1));
  }
  Bounds box = boxes[0];
  for (int32_t i = 1; i < parts; ++i) {
    if (started[i]) workers[i].join();
    box.Merge(boxes[i]);
  }
  return box;
#endif
}

}  // namespace

namespace vk {

bool UsableDrawing(const VectorDrawing* d) {
  return d->objects.elementSize == kStoredObjectSize &&
         d->points.elementSize == static_cast<int32_t>(sizeof(VkPoint)) &&
         d->pens.elementSize == static_cast<int32_t>(sizeof(PenRecord)) &&
         d->fonts.elementSize == static_cast<int32_t>(sizeof(FontRecord)) &&
         d->brushes.elementSize == static_cast<int32_t>(sizeof(BrushRecord));
}

}  // namespace vk

extern "C" {

void vkDrawingInit(VectorDrawing* d) {
  if (!d) return;
  memset(d, 0, sizeof *d);
  d->magic = kDrawingMagic;
  d->extMin = VkPoint{kExtentNone, kExtentNone, kExtentNone, 0};
  d->extMax = VkPoint{-kExtentNone, -kExtentNone, -kExtentNone, 0};
  vkArrayInit(&d->objects, kStoredObjectSize, kObjectGrowth);
  vkArrayInit(&d->points, sizeof(VkPoint), kPointGrowth);
  vkArrayInit(&d->pens, sizeof(PenRecord), kPenGrowth);
  vkArrayInit(&d->fonts, sizeof(FontRecord), kFontGrowth);
  vkArrayInit(&d->brushes, sizeof(BrushRecord), kBrushGrowth);
  d->palette = nullptr;
  d->kernelPrivate = nullptr;
}

void vkDrawingFree(VectorDrawing* d) {
  if (!d) return;
  // The texts live in the object block's side storage: they go with the block, when its
  // last holder lets go.
  FreePrivate(static_cast<DrawingPrivate*>(d->kernelPrivate));
  vkArrayFree(&d->objects);
  vkArrayFree(&d->points);
  vkArrayFree(&d->pens);
  vkArrayFree(&d->fonts);
  vkArrayFree(&d->brushes);
  if (d->palette) DeleteObject(d->palette);
  vkDrawingInit(d);
}

int32_t vkDrawingCopy(VectorDrawing* target, const VectorDrawing* source) {
  if (!target || !source) return -1;
  if (target == source) return 1;
  vkDrawingFree(target);
  target->magic = source->magic;
  target->reserved4 = source->reserved4;
  target->reserved8 = source->reserved8;
  target->extMin = source->extMin;
  target->extMax = source->extMax;
  memcpy(target->kernel44, source->kernel44, sizeof target->kernel44);
  target->rasterFlag = source->rasterFlag;
  target->destination = source->destination;
  memcpy(target->kernelView, source->kernelView, sizeof target->kernelView);

  // The arrays and the texts are shared, not copied: each side takes its own copy of
  // what it writes first.
  ShareArray(&target->objects, &source->objects);
  ShareArray(&target->points, &source->points);
  ShareArray(&target->pens, &source->pens);
  ShareArray(&target->fonts, &source->fonts);
  ShareArray(&target->brushes, &source->brushes);
  bool ok = true;
  if (const auto* sp = static_cast<const DrawingPrivate*>(source->kernelPrivate)) {
    DrawingPrivate* tp = EnsurePrivate(target, true);
    ok = tp != nullptr;
    if (ok) {
      ShareArray(&tp->texts, &sp->texts);
      tp->tablesStale = true;
    }
  } else if (target->pens.count > 0 || target->brushes.count > 0 || target->fonts.count > 0) {
    DrawingPrivate* tp = EnsurePrivate(target, true);
    ok = tp != nullptr;
    if (ok) tp->tablesStale = true;
  }
  if (ok && source->palette) {
    target->palette = vk::FaultStrikes(kVkFaultCopyAlloc) ? nullptr : rkDupPalette(source->palette);
    ok = target->palette != nullptr;
  }
  if (!ok) {
    vkDrawingFree(target);
    return -1;
  }
  return 1;
}

int32_t vkDrawingFinalize(VectorDrawing* d) {
  if (!d) return -1;
  // Extents given by the file stand when they make a box; missing, inverted, degenerate
  // or non-finite ones are measured from the geometry.
  if (UsableExtents(d->extMin, d->extMax)) return 1;
  const Bounds b = Measure(d);
  if (b.Any()) {
    b.Store(&d->extMin, &d->extMax);
  } else {
    d->extMin = VkPoint{kExtentNone, kExtentNone, kExtentNone, 0};
    d->extMax = VkPoint{-kExtentNone, -kExtentNone, -kExtentNone, 0};
  }
  return 1;
}

void vkMeasureParts(int32_t parts) { tMeasureParts = parts < 0 ? 0 : parts; }

int32_t vkComputeRasterSize(const VectorDrawing* d, int32_t mode, int32_t* width, int32_t* height) {
  if (!d || !width || !height) return -1;
  if (mode == 1) return 1;
  const double rx = static_cast<double>(d->extMax.x) - d->extMin.x;
  const double ry = static_cast<double>(d->extMax.y) - d->extMin.y;
  // None, inverted, not finite or a single point: the request stands.
  if (!(rx >= 0 && ry >= 0) || !isfinite(rx) || !isfinite(ry) || (rx == 0 && ry == 0)) return 1;
  const int32_t w = *width;
  const int32_t h = *height;
  if (w < 1 || h < 1) return 1;
  if (ry == 0) {
    *height = 1;
    return 1;
  }
  if (rx == 0) {
    *width = 1;
    return 1;
  }
  auto fit = [](double v, int32_t limit) {
    double r = floor(v + 0.5);
    if (r < 1) return 1;
    if (r > limit) return limit;
    return static_cast<int32_t>(r);
  };
  if (static_cast<double>(w) * ry > static_cast<double>(h) * rx) {
    *width = fit(static_cast<double>(h) * rx / ry, w);  // the request is wider than the drawing
  } else {
    *height = fit(static_cast<double>(w) * ry / rx, h);
  }
  return 1;
}

int32_t vkAddPen(VectorDrawing* d, const void* record) { return AddShared<PenKind>(d, record); }
int32_t vkAddBrush(VectorDrawing* d, const void* record) { return AddShared<BrushKind>(d, record); }
int32_t vkAddFont(VectorDrawing* d, const void* record) { return AddShared<FontKind>(d, record); }

int32_t vkAddLine(VectorDrawing* d, const void* record) {
  if (!Admit(d, record)) return -1;
  // Read field by field into registers first (the record may even live in the drawing),
  // then written in place when both arrays have room.
  const __m128i header = _mm_setr_epi32(static_cast<int32_t>(RecordWord(record, offsetof(LineObjectRecord, header.size))),
                                        kObjectLine,
                                        static_cast<int32_t>(RecordWord(record, offsetof(LineObjectRecord, header.colour))),
                                        static_cast<int32_t>(RecordWord(record, offsetof(LineObjectRecord, header.reserved))));
  const __m128i start = RecordPoint(record, offsetof(LineObjectRecord, start));
  const __m128i end = RecordPoint(record, offsetof(LineObjectRecord, end));
  const uint32_t pen = RecordWord(record, offsetof(LineObjectRecord, pen));
  if (uint8_t* points = PointRoom(d, 2)) {
    if (uint8_t* slot = FreeSlot(&d->objects)) {
      const int32_t first = d->points.count;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(points), start);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(points + sizeof(VkPoint)), end);
      d->points.count = first + 2;
      StoreObject(slot, header, _mm_setr_epi32(first, first + 1, static_cast<int32_t>(pen), 0));
      ++d->objects.count;
      return 1;
    }
  }
  LineObjectRecord r;
  memcpy(&r, record, sizeof r);
  const int32_t points = d->points.count;
  StoredLine s{};
  s.header = r.header;
  s.header.kind = kObjectLine;  // the operation says what it stores, whatever the record claims
  const VkPoint* ends[2] = {&r.start, &r.end};
  s.start = AppendPoints(d, ends, 2);
  s.end = s.start >= 0 ? s.start + 1 : -1;
  s.pen = r.pen;
  if (s.end < 0 || !AppendObject(d, s)) {
    d->points.count = points;
    return -1;
  }
  return 1;
}

int32_t vkAddArc(VectorDrawing* d, const void* record) {
  if (!Admit(d, record)) return -1;
  ArcObjectRecord r;
  memcpy(&r, record, sizeof r);
  const int32_t points = d->points.count;
  StoredArc s{};
  s.header = r.header;
  s.header.kind = kObjectArc;  // the operation says what it stores, whatever the record claims
  s.whole = r.whole;
  s.semiAxes = VkPoint{r.semiAxes.x, r.semiAxes.y, r.semiAxes.z, 0};
  s.pen = r.pen;
  s.brush = r.brush;
  const VkPoint* given[3] = {&r.centre, &r.start, &r.end};
  s.centre = AppendPoints(d, given, r.whole != 0 ? 1 : 3);
  const bool ok = s.centre >= 0;
  if (r.whole != 0) {
    s.start = -1;
    s.end = -1;
  } else if (ok) {
    s.start = s.centre + 1;
    s.end = s.centre + 2;
  }
  if (!ok || !AppendObject(d, s)) {
    d->points.count = points;
    return -1;
  }
  return 1;
}

int32_t vkAddPolygon(VectorDrawing* d, const void* record) {
  if (!Admit(d, record)) return -1;
  PolygonObjectRecord r;
  memcpy(&r, record, sizeof r);
  const int32_t points = d->points.count;
  StoredPolygon s{};
  s.header = r.header;
  s.header.kind = kObjectPolygon;  // the operation says what it stores, whatever the record claims
  s.pen = r.pen;
  s.brush = r.brush;
  const VkPoint* corners[4] = {&r.corners[0], &r.corners[1], &r.corners[2], &r.corners[3]};
  const int32_t first = AppendPoints(d, corners, 4);
  const bool ok = first >= 0;
  for (int i = 0; ok && i < 4; ++i) s.corners[i] = first + i;
  if (!ok || !AppendObject(d, s)) {
    d->points.count = points;
    return -1;
  }
  return 1;
}

int32_t vkAddText(VectorDrawing* d, const void* record) {
  if (!Admit(d, record)) return -1;
  TextObjectRecord r;
  memcpy(&r, record, sizeof r);
  char* text = nullptr;
  size_t length = 0;
  DrawingPrivate* p = nullptr;
  if (r.text) {
    // The text list gets its room first, so that nothing can fail after the object is in.
    p = EnsurePrivate(d, false);
    if (!p || !vk::Reserve(&p->texts, static_cast<int64_t>(p->texts.count) + 1)) return -1;
    // The text goes into the side storage of the object block, which must be this
    // drawing's own and have room for the object.
    if (vk::Shared(&d->objects) && !UnshareObjects(d)) return -1;
    if (!vk::Reserve(&d->objects, static_cast<int64_t>(d->objects.count) + 1)) return -1;
    length = strlen(r.text) + 1;
    text = vk::SideAlloc(&d->objects, length);
    if (!text) return -1;
    memcpy(text, r.text, length);
  }
  const int32_t points = d->points.count;
  StoredText s{};
  s.header = r.header;
  s.header.kind = kObjectText;  // the operation says what it stores, whatever the record claims
  s.insertion = AppendPoint(d, r.insertion);
  s.textColour = r.textColour;
  s.reserved24 = r.reserved36;
  s.font = r.font;
  s.estimatedWidth = r.estimatedWidth;
  s.height = r.height;
  s.reserved40 = r.reserved52;
  s.reserved44 = r.reserved56;
  s.rotation = r.rotation;
  s.text = text;
  if (s.insertion < 0 || !AppendObject(d, s)) {
    d->points.count = points;
    vk::SideUnalloc(&d->objects, text, length);
    return -1;
  }
  if (text) {
    const int32_t object = d->objects.count - 1;
    // Room was reserved above, in a block of the list's own.
    if (uint8_t* slot = FreeSlot(&p->texts)) {
      memcpy(slot, &object, sizeof object);
      ++p->texts.count;
    } else {
      vk::AppendRaw(&p->texts, &object);
    }
  }
  return 1;
}

}  // extern "C"

// fltSave of a drawing built from the input through the kernel's add operations: pens,
// brushes and fonts of any content, lines, arcs, polygons and texts with any coordinates
// (not-a-number and infinities too), any pen, brush and font indices, other object kinds
// in the record's header, and texts of any bytes. The save gives 1, or -13 exactly when an
// object, read as its header's kind, names a point the drawing lacks; a saved file loads
// again with status 1 and no more objects than were written. Saves and loads are tried in
// both drawing modes.
#include <math.h>
#include <string.h>

#include <string>

#include "filter/requests.h"
#include "fuzz/fuzz_support.h"
#include "host/calls.h"
#include "host/records.h"
#include "host/rk.h"
#include "host/status.h"

namespace {

constexpr int32_t kMaxOperations = 2000;

// Takes values from the front of the input; zeros once it is used up.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return v;
  }
  // A small index most of the time (so that the drawing's own pens and fonts are met),
  // any int32 otherwise.
  int32_t Index() {
    const uint8_t tag = Byte();
    if (tag < 0xF0) return tag % 8;
    return static_cast<int32_t>(Word());
  }
  // Mostly ordinary numbers; now and then any bit pattern or a special value.
  float Number() {
    const uint8_t tag = Byte();
    switch (tag & 7) {
      case 0: {
        const uint32_t bits = Word();
        float f;
        memcpy(&f, &bits, sizeof f);
        return f;
      }
      case 1: {
        static const float kSpecial[8] = {NAN, INFINITY, -INFINITY, 0.0f, -0.0f, 1e30f, -1e30f, 1e-40f};
        return kSpecial[Byte() & 7];
      }
      default:
        return static_cast<float>(static_cast<int8_t>(Byte())) * 0.5f;
    }
  }
  VkPoint Point() { return VkPoint{Number(), Number(), Number(), Word()}; }
  // Up to 1000 bytes of any value but zero.
  std::string Text() {
    size_t n = Byte();
    if (n >= 0xF0) n = (n - 0xF0) * 100;
    std::string s;
    for (size_t i = 0; i < n && !Empty(); ++i) {
      const uint8_t c = Byte();
      s += static_cast<char>(c ? c : ' ');
    }
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Now and then a record claims another kind than its operation's, so that the stored
// object is read with another layout. Only a text record may claim the text kind: the
// kernel keeps the record's header as it is, and any other stored object read as a text
// would hand over one of its integers as the text pointer, which no host can mean.
ObjectHeader Header(Input* in, int32_t size, int32_t kind) {
  ObjectHeader h = {size, kind, static_cast<int32_t>(in->Byte()) - 20, 0};
  if (in->Byte() >= 0xF8) {
    h.kind = static_cast<int32_t>(in->Word() % 6);
    if (h.kind == kObjectText && kind != kObjectText) h.kind = kind;
  }
  return h;
}

void Build(Input* in, VectorDrawing* d) {
  d->extMin = in->Point();
  d->extMax = in->Point();
  for (int32_t op = 0; op < kMaxOperations && !in->Empty(); ++op) {
    switch (in->Byte() % 7) {
      case 0: {
        PenRecord pen = {24, 1, static_cast<int32_t>(in->Byte() % 6), 1, 0, in->Word()};
        vkAddPen(d, &pen);
        break;
      }
      case 1: {
        BrushRecord brush = {20, 1, static_cast<int32_t>(in->Byte() % 3), in->Word(), 0};
        vkAddBrush(d, &brush);
        break;
      }
      case 2: {
        FontRecord font;
        memset(&font, 0, sizeof font);
        font.size = sizeof font;
        font.format = 1;
        font.height = static_cast<int32_t>(in->Word());
        font.underline = in->Byte() & 1;
        memcpy(font.faceName, "Arial", sizeof "Arial");
        vkAddFont(d, &font);
        break;
      }
      case 3: {
        LineObjectRecord line;
        memset(&line, 0, sizeof line);
        line.header = Header(in, sizeof line, kObjectLine);
        line.start = in->Point();
        line.end = in->Byte() & 1 ? line.start : in->Point();
        line.pen = in->Index();
        vkAddLine(d, &line);
        break;
      }
      case 4: {
        ArcObjectRecord arc;
        memset(&arc, 0, sizeof arc);
        arc.header = Header(in, sizeof arc, kObjectArc);
        arc.centre = in->Point();
        arc.whole = in->Byte() & 1;
        if (!arc.whole) {
          arc.start = in->Point();
          arc.end = in->Point();
        }
        arc.semiAxes.x = in->Number();
        arc.semiAxes.y = in->Byte() & 1 ? arc.semiAxes.x : in->Number();
        arc.pen = in->Index();
        arc.brush = in->Index();
        vkAddArc(d, &arc);
        break;
      }
      case 5: {
        PolygonObjectRecord polygon;
        memset(&polygon, 0, sizeof polygon);
        polygon.header = Header(in, sizeof polygon, kObjectPolygon);
        for (VkPoint& corner : polygon.corners) corner = in->Point();
        polygon.pen = in->Index();
        polygon.brush = in->Index();
        vkAddPolygon(d, &polygon);
        break;
      }
      default: {
        TextObjectRecord text;
        memset(&text, 0, sizeof text);
        text.header = Header(in, sizeof text, kObjectText);
        text.insertion = in->Point();
        text.textColour = in->Word();
        text.font = in->Index();
        text.height = in->Number();
        text.rotation = static_cast<int32_t>(in->Word());
        const std::string value = in->Text();
        text.text = in->Byte() & 0x0F ? value.c_str() : nullptr;
        vkAddText(d, &text);
        break;
      }
    }
  }
}

bool HasPoint(const VectorDrawing* d, int32_t index) {
  return vkArrayGet(&d->points, index) != nullptr;
}

// What the save must give: -13 when some object, read as the kind its header names, lacks
// a point it needs; entities written, else.
int32_t ExpectedSave(const VectorDrawing* d, int32_t* entities) {
  *entities = 0;
  for (int32_t i = 0; i < d->objects.count; ++i) {
    const auto* object = static_cast<const ObjectHeader*>(vkArrayGet(&d->objects, i));
    bool complete = true;
    switch (static_cast<uint32_t>(object->kind)) {
      case kObjectLine: {
        const auto* line = reinterpret_cast<const StoredLine*>(object);
        complete = HasPoint(d, line->start) && HasPoint(d, line->end);
        break;
      }
      case kObjectText: {
        const auto* text = reinterpret_cast<const StoredText*>(object);
        if (!text->text) continue;  // no entity
        complete = HasPoint(d, text->insertion);
        break;
      }
      case kObjectPolygon: {
        const auto* polygon = reinterpret_cast<const StoredPolygon*>(object);
        for (int32_t corner : polygon->corners) complete = complete && HasPoint(d, corner);
        break;
      }
      case kObjectArc: {
        const auto* arc = reinterpret_cast<const StoredArc*>(object);
        complete = HasPoint(d, arc->centre);
        if (!arc->whole) complete = complete && HasPoint(d, arc->start) && HasPoint(d, arc->end);
        break;
      }
      default:
        continue;  // no entity
    }
    if (!complete) return kStatusNoDrawing;
    ++*entities;
  }
  return kStatusOk;
}

int OneInput(const uint8_t* data, size_t size) {
  static fuzz::InputFile output("fuzz-save");
  Input in(data, size);
  VectorDrawing drawing;
  vkDrawingInit(&drawing);
  Build(&in, &drawing);
  int32_t entities = 0;
  const int32_t expected = ExpectedSave(&drawing, &entities);

  for (const char* mode : fuzz::kDrawModes) {
    fuzz::SetDrawMode(mode);
    const int32_t status = HostSave(&drawing, output.path());
    FUZZ_CHECK(status == expected, status);
    if (status != kStatusOk) continue;

    VectorDrawing loaded;
    vkDrawingInit(&loaded);
    const int32_t reload = HostLoadDrawing(output.path(), &loaded);
    FUZZ_CHECK(reload == kStatusOk, reload);
    fuzz::CheckLoadedDrawing(&loaded);
    // In cad mode a text read back is converted to UTF-8 from the code page the save
    // declared, and a text that outgrows a value line goes on in further objects: at most
    // three for the 255 bytes a saved value holds.
    const int32_t most = strcmp(mode, "cad") == 0 ? 3 * entities : entities;
    FUZZ_CHECK(loaded.objects.count <= most, loaded.objects.count);
    fuzz::FreeLoadedDrawing(&loaded);
  }
  vkDrawingFree(&drawing);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return OneInput(data, size);
}

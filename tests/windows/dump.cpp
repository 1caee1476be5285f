// The listing shared by the Windows check and its Linux counterpart. Everything printed
// is independent of addresses and of the platform: a difference is a difference in what
// the module did.
#include "tests/windows/dump.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "filter/requests.h"
#include "host/records.h"
#include "host/rk.h"
#include "host/vk.h"
#include "kernels/raster/rk_surface.h"

namespace {

// Width and height differ, so swapping them by mistake would change the printed output. RasterLoad
// asks for this size.
constexpr int32_t kRasterWidth = 64;
constexpr int32_t kRasterHeight = 48;
constexpr int32_t kCallbackValue = 77;
constexpr uint8_t kUntouched = 0xAB;  // fills records, to show the bytes left alone

// The format attribute counts parameters from 1: the format is the 2nd, its values start at the
// 3rd. GCC accepts it on a declaration but not on a definition, hence the separate line.
void Add(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Add(std::string* out, const char* format, ...) {
  // One call adds at most 1023 characters; vsnprintf drops the rest. Text of unknown length is
  // therefore appended directly, as ListObject does with a quoted string.
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  *out += line;
}

// Folds in one byte at a time, xor first and then multiply, with the product wrapping at 64 bits.
// The order of the bytes matters, so the same bytes moved around give another hash.
uint64_t Fnv1a(const void* bytes, size_t count) {
  uint64_t h = 1469598103934665603ull;
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < count; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

uint64_t Fnv1a(const std::string& s) { return Fnv1a(s.data(), s.size()); }

// Accepts both separators, so "C:\dxf\a.dxf" and "/dxf/a.dxf" both become "a.dxf" and the headings
// agree on the two platforms. A path without a separator comes back whole.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Leaves *out as it was when the file cannot be opened, so callers that pass an empty string still
// hold an empty one.
bool ReadWholeFile(const std::string& path, std::string* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, n);
  fclose(f);
  return true;
}

// A text with every byte outside printable ASCII (and the backslash and quote) escaped.
std::string Quoted(const char* text) {
  if (!text) return "(null)";
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    // Going through unsigned char keeps bytes from 0x80 up positive where char is signed, so 0xE9
    // prints as \xE9.
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x7F || c == '\\' || c == '"') {
      char escape[8];
      snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string PointText(const VkPoint& p) {
  std::string out;
  Add(&out, "(%.6f %.6f %.6f)", p.x, p.y, p.z);
  return out;
}

// Stored objects refer to points by index. A failed lookup is written into the listing as
// "(missing 7)" for index 7, and the dump carries on.
std::string PointAt(const VectorDrawing& d, int32_t index) {
  const auto* p = static_cast<const VkPoint*>(vkArrayGet(&d.points, index));
  if (!p) {
    std::string out;
    Add(&out, "(missing %d)", index);
    return out;
  }
  return PointText(*p);
}

// Entries and count of a palette, as a short line.
std::string PaletteText(HPALETTE palette) {
  if (!palette) return "none";
  uint8_t entries[256][4];
  int32_t count = 0;
  if (rkPaletteEntries(palette, entries, &count) != 1) return "unreadable";
  std::string out;
  Add(&out, "%d entries %016llx", count,
      static_cast<unsigned long long>(Fnv1a(entries, sizeof entries)));
  return out;
}

// The kind in the header decides which stored record the pointer is cast to, so each of those
// records must begin with an ObjectHeader. A new kind needs its own case here to show more than
// its header.
void ListObject(std::string* out, const VectorDrawing& d, const ObjectHeader* o) {
  switch (o->kind) {
    case kObjectLine: {
      const auto* line = reinterpret_cast<const StoredLine*>(o);
      Add(out, "  line colour %d pen %d %s %s\n", o->colour, line->pen,
          PointAt(d, line->start).c_str(), PointAt(d, line->end).c_str());
      break;
    }
    case kObjectText: {
      const auto* text = reinterpret_cast<const StoredText*>(o);
      Add(out, "  text colour %d rgb %06X font %d height %.6f width %.6f rotation %d %s ",
          o->colour, text->textColour, text->font, text->height, text->estimatedWidth,
          text->rotation, PointAt(d, text->insertion).c_str());
      *out += Quoted(text->text) + "\n";
      break;
    }
    case kObjectPolygon: {
      const auto* polygon = reinterpret_cast<const StoredPolygon*>(o);
      Add(out, "  polygon colour %d pen %d brush %d", o->colour, polygon->pen, polygon->brush);
      for (int32_t corner : polygon->corners) *out += " " + PointAt(d, corner);
      *out += "\n";
      break;
    }
    case kObjectArc: {
      const auto* arc = reinterpret_cast<const StoredArc*>(o);
      Add(out, "  arc colour %d pen %d brush %d whole %d centre %s axes %.6f %.6f", o->colour,
          arc->pen, arc->brush, arc->whole, PointAt(d, arc->centre).c_str(), arc->semiAxes.x,
          arc->semiAxes.y);
      // Only a partial arc has ends worth listing; for a whole one, start and end are left out and
      // not looked up.
      if (!arc->whole) {
        Add(out, " from %s to %s", PointAt(d, arc->start).c_str(), PointAt(d, arc->end).c_str());
      }
      *out += "\n";
      break;
    }
    // Unknown kinds still get a line, so an unexpected object shows up as a difference.
    default:
      Add(out, "  object kind %d size %d colour %d\n", o->kind, o->size, o->colour);
  }
}

// Returns a string so that DumpSample can print the first listing in full and only hash the
// second. Pens, brushes and fonts come first with their indices, which the object lines then refer
// to.
std::string Listing(const VectorDrawing& d) {
  std::string out;
  Add(&out, "  extents %s %s\n", PointText(d.extMin).c_str(), PointText(d.extMax).c_str());
  Add(&out, "  objects %d points %d pens %d brushes %d fonts %d\n", d.objects.count,
      d.points.count, d.pens.count, d.brushes.count, d.fonts.count);
  for (int32_t i = 0; i < d.pens.count; ++i) {
    const auto* pen = static_cast<const PenRecord*>(vkArrayGet(&d.pens, i));
    if (pen) Add(&out, "  pen %d style %d width %d rgb %06X\n", i, pen->style, pen->widthX, pen->colour);
  }
  for (int32_t i = 0; i < d.brushes.count; ++i) {
    const auto* brush = static_cast<const BrushRecord*>(vkArrayGet(&d.brushes, i));
    if (brush) Add(&out, "  brush %d style %d rgb %06X\n", i, brush->style, brush->colour);
  }
  for (int32_t i = 0; i < d.fonts.count; ++i) {
    const auto* font = static_cast<const FontRecord*>(vkArrayGet(&d.fonts, i));
    if (!font) continue;
    // One zeroed byte more than the field, so a face name that fills it completely still ends in a
    // terminator.
    char face[sizeof font->faceName + 1] = {};
    memcpy(face, font->faceName, sizeof font->faceName);
    Add(&out, "  font %d height %d width %d escapement %d weight %d face %s\n", i, font->height,
        font->width, font->escapement, font->weight, Quoted(face).c_str());
  }
  for (int32_t i = 0; i < d.objects.count; ++i) {
    const auto* o = static_cast<const ObjectHeader*>(vkArrayGet(&d.objects, i));
    if (o) ListObject(&out, d, o);
  }
  return out;
}

// Opens and closes the file itself; the module only gets the handle in the request. Returns -1000
// when the file does not open, otherwise the module's status.
int32_t Info(const FilterEntries& entries, const std::string& path, int32_t width,
             int32_t height, int32_t mode, std::string* out) {
  const int32_t file = rkOpen(path.c_str(), kRkOpenBinary, kRkPermissionRead);
  if (file < 0) {
    Add(out, "info mode %d: cannot open\n", mode);
    return -1000;
  }
  InfoRequest request;
  memset(&request, 0, sizeof request);
  request.file = file;
  FileInfoRecord info;
  // The fill also settles padding and fields the module leaves alone, so the record hash below is
  // repeatable and changes when a different set of bytes is written.
  memset(&info, kUntouched, sizeof info);
  request.info = &info;
  // Recognisable values: the "pass" part of the output shows what the returned record holds for
  // them.
  request.passThrough1 = 11;
  request.passThrough2 = 22;
  request.width = width;
  request.height = height;
  request.sizingMode = mode;
  const int32_t status = entries.info(&request);
  rkClose(file);
  Add(out, "info mode %d size %d x %d: status %d", mode, width, height, status);
  // The fields are printed only on success, but the record hash follows for every status, so a
  // failing call that writes part of the record is noticed too.
  if (status == 1) {
    char compression[sizeof info.compression + 1] = {};
    memcpy(compression, info.compression, sizeof info.compression);
    Add(out, " format %d %d x %d bits %d image %u compression %s pass %d %d", info.format,
        info.width, info.height, info.bitsPerPixel, info.imageSize, Quoted(compression).c_str(),
        info.passThrough1, info.passThrough2);
  }
  Add(out, " record %016llx\n", static_cast<unsigned long long>(Fnv1a(&info, sizeof info)));
  return status;
}

// The rows the host's callback saw.
struct RowLog {
  void* bitmap = nullptr;
  int32_t calls = 0;
  int32_t firstFlags = -1;
  int32_t lastFlags = -1;
  bool inOrder = true;  // row numbers 0, 1, 2 ..., one row each, the callback value passed
};

// Runs once per row handed over by the module, with the RowLog as its context. calls is compared
// before it is incremented, so the first row must be number 0 and the 48th number 47. A mismatch
// clears inOrder for good, yet the return value stays 1.
int32_t Row(void* context, void* bitmap, uint8_t* row, int32_t flags, int32_t rowNumber,
            int32_t rowCount, int32_t value) {
  auto* log = static_cast<RowLog*>(context);
  if (bitmap != log->bitmap || !row || rowNumber != log->calls || rowCount != 1 ||
      value != kCallbackValue) {
    log->inOrder = false;
  }
  if (log->calls == 0) log->firstFlags = flags;
  log->lastFlags = flags;
  ++log->calls;
  return 1;
}

// The rasterised load, without the pixels: the Windows build has no painter.
void RasterLoad(const FilterEntries& entries, const std::string& path, std::string* out) {
  BitmapRecord target;
  memset(&target, 0, sizeof target);
  target.copiedField = 5;
  RowLog log;
  log.bitmap = &target;
  LoadRequest request;
  memset(&request, 0, sizeof request);
  request.fileName = path.c_str();
  request.targetBitmap = &target;
  request.callback = Row;
  request.callbackValue = kCallbackValue;
  request.bitmapValue1 = 3;
  request.bitmapValue2 = 4;
  request.rasterWidth = kRasterWidth;
  request.rasterHeight = kRasterHeight;
  request.callbackContext = &log;
  const int32_t status = entries.load(&request);
  // "in order 1" also appears when there were no calls, so read it together with the row count.
  Add(out, "raster load %d x %d: status %d rows %d flags %d..%d in order %d", kRasterWidth,
      kRasterHeight, status, log.calls, log.firstFlags, log.lastFlags, log.inOrder ? 1 : 0);
  Add(out, " target values %d %d copied %d palette size %d palette %s\n", target.hostValue1,
      target.hostValue2, target.copiedField, target.paletteSize, PaletteText(target.palette).c_str());
  // The palette left in the target is released here, after PaletteText has read it.
  if (target.palette) DeleteObject(target.palette);
}

// Returns the module's status. A null drawing is allowed and is passed on as a null pointer.
int32_t Save(const FilterEntries& entries, const VectorDrawing* drawing, const std::string& path) {
  SaveRequest request;
  memset(&request, 0, sizeof request);
  request.fileName = path.c_str();
  // Copies the pointer itself into the request field, not the drawing it points to; sizeof drawing
  // is the size of a pointer.
  memcpy(request.drawing, &drawing, sizeof drawing);
  return entries.save(&request);
}

// Uses the same entry point as RasterLoad, but sets targetDrawing and leaves the bitmap and
// callback null. After status 1 the caller has to release the target with vkDrawingFree.
int32_t VectorLoad(const FilterEntries& entries, const std::string& path, VectorDrawing* target) {
  LoadRequest request;
  memset(&request, 0, sizeof request);
  request.fileName = path.c_str();
  request.targetDrawing = target;
  return entries.load(&request);
}

// Follows one sample through info, vector load, raster load, save and reload. Each step prints its
// status, so the first line that differs points to the step that went another way.
void DumpSample(const FilterEntries& entries, const std::string& outDir, const std::string& path,
                std::string* out) {
  const std::string name = BaseName(path);
  Add(out, "== %s\n", name.c_str());
  Info(entries, path, 0, 0, 1, out);
  Info(entries, path, 300, 200, 0, out);

  VectorDrawing drawing;
  // Filled with a pattern rather than zeros, so a field the load fails to set stands out in the
  // listing.
  memset(&drawing, kUntouched, sizeof drawing);
  const int32_t status = VectorLoad(entries, path, &drawing);
  Add(out, "vector load: status %d\n", status);
  // The drawing is not freed here: after a failed load its fields may still hold the fill pattern,
  // which vkDrawingFree must not take for pointers.
  if (status != 1) return;
  Add(out, "  palette %s\n", PaletteText(drawing.palette).c_str());
  *out += Listing(drawing);

  RasterLoad(entries, path, out);

  const std::string saved = outDir + "/" + name + ".saved.dxf";
  const int32_t saveStatus = Save(entries, &drawing, saved);
  std::string bytes;
  const bool read = ReadWholeFile(saved, &bytes);
  // A size of -1 means the saved file could not be read, while 0 means it is there but empty. The
  // crlf flag tells which line ending was written.
  Add(out, "save: status %d bytes %d crlf %d hash %016llx\n", saveStatus,
      read ? static_cast<int>(bytes.size()) : -1,
      bytes.find("\r\n") != std::string::npos ? 1 : 0,
      static_cast<unsigned long long>(Fnv1a(bytes)));
  vkDrawingFree(&drawing);

  VectorDrawing again;
  memset(&again, 0, sizeof again);
  // Reads back what was just saved, after the first drawing has been freed. The listing is only
  // hashed, and an object count of -1 marks a failed reload.
  const int32_t reload = VectorLoad(entries, saved, &again);
  const std::string listing = reload == 1 ? Listing(again) : std::string();
  Add(out, "reload of the saved file: status %d objects %d listing %016llx\n", reload,
      reload == 1 ? again.objects.count : -1,
      static_cast<unsigned long long>(Fnv1a(listing)));
  if (reload == 1) vkDrawingFree(&again);
}

// The failing paths, on small files made here.
void DumpFailures(const FilterEntries& entries, const std::string& outDir, std::string* out) {
  *out += "== failures\n";
  const std::string dxfOpening = "0\nSECTION\n2\nENTITIES\n";
  // Apart from the first, each text is padded beyond 1024 bytes, so its outcome does not hinge on
  // being short: the first has 27 bytes, the third 1133.
  struct Case {
    const char* name;
    std::string contents;
  } cases[] = {
      {"short.dxf", dxfOpening + "0\nEOF\n"},  // fewer than 1024 bytes
      {"not-dxf.dxf", "0\nSECTIONS\n" + std::string(2000, 'x')},
      {"no-eof.dxf", dxfOpening + "0\nLINE\n" + std::string(1100, ' ') + "\n8\n0\n"},
      {"comment.dxf", "999\nany comment\n" + std::string(1100, '\n') + "0\nEOF\n"},
  };
  for (const Case& c : cases) {
    const std::string path = outDir + "/" + c.name;
    // A failed write is noted and the case still runs, so the number of sections stays the same.
    if (!WriteWholeFile(path, c.contents)) Add(out, "cannot write %s\n", c.name);
    Add(out, "-- %s\n", c.name);
    // Awkward sizes on purpose: a negative width with no height, then a very flat 401 x 3.
    Info(entries, path, -5, 0, 1, out);
    Info(entries, path, 401, 3, 0, out);
    VectorDrawing drawing;
    memset(&drawing, 0, sizeof drawing);
    const int32_t status = VectorLoad(entries, path, &drawing);
    Add(out, "vector load: status %d\n", status);
    // Covers a case the module accepts after all, so its drawing is released before the next
    // round.
    if (status == 1) vkDrawingFree(&drawing);
  }

  VectorDrawing drawing;
  memset(&drawing, 0, sizeof drawing);
  Add(out, "load of a missing file: status %d\n",
      VectorLoad(entries, outDir + "/no-such-file.dxf", &drawing));
  Add(out, "save without a drawing: status %d\n",
      Save(entries, nullptr, outDir + "/nothing.dxf"));
  // Initialised only after the failed load has used the variable. The same empty drawing then
  // serves both saves and is freed at the end.
  vkDrawingInit(&drawing);
  Add(out, "save of an empty drawing into a missing folder: status %d\n",
      Save(entries, &drawing, outDir + "/no-such-folder/out.dxf"));
  const std::string empty = outDir + "/empty.saved.dxf";
  const int32_t status = Save(entries, &drawing, empty);
  std::string bytes;
  ReadWholeFile(empty, &bytes);
  Add(out, "save of an empty drawing: status %d bytes %d hash %016llx\n", status,
      static_cast<int>(bytes.size()), static_cast<unsigned long long>(Fnv1a(bytes)));
  vkDrawingFree(&drawing);
}

}  // namespace

// Binary mode keeps "\n" as one byte on Windows, so the byte counts match on both platforms. An
// existing file is replaced.
bool WriteWholeFile(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose stands first so that the file is closed even after a short write. It also flushes, so
  // an error that only appears then makes the result false.
  return fclose(f) == 0 && ok;
}

// Samples are listed in the order given and the failure cases come last, so both platforms need
// the same order for their listings to match. outDir must exist already, since nothing here
// creates it.
std::string DumpAll(const FilterEntries& entries, const std::string& outDir,
                    const std::vector<std::string>& samples) {
  std::string out;
  for (const std::string& path : samples) DumpSample(entries, outDir, path, &out);
  DumpFailures(entries, outDir, &out);
  return out;
}

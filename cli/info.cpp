// dxfflt info: what a file holds and what of it the filter draws.
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <charconv>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "host/records.h"
#include "host/status.h"

namespace cli {

namespace {

// Builds and prints a report on each DXF file, as text or as one JSON object per line.
// RunInfoFiles hands each path to Examine, which fills a FileReport in steps: input check,
// recognition, size probe, vector load, then a scan of the raw group pairs. The printers show a
// part only when its flag is set, so a file that fails halfway still gets the facts already
// gathered. Object counts come from the loaded drawing, but layers, blocks and entities come from
// the scan, so the two can differ.
struct ObjectCounts {
  int64_t lines = 0;
  int64_t texts = 0;
  int64_t polygons = 0;
  int64_t arcs = 0;
  int64_t Total() const { return lines + texts + polygons + arcs; }
};

// The version of the JSON report's layout; a change that can break a reader raises it.
constexpr int kJsonFormat = 1;

// The flags say which fields hold results: size needs sized, the extents and objects need loaded,
// and groups needs scanned. An error does not rule out the rest, since a failed probe may be
// followed by a good load.
struct FileReport {
  std::string file;
  std::string draw;  // the drawing mode of the loads
  bool recognised = false;
  std::string error;  // empty when everything could be read
  bool sized = false;
  Size size;
  bool loaded = false;
  bool hasExtents = false;
  VkPoint extMin{};
  VkPoint extMax{};
  ObjectCounts objects;
  bool scanned = false;
  GroupCounts groups;
};

// Records that cannot be fetched and kinds outside these four are skipped, so Total() can be lower
// than d.objects.count.
ObjectCounts CountObjects(const VectorDrawing& d) {
  ObjectCounts counts;
  for (int32_t i = 0; i < d.objects.count; ++i) {
    const auto* object = static_cast<const ObjectHeader*>(vkArrayGet(&d.objects, i));
    if (!object) continue;
    switch (object->kind) {
      case kObjectLine: ++counts.lines; break;
      case kObjectText: ++counts.texts; break;
      case kObjectPolygon: ++counts.polygons; break;
      case kObjectArc: ++counts.arcs; break;
      default: break;
    }
  }
  return counts;
}

// A drawing without extents keeps its minimum above its maximum.
bool ExtentsValid(const VkPoint& min, const VkPoint& max) {
  // A NaN fails the comparisons and isfinite turns away infinities. Only x and y are tested, so z
  // may still be non-finite in extents that count as valid.
  return min.x <= max.x && min.y <= max.y && isfinite(min.x) && isfinite(min.y) &&
         isfinite(max.x) && isfinite(max.y);
}

void Examine(const std::string& path, FileReport* report) {
  report->file = path;
  report->error = InputProblem(path);
  if (!report->error.empty()) return;

  int32_t status = CheckRecognised(path);
  if (status != kStatusOk) {
    report->error = InputStatusText(status, path);
    return;
  }
  const bool tooShort = ShorterThanProbe(path);
  // A file too short to probe passes CheckRecognised without proof, so it stays unrecognised here
  // until a successful load settles it.
  report->recognised = !tooShort;
  // Keeps the first failure only: if the probe and then the load fail, the report gives the
  // probe's reason.
  auto fail = [report, &path](int32_t s) {
    if (report->error.empty()) report->error = InputStatusText(s, path);
  };

  if (!tooShort) {
    // Goes in as the requested size and comes back as the result; with mode 0 the longer side gets
    // kDefaultSide.
    report->size = Size{kDefaultSide, kDefaultSide};
    status = Probe(path, 0, &report->size);
    report->sized = status == kStatusOk;
    if (!report->sized) fail(status);
  }

  // The load is tried even after a failed probe, so a report can hold both an error and loaded
  // objects.
  LoadedDrawing loaded;
  status = loaded.Load(path);
  if (status == kStatusOk) {
    const VectorDrawing& d = loaded.drawing();
    report->loaded = true;
    report->recognised = true;
    report->hasExtents = ExtentsValid(d.extMin, d.extMax);
    report->extMin = d.extMin;
    report->extMax = d.extMax;
    report->objects = CountObjects(d);
    // Without a probe the size has to come from the loaded extents, under the same longer-side
    // rule.
    if (tooShort) {
      report->size = loaded.RasterSize(Size{kDefaultSide, kDefaultSide});
      report->sized = true;
    }
  } else {
    fail(status);
  }
  // A file that neither probes nor loads is not looked into.
  if (!report->recognised) return;

  // A probeable file gets here even when its load failed, so its layers and blocks can still be
  // listed beside the error.
  status = ScanGroups(path, &report->groups);
  report->scanned = status == kStatusOk;
  if (!report->scanned) fail(status);
}

// Entity names by count, most first, then by name.
std::vector<std::pair<std::string, int64_t>> SortedEntities(const GroupCounts& groups) {
  std::vector<std::pair<std::string, int64_t>> out(groups.entities.begin(), groups.entities.end());
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

std::string Number(float value) {
  char buffer[32];
  // Gives the shortest text that reads back as the same float, with a point in any locale, so 0.1f
  // prints as 0.1. No terminator is written, hence the string is built up to end.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc{}) return "0";
  return std::string(buffer, end);
}

// Names as read from a file may hold anything; the text report shows control bytes as '?'.
std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 names
    // would turn into question marks.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

std::string PointText(const VkPoint& p) {
  std::string out = "(";
  out += Number(p.x);
  out += ", ";
  out += Number(p.y);
  out += ", ";
  out += Number(p.z);
  out += ')';
  return out;
}

std::string Counted(int64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string LayerText(const LayerEntry& layer) {
  std::string out = "    " + Printable(layer.name) + " (colour " + std::to_string(layer.colour);
  if (layer.off) out += ", off";
  if (layer.frozen) out += ", frozen";
  return out + ")\n";
}

void PrintText(const FileReport& r) {
  std::string out = Printable(r.file) + "\n";
  out += std::string("  recognised: ") + (r.recognised ? "yes" : "no") + "\n";
  out += "  drawing: " + r.draw + "\n";
  if (!r.error.empty()) out += "  error: " + r.error + "\n";
  if (r.sized) {
    out += "  size: " + std::to_string(r.size.width) + " × " + std::to_string(r.size.height) + "\n";
  }
  if (r.loaded) {
    out += "  extents: ";
    out += r.hasExtents ? PointText(r.extMin) + " to " + PointText(r.extMax) : std::string("none");
    out += "\n";
    const ObjectCounts& o = r.objects;
    out += "  objects: " + std::to_string(o.Total()) + " (" + Counted(o.lines, "line") + ", " +
           Counted(o.texts, "text") + ", " + Counted(o.polygons, "polygon") + ", " +
           Counted(o.arcs, "arc") + ")\n";
  }
  if (r.scanned) {
    out += "  layers: " + std::to_string(r.groups.layers.size()) + "\n";
    for (const LayerEntry& layer : r.groups.layers) out += LayerText(layer);
    out += "  blocks: " + std::to_string(r.groups.blocks.size()) + "\n";
    for (const std::string& block : r.groups.blocks) out += "    " + Printable(block) + "\n";
    int64_t total = 0;
    for (const auto& [name, count] : r.groups.entities) total += count;
    out += "  entities: " + std::to_string(total) + "\n";
    for (const auto& [name, count] : SortedEntities(r.groups)) {
      out += "    " + Printable(name) + " × " + std::to_string(count);
      const std::string_view owner = EntityOwner(name);
      // The owner is asked first, so a VERTEX reads as part of POLYLINE and is never marked as not
      // drawn.
      if (!owner.empty()) {
        out += " (part of " + std::string(owner) + ")";
      } else if (!EntityDrawn(name)) {
        out += " (not drawn)";
      }
      out += "\n";
    }
  }
  fputs(out.c_str(), stdout);
}

}  // namespace

// Bytes that are not UTF-8 are taken as Latin-1, so the output always parses.
std::string Json(const std::string& text) {
  std::string out = "\"";
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    char escape[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // The length of a well-formed UTF-8 sequence starting here, or 0.
      size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
      // A sequence cut short by the end of the text is not well formed, so its lead byte is
      // escaped alone.
      if (length > 0 && i + length <= n) {
        for (size_t k = 1; k < length; ++k) {
          // Setting length to 0 also ends the loop, as k is then no longer below it.
          if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) length = 0;
        }
        // Overlong three-byte forms, surrogates and code points past U+10FFFF.
        const auto c1 = length > 0 ? static_cast<unsigned char>(text[i + 1]) : 0;
        if ((c == 0xe0 && c1 < 0xa0) || (c == 0xed && c1 >= 0xa0) || (c == 0xf0 && c1 < 0x90) ||
            (c == 0xf4 && c1 >= 0x90)) {
          length = 0;
        }
      } else {
        length = 0;
      }
      if (length > 0) {
        out.append(text, i, length);
        // The loop's own ++i steps over the last byte: for c3 a9, length is 2 and i moves by 1
        // here.
        i += length - 1;
      } else {
        snprintf(escape, sizeof escape, "\\u%04x", c);
        out += escape;
      }
    }
  }
  return out + "\"";
}

namespace {

// JSON has no notation for infinity or NaN, which z can still hold.
std::string JsonNumber(float value) { return isfinite(value) ? Number(value) : "null"; }

std::string JsonPoint(const VkPoint& p) {
  std::string out = "[";
  out += JsonNumber(p.x);
  out += ',';
  out += JsonNumber(p.y);
  out += ',';
  out += JsonNumber(p.z);
  out += ']';
  return out;
}

// Keys whose step failed are left out altogether, while a loaded drawing without valid extents
// gives an explicit null. Readers must tell the two apart.
void PrintJson(const FileReport& r) {
  std::string out = "{\"format\":" + std::to_string(kJsonFormat) + ",\"file\":" + Json(r.file);
  out += std::string(",\"recognised\":") + (r.recognised ? "true" : "false");
  out += ",\"draw\":" + Json(r.draw);
  if (!r.error.empty()) out += ",\"error\":" + Json(r.error);
  if (r.sized) {
    out += ",\"width\":" + std::to_string(r.size.width) + ",\"height\":" + std::to_string(r.size.height);
  }
  if (r.loaded) {
    out += ",\"extents\":";
    out += r.hasExtents ? "{\"min\":" + JsonPoint(r.extMin) + ",\"max\":" + JsonPoint(r.extMax) + "}"
                        : std::string("null");
    const ObjectCounts& o = r.objects;
    out += ",\"objects\":{\"line\":" + std::to_string(o.lines) + ",\"text\":" + std::to_string(o.texts) +
           ",\"polygon\":" + std::to_string(o.polygons) + ",\"arc\":" + std::to_string(o.arcs) + "}";
  }
  if (r.scanned) {
    out += ",\"layers\":[";
    for (size_t i = 0; i < r.groups.layers.size(); ++i) {
      const LayerEntry& layer = r.groups.layers[i];
      if (i > 0) out += ',';
      out += "{\"name\":" + Json(layer.name) + ",\"colour\":" + std::to_string(layer.colour) + ",\"off\":" +
             (layer.off ? "true" : "false") + ",\"frozen\":" + (layer.frozen ? "true" : "false") + "}";
    }
    out += "],\"blocks\":[";
    for (size_t i = 0; i < r.groups.blocks.size(); ++i) {
      if (i > 0) out += ',';
      out += Json(r.groups.blocks[i]);
    }
    out += ']';
    out += ",\"entities\":[";
    bool first = true;
    for (const auto& [name, count] : SortedEntities(r.groups)) {
      if (!first) out += ',';
      first = false;
      const std::string_view owner = EntityOwner(name);
      // An owned entity counts as drawn because it is drawn through its owner, and part_of names
      // that owner.
      out += "{\"name\":" + Json(name) + ",\"count\":" + std::to_string(count) + ",\"drawn\":" +
             (EntityDrawn(name) || !owner.empty() ? "true" : "false");
      if (!owner.empty()) out += ",\"part_of\":" + Json(std::string(owner));
      out += '}';
    }
    out += ']';
  }
  out += "}\n";
  fputs(out.c_str(), stdout);
}

}  // namespace

// One bad file does not stop the batch; it only turns the exit status into kExitFailed.
int RunInfoFiles(const std::vector<std::string>& files, bool json, const std::string& draw) {
  bool anyFailed = false;
  for (const std::string& path : files) {
    std::string error;
    try {
      FileReport report;
      Examine(path, &report);
      // Examine needs the real path, but standard input was copied to a temporary file and should
      // show as "-".
      report.file = DisplayName(path);
      report.draw = draw;
      if (json) {
        PrintJson(report);
      } else {
        PrintText(report);
      }
      // Copied out because report ends with the try block, while the failure is reported after it.
      error = report.error;
    } catch (const std::bad_alloc&) {
      // The report itself did not fit: the file is reported and the others go on.
      error = StatusText(kStatusNoMemory);
    }
    // Standard output is buffered, so it is flushed first to keep each report ahead of its failure
    // message when both streams share a terminal.
    fflush(stdout);
    if (!error.empty()) {
      ReportFailure(path, error);
      anyFailed = true;
    }
  }
  return anyFailed ? kExitFailed : kExitOk;
}

}  // namespace cli

// What the module makes of every file of the shared corpus, against the checked-in table
// tests/corpus_results.tsv: the load's status and its objects by kind, the size the probe
// gives (sizing mode 0, 1024 x 1024 asked for) and the status of a rasterised load at
// 64 x 64. Any change fails the test, which prints the new table and leaves it in the
// build folder as corpus_results.new.tsv, to be reviewed and copied over the old one. The
// same table in cad mode is tests/corpus_results_cad.tsv (corpus_results_cad.new.tsv).
#include <gtest/gtest.h>

#include <ctype.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "filter/requests.h"
#include "host/records.h"
#include "host/rk.h"
#include "host/status.h"
#include "tests/draw_mode.h"
#include "tests/support.h"

namespace {

constexpr char kTableHeader[] =
    "file\tload\tlines\ttexts\tpolygons\tarcs\tprobe\twidth\theight\traster64";

int32_t CountRow(void* context, void*, uint8_t*, int32_t, int32_t, int32_t, int32_t) {
  ++*static_cast<int32_t*>(context);
  return kStatusOk;
}

int32_t RasterStatus(const std::string& path) {
  int32_t rows = 0;
  const int32_t status = test::RasterLoadFile(path, 64, 64, CountRow, &rows);
  return status == kStatusOk && rows != 64 ? -1000 - rows : status;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ResultRow(const std::string& path) {
  test::Drawing d;
  const int32_t load = test::LoadFile(path, &d);
  FileInfoRecord info;
  memset(&info, 0, sizeof info);
  const int32_t probe = test::InfoFile(path, &info, 1024, 1024, 0);
  std::ostringstream row;
  row << BaseName(path) << '\t' << load;
  for (int32_t kind : {kObjectLine, kObjectText, kObjectPolygon, kObjectArc}) {
    row << '\t' << d.ObjectsOfKind(kind).size();
  }
  row << '\t' << probe << '\t' << (probe == kStatusOk ? info.width : 0) << '\t'
      << (probe == kStatusOk ? info.height : 0) << '\t' << RasterStatus(path);
  return row.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// One table per drawing mode: tests/corpus_results.tsv in the default drawing mode,
// tests/corpus_results_cad.tsv with DXFFLT_DRAW=cad.
struct TableMode {
  const char* draw;   // DXFFLT_DRAW, or null for unset
  const char* table;  // the file name of the table in tests/
};

class CorpusTables : public testing::TestWithParam<TableMode> {};

TEST_P(CorpusTables, MatchTheCheckedInTable) {
  const std::vector<std::string> files = test::CorpusFiles();
  SKIP_UNLESS_CORPUS(!files.empty());
  const TableMode mode = GetParam();
  test::DrawModeScope scope(mode.draw);
  const std::string name = mode.table;

  std::vector<std::string> now = {kTableHeader};
  for (const std::string& path : files) now.push_back(ResultRow(path));

  std::ifstream in(std::string(DXF_SOURCE_DIR) + "/tests/" + name);
  std::stringstream stored;
  stored << in.rdbuf();
  const std::vector<std::string> before = Lines(stored.str());
  if (now == before) return;

  std::string table;
  for (const std::string& line : now) table += line + "\n";
  const std::string newPath =
      std::string(DXF_BINARY_DIR) + "/" + name.substr(0, name.size() - 4) + ".new.tsv";
  std::ofstream(newPath) << table;
  std::string changes;
  for (const std::string& line : now) {
    if (std::find(before.begin(), before.end(), line) == before.end()) changes += "  now:    " + line + "\n";
  }
  for (const std::string& line : before) {
    if (std::find(now.begin(), now.end(), line) == now.end()) changes += "  before: " + line + "\n";
  }
  ADD_FAILURE() << "the corpus results changed:\n"
                << changes << "the new table (also in " << newPath
                << "; review it and copy it to tests/" << name << "):\n"
                << table;
}

INSTANTIATE_TEST_SUITE_P(Modes, CorpusTables,
                         testing::Values(TableMode{nullptr, "corpus_results.tsv"},
                                         TableMode{"cad", "corpus_results_cad.tsv"}),
                         [](const testing::TestParamInfo<TableMode>& info) {
                           return std::string(info.param.draw ? info.param.draw : "spec");
                         });

// A file's text with its $EXTMIN and $EXTMAX variables left out (each with its groups up
// to the next group 9 or 0), line ends kept as they are.
std::string WithoutHeaderExtents(const std::string& text) {
  std::vector<std::string> lines;  // each with its line end
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  const auto trimmed = [](const std::string& line) {
    const size_t first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1);
  };
  const auto upper = [](std::string value) {
    for (char& c : value) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return value;
  };
  std::string out;
  bool dropping = false;
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    const std::string code = trimmed(lines[i]);
    if (code == "9" || code == "0") {
      const std::string name = upper(trimmed(lines[i + 1]));
      dropping = code == "9" && (name == "$EXTMIN" || name == "$EXTMAX");
    }
    if (!dropping) out += lines[i] + lines[i + 1];
  }
  if (lines.size() % 2 == 1) out += lines.back();
  return out;
}

std::string Hex(const void* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    const unsigned char b = static_cast<const unsigned char*>(bytes)[i];
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Every object of a drawing in order, with its points, pen, brush, font and text resolved,
// one line each.
std::vector<std::string> Objects(const VectorDrawing& d) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < d.objects.count; ++i) {
    unsigned char raw[kStoredObjectSize];
    memcpy(raw, vkArrayGet(&d.objects, i), sizeof raw);
    ObjectHeader header;
    memcpy(&header, raw, sizeof header);
    // Byte offsets of the index fields, by the array they index; the size of the record.
    std::vector<size_t> points, pens, brushes, fonts;
    size_t size = sizeof header;
    size_t text = 0;
    switch (header.kind) {
      case kObjectLine:
        points = {offsetof(StoredLine, start), offsetof(StoredLine, end)};
        pens = {offsetof(StoredLine, pen)};
        size = sizeof(StoredLine);
        break;
      case kObjectText:
        points = {offsetof(StoredText, insertion)};
        fonts = {offsetof(StoredText, font)};
        text = offsetof(StoredText, text);
        size = sizeof(StoredText);
        break;
      case kObjectPolygon:
        for (int c = 0; c < 4; ++c) points.push_back(offsetof(StoredPolygon, corners) + 4 * c);
        pens = {offsetof(StoredPolygon, pen)};
        brushes = {offsetof(StoredPolygon, brush)};
        size = sizeof(StoredPolygon);
        break;
      case kObjectArc:
        points = {offsetof(StoredArc, centre), offsetof(StoredArc, start), offsetof(StoredArc, end)};
        pens = {offsetof(StoredArc, pen)};
        brushes = {offsetof(StoredArc, brush)};
        size = sizeof(StoredArc);
        break;
      default:
        break;
    }
    std::string line;
    const auto resolve = [&](const std::vector<size_t>& fields, const GrowableArray& array, size_t bytes) {
      for (size_t field : fields) {
        int32_t index = 0;
        memcpy(&index, raw + field, sizeof index);
        memset(raw + field, 0, sizeof index);
        const void* element = vkArrayGet(&array, index);
        line += element ? " " + Hex(element, bytes) : std::string(" -");
      }
    };
    resolve(points, d.points, 12);  // x, y and z; the slot's last 4 bytes are not used
    resolve(pens, d.pens, sizeof(PenRecord));
    resolve(brushes, d.brushes, sizeof(BrushRecord));
    resolve(fonts, d.fonts, sizeof(FontRecord));
    if (text) {
      const char* value = nullptr;
      memcpy(&value, raw + text, sizeof value);
      memset(raw + text, 0, sizeof value);
      line += std::string(" \"") + (value ? value : "<null>") + "\"";
    }
    out.push_back(Hex(raw, size) + line);
  }
  return out;
}

// Header extents decide nothing but the extents: every file loads the same objects with
// its $EXTMIN and $EXTMAX and without them.
TEST(CorpusResults, HeaderExtentsChangeNoObject) {
  const std::vector<std::string> files = test::CorpusFiles();
  SKIP_UNLESS_CORPUS(!files.empty());
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string stripped = WithoutHeaderExtents(text.str());
    test::Drawing withExtents, without;
    ASSERT_EQ(test::LoadFile(path, &withExtents), kStatusOk);
    ASSERT_EQ(test::LoadText(stripped, &without), kStatusOk);
    const std::vector<std::string> a = Objects(withExtents.d);
    const std::vector<std::string> b = Objects(without.d);
    if (a.size() != b.size()) {
      ADD_FAILURE() << a.size() << " objects with the extents, " << b.size() << " without";
      continue;
    }
    size_t differ = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] == b[i]) continue;
      if (differ++ == 0) ADD_FAILURE() << "object " << i << " differs:\n  " << a[i] << "\n  " << b[i];
    }
    EXPECT_EQ(differ, 0u);
  }
}

// The stripping itself: only the two variables go, with their groups, whatever their case.
TEST(CorpusResults, StrippingLeavesOtherVariables) {
  const std::string header = "0\r\nSECTION\r\n2\r\nHEADER\r\n9\r\n$ACADVER\r\n1\r\nAC1015\r\n"
                             "9\r\n$extmin\r\n10\r\n1\r\n20\r\n2\r\n9\r\n$EXTMAX\r\n10\r\n3\r\n"
                             "20\r\n4\r\n9\r\n$LIMMIN\r\n10\r\n0\r\n0\r\nENDSEC\r\n";
  EXPECT_EQ(WithoutHeaderExtents(header),
            "0\r\nSECTION\r\n2\r\nHEADER\r\n9\r\n$ACADVER\r\n1\r\nAC1015\r\n"
            "9\r\n$LIMMIN\r\n10\r\n0\r\n0\r\nENDSEC\r\n");
}

// Every file of the corpus loads, probes and renders.
TEST(CorpusResults, EveryFileLoadsProbesAndRenders) {
  const std::vector<std::string> files = test::CorpusFiles();
  SKIP_UNLESS_CORPUS(!files.empty());
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    test::Drawing d;
    EXPECT_EQ(test::LoadFile(path, &d), kStatusOk);
    FileInfoRecord info;
    EXPECT_EQ(test::InfoFile(path, &info, 1024, 1024, 0), kStatusOk);
    EXPECT_EQ(RasterStatus(path), kStatusOk);
  }
}

}  // namespace

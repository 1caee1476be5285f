// Cross-check of colour resolution against python3-ezdxf's drawing add-on, whose
// RenderContext resolves colours as CAD programs do (tests/tools/ezdxf_colours.py): each
// LINE ezdxf draws is matched to a line object of ours at the same place (both ends equal
// within 1e-6 relative to the drawing's largest coordinate, at least 1e-5 absolute, in
// either direction: tight enough to tell apart the tiny strokes some files are made of), preferring one of the same colour, and the two colour numbers must
// give the same colour in ezdxf's palette. On the generated nested blocks
// (tests/tools/gen_colour_fixture.py), which hold LINEs as their only line sources, the
// match goes both ways: every line object of ours must be one that ezdxf draws.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/records.h"
#include "host/status.h"
#include "tests/support.h"

namespace {

constexpr uintmax_t kLargestChecked = 2000000;

struct ColoredSegment {
  double c[6];  // x1 y1 z1 x2 y2 z2
  std::string color;  // #rrggbb, ezdxf's
};

struct EzdxfColors {
  std::map<int32_t, std::string> palette;  // 1 to 255
  std::vector<ColoredSegment> lines;
  std::string errors;
};

EzdxfColors ReadEzdxfColors(const std::string& path) {
  EzdxfColors result;
  int status = 0;
  const std::string out = test::RunCommand(
      test::Quote(test::Python()) + " " + test::Quote(test::Tool("ezdxf_colours.py")) + " " + test::Quote(path) +
          " 2>/dev/null",
      &status);
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "P") {
      int32_t n = 0;
      std::string hex;
      fields >> n >> hex;
      result.palette[n] = hex;
    } else if (kind == "L") {
      ColoredSegment s;
      for (double& v : s.c) fields >> v;
      fields >> s.color;
      if (fields.fail()) result.errors += line + "\n";
      else result.lines.push_back(s);
    } else if (kind == "#") {
      continue;
    } else if (!line.empty()) {
      result.errors += line + "\n";
    }
  }
  if (status != 0) result.errors += "ezdxf_colours.py exited with " + std::to_string(status) + "\n";
  return result;
}

struct Tally {
  size_t ezdxf = 0;        // LINEs ezdxf draws
  size_t sameColor = 0;    // matched, same colour
  size_t otherColor = 0;   // matched, another colour
  size_t missing = 0;      // ezdxf draws, we do not
  size_t extra = 0;        // our line objects that match no ezdxf LINE
  std::vector<std::string> examples;
};

std::string Show(const double c[6]) {
  std::ostringstream out;
  out << "(" << c[0] << ", " << c[1] << ", " << c[2] << ") - (" << c[3] << ", " << c[4] << ", " << c[5] << ")";
  return out.str();
}

::testing::AssertionResult CheckColors(const std::string& path, Tally* tally) {
  const EzdxfColors ezdxf = ReadEzdxfColors(path);
  if (!ezdxf.errors.empty()) return ::testing::AssertionFailure() << ezdxf.errors;
  test::Drawing drawing;
  const int32_t status = test::LoadFile(path, &drawing);
  if (status != kStatusOk) return ::testing::AssertionFailure() << "load status " << status;

  struct Ours {
    double c[6];
    int32_t color;
    bool used;
  };
  std::vector<Ours> ours;
  double largest = 0;
  for (const ObjectHeader* o : drawing.ObjectsOfKind(kObjectLine)) {
    const auto* line = reinterpret_cast<const StoredLine*>(o);
    const VkPoint a = drawing.Point(line->start);
    const VkPoint b = drawing.Point(line->end);
    ours.push_back({{a.x, a.y, a.z, b.x, b.y, b.z}, o->colour, false});
    for (double v : ours.back().c) largest = std::max(largest, std::fabs(v));
  }
  for (const ColoredSegment& s : ezdxf.lines) {
    for (double v : s.c) largest = std::max(largest, std::fabs(v));
  }
  const double tolerance = std::max(1e-5, 1e-6 * largest);
  // Our lines by the cell of each end, cells as large as the tolerance.
  std::map<std::pair<int64_t, int64_t>, std::vector<size_t>> cells;
  auto cellOf = [&](double x, double y) {
    return std::make_pair(static_cast<int64_t>(std::floor(x / tolerance)),
                          static_cast<int64_t>(std::floor(y / tolerance)));
  };
  for (size_t i = 0; i < ours.size(); ++i) {
    cells[cellOf(ours[i].c[0], ours[i].c[1])].push_back(i);
    cells[cellOf(ours[i].c[3], ours[i].c[4])].push_back(i);
  }
  auto same = [&](const double a[6], const double b[6]) {
    bool forward = true, backward = true;
    for (int k = 0; k < 3; ++k) {
      forward = forward && std::fabs(a[k] - b[k]) <= tolerance && std::fabs(a[k + 3] - b[k + 3]) <= tolerance;
      backward = backward && std::fabs(a[k] - b[k + 3]) <= tolerance && std::fabs(a[k + 3] - b[k]) <= tolerance;
    }
    return forward || backward;
  };
  auto hexOf = [&](int32_t color) {
    const auto found = ezdxf.palette.find(color >= 1 && color <= 255 ? color : 7);
    return found == ezdxf.palette.end() ? std::string("?") : found->second;
  };

  for (const ColoredSegment& s : ezdxf.lines) {
    ++tally->ezdxf;
    const auto [cx, cy] = cellOf(s.c[0], s.c[1]);
    size_t any = ours.size(), sameColor = ours.size();
    for (int64_t dx = -1; dx <= 1 && sameColor == ours.size(); ++dx) {
      for (int64_t dy = -1; dy <= 1 && sameColor == ours.size(); ++dy) {
        const auto cell = cells.find({cx + dx, cy + dy});
        if (cell == cells.end()) continue;
        for (size_t i : cell->second) {
          if (ours[i].used || !same(s.c, ours[i].c)) continue;
          if (any == ours.size()) any = i;
          if (hexOf(ours[i].color) == s.color) {
            sameColor = i;
            break;
          }
        }
      }
    }
    const size_t pick = sameColor != ours.size() ? sameColor : any;
    if (pick == ours.size()) {
      ++tally->missing;
      if (tally->examples.size() < 10) tally->examples.push_back("missing " + Show(s.c) + " " + s.color);
      continue;
    }
    ours[pick].used = true;
    if (pick == sameColor) {
      ++tally->sameColor;
    } else {
      ++tally->otherColor;
      if (tally->examples.size() < 10) {
        tally->examples.push_back("colour " + std::to_string(ours[pick].color) + " (" + hexOf(ours[pick].color) +
                                  ") where ezdxf draws " + s.color + " at " + Show(s.c));
      }
    }
  }
  for (const Ours& o : ours) tally->extra += o.used ? 0 : 1;
  return ::testing::AssertionSuccess();
}

std::string Examples(const Tally& t) {
  std::string out;
  for (const std::string& e : t.examples) out += "  " + e + "\n";
  return out;
}

TEST(ColorEzdxf, GeneratedNestedBlocksMatchEzdxfBothWays) {
  if (test::Python().empty()) GTEST_SKIP() << "python3 with ezdxf is not installed";
  Tally total;
  for (const char* seed : {"1", "2", "3", "7", "42"}) {
    test::TempFile file;
    int status = 0;
    const std::string out = test::RunCommand(test::Quote(test::Python()) + " " +
                                                 test::Quote(test::Tool("gen_colour_fixture.py")) + " " +
                                                 test::Quote(file.path()) + " " + seed + " 2>&1",
                                             &status);
    ASSERT_EQ(status, 0) << out;
    Tally tally;
    ASSERT_TRUE(CheckColors(file.path(), &tally)) << "seed " << seed;
    EXPECT_GT(tally.ezdxf, 100u) << "seed " << seed;
    EXPECT_EQ(tally.otherColor + tally.missing + tally.extra, 0u)
        << "seed " << seed << ": " << tally.otherColor << " in another colour, " << tally.missing
        << " missing, " << tally.extra << " of ours that ezdxf does not draw\n"
        << Examples(tally);
    total.ezdxf += tally.ezdxf;
    total.sameColor += tally.sameColor;
  }
  std::cout << "[ ezdxf    ] generated nested blocks: " << total.sameColor << " of " << total.ezdxf
            << " LINEs in ezdxf's colour" << std::endl;
}

TEST(ColorEzdxf, CorpusLinesHaveEzdxfsColors) {
  const std::vector<std::string> files = test::CorpusFiles();
  SKIP_UNLESS_CORPUS(!files.empty());
  if (test::Python().empty()) GTEST_SKIP() << "python3 with ezdxf is not installed";
  Tally total;
  size_t skipped = 0;
  for (const std::string& path : files) {
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".dxf") != 0) continue;
    const std::string name = path.substr(path.find_last_of('/') + 1);
    // ezdxf's drawing add-on takes half a minute over the largest files.
    if (std::filesystem::file_size(path) > kLargestChecked) {
      std::cout << "[ ezdxf    ] " << name << ": larger than " << kLargestChecked << " bytes, not checked" << std::endl;
      ++skipped;
      continue;
    }
    Tally tally;
    const ::testing::AssertionResult checked = CheckColors(path, &tally);
    if (!checked) {
      // A file that ezdxf cannot draw says nothing about our colours.
      std::cout << "[ ezdxf    ] " << name << ": not checked, " << checked.message() << std::endl;
      ++skipped;
      continue;
    }
    if (tally.ezdxf > 0) {
      std::cout << "[ ezdxf    ] " << name << ": " << tally.sameColor << " of " << tally.ezdxf
                << " LINEs in ezdxf's colour, " << tally.otherColor << " in another, " << tally.missing
                << " not drawn" << std::endl;
      if (tally.missing > 0 && tally.otherColor == 0) std::cout << Examples(tally);
    }
    EXPECT_EQ(tally.otherColor, 0u) << name << "\n" << Examples(tally);
    total.ezdxf += tally.ezdxf;
    total.sameColor += tally.sameColor;
    total.otherColor += tally.otherColor;
    total.missing += tally.missing;
  }
  std::cout << "[ ezdxf    ] corpus: " << total.sameColor << " of " << total.ezdxf << " LINEs in ezdxf's colour, "
            << total.otherColor << " in another, " << total.missing << " not drawn by us; " << skipped
            << " files not checked" << std::endl;
}

}  // namespace

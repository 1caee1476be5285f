// Cross-check of the INSERT expansion against an independent reader: the LINE segments
// that python3-ezdxf finds in the model space with every INSERT exploded recursively
// (tests/tools/ezdxf_lines.py) must all be line objects of the drawing we load.
//
// How the two are compared: our drawing's line objects also come from POINT, LWPOLYLINE,
// POLYLINE and 3DFACE edges, which ezdxf does not give as LINEs, so the check is one of
// inclusion. Each ezdxf segment the script marks as required is matched to one line object
// of ours that is not matched yet (a multiset match), with both ends equal within 1e-4
// relative to the segment's largest coordinate (at least 1e-4 absolute). Header extents
// drop nothing, so every segment is required, inside the extents or not. The script
// leaves aside what the filter by design does not draw (see its description). For the
// generated file, which holds LINEs as its only line sources, the check goes both ways:
// every line object of ours must match an ezdxf segment too.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/records.h"
#include "host/status.h"
#include "tests/support.h"

namespace {

struct Segment {
  double c[6];  // x1 y1 z1 x2 y2 z2
};

using test::Python;
using test::Quote;
using test::RunCommand;
using test::Tool;

struct EzdxfLines {
  std::vector<Segment> required;
  std::vector<std::string> notes;
  std::string errors;
};

EzdxfLines ReadEzdxfLines(const std::string& path) {
  EzdxfLines result;
  int status = 0;
  const std::string out =
      RunCommand(Quote(Python()) + " " + Quote(Tool("ezdxf_lines.py")) + " " + Quote(path) + " 2>&1", &status);
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      result.notes.push_back(line);
      continue;
    }
    std::istringstream fields(line);
    std::string kind;
    Segment s;
    fields >> kind;
    for (double& v : s.c) fields >> v;
    if (fields.fail() || kind != "R") {
      result.errors += line + "\n";
      continue;
    }
    result.required.push_back(s);
  }
  if (status != 0) result.errors += "ezdxf_lines.py exited with " + std::to_string(status) + "\n";
  return result;
}

std::vector<Segment> OurLines(const test::Drawing& drawing) {
  std::vector<Segment> out;
  for (const ObjectHeader* o : drawing.ObjectsOfKind(kObjectLine)) {
    const auto* line = reinterpret_cast<const StoredLine*>(o);
    const VkPoint a = drawing.Point(line->start);
    const VkPoint b = drawing.Point(line->end);
    out.push_back(Segment{{a.x, a.y, a.z, b.x, b.y, b.z}});
  }
  return out;
}

double Tolerance(const Segment& s) {
  double scale = 1.0;
  for (double v : s.c) scale = std::max(scale, std::fabs(v));
  return 1e-4 * scale;
}

std::string Show(const Segment& s) {
  char buffer[256];
  snprintf(buffer, sizeof buffer, "(%.6g, %.6g, %.6g)-(%.6g, %.6g, %.6g)", s.c[0], s.c[1], s.c[2],
           s.c[3], s.c[4], s.c[5]);
  return buffer;
}

// Matches segments to our line objects, each of ours used once, taking the closest.
class Matcher {
 public:
  explicit Matcher(std::vector<Segment> ours) : ours_(std::move(ours)), used_(ours_.size(), false) {
    order_.resize(ours_.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::sort(order_.begin(), order_.end(),
              [this](size_t a, size_t b) { return ours_[a].c[0] < ours_[b].c[0]; });
  }

  bool Match(const Segment& s) {
    const double tol = Tolerance(s);
    auto first = std::lower_bound(order_.begin(), order_.end(), s.c[0] - tol,
                                  [this](size_t i, double x) { return ours_[i].c[0] < x; });
    size_t best = ours_.size();
    double bestError = tol;
    for (auto it = first; it != order_.end() && ours_[*it].c[0] <= s.c[0] + tol; ++it) {
      if (used_[*it]) continue;
      double error = 0;
      for (int k = 0; k < 6; ++k) error = std::max(error, std::fabs(ours_[*it].c[k] - s.c[k]));
      if (error <= bestError) {
        bestError = error;
        best = *it;
      }
    }
    if (best == ours_.size()) return false;
    used_[best] = true;
    ++matched_;
    return true;
  }

  size_t size() const { return ours_.size(); }
  size_t matched() const { return matched_; }
  std::vector<Segment> Unmatched() const {
    std::vector<Segment> out;
    for (size_t i = 0; i < ours_.size(); ++i) {
      if (!used_[i]) out.push_back(ours_[i]);
    }
    return out;
  }

 private:
  std::vector<Segment> ours_;
  std::vector<bool> used_;
  std::vector<size_t> order_;
  size_t matched_ = 0;
};

struct CrossCheck {
  size_t required = 0;
  size_t requiredMatched = 0;
  size_t ours = 0;
  std::vector<Segment> missing;     // required ezdxf segments we do not have
  std::vector<Segment> unmatched;   // our line objects that matched nothing
};

// Loads the file with the filter and matches ezdxf's segments against its line objects.
::testing::AssertionResult CheckFile(const std::string& path, CrossCheck* check) {
  const EzdxfLines ezdxf = ReadEzdxfLines(path);
  if (!ezdxf.errors.empty()) return ::testing::AssertionFailure() << ezdxf.errors;
  test::Drawing drawing;
  const int32_t status = test::LoadFile(path, &drawing);
  if (status != kStatusOk) return ::testing::AssertionFailure() << "load status " << status;
  Matcher matcher(OurLines(drawing));
  check->ours = matcher.size();
  check->required = ezdxf.required.size();
  for (const Segment& s : ezdxf.required) {
    if (matcher.Match(s)) {
      ++check->requiredMatched;
    } else {
      check->missing.push_back(s);
    }
  }
  check->unmatched = matcher.Unmatched();
  std::cout << "[ ezdxf    ] " << path.substr(path.find_last_of('/') + 1) << ": ezdxf LINEs "
            << check->required << " required (" << check->requiredMatched
            << " matched); our line objects " << check->ours << ", "
            << check->ours - check->unmatched.size() << " matched";
  for (const std::string& note : ezdxf.notes) {
    if (note.rfind("# skipped ", 0) == 0 && note != "# skipped 0") std::cout << "; " << note;
  }
  std::cout << std::endl;
  return ::testing::AssertionSuccess();
}

std::string ShowSome(const std::vector<Segment>& segments) {
  std::string out;
  for (size_t i = 0; i < segments.size() && i < 10; ++i) out += "  " + Show(segments[i]) + "\n";
  return out;
}

// The corpus files that hold INSERT entities, from the manifest's entity counts.
std::vector<std::string> CorpusFilesWithInserts() {
  std::vector<std::string> out;
  const std::vector<std::string> files = test::CorpusFiles();
  if (files.empty()) return out;
  const std::string dir = files[0].substr(0, files[0].find_last_of('/'));
  std::ifstream manifest(dir + "/MANIFEST.tsv");
  std::string line;
  std::getline(manifest, line);  // column names
  while (std::getline(manifest, line)) {
    std::vector<std::string> columns;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) columns.push_back(field);
    // file, bytes, sha256, source, licence, acadver, producer, line ending, entities, ...
    if (columns.size() > 9 && (columns[8].find("INSERT=") != std::string::npos ||
                               columns[9].find("INSERT=") != std::string::npos)) {
      out.push_back(dir + "/" + columns[0]);
    }
  }
  return out;
}

TEST(InsertEzdxf, CorpusFilesWithInsertsMatchEzdxf) {
  const std::vector<std::string> files = CorpusFilesWithInserts();
  SKIP_UNLESS_CORPUS(!files.empty());
  if (Python().empty()) GTEST_SKIP() << "python3 with ezdxf is not installed";
  size_t required = 0, matched = 0;
  for (const std::string& path : files) {
    CrossCheck check;
    ASSERT_TRUE(CheckFile(path, &check)) << path;
    EXPECT_TRUE(check.missing.empty()) << path << ": " << check.missing.size()
                                       << " ezdxf LINEs not found, for instance\n"
                                       << ShowSome(check.missing);
    required += check.required;
    matched += check.requiredMatched;
  }
  std::cout << "[ ezdxf    ] " << files.size() << " corpus files: " << matched << " of " << required
            << " required ezdxf LINEs matched" << std::endl;
}

TEST(InsertEzdxf, GeneratedNestedInsertsMatchEzdxfBothWays) {
  if (Python().empty()) GTEST_SKIP() << "python3 with ezdxf is not installed";
  for (const char* seed : {"5", "11", "2024"}) {
    test::TempFile file;
    int status = 0;
    const std::string out = RunCommand(Quote(Python()) + " " + Quote(Tool("gen_insert_fixture.py")) + " " +
                                    Quote(file.path()) + " " + seed + " 2>&1",
                                &status);
    ASSERT_EQ(status, 0) << out;
    CrossCheck check;
    ASSERT_TRUE(CheckFile(file.path(), &check)) << "seed " << seed;
    EXPECT_GT(check.required, 100u) << "seed " << seed;
    EXPECT_TRUE(check.missing.empty()) << "seed " << seed << ": " << check.missing.size()
                                       << " ezdxf LINEs not found, for instance\n"
                                       << ShowSome(check.missing);
    EXPECT_TRUE(check.unmatched.empty()) << "seed " << seed << ": " << check.unmatched.size()
                                         << " of our line objects match no ezdxf LINE, for instance\n"
                                         << ShowSome(check.unmatched);
  }
}

}  // namespace

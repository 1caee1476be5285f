// Cross-check of CAD-faithful drawing against an independent reader: the line and arc
// objects of a drawing loaded with DXFFLT_DRAW=cad, in world coordinates seen from above,
// against the curves that python3-ezdxf flattens (tests/tools/ezdxf_curves.py).
//
// How the two are compared: every point of ours (the ends and the middle of each line
// object, 256 points per turn along each arc object) must lie near one of ezdxf's curves,
// within 1/1000 of that curve's size (plus the rounding of 32-bit coordinates): of its major
// axis for an ELLIPSE, its diameter for an ARC or CIRCLE, the diagonal of its control
// points for a SPLINE and its extent for the rest. The check
// also runs the other way: every point of ezdxf's curves must lie near one of our objects,
// within 1/1000 of the size (as above) of the drawing's largest curve (the outlines of our polygon
// objects count there too), on generated files and on every file of the corpus.
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "host/records.h"
#include "host/status.h"
#include "tests/draw_mode.h"
#include "tests/support.h"

namespace {

constexpr double kShare = 1e-3;
constexpr double kFloatRounding = 4e-7;  // relative, of a coordinate held as a 32-bit float

struct Pt {
  double x, y;
};

// Polylines with a tolerance each, and a grid over their segments.
class CurveSet {
 public:
  void Add(std::vector<Pt> points, double tolerance) {
    curves_.push_back({std::move(points), tolerance});
  }

  void Index() {
    double low[2] = {INFINITY, INFINITY}, high[2] = {-INFINITY, -INFINITY};
    for (const Curve& c : curves_) {
      for (const Pt& p : c.points) {
        low[0] = std::min(low[0], p.x), low[1] = std::min(low[1], p.y);
        high[0] = std::max(high[0], p.x), high[1] = std::max(high[1], p.y);
      }
    }
    if (curves_.empty()) return;
    origin_ = {low[0], low[1]};
    cell_ = std::max({high[0] - low[0], high[1] - low[1], 1e-6}) / 2048.0;
    for (const Curve& c : curves_) cell_ = std::max(cell_, c.tolerance);
    for (size_t i = 0; i < curves_.size(); ++i) {
      const std::vector<Pt>& p = curves_[i].points;
      for (size_t k = 0; k < p.size(); ++k) {
        const Pt& a = p[k];
        const Pt& b = p[k + 1 < p.size() ? k + 1 : k];
        const double length = hypot(b.x - a.x, b.y - a.y);
        const int steps = 1 + static_cast<int>(length / (cell_ * 0.5));
        for (int s = 0; s <= steps; ++s) {
          const Pt q = {a.x + (b.x - a.x) * s / steps, a.y + (b.y - a.y) * s / steps};
          auto& bucket = grid_[Key(q)];
          const Ref ref = {static_cast<uint32_t>(i), static_cast<uint32_t>(k)};
          if (bucket.empty() || !(bucket.back() == ref)) bucket.push_back(ref);
        }
      }
    }
  }

  // Whether the point lies within the tolerance of a curve (the largest tolerance among
  // the curves it is near when near is given).
  bool Near(const Pt& q, double* tolerance = nullptr) const {
    if (curves_.empty()) return false;
    const int64_t cx = Cell(q.x, origin_.x), cy = Cell(q.y, origin_.y);
    bool found = false;
    for (int64_t dx = -1; dx <= 1; ++dx) {
      for (int64_t dy = -1; dy <= 1; ++dy) {
        auto it = grid_.find(Pack(cx + dx, cy + dy));
        if (it == grid_.end()) continue;
        for (const Ref& r : it->second) {
          const Curve& c = curves_[r.curve];
          const Pt& a = c.points[r.segment];
          const Pt& b = c.points[r.segment + 1 < c.points.size() ? r.segment + 1 : r.segment];
          const double slack = c.tolerance + kFloatRounding * std::max({1.0, fabs(q.x), fabs(q.y)});
          if (Distance(q, a, b) <= slack) {
            if (!tolerance) return true;
            found = true;
          }
        }
      }
    }
    return found;
  }

  size_t size() const { return curves_.size(); }
  double LargestTolerance() const {
    double most = 0;
    for (const Curve& c : curves_) most = std::max(most, c.tolerance);
    return most;
  }
  const std::vector<Pt>& Points(size_t i) const { return curves_[i].points; }

 private:
  struct Curve {
    std::vector<Pt> points;
    double tolerance;
  };
  struct Ref {
    uint32_t curve, segment;
    bool operator==(const Ref& o) const { return curve == o.curve && segment == o.segment; }
  };
  static double Distance(const Pt& p, const Pt& a, const Pt& b) {
    const double ux = b.x - a.x, uy = b.y - a.y, vx = p.x - a.x, vy = p.y - a.y;
    const double uu = ux * ux + uy * uy;
    double t = uu > 0 ? (ux * vx + uy * vy) / uu : 0;
    t = std::clamp(t, 0.0, 1.0);
    return hypot(vx - t * ux, vy - t * uy);
  }
  int64_t Cell(double v, double origin) const { return static_cast<int64_t>(floor((v - origin) / cell_)); }
  static int64_t Pack(int64_t x, int64_t y) { return (x << 32) ^ (y & 0xffffffff); }
  int64_t Key(const Pt& q) const { return Pack(Cell(q.x, origin_.x), Cell(q.y, origin_.y)); }

  std::vector<Curve> curves_;
  std::unordered_map<int64_t, std::vector<Ref>> grid_;
  Pt origin_ = {0, 0};
  double cell_ = 1;
};

struct Ezdxf {
  CurveSet curves;
  std::string errors;
};

void ReadEzdxf(const std::string& path, Ezdxf* out) {
  int status = 0;
  const std::string text = test::RunCommand(
      test::Quote(test::Python()) + " " + test::Quote(test::Tool("ezdxf_curves.py")) + " " + test::Quote(path) + " 2>&1",
      &status);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string kind;
    double size = 0;
    fields >> kind >> size;
    std::vector<Pt> points;
    Pt p;
    while (fields >> p.x >> p.y) points.push_back(p);
    if (points.empty() || !(size >= 0)) {
      out->errors += line + "\n";
      continue;
    }
    out->curves.Add(std::move(points), kShare * size);
  }
  if (status != 0) out->errors += "ezdxf_curves.py exited with " + std::to_string(status) + "\n";
  out->curves.Index();
}

// Our line and arc objects as polylines: a line as its two ends and its middle, an arc as
// the painter runs it, counter-clockwise from its start to its end.
std::vector<std::vector<Pt>> OurCurves(const test::Drawing& d) {
  std::vector<std::vector<Pt>> out;
  for (const ObjectHeader* o : d.ObjectsOfKind(kObjectLine)) {
    const auto* line = reinterpret_cast<const StoredLine*>(o);
    const VkPoint a = d.Point(line->start), b = d.Point(line->end);
    out.push_back({{a.x, a.y}, {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}, {b.x, b.y}});
  }
  for (const ObjectHeader* o : d.ObjectsOfKind(kObjectArc)) {
    const auto* arc = reinterpret_cast<const StoredArc*>(o);
    const VkPoint c = d.Point(arc->centre);
    const double a = fabs(arc->semiAxes.x), b = fabs(arc->semiAxes.y);
    double from = 0, sweep = 2 * M_PI;
    auto angle = [&](const VkPoint& p) {
      const double t = atan2(b > 0 ? (p.y - c.y) / b : 0, a > 0 ? (p.x - c.x) / a : 0);
      return t < 0 ? t + 2 * M_PI : t;
    };
    if (!arc->whole) {
      from = angle(d.Point(arc->start));
      sweep = angle(d.Point(arc->end)) - from;
      if (sweep <= 0) sweep += 2 * M_PI;
    }
    std::vector<Pt> points;
    // A few more points for the flattest arcs, whose radii are far larger than they are long.
    const int n = 8 + static_cast<int>(ceil(256 * sweep / (2 * M_PI)));
    for (int i = 0; i <= n; ++i) {
      const double t = from + sweep * i / n;
      points.push_back({c.x + a * cos(t), c.y + b * sin(t)});
    }
    out.push_back(points);
  }
  return out;
}

struct Check {
  size_t ourPoints = 0, ourMissing = 0;
  size_t theirPoints = 0, theirMissing = 0;
  std::vector<Pt> ourExamples, theirExamples;
};

::testing::AssertionResult CheckFile(const std::string& path, Check* check) {
  Ezdxf ezdxf;
  ReadEzdxf(path, &ezdxf);
  if (!ezdxf.errors.empty()) return ::testing::AssertionFailure() << ezdxf.errors;
  test::Drawing drawing;
  {
    test::DrawModeScope cad("cad");
    const int32_t status = test::LoadFile(path, &drawing);
    if (status != kStatusOk) return ::testing::AssertionFailure() << "load status " << status;
  }
  const std::vector<std::vector<Pt>> ours = OurCurves(drawing);
  CurveSet mine;
  // The size of the drawing's largest curve, as the curves' tolerances give it.
  const double largest = ezdxf.curves.LargestTolerance() / kShare;
  for (const std::vector<Pt>& c : ours) {
    for (const Pt& p : c) {
      ++check->ourPoints;
      if (!ezdxf.curves.Near(p)) {
        ++check->ourMissing;
        if (check->ourExamples.size() < 10) check->ourExamples.push_back(p);
      }
    }
    mine.Add(c, kShare * largest);
  }
  // The outlines of our polygons (faces, SOLID, TRACE) show where ezdxf has face edges.
  for (const ObjectHeader* o : drawing.ObjectsOfKind(kObjectPolygon)) {
    const auto* polygon = reinterpret_cast<const StoredPolygon*>(o);
    std::vector<Pt> outline;
    for (int k = 0; k <= 4; ++k) {
      const VkPoint p = drawing.Point(polygon->corners[k % 4]);
      outline.push_back({p.x, p.y});
    }
    mine.Add(outline, kShare * largest);
  }
  mine.Index();
  for (size_t i = 0; i < ezdxf.curves.size(); ++i) {
    for (const Pt& p : ezdxf.curves.Points(i)) {
      ++check->theirPoints;
      if (!mine.Near(p)) {
        ++check->theirMissing;
        if (check->theirExamples.size() < 10) check->theirExamples.push_back(p);
      }
    }
  }
  std::cout << "[ ezdxf    ] " << path.substr(path.find_last_of('/') + 1) << ": our points "
            << check->ourPoints << " (" << check->ourMissing << " off ezdxf's curves); ezdxf's points "
            << check->theirPoints << " (" << check->theirMissing << " not drawn by us)" << std::endl;
  return ::testing::AssertionSuccess();
}

std::string ShowSome(const std::vector<Pt>& points) {
  std::string out;
  char buffer[96];
  for (const Pt& p : points) {
    snprintf(buffer, sizeof buffer, "  (%.6g, %.6g)\n", p.x, p.y);
    out += buffer;
  }
  return out;
}

TEST(CadEzdxf, GeneratedCurvesMatchEzdxfBothWays) {
  if (test::Python().empty()) GTEST_SKIP() << "python3 with ezdxf is not installed";
  for (const char* seed : {"5", "17", "2024"}) {
    test::TempFile file;
    int status = 0;
    const std::string out = test::RunCommand(test::Quote(test::Python()) + " " +
                                                 test::Quote(test::Tool("gen_cad_fixture.py")) + " " +
                                                 test::Quote(file.path()) + " " + seed + " 2>&1",
                                             &status);
    ASSERT_EQ(status, 0) << out;
    Check check;
    ASSERT_TRUE(CheckFile(file.path(), &check)) << "seed " << seed;
    EXPECT_GT(check.ourPoints, 1000u) << "seed " << seed;
    EXPECT_EQ(check.ourMissing, 0u) << "seed " << seed << ", for instance\n" << ShowSome(check.ourExamples);
    EXPECT_EQ(check.theirMissing, 0u) << "seed " << seed << ", for instance\n" << ShowSome(check.theirExamples);
  }
}

TEST(CadEzdxf, CorpusObjectsLieOnEzdxfCurves) {
  if (test::Python().empty()) GTEST_SKIP() << "python3 with ezdxf is not installed";
  const std::vector<std::string> files = test::CorpusFiles();
  SKIP_UNLESS_CORPUS(!files.empty());
  size_t points = 0, theirs = 0, theirsMissing = 0;
  for (const std::string& path : files) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitized build checks the files of up to a megabyte: the larger ones take it
    // minutes, and the plain build checks them all.
    std::error_code error;
    if (std::filesystem::file_size(path, error) > (1u << 20) && !error) continue;
#endif
    Check check;
    ASSERT_TRUE(CheckFile(path, &check)) << path;
    EXPECT_EQ(check.ourMissing, 0u) << path << ", for instance\n" << ShowSome(check.ourExamples);
    EXPECT_EQ(check.theirMissing, 0u) << path << ", for instance\n" << ShowSome(check.theirExamples);
    points += check.ourPoints;
    theirs += check.theirPoints;
    theirsMissing += check.theirMissing;
  }
  std::cout << "[ ezdxf    ] " << files.size() << " corpus files: " << points
            << " points of ours checked; " << theirsMissing << " of ezdxf's " << theirs
            << " points not near an object of ours" << std::endl;
}

}  // namespace

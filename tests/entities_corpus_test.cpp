// How many objects of each kind a few corpus files give, for files whose ENTITIES section
// holds only entities of the LINE, ARC, 3DFACE and TEXT families (no polylines, no INSERT;
// their blocks are read but never placed, so nothing of them reaches the main drawing).
//
// The counts were checked once by hand against python3-ezdxf 0.18.1: ezdxf read each file
// (ezdxf.readfile, or ezdxf.recover.readfile for tux, which readfile refuses) and its
// model-space and paper-space entities were mapped the way this module maps them: LINE and
// POINT give a line each, ARC, CIRCLE and ELLIPSE an arc, SOLID, TRACE and a 3DFACE without
// invisible edges a polygon, a 3DFACE with invisible edges a line per visible edge, TEXT
// and MTEXT a text (none for an empty text); entities whose resolved colour is negative are
// left out, and, where the HEADER gives usable extents, so are those with a defining point
// outside them. For instance z88_b16step5 holds 114 LINE and 80 POINT entities (194 lines),
// 6 ARC and 72 TEXT. Three of the files carry extents that were never measured: trig gives
// (0, 0, 0) twice, vegetation (1e20, ...) and (-1e20, ...), z88_b4_x a box of zero height;
// there nothing is clipped, which is what ezdxf's counts then show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "host/status.h"
#include "tests/reader_run.h"
#include "tests/support.h"

namespace {

struct CorpusCase {
  const char* file;
  size_t lines, arcs, polygons, texts;
};

void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.file; }

class EntitiesCorpus : public testing::TestWithParam<CorpusCase> {};

TEST_P(EntitiesCorpus, ObjectsOfEachKind) {
  const CorpusCase& c = GetParam();
  const std::string path = test::CorpusDir() + "/" + c.file;
  SKIP_UNLESS_CORPUS(access(path.c_str(), R_OK) == 0);

  test::Drawing drawing;
  ASSERT_EQ(test::LoadFile(path, &drawing), kStatusOk);
  const test::DrawingObjects o = test::ObjectsOf(drawing.d);
  EXPECT_EQ(o.lines.size(), c.lines);
  EXPECT_EQ(o.arcs.size(), c.arcs);
  EXPECT_EQ(o.polygons.size(), c.polygons);
  EXPECT_EQ(o.texts.size(), c.texts);
  EXPECT_EQ(o.total(), static_cast<size_t>(drawing.ObjectCount()));
}

INSTANTIATE_TEST_SUITE_P(
    Files, EntitiesCorpus,
    testing::Values(CorpusCase{"freecad_template_A0_Landscape_plain.dxf", 85, 0, 0, 0},
                    CorpusCase{"librecad_elektro_Valve-ECF80.dxf", 48, 20, 0, 20},
                    CorpusCase{"librecad_elektro_trig.dxf", 28, 7, 0, 3},
                    CorpusCase{"librecad_plan_vegetation_v1.dxf", 8, 0, 0, 0},
                    CorpusCase{"librecad_misc_tux.dxf", 0, 87, 0, 0},
                    CorpusCase{"opendx_x29.dxf", 0, 0, 1021, 0},
                    CorpusCase{"pstoedit_dxf14_plot.dxf", 844, 0, 0, 23},
                    CorpusCase{"z88_b16step5.dxf", 194, 6, 0, 72},
                    CorpusCase{"z88_b4_x.dxf", 9, 0, 0, 19}),
    [](const testing::TestParamInfo<CorpusCase>& info) {
      std::string name = info.param.file;
      name = name.substr(0, name.size() - 4);
      for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

}  // namespace

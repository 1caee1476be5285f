// The dxflib peer of bench/compare: reads a DXF file with dxflib's streaming reader and
// counts what it reports, keeping nothing else. Built by bench/compare against the
// system's libdxflib (a 64-bit build is fine for a peer).
//
//   dxflib_count FILE
#include <cstdio>
#include <map>
#include <string>

#include <dl_creationadapter.h>
#include <dl_dxf.h>

namespace {

class Counter : public DL_CreationAdapter {
 public:
  std::map<std::string, long> counts;
  void addLayer(const DL_LayerData&) override { ++counts["LAYER"]; }
  void addBlock(const DL_BlockData&) override { ++counts["BLOCK"]; }
  void addPoint(const DL_PointData&) override { ++counts["POINT"]; }
  void addLine(const DL_LineData&) override { ++counts["LINE"]; }
  void addArc(const DL_ArcData&) override { ++counts["ARC"]; }
  void addCircle(const DL_CircleData&) override { ++counts["CIRCLE"]; }
  void addEllipse(const DL_EllipseData&) override { ++counts["ELLIPSE"]; }
  void addPolyline(const DL_PolylineData&) override { ++counts["POLYLINE"]; }
  void addVertex(const DL_VertexData&) override { ++counts["VERTEX"]; }
  void addInsert(const DL_InsertData&) override { ++counts["INSERT"]; }
  void addTrace(const DL_TraceData&) override { ++counts["TRACE"]; }
  void add3dFace(const DL_3dFaceData&) override { ++counts["3DFACE"]; }
  void addSolid(const DL_SolidData&) override { ++counts["SOLID"]; }
  void addMText(const DL_MTextData&) override { ++counts["MTEXT"]; }
  void addText(const DL_TextData&) override { ++counts["TEXT"]; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dxflib_count FILE\n");
    return 2;
  }
  Counter counter;
  DL_Dxf dxf;
  if (!dxf.in(argv[1], &counter)) {
    std::fprintf(stderr, "dxflib_count: %s: cannot be read\n", argv[1]);
    return 1;
  }
  for (const auto& [name, n] : counter.counts) std::printf("%s %ld\n", name.c_str(), n);
  return 0;
}

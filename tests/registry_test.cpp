// The entity registry: the dispatch table's fixed order, its readers, and what it tells the
// parser, the block reader and the hosts.
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <string>

#include "entities/entities.h"
#include "entities/registry.h"
#include "reader/context.h"

namespace {

// The row numbers the readers' contract fixes, and the reader of each row.
struct FixedRow {
  const char* name;
  EntityReader reader;
};
const FixedRow kFixedRows[kDispatchRows] = {
    {"3DFACE", ReadFaceEntity},     {"3DSOLID", nullptr},
    {"ACAD_PROXY_ENTITY", nullptr}, {"ARC", ReadArcEntity},
    {"ATTDEF", nullptr},            {"ATTRIB", ReadAttribEntity},
    {"BODY", nullptr},              {"CIRCLE", ReadArcEntity},
    {"DIMENSION", ReadDimensionEntity}, {"ELLIPSE", ReadArcEntity},
    {"HATCH", ReadHatchEntity},     {"IMAGE", nullptr},
    {"INSERT", ReadInsertEntity},   {"LEADER", ReadLeaderEntity},
    {"LINE", ReadLineEntity},       {"LWPOLYLINE", ReadLwPolylineEntity},
    {"MLINE", nullptr},             {"MTEXT", ReadTextEntity},
    {"OLEFRAME", nullptr},          {"OLE2FRAME", nullptr},
    {"POINT", ReadLineEntity},      {"POLYLINE", ReadPolylineEntity},
    {"RAY", nullptr},               {"REGION", nullptr},
    {"SEQEND", nullptr},            {"SHAPE", nullptr},
    {"SOLID", ReadFaceEntity},      {"SPLINE", ReadSplineEntity},
    {"TEXT", ReadTextEntity},       {"TOLERANCE", nullptr},
    {"TRACE", ReadFaceEntity},      {"VERTEX", nullptr},
    {"VIEWPORT", nullptr},          {"XLINE", nullptr},
};

int32_t FixedRowOf(const char* name) {
  for (int32_t row = 0; row < kDispatchRows; ++row) {
    if (strcmp(kFixedRows[row].name, name) == 0) return row;
  }
  return -1;
}

TEST(EntityRegistry, EveryRowHasItsFixedNumberAndReader) {
  // One message for every row out of place, naming where it is and where it belongs, so
  // that two exchanged rows show up as the pair they are.
  std::string misplaced;
  for (int32_t row = 0; row < kDispatchRows; ++row) {
    const char* name = kEntityDispatchTable[row].name;
    if (strcmp(name, kFixedRows[row].name) == 0) continue;
    misplaced += "  row " + std::to_string(row) + " holds " + name + ", which belongs in row " +
                 std::to_string(FixedRowOf(name)) + " (row " + std::to_string(row) + " is " +
                 kFixedRows[row].name + ")\n";
  }
  EXPECT_EQ(misplaced, "") << "the dispatch table's rows are out of their fixed order:\n" << misplaced;
  for (int32_t row = 0; row < kDispatchRows; ++row) {
    EXPECT_EQ(kEntityDispatchTable[row].reader, kFixedRows[row].reader)
        << "row " << row << " (" << kEntityDispatchTable[row].name << ") has another reader";
  }
}

TEST(EntityRegistry, EachRowSaysWhatItIsAndWhetherItIsDrawn) {
  for (int32_t row = 0; row < kDispatchRows; ++row) {
    const EntityDispatchRow& r = kEntityDispatchTable[row];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(RowKind(row), r.kind);
    for (int32_t other = 0; other < row; ++other) {
      EXPECT_NE(kEntityDispatchTable[other].kind, r.kind) << "a kind names one row";
    }
    ASSERT_NE(r.partOf, nullptr);
    if (r.partOf[0] != '\0') {
      // Read inside another entity: that one has a reader, this one none of its own.
      EXPECT_EQ(r.reader, nullptr);
      const int32_t owner = FindDispatchRow(r.partOf, 0);
      ASSERT_GE(owner, 0) << r.partOf;
      EXPECT_TRUE(kEntityDispatchTable[owner].drawn);
    }
    EXPECT_EQ(r.drawn != 0, r.reader != nullptr) << "drawn exactly when it has a reader";
  }
  EXPECT_STREQ(kEntityDispatchTable[FixedRowOf("VERTEX")].partOf, "POLYLINE");
  EXPECT_STREQ(kEntityDispatchTable[FixedRowOf("SEQEND")].partOf, "POLYLINE");
  EXPECT_EQ(RowKind(-1), -1);
  EXPECT_EQ(RowKind(kDispatchRows), -1);
}

TEST(EntityRegistry, LookupIgnoresCaseAndPassesOverRowsWithoutReadersOrWithTheFlags) {
  struct Case {
    const char* name;
    int32_t passOver;
    int32_t row;
  } cases[] = {
      {"LINE", 0, 14},
      {"line", 0, 14},
      {"Ellipse", 0, 9},
      {"3dface", 0, 0},
      {"3DSOLID", 0, -1},     // a row without a reader
      {"HATCH", 0, 10},
      {"HATCH", kRowCadOnly, -1},   // what the filter's own drawing passes over
      {"ATTRIB", kRowSkippedInProbedBlock, -1},
      {"VERTEX", 0, -1},
      {"LINES", 0, -1},
      {"", 0, -1},
      {"TEXT", 0, 28},
      {"TEXT", kRowSkippedInProbedBlock, -1},   // what a probe passes over inside a block
      {"MTEXT", kRowSkippedInProbedBlock, 17},
      {"SPLINE", 0, 27},
      {"SPLINE", kRowCadOnly, -1},              // what the specified drawing passes over
      {"LINE", kRowCadOnly, 14},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindDispatchRow(c.name, c.passOver), c.row) << c.name << " " << c.passOver;
  }
  // Every name of the table, in lower case: the first row of that name with a reader.
  for (int32_t row = 0; row < kDispatchRows; ++row) {
    std::string lower = kEntityDispatchTable[row].name;
    for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    int32_t expected = -1;
    for (int32_t other = 0; other < kDispatchRows && expected < 0; ++other) {
      const EntityDispatchRow& entry = kEntityDispatchTable[other];
      if (entry.reader && EqualsNoCase(entry.name, lower.c_str())) expected = other;
    }
    EXPECT_EQ(FindDispatchRow(lower.c_str(), 0), expected) << lower;
  }
}

}  // namespace

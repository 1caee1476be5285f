// The entity names the parser knows, in their fixed order; the row number is passed to
// the reader, and several readers behave by it.
#include "entities/entities.h"
#include "reader/context.h"

extern const EntityDispatchRow kEntityDispatchTable[kDispatchRows] = {
    {"3DFACE", ReadFaceEntity},
    {"3DSOLID", nullptr},
    {"ACAD_PROXY_ENTITY", nullptr},
    {"ARC", ReadArcEntity},
    {"ATTDEF", nullptr},
    {"ATTRIB", nullptr},
    {"BODY", nullptr},
    {"CIRCLE", ReadArcEntity},
    {"DIMENSION", nullptr},
    {"ELLIPSE", ReadArcEntity},
    {"HATCH", nullptr},
    {"IMAGE", nullptr},
    {"INSERT", ReadInsertEntity},
    {"LEADER", nullptr},
    {"LINE", ReadLineEntity},
    {"LWPOLYLINE", ReadLwPolylineEntity},
    {"MLINE", nullptr},
    {"MTEXT", ReadTextEntity},
    {"OLEFRAME", nullptr},
    {"OLE2FRAME", nullptr},
    {"POINT", ReadLineEntity},
    {"POLYLINE", ReadPolylineEntity},
    {"RAY", nullptr},
    {"REGION", nullptr},
    {"SEQEND", nullptr},
    {"SHAPE", nullptr},
    {"SOLID", ReadFaceEntity},
    {"SPLINE", nullptr},
    {"TEXT", ReadTextEntity},
    {"TOLERANCE", nullptr},
    {"TRACE", ReadFaceEntity},
    {"VERTEX", nullptr},
    {"VIEWPORT", nullptr},
    {"XLINE", nullptr},
};

int32_t FindDispatchRow(const char* name) {
  // The rows are scanned in order; a row whose first letter differs is passed over
  // without the full comparison (the table's names are upper case).
  const char first = name[0] >= 'a' && name[0] <= 'z' ? static_cast<char>(name[0] - 'a' + 'A') : name[0];
  for (int32_t row = 0; row < kDispatchRows; ++row) {
    const EntityDispatchRow& entry = kEntityDispatchTable[row];
    if (entry.name[0] == first && entry.reader && EqualsNoCase(entry.name, name)) return row;
  }
  return -1;
}

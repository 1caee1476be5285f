// The entity registry: every DXF entity name the parser knows, one row each, in the fixed
// order of the dispatch table. A row number is what the parser hands a reader, so the order
// is part of the readers' contract: a test pins each row's number to its name.
//
// A row gives, in this order:
//   name     the entity name, compared without regard to case (at most 79 characters)
//   reader   its EntityReader, or nullptr when the entity is skipped
//   kind     its EntityKind: a reader that serves several rows tells them apart by it
//   drawn    1 when a load turns it into objects, by its own reader or its owner's (with
//            kRowCadOnly: in cad mode only)
//   partOf   the entity whose reader reads this one inside its own groups, or ""
//   flags    kRowSkippedInProbedBlock, kRowCadOnly (reader/context.h)
//
// A new reader is its function (declared in entities/entities.h) and its row: name the
// function and set drawn. The module builds its dispatch table from these rows
// (entities/registry.cpp); a host such as the command line may read the same rows for the
// names and what is drawn (it does not link the readers, so it leaves that column alone).
#pragma once

#define DXF_ENTITY_ROWS(ROW)                                                                \
  /*  name                 reader                kind                    drawn partOf   flags */ \
  ROW("3DFACE",            ReadFaceEntity,       kEntity3dFace,          1, "",         0)  \
  ROW("3DSOLID",           nullptr,              kEntity3dSolid,         0, "",         0)  \
  ROW("ACAD_PROXY_ENTITY", nullptr,              kEntityProxy,           0, "",         0)  \
  ROW("ARC",               ReadArcEntity,        kEntityArc,             1, "",         0)  \
  ROW("ATTDEF",            nullptr,              kEntityAttdef,          0, "",         0)  \
  ROW("ATTRIB",            ReadAttribEntity,     kEntityAttrib,          1, "",         kRowCadOnly | kRowSkippedInProbedBlock) \
  ROW("BODY",              nullptr,              kEntityBody,            0, "",         0)  \
  ROW("CIRCLE",            ReadArcEntity,        kEntityCircle,          1, "",         0)  \
  ROW("DIMENSION",         ReadDimensionEntity,  kEntityDimension,       1, "",         kRowCadOnly) \
  ROW("ELLIPSE",           ReadArcEntity,        kEntityEllipse,         1, "",         0)  \
  ROW("HATCH",             ReadHatchEntity,      kEntityHatch,           1, "",         kRowCadOnly) \
  ROW("IMAGE",             nullptr,              kEntityImage,           0, "",         0)  \
  ROW("INSERT",            ReadInsertEntity,     kEntityInsert,          1, "",         0)  \
  ROW("LEADER",            ReadLeaderEntity,     kEntityLeader,          1, "",         kRowCadOnly) \
  ROW("LINE",              ReadLineEntity,       kEntityLine,            1, "",         0)  \
  ROW("LWPOLYLINE",        ReadLwPolylineEntity, kEntityLwPolyline,      1, "",         0)  \
  ROW("MLINE",             nullptr,              kEntityMline,           0, "",         0)  \
  ROW("MTEXT",             ReadTextEntity,       kEntityMText,           1, "",         0)  \
  ROW("OLEFRAME",          nullptr,              kEntityOleFrame,        0, "",         0)  \
  ROW("OLE2FRAME",         nullptr,              kEntityOle2Frame,       0, "",         0)  \
  ROW("POINT",             ReadLineEntity,       kEntityPoint,           1, "",         0)  \
  ROW("POLYLINE",          ReadPolylineEntity,   kEntityPolyline,        1, "",         0)  \
  ROW("RAY",               nullptr,              kEntityRay,             0, "",         0)  \
  ROW("REGION",            nullptr,              kEntityRegion,          0, "",         0)  \
  ROW("SEQEND",            nullptr,              kEntitySeqend,          0, "POLYLINE", 0)  \
  ROW("SHAPE",             nullptr,              kEntityShape,           0, "",         0)  \
  ROW("SOLID",             ReadFaceEntity,       kEntitySolid,           1, "",         0)  \
  ROW("SPLINE",            ReadSplineEntity,     kEntitySpline,          1, "",         kRowCadOnly) \
  ROW("TEXT",              ReadTextEntity,       kEntityText,            1, "",         kRowSkippedInProbedBlock) \
  ROW("TOLERANCE",         nullptr,              kEntityTolerance,       0, "",         0)  \
  ROW("TRACE",             ReadFaceEntity,       kEntityTrace,           1, "",         0)  \
  ROW("VERTEX",            nullptr,              kEntityVertex,          0, "POLYLINE", 0)  \
  ROW("VIEWPORT",          nullptr,              kEntityViewport,        0, "",         0)  \
  ROW("XLINE",             nullptr,              kEntityXline,           0, "",         0)

// What the entity of a row is. A kind is a name for readers to compare against, not a row
// number: take a row's kind from the row.
#define DXF_ENTITY_KIND(name, reader, kind, drawn, partOf, flags) kind,
enum EntityKind : int {
  DXF_ENTITY_ROWS(DXF_ENTITY_KIND)
  kEntityKinds
};
#undef DXF_ENTITY_KIND

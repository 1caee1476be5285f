// The entity readers of the dispatch table and the emitters they share with the
// INSERT expansion.
#pragma once
#include <stdint.h>

#include "reader/context.h"

int32_t ReadLineEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing, int32_t row);
int32_t ReadArcEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing, int32_t row);
int32_t ReadFaceEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing, int32_t row);
int32_t ReadTextEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing, int32_t row);
int32_t ReadLwPolylineEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing, int32_t row);
int32_t ReadPolylineEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing, int32_t row);
int32_t ReadInsertEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing, int32_t row);
int32_t ReadSplineEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing, int32_t row);
// The readers of CAD-faithful drawing (DXFFLT_DRAW=cad). ReadTextEntity hands over to the
// first two in cad mode; the others are the readers of rows flagged kRowCadOnly.
// TEXT placed by its justification with its special characters resolved (cad_text.cpp).
int32_t ReadCadTextEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing, int32_t row);
// MTEXT as lines of plain text placed by its attachment point (cad_text.cpp).
int32_t ReadCadMTextEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing, int32_t row);
// ATTRIB: a TEXT whose vertical justification is group 74, not drawn when its flags (70,
// bit 1) make it invisible (cad_text.cpp).
int32_t ReadAttribEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing, int32_t row);
// DIMENSION as the anonymous block its group 2 names, where the block holds it (insert.cpp).
int32_t ReadDimensionEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing, int32_t row);
// HATCH filled, or drawn as its pattern lines, or as its boundary (hatch.cpp).
int32_t ReadHatchEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing, int32_t row);
// LEADER as lines with a filled arrowhead sized $DIMASZ × $DIMSCALE (leader.cpp).
int32_t ReadLeaderEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing, int32_t row);
// Fills the matrix with the rotation about the axis (normalised here) by whole degrees;
// under the kernel's row-vector reading it turns points counter-clockwise.
void AxisRotation(float matrix[16], const float axis[3], int32_t angle);

int32_t EmitLine(DxfLoadContext* context, VectorDrawing* drawing, const VkPoint* start,
                 const VkPoint* end, int32_t color);
// EmitLine for one of a run of lines of one colour: *pen is the run's pen (-1 until the
// first line adds it), and the start is clip-tested only when testStart is set (the line
// before ended there and was tested).
int32_t EmitRunLine(DxfLoadContext* context, VectorDrawing* drawing, const VkPoint* start,
                    const VkPoint* end, int32_t color, int32_t* pen, int32_t testStart);
int32_t EmitArc(DxfLoadContext* context, VectorDrawing* drawing, const VkPoint* centre,
                float horizontal, float vertical, const VkPoint* start, const VkPoint* end,
                int32_t color);
// EmitArc for one of a run of arcs of one colour: *pen is the run's pen and *hollowBrush
// the drawing's hollow brush (each -1 until an arc adds it); a line of the colour has the
// same pen.
int32_t EmitRunArc(DxfLoadContext* context, VectorDrawing* drawing, const VkPoint* centre,
                   float horizontal, float vertical, const VkPoint* start, const VkPoint* end,
                   int32_t color, int32_t* pen, int32_t* hollowBrush);
// EmitArc for a partial arc whose defining points are its ends (a polyline's bulge): the
// clip test takes the two ends instead of the centre.
int32_t EmitArcByEnds(DxfLoadContext* context, VectorDrawing* drawing, const VkPoint* centre,
                      float horizontal, float vertical, const VkPoint* start, const VkPoint* end,
                      int32_t color);
int32_t EmitPolygon(DxfLoadContext* context, VectorDrawing* drawing, const VkPoint* c1,
                    const VkPoint* c2, const VkPoint* c3, const VkPoint* c4, int32_t filled,
                    int32_t color);
int32_t EmitText(DxfLoadContext* context, VectorDrawing* drawing, const VkPoint* insertion,
                 float height, float rotation, int32_t underline, const char* text, int32_t color);
// EmitText for a text whose bytes are final, UTF-8 with every special character and escape
// already resolved (cad mode's lines of text): added as they are, without a copy of its
// own; length is their count without the terminating zero, width the TextWidth of its code
// points (the room its letters take, in capital heights).
int32_t EmitFinalText(DxfLoadContext* context, VectorDrawing* drawing, const VkPoint* insertion,
                      float height, float rotation, int32_t underline, const char* text, size_t length,
                      double width, int32_t color);
// The straight segments through a list of VkPoint vertices in order, and back from the last
// to the first when closed (a single closed vertex gives one zero-length line). Stops at
// the first EmitLine result other than 1 and returns it (polyline.cpp).
int32_t EmitPolylineSegments(DxfLoadContext* context, VectorDrawing* drawing,
                             const GrowableArray* vertices, int32_t closed, int32_t color);

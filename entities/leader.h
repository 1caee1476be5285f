// LEADER as CAD programs draw it: its vertices joined by lines, and a filled arrowhead at
// the first vertex when group 71 asks for one.
#pragma once
#include <stdint.h>

#include "reader/context.h"

// The arrowhead's length where the HEADER gives no $DIMASZ, and its half width as a share
// of its length (the closed filled arrow of CAD programs encloses about 19 degrees).
constexpr double kDefaultArrowSize = 0.18;
constexpr double kArrowHalfWidth = 1.0 / 6.0;

// Draws the lines through the vertices (count of them, at least 2) and, when arrow is set,
// the arrowhead of that length at the first vertex, pointing away from the second.
int32_t DrawLeader(DxfLoadContext* context, VectorDrawing* drawing, const VkPoint* vertices,
                   int32_t count, int32_t arrow, double arrowSize, int32_t color);
// The LEADER reader; the arrowhead is sized arrowSize (from the HEADER).
int32_t ReadLeaderWithArrowSize(GroupReader* reader, DxfLoadContext* context,
                                VectorDrawing* drawing, double arrowSize);

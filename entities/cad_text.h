// The text readers of CAD-faithful drawing: TEXT and ATTRIB placed by their justification
// with their special characters resolved, MTEXT as lines of plain text.
#pragma once
#include <stdint.h>

#include "reader/context.h"

int32_t ReadCadTextEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                          int32_t row);
// An ATTRIB: a TEXT whose vertical justification is group 74, not drawn when its flags
// (70, bit 1) make it invisible.
int32_t ReadAttribEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                         int32_t row);
int32_t ReadCadMTextEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                           int32_t row);

// The rule for drawing extents that the HEADER reader applies and the writer relies on.
#pragma once

#include "host/vk.h"

// Whether a HEADER's extents make a box to clip against (header.cpp). The writer asks the
// same of the extents it writes, so that a saved drawing loads again with all its objects.
bool UsableExtents(const VkPoint* min, const VkPoint* max);

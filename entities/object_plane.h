// The plane of a planar entity of CAD-faithful drawing: DXF's arbitrary-axis rule takes the
// entity's own coordinates (x and y in the plane, z its elevation along the extrusion
// direction) to world coordinates.
#pragma once
#include "host/vk.h"

struct ObjectPlane {
  double ax[3], ay[3], n[3];  // world = x · ax + y · ay + z · n
  double elevation;
};
// An extrusion that is not finite or of no length is (0, 0, 1).
void MakeObjectPlane(const double extrusion[3], double elevation, ObjectPlane* plane);
// The world point of a point of the plane at its elevation.
VkPoint PlaneToWorld(const ObjectPlane* plane, double x, double y);
// 1 when the plane is seen from below when looked at from above (its normal points down):
// what is drawn in it appears mirrored.
int32_t PlaneSeenFromBelow(const ObjectPlane* plane);

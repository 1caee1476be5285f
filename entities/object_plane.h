// The plane of a planar entity of CAD-faithful drawing at its elevation: the object axes of
// its extrusion direction (entities/curves.h) and the height along them.
#pragma once
#include "entities/curves.h"
#include "host/vk.h"

struct ObjectPlane {
  ObjectAxes axes;   // world = x · ax + y · ay + z · n
  double elevation;  // z of every point of the plane
};
// An extrusion that is not finite or of no length is (0, 0, 1).
void MakeObjectPlane(const double extrusion[3], double elevation, ObjectPlane* plane);
// The world point of a point of the plane.
VkPoint PlaneToWorld(const ObjectPlane* plane, double x, double y);
// 1 when the plane's normal points down: seen from above, what is drawn in it is mirrored.
int32_t PlaneSeenFromBelow(const ObjectPlane* plane);

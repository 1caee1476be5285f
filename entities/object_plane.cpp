// The plane of a planar entity at its elevation, by the object axes of its extrusion.
#include "entities/object_plane.h"

#include <math.h>

#include "entities/cad.h"

void MakeObjectPlane(const double extrusion[3], double elevation, ObjectPlane* plane) {
  BuildObjectAxes(extrusion, &plane->axes);
  plane->elevation = isfinite(elevation) ? elevation : 0;
}

VkPoint PlaneToWorld(const ObjectPlane* plane, double x, double y) {
  return CadWorldPoint(&plane->axes, x, y, plane->elevation);
}

int32_t PlaneSeenFromBelow(const ObjectPlane* plane) { return plane->axes.n[2] < 0 ? 1 : 0; }

// The arbitrary-axis rule of DXF for the planar entities of CAD-faithful drawing.
#include "entities/object_plane.h"

#include <math.h>
#include <string.h>

namespace {

// Below this in both x and y, the rule takes the world y axis for the plane's x.
constexpr double kArbitraryAxisLimit = 1.0 / 64.0;

}  // namespace

void MakeObjectPlane(const double extrusion[3], double elevation, ObjectPlane* plane) {
  double n[3] = {extrusion[0], extrusion[1], extrusion[2]};
  double length = sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (!(length > 0) || !isfinite(length)) {
    n[0] = 0;
    n[1] = 0;
    n[2] = 1;
    length = 1;
  }
  for (double& v : n) v /= length;
  // ax = (world y or z) × n, normalised; ay = n × ax.
  double ax[3];
  if (fabs(n[0]) < kArbitraryAxisLimit && fabs(n[1]) < kArbitraryAxisLimit) {
    ax[0] = n[2];
    ax[1] = 0;
    ax[2] = -n[0];
  } else {
    ax[0] = -n[1];
    ax[1] = n[0];
    ax[2] = 0;
  }
  const double al = sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
  for (double& v : ax) v /= al;
  const double ay[3] = {n[1] * ax[2] - n[2] * ax[1], n[2] * ax[0] - n[0] * ax[2],
                        n[0] * ax[1] - n[1] * ax[0]};
  memcpy(plane->ax, ax, sizeof ax);
  memcpy(plane->ay, ay, sizeof ay);
  memcpy(plane->n, n, sizeof n);
  plane->elevation = isfinite(elevation) ? elevation : 0;
}

VkPoint PlaneToWorld(const ObjectPlane* plane, double x, double y) {
  const double z = plane->elevation;
  VkPoint p{};
  p.x = static_cast<float>(x * plane->ax[0] + y * plane->ay[0] + z * plane->n[0]);
  p.y = static_cast<float>(x * plane->ax[1] + y * plane->ay[1] + z * plane->n[1]);
  p.z = static_cast<float>(x * plane->ax[2] + y * plane->ay[2] + z * plane->n[2]);
  return p;
}

int32_t PlaneSeenFromBelow(const ObjectPlane* plane) { return plane->n[2] < 0 ? 1 : 0; }

// Trigonometry in whole degrees, points, vectors and 4 x 4 matrices.
// Matrices hold element (r, c) at 4r + c; a point is a row vector (x, y, z, 1) on the
// left, so a matrix's last row is its translation.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "host/vk.h"
#include "kernels/vector/vk_internal.h"

namespace {

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

// Sine and cosine of an angle in [0, 90], each from the nearer end so that they mirror.
void FirstQuadrant(int32_t degrees, double* s, double* c) {
  if (degrees <= 45) {
    *s = sin(degrees * kRadiansPerDegree);
    *c = cos(degrees * kRadiansPerDegree);
  } else {
    *s = cos((90 - degrees) * kRadiansPerDegree);
    *c = sin((90 - degrees) * kRadiansPerDegree);
  }
}

// The quadrant (0 to 3) and the angle within it, for any int32 angle.
int32_t Reduce(int32_t degrees, int32_t* within) {
  int32_t a = degrees % 360;  // no overflow, even for INT32_MIN
  if (a < 0) a += 360;
  *within = a % 90;
  return a / 90;
}

using vk::Saturate;

}  // namespace

extern "C" {

double vkSinDeg(int32_t degrees) {
  int32_t a = 0;
  const int32_t quadrant = Reduce(degrees, &a);
  double s = 0, c = 0;
  FirstQuadrant(a, &s, &c);
  const double r[4] = {s, c, -s, -c};
  return r[quadrant] + 0.0;  // + 0.0 turns -0 into 0
}

double vkCosDeg(int32_t degrees) {
  int32_t a = 0;
  const int32_t quadrant = Reduce(degrees, &a);
  double s = 0, c = 0;
  FirstQuadrant(a, &s, &c);
  const double r[4] = {c, -s, -c, s};
  return r[quadrant] + 0.0;
}

int32_t vkPointsEqual(const VkPoint* a, const VkPoint* b) {
  if (!a || !b) return 0;
  return a->x == b->x && a->y == b->y && a->z == b->z ? 1 : 0;
}

void vkPointCopy(VkPoint* target, const VkPoint* source) {
  if (!target || !source) return;
  target->x = source->x;
  target->y = source->y;
  target->z = source->z;
}

void vkNormalize(float v[3]) {
  if (!v) return;
  const double x = v[0], y = v[1], z = v[2];
  const double length = sqrt(x * x + y * y + z * z);
  if (!(length > 0) || !isfinite(length)) return;
  v[0] = static_cast<float>(x / length);
  v[1] = static_cast<float>(y / length);
  v[2] = static_cast<float>(z / length);
}

void vkCross(float result[3], const float a[3], const float b[3]) {
  if (!result || !a || !b) return;
  const double ax = a[0], ay = a[1], az = a[2];
  const double bx = b[0], by = b[1], bz = b[2];
  result[0] = Saturate(ay * bz - az * by);
  result[1] = Saturate(az * bx - ax * bz);
  result[2] = Saturate(ax * by - ay * bx);
}

void vkMatIdentity(float m[16]) {
  if (!m) return;
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// Scales first, then applies what m held: row r of m is multiplied by factor r.
void vkMatScale(float m[16], const float factors[3]) {
  if (!m || !factors) return;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) m[4 * r + c] = Saturate(static_cast<double>(m[4 * r + c]) * factors[r]);
  }
}

void vkMatSet(float m[16], const float values[16]) {
  if (!m || !values) return;
  memmove(m, values, 16 * sizeof(float));
}

// result = b · a: a point goes through b first, then through a.
void vkMatMultiply(float result[16], const float a[16], const float b[16]) {
  if (!result || !a || !b) return;
  float product[16];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += static_cast<double>(b[4 * r + k]) * a[4 * k + c];
      product[4 * r + c] = Saturate(sum);
    }
  }
  memcpy(result, product, sizeof product);
}

void vkTransformPoint(VkPoint* result, const float m[16], const VkPoint* point) {
  if (!result || !m || !point) return;
  const double x = point->x, y = point->y, z = point->z;
  float q[3];
  for (int c = 0; c < 3; ++c) q[c] = Saturate(x * m[c] + y * m[4 + c] + z * m[8 + c] + m[12 + c]);
  result->x = q[0];
  result->y = q[1];
  result->z = q[2];
}

}  // extern "C"

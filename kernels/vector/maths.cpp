// Trigonometry in whole degrees, points, vectors and 4 x 4 matrices.
// Matrices hold element (r, c) at 4r + c; a point is a row vector (x, y, z, 1) on the
// left, so a matrix's last row is its translation.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <emmintrin.h>

#include <cfloat>

#include "host/vk.h"
#include "kernels/vector/vk_internal.h"

namespace {

// Sine and cosine of the whole degrees 0 to 90 as the library's sin and cos give them for
// the angle in radians, each taken from the nearer end of the quadrant (the sine of d > 45 is
// the cosine of 90 - d), so that the sine of d and the cosine of 90 - d are the same double.
// Only at 45 do the two differ, by the last bit, as the library's do.
constexpr double kFirstQuadrant[91][2] = {
    {0x0p+0, 0x1p+0},  // 0
    {0x1.1df0b2b89dd1ep-6, 0x1.ffec097f5af8ap-1},  // 1
    {0x1.1de58c9f7dc27p-5, 0x1.ffb0278bf0567p-1},  // 2
    {0x1.acbc748efc90ep-5, 0x1.ff4c5ed12e61dp-1},  // 3
    {0x1.1db8f6d6a5128p-4, 0x1.fec0b7170fff6p-1},  // 4
    {0x1.64fd6b8c28102p-4, 0x1.fe0d3b41815a2p-1},  // 5
    {0x1.ac2609b3c576cp-4, 0x1.fd31f94f867c6p-1},  // 6
    {0x1.f32d44c4f62d3p-4, 0x1.fc2f025a23e8bp-1},  // 7
    {0x1.1d06c968d9e19p-3, 0x1.fb046a930947ap-1},  // 8
    {0x1.4060b67a85375p-3, 0x1.f9b24942fe45cp-1},  // 9
    {0x1.63a1a7e0b7389p-3, 0x1.f838b8c811c17p-1},  // 10
    {0x1.86c6ddd76624fp-3, 0x1.f697d6938b6c2p-1},  // 11
    {0x1.a9cd9ac4258f6p-3, 0x1.f4cfc327a008p-1},  // 12
    {0x1.ccb3236cdc675p-3, 0x1.f2e0a214e870fp-1},  // 13
    {0x1.ef74bf2e4b91dp-3, 0x1.f0ca99f79ba25p-1},  // 14
    {0x1.0907dc193069p-2, 0x1.ee8dd4748bf15p-1},  // 15
    {0x1.1a40add328e29p-2, 0x1.ec2a7e35e7b8p-1},  // 16
    {0x1.2b637cf83d5c8p-2, 0x1.e9a0c6e7bdb1fp-1},  // 17
    {0x1.3c6ef372fe94fp-2, 0x1.e6f0e134454ffp-1},  // 18
    {0x1.4d61bd000cddcp-2, 0x1.e41b02bfeb4cbp-1},  // 19
    {0x1.5e3a8748a0bf5p-2, 0x1.e11f642522d1cp-1},  // 20
    {0x1.6ef801fced33cp-2, 0x1.ddfe40effb805p-1},  // 21
    {0x1.7f98deee59681p-2, 0x1.dab7d7997cb58p-1},  // 22
    {0x1.901bd2298ffabp-2, 0x1.d74c6982c666fp-1},  // 23
    {0x1.a07f921061ad1p-2, 0x1.d3bc3aeff7f95p-1},  // 24
    {0x1.b0c2d77379853p-2, 0x1.d0079302dd767p-1},  // 25
    {0x1.c0e45dabe05c8p-2, 0x1.cc2ebbb5638cap-1},  // 26
    {0x1.d0e2e2b44dep-2, 0x1.c83201d3d2c6dp-1},  // 27
    {0x1.e0bd274245079p-2, 0x1.c411b4f6d2708p-1},  // 28
    {0x1.f071eedefa0edp-2, 0x1.bfce277d339c6p-1},  // 29
    {0x1.fffffffffffffp-2, 0x1.bb67ae8584cabp-1},  // 30
    {0x1.07b3120fddf13p-1, 0x1.b6dea1e76eadep-1},  // 31
    {0x1.0f5193eacdd2ap-1, 0x1.b2335c2cda945p-1},  // 32
    {0x1.16daed770771dp-1, 0x1.ad663a8ae2fdcp-1},  // 33
    {0x1.1e4e88411fd13p-1, 0x1.a8779cda8eea4p-1},  // 34
    {0x1.25abcf87c4978p-1, 0x1.a367e59158747p-1},  // 35
    {0x1.2cf2304755a5ep-1, 0x1.9e3779b97f4a8p-1},  // 36
    {0x1.342119455beb6p-1, 0x1.98e6c0ea27a14p-1},  // 37
    {0x1.3b37fb1bdc939p-1, 0x1.9376253f463d1p-1},  // 38
    {0x1.4236484487abdp-1, 0x1.8de613515a328p-1},  // 39
    {0x1.491b7523c161cp-1, 0x1.8836fa2cf5039p-1},  // 40
    {0x1.4fe6f81384fd4p-1, 0x1.82694b4a11c37p-1},  // 41
    {0x1.5698496e20bd8p-1, 0x1.7c7d7a833bec2p-1},  // 42
    {0x1.5d2ee398c9c2bp-1, 0x1.7673fe0c86982p-1},  // 43
    {0x1.63aa430e0731p-1, 0x1.704d4e6a54d39p-1},  // 44
    {0x1.6a09e667f3bccp-1, 0x1.6a09e667f3bcdp-1},  // 45
    {0x1.704d4e6a54d39p-1, 0x1.63aa430e0731p-1},  // 46
    {0x1.7673fe0c86982p-1, 0x1.5d2ee398c9c2bp-1},  // 47
    {0x1.7c7d7a833bec2p-1, 0x1.5698496e20bd8p-1},  // 48
    {0x1.82694b4a11c37p-1, 0x1.4fe6f81384fd4p-1},  // 49
    {0x1.8836fa2cf5039p-1, 0x1.491b7523c161cp-1},  // 50
    {0x1.8de613515a328p-1, 0x1.4236484487abdp-1},  // 51
    {0x1.9376253f463d1p-1, 0x1.3b37fb1bdc939p-1},  // 52
    {0x1.98e6c0ea27a14p-1, 0x1.342119455beb6p-1},  // 53
    {0x1.9e3779b97f4a8p-1, 0x1.2cf2304755a5ep-1},  // 54
    {0x1.a367e59158747p-1, 0x1.25abcf87c4978p-1},  // 55
    {0x1.a8779cda8eea4p-1, 0x1.1e4e88411fd13p-1},  // 56
    {0x1.ad663a8ae2fdcp-1, 0x1.16daed770771dp-1},  // 57
    {0x1.b2335c2cda945p-1, 0x1.0f5193eacdd2ap-1},  // 58
    {0x1.b6dea1e76eadep-1, 0x1.07b3120fddf13p-1},  // 59
    {0x1.bb67ae8584cabp-1, 0x1.fffffffffffffp-2},  // 60
    {0x1.bfce277d339c6p-1, 0x1.f071eedefa0edp-2},  // 61
    {0x1.c411b4f6d2708p-1, 0x1.e0bd274245079p-2},  // 62
    {0x1.c83201d3d2c6dp-1, 0x1.d0e2e2b44dep-2},  // 63
    {0x1.cc2ebbb5638cap-1, 0x1.c0e45dabe05c8p-2},  // 64
    {0x1.d0079302dd767p-1, 0x1.b0c2d77379853p-2},  // 65
    {0x1.d3bc3aeff7f95p-1, 0x1.a07f921061ad1p-2},  // 66
    {0x1.d74c6982c666fp-1, 0x1.901bd2298ffabp-2},  // 67
    {0x1.dab7d7997cb58p-1, 0x1.7f98deee59681p-2},  // 68
    {0x1.ddfe40effb805p-1, 0x1.6ef801fced33cp-2},  // 69
    {0x1.e11f642522d1cp-1, 0x1.5e3a8748a0bf5p-2},  // 70
    {0x1.e41b02bfeb4cbp-1, 0x1.4d61bd000cddcp-2},  // 71
    {0x1.e6f0e134454ffp-1, 0x1.3c6ef372fe94fp-2},  // 72
    {0x1.e9a0c6e7bdb1fp-1, 0x1.2b637cf83d5c8p-2},  // 73
    {0x1.ec2a7e35e7b8p-1, 0x1.1a40add328e29p-2},  // 74
    {0x1.ee8dd4748bf15p-1, 0x1.0907dc193069p-2},  // 75
    {0x1.f0ca99f79ba25p-1, 0x1.ef74bf2e4b91dp-3},  // 76
    {0x1.f2e0a214e870fp-1, 0x1.ccb3236cdc675p-3},  // 77
    {0x1.f4cfc327a008p-1, 0x1.a9cd9ac4258f6p-3},  // 78
    {0x1.f697d6938b6c2p-1, 0x1.86c6ddd76624fp-3},  // 79
    {0x1.f838b8c811c17p-1, 0x1.63a1a7e0b7389p-3},  // 80
    {0x1.f9b24942fe45cp-1, 0x1.4060b67a85375p-3},  // 81
    {0x1.fb046a930947ap-1, 0x1.1d06c968d9e19p-3},  // 82
    {0x1.fc2f025a23e8bp-1, 0x1.f32d44c4f62d3p-4},  // 83
    {0x1.fd31f94f867c6p-1, 0x1.ac2609b3c576cp-4},  // 84
    {0x1.fe0d3b41815a2p-1, 0x1.64fd6b8c28102p-4},  // 85
    {0x1.fec0b7170fff6p-1, 0x1.1db8f6d6a5128p-4},  // 86
    {0x1.ff4c5ed12e61dp-1, 0x1.acbc748efc90ep-5},  // 87
    {0x1.ffb0278bf0567p-1, 0x1.1de58c9f7dc27p-5},  // 88
    {0x1.ffec097f5af8ap-1, 0x1.1df0b2b89dd1ep-6},  // 89
    {0x1p+0, 0x0p+0},  // 90
};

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
  const double s = kFirstQuadrant[a][0], c = kFirstQuadrant[a][1];
  const double r[4] = {s, c, -s, -c};
  return r[quadrant] + 0.0;  // + 0.0 turns -0 into 0
}

double vkCosDeg(int32_t degrees) {
  int32_t a = 0;
  const int32_t quadrant = Reduce(degrees, &a);
  const double s = kFirstQuadrant[a][0], c = kFirstQuadrant[a][1];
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
  // Each coordinate is ((x m[c] + y m[4 + c]) + z m[8 + c]) + m[12 + c] in double, cut to
  // the finite float range: two columns at a time in packed operations, lane by lane the
  // same as one at a time (the fourth column's lane is computed and dropped).
  const __m128d x = _mm_set1_pd(point->x);
  const __m128d y = _mm_set1_pd(point->y);
  const __m128d z = _mm_set1_pd(point->z);
  auto pair = [](const float* r) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r))));
  };
  auto columns = [&](int c) {
    __m128d v = _mm_mul_pd(x, pair(m + c));
    v = _mm_add_pd(v, _mm_mul_pd(y, pair(m + 4 + c)));
    v = _mm_add_pd(v, _mm_mul_pd(z, pair(m + 8 + c)));
    v = _mm_add_pd(v, pair(m + 12 + c));
    // min and max give their second operand when one is not a number: a NaN passes, as
    // Saturate lets it.
    v = _mm_min_pd(_mm_set1_pd(FLT_MAX), v);
    return _mm_max_pd(_mm_set1_pd(-static_cast<double>(FLT_MAX)), v);
  };
  float q[4];
  _mm_storeu_ps(q, _mm_movelh_ps(_mm_cvtpd_ps(columns(0)), _mm_cvtpd_ps(columns(2))));
  result->x = q[0];
  result->y = q[1];
  result->z = q[2];
}

}  // extern "C"

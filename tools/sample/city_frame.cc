/*
 * Builds a randomly wavy polar grid and converts between its coordinates (s, t) and metres, and
 * lays a river as the sum of two sine waves. The constructors draw the random numbers; the other
 * methods only read the stored amplitudes, phases and angles. At combines R and Theta, which
 * interpolate between neighbouring rings and radials, and Locate inverts it by iteration, so a
 * change to either formula has to be repeated there.
 */
#include "tools/sample/city_frame.h"

#include <algorithm>
#include <cmath>

namespace zor::sample {
namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
}  // namespace

TFrame::TFrame(TRandom& random, TVec centre) : FCentre(centre) {
  // With Unit() within 0 to 1 the two amplitudes add up to at most 6 % of the radius, so
  // neighbouring rings cannot cross: 2500 m reaches 2650 at most, 5200 m falls to 4888 at least.
  // Reordering the draws changes the frame got from the same random sequence.
  for (size_t k = 0; k < kFrameLevels; ++k) {
    FA[k] = 0.015 + 0.025 * random.Unit();
    FB[k] = 0.008 + 0.012 * random.Unit();
    const double p = kTwoPi * random.Unit(), q = kTwoPi * random.Unit();
    FCosP[k] = std::cos(p);
    FSinP[k] = std::sin(p);
    FCosQ[k] = std::cos(q);
    FSinQ[k] = std::sin(q);
  }
  for (size_t j = 0; j < kFrameRadials; ++j) {
    // Radials lie about 0.393 rad apart. A shift of up to 0.05 and a wobble of up to 0.05 on each
    // still leave neighbours some 0.19 apart, so their angles stay in ascending order, as the
    // search in Locate needs.
    FBase[j] = kTwoPi * static_cast<double>(j) / kFrameRadials + (random.Unit() - 0.5) * 0.1;
    FWobble[j] = 0.05 * random.Unit();
    const double phase = kTwoPi * random.Unit();
    FCosPhase[j] = std::cos(phase);
    FSinPhase[j] = std::sin(phase);
  }
}

TFrame::TWave TFrame::Wave(double t) const {
  const double a = kTwoPi * t / kFrameRadials;
  const double sn = std::sin(a), cs = std::cos(a);
  // Multiple angles from one sine and cosine.
  const double s2 = sn * sn, c2 = cs * cs;
  return TWave{sn * (3 - 4 * s2), cs * (4 * c2 - 3), sn * (16 * s2 * s2 - 20 * s2 + 5),
               cs * (16 * c2 * c2 - 20 * c2 + 5)};
}

double TFrame::RingOf(int32_t k, const TWave& w) const {
  const auto i = static_cast<size_t>(k);
  // sin(3a + p) and sin(5a + q) from the sums of angles.
  const double s3 = w.S3 * FCosP[i] + w.C3 * FSinP[i];
  const double s5 = w.S5 * FCosQ[i] + w.C5 * FSinQ[i];
  return kLevelRadius[i] * (1 + FA[i] * s3 + FB[i] * s5);
}

double TFrame::Ring(int32_t k, double t) const {
  return RingOf(k, Wave(t));
}

double TFrame::Radial(int32_t j, double s) const {
  // The remainder keeps the sign of j, hence the second step: j = -1 gives index 15 with turns =
  // -1, an angle just below radial 0.
  const int32_t jj = ((j % kFrameRadials) + kFrameRadials) % kFrameRadials;
  const double turns = std::floor(static_cast<double>(j) / kFrameRadials);
  const auto i = static_cast<size_t>(jj);
  const double x = 1.1 * s;
  return FBase[i] + turns * kTwoPi +
         FWobble[i] * (std::sin(x) * FCosPhase[i] + std::cos(x) * FSinPhase[i]);
}

double TFrame::R(double s, double t) const {
  const TWave w = Wave(t);
  // Inside level 0 the radius shrinks linearly to zero at s = -1 and stays zero below that.
  if (s < 0) return RingOf(0, w) * std::max(0.0, 1 + s);
  // The cap at 6 makes s = 7 use the last pair of rings with f = 1, and a larger s extrapolates
  // from them.
  const int32_t k = std::min(kFrameLevels - 2, static_cast<int32_t>(std::floor(s)));
  const double f = s - k;
  return RingOf(k, w) * (1 - f) + RingOf(k + 1, w) * f;
}

// Same angles as Radial, with one sine and cosine shared by both neighbours. At t = 15.5 it blends
// radial 15 with radial 16, which is radial 0 plus a full turn, so the angle doesn't jump back.
double TFrame::Theta(double s, double t) const {
  const auto j = static_cast<int32_t>(std::floor(t));
  const double f = t - j;
  const double x = 1.1 * s, sx = std::sin(x), cx = std::cos(x);
  const auto radial = [&](int32_t r) {
    const int32_t rr = ((r % kFrameRadials) + kFrameRadials) % kFrameRadials;
    const auto i = static_cast<size_t>(rr);
    return FBase[i] + std::floor(static_cast<double>(r) / kFrameRadials) * kTwoPi +
           FWobble[i] * (sx * FCosPhase[i] + cx * FSinPhase[i]);
  };
  return radial(j) * (1 - f) + radial(j + 1) * f;
}

TVec TFrame::At(double s, double t) const {
  const double r = R(s, t), a = Theta(s, t);
  return {FCentre.x + r * std::cos(a), FCentre.y + r * std::sin(a)};
}

// Slope of R in s, constant between two levels; the sideways drift of a wobbling radial is not
// counted.
double TFrame::MetresPerS(double s, double t) const {
  const TWave w = Wave(t);
  if (s < 0) return RingOf(0, w);
  const int32_t k = std::min(kFrameLevels - 2, static_cast<int32_t>(std::floor(s)));
  return RingOf(k + 1, w) - RingOf(k, w);
}

// Arc length at this radius; the floor of 1 keeps the result above zero at the centre, where R is
// 0.
double TFrame::MetresPerT(double s, double t) const {
  const auto j = static_cast<int32_t>(std::floor(t));
  // The angle between the radials is the derivative of Theta in t.
  return std::max(1.0, R(s, t) * (Theta(s, j + 0.999999) - Theta(s, j)) / 0.999999);
}

// Alternates between finding t from the angle at the current s and s from the radius at that t,
// since each depends slightly on the other.
void TFrame::Locate(TVec p, double& s, double& t) const {
  const TVec d = p - FCentre;
  const double rho = Length(d);
  const double phi = std::atan2(d.y, d.x);
  // A first s from the mean radii.
  s = rho / kLevelRadius[0] - 1;
  // For example rho = 1900 lies between 1300 and 2500, giving s = 1.5.
  for (size_t k = 0; k + 1 < kFrameLevels; ++k) {
    if (rho >= kLevelRadius[k])
      s = static_cast<double>(k) +
          (rho - kLevelRadius[k]) / (kLevelRadius[k + 1] - kLevelRadius[k]);
  }
  s = std::min(s, static_cast<double>(kFrameLevels - 1));
  std::array<double, kFrameRadials + 1> radial{};
  for (int32_t iteration = 0; iteration < 6; ++iteration) {
    // t from the angle at this s.
    const double x = 1.1 * s, sx = std::sin(x), cx = std::cos(x);
    for (size_t j = 0; j < kFrameRadials; ++j)
      radial[j] = FBase[j] + FWobble[j] * (sx * FCosPhase[j] + cx * FSinPhase[j]);
    // A closing copy of radial 0 one turn on, so that the last sector has an upper bound and the
    // angle, brought into this range, gives t from 0 to below 16.
    radial[kFrameRadials] = radial[0] + kTwoPi;
    double a = phi;
    while (a < radial[0]) a += kTwoPi;
    while (a >= radial[kFrameRadials]) a -= kTwoPi;
    size_t j = 0;
    while (j + 1 < kFrameRadials && radial[j + 1] <= a) ++j;
    const double newT = static_cast<double>(j) + (a - radial[j]) / (radial[j + 1] - radial[j]);
    // s from the radius at this t.
    const TWave w = Wave(newT);
    double newS = 0;
    const double r0 = RingOf(0, w);
    if (rho < r0) {
      newS = rho / r0 - 1;
    } else {
      // Picks the same ring pair as R, including the cap, so points beyond the last ring get s
      // above 7.
      int32_t k = 0;
      double lo = r0, hi = RingOf(1, w);
      while (k < kFrameLevels - 2 && rho >= hi) {
        ++k;
        lo = hi;
        hi = RingOf(k + 1, w);
      }
      newS = k + (rho - lo) / (hi - lo);
    }
    // In the first pass t still holds the caller's value, so agreement counts only from the second
    // pass on.
    const bool done = std::abs(newS - s) < 1e-8 && std::abs(newT - t) < 1e-8;
    s = newS;
    t = newT;
    if (done && iteration > 0) break;
  }
}

TRiverModel::TRiverModel(TRandom& random, TVec centre) {
  FA1 = 2000 + 900 * random.Unit();
  FK1 = kTwoPi / (14000 + 4000 * random.Unit());
  FP1 = kTwoPi * random.Unit();
  FA2 = 350 + 300 * random.Unit();
  FK2 = kTwoPi / (6000 + 2000 * random.Unit());
  FP2 = kTwoPi * random.Unit();
  // South of the centre, crossing the garden ring.
  FB = 0;
  // Y is evaluated with FB at 0 and the difference becomes the offset: if want is 14010 and the
  // waves give 1500 at centre.x, FB becomes 12510 and the river passes exactly through want there.
  const double want = centre.y - 1850 - 350 * random.Unit();
  FB = want - Y(centre.x);
}

double TRiverModel::Y(double x) const {
  return FB + FA1 * std::sin(FK1 * x + FP1) + FA2 * std::sin(FK2 * x + FP2);
}

double TRiverModel::Slope(double x) const {
  return FA1 * FK1 * std::cos(FK1 * x + FP1) + FA2 * FK2 * std::cos(FK2 * x + FP2);
}

}  // namespace zor::sample

// The sample city's frame: rings round the centre (levels s = 0 … 7) and
// radials out of it (t = 0 … 16), both gently wavy, mapping frame
// coordinates (s, t) to metres and back; and the river's course.
#pragma once

#include <array>
#include <cstdint>

#include "tools/sample/city_raster.h"
#include "tools/sample/random.h"

namespace zor::sample {

constexpr int32_t kFrameLevels = 8;
constexpr int32_t kFrameRadials = 16;
// Mean radii of the levels: the citadel, the boulevards, the garden ring,
// the third ring, the middle of the outer districts, the ring road, and two
// levels beyond it.
constexpr std::array<double, kFrameLevels> kLevelRadius = {400,  1300,  2500,  5200,
                                                           8800, 13200, 18000, 25000};

class TFrame {
 public:
  TFrame(TRandom& random, TVec centre);

  TVec Centre() const { return FCentre; }
  // Radius of level k (0 … 7) at t.
  double Ring(int32_t k, double t) const;
  // Angle of radial j (any integer; 16 is radial 0 one turn on) at s.
  double Radial(int32_t j, double s) const;
  double R(double s, double t) const;
  double Theta(double s, double t) const;
  TVec At(double s, double t) const;
  // Metres per unit of s and of t at (s, t).
  double MetresPerS(double s, double t) const;
  double MetresPerT(double s, double t) const;
  // The frame coordinates of a point; t in [0, 16).
  void Locate(TVec p, double& s, double& t) const;

 private:
  struct TWave {
    double S3 = 0, C3 = 0, S5 = 0, C5 = 0;  // sin and cos of 3a and 5a
  };
  TWave Wave(double t) const;
  double RingOf(int32_t k, const TWave& w) const;

  TVec FCentre;
  std::array<double, kFrameLevels> FA{}, FB{}, FCosP{}, FSinP{}, FCosQ{}, FSinQ{};
  std::array<double, kFrameRadials> FBase{}, FWobble{}, FCosPhase{}, FSinPhase{};
};

// The river: y as a smooth function of x across the whole square.
class TRiverModel {
 public:
  TRiverModel() = default;
  TRiverModel(TRandom& random, TVec centre);
  double Y(double x) const;
  double Slope(double x) const;  // dY/dx

 private:
  double FA1 = 0, FK1 = 1, FP1 = 0, FA2 = 0, FK2 = 1, FP2 = 0, FB = 0;
};

}  // namespace zor::sample

#pragma once

// Trackpad-style pointer acceleration on the client. Pure functions.
namespace zelvo::PointerCurve {

// The delta scaled by the sensitivity and a gain that grows with speed above
// 150 points per second, up to 3.5 from 1650; 0 for a delta or velocity that
// is not finite.
double scaled(double delta, double velocity, double sensitivity);

}  // namespace zelvo::PointerCurve

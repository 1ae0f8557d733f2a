#pragma once
// Scalar Kalman smoother of a random-walk level: process noise q is added to
// the error variance before each update, measurement noise r weighs the new
// observation. The first input sets the estimate and is returned unchanged.
namespace tessaline::indicators::kalman {

class KalmanFilter {
 public:
  KalmanFilter(double q, double r) : q_(q), r_(r) {}

  double next(double z) {
    if (!initialised_) {
      x_ = z;
      p_ = 1.0;
      initialised_ = true;
      return z;
    }
    const double pp = p_ + q_;
    k_ = pp / (r_ + pp);
    x_ = (z - x_) * k_ + x_;
    p_ = (1.0 - k_) * pp;
    return x_;
  }

 private:
  double q_;
  double r_;
  double x_ = 0.0;
  double p_ = 1.0;
  double k_ = 0.0;  // the last gain
  bool initialised_ = false;
};

}  // namespace tessaline::indicators::kalman

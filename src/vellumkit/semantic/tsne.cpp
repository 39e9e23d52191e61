// Exact t-SNE (perplexity 30, 400 iterations, learning rate 200, seed 42).
// Quadratic in the number of points: the map's point cap bounds it. Pairs are
// visited once (i < j) and the affinity matrix is kept in one dense block.
#include <algorithm>
#include <cmath>
#include <random>

#include "vellumkit/semantic/carte.h"

namespace vellumkit::semantic {

namespace {

constexpr double kLearningRate = 200.0;
constexpr double kExaggeration = 4.0;
constexpr int kExaggerationEnd = 100;
constexpr int kMomentumSwitch = 250;
constexpr int kBisectionSteps = 50;

// Centred, and scaled by one factor for all the columns: the square root of
// their mean population variance (plus 1e-9). The columns are principal
// components: dividing each by its own deviation would whiten them, giving the
// faint components that carry only noise the weight of the leading ones that
// carry the subjects, and the groups would mix on the plane.
Eigen::MatrixXd standardised(const Eigen::MatrixXd& m) {
  Eigen::MatrixXd x = m;
  const Eigen::RowVectorXd mean = m.colwise().mean();
  x.rowwise() -= mean;
  const double cells =
      static_cast<double>(x.rows()) * static_cast<double>(std::max<Eigen::Index>(1, x.cols()));
  const double sd = std::sqrt(x.squaredNorm() / cells);
  x /= sd + 1e-9;
  return x;
}

Eigen::MatrixXd squared_distances(const Eigen::MatrixXd& x) {
  const Eigen::VectorXd norms = x.rowwise().squaredNorm();
  Eigen::MatrixXd d = (-2.0 * x * x.transpose()).colwise() + norms;
  d.rowwise() += norms.transpose();
  d = d.cwiseMax(0.0);
  d.diagonal().setZero();
  return d;
}

// Row i of the conditional affinities, found by bisection on the precision.
void conditional_row(const Eigen::MatrixXd& d, Eigen::Index i, double target, Eigen::MatrixXd& p) {
  const Eigen::Index n = d.rows();
  double beta = 1, lo = -1, hi = -1;  // -1: no bound yet
  const Eigen::ArrayXd dist = d.row(i).transpose().array();
  Eigen::ArrayXd row(n);
  for (int step = 0; step < kBisectionSteps; ++step) {
    row = (-dist * beta).exp();
    row(i) = 0.0;
    const double s = row.sum();
    const double weighted = (dist * row).sum();
    if (s <= 0) {
      p.row(i).setZero();
      return;
    }
    const double h = std::log(s) + beta * weighted / s;
    p.row(i) = (row / s).matrix().transpose();
    if (std::abs(h - target) < 1e-5) return;
    if (h > target) {
      lo = beta;
      beta = hi < 0 ? beta * 2 : (beta + hi) / 2;
    } else {
      hi = beta;
      beta = lo < 0 ? beta / 2 : (beta + lo) / 2;
    }
  }
}

Eigen::MatrixXd joint_affinities(const Eigen::MatrixXd& x) {
  const Eigen::Index n = x.rows();
  const Eigen::MatrixXd d = squared_distances(standardised(x));
  const double target =
      std::log(std::min(TSNE_PERPLEXITE, std::max(5.0, static_cast<double>(n) / 3.0)));
  Eigen::MatrixXd p = Eigen::MatrixXd::Zero(n, n);
  for (Eigen::Index i = 0; i < n; ++i) conditional_row(d, i, target, p);
  Eigen::MatrixXd joint = (p + p.transpose()) / (2.0 * static_cast<double>(n));
  return joint.cwiseMax(1e-12) * kExaggeration;
}

int sign(double v) {
  return (v > 0) - (v < 0);
}

}  // namespace

Eigen::MatrixXd _tsne(const Eigen::MatrixXd& matrix) {
  const Eigen::Index n = matrix.rows();
  Eigen::MatrixXd p = joint_affinities(matrix);
  std::mt19937 gen(42);
  std::normal_distribution<double> normal(0.0, 1.0);
  Eigen::MatrixXd y(n, 2);
  for (Eigen::Index i = 0; i < n; ++i) {
    y(i, 0) = normal(gen) * 1e-4;
    y(i, 1) = normal(gen) * 1e-4;
  }
  Eigen::MatrixXd velocity = Eigen::MatrixXd::Zero(n, 2), gains = Eigen::MatrixXd::Ones(n, 2);
  Eigen::MatrixXd num(n, n), grad(n, 2);
  for (int t = 0; t < TSNE_ITERS; ++t) {
    // Student-t kernel of every pair i > j (column j, rows below the diagonal).
    double sum = 0;
    for (Eigen::Index j = 0; j + 1 < n; ++j) {
      const Eigen::Index len = n - j - 1;
      auto col = num.col(j).segment(j + 1, len).array();
      col = 1.0 / (1.0 + (y.col(0).segment(j + 1, len).array() - y(j, 0)).square() +
                   (y.col(1).segment(j + 1, len).array() - y(j, 1)).square());
      sum += 2 * col.sum();
    }
    const double inv_sum = 1.0 / sum;
    grad.setZero();
    for (Eigen::Index j = 0; j + 1 < n; ++j) {
      const Eigen::Index len = n - j - 1;
      const auto v = num.col(j).segment(j + 1, len).array();
      const Eigen::ArrayXd w =
          (p.col(j).segment(j + 1, len).array() - (v * inv_sum).max(1e-12)) * v;
      const Eigen::ArrayXd gx = w * (y.col(0).segment(j + 1, len).array() - y(j, 0));
      const Eigen::ArrayXd gy = w * (y.col(1).segment(j + 1, len).array() - y(j, 1));
      grad.col(0).segment(j + 1, len).array() += gx;
      grad.col(1).segment(j + 1, len).array() += gy;
      grad(j, 0) -= gx.sum();
      grad(j, 1) -= gy.sum();
    }
    grad *= 4.0;
    const double momentum = t < kMomentumSwitch ? 0.5 : 0.8;
    for (Eigen::Index i = 0; i < n; ++i) {
      for (int c = 0; c < 2; ++c) {
        double& g = gains(i, c);
        g = sign(grad(i, c)) != sign(velocity(i, c)) ? g + 0.2 : g * 0.8;
        g = std::max(g, 0.01);
        velocity(i, c) = momentum * velocity(i, c) - kLearningRate * g * grad(i, c);
      }
    }
    y += velocity;
    y.rowwise() -= y.colwise().mean();
    if (t == kExaggerationEnd) p /= kExaggeration;
  }
  return y;
}

}  // namespace vellumkit::semantic

// Rounds: timing ours against a peer in the same run, round by round. The
// side that goes first alternates (ours first on odd rounds, the peer first
// on even ones), so neither always finds the caches warmed by the other, and
// the figures reported are medians over the rounds, so a round disturbed by
// the machine's other work does not move them.
#ifndef OVX_BENCH_COMPARE_H
#define OVX_BENCH_COMPARE_H

#include <algorithm>
#include <chrono>
#include <vector>

namespace ovxbench {

class Rounds {
 public:
  // Run times one round of |ours| and one of |peer|.
  template <typename Ours, typename Peer>
  void Run(Ours&& ours, Peer&& peer) {
    const bool ours_first = ours_.size() % 2 == 0;  // round 1, 3, ...
    double t_ours = 0, t_peer = 0;
    if (ours_first) {
      t_ours = Time(ours);
      t_peer = Time(peer);
    } else {
      t_peer = Time(peer);
      t_ours = Time(ours);
    }
    ours_.push_back(t_ours);
    peer_.push_back(t_peer);
  }

  // Add records a round timed by the caller (seconds for each side).
  void Add(double ours, double peer) {
    ours_.push_back(ours);
    peer_.push_back(peer);
  }

  // OursFirst tells the caller that times its own rounds which side goes
  // first in the next one.
  bool OursFirst() const { return ours_.size() % 2 == 0; }

  size_t count() const { return ours_.size(); }

  // Median seconds of one round of each side.
  double Ours() const { return Median(ours_); }
  double Peer() const { return Median(peer_); }

  // TimeRatio is the median over the rounds of ours / peer time (below 1:
  // we are faster); SpeedRatio is its inverse, ours / peer throughput.
  double TimeRatio() const {
    std::vector<double> r;
    for (size_t k = 0; k < ours_.size(); ++k) r.push_back(ours_[k] / peer_[k]);
    return Median(r);
  }
  double SpeedRatio() const {
    std::vector<double> r;
    for (size_t k = 0; k < ours_.size(); ++k) r.push_back(peer_[k] / ours_[k]);
    return Median(r);
  }

  template <typename F>
  static double Time(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

 private:
  static double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }

  std::vector<double> ours_, peer_;
};

}  // namespace ovxbench

#endif

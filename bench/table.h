// The closing table of `make bench`: bench/run.sh points BENCH_TABLE at a
// file, each benchmark appends its headline figures to it, one row each
// (tab-separated: benchmark, figure, value, unit, ratio), and run.sh prints
// them as one table once every benchmark has run. Without BENCH_TABLE (a
// benchmark run by hand) nothing is written.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench_table {

// A figure with as many decimals as it deserves.
inline std::string figure(double v) {
  char buf[48];
  const double a = std::fabs(v);
  std::snprintf(buf, sizeof buf, a >= 100 ? "%.0f" : a >= 10 ? "%.1f" : "%.2f", v);
  return buf;
}

// "x 0.42" plus an optional note on the goal ("goal <= 1.6").
inline std::string ratio(double v, const std::string& goal = "") {
  std::string out = "x " + figure(v);
  if (!goal.empty()) out += " (" + goal + ")";
  return out;
}

inline void row(const std::string& bench, const std::string& what, double value,
                const std::string& unit, const std::string& ratio_text = "") {
  const char* path = std::getenv("BENCH_TABLE");
  if (!path || !*path) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\t%s\t%s\t%s\t%s\n", bench.c_str(), what.c_str(), figure(value).c_str(),
                 unit.c_str(), ratio_text.c_str());
    std::fclose(f);
  }
}

}  // namespace bench_table

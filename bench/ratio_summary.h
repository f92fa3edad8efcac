// A console reporter that ends the run with the ratios the frame's goals
// are stated in, computed from this run's own results.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace korvale::bench {

// Benchmarks are named "<what>/<width>x<height>"; these are the <what>s
// the summary reads.
inline constexpr const char* FLOOR = "floor_memcpy";
inline constexpr const char* SHOWN = "shown_copy";
inline constexpr const char* STEP = "step";
inline constexpr const char* COMPOSE = "compose";
inline constexpr const char* COMPOSE_COLD = "compose_cold";
inline constexpr const char* COMPOSE_IDLE = "compose_idle";
inline constexpr const char* LITERAL = "literal";
inline constexpr const char* BUILD = "build_scene";
inline constexpr const char* RESAMPLE = "resample";
inline constexpr const char* PIXMAN = "pixman_resample";

class RatioSummary : public benchmark::ConsoleReporter {
 public:
  // Colours only for a terminal, so that saved output stays plain text.
  explicit RatioSummary(bool colour) : ConsoleReporter(colour ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  // CPU seconds per iteration, by benchmark name: the run's own median
  // when it has repetitions, else the plain runs' median.
  double seconds(const std::string& name) const;
  void print_size(std::ostream& out, const std::string& size) const;

  std::vector<std::string> sizes_;
  std::map<std::string, double> medians_;
  std::map<std::string, std::vector<double>> samples_;
};

}  // namespace korvale::bench

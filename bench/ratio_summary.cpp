/*
 * Adds a table of CPU times and their ratios, one row per image size, below the usual console
 * output. ReportRuns collects times under each benchmark's name as results arrive; Finalize then
 * prints a row per collected size, for which print_size looks up every time through seconds. A
 * time that was not measured is NaN and stays NaN through the arithmetic, so a ratio missing
 * either side also ends up as "-".
 */
#include "bench/ratio_summary.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ostream>

namespace korvale::bench {
namespace {

constexpr double NONE = std::numeric_limits<double>::quiet_NaN();

double cpu_seconds(const benchmark::BenchmarkReporter::Run& run) {
  // The adjusted time is already scaled to the run's own unit, so dividing by that unit's
  // multiplier gives seconds again: 2.5 in milliseconds becomes 0.0025. Benchmarks with different
  // units can then be compared.
  return run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

// Takes a copy because it sorts, which leaves the stored samples in order of arrival. For 4, 1, 3,
// 2 the middle index is 2 and the result (2 + 3) / 2 = 2.5.
double median_of(std::vector<double> v) {
  if (v.empty()) return NONE;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2.0;
}

// The "<width>x<height>" of a name, without what Google Benchmark adds
// after it (such as "/iterations:90").
std::string size_of(const std::string& name) {
  const std::size_t slash = name.find('/');
  if (slash == std::string::npos) return std::string();
  // In "step/640x480/x" the slashes are at 4 and 12, so 12 - 4 - 1 = 7 characters are kept.
  // Without a second slash the rest of the name is the size.
  const std::size_t end = name.find('/', slash + 1);
  return name.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1);
}

// Pixels of a "<width>x<height>" size, for listing the sizes small to large.
long long pixels_of(const std::string& size) {
  const std::size_t x = size.find('x');
  if (x == std::string::npos) return 0;
  return std::atoll(size.substr(0, x).c_str()) * std::atoll(size.substr(x + 1).c_str());
}

// Whether the run ended without a time to count. Google Benchmark 1.8
// replaced the flag `error_occurred` by `skipped`, which also covers a run
// that skipped itself; whichever member this version has is read.
template <typename BenchmarkRun>
bool has_no_time(const BenchmarkRun& run) {
  // This has to be a template: only there is the branch not taken left uncompiled, so that naming
  // a member the library lacks is no error.
  if constexpr (requires { run.skipped; })
    return static_cast<bool>(run.skipped);
  else
    return run.error_occurred;
}

std::string name_of(const char* what, const std::string& size) { return std::string(what) + "/" + size; }

// A field of the summary: milliseconds or a ratio, "-" when not measured.
std::string field(double v, const char* format) {
  if (std::isnan(v)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

}  // namespace

void RatioSummary::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (has_no_time(run)) continue;
    const std::string name = run.run_name.function_name;
    const std::string size = size_of(name);
    // Each size is listed once, even if its other results are aggregates that are not kept.
    if (!size.empty() && std::find(sizes_.begin(), sizes_.end(), size) == sizes_.end()) sizes_.push_back(size);
    if (run.run_type == Run::RT_Aggregate) {
      if (run.aggregate_name == "median") medians_[name] = cpu_seconds(run);
    } else {
      samples_[name].push_back(cpu_seconds(run));
    }
  }
}

double RatioSummary::seconds(const std::string& name) const {
  // Looking up with find, not [], keeps a missing name apart from a time of zero and adds nothing
  // to the maps.
  const auto median = medians_.find(name);
  if (median != medians_.end()) return median->second;
  const auto samples = samples_.find(name);
  return samples == samples_.end() ? NONE : median_of(samples->second);
}

void RatioSummary::print_size(std::ostream& out, const std::string& size) const {
  const double floor = seconds(name_of(FLOOR, size)), step = seconds(name_of(STEP, size));
  const double shown = seconds(name_of(SHOWN, size));
  const double literal = seconds(name_of(LITERAL, size)), build = seconds(name_of(BUILD, size));
  const double resample = seconds(name_of(RESAMPLE, size)), pixman = seconds(name_of(PIXMAN, size));
  char line[256];
  // Times are scaled from seconds to milliseconds, while ratios need no scaling. The column widths
  // must match those of the heading in Finalize.
  std::snprintf(line, sizeof line, "%-10s %9s %9s %9s %9s %11s %11s %13s %9s %11s %11s %16s\n", size.c_str(),
                field(floor * 1e3, "%.3f").c_str(), field(shown * 1e3, "%.3f").c_str(),
                field(step * 1e3, "%.3f").c_str(), field(literal * 1e3, "%.3f").c_str(),
                field(step / floor, "%.3f").c_str(), field(step / shown, "%.3f").c_str(),
                field(literal / step, "%.2f").c_str(), field(build * 1e3, "%.1f").c_str(),
                field(resample * 1e3, "%.2f").c_str(), field(pixman * 1e3, "%.2f").c_str(),
                field(resample / pixman, "%.3f").c_str());
  out << line;
}

void RatioSummary::Finalize() {
  std::ostream& out = GetOutputStream();
  out << "\nSummary: CPU time per iteration in ms (medians of the repetitions, if any)\n";
  char head[256];
  std::snprintf(head, sizeof head, "%-10s %9s %9s %9s %9s %11s %11s %13s %9s %11s %11s %16s\n", "size", "floor",
                "shown", "step", "literal", "step/floor", "step/shown", "literal/step", "build", "resample", "pixman",
                "resample/pixman");
  out << head;
  std::vector<std::string> sizes = sizes_;
  // Sizes with equal pixel counts, such as 1920x1080 and 1080x1920, stay in the order they were
  // first reported.
  std::stable_sort(sizes.begin(), sizes.end(),
                   [](const std::string& a, const std::string& b) { return pixels_of(a) < pixels_of(b); });
  for (const std::string& size : sizes) print_size(out, size);
  out.flush();
  ConsoleReporter::Finalize();
}

}  // namespace korvale::bench

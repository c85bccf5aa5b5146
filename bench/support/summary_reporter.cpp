#include "bench/support/summary_reporter.h"

#include "core/protocol/diag.h"

#include <cstdio>

namespace zelvo::bench {

bool SummaryReporter::run(int& argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return false;
  }
  benchmark::RunSpecifiedBenchmarks(this);
  benchmark::Shutdown();
  return true;
}

bool SummaryReporter::runWithoutLog(int& argc, char** argv) {
  std::FILE* discard = std::fopen("/dev/null", "w");
  const auto sinks = Diag::replaceSinksForTesting({discard != nullptr ? discard : stdout, [](const std::string&) {}});
  const bool ran = run(argc, argv);
  Diag::replaceSinksForTesting(sinks);
  if (discard != nullptr) {
    std::fclose(discard);
  }
  return ran;
}

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.run_type != Run::RT_Iteration || run.error_occurred) {
      continue;
    }
    Figures& figures = runs_[run.benchmark_name()];
    for (const auto& [name, counter] : run.counters) {
      figures.counters[name] = counter.value;
    }
    figures.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
  }
}

std::optional<double> SummaryReporter::counter(const std::string& run, const std::string& name) const {
  const auto figures = runs_.find(run);
  if (figures == runs_.end()) {
    return std::nullopt;
  }
  const auto value = figures->second.counters.find(name);
  if (value == figures->second.counters.end()) {
    return std::nullopt;
  }
  return value->second;
}

std::optional<double> SummaryReporter::firstCounter(const std::string& prefix, const std::string& name) const {
  for (const auto& [run, figures] : runs_) {
    if (run.starts_with(prefix)) {
      if (const auto value = figures.counters.find(name); value != figures.counters.end()) {
        return value->second;
      }
    }
  }
  return std::nullopt;
}

std::optional<double> SummaryReporter::seconds(const std::string& run) const {
  const auto figures = runs_.find(run);
  if (figures == runs_.end()) {
    return std::nullopt;
  }
  return figures->second.seconds;
}

}  // namespace zelvo::bench

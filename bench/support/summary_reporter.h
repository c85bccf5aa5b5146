#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::bench {

// Console output as usual, and the figures of every run that finished
// without error kept by run name ("BM_Seal/65536"), so that a benchmark's
// main can print its ratios once all runs are done. Runs on the thread that
// runs the benchmarks.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
  struct Figures {
    std::map<std::string, double> counters;  // user counters and rates, as reported
    double seconds = 0;                      // real time per iteration
  };

  // Reads the benchmark options from the command line, runs the benchmarks
  // it selects into this reporter and shuts the library down. False, with
  // nothing run, once it has named arguments it did not take.
  bool run(int& argc, char** argv);
  // The same with the product's log lines sent nowhere, for benchmarks whose
  // code under test logs as it goes.
  bool runWithoutLog(int& argc, char** argv);

  void ReportRuns(const std::vector<Run>& runs) override;

  // A counter of the run with exactly that name; nothing when either is absent.
  std::optional<double> counter(const std::string& run, const std::string& name) const;
  // A counter of the first run, in name order, whose name starts with `prefix`
  // and that has it.
  std::optional<double> firstCounter(const std::string& prefix, const std::string& name) const;
  std::optional<double> seconds(const std::string& run) const;

  const std::map<std::string, Figures>& runs() const { return runs_; }

private:
  std::map<std::string, Figures> runs_;
};

}  // namespace zelvo::bench

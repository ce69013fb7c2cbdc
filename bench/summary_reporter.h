#pragma once
// Console output as usual, and one figure per benchmark kept for the summary
// that compares ours with the peer: the median of repetitions when there are
// several, else the last run.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // What to keep of a run; nothing passes the run over.
    using Value = std::function<std::optional<double>(const Run&)>;
    explicit SummaryReporter(Value value) : value_(std::move(value)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::optional<double> v = value_(run);
            if (!v)
                continue;
            const std::string name = run.run_name.function_name;
            if (run.run_type != Run::RT_Aggregate)
                last_[name] = *v;
            else if (run.aggregate_name == "median")
                median_[name] = *v;
        }
    }

    // The kept figure of a benchmark, 0 when it did not run.
    double Get(const std::string& name) const
    {
        if (auto it = median_.find(name); it != median_.end())
            return it->second;
        if (auto it = last_.find(name); it != last_.end())
            return it->second;
        return 0;
    }

private:
    Value value_;
    std::map<std::string, double> median_, last_;
};

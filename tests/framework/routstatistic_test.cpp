#include "framework/routstatistic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/ctrl_c.h"
#include "framework/diagnostics_log.h"
#include "support/test_support.h"

namespace {

using quelmo_test::Lines;
using quelmo_test::ReadFile;
using quelmo_test::TempDir;

void (*CurrentSigint())(int) {
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    return current.sa_handler;
}

// The six sums of one gauge as the routing accumulates them: a pair counts
// when the observation is above 0; the logarithm set also needs a simulated
// value above 0.
EfficiencySums Accumulate(const std::vector<double>& simulated, const std::vector<double>& observed,
                          bool logarithms) {
    EfficiencySums s;
    for (std::size_t i = 0; i < observed.size(); ++i) {
        if (!(observed[i] > 0.0) || (logarithms && !(simulated[i] > 0.0))) continue;
        const double sim = logarithms ? std::log(simulated[i]) : simulated[i];
        const double obs = logarithms ? std::log(observed[i]) : observed[i];
        s.pairs += 1.0;
        s.errorSum += sim - obs;
        s.squaredErrorSum += (sim - obs) * (sim - obs);
        s.observedCount += 1.0;
        s.observedSum += obs;
        s.observedSquareSum += obs * obs;
    }
    return s;
}

// The efficiency measures against values worked out by hand from the
// published definitions: Nash-Sutcliffe E = 1 - sum (s - o)^2 / sum (o - mean o)^2
// and its form with the error variance in the numerator.
TEST(EfficiencyMeasures, HandComputedValues) {
    struct Case {
        const char* name;
        std::vector<double> simulated;
        std::vector<double> observed;
        bool logarithms;
        double rSquare;
        double variation;
        double tolerance = 1e-12;
    };
    const std::vector<Case> cases = {
        // d = 1, 1, -1, 1; sum d^2 = 4; sum (o - 5)^2 = 20; error variance
        // sum (d - 0.5)^2 = 3: E = 1 - 4/20, CV = 1 - 3/20.
        {"discharges", {3, 5, 5, 9}, {2, 4, 6, 8}, false, 0.8, 0.85},
        // ln of the same values: sum (ln s - ln o)^2 = 0.2909761,
        // sum (ln o - mean)^2 = 1.2070353, sum (d - mean d)^2 = 0.2022565.
        {"logarithms", {3, 5, 5, 9}, {2, 4, 6, 8}, true, 0.7589861778563443, 0.832352005634623},
        // The first pair, whose observation is missing (0), takes no part.
        {"missing observation", {1, 3, 5, 5, 9}, {0, 2, 4, 6, 8}, false, 0.8, 0.85},
        // Simulation equal to observation.
        {"perfect fit", {1, 2, 4}, {1, 2, 4}, false, 1.0, 1.0},
        // A constant offset of 0.3: sum d^2 = 0.27, sum (o - 2)^2 = 2, no
        // error variance.
        {"constant offset", {1.3, 2.3, 3.3}, {1, 2, 3}, false, 0.865, 1.0},
        // Too few observations.
        {"two observations", {1, 5}, {2, 4}, false, 1.0, 1.0},
        {"no observation", {1, 5}, {0, 0}, false, 1.0, 1.0},
        // Observations that differ only in the sixth digit are not taken for
        // constant: d = 0.0005, 0, -0.0005, sum d^2 = 5e-7, sum (o - mean)^2
        // = 2e-6. The sums of values near 100 leave about 1e-5 of rounding.
        {"small spread",
         {100.0005, 100.001, 100.0015},
         {100.0, 100.001, 100.002},
         false,
         0.75,
         0.75,
         1e-4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EfficiencySums s = Accumulate(c.simulated, c.observed, c.logarithms);
        EXPECT_NEAR(RSquareEfficiency(s), c.rSquare, c.tolerance);
        EXPECT_NEAR(VariationEfficiency(s), c.variation, c.tolerance);
    }
}

// Constant observations have no variance, however the sums round: the
// efficiencies are exactly 1.
TEST(EfficiencyMeasures, ConstantObservationsGiveOne) {
    for (const double value : {0.1, 3.7, 1234.567, 1e-5}) {
        for (const int count : {3, 10, 1000, 100000}) {
            SCOPED_TRACE(std::to_string(value) + " x " + std::to_string(count));
            std::vector<double> observed(static_cast<std::size_t>(count), value);
            std::vector<double> simulated(observed.size());
            for (std::size_t i = 0; i < simulated.size(); ++i) {
                simulated[i] = value * (1.0 + 0.1 * static_cast<double>(i % 7));
            }
            for (const bool logarithms : {false, true}) {
                const EfficiencySums s = Accumulate(simulated, observed, logarithms);
                EXPECT_EQ(ObservedVariance(s), 0.0);
                EXPECT_EQ(RSquareEfficiency(s), 1.0);
                EXPECT_EQ(VariationEfficiency(s), 1.0);
            }
        }
    }
    // The one-pass form alone does not give 0 for such sums.
    const EfficiencySums s =
        Accumulate(std::vector<double>(10, 0.2), std::vector<double>(10, 0.1), false);
    EXPECT_NE(s.observedSquareSum - s.observedSum * s.observedSum / s.observedCount, 0.0);
}

// A constant offset on varying observations: exactly 1 in the coeff.var
// tables however the error sums round.
TEST(EfficiencyMeasures, ConstantOffsetHasNoErrorVariance) {
    std::vector<double> observed;
    std::vector<double> simulated;
    for (int i = 1; i <= 500; ++i) {
        observed.push_back(0.1 * i);
        simulated.push_back(0.1 * i + 0.3);
    }
    const EfficiencySums s = Accumulate(simulated, observed, false);
    EXPECT_EQ(VariationEfficiency(s), 1.0);
    EXPECT_LT(RSquareEfficiency(s), 1.0);
}

// A gauge file over a few steps in a temporary directory.
class GaugeFile : public ::testing::Test {
  protected:
    GaugeFile() : log(dir / "diag.xml", 4, console) {}
    ~GaugeFile() override { RestoreDefaultCtrlC(); }

    // Gauges with codes 7 and 12 (areas 12.5 and 30.25 km2).
    std::unique_ptr<routstatistic> Make(int code, int precision, std::vector<int> selected = {}) {
        zones = {{0, 0, 0, 42.75, 0}, {1, 1, 7, 0.3, 1}, {1, 1, 12, 0.7, 1}};
        selectedCodes.assign(1, static_cast<int>(selected.size()));
        selectedCodes.insert(selectedCodes.end(), selected.begin(), selected.end());
        int error = -1;
        const std::string outputDirectory = dir.path().string() + "/";
        auto statistics = std::make_unique<routstatistic>(
            error, log, registry.Entries(), registry.Size(), nullptr, 0, 0, zones.data(),
            gaugeAreas.data(), 2, code, precision, "gauges.txt", outputDirectory.c_str(),
            static_cast<int>(selected.size()), selectedCodes.data());
        EXPECT_EQ(error, 0);
        return statistics;
    }

    // One routing step with the discharges of gauges 1 and 2.
    void Step(routstatistic& statistics, double first, double second, long hour) {
        statistics.BeginStep();
        const double values[3] = {0.0, first, second};
        for (int i = 1; i <= 2; ++i) {
            zones[i].area += 1.0;
            zones[i].weightSum += 1.0;
            zones[i].cellCount += values[i];
        }
        statistics.EndGaugeStep(2024, 6, 1, hour);
    }

    int Header(routstatistic& statistics) {
        return statistics.WriteHeader("routed discharge [ m3 per sec ] ", "routing_model",
                                      registry.Entries(), registry.Size());
    }

    // Efficiency sums: 21 shifts of 6 * (2 + 1) doubles, all 0, with the
    // sums of `first` and `second` at shift 0.
    struct SumSet {
        std::vector<std::vector<double>> arrays =
            std::vector<std::vector<double>>(kShiftCount, std::vector<double>(18, 0.0));
        std::vector<const double*> pointers;

        void Set(int shift, int gauge, const EfficiencySums& s) {
            double* a = arrays[shift + kMaxShift].data() + 6 * gauge;
            a[0] = s.pairs;
            a[1] = s.errorSum;
            a[2] = s.squaredErrorSum;
            a[3] = s.observedCount;
            a[4] = s.observedSum;
            a[5] = s.observedSquareSum;
        }
        const double* const* Pointers() {
            pointers.clear();
            for (const auto& a : arrays) pointers.push_back(a.data());
            return pointers.data();
        }
    };

    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
    StatisticsRegistry registry;
    std::vector<ZoneRecord> zones;
    std::vector<double> gaugeAreas = {0.0, 12.5, 30.25};
    std::vector<int> selectedCodes;
};

// The expected table: every line 1 in every column, except the line of
// shift 0, which holds `atZero`.
std::string Table(const std::string& label, const std::string& labelAtZero, int columns,
                  const std::string& atZero) {
    std::string text;
    for (int shift = -10; shift <= 10; ++shift) {
        text += (shift == 0 ? labelAtZero : label) + "\t" + std::to_string(shift);
        if (shift == 0) {
            text += atZero;
        } else {
            for (int j = 0; j < columns; ++j) text += "\t1.000";
        }
        text += "\n";
    }
    return text + "----------------------\n";
}

TEST_F(GaugeFile, RowsAndEfficiencyTables) {
    auto statistics = Make(2001, 4);
    EXPECT_EQ(Header(*statistics), 1);
    EXPECT_EQ(CurrentSigint(), SIG_DFL);
    // Gauge 7 simulates 3, 5, 5, 9 against observations 2, 4, 6, 8; gauge
    // 12 is constant against a constant observation.
    const std::vector<double> simulated = {3, 5, 5, 9};
    const std::vector<double> observed = {2, 4, 6, 8};
    for (int h = 0; h < 4; ++h) Step(*statistics, simulated[h], 0.1, h + 1);
    SumSet linear;
    SumSet logarithms;
    linear.Set(0, 1, Accumulate(simulated, observed, false));
    logarithms.Set(0, 1, Accumulate(simulated, observed, true));
    const std::vector<double> constant(1000, 0.1);
    linear.Set(0, 2, Accumulate(std::vector<double>(1000, 0.15), constant, false));
    logarithms.Set(0, 2, Accumulate(std::vector<double>(1000, 0.15), constant, true));
    statistics->WriteEfficiencies(linear.Pointers(), logarithms.Pointers());
    EXPECT_EQ(CurrentSigint(), SIG_DFL);
    // The routing reads the coeff.var.lin value of shift 0 back from the records.
    EXPECT_EQ(zones[1].area, 1.0);
    EXPECT_NEAR(zones[1].cellCount, 0.85, 1e-12);
    EXPECT_EQ(zones[2].cellCount, 1.0);
    statistics->Finish();
    const std::string expected =
        "YY\tMM\tDD\tHH\t\"7\"\t\"12\"\n"
        "routed discharge [ m3 per sec ] _submodel:routing_model\n"
        "--\t--\t--\t--\t12.5000000\t30.2500000\n"
        "2024\t 6\t 1\t 1\t3.0000\t0.1000\n"
        "2024\t 6\t 1\t 2\t5.0000\t0.1000\n"
        "2024\t 6\t 1\t 3\t5.0000\t0.1000\n"
        "2024\t 6\t 1\t 4\t9.0000\t0.1000\n"
        "----------------------\n" +
        Table("lin. R-square", "LIN. R-SQUARE", 2, "\t0.800\t1.000") +
        Table("log. R-square", "LOG. R-SQUARE", 2, "\t0.759\t1.000") +
        Table("coeff.var.lin", "COEFF.VAR.LIN", 2, "\t0.850\t1.000") +
        Table("coeff.var.log", "COEFF.VAR.LOG", 2, "\t0.832\t1.000");
    EXPECT_EQ(ReadFile(dir / "gauges.txt"), expected);
}

TEST_F(GaugeFile, IntervalsAndModes) {
    struct Case {
        const char* name;
        int code;
        std::vector<int> selected;
        std::vector<std::string> lines;  // line 1, line 3 and the rows
    };
    const std::vector<Case> cases = {
        {"means of two steps",
         2002,
         {},
         {"YY\tMM\tDD\tHH\t\"7\"\t\"12\"", "--\t--\t--\t--\t12.5000000\t30.2500000",
          "2024\t 6\t 1\t 2\t2.00\t15.00", "2024\t 6\t 1\t 4\t6.00\t35.00"}},
        {"sums of two steps",
         4002,
         {},
         {"YY\tMM\tDD\tHH\t\"7\"\t\"12\"", "--\t--\t--\t--\t12.5000000\t30.2500000",
          "2024\t 6\t 1\t 2\t4.00\t30.00", "2024\t 6\t 1\t 4\t12.00\t70.00"}},
        {"a selected gauge",
         5001,
         {12},
         {"YY\tMM\tDD\tHH\t\"12\"", "--\t--\t--\t--\t30.2500000", "2024\t 6\t 1\t 1\t10.00",
          "2024\t 6\t 1\t 2\t20.00", "2024\t 6\t 1\t 3\t30.00", "2024\t 6\t 1\t 4\t40.00"}},
        {"dates only",
         1002,
         {},
         {"YY\tMM\tDD\tHH", "--\t--\t--\t--", "2024\t 6\t 1\t 2", "2024\t 6\t 1\t 4"}},
        {"interval 0 never writes a row",
         2000,
         {},
         {"YY\tMM\tDD\tHH\t\"7\"\t\"12\"", "--\t--\t--\t--\t12.5000000\t30.2500000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        registry = StatisticsRegistry();
        auto statistics = Make(c.code, 2, c.selected);
        Header(*statistics);
        for (int h = 1; h <= 4; ++h) Step(*statistics, 2.0 * h - 1.0, 10.0 * h, h);
        statistics->Finish();
        auto lines = Lines(ReadFile(dir / "gauges.txt"));
        ASSERT_GE(lines.size(), 3u);
        lines.erase(lines.begin() + 1);  // the label line
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(GaugeFile, DatesOnlyModeWritesTableLabelsOnly) {
    auto statistics = Make(3001, 4);
    Header(*statistics);
    Step(*statistics, 1.0, 2.0, 1);
    SumSet linear;
    SumSet logarithms;
    statistics->WriteEfficiencies(linear.Pointers(), logarithms.Pointers());
    statistics->Finish();
    const auto lines = Lines(ReadFile(dir / "gauges.txt"));
    ASSERT_EQ(lines.size(), 4u + 1u + 4u * 22u);
    EXPECT_EQ(lines[3], "2024\t 6\t 1\t 1");
    EXPECT_EQ(lines[4], "----------------------");
    EXPECT_EQ(lines[5], "lin. R-square\t-10");
    EXPECT_EQ(lines[15], "LIN. R-SQUARE\t0");
    EXPECT_EQ(lines[5 + 22 * 3 + 20], "coeff.var.log\t10");
    // Every gauge's record still receives its value.
    EXPECT_EQ(zones[1].area, 1.0);
    EXPECT_EQ(zones[2].cellCount, 1.0);
}

TEST_F(GaugeFile, RegistryBlocks) {
    auto statistics = Make(2001, 3);
    registry[0].values.reset(new double[2]());  // taken by another file
    EXPECT_EQ(Header(*statistics), 2);
    const StatisticsRegistryEntry& base = registry[1];
    const StatisticsRegistryEntry& observed = registry[2];
    EXPECT_EQ(base.label, "routed discharge [ m3 per sec ] _submodel:routing_model");
    EXPECT_EQ(base.columnCount, 2);
    EXPECT_EQ(observed.label, "observed Runoff");
    EXPECT_EQ(observed.columnCount, 2);
    EXPECT_EQ(observed.codes[1], 7);
    EXPECT_EQ(observed.codes[2], 12);
    EXPECT_EQ(observed.areas[2], 30.25);
    EXPECT_EQ(base.areas[1], 12.5);
    Step(*statistics, 4.0, 8.0, 5);
    EXPECT_EQ(base.hour, 5);
    EXPECT_EQ(observed.hour, 5);
    EXPECT_EQ(base.values[1], 4.0);
    EXPECT_EQ(base.values[2], 8.0);
    statistics->Finish();
    EXPECT_EQ(registry[1].values[2], 8.0);  // the registry keeps the last row
}

TEST_F(GaugeFile, ObservedBlockWithoutRoom) {
    struct Case {
        const char* name;
        std::vector<int> taken;
        int registrySize;
        int result;
        int baseEntry;  // -1: not registered
    };
    const std::vector<Case> cases = {
        {"entry after the free one taken", {1}, 200, 0, 0},
        {"free entry is the last one", {0, 1}, 3, 0, 2},
        {"no free entry", {0, 1, 2}, 3, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        registry = StatisticsRegistry();
        for (const int k : c.taken) registry[k].values.reset(new double[2]());
        auto statistics = Make(2001, 3);
        EXPECT_EQ(statistics->WriteHeader("q", "routing_model", registry.Entries(), c.registrySize),
                  c.result);
        for (int k = 0; k < 4; ++k) {
            const bool ours = registry[k].label == "q_submodel:routing_model";
            EXPECT_EQ(ours, k == c.baseEntry) << k;
            EXPECT_NE(registry[k].label, "observed Runoff") << k;
        }
        statistics->Finish();
    }
}

TEST_F(GaugeFile, DisabledAndFailures) {
    {
        SCOPED_TRACE("disabled");
        auto statistics = Make(1000, 3);
        EXPECT_EQ(Header(*statistics), 0);
        statistics->Finish();
        EXPECT_FALSE(std::filesystem::exists(dir / "gauges.txt"));
    }
    {
        SCOPED_TRACE("no gauge areas");
        zones = {{0, 0, 0, 42.75, 0}, {1, 1, 7, 0.3, 1}, {1, 1, 12, 0.7, 1}};
        int error = -1;
        auto statistics = std::make_unique<routstatistic>(
            error, log, registry.Entries(), registry.Size(), nullptr, 0, 0, zones.data(), nullptr,
            2, 2001, 3, "gauges.txt", nullptr, 0, nullptr);
        EXPECT_EQ(error, 1);
        EXPECT_NE(console.str().find("no gauge areas for the statistics file gauges.txt"),
                  std::string::npos);
    }
    {
        SCOPED_TRACE("file cannot be opened");
        auto statistics = Make(2001, 3);
        std::filesystem::create_directory(dir / "gauges.txt");
        int code = 0;
        try {
            Header(*statistics);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, 15);
        EXPECT_NE(console.str().find("error opening \n" + (dir / "gauges.txt")), std::string::npos);
    }
}

}  // namespace

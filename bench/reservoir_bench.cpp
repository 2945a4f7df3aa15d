// One reservoir step of a daily model step at the default sub-step of 60 s
// (1440 sub-steps) with one mode-8 abstraction driven by the reservoir's
// rule evaluation, in us per step on one core.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/diagnostics_log.h"
#include "routing/al_class.h"
#include "routing/sp_class.h"

namespace {

void BM_ReservoirDailyStepWithModeEight(benchmark::State& state) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("quelmo-reservoir-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string rules = (dir / "rules.ctl").string();
    {
        std::ofstream out(rules);
        // Outflow by volume in two seasons; abstraction by volume on weekdays.
        out << "[abstraction_rule_reservoir_1]\n6 1 182\n0 0 0\n1e5 1 2\n5e5 4 6\n1e6 10 12\n"
               "5e6 40 45\n2e7 100 120\n\n"
               "[abstraction_rule_abstraction_1]\n4 1 182\n0 0 0\n1e5 0.5 0.8\n1e6 2 3\n"
               "1e7 5 6\nWeekDays = 1234567 12345\nstart_hour = 0 0\nstop_hour = 23 23\n";
    }
    std::ostringstream console;
    DiagnosticsLog log((dir / "diag.xml").string(), 0, console);
    SP_class sp;
    AL_class al;
    sp.InitReservoir(log, 0, 1, dir.string() + "/");
    sp.ReadDescription(1, "SP 1 (file = sp1.txt V0 = 2e6 C0 = 0 0 0 0 0 0 0 0 0)", 4);
    sp.WriteBalanceHeader();
    al.InitAbstraction(log, 0, 1, 100.0, 1.0, 1440.0, dir.string() + "/");
    al.ReadDescription(1, "AL 1 (mode = intern_with_rule_from_reservoir)", 4, 2001, 1, 1, 0);
    std::FILE* file = std::fopen(rules.c_str(), "r");
    sp.ReadRules(file);
    al.ReadRules(file);
    std::fclose(file);
    sp.BindAbstractions(nullptr, {&al});
    long day = 0;
    for (auto _ : state) {
        sp.WaterBalanceStep(20.0, 1440.0, 0.0, 0.0, 2001, 1 + day / 28 % 12, 1 + day % 28, 0,
                            nullptr);
        benchmark::DoNotOptimize(sp.GetOutflow());
        ++day;
    }
    state.counters["volume_m3"] = sp.GetVolume();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReservoirDailyStepWithModeEight)->Unit(benchmark::kMicrosecond);

}  // namespace

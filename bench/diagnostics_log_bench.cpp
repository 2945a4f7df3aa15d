// Cost of diagnostics entries: a progress line as the modules write it at
// their message interval, and an entry that needs escaping.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>

#include "framework/diagnostics_log.h"

namespace {

void BM_ProgressLine(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() / "quelmo_bench_diag.xml";
    std::ostringstream console;
    DiagnosticsLog log(path.string(), 4, console);
    for (auto _ : state) {
        log << std::setw(20) << "snow_model"
            << "  " << 12L << "." << 3L << "." << 2001L << "  " << 14L << ":00"
            << "[end-entry]";
        console.str("");
    }
    log.Close();
    std::filesystem::remove(path);
}
BENCHMARK(BM_ProgressLine);

void BM_EscapedEntry(benchmark::State& state) {
    const std::string text =
        "WARNING: <grid> & \"name\" ---------- 'quoted'\nsecond line[end-entry]";
    for (auto _ : state) benchmark::DoNotOptimize(DiagnosticsLog::EscapeForFile(text));
}
BENCHMARK(BM_EscapedEntry);

}  // namespace

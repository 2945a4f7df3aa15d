// Whole runs of the model binary over generated basins, timed as processes
// from start to exit.
//
// Set-up (the default): basins of 500 x 500, 1000 x 1000 and 2000 x 2000
// cells with ASCII and single-precision binary grids: wall time, time per
// cell and peak memory of the whole run.
//
// Throughput (--throughput): cell-steps per second (active cells x steps /
// wall time of the process) of hourly runs with every module on, over a
// basin of about 12,000 active cells for 35,064 steps (four years) and over
// the 1000 x 1000 basin for 720 steps, and of the peer-like configuration
// (five interpolated inputs, radiation correction without shading, one
// vegetation layer, degree-day snow, the soil model, routing) over the
// 12,000-cell basin, each with 1, 4 and 8 threads; the routing's share (the
// same run with the routing off, by difference), the speed-up, the serial
// share s it implies (speed-up = 1 / (s + (1 - s) / n)), the processor time
// (user and system; on a busy machine it shows what the wall time hides) and
// peak memory. The serial share is also measured, in one more run on the
// largest thread count with the serial probe preloaded (serial_probe.cpp):
// the main thread's processor time outside parallel regions against the
// processor time of the one-thread run.
// With --shares, the share of each module from runs with it (and the modules
// that need it) off, one thread; the interpolation (and the superposition that
// mixes its results) is what remains with every module off.
//
// Usage:
//   quelmo_basin_bench <model binary> <make-basin script> <cache dir> [sizes...]
//   quelmo_basin_bench <model binary> <make-basin script> <cache dir> --throughput
//       [--steps N] [--threads 1,4,8] [--shares] [--only every|peer|large]
// --steps N shortens every run to N hourly steps (N <= the full length), for a
// quick look; the figures of record use the full lengths. Basins are
// generated once into the cache directory and reused.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct RunResult {
    int status = -1;
    double seconds = 0.0;
    double cpuSeconds = 0.0;  // user and system time of the child
    long peakKilobytes = 0;
};

// Runs `argv` in `directory` with its output discarded; `threads` > 0 sets
// OMP_NUM_THREADS of the child, and `environment` sets more variables.
RunResult Run(const std::vector<std::string>& argv, const fs::path& directory, int threads = 0,
              const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    std::fflush(stdout);  // the child must not inherit unwritten output
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0) _exit(127);
        std::FILE* sink = std::freopen("/dev/null", "w", stdout);
        static_cast<void>(sink);
        if (threads > 0) setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        std::vector<std::string> copies = argv;
        for (auto& a : copies) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    RunResult result;
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peakKilobytes = usage.ru_maxrss;
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    return result;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// --- Set-up runs ---------------------------------------------------------------

int SetupRuns(const std::string& model, const std::string& generator, const fs::path& cache,
              std::vector<int> sizes) {
    if (sizes.empty()) sizes = {500, 1000, 2000};
    std::printf("%-7s %6s %10s %14s %12s %14s\n", "format", "cells", "wall [s]", "per cell [ns]",
                "peak [MB]", "one grid [MB]");
    for (const char* format : {"ascii", "float"}) {
        for (const int n : sizes) {
            const auto basin = cache / (std::string(format) + "-" + std::to_string(n));
            if (!fs::exists(basin / "basin.ctl")) {
                const RunResult made =
                    Run({"/usr/bin/env", "python3", generator, "--rows", std::to_string(n),
                         "--cols", std::to_string(n), "--subbasins", "20", "--format", format,
                         "--out", basin.string()},
                        fs::current_path());
                if (made.status != 0) {
                    std::fprintf(stderr, "generating %s failed\n", basin.c_str());
                    return 1;
                }
            }
            const RunResult run = Run({model, "basin.ctl"}, basin);
            if (run.status != 0) {
                std::fprintf(stderr, "the run in %s ended with %d\n", basin.c_str(), run.status);
                return 1;
            }
            const double cells = static_cast<double>(n) * n;
            std::printf("%-7s %6d %10.3f %14.1f %12.1f %14.1f\n", format, n * n, run.seconds,
                        run.seconds / cells * 1e9, run.peakKilobytes / 1024.0,
                        cells * sizeof(double) / 1048576.0);
        }
    }
    return 0;
}

// --- Throughput runs -----------------------------------------------------------

// The generator's options of the module configurations.
const char* const kEveryModule =
    "--snow-method 7 --layers 2 --interception-first --precipitation-blend --sumtrib --glaciers";
const char* const kPeerLike = "--no-shading";

struct BasinConfig {
    const char* name;
    int rows, cols, subbasins;
    int steps;  // hourly steps from 2001-01-01T00
    const char* options;
};

const BasinConfig kBasins[] = {
    {"every", 120, 168, 20, 35064, kEveryModule},
    {"peer", 120, 168, 20, 35064, kPeerLike},
    {"large", 1000, 1000, 20, 720, kEveryModule},
};

// The last step of `steps` hourly steps from 2001-01-01T00, as YYYY-MM-DDTHH.
std::string EndOfSteps(int steps) {
    std::tm t{};
    t.tm_year = 101;
    t.tm_mday = 1;
    t.tm_hour = steps - 1;
    t.tm_isdst = 0;
    const std::time_t moment = timegm(&t);
    std::tm end{};
    gmtime_r(&moment, &end);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d", end.tm_year + 1900, end.tm_mon + 1,
                  end.tm_mday, end.tm_hour);
    return text;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// Cells of the zone grid that hold a value: the basin's active cells.
long ActiveCells(const fs::path& zones) {
    std::ifstream in(zones);
    std::string word;
    double nodata = -9999.0;
    for (int k = 0; k < 12 && in >> word; ++k) {
        if (word == "nodata_value" || word == "NODATA_value") in >> nodata;
    }
    long count = 0;
    for (double v = 0.0; in >> v;) count += v != nodata;
    return count;
}

// Writes the basin once into the cache; its active cells.
long MakeBasin(const std::string& generator, const fs::path& basin, const BasinConfig& config,
               int steps) {
    if (!fs::exists(basin / "basin.ctl")) {
        std::vector<std::string> argv = {"/usr/bin/env",
                                         "python3",
                                         generator,
                                         "--rows",
                                         std::to_string(config.rows),
                                         "--cols",
                                         std::to_string(config.cols),
                                         "--subbasins",
                                         std::to_string(config.subbasins),
                                         "--start",
                                         "2001-01-01T00",
                                         "--end",
                                         EndOfSteps(steps),
                                         "--out",
                                         basin.string()};
        for (const std::string& w : Words(config.options)) argv.push_back(w);
        if (Run(argv, fs::current_path()).status != 0) return -1;
    }
    return ActiveCells(basin / "grids" / "zones.asc");
}

// The control file with the flow control of each named section set to 0.
std::string WithModulesOff(std::string control, const std::vector<std::string>& sections) {
    for (const std::string& name : sections) {
        const std::string header = "[" + name + "]\n";
        const auto at = control.find(header);
        if (at == std::string::npos) continue;
        const auto value = at + header.size();
        control.replace(value, control.find_first_of(" \t#\n", value) - value, "0");
    }
    return control;
}

struct Variant {
    std::string label;
    std::vector<std::string> off;
};

struct Timing {
    double seconds = 0.0;
    double cpuSeconds = 0.0;
    long peakKilobytes = 0;
};

// Runs the basin's control file with the variant's modules off.
bool TimeVariant(const std::string& model, const fs::path& basin, const Variant& variant,
                 int threads, Timing& timing) {
    const std::string file = variant.off.empty() ? "basin.ctl" : "bench_variant.ctl";
    if (!variant.off.empty()) {
        WriteText(basin / file, WithModulesOff(ReadText(basin / "basin.ctl"), variant.off));
    }
    const RunResult run = Run({model, file, "-diagfile:bench_diag.xml"}, basin, threads);
    if (run.status != 0) {
        std::fprintf(stderr, "%s, %s, %d threads: the run ended with %d\n", basin.c_str(),
                     variant.label.c_str(), threads, run.status);
        return false;
    }
    timing = {run.seconds, run.cpuSeconds, run.peakKilobytes};
    return true;
}

// Serial share s of a speed-up S on n threads: S = 1 / (s + (1 - s) / n).
double SerialShare(double speedUp, int n) { return n > 1 ? (n / speedUp - 1.0) / (n - 1.0) : 0.0; }

// The serial probe, built next to this program.
fs::path SerialProbe() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self.parent_path() / "libquelmo_serial_probe.so";
}

// The main thread's processor time outside parallel regions in a run on n
// threads, against `oneThreadSeconds`, the processor time of the run on one.
void MeasuredSerialShare(const std::string& model, const fs::path& basin, int n,
                         double oneThreadSeconds) {
    const fs::path probe = SerialProbe();
    if (probe.empty() || !fs::exists(probe)) {
        std::printf("  serial share not measured: no %s\n", probe.c_str());
        return;
    }
    const fs::path report = basin / "bench_serial_probe.txt";
    fs::remove(report);
    const RunResult run = Run({model, "basin.ctl", "-diagfile:bench_diag.xml"}, basin, n,
                              {{"LD_PRELOAD", probe.string()}, {"QUELMO_SERIAL_PROBE", report}});
    double mainSeconds = 0.0, insideSeconds = 0.0;
    long regions = 0;
    std::ifstream in(report);
    if (run.status != 0 || !(in >> mainSeconds >> insideSeconds >> regions) || regions == 0) {
        std::printf("  serial share not measured (status %d, %ld parallel regions seen)\n",
                    run.status, regions);
        return;
    }
    const double serial = mainSeconds - insideSeconds;
    std::printf(
        "  measured on %d threads (wall %.2f s): main thread %.2f s of processor time, %.2f s "
        "of it outside the %ld parallel regions",
        n, run.seconds, mainSeconds, serial, regions);
    if (oneThreadSeconds > 0.0) {
        std::printf("; s = %.1f%% of the one-thread run's %.2f s",
                    100.0 * serial / oneThreadSeconds, oneThreadSeconds);
    }
    std::printf("\n");
}

struct Options {
    int steps = 0;  // 0: each basin's full length
    std::vector<int> threads = {1, 4, 8};
    bool shares = false;
    std::string only;
};

void ThroughputOfBasin(const std::string& model, const fs::path& basin, const BasinConfig& config,
                       long cells, int steps, const Options& options) {
    std::printf("\n%s: %d x %d grid, %ld active cells, %d hourly steps (%s)\n", config.name,
                config.rows, config.cols, cells, steps, config.options);
    std::printf("%8s %10s %9s %16s %9s %8s %10s %14s %10s\n", "threads", "wall [s]", "cpu [s]",
                "cell-steps/s", "speed-up", "s", "peak [MB]", "no routing [s]", "routing");
    const double cellSteps = static_cast<double>(cells) * steps;
    double single = 0.0;
    double singleCpu = 0.0;
    for (const int n : options.threads) {
        Timing on, off;
        if (!TimeVariant(model, basin, {"all", {}}, n, on)) return;
        if (!TimeVariant(model, basin, {"no routing", {"routing_model"}}, n, off)) return;
        if (n == 1) {
            single = on.seconds;
            singleCpu = on.cpuSeconds;
        }
        const double speedUp = single > 0.0 ? single / on.seconds : 0.0;
        std::printf("%8d %10.2f %9.2f %16.0f %9.2f %7.1f%% %10.1f %14.2f %9.1f%%\n", n, on.seconds,
                    on.cpuSeconds, cellSteps / on.seconds, speedUp,
                    single > 0.0 ? 100.0 * SerialShare(speedUp, n) : 0.0, on.peakKilobytes / 1024.0,
                    off.seconds, 100.0 * (on.seconds - off.seconds) / on.seconds);
    }
    const int most = *std::max_element(options.threads.begin(), options.threads.end());
    if (most > 1) MeasuredSerialShare(model, basin, most, singleCpu);
}

// Share of each module on one thread: the run with the module off (and the
// modules that cannot run without it) against the run with those others off.
void ModuleShares(const std::string& model, const fs::path& basin, long cells, int steps) {
    struct Share {
        const char* module;
        std::vector<std::string> without;  // also off in both runs
        std::vector<std::string> module_sections;
    };
    const std::vector<Share> shares = {
        {"routing", {}, {"routing_model"}},
        {"soil model", {"routing_model", "infiltration_model"}, {"soil_model"}},
        {"infiltration", {}, {"infiltration_model"}},
        {"interception", {}, {"interception_model"}},
        // The energy-balance snow needs the evapotranspiration's radiation grids.
        {"evapotranspiration", {"interception_model", "snow_model"}, {"evapotranspiration"}},
        {"snow", {}, {"snow_model"}},
        {"radiation correction", {}, {"radiation_correction"}},
        {"precipitation correction", {}, {"precipitation_correction"}},
    };
    const std::vector<std::string> every = {
        "routing_model",      "soil_model", "infiltration_model",   "interception_model",
        "evapotranspiration", "snow_model", "radiation_correction", "precipitation_correction"};
    const double cellSteps = static_cast<double>(cells) * steps;
    Timing all;
    if (!TimeVariant(model, basin, {"all", {}}, 1, all)) return;
    std::printf("  one thread, %.2f s with every module (%.0f cell-steps/s):\n", all.seconds,
                cellSteps / all.seconds);
    std::printf("  %-26s %10s %10s %8s %10s\n", "module", "with [s]", "without", "share",
                "ns/cell");
    std::map<std::string, Timing> cache;
    cache[""] = all;
    const auto timed = [&](const std::vector<std::string>& off, Timing& t) {
        std::string key;
        for (const auto& s : off) key += s + ",";
        if (const auto hit = cache.find(key); hit != cache.end()) {
            t = hit->second;
            return true;
        }
        if (!TimeVariant(model, basin, {key, off}, 1, t)) return false;
        cache[key] = t;
        return true;
    };
    for (const Share& share : shares) {
        std::vector<std::string> with = share.without;
        std::vector<std::string> without = share.without;
        without.insert(without.end(), share.module_sections.begin(), share.module_sections.end());
        std::sort(with.begin(), with.end());
        std::sort(without.begin(), without.end());
        Timing a, b;
        if (!timed(with, a) || !timed(without, b)) {
            std::printf("  %-26s does not run without it\n", share.module);
            continue;
        }
        std::printf("  %-26s %10.2f %10.2f %7.1f%% %10.1f\n", share.module, a.seconds, b.seconds,
                    100.0 * (a.seconds - b.seconds) / all.seconds,
                    (a.seconds - b.seconds) / cellSteps * 1e9);
    }
    std::vector<std::string> none = every;
    std::sort(none.begin(), none.end());
    Timing rest;
    if (timed(none, rest)) {
        std::printf("  %-26s %10.2f %10s %7.1f%% %10.1f\n", "interpolation and the rest",
                    rest.seconds, "", 100.0 * rest.seconds / all.seconds,
                    rest.seconds / cellSteps * 1e9);
    }
}

int ThroughputRuns(const std::string& model, const std::string& generator, const fs::path& cache,
                   const Options& options) {
    for (const BasinConfig& config : kBasins) {
        if (!options.only.empty() && options.only != config.name) continue;
        const int steps = options.steps > 0 ? std::min(options.steps, config.steps) : config.steps;
        const fs::path basin =
            cache / ("throughput-" + std::string(config.name) + "-" + std::to_string(steps));
        const long cells = MakeBasin(generator, basin, config, steps);
        if (cells <= 0) {
            std::fprintf(stderr, "generating %s failed\n", basin.c_str());
            return 1;
        }
        ThroughputOfBasin(model, basin, config, cells, steps, options);
        if (options.shares && std::string(config.name) != "large") {
            ModuleShares(model, basin, cells, steps);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s <model binary> <make-basin> <cache dir> [sizes...]\n"
                     "       %s <model binary> <make-basin> <cache dir> --throughput [--steps N] "
                     "[--threads 1,4,8] [--shares] [--only every|peer|large]\n",
                     argv[0], argv[0]);
        return 2;
    }
    const std::string model = fs::absolute(argv[1]).string();
    const std::string generator = fs::absolute(argv[2]).string();
    const fs::path cache = fs::absolute(argv[3]);
    fs::create_directories(cache);
    bool throughput = false;
    Options options;
    std::vector<int> sizes;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--throughput") {
            throughput = true;
        } else if (arg == "--shares") {
            options.shares = true;
        } else if (arg == "--steps" && hasValue) {
            options.steps = std::atoi(argv[++i]);
        } else if (arg == "--only" && hasValue) {
            options.only = argv[++i];
        } else if (arg == "--threads" && hasValue) {
            options.threads.clear();
            std::stringstream list(argv[++i]);
            for (std::string n; std::getline(list, n, ',');)
                options.threads.push_back(std::stoi(n));
        } else {
            sizes.push_back(std::atoi(arg.c_str()));
        }
    }
    if (throughput) return ThroughputRuns(model, generator, cache, options);
    return SetupRuns(model, generator, cache, sizes);
}

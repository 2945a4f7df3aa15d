// Set-up and time loop of generated basins of 500 x 500, 1000 x 1000 and
// 2000 x 2000 cells, with ASCII and single-precision binary grids: wall time,
// time per cell and peak memory of the whole run of the model binary.
//
// Usage: quelmo_basin_bench <model binary> <make-basin script> <cache dir> [sizes...]
// Basins are generated once into the cache directory (the generator takes a
// while for the large ones) and reused.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct RunResult {
    int status = -1;
    double seconds = 0.0;
    long peakKilobytes = 0;
};

// Runs `argv` in `directory` with its output discarded.
RunResult Run(const std::vector<std::string>& argv, const std::filesystem::path& directory) {
    std::fflush(stdout);  // the child must not inherit unwritten output
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0) _exit(127);
        std::FILE* sink = std::freopen("/dev/null", "w", stdout);
        static_cast<void>(sink);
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
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <model binary> <make-basin> <cache dir> [sizes...]\n",
                     argv[0]);
        return 2;
    }
    const std::string model = std::filesystem::absolute(argv[1]).string();
    const std::string generator = std::filesystem::absolute(argv[2]).string();
    const std::filesystem::path cache = std::filesystem::absolute(argv[3]);
    std::vector<int> sizes;
    for (int i = 4; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {500, 1000, 2000};

    std::printf("%-7s %6s %10s %14s %12s %14s\n", "format", "cells", "wall [s]", "per cell [ns]",
                "peak [MB]", "one grid [MB]");
    for (const char* format : {"ascii", "float"}) {
        for (const int n : sizes) {
            const auto basin = cache / (std::string(format) + "-" + std::to_string(n));
            if (!std::filesystem::exists(basin / "basin.ctl")) {
                const RunResult made =
                    Run({"/usr/bin/env", "python3", generator, "--rows", std::to_string(n),
                         "--cols", std::to_string(n), "--subbasins", "20", "--format", format,
                         "--out", basin.string()},
                        std::filesystem::current_path());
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

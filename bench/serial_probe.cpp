// Measures the serial share of a run: preloaded into the model binary
// (LD_PRELOAD) by the throughput benchmark, it wraps the OpenMP runtime's
// entry to a parallel region and adds up the processor time the main
// thread spends inside parallel regions. At exit it writes to the file
// named by QUELMO_SERIAL_PROBE one line:
//   <main thread processor time [s]> <of it inside parallel regions [s]> <regions>
// The main thread's time outside parallel regions is the serial part of
// the run; inside a region it runs its share of the loop and waits for the
// team, neither of which is serial.
//
// Only the GNU runtime's entry (GOMP_parallel, which every region of a GCC
// build goes through) is wrapped; with another runtime no region is seen
// and the file reports none.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

using ParallelEntry = void (*)(void (*)(void*), void*, unsigned, unsigned);

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

bool OnMainThread() { return syscall(SYS_gettid) == getpid(); }

// Written by the main thread only.
double insideSeconds = 0.0;
long regions = 0;
int depth = 0;

struct Report {
    ~Report() {
        const char* path = std::getenv("QUELMO_SERIAL_PROBE");
        if (path == nullptr || !OnMainThread()) return;
        if (std::FILE* out = std::fopen(path, "w")) {
            std::fprintf(out, "%.6f %.6f %ld\n", ThreadSeconds(), insideSeconds, regions);
            std::fclose(out);
        }
    }
} report;

}  // namespace

extern "C" void GOMP_parallel(void (*fn)(void*), void* data, unsigned threads, unsigned flags) {
    static const auto next = reinterpret_cast<ParallelEntry>(dlsym(RTLD_NEXT, "GOMP_parallel"));
    if (next == nullptr) std::abort();
    static thread_local const bool mainThread = OnMainThread();
    if (!mainThread || depth > 0) {
        next(fn, data, threads, flags);
        return;
    }
    ++depth;
    ++regions;
    const double start = ThreadSeconds();
    next(fn, data, threads, flags);
    insideSeconds += ThreadSeconds() - start;
    --depth;
}

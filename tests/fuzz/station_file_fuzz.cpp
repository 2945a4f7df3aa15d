// Fuzz target of the station file reader: the input is a station file of an
// inverse-distance interpolator, whose header is read, whose start date is
// searched and whose records are stepped through in blocks of three.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "meteo/meteoint.h"
#include "meteo_area.h"

namespace {

using namespace quelmo_fuzz;

class FuzzInterpolator : public meteointerpol {
  public:
    using meteointerpol::meteointerpol;
    void UseSmallBlocks() { AllocateStationBlock(0, 3); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MeteoArea area("[temperature]\n1\n" + (ScratchDirectory() / "stations.dat").string() +
                          "\nnone\nt.asc\n0\n1.0\nt.txt 0\n9999\n2\n0.5\n1e9\n0\n1\n-60\n"
                          "-60\n60\n60\n0\n");
    WriteInput(data, size, "stations.dat");
    try {
        int error = 0;
        FuzzInterpolator interpolator(error, area.log, area.registry.Entries(), 200, "temperature",
                                      area.args, 7);
        interpolator.UseSmallBlocks();
        volatile double sum = 0.0;
        for (int step = 0; step < 10000 && interpolator.IsFinished() == 0; ++step) {
            interpolator.ReadNextRecord();
            const StationArrays stations = interpolator.GetStationArrays(0);
            for (int s = 1; s <= stations.count; ++s) sum = sum + stations.values[s];
        }
        interpolator.ReleaseModule();
    } catch (int) {
        // A refused file is a normal outcome.
    }
    area.pool[7] = GridPoolEntry{};
    return 0;
}

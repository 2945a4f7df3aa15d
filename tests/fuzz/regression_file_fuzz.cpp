// Fuzz target of the regression file reader: the input is the regression
// file of an interpolator of method 2, in text or binary form, whose start
// date is searched and whose records are stepped through in blocks of three.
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
    // Blocks of three records, so that a short file is read in several.
    void UseSmallBlocks() {
        regressionBlockCapacity = 3;
        regressionRecordIndex = regressionBlockCapacity + 1;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MeteoArea area(
        "[temperature]\n2\nunused.dat\n" + (ScratchDirectory() / "regression.dat").string() +
        "\nt.asc\n0\n1.0\nt.txt 0\n9999\n2\n0.5\n1e9\n0\n1\n-60\n-60\n60\n60\n0\n");
    WriteInput(data, size, "regression.dat");
    try {
        int error = 0;
        FuzzInterpolator interpolator(error, area.log, area.registry.Entries(), 200, "temperature",
                                      area.args, 7);
        if (error == 0) {
            interpolator.UseSmallBlocks();
            volatile double sum = 0.0;
            for (int step = 0; step < 10000 && interpolator.IsFinished() == 0; ++step) {
                interpolator.ReadNextRecord();
                for (double c : interpolator.GetRegressionCoefficients()) sum = sum + c;
            }
        }
        interpolator.ReleaseModule();
    } catch (int) {
        // A refused file is a normal outcome.
    }
    area.pool[7] = GridPoolEntry{};
    return 0;
}

// Fuzz target of the time-series reader: the input is a table of dated rows,
// read in chunks of a few records and walked to its end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/time_series_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = quelmo_fuzz::WriteInput(data, size, "input.txt");
    // A small budget makes the reader load several chunks of a short file.
    constexpr unsigned long kByteBudget = 160;
    try {
        TimeSeriesFile reader;
        const int state = reader.Open(path, 0, kByteBudget);
        if (state != kTimeSeriesMoreData && state != kTimeSeriesEndInChunk) return 0;
        volatile double sum = 0.0;
        reader.SetPosition(-1);
        for (long step = 0; step < 100000 && reader.GetState() != kTimeSeriesPastEnd; ++step) {
            reader.Advance();
            int a = 0, b = 0, c = 0, d = 0;
            reader.GetDate(a, b, c, d);
            for (long column = -1; column <= reader.ValuesPerRecord(); ++column) {
                sum = sum + reader.GetValue(column);
            }
        }
        reader.MovePosition(-2);
        sum = sum + reader.GetValue(0);
    } catch (int) {
        // A refused table is a normal outcome.
    }
    return 0;
}

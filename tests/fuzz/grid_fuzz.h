// The body of the grid-reader targets: the input is a grid file read with
// ReadGrid into a new matrix of the fixed model geometry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/diagnostics_log.h"
#include "fuzz_support.h"

namespace quelmo_fuzz {

// True when the input is a GIF image (the reader picks the kind from "GIF8").
inline bool IsGifInput(const std::uint8_t* data, std::size_t size) {
    return size >= 4 && std::memcmp(data, "GIF8", 4) == 0;
}

// Pixels of the logical screen a GIF input declares (0 when it has none).
// The reader allocates the whole screen before it decodes the image data,
// so a few bytes can ask for up to 65535 x 65535 cells (about 34 GB); such
// inputs are kept out of the runs (see tests/fuzz/regressions/gif_grid/).
inline constexpr std::uint64_t kMaxGifScreenPixels = std::uint64_t{1} << 22;
inline std::uint64_t GifScreenPixels(const std::uint8_t* data, std::size_t size) {
    if (size < 10) return 0;
    const std::uint64_t width = data[6] | (data[7] << 8);
    const std::uint64_t height = data[8] | (data[9] << 8);
    return width * height;
}

// `configure` may set up the object (the GIF settings) before the read.
template <class Configure>
int ReadGridInput(const std::uint8_t* data, std::size_t size, const char* fileName,
                  Configure configure) {
    const std::string path = WriteInput(data, size, fileName);
    DiagnosticsLog log(DiagnosticsPath(), 4, DiscardStream());
    FuzzObject object(log);
    configure(object);
    try {
        double** grid = nullptr;
        object.ReadGrid(path, &grid, 0, true, false, 0.0, false, true, false);
        volatile double sum = 0.0;
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kColumns; ++c) sum = sum + grid[r][c];
        }
        object.FreeMatrix(grid, 1, kRows, 1, kColumns);
    } catch (int) {
        // A refused grid is a normal outcome.
    }
    return 0;
}

}  // namespace quelmo_fuzz

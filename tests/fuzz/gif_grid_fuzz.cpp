// Fuzz target of the GIF grid reader, through ReadGrid with the GIF
// settings of a radar composite placed cell on cell over the model grid.
#include "grid_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (quelmo_fuzz::GifScreenPixels(data, size) > quelmo_fuzz::kMaxGifScreenPixels) return 0;
    return quelmo_fuzz::ReadGridInput(data, size, "input.gif", [](quelmo_fuzz::FuzzObject& object) {
        GifSettings& gif = object.GetGifSettings();
        gif.originX = quelmo_fuzz::kXllcorner - 50.0;
        gif.originY = quelmo_fuzz::kYllcorner - 50.0;
        gif.cellSize = quelmo_fuzz::kCellsize;
        gif.f1 = 0.5;
        gif.x1 = 0.01;
        gif.threshold = 100;
        gif.f2 = 2.0;
        gif.x2 = 0.02;
    });
}

// Fuzz target of the ASCII grid reader (the seeds are ASCII grids; the
// reader picks the kind from the content).
#include "grid_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // GIF images have their own target.
    if (quelmo_fuzz::IsGifInput(data, size)) return 0;
    return quelmo_fuzz::ReadGridInput(data, size, "input.asc", [](quelmo_fuzz::FuzzObject&) {});
}

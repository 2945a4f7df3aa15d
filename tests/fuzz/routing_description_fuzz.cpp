// Fuzz target of the routing descriptions: the input is the list of routing
// descriptions of "[routing_model]" (with whatever rule sections follow
// it) on a basin of five subbasins; the module is built from it, routes a
// few steps and is released.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "bounded_allocation.h"
#include "fuzz_support.h"
#include "routing_area.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static quelmo_fuzz::RoutingArea area;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // File names of the input stay inside the scratch directory.
    if (text.find_first_of("/\\") != std::string::npos) return 0;
    area.WriteControl(text);
    try {
        area.Run(0, "");
    } catch (int) {
        // A refused description is a normal outcome.
    } catch (const std::bad_alloc&) {
        // So is a network larger than the memory.
    }
    area.RemoveOutputs({});
    return 0;
}

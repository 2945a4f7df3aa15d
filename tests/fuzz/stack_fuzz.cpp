// Fuzz target of the stack reader: the input is a stack file read with
// ReadStack against the fixed model geometry.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/diagnostics_log.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quelmo_fuzz;
    const std::string path = WriteInput(data, size, "input.stack");
    DiagnosticsLog log(DiagnosticsPath(), 4, DiscardStream());
    FuzzObject object(log);
    try {
        double*** stack = nullptr;
        const int lastLevel = object.ReadStack(path, &stack, true);
        volatile double sum = 0.0;
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kColumns; ++c) {
                for (int k = 0; k <= lastLevel; ++k) sum = sum + stack[r][c][k];
            }
        }
        object.FreeMatrix3D(stack, 1, kRows);
    } catch (int) {
        // A refused stack is a normal outcome.
    }
    return 0;
}

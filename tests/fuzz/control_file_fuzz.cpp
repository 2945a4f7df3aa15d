// Fuzz target of the control-file compiler: the input is a control file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/diagnostics_log.h"
#include "fuzz_support.h"
#include "setup/control_file_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = quelmo_fuzz::WriteInput(data, size, "input.ctl");
    DiagnosticsLog log(quelmo_fuzz::DiagnosticsPath(), 4, quelmo_fuzz::DiscardStream());
    try {
        CompileControlFile(log, path);
    } catch (int) {
        // A refused control file is a normal outcome.
    }
    return 0;
}

// Shared pieces of the fuzz targets: a private scratch directory, a file
// holding the current input, a console stream that discards its text, and a
// model object with the fixed geometry of a 4 x 3 grid.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"

namespace quelmo_fuzz {

// A stream buffer that accepts and drops every character.
class DiscardBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// The console of the targets' logs: the text of failures is not looked at.
inline std::ostream& DiscardStream() {
    static DiscardBuffer buffer;
    static std::ostream stream(&buffer);
    return stream;
}

// One scratch directory per process, removed at exit.
inline const std::filesystem::path& ScratchDirectory() {
    static const std::filesystem::path directory = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quelmo-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ScratchDirectory(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return directory;
}

// Writes the input into the scratch file `name` and returns its path.
inline std::string WriteInput(const std::uint8_t* data, std::size_t size, const char* name) {
    const std::string path = (ScratchDirectory() / name).string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) std::abort();
    return path;
}

// A log whose file lies in the scratch directory and whose console is discarded.
inline std::string DiagnosticsPath() { return (ScratchDirectory() / "diag.xml").string(); }

// Geometry of the model grid every grid and stack input is read against:
// 4 columns, 3 rows, lower-left corner (600000, 200000), cells of 100.
inline constexpr int kColumns = 4;
inline constexpr int kRows = 3;
inline constexpr double kXllcorner = 600000.0;
inline constexpr double kYllcorner = 200000.0;
inline constexpr double kCellsize = 100.0;
inline constexpr double kNodata = -9999.0;

class FuzzObject : public modelobject {
  public:
    explicit FuzzObject(DiagnosticsLog& diagnostics)
        : modelobject(diagnostics, "", 0, true, true, nullptr, nullptr, nullptr, nullptr, nullptr,
                      0, nullptr) {
        name = "fuzz_object";
        ncols = kColumns;
        nrows = kRows;
        firstRow = 1;
        lastRow = kRows;
        xllcorner = kXllcorner;
        yllcorner = kYllcorner;
        cellsize = kCellsize;
        nodataValue = kNodata;
    }
};

}  // namespace quelmo_fuzz

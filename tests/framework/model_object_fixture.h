// A bare model object with its protected state opened up, and a fixture
// that gives it a diagnostics log whose console text the tests read.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"
#include "support/test_support.h"

namespace quelmo_test {

class TestObject : public modelobject {
  public:
    explicit TestObject(DiagnosticsLog& diagnostics, const std::string& controlPath = "",
                        const char* inputDir = nullptr, const char* outputDir = nullptr)
        : modelobject(diagnostics, controlPath, 0, false, false, inputDir, outputDir, nullptr,
                      nullptr, nullptr, 0, nullptr) {
        name = "test_module";
    }

    using modelobject::CloseControlFile;
    using modelobject::controlFile;
    using modelobject::daysPerMonth;
    using modelobject::endDay;
    using modelobject::endHour;
    using modelobject::endMonth;
    using modelobject::endYear;
    using modelobject::inputDirectory;
    using modelobject::lineBuffer;
    using modelobject::name;
    using modelobject::ncols;
    using modelobject::nrows;
    using modelobject::OpenControlFile;
    using modelobject::outputDirectory;
    using modelobject::processCount;
    using modelobject::processNumber;
};

// A log in a temporary directory; console() is what the console showed
// (prefixes and end markers removed, one line end per entry).
class ModelObjectTest : public ::testing::Test {
  protected:
    ModelObjectTest() : log(dir / "diag.xml", 4, consoleStream), object(log) {}

    std::string console() const { return consoleStream.str(); }
    void ClearConsole() { consoleStream.str(""); }

    // The integer code `action` throws, or -1 when it throws none.
    static int CodeOf(const std::function<void()>& action) {
        try {
            action();
        } catch (int code) {
            return code;
        }
        return -1;
    }

    TempDir dir;
    std::ostringstream consoleStream;
    DiagnosticsLog log;
    TestObject object;
};

}  // namespace quelmo_test

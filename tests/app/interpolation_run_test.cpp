// The meteorological inputs of a generated basin interpolated through the
// binary: the result grids and statistics do not depend on the number of
// threads.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using quelmo_test::ReadFile;
using quelmo_test::RunQuelmo;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

// Writes a small basin of three days with tools/make-basin; the exit status.
int MakeBasin(const fs::path& out) {
    const fs::path script = fs::path(QUELMO_SOURCE_DIR) / "tools" / "make-basin";
    const std::string line = "python3 '" + script.string() +
                             "' --rows 12 --cols 17 --subbasins 3 --seed 5 --start "
                             "2001-01-01T00 --end 2001-01-03T23 --out '" +
                             out.string() + "' > '" + (out.parent_path() / "make.log").string() +
                             "' 2>&1";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every result grid is written at the end of each day (write code 4).
std::string WithResultGridsWritten(std::string control) {
    const std::string line = "0                    # write code of the result grid";
    for (std::size_t at = control.find(line); at != std::string::npos;
         at = control.find(line, at + 1)) {
        control[at] = '4';
    }
    return control;
}

TEST(InterpolationRun, OutputsDoNotDependOnTheThreads) {
    // Short parallel loops every step: waiting threads must not spin.
    setenv("OMP_WAIT_POLICY", "passive", 0);
    TempDir dir;
    const fs::path basin = dir.path() / "basin";
    ASSERT_EQ(MakeBasin(basin), 0) << ReadFile((dir.path() / "make.log").string());
    const std::string control = ReadFile((basin / "basin.ctl").string());
    ASSERT_NE(control.find("[temperature]"), std::string::npos);
    WriteFile((basin / "basin.ctl").string(), WithResultGridsWritten(control));
    std::vector<std::map<std::string, std::string>> outputs;
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        fs::remove_all(basin / "output");
        fs::create_directory(basin / "output");
        setenv("OMP_NUM_THREADS", threads, 1);
        const auto result = RunQuelmo({"basin.ctl", "-diagfile:diag.xml"}, basin);
        unsetenv("OMP_NUM_THREADS");
        ASSERT_EQ(result.status, 0) << result.console;
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(basin / "output")) {
            files[entry.path().filename().string()] = ReadFile(entry.path().string());
        }
        outputs.push_back(files);
    }
    ASSERT_EQ(outputs[0].size(), outputs[1].size());
    int interpolated = 0;
    for (const auto& [name, text] : outputs[0]) {
        SCOPED_TRACE(name);
        interpolated += name.starts_with("temperature") || name.starts_with("wind_speed");
        EXPECT_TRUE(text == outputs[1][name]);
    }
    EXPECT_GE(interpolated, 2);
}

}  // namespace

// Helpers shared by the tests: temporary directories, file access, and
// running the real binary as a black box.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quelmo_test {

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return root; }
    std::string operator/(const std::string& name) const { return (root / name).string(); }

  private:
    std::filesystem::path root;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

struct ProcessResult {
    std::string console;  // standard output
    int status = -1;      // exit status, -1 when killed by a signal
};

// Runs the model binary with `arguments` in `workingDirectory`, standard
// input from `input` (end of input after it).
ProcessResult RunQuelmo(const std::vector<std::string>& arguments,
                        const std::filesystem::path& workingDirectory,
                        const std::string& input = "");

// Copies the files of tests/fixtures/<name>/ into `directory`.
void CopyFixture(const std::string& name, const std::filesystem::path& directory);

// Runs the basin generator tools/make-basin with `options` into `out`, its
// output into `log`; returns its exit status, -1 when it did not exit.
int MakeBasin(const std::string& options, const std::filesystem::path& out,
              const std::filesystem::path& log);

// True when `command` is found on PATH.
bool HaveTool(const std::string& command);

// True when `command` is found on PATH, for a check against a real tool.
// Under CI (CI=true) a missing tool is a test failure, so those checks
// cannot fall away unnoticed; elsewhere the caller skips them.
bool UseTool(const std::string& command);

// Lines of `text` (without their newlines).
std::vector<std::string> Lines(const std::string& text);

}  // namespace quelmo_test

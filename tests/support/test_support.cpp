/*
 * Gives tests throwaway directories, whole-file access and child processes whose output and exit
 * status they can check. RunQuelmo forks and talks to the binary over two pipes, while HaveTool
 * and MakeBasin go through the shell. The binary and source paths come from the macros
 * QUELMO_BINARY and QUELMO_SOURCE_DIR. Apart from the environment and the file system, the
 * functions share no state.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace quelmo_test {

TempDir::TempDir() {
    std::random_device device;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("quelmo-test-" + std::to_string(device()));
        // Returns false when the directory already exists, so a name in use leads to another draw;
        // other errors throw.
        if (std::filesystem::create_directory(candidate)) {
            root = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing a filesystem_error out of the
    // destructor.
    std::filesystem::remove_all(root, ignored);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

ProcessResult RunQuelmo(const std::vector<std::string>& arguments,
                        const std::filesystem::path& workingDirectory, const std::string& input) {
    int output[2];
    int feed[2];
    if (pipe(output) != 0 || pipe(feed) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        dup2(feed[0], STDIN_FILENO);
        // The child must also drop its copy of feed[1], or its standard input would never reach
        // its end.
        close(output[0]);
        close(output[1]);
        close(feed[0]);
        close(feed[1]);
        if (chdir(workingDirectory.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        std::string binary = QUELMO_BINARY;
        argv.push_back(binary.data());
        // execv takes non-const pointers, so they point into copies that stay unchanged until the
        // call.
        std::vector<std::string> copies = arguments;
        for (auto& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stream buffers inherited
        // from the test process; the caller sees status 127.
        _exit(127);
    }
    // With this write end open, the read loop below would never see end of file.
    close(output[1]);
    close(feed[0]);
    if (!input.empty()) {
        [[maybe_unused]] const ssize_t written = write(feed[1], input.data(), input.size());
    }
    close(feed[1]);
    ProcessResult result;
    char buffer[4096];
    ssize_t count = 0;
    // Drains the pipe before waitpid, since a child blocked on a full pipe would never exit.
    while ((count = read(output[0], buffer, sizeof buffer)) > 0)
        result.console.append(buffer, count);
    close(output[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void CopyFixture(const std::string& name, const std::filesystem::path& directory) {
    const auto source = std::filesystem::path(QUELMO_SOURCE_DIR) / "tests" / "fixtures" / name;
    std::filesystem::copy(source, directory,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
}

bool HaveTool(const std::string& command) {
    const std::string probe = "command -v " + command + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

int MakeBasin(const std::string& options, const std::filesystem::path& out,
              const std::filesystem::path& log) {
    const std::filesystem::path script =
        std::filesystem::path(QUELMO_SOURCE_DIR) / "tools" / "make-basin";
    // The options stay unquoted so that the shell splits them into separate arguments.
    const std::string command = "python3 '" + script.string() + "' " + options + " --out '" +
                                out.string() + "' > '" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    // system returns a wait status, not the exit code: on Linux, exit code 2 arrives as 512.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool UseTool(const std::string& command) {
    if (HaveTool(command)) return true;
    const char* ci = std::getenv("CI");
    // Only the exact value "true" counts. ADD_FAILURE does not stop the test, so the caller still
    // has to act on false.
    if (ci != nullptr && std::string(ci) == "true") {
        ADD_FAILURE() << command << " is not installed; CI runs every check against a real tool"
                      << " (scripts/ensure-deps installs it)";
    }
    return false;
}

// "a\n\nb\n" gives "a", "" and "b"; empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace quelmo_test

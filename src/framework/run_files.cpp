#include "framework/run_files.h"

#include <filesystem>
#include <regex>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "framework/diagnostics_log.h"

namespace {

namespace fs = std::filesystem;

fs::path Resolved(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path.empty() ? fs::path(".") : path, error);
    return error ? path.lexically_normal() : resolved;
}

}  // namespace

// The resolved paths of the names met in one check: a check compares every
// output with every input and every other output, and resolving a name asks
// the file system for each of its parts, while the files do not change
// during a check.
class RunFiles::Resolver {
  public:
    const fs::path& operator()(const std::string& name) {
        auto found = resolved.find(name);
        if (found == resolved.end()) found = resolved.emplace(name, Resolved(name)).first;
        return found->second;
    }

  private:
    std::unordered_map<std::string, fs::path> resolved;
};

namespace {

// The directory of a name as text ("" for none) and the rest.
std::pair<std::string, std::string> SplitDirectory(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) return {"", name};
    return {name.substr(0, slash + 1), name.substr(slash + 1)};
}

bool NameMatches(const OutputNames& names, const std::string& prefix, const std::string& fileName) {
    if (fileName.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string rest = fileName.substr(prefix.size());
    return names.suffix.empty() ? rest.empty() : std::regex_match(rest, std::regex(names.suffix));
}

std::string Shown(const OutputNames& names) { return names.head + names.shown; }

}  // namespace

void RunFiles::AddInput(const std::string& path) { inputs.push_back(path); }

void RunFiles::AddOutput(const std::string& what, const OutputNames& names) {
    // The same output added twice is one output, not two on one file.
    for (const Output& output : outputs) {
        if (output.what == what && output.names.head == names.head &&
            output.names.suffix == names.suffix)
            return;
    }
    outputs.push_back(Output{what, names});
}

std::optional<std::string> RunFiles::NameOnFile(const OutputNames& names, const std::string& file) {
    Resolver resolve;
    return NameOnFile(names, file, resolve);
}

std::optional<std::string> RunFiles::NameOnFile(const OutputNames& names, const std::string& file,
                                                Resolver& resolve) {
    const auto [directory, prefix] = SplitDirectory(names.head);
    // The output path itself may lead to the file through a link.
    const fs::path& resolvedFile = resolve(file);
    if (names.suffix.empty() && resolve(names.head) == resolvedFile) return names.head;
    const fs::path& outputDirectory = resolve(directory);
    const auto [fileDirectory, fileName] = SplitDirectory(file);
    // The file as named, and as it resolves.
    for (const auto& [dir, name] :
         {std::pair{resolve(fileDirectory), fileName},
          std::pair{resolvedFile.parent_path(), resolvedFile.filename().string()}}) {
        if (dir == outputDirectory && NameMatches(names, prefix, name)) return directory + name;
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> RunFiles::CommonFile(const OutputNames& a,
                                                                        const OutputNames& b,
                                                                        Resolver& resolve) {
    if (a.suffix.empty()) {
        if (auto name = NameOnFile(b, a.head, resolve)) return std::pair{a.head, *name};
        return std::nullopt;
    }
    if (b.suffix.empty()) {
        if (auto name = NameOnFile(a, b.head, resolve)) return std::pair{*name, b.head};
        return std::nullopt;
    }
    // Two sets of names: the same kind of name after the same head.
    const auto [directoryA, prefixA] = SplitDirectory(a.head);
    const auto [directoryB, prefixB] = SplitDirectory(b.head);
    if (prefixA == prefixB && a.suffix == b.suffix && resolve(directoryA) == resolve(directoryB))
        return std::pair{Shown(a), Shown(b)};
    return std::nullopt;
}

void RunFiles::RefuseOverInput(DiagnosticsLog& log, const std::string& output, const Output& owner,
                               const std::string& input) {
    log << "FATAL: output " << output << " " << owner.what << " would overwrite the input file "
        << input << "[end-entry]";
    throw kOutputOverInputFailure;
}

void RunFiles::RefuseSameFile(DiagnosticsLog& log, const Output& first,
                              const std::string& firstName, const Output& second,
                              const std::string& secondName) {
    log << "FATAL: output " << firstName << " " << first.what << " and output " << secondName << " "
        << second.what << " would be written to the same file"
        << "[end-entry]";
    throw kOutputOverInputFailure;
}

void RunFiles::Check(DiagnosticsLog& log) {
    Resolver resolve;
    for (std::size_t o = 0; o < outputs.size(); ++o) {
        const Output& output = outputs[o];
        // Outputs checked before meet only the inputs added since.
        const std::size_t firstInput = o < checkedOutputs ? checkedInputs : 0;
        for (std::size_t i = firstInput; i < inputs.size(); ++i) {
            if (auto name = NameOnFile(output.names, inputs[i], resolve))
                RefuseOverInput(log, *name, output, inputs[i]);
        }
        if (o < checkedOutputs) continue;
        for (std::size_t earlier = 0; earlier < o; ++earlier) {
            if (auto names = CommonFile(outputs[earlier].names, output.names, resolve))
                RefuseSameFile(log, outputs[earlier], names->first, output, names->second);
        }
    }
    checkedInputs = inputs.size();
    checkedOutputs = outputs.size();
}

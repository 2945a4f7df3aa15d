// The files of one run: those it reads and those it will create. The run
// checks them before it writes the outputs: no output may fall on an input,
// and no two outputs on one file. Names are compared as paths, with "." and
// ".." and symbolic links resolved.
//
// The set-up adds its inputs (grids, control file) as it reads them and its
// outputs (pool-grid outputs of every write code, statistics files) at its
// end; the run adds the diagnostics file; module code adds the files of its
// own sections (station files it reads, statistics and point files it
// writes) and calls Check before it opens an output.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class DiagnosticsLog;

// Failure code of an output that would overwrite an input or another output
// (the code of a grid file that cannot be created).
inline constexpr int kOutputOverInputFailure = 26;

// The names one output may take: `head` (directory in front, as the writer
// opens it) followed by a text that matches `suffix`, an ECMAScript regular
// expression; an empty suffix means the file `head` itself. `shown` is the
// suffix as messages show it ("_YYYYMMDD.HHH").
struct OutputNames {
    std::string head;
    std::string suffix;
    std::string shown;
};

class RunFiles {
  public:
    // A file the run reads, as the reader opens it.
    void AddInput(const std::string& path);
    // A file the run writes; `what` follows its name in messages ("of grid
    // dem", "(statistics file of grid dem)"). The same output added again
    // is kept once.
    void AddOutput(const std::string& what, const OutputNames& names);
    void AddOutput(const std::string& what, const std::string& path) {
        AddOutput(what, OutputNames{path, "", ""});
    }

    // Checks what was added since the last check: each new output against
    // every input and every other output, each new input against every
    // output. The first collision gets "FATAL: output <output> <what> would
    // overwrite the input file <input>" or "FATAL: output <a> <what a> and
    // output <b> <what b> would be written to the same file", and
    // kOutputOverInputFailure is thrown.
    void Check(DiagnosticsLog& log);

    // The name among `names` that is the file `file`, or nothing.
    static std::optional<std::string> NameOnFile(const OutputNames& names, const std::string& file);

  private:
    class Resolver;
    static std::optional<std::string> NameOnFile(const OutputNames& names, const std::string& file,
                                                 Resolver& resolve);
    struct Output {
        std::string what;
        OutputNames names;
    };
    [[noreturn]] static void RefuseOverInput(DiagnosticsLog& log, const std::string& output,
                                             const Output& owner, const std::string& input);
    [[noreturn]] static void RefuseSameFile(DiagnosticsLog& log, const Output& first,
                                            const std::string& firstName, const Output& second,
                                            const std::string& secondName);
    // The names `a` and `b` take on a common file, or nothing.
    static std::optional<std::pair<std::string, std::string>> CommonFile(const OutputNames& a,
                                                                         const OutputNames& b,
                                                                         Resolver& resolve);

    std::vector<std::string> inputs;
    std::vector<Output> outputs;
    std::size_t checkedInputs = 0;
    std::size_t checkedOutputs = 0;
};

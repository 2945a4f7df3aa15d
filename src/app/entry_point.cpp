#include "app/entry_point.h"

#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>

#include "app/modappli.h"
#include "framework/diagnostics_log.h"
#include "framework/run_files.h"

namespace {

constexpr std::string_view kLevelOption = "-diaglevel:";
constexpr std::string_view kFileOption = "-diagfile:";
constexpr int kCodeUsage = 2;
// Code of a failure that is not an integer failure code (an exhausted
// standard allocation, say): that of the allocation errors.
constexpr int kCodeUnexpected = 1;

// Revision-control keywords of the build; every "$" is removed when shown.
constexpr const char* kVersionText =
    "$Model: Quelmo-Orla $ $Revision: 0.1 $ $Date: 2026-12-27 $ "
    "built " __DATE__ " " __TIME__;

struct Options {
    std::string diagnosticsFile;
    int threshold = kDebug;
    int levelIndex = 0;  // argument that set the threshold; 0 when none
    int fileIndex = 0;   // argument that set the file name; 0 when none
};

Options ScanOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument.starts_with(kLevelOption)) {
            options.threshold =
                DiagnosticsThresholdFromWord(std::string(argument.substr(kLevelOption.size())));
            options.levelIndex = i;
        } else if (argument.starts_with(kFileOption)) {
            options.diagnosticsFile = std::string(argument.substr(kFileOption.size()));
            options.fileIndex = i;
        }
    }
    return options;
}

// The control file among the arguments that the diagnostics file named
// `diagnosticsFile` would be, or nothing.
std::optional<std::string> ControlFileAt(int argc, char** argv, const Options& options,
                                         const std::string& diagnosticsFile) {
    for (int i = 1; i < argc; ++i) {
        if (i == options.levelIndex || i == options.fileIndex) continue;
        if (RunFiles::NameOnFile(OutputNames{diagnosticsFile, "", ""}, argv[i])) return argv[i];
    }
    return std::nullopt;
}

// Why the diagnostics file `path` must not be opened (opening empties it),
// or nothing: it is a control file of the run, or an existing file that no
// diagnostics log wrote (an input grid or station file, say), which the
// run's own output check would find only after the file was emptied.
std::optional<std::string> DiagnosticsFileRefusal(int argc, char** argv, const Options& options,
                                                  const std::string& path) {
    if (const std::optional<std::string> control = ControlFileAt(argc, argv, options, path))
        return "would overwrite the input file " + *control;
    std::ifstream existing(path, std::ios::binary);
    char head[5] = {};
    if (existing && existing.read(head, sizeof head).gcount() > 0 &&
        std::string_view(head, static_cast<std::size_t>(existing.gcount())) != "<?xml") {
        return "would overwrite the file " + path + ", which is no diagnostics file";
    }
    return std::nullopt;
}

std::string WithoutDollars(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c != '$') out.push_back(c);
    }
    return out;
}

void WriteBanner(DiagnosticsLog& log) {
    log << std::string(76, '-') << "[end-entry]";
    log << "Quelmo-Orla (OpenMP) "
        << "[end-entry]";
    log << "64-bit Version on Linux "
        << "[end-entry]";
    log << "Version: " << WithoutDollars(kVersionText) << "[end-entry]";
    log << "Quelmo - distributed model of the water balance and runoff of river basins\n"
           "This program is free of charge for research and teaching.\n"
           "Results depend on the quality of the basin data and parameters supplied.\n"
           "There is no warranty of any kind for its results.\n"
           "Best wishes for your application!\n"
           "\n"
           "Contact: the Quelmo developers, see README.md\n"
        << std::string(75, '-') << "[end-entry]";
}

void RunControlFiles(DiagnosticsLog& log, int argc, char** argv, const Options& options,
                     int& exitCode) {
    for (int i = 1; i < argc; ++i) {
        if (i == options.levelIndex || i == options.fileIndex) continue;
        auto application = std::make_unique<ModellApplication>(log);
        application->init(&log, argc, argv, i);
        SetCurrentApplication(application.get());
        try {
            exitCode = 0;
            InstallCtrlCHandler();
            exitCode = application->run();
            application->ClearMemory();
        } catch (...) {
            // The handler must never act on a run that is being deleted.
            SetCurrentApplication(nullptr);
            throw;
        }
        SetCurrentApplication(nullptr);
        application.reset();
    }
}

}  // namespace

std::string UpperCaseLetters(std::string& text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

int DiagnosticsThresholdFromWord(std::string word) {
    UpperCaseLetters(word);
    if (word == "FATAL") return kFatal;
    if (word == "ERROR") return kError;
    if (word == "WARNING") return kWarning;
    if (word == "INFO") return kInfo;
    return kDebug;
}

int ExitStatusFromCode(int code) {
    const int status = code & 0xFF;
    return (code != 0 && status == 0) ? 255 : status;
}

int QuelmoMain(int argc, char** argv) {
    const Options options = ScanOptions(argc, argv);
    // Opening the diagnostics file empties it: one that is a control file
    // or another file no log wrote is not opened, the log goes to the
    // default name and the run fails.
    const std::string requested = options.diagnosticsFile.empty() ? DiagnosticsLog::kDefaultFileName
                                                                  : options.diagnosticsFile;
    const std::optional<std::string> overwritten =
        DiagnosticsFileRefusal(argc, argv, options, requested);
    std::string logName = options.diagnosticsFile;
    if (overwritten) {
        if (DiagnosticsFileRefusal(argc, argv, options, DiagnosticsLog::kDefaultFileName)) {
            std::cout << "FATAL: output " << requested << " (diagnostics file) " << *overwritten
                      << "\n";
            return kOutputOverInputFailure;
        }
        logName.clear();
    }
    std::unique_ptr<DiagnosticsLog> log;
    try {
        log = std::make_unique<DiagnosticsLog>(logName, options.threshold);
    } catch (int code) {
        return code;  // the log does not exist: nothing more is written
    }
    SetCurrentApplication(nullptr);
    int exitCode = 0;
    bool failed = false;
    int failure = 0;
    try {
        WriteBanner(*log);
        if (overwritten) {
            *log << "FATAL: output " << requested << " (diagnostics file) " << *overwritten
                 << "[end-entry]";
            throw kOutputOverInputFailure;
        }
        if (argc == 1) {
            *log << "FATAL: \nusage: quelmovc[o]<32|64> <1st cntrl-file> [<2nd cntrl-file> ... "
                    "[n-th cntrl-file]] [-diagfile:<diagnostics_file> "
                    "[-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]]\n"
                 << "[end-entry]";
            throw kCodeUsage;
        }
        RunControlFiles(*log, argc, argv, options, exitCode);
    } catch (int code) {
        failed = true;
        failure = code;
    } catch (const std::exception& error) {
        *log << "FATAL: " << error.what() << "[end-entry]";
        failed = true;
        failure = kCodeUnexpected;
    }
    if (failed) {
        // The failing run is not released: its buffered output is lost.
        *log << "FATAL: Execption " << failure << " caught at top level!"
             << "[end-entry]";
        *log << "FATAL: Program aborted with exit code " << failure << "[end-entry]";
        log->Close();
        return failure;
    }
    *log << "exitcode " << exitCode << "[end-entry]";
    *log << "o.k.\n\nthe end."
         << "[end-entry]";
    log->Close();
    return exitCode;
}

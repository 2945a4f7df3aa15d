// The routing's section of the storage content file: a warm start from it
// continues exactly as the run that wrote it, and a section that does not
// fit the routing descriptions ends the run at the first difference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "routing/abfluss.h"
#include "water/water_fixture.h"

namespace {

using quelmo_test::ReadFile;
using quelmo_test::WriteFile;

// Gives the parameter list of one channel as it follows an OL, SUMTRIB or ZL entry, with length in
// m and area in km2. It has to stand above kNetwork, which is built from it.
std::string Values(double length, double area) {
    return " (kh=2 kv=4 Bm=5 Bf=20 hb=0.3 km=30 kf=10 I=0.002 L=" + std::to_string(length) +
           " A=" + std::to_string(area) + ")\n";
}

// Grouped tributaries, an internal inflow, plain tributaries and a
// reservoir at the outlet, two sub-intervals per step.
const std::string kNetwork = "TG 1 (AE=3, AK=1)\nTG 2 (AE=6, AK=1)\nOL 1" + Values(20000, 3) +
                             "TG 3 (AE=3, AK=1)\nTG 4 (AE=11, AK=0.9)\nSUMTRIB 2&3" +
                             Values(30000, 9) + "ZL 1 (mode = constant 2" + Values(8000, 2) +
                             "TG 5 (AE=15, AK=1)\nOL 4" + Values(40000, 11) +
                             "SP 1 (file = sp1.txt V0 = 1e6 C0 = 0 0 0 0 0 0 0 0 0)\n";

// Start writes a control file and builds the module, Steps drives it with inputs that depend on
// the step number alone, and the release writes the state. This lets a run split at step N be
// compared with one that was never interrupted.
class RoutingStorage : public quelmo_test::WaterBasin {
  protected:
    RoutingStorage() {
        // Fifteen cells of 1 km2 with their subbasin codes. Codes 1 to 5 cover 3, 3, 3, 2 and 4
        // cells, which agrees with the AE values in kNetwork: TG 4 drains 3 + 3 + 3 + 2 = 11 km2
        // and TG 5 all 15.
        MakeBasin(3, 5, {1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 5, 5, 5, 5, 1});
        // Entry 0 holds the total area in km2, the entries after it the share of each subbasin.
        table[0].relativeArea = 15.0;
        for (std::size_t i = 1; i < table.size(); ++i) table[i].relativeArea = table[i].area / 15.0;
        runoffRow.assign(7, 0.0);
        // Both rows point to the same vector, which must keep its size from here on. The module is
        // given these pointers once, and each later change of runoffRow reaches it through them.
        runoffRows = {runoffRow.data(), runoffRow.data()};
    }

    // Builds and initialises the module; with `readMode` not 0 it reads the
    // section of "storage.txt". Returns the failure code.
    int Start(int readMode) {
        WriteFile(dir / "run.ctl",
                  "[output_interval]\n24\n0\n0\n0\n[routing_model]\n1\n60\n1 2000 10 2\n"
                  "q.stat 2001\nnone.txt\n0\n0\n" +
                      kNetwork + "end of the descriptions\n" +
                      // Q = V / K with K = 1 day.
                      "[abstraction_rule_reservoir_1]\n2\n0 0\n1e12 11574074.074074074\n" +
                      (lake ? "\n[lake_model]\n1 on\n1\n0.08\n0.001\n0 readgrids\n" : ""));
        ModuleArguments a = Arguments();
        a.endYear = 2001;
        a.endMonth = 6;
        a.endDay = 1;
        a.endHour = 1;
        a.cellsize = 1000.0;
        int error = 0;
        module = std::make_unique<abflussmodellklasse>(error, log, registry.Entries(),
                                                       registry.Size(), a, readMode);
        if (error != 0) return error;
        // The runoff of step 0 is set before initialising, so each start begins from the same
        // input.
        Runoff(0);
        try {
            module->InitLakeGrids(false);
            module->SetSubbasinRunoff(runoffRows.data());
            module->InitRouting();
            // The section is read after InitRouting, because the stored values are laid into
            // elements that must already exist. With mode 0 nothing is restored, but the call
            // still sets the file name that the release writes to.
            module->ReadStorageSection("storage.txt", readMode);
            module->SetInitialized(1);
        } catch (int code) {
            // Failures while initialising or reading arrive as thrown integers. SetInitialized is
            // then not reached.
            return code;
        }
        return 0;
    }
    // The reservoir of TG 5 becomes a lake on two of its cells, 2 m deep.
    void MakeLake() {
        // Must happen before Start, which adds the lake section to the control file just when this
        // flag is set.
        lake = true;
        std::vector<double> codes(15, quelmo_test::kNodata);
        // Indices 11 and 12 are the second and third cell of the third row. They belong to
        // subbasin 5 and appear as [3][2] and [3][3] in the grids, which count from 1.
        codes[11] = codes[12] = 1.0;
        AddGrid("lake_codes", codes);
        AddGrid("zonegrid_soilmodel", {1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 5, 5, 5, 5, 1});
        ponding = AddGrid("ponding_storage", 0.0);
        AddGrid("max_ponding_storage", 2000.0);
        evaporation = AddGrid("real_transpiration0", 0.0);
        rain = AddGrid("precipitation", 0.0);
        std::filesystem::current_path(dir.path());
    }
    // Rain, evaporation and runoff depend on nothing but n and the cell or subbasin. A warm start
    // at step N therefore receives exactly the inputs of the uninterrupted run, which the bitwise
    // comparison needs.
    void Runoff(long n) {
        if (lake) {
            for (int c = 2; c <= 3; ++c) {
                // Rain falls in each fourth step, 5 on the first lake cell and 6 on the second, so
                // the two cells do not get equal amounts.
                rain[3][c] = n % 4 == 0 ? 3.0 + c : 0.0;
                evaporation[3][c] = 0.2;
            }
        }
        for (int i = 0; i < 5; ++i)
            runoffRow[static_cast<std::size_t>(i) + 1] =
                0.05 + 3.0 * std::pow(std::sin(0.05 * static_cast<double>(n) + i), 8);
    }
    // Steps n = from..to - 1; the routed values of every column per step.
    std::vector<double> Steps(long from, long to) {
        std::vector<double> routed;
        double** S = module->GetStepValues();
        if (S == nullptr) return routed;
        for (long n = from; n < to; ++n) {
            Runoff(n);
            // Step n becomes hour n % 24 of day 1 + n / 24 in June, so n = 599 falls on 25 June.
            // From n = 720 on the day would exceed 30.
            module->TimeStep(n % 24, 1 + n / 24, 6, 2001);
            // Six values per step, the five subbasins and the internal inflow in column 6. The
            // value of step n and column c lies at (n - from) * 6 + c - 1.
            for (int c = 1; c <= 6; ++c) routed.push_back(S[0][c]);
        }
        return routed;
    }
    // The first run of a split: N steps, then the release writes the section.
    void WriteAfter(long N) {
        ASSERT_EQ(Start(0), 0) << console();
        Steps(0, N);
        // The release writes the section, so it has to come before the module is destroyed.
        module->ReleaseModule();
        module.reset();
    }
    void Replace(const std::string& from, const std::string& to) {
        std::string text = ReadFile(dir / "storage.txt");
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from << "\n" << text;
        text.replace(at, from.size(), to);
        WriteFile(dir / "storage.txt", text);
    }

    // Returns to the directory held since construction, as MakeLake moves into the test directory.
    // This body runs before the base class is torn down.
    ~RoutingStorage() override { std::filesystem::current_path(start); }

    std::filesystem::path start = std::filesystem::current_path();
    bool lake = false;
    double** ponding = nullptr;
    double** evaporation = nullptr;
    double** rain = nullptr;
    std::unique_ptr<abflussmodellklasse> module;
    std::vector<double> runoffRow;
    std::vector<double*> runoffRows;
};

TEST_F(RoutingStorage, WarmStartContinuesTheUninterruptedRunBitForBit) {
    constexpr long N = 300;
    ASSERT_EQ(Start(0), 0) << console();
    const std::vector<double> uninterrupted = Steps(0, 2 * N);
    WriteAfter(N);
    const std::string text = ReadFile(dir / "storage.txt");
    // Searching backwards from position 0 can match just the start of the text, so this is a test
    // for a prefix.
    EXPECT_EQ(text.rfind("[routing_model]\n1 (routing subbasin with tributaries\n", 0), 0u);
    // The grouped channel's listed code 3 first, then its own column 2.
    const std::size_t grouped = text.find(
        "4 (routing subbasin with tributaries\n0 3 (tracer/flow "
        "index and tributary subbasin)\n");
    ASSERT_NE(grouped, std::string::npos);
    EXPECT_NE(text.find("0 2 (tracer/flow index and tributary subbasin)\n", grouped),
              std::string::npos);
    // Inflow 1 follows the five subbasins, hence column 6.
    EXPECT_NE(text.find("0 6 (tracer/flow index and external inflow)\n"), std::string::npos);
    EXPECT_NE(text.find(" (wqtab[local tributary 1].Qaus[subchannel 1][1..2])\n"),
              std::string::npos);
    EXPECT_NE(text.find("0 (number of reservoirs)\n\n\n"), std::string::npos);
    EXPECT_NE(text.find("1 (number of reservoirs)\n"), std::string::npos);
    EXPECT_NE(text.find(" (reservoir 1)\n\n\n"), std::string::npos);
    ASSERT_EQ(Start(1), 0) << console();
    // Continues with the step numbers N to 2N - 1, not from 0, so that date and input match the
    // second half of the uninterrupted run.
    const std::vector<double> warm = Steps(N, 2 * N);
    ASSERT_EQ(warm.size() * 2, uninterrupted.size());
    // Comparing bytes is stricter than comparing numbers: even 0.0 and -0.0 would differ. The
    // uninterrupted run has 600 * 6 = 3600 values, and the warm ones must equal its last 1800.
    EXPECT_EQ(
        std::memcmp(warm.data(), uninterrupted.data() + warm.size(), warm.size() * sizeof(double)),
        0);
    // Without the restored state the continuation differs.
    ASSERT_EQ(Start(2), 0) << console();
    const std::vector<double> cold = Steps(N, 2 * N);
    EXPECT_NE(
        std::memcmp(cold.data(), uninterrupted.data() + cold.size(), cold.size() * sizeof(double)),
        0);
}

TEST_F(RoutingStorage, WarmStartWithALakeContinuesBitForBit) {
    constexpr long N = 200;
    MakeLake();
    ASSERT_EQ(Start(0), 0) << console();
    // Makes sure that the reservoir really became a lake; otherwise the test would repeat the one
    // above.
    ASSERT_TRUE(module->GetElement(5).GetReservoir(1).IsLake());
    const std::vector<double> uninterrupted = Steps(0, 2 * N);
    // Copied as numbers, because the grids outlive the module and the following runs overwrite
    // them.
    const double end[2] = {ponding[3][2], ponding[3][3]};
    EXPECT_GT(end[0], 0.0);
    module->ReleaseModule();
    // The file read by the warm start must hold the state after N steps, so this run has to be the
    // last one to write it.
    WriteAfter(N);
    const double split[2] = {ponding[3][2], ponding[3][3]};
    ASSERT_EQ(Start(1), 0) << console();
    // The restored volume lies on the grid as the first run left it.
    EXPECT_EQ(ponding[3][2], split[0]);
    EXPECT_EQ(ponding[3][3], split[1]);
    const std::vector<double> warm = Steps(N, 2 * N);
    ASSERT_EQ(warm.size() * 2, uninterrupted.size());
    EXPECT_EQ(
        std::memcmp(warm.data(), uninterrupted.data() + warm.size(), warm.size() * sizeof(double)),
        0);
    EXPECT_EQ(ponding[3][2], end[0]);
    EXPECT_EQ(ponding[3][3], end[1]);
}

TEST_F(RoutingStorage, SectionsThatDoNotFitEndTheRun) {
    struct Case {
        const char* name;
        std::function<void(std::string&)> change;
        int code;
        std::string message;
    };
    // The returned function keeps its own copies of both texts, since the arguments are gone by
    // the time it is called. It changes the first match only, which for "0 1 (tracer/flow" is
    // channel 1 of TG 2.
    const auto replace = [](const std::string& from, const std::string& to) {
        return [from, to](std::string& text) {
            const std::size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
        };
    };
    // Each edit breaks one thing in an otherwise valid section, in codes, counts, queue lengths or
    // values. The message has to name the first item that does not fit.
    const std::vector<Case> cases = {
        {"TG code", replace("5 (routing subbasin", "6 (routing subbasin"), 71,
         "error reading subbasin code in file "},
        {"tracer code", replace("0 1 (tracer/flow", "1 1 (tracer/flow"), 71,
         "error reading tracer code in file "},
        {"tributary index", replace("0 1 (tracer/flow", "0 3 (tracer/flow"), 71,
         "error reading tributary index in file "},
        {"reservoir count", replace("0 (number of reservoirs)", "1 (number of reservoirs)"), 71,
         "error reading reservoir code in file "},
        {"reservoir state missing",
         [](std::string& text) {
             text.resize(text.rfind(" (reservoir"));
             // The first cut ends inside the last reservoir's line. This one goes back to the
             // line's beginning, so its values disappear as well.
             text.resize(text.rfind('\n') + 1);
         },
         71, "error reading reservoir state in file "},
        // A queue one value shorter, or one longer (the extra value first,
        // last, or on a line of its own), than the channel's.
        {"queue one value shorter",
         [](std::string& text) {
             const std::size_t header = text.find("0 1 (tracer/flow");
             const std::size_t first = text.find('\n', header) + 1;
             // Removes the first number after the header line together with the blank behind it,
             // leaving the rest of the queue as it was.
             text.erase(first, text.find(' ', first) + 1 - first);
         },
         71, "error reading queue value in file "},
        {"queue one value longer, the extra value first",
         replace("(tracer/flow index and tributary subbasin)\n",
                 "(tracer/flow index and tributary subbasin)\n0.5 "),
         71, "error reading queue value in file "},
        {"queue one value longer, the extra value last",
         [](std::string& text) {
             const std::size_t header = text.find("0 1 (tracer/flow");
             const std::size_t route = text.find("(wqtab[", header);
             // Starts at the newline before the wqtab line and goes back over empty lines, so end
             // stands directly behind the last queue value.
             std::size_t end = text.rfind('\n', route);
             while (text[end - 1] == '\n') --end;
             // An extra value on the same line is caught by the check of the queue's length, which
             // names the channel, and not as a reading error like the cases around it.
             text.insert(end, " 0.5");
         },
         71,
         "does not fit the routing description of TG 2, channel 1 (OL 1): a translation "
         "queue of "},
        {"queue one value longer, the extra value on a line of its own",
         [](std::string& text) {
             const std::size_t header = text.find("0 1 (tracer/flow");
             const std::size_t route = text.find("(wqtab[", header);
             std::size_t end = text.rfind('\n', route);
             while (text[end - 1] == '\n') --end;
             // Inserted in front of the newline, so the extra number gets a line of its own below
             // the queue.
             text.insert(end, "\n0.5");
         },
         71, "error reading queue value in file "},
        {"a negative queue value",
         replace("(tracer/flow index and tributary subbasin)\n",
                 "(tracer/flow index and tributary subbasin)\n-0.5 "),
         71, "holds -0.5, a flow or volume below 0"},
        {"a value that is not finite",
         replace("(tracer/flow index and tributary subbasin)\n",
                 "(tracer/flow index and tributary subbasin)\nnan "),
         71, "error reading queue value in file "},
        {"a word among the values",
         replace("(tracer/flow index and tributary subbasin)\n",
                 "(tracer/flow index and tributary subbasin)\nx "),
         71, "error reading queue value in file "},
        {"file cut inside the section",
         [](std::string& text) { text.resize(text.find("5 (routing subbasin") + 40); }, 71,
         "in file "},
        {"no section", replace("[routing_model]", "[other]"), 71,
         "error looking for the section routing_model in "},
        {"no file", [this](std::string&) { std::filesystem::remove(dir / "storage.txt"); }, 64,
         "error opening storage content file "},
    };
    WriteAfter(50);
    const std::string written = ReadFile(dir / "storage.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = written;
        // Puts the intact file back first. The case that deletes it then has something to delete,
        // and no case sees the edits of another.
        WriteFile(dir / "storage.txt", text);
        c.change(text);
        // Writes the edited text unless the case removed the file, which must stay missing.
        if (std::filesystem::exists(dir / "storage.txt")) WriteFile(dir / "storage.txt", text);
        consoleStream.str("");
        EXPECT_EQ(Start(1), c.code);
        EXPECT_NE(console().find(c.message), std::string::npos) << console();
    }
}

TEST_F(RoutingStorage, WithoutANameTheDefaultFileIsWritten) {
    ASSERT_EQ(Start(0), 0);
    // This second call replaces the name given in Start with none. Mode 1 without a name reads
    // nothing, and the release falls back to storage.ftz.
    module->ReadStorageSection(nullptr, 1);  // nothing read
    Steps(0, 5);
    module->ReleaseModule();
    EXPECT_EQ(ReadFile(dir / "storage.ftz").rfind("[routing_model]\n", 0), 0u);
}

TEST_F(RoutingStorage, AFileThatCannotBeWrittenIsAFatalEntry) {
    // A regular file stands where the path below needs a directory, so opening fails whatever
    // rights the user has.
    WriteFile(dir / "blocker", "a regular file");
    ASSERT_EQ(Start(0), 0);
    module->ReadStorageSection("blocker/storage.txt", 0);
    Steps(0, 5);
    module->ReleaseModule();
    // The release does not throw when the file cannot be opened. The caller learns of it from this
    // status and from the console entry.
    EXPECT_EQ(module->GetStorageWrite(), StorageWrite::kFailed);
    // The accent is the single byte B4. The escape ends at the following t, which is no
    // hexadecimal digit.
    EXPECT_NE(console().find("couldn\xB4t open file \"" + std::string(dir / "blocker/storage.txt") +
                             "\" \n(model version doesn\xB4t support this feature or write "
                             "access error)"),
              std::string::npos)
        << console();
}

}  // namespace

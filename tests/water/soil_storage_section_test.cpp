// The soil model's section of the storage content file: written at the
// release, read and checked by the next run's constructor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "water/soil_fixture.h"

namespace {

using quelmo_test::kNodata;
using quelmo_test::ReadFile;
using quelmo_test::SoilControl;
using quelmo_test::WriteFile;

// Checks that a soil model started from a stored section continues with the states of the run that
// wrote it, and that a damaged or contradicting section ends the start with an error. Basin() must
// come first, since it builds the grids and sets `input`. RunAndRelease then steps a first model,
// keeps copies of its states, lets the release write storage.txt and builds the basin anew. The
// tests edit that text or the control where needed, then construct a second model and compare its
// return code, console text or states with the copies.
class SoilStorageSection : public quelmo_test::SoilBasin {
  protected:
    // Subbasin 1 gets five cells and subbasin 2 six, with one cell outside both. MakeBasin clears
    // the earlier grids, so an `input` pointer taken before this call is dead afterwards and is
    // set again here.
    void Basin() {
        MakeBasin(3, 4, {1, 1, 2, 2, 1, 1, 2, kNodata, 1, 2, 2, 2});
        AddSoilGrids({5, 6, 7, 8, 7, 9, 6, kNodata, 4, 5, 6, 7});
        // Subbasin 1 has three flow-time zones, subbasin 2 one.
        AddGrid("flow_times", {0, 9000, 60, 60, 60, 60, 60, kNodata, 60, 60, 60, 60});
        input = AddGrid("precipitation", 0.0);
    }
    // Runs a few wet steps and releases the model, which writes the section.
    void RunAndRelease(const SoilControl& control) {
        ASSERT_EQ(Construct(control), 0) << console();
        for (int step = 1; step <= 5; ++step) {
            // Steps 1 and 2 rain a different amount on each cell, from 9 at (1, 1) to 28 at (3,
            // 4), so mixed-up cells or subbasins would show. Steps 3 to 5 are dry.
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) input[r][c] = step <= 2 ? 8.0 * r + c : 0.0;
            model->TimeStep(step, 1, 6, 2001);
        }
        // The copies are taken before the release because the model object is gone after the
        // reset, and the tests compare a second model with them.
        records = model->zoneFZT;
        QDout = model->QDout;
        SDmean = model->SDmean;
        QBB = model->QBB;
        model->SetInitialized(1);
        model->ReleaseModule();
        // The model goes before Basin() runs, because Basin() replaces the pool and frees the
        // grids the model worked on.
        model.reset();
        // The next run starts from the basin's own grids again.
        Basin();
    }
    SoilControl WarmControl(SoilControl control) const {
        control.readMode = "3";  // the section only, not the state grids
        return control;
    }
    std::string StoredText() const { return ReadFile(dir / "storage.txt"); }
    // Changes the first occurrence only. The assertion stops a pattern that no longer fits the
    // written format from leaving the file unchanged unnoticed.
    void Replace(const std::string& from, const std::string& to) {
        std::string text = StoredText();
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from << "\n" << text;
        text.replace(at, from.size(), to);
        WriteFile(dir / "storage.txt", text);
    }

    // Points into storage that `grids` owns, valid until the next Basin().
    double** input = nullptr;
    std::vector<std::vector<FlowTimeZoneRecord>> records;
    std::vector<double> QDout, SDmean, QBB;
};

// Stricter than ==, which takes 0.0 and -0.0 as equal, and unlike == it accepts a NaN with the
// same bits.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(SoilStorageSection, RoundTripRestoresEveryStateBitForBit) {
    Basin();
    SoilControl control;
    control.method = 2;
    RunAndRelease(control);
    const std::string text = StoredText();
    // Searching backwards from position 0 can match only at the start, so the section has to open
    // the file.
    EXPECT_EQ(text.rfind("[soil_model]\n2 (number of subasins)\n1\t2\t(code)\n", 0), 0u) << text;
    EXPECT_NE(text.find("\t(m:\trecession constant)\n"), std::string::npos);
    EXPECT_NE(text.find("1 3 (zone 1 and maxzeit)\n"), std::string::npos);
    EXPECT_NE(text.find(" (SDmean and QBB)\n"), std::string::npos);
    EXPECT_NE(text.find(" (rows and columns of soil_storage_old and available_soil_moisture)\n"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("\n\n")) << text;
    ASSERT_EQ(Construct(WarmControl(control)), 0) << console();
    for (int z = 1; z <= 2; ++z) {
        SCOPED_TRACE(z);
        EXPECT_TRUE(SameBits(model->QDout[z], QDout[z]));
        EXPECT_TRUE(SameBits(model->SDmean[z], SDmean[z]));
        EXPECT_TRUE(SameBits(model->QBB[z], QBB[z]));
        // The sizes must agree before the loop indexes both vectors. Entry 0 is left out, as the
        // zones count from 1.
        ASSERT_EQ(model->zoneFZT[z].size(), records[z].size());
        for (std::size_t j = 1; j < records[z].size(); ++j) {
            const FlowTimeZoneRecord& a = model->zoneFZT[z][j];
            const FlowTimeZoneRecord& b = records[z][j];
            EXPECT_TRUE(SameBits(a.sx, b.sx) && SameBits(a.n, b.n) && SameBits(a.rel, b.rel) &&
                        SameBits(a.zonenwert, b.zonenwert) && SameBits(a.RelCellSum, b.RelCellSum))
                << j;
        }
    }
    // Water on its way in the delay line survives the restart.
    EXPECT_GT(model->zoneFZT[1][3].sx + model->QDout[1], 0.0);
}

TEST_F(SoilStorageSection, SixDigitFilesStillRead) {
    Basin();
    SoilControl control;
    RunAndRelease(control);
    std::string text = StoredText();
    const std::size_t at = text.find(" (QD[1])");
    // Steps back from the label to the line break before it; one further is the first character of
    // the value.
    const std::size_t start = text.rfind('\n', at) + 1;
    text.replace(start, at - start, "0.123456");
    WriteFile(dir / "storage.txt", text);
    ASSERT_EQ(Construct(WarmControl(control)), 0) << console();
    // Exact equality holds only if the reader turns the decimal text into the same double as the
    // compiler does.
    EXPECT_EQ(model->QDout[1], 0.123456);
}

TEST_F(SoilStorageSection, MismatchesEndTheRun) {
    struct Case {
        const char* name;
        std::function<void(SoilControl&)> change;  // of the second run's control
        std::string from, to;                      // of the stored text
        int code;
        std::string message;
    };
    // For the cases that alter the stored text and leave the second control as the first run had
    // it.
    const auto keep = [](SoilControl&) {};
    // Against a stored m of 0.02, 0.0200001 is off by 1e-7 (5e-6 of the value) and passes, while
    // 0.0201 is off by 1e-4 (5e-3) and fails. The text patterns quote numbers as the run writes
    // them, so a change of basin or rain that alters these makes Replace fail.
    const std::vector<Case> cases = {
        {"m within 1e-5", [](SoilControl& s) { s.rows[0] = "0.0200001 0.02"; }, "", "", 0, ""},
        {"m beyond 1e-5", [](SoilControl& s) { s.rows[0] = "0.0201 0.02"; }, "", "", 71,
         "error in storage file content reading m:\nvalue in actual control is:   "},
        {"stored 0 matched exactly", [](SoilControl& s) { s.rows[12] = "1e-12 0.1"; }, "", "", 71,
         "reading rueck:"},
        {"number of subbasins", keep, "2 (number", "3 (number", 71, "number of subbasins"},
        {"a code", keep, "1\t2\t(code)", "1\t3\t(code)", 71, "reading subbasin code"},
        {"actual zone", keep, "2 1 (zone 2", "1 1 (zone 2", 71, "reading actual zone"},
        {"maxzeit", keep, "1 3 (zone 1", "1 2 (zone 1", 71, "maxzeit of actual subbasin"},
        {"field count", keep, "\n5 0 1 0.8 5 (zoneFZT", "\n5 0 1 0.8 (zoneFZT", 71,
         "number of fields for zonal statistics QD"},
        {"a word among the values", keep, ".RelCellSum)\n0.58", ".RelCellSum)\nx 0.58", 71,
         "error reading storage content file "},
        {"no section", keep, "[soil_model]", "[other]", 71,
         "error locking for the section soil_model in "},
        // Stored as the recession factor of a step: a second entry says so.
        {"k_ELS_QI beyond 1e-5", [](SoilControl& s) { s.rows[5] = "25 30"; }, "", "", 71,
         "reading k_ELS_QI:\nvalue in actual control is:   "},
        {"k_ELS_QI beyond 1e-5, how it is stored", [](SoilControl& s) { s.rows[5] = "25 30"; }, "",
         "", 71,
         "the value of k_ELS_QI is stored as exp(-dt / k_ELS_QI) of k_ELS_QI [h] of the control "
         "file and the time step dt; this run's time step is 60 minutes: a storage content file "
         "written with another time step or another k_ELS_QI gives this mismatch"},
        {"a flow-time record that is not finite", keep, ".RelCellSum)\n0.58",
         ".RelCellSum)\ninf 0.58", 71, "error reading storage content file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Basin();
        SoilControl control;
        // Gives the zero that the exact-match case needs: 1e-12 lies far within 1e-5 of it and
        // must still be refused.
        control.rows[12] = "0 0.1";
        // Writes the section anew for each case, so one case's edit does not reach the next.
        RunAndRelease(control);
        if (!c.from.empty()) Replace(c.from, c.to);
        SoilControl second = WarmControl(control);
        c.change(second);
        // Emptied so that the message can come only from the second construction.
        consoleStream.str("");
        EXPECT_EQ(Construct(second), c.code) << console();
        // An empty message is found at position 0, so for the accepted case this check holds
        // whatever the console says.
        EXPECT_NE(console().find(c.message), std::string::npos) << console();
    }
}

// A stored outflow or storage that no run can leave: not a finite number,
// or below 0 (the mean deficit may be).
TEST_F(SoilStorageSection, ImpossibleStatesEndTheRun) {
    struct Case {
        const char* label;  // the end of the line whose first value changes
        const char* value;
        int code;
        std::string message;
    };
    // -inf is below 0 too, but has to be reported as unreadable, not as a negative outflow. The
    // mean deficit of -2 is accepted.
    const std::vector<Case> cases = {
        {" (QD[1])", "nan", 71, "error reading storage content file "},
        {" (QD[2])", "-inf", 71, "error reading storage content file "},
        {" (QD[2])", "-1", 71, "QDout of subbasin 2 is -1, an outflow or storage below 0"},
        {" (SDmean and QBB)", "-2", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.value);
        Basin();
        SoilControl control;
        RunAndRelease(control);
        std::string text = StoredText();
        const std::size_t at = text.find(c.label);
        ASSERT_NE(at, std::string::npos);
        const std::size_t start = text.rfind('\n', at) + 1;
        // The value ends at the first space, which on a line with a single value is the one that
        // opens the label.
        const std::size_t end = text.find(' ', start);
        text.replace(start, end - start, c.value);
        WriteFile(dir / "storage.txt", text);
        consoleStream.str("");
        EXPECT_EQ(Construct(WarmControl(control)), c.code) << console();
        EXPECT_NE(console().find(c.message), std::string::npos) << console();
    }
    // A negative delayed baseflow, the second value of its line.
    Basin();
    SoilControl control;
    RunAndRelease(control);
    std::string text = StoredText();
    const std::size_t at = text.find(" (SDmean and QBB)");
    // The search starts at `at - 1` to pass over the label's own space. In "1.5 0.25 (SDmean and
    // QBB)" `at` is 8 and the space before is 3, so four characters from 4 on, "0.25", are
    // replaced.
    text.replace(text.rfind(' ', at - 1) + 1, at - text.rfind(' ', at - 1) - 1, "-0.5");
    WriteFile(dir / "storage.txt", text);
    consoleStream.str("");
    EXPECT_EQ(Construct(WarmControl(control)), 71) << console();
    EXPECT_NE(console().find("QBB of subbasin 1 is -0.5"), std::string::npos) << console();
}

// The runoff the routing starts from follows the restored baseflow in the
// read modes that do not restore the routing (2, 4) as in those that do.
TEST_F(SoilStorageSection, InitialRunoffFollowsTheRestoredBaseflow) {
    Basin();
    SoilControl control;
    RunAndRelease(control);
    ASSERT_EQ(Construct(control), 0) << console();
    // Copied, since the warm constructions below replace the model. The leading 0.0 in coldRunoff
    // lets both vectors be indexed by subbasin number.
    const std::vector<double> coldQB = model->QB;
    const std::vector<double> coldRunoff = {0.0, model->GetSubbasinRunoff()[0][1],
                                            model->GetSubbasinRunoff()[0][2]};
    for (const char* mode : {"2", "3", "4"}) {
        SCOPED_TRACE(mode);
        Basin();
        SoilControl warm = control;
        warm.readMode = mode;
        ASSERT_EQ(Construct(warm), 0) << console();
        for (int z = 1; z <= 2; ++z) {
            SCOPED_TRACE(z);
            // Baseflow falls exponentially with the mean deficit, here the one copied from the
            // first run. Comparing bits means the model must evaluate the same expression; a
            // rearranged but equivalent formula could differ in the last digit.
            EXPECT_TRUE(SameBits(model->QB[z], model->QB0[z] * std::exp(-SDmean[z] / model->m[z])));
            // Without this difference the check above could not tell a restored deficit from a
            // cold start.
            EXPECT_NE(model->QB[z], coldQB[z]);
            // The interflow release is the cold start's: the storages start
            // from SUZini in these modes.
            EXPECT_DOUBLE_EQ(model->GetSubbasinRunoff()[0][z] - model->QB[z],
                             coldRunoff[z] - coldQB[z]);
        }
    }
}

TEST_F(SoilStorageSection, FileCutInsideTheSection) {
    Basin();
    SoilControl control;
    RunAndRelease(control);
    std::string text = StoredText();
    const std::size_t lastOutflow = text.find(" (QD[2])");
    // Cuts right after a line break, so the line of QD[2] and all that follows is missing, and the
    // reader meets the end of the file rather than half a number.
    text.resize(text.rfind('\n', lastOutflow) + 1);
    WriteFile(dir / "storage.txt", text);
    EXPECT_EQ(Construct(WarmControl(control)), 71);
    EXPECT_NE(console().find("error reading storage content file "), std::string::npos);
}

TEST_F(SoilStorageSection, ReadModeOneReadsTheStateGrids) {
    Basin();
    SoilControl control;
    RunAndRelease(control);
    SoilControl warm = control;
    // The section itself is intact here, so the failure has to come from the grids. The test asks
    // for a nonzero code and the file name, not for a particular code.
    warm.readMode = "1";
    // The state grid files do not exist yet: the grid reader's failure.
    EXPECT_NE(Construct(warm), 0);
    EXPECT_NE(console().find("sd.asc"), std::string::npos) << console();
}

}  // namespace

// Routing elements: channels of tributaries, groups and internal inflows,
// area weights, observed tributary inflow, inflow files, w-q table files,
// failures, the release entry and the element's water balance.
#include "routing/routingclass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "framework/time_series_file.h"
#include "routing/routing_fixture.h"

namespace {

using quelmo_test::ReadFile;
using quelmo_test::WriteFile;

// Adds settling to the shared fixture. The tests here keep one order of calls: size the arrays,
// make the element, set its channels, compute the area shares, bind, then step. In the step rows,
// columns 1 to 3 belong to the subbasins and internal inflow i has column 3 + i.
class RoutingElement : public quelmo_test::RoutingFixture {
  protected:
    // Steps until the element's outflow no longer changes.
    void Settle(const std::vector<routingclass*>& elements, const std::vector<double>& runoff) {
        // The count is fixed and nothing tests for convergence, so callers that compare to 1e-9
        // rely on 3000 steps being enough for their channels. Much slower channels would need more
        // steps.
        for (int n = 0; n < 3000; ++n) Step(elements, runoff);
    }
};

// Own runoff and both tributaries mix by area: 0.5 * 1 + 0.3 * 2 + 0.2 * 0.5 = 1.2 mm, which the
// factor 0.8 scales to 0.96 mm. The channel lengths do not affect this result once the outflow is
// steady.
TEST_F(RoutingElement, TributariesReachTheAreaWeightedSteadyState) {
    MakeArrays(2, 0);
    // The arguments are the subbasin code, the control file's area, the factor, and then the
    // numbers of plain tributaries, groups and internal inflows.
    auto e = Make(Values(3, 9.0, 0.8, 2, 0, 0));
    e->SetChannelParams(1, 1, {}, nsub, 0, Channel(20000.0));
    e->SetChannelParams(2, 2, {}, nsub, 0, Channel(60000.0));
    e->ComputeAreaShares();
    // The zone grid gives 10 km2: the area is adjusted with an INFO entry.
    EXPECT_NE(console().find("Basin 3: area in contr.file: 9 <-> zone-grid 10 (adjusted "
                             "to the latter)"),
              std::string::npos);
    EXPECT_DOUBLE_EQ(e->GetArea(), 10.0);
    // Weight 0 belongs to the element's own zone, weights 1 and 2 to its channels. Their sum is
    // the factor, not 1, so the factor is already contained in the routed millimetres.
    EXPECT_DOUBLE_EQ(e->GetWeight(0) + e->GetWeight(1) + e->GetWeight(2), 0.8);
    // ComputeAreaShares writes back into the shared arrays: the entry of subbasin 3 now covers its
    // own zone and both tributaries, 0.2 + 0.5 + 0.3 = 1.0, and its factor is stored beside it.
    EXPECT_DOUBLE_EQ(areas.relA[3], 1.0);
    EXPECT_EQ(areas.fac[3], 0.8);
    const std::vector<double> runoff = {1.0, 2.0, 0.5};
    for (int c = 1; c <= 3; ++c) sRow[c] = runoff[c - 1];
    Bind({e.get()});
    Settle({e.get()}, runoff);
    // f (0.5 * 1 + 0.3 * 2 + 0.2 * 0.5) / 1, and f cancels in m3/s.
    EXPECT_NEAR(S()[0][3], 0.8 * 1.2, 1e-9);
    // Dividing the area by the factor gives 10 / 0.8 = 12.5 km2. Then 0.96 mm on 12.5 km2 is the
    // same water as 1.2 mm on 10 km2, about 3.33 m3/s for a step of 60 minutes.
    EXPECT_NEAR(e->ConvertToDischarge(S()[0][3], e->GetArea() / e->GetFactor()),
                kTotalArea * 1.2 * 16.6666667 / 60.0, 1e-9);
    // W holds one value per sub-interval k, counted from 1. In the steady state each of them
    // equals the value of the whole step.
    for (int k = 1; k <= nsub; ++k) EXPECT_NEAR(W()[0][k][3], 0.8 * 1.2, 1e-9);
}

// The element takes the zone grid's area (10 km2), reported only when the
// control file's differs by more than 0.001 km2: its outflow in m3/s is then
// the runoff of that area, whatever the control file gave.
TEST_F(RoutingElement, TakesTheZoneGridsArea) {
    struct Case {
        double controlArea;  // [km2]
        bool reported;
    };
    // The differences from the zone grid's 10 km2 are 1, 0.0005 and 0, so just the first exceeds
    // the limit of 0.001 and is reported.
    for (const Case& c : {Case{9.0, true}, Case{9.9995, false}, Case{10.0, false}}) {
        SCOPED_TRACE(c.controlArea);
        consoleStream.str("");
        // The shares must be set again for each case, because ComputeAreaShares of the previous
        // case has replaced the entry of subbasin 3 with its accumulated share. Without this the
        // second case would start from 1.0 instead of 0.2.
        areas.relA = {kTotalArea, 0.5, 0.3, 0.2};
        areas.fac = {1.0, 1.0, 1.0, 1.0};
        MakeArrays(2, 0);
        auto e = Make(Values(3, c.controlArea, 1.0, 2, 0, 0));
        e->SetChannelParams(1, 1, {}, nsub, 0, Channel());
        e->SetChannelParams(2, 2, {}, nsub, 0, Channel());
        e->ComputeAreaShares();
        EXPECT_EQ(console().find("(adjusted to the latter)") != std::string::npos, c.reported)
            << console();
        EXPECT_DOUBLE_EQ(e->GetArea(), 10.0);
        const std::vector<double> runoff = {1.0, 1.0, 1.0};
        for (int k = 1; k <= 3; ++k) sRow[k] = runoff[k - 1];
        Bind({e.get()});
        Settle({e.get()}, runoff);
        // With 1 mm everywhere and a factor of 1 the outflow is 10 * 16.6666667 / 60, about 2.78
        // m3/s, in all three cases. Using the control file's 9 km2 would give 2.5 m3/s.
        EXPECT_NEAR(e->ConvertToDischarge(S()[0][3], e->GetArea() / e->GetFactor()),
                    kTotalArea * 16.6666667 / 60.0, 1e-9);
    }
}

// Channel 1 names subbasin 3 itself, whose area is already counted as the own zone. Its weight is
// therefore 0, and the other two are shares of 0.2 + 0.5 = 0.7, so that no area counts twice.
TEST_F(RoutingElement, OwnZoneAsTributaryHasNoWeight) {
    MakeArrays(1, 0);
    auto e = Make(Values(3, 10.0, 1.0, 2, 0, 0));
    e->SetChannelParams(1, 3, {}, nsub, 0, Channel());
    e->SetChannelParams(2, 1, {}, nsub, 0, Channel());
    e->ComputeAreaShares();
    EXPECT_EQ(e->GetWeight(1), 0.0);
    EXPECT_DOUBLE_EQ(e->GetWeight(0), 0.2 / 0.7);
    EXPECT_DOUBLE_EQ(e->GetWeight(2), 0.5 / 0.7);
}

// A group routes one mean inflow through a single channel. With codes 1 and 2 the mean is (0.5 +
// 0.6) / 0.8 = 1.375 mm, and 0.8 * 1.375 + 0.2 * 0.5 gives the steady 1.2 mm. With code 1 alone it
// is 0.6 / 0.7, about 0.857 mm.
TEST_F(RoutingElement, GroupedTributariesRouteTheirAreaWeightedMean) {
    struct Case {
        const char* what;
        // Holds the codes that follow the first one. Code 1 is passed separately as the channel's
        // tributary, so an empty list means a group of one.
        std::vector<int> listed;
        double steady;  // outflow of subbasin 3 [mm]
    } cases[] = {
        {"SUMTRIB 1&2", {2}, (0.5 * 1.0 + 0.3 * 2.0 + 0.2 * 0.5) / 1.0},
        {"SUMTRIB 1 alone (empty list)", {}, (0.5 * 1.0 + 0.2 * 0.5) / 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        areas.relA = {kTotalArea, 0.5, 0.3, 0.2};
        areas.fac = {1.0, 1.0, 1.0, 1.0};
        MakeArrays(2, 0);
        // The control area follows the members: without subbasin 2 the element drains 0.5 + 0.2 of
        // 10 km2, which is 7 km2.
        auto e = Make(Values(3, 10.0 * (c.listed.empty() ? 0.7 : 1.0), 1.0, 0, 1, 0));
        e->SetChannelParams(1, 1, c.listed, nsub, 0, Channel());
        e->ComputeAreaShares();
        const std::vector<double> runoff = {1.0, 2.0, 0.5};
        for (int k = 1; k <= 3; ++k) sRow[k] = runoff[k - 1];
        Bind({e.get()});
        Step({e.get()}, runoff);
        // The group's mean replaces the first code's column for the step.
        const double mean = c.listed.empty() ? 1.0 : (0.5 * 1.0 + 0.3 * 2.0) / 0.8;
        // Checked after a single step and with a tight tolerance, because the mean is formed on
        // the inflow side and does not wait for the channel's delay.
        EXPECT_NEAR(W()[0][1][1], mean, 1e-12);
        Settle({e.get()}, runoff);
        EXPECT_NEAR(S()[0][3], c.steady, 1e-9);
    }
}

TEST_F(RoutingElement, InternalInflowsEnterInTheirOwnColumn) {
    // Inflow 1 constant 2 m3/s, inflow 2 intern (the column holds m3/s), both
    // over channel areas of 5 km2: 2 m3/s is 2 * 0.06 * 60 / 5 = 1.44 mm.
    MakeArrays(2, 2);
    // No tributary adds area here, so the element keeps the 0.2 * 10 = 2 km2 of its own zone,
    // while each inflow channel has its own area of 5 km2.
    auto e = Make(Values(3, 2.0, 1.0, 0, 0, 2));
    // The arguments name the channel first and the inflow second, then the mode, file, first data
    // row, constant value, column and start date. The constant is given in m3/s.
    e->SetInflowMode(1, 1, kInflowConstant, "", 0, 2.0, 0, 2001, 6, 1, 0);
    e->SetChannelParams(1, 1, {}, nsub, 0, Channel(20000.0, 5.0));
    e->SetInflowMode(2, 2, kInflowIntern, "", 0, 0.0, 0, 2001, 6, 1, 0);
    e->SetChannelParams(2, 2, {}, nsub, 0, Channel(20000.0, 5.0));
    e->ComputeAreaShares();
    Bind({e.get()});
    // Binding alone already fills the constant inflow's column in mm, before any step. The intern
    // column starts at 0 because nothing has written to it yet.
    EXPECT_DOUBLE_EQ(S()[0][4], 1.44);
    EXPECT_EQ(S()[0][5], 0.0);
    const std::vector<double> runoff = {0.0, 0.0, 0.5};
    for (int n = 0; n < 3000; ++n) {
        // The step converts this column to mm in place, so the discharge has to be written again
        // before each step. Otherwise the 2.16 mm left by the last step would be taken for m3/s
        // and converted once more.
        sRow[5] = 3.0;  // m3/s, as an abstraction upstream would write it
        Step({e.get()}, runoff);
        EXPECT_DOUBLE_EQ(S()[0][4], 1.44);
    }
    // 3 m3/s over 5 km2 gives 2.16 mm. The outflow then rescales both inflows from 5 to the
    // element's 2 km2: 0.5 + 3.6 * 2.5 = 9.5 mm.
    EXPECT_NEAR(S()[0][5], 3.0 * 0.06 * 60.0 / 5.0, 1e-12);
    // Own runoff plus both inflows over the element's 2 km2.
    EXPECT_NEAR(S()[0][3], 0.5 + (1.44 + 2.16) * 5.0 / 2.0, 1e-9);
}

// An observed value takes the place of the tributary's runoff at the channel inlet, converted from
// m3/s if needed: 2 * 60 / (16.6666667 * 5) = 1.44 mm. A negative observation counts as missing,
// so the computed 1 mm stays.
TEST_F(RoutingElement, ObservedTributaryInflowReplacesTheRunoff) {
    struct Case {
        const char* what;
        bool inDischarge;
        double observed;
        double expected;  // channel inflow [mm]
    } cases[] = {
        {"observed in mm", false, 0.7, 0.7},
        {"observed in m3/s over 5 km2", true, 2.0, 2.0 * 60.0 / (16.6666667 * 5.0)},
        {"negative observation keeps the runoff", false, -9999.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        areas.relA = {kTotalArea, 0.5, 0.3, 0.2};
        areas.fac = {1.0, 1.0, 1.0, 1.0};
        MakeArrays(1, 0);
        RoutingElementValues v = Values(3, 7.0, 1.0, 1, 0, 0);
        v.observedInDischarge = c.inDischarge;
        auto e = Make(v);
        // The 1 before the channel input switches observed inflow on for this channel; the other
        // tests pass 0.
        e->SetChannelParams(1, 1, {}, nsub, 1, Channel());
        e->ComputeAreaShares();
        // The current step is read from row 10 of the 21 rows. The others stay 0, which is a valid
        // observation, so reading a wrong row would show up as no outflow.
        std::vector<std::vector<double>> window(21, std::vector<double>(3, 0.0));
        std::vector<double*> rows;
        // The loop variable must be a reference, since the pointers have to lead into window
        // itself, which must not be resized while the element is bound to them.
        for (auto& row : window) rows.push_back(row.data());
        window[10][2] = c.observed;
        // Maps subbasin 1 to column 2 of the window; 0 stands for the subbasins that have no
        // observations here.
        const std::vector<int> obsColumn = {0, 2, 0, 0};
        Bind({e.get()}, rows.data(), obsColumn.data());
        const std::vector<double> runoff = {1.0, 0.0, 0.0};
        for (int n = 0; n < 3000; ++n) Step({e.get()}, runoff);
        // The own zone yields no runoff, so the outflow is the channel inflow times the
        // tributary's weight 0.5 / 0.7. For 1.44 mm that is about 1.03 mm.
        EXPECT_NEAR(S()[0][3], c.expected * 0.5 / 0.7, 1e-9);
    }
}

TEST_F(RoutingElement, ConversionsAreInverseUpToTheirConstants) {
    MakeArrays(1, 0);
    auto e = Make(Values(3, 10.0, 1.0, 0, 0, 0));
    // 16.6666667 * 0.06 = 1.000000002.
    EXPECT_NEAR(e->ConvertToMm(e->ConvertToDischarge(1.0, 7.0), 7.0), 1.000000002, 1e-15);
    // One m3/s during 60 minutes is 3600 m3, which spread over 3.6 km2 is 1 mm.
    EXPECT_DOUBLE_EQ(e->ConvertToMm(1.0, 3.6), 1.0);
    // The flows weight the concentrations by magnitude: (2 * 1 + 4 * 3) / (1 + 3) = 3.5. With the
    // sign kept it would be 5. When both flows are 0 the result is 0 rather than a division by
    // zero.
    EXPECT_EQ(e->MixConcentration(2.0, 4.0, -1.0, 3.0), 3.5);
    EXPECT_EQ(e->MixConcentration(2.0, 4.0, 0.0, 0.0), 0.0);
}

// Without channels there is no delay, so the runoff of subbasin 2 appears unchanged after one
// step. The storage maximum handed in also comes back unchanged, as no channel can raise it.
TEST_F(RoutingElement, ElementWithoutChannelsPassesItsRunoffOn) {
    MakeArrays(3, 0);
    auto e = Make(Values(2, 3.0, 1.0, 0, 0, 0));
    e->ComputeAreaShares();
    Bind({e.get()});
    Step({e.get()}, {0.0, 4.0, 0.0});
    EXPECT_DOUBLE_EQ(S()[0][2], 4.0);
    EXPECT_EQ(e->GetMaxStorageElements(7), 7);
}

// Runs one external inflow through two stages: Open writes the file and searches the start row,
// StepAt reads the row of a given hour. Path and element outlive Open, so that later steps and
// message checks can use them.
class InflowFile : public RoutingElement {
  protected:
    // An element with one "extern" inflow read from `content`; returns the
    // failure code of SetInflowMode.
    int Open(const std::string& content, int row = 1, int column = 5, long day = 1) {
        MakeArrays(1, 1);
        path = dir / "inflow.txt";
        // Empty content writes no file, which is how the missing-file case is made.
        if (!content.empty()) WriteFile(path, content);
        element = Make(Values(3, 2.0, 1.0, 0, 0, 1));
        return CodeOf([&] {
            element->SetInflowMode(1, 1, kInflowExtern, path, row, 0.0, column, 2001, 6, day, 1);
        });
    }
    // Reads the inflow without routing it, then clears the three subbasin columns, so just the
    // value in column 4 is left to check. If reading fails, the clearing is skipped and the code
    // is returned.
    int StepAt(long hour) {
        return CodeOf([&] {
            element->ReadExternalInflows(S(), 2001, 6, 1, hour);
            sRow[1] = sRow[2] = sRow[3] = 0.0;
        });
    }
    std::string path;
    std::unique_ptr<routingclass> element;
};

const char* kInflow =
    "YY MM DD HH Q\n"
    "2001 6 1 1 3.6\n"
    "2001 6 1 2 -9999\n"
    "2001 6 1 3 7.2\n";

TEST_F(InflowFile, ValuesFollowTheStepsAndMissingOnesCountAsZero) {
    ASSERT_EQ(Open(kInflow), 0);
    element->SetChannelParams(1, 1, {}, nsub, 0, Channel(20000.0, 6.0));
    element->ComputeAreaShares();
    Bind({element.get()});
    // 3.6 m3/s over 6 km2 is 2.16 mm per hour.
    EXPECT_DOUBLE_EQ(S()[0][4], 3.6 * 0.06 * 60.0 / 6.0);
    // The factor 0.6 is 0.06 * 60 / 6. Hour 1 gives the same 2.16 mm that binding already showed,
    // so binding does not use up the first row. The -9999 of hour 2 becomes 0, and hour 3 gives
    // 4.32 mm.
    const double expected[] = {3.6 * 0.6, 0.0, 7.2 * 0.6};
    for (long hour = 1; hour <= 3; ++hour) {
        SCOPED_TRACE(hour);
        ASSERT_EQ(StepAt(hour), 0);
        EXPECT_DOUBLE_EQ(S()[0][4], expected[hour - 1]);
    }
    ClearConsole();
    // The file has three data rows, so the fourth step finds none and ends the run instead of
    // carrying on with 7.2.
    EXPECT_EQ(StepAt(4), kInflowEndFailure);
    EXPECT_NE(console().find("error reading from " + path +
                             " (or from its buffer) for inflow 1\nreached end of file!"),
              std::string::npos);
}

// Opening already checks the whole way to the start date. A short row before that date is refused
// although its value would never be used, and text in the first data line has a failure code of
// its own.
TEST_F(InflowFile, FailuresEndWithTheirCodeAndEntry) {
    struct Case {
        const char* what;
        std::string content;
        int row, column;
        long day;
        int code;
        std::string message;
    } cases[] = {
        {"missing file", "", 1, 5, 1, kInflowOpenFailure, "error opening {} for inflow 1"},
        {"row beyond the data", kInflow, 9, 5, 1, kInflowSearchFailure,
         "error searching in {} for row 9\nactual reached row: 3"},
        {"start date after the data", kInflow, 1, 5, 2, kInflowSearchFailure,
         "starting date 2.6.2001, 1. h in {} not found (search started at row 1)"},
        {"too few columns", kInflow, 1, 7, 1, kInflowSearchFailure,
         "there is not the required number of columns in {} for reading ZL[1] and the "
         "follwoing 0 tracer values starting from column 7"},
        {"a short row before the start date", "x\n2001 5 1 1 3\n2001 5 1 2\n2001 6 1 1 3\n", 1, 5,
         1, kInflowSearchFailure, "starting date 1.6.2001, 1. h in {} not found"},
        {"unreadable first data line", "x\n2001 6 1 1 abc\n", 1, 5, 1, kTimeSeriesFirstLineFailure,
         "error reading the first data line of {} for inflow 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearConsole();
        // Removes the file of the case before, so the missing-file case does not depend on its
        // place in the list.
        std::filesystem::remove(dir / "inflow.txt");
        EXPECT_EQ(Open(c.content, c.row, c.column, c.day), c.code);
        // The path is known once Open has set it, so the placeholder is filled in afterwards. One
        // placeholder per message is replaced.
        std::string message = c.message;
        message.replace(message.find("{}"), 2, path);
        EXPECT_NE(console().find(message), std::string::npos) << console();
    }
}

TEST_F(InflowFile, StepsCheckDatesAndRows) {
    // The second row lacks its value, yet opening succeeds because the start date is found in the
    // first row. The short row is noticed when its own hour is due.
    ASSERT_EQ(Open("x\n2001 6 1 1 3\n2001 6 1 2\n"), 0);
    EXPECT_EQ(StepAt(2), kInflowDateMismatch);
    EXPECT_NE(console().find("error comparing dates in " + path +
                             ":\n     read: 2001.6.1, 1. h,\nshould be: 2001.6.1, 2. h.\n"),
              std::string::npos);
    // This succeeds because the date mismatch above did not consume the row: hour 1 is still
    // waiting in the buffer.
    ASSERT_EQ(StepAt(1), 0);
    // The next row cannot be read: the run ends rather than repeat a value.
    EXPECT_EQ(StepAt(2), kInflowEndFailure);
    EXPECT_NE(console().find("for inflow 1\na row cannot be read!"), std::string::npos);
}

TEST_F(RoutingElement, TableParametersAndAllocationFailures) {
    MakeArrays(1, 0);
    auto e = Make(Values(3, 10.0, 1.0, 1, 0, 0));
    ChannelInput bad = Channel();
    // Nothing but qmax differs from the accepted default channel, so failure 17 comes from this
    // value.
    bad.qmax = 0.5;
    EXPECT_EQ(CodeOf([&] { e->SetChannelParams(1, 1, {}, nsub, 0, bad); }), 17);
    EXPECT_NE(console().find("values for min/max specific discharge and/or discharge and "
                             "time interval splitting   \nnot found in control file"),
              std::string::npos);
    ChannelInput huge = Channel();
    // The number of table intervals follows n, so this asks for far more memory than can be
    // allocated. The failure arrives as code 1 with a console entry.
    huge.n = 1e12;
    ClearConsole();
    EXPECT_EQ(CodeOf([&] { e->SetChannelParams(1, 1, {}, nsub, 0, huge); }), 1);
    EXPECT_NE(console().find("memory allocation error 1017 "), std::string::npos);
    ClearConsole();
    // The element was made with a single channel, so index 2 is refused before its parameters are
    // taken.
    EXPECT_EQ(CodeOf([&] { e->SetChannelParams(2, 1, {}, nsub, 0, Channel()); }), 103);
    EXPECT_NE(console().find("routing: TG 3 has no routing channel 2"), std::string::npos);
}

TEST_F(RoutingElement, WqTableFilesAreWrittenToTheWorkingDirectory) {
    MakeArrays(1, 1);
    auto e = Make(Values(3, 10.0, 1.0, 1, 0, 1));
    ChannelInput c;
    c.kh = 2.0;
    // The negative constant is not printed as it stands: the table below shows 0.01 h for the
    // flood plain.
    c.kv = -1.0;
    c.Bm = 10.0;
    c.Bf = 40.0;
    c.hb = 0.5;
    c.km = 30.0;
    c.kf = 15.0;
    c.I = 0.001;
    c.L = 12000.0;
    c.A = 150.0;
    c.qmin = 2.0;
    c.qmax = 2000.0;
    // Three intervals give four table rows. From 2 to 2000 l/s/km2 each row grows by the cube root
    // of 1000, that is 10, and row 1 has Q = 2 * 150 / 1000 = 0.30 m3/s.
    c.n = 3.0;
    e->SetChannelParams(1, 2, {}, 2, 0, c);
    e->SetInflowMode(2, 1, kInflowConstant, "", 0, 1.0, 0, 2001, 6, 1, 0);
    // The same input object is reused for the inflow channel. The first table must still show
    // 12000 m and 150 km2, so changing the object here must not reach channel 1.
    c.L = 500.0;
    c.A = 3.0;
    e->SetChannelParams(2, 1, {}, 2, 0, c);
    const std::filesystem::path before = std::filesystem::current_path();
    // WriteWqTables takes no directory and writes relative names, so the working directory is
    // moved to the test's own and put back before the files are read.
    std::filesystem::current_path(dir.path());
    e->WriteWqTables();
    std::filesystem::current_path(before);
    // The suffix is the tributary's code 2, not its channel index 1. Likewise the inflow file
    // below is numbered by inflow 1, though it belongs to channel 2.
    EXPECT_EQ(ReadFile(dir / "wq_table.002"),
              "waterlevel-discharge-table for the channel of subbasin 2 to the outlet of "
              "subbasin 3\n"
              "input parameters from the control file:\n"
              "------------------------------------------\n"
              "storage constant mean channel [h] :    2.00\n"
              "storage constant flood plain [h]  :    0.01\n"
              "width of the mean channel [m]     :   10.00\n"
              "width of flood plains  [m]        :   40.00\n"
              "depth of mean channel  [m]        :    0.50\n"
              "Manning-coef. mean chan[m^(1/3)/s]:   30.00\n"
              "Manning-ceof. flood pl.[m^(1/3)/s]:   15.00\n"
              "slope angle            [1/1]      :  0.0010\n"
              "channel length         [m]        : 12000.0\n"
              "catchment area         [km^2]     :  150.00\n"
              "min. specific disch.   [l/s/km^2] :     2.0\n"
              "max. specific disch.   [l/s/km^2] :  2000.0\n"
              "intervals for w-q-table[-]        :       4\n"
              "sub-intervals (time)   [-]        :       2  \n"
              "number of sub-channels            :      12\n"
              "total number of storage elements  :      50  \n"
              "-------------------------------------------------------------------------------\n"
              "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n"
              "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n"
              "-------------------------------------------------------------------------------\n"
              "  1  0.007    2.0    0.30   0.13  0.00  0.23   0.23   0.00  14.24    2   0.000\n"
              "  2  0.072   20.0    3.00   0.52  0.03  0.57   0.57   0.04   5.87    0   0.012\n"
              "  3  0.720  200.0   30.00   1.42  0.91  0.71   1.01   0.43   4.69    0   0.522\n"
              "  4  7.200 2000.0  300.00   5.10  4.60  1.33   1.76   1.14   2.51    0   0.701\n");
    const std::string zl = ReadFile(dir / "wq_tabZL.001");
    EXPECT_EQ(zl.substr(0, zl.find('\n')),
              "waterlevel-discharge-table for the channel of inflow 1 to the outlet of subbasin 3");
    EXPECT_NE(zl.find("number of sub-channels            :       3\n"
                      "total number of storage elements  :      11  \n"),
              std::string::npos);
    EXPECT_NE(zl.find("\n  4  7.200 2000.0    6.00   0.70  0.19  0.58   0.69   0.16   0.24    0   "
                      "0.197\n"),
              std::string::npos);
}

TEST_F(RoutingElement, ReleaseWritesTheTotalsAndTheChannels) {
    MakeArrays(2, 1);
    auto e = Make(Values(3, 10.0, 1.0, 1, 1, 1));
    e->SetChannelParams(1, 1, {}, nsub, 0, Channel(30000.0));
    e->SetChannelParams(2, 2, {}, nsub, 0, Channel(5000.0));
    e->SetInflowMode(3, 1, kInflowConstant, "", 0, 0.5, 0, 2001, 6, 1, 0);
    e->SetChannelParams(3, 1, {}, nsub, 0, Channel(8000.0, 2.0));
    e->ComputeAreaShares();
    for (int c = 1; c <= 3; ++c) sRow[c] = 0.3;
    Bind({e.get()});
    // Runoff that rises and falls, so delays and flood shares change.
    for (int n = 0; n < 2000; ++n) {
        // The eighth power gives short peaks between 0.05 and 4.05 mm with low flow in between.
        // One peak comes about every 63 steps, so the channels pass through roughly 32 floods.
        const double x = 0.05 + 4.0 * std::pow(std::sin(n * 0.05), 8);
        Step({e.get()}, {x, 2.0 * x, 0.5 * x});
    }
    // The totals are taken before the release, which frees the element's channels.
    const RoutingTotals t = e->GetTotals();
    EXPECT_GT(t.input, 0.0);
    // The booked amount must not be 0, or the balance below would hold without testing that term.
    // Input minus output minus the change in storage plus this amount has to vanish to within 1e-9
    // of the input.
    EXPECT_NE(t.booked, 0.0);
    EXPECT_LE(std::fabs(t.input - t.output - (t.storage - t.storageStart) + t.booked),
              1e-9 * t.input);
    ClearConsole();
    e->ReleaseModule();
    EXPECT_NE(console().find("routing TG 3: channel input "), std::string::npos);
    EXPECT_NE(console().find(" free memory TG 3, OL 1 (Subb. 1), OL 2 (Subb. 2), (only ZL's), "
                             "--> ZLs... 1,, --> ALs..., --> SPs... Rest... ok"),
              std::string::npos)
        << console();
    // Release also resets the shared queue pointers of tributary 1 and of inflow 1 in column 4, so
    // nobody who looks there finds freed memory.
    EXPECT_EQ(queueRow[1], nullptr);
    EXPECT_EQ(queueRow[4], nullptr);
}

}  // namespace

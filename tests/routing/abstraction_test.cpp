// Abstractions: the threshold rule against hand values, the unit words, the
// description failures, the time series of mode 5, the rule lookups, and in
// the routing module the external and internal deliveries, mode 8 from
// reservoirs and the links of internal abstractions and inflows.
#include "routing/al_class.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

#include "routing/abfluss.h"
#include "water/water_fixture.h"

namespace {

using quelmo_test::ReadFile;
using quelmo_test::WriteFile;

// Each test first builds `al` through Make and then calls Amount, LookUpRuleTable or EvaluateRules
// on it. The file names in the descriptions are resolved in the temporary directory `dir`.
class Abstraction : public quelmo_test::WaterBasin {
  protected:
    // An abstraction of an element of Ae / f = 50 km2 at dt = 60 min; the
    // failure code.
    int Make(const std::string& description, const std::string& rules = "") {
        // The rules file is written for every mode, because ReadRules below runs for threshold and
        // series descriptions too; those pass with no rules in it.
        WriteFile(dir / "rules.ctl", rules);
        try {
            // A fresh object drops the mode, series position, rules and link left by an earlier
            // Make of the same test.
            al = AL_class();
            al.InitAbstraction(log, 0, 1, 50.0, 1.0, 60.0, dir.path().string() + "/");
            // The offset 4 skips "AL" plus a blank and a one-digit number, so reading starts right
            // behind "AL 1"; a two-digit number would need another offset. The last four values
            // are the start date, 1 June 2001, hour 1, on which a series must have a record.
            al.ReadDescription(1, description, description.find("AL") + 4, 2001, 6, 1, 1);
            std::FILE* file = std::fopen((dir / "rules.ctl").c_str(), "r");
            // ReadRules reports failure by throwing an int. The inner handler closes the file and
            // rethrows, so that the outer one can turn the code into the return value without
            // leaving the file open.
            try {
                al.ReadRules(file);
            } catch (int) {
                std::fclose(file);
                throw;
            }
            std::fclose(file);
        } catch (int code) {
            return code;
        }
        return 0;
    }
    // The amount for the available flow M and the running total t.
    double Amount(double M, double t, long month = 6, long day = 1, long hour = 1) {
        // `t` is a copy here, so the amount that ComputeAmount adds to the running total is lost;
        // tests that check the total call ComputeAmount directly. The null pointer stands for the
        // flow rows, which an unlinked abstraction does not need.
        return al.ComputeAmount(nullptr, t, M, 2001, month, day, hour);
    }

    AL_class al;
};

// The wanted amount is x = fraction * (M - Qmin), taken from the full flow M and not from what is
// left: 0.5 * (10 - 2) = 4. The running total t only enters through d = M - t, which must not fall
// below Qmin. In the third case x = 7.2 would leave 7 - 7.2 < 2, so only 7 - 2 = 5 is taken.
TEST_F(Abstraction, ThresholdRuleByHand) {
    struct Case {
        double fraction;
        double t;
        double expected;
    };
    // M = 10, Qmin = 2, capacity 100 (mm).
    const Case cases[] = {
        {0.5, 0.0, 4.0},  // x = 4 leaves 6 >= Qmin
        {0.9, 0.0, 7.2},  // x = 7.2 leaves 2.8
        {0.9, 3.0, 5.0},  // d = 7, d - x < Qmin: d - Qmin
        {0.9, 9.0, 0.0},  // d = 1 below Qmin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        ASSERT_EQ(Make("AL 1 (mode = intern 2 " + std::to_string(c.fraction) + " 100 mm)"), 0)
            << console();
        // ComputeAmount adds its result to the total it is given, so each case works on its own
        // copy, and the second check below verifies that addition.
        double t = c.t;
        EXPECT_NEAR(al.ComputeAmount(nullptr, t, 10.0, 2001, 6, 1, 1), c.expected, 1e-12);
        EXPECT_NEAR(t, c.t + c.expected, 1e-12);
    }
    // The capacity caps the amount.
    ASSERT_EQ(Make("AL 1 (mode = intern 2 0.5 3 mm)"), 0);
    // Uncapped, the rule would give 0.5 * (10 - 2) = 4.
    EXPECT_DOUBLE_EQ(Amount(10.0, 0.0), 3.0);
}

TEST_F(Abstraction, UnitWordsAndModeWords) {
    struct Case {
        std::string description;
        int mode;
        // 1 m3/s for 3600 s is 3600 m3; spread over 5e7 m2 this is 7.2e-5 m, or 0.072 mm.
        double qmin;  // [mm per step]
    };
    // 1 m3/s over 50 km2 in 60 min is 0.072 mm.
    const Case cases[] = {
        {"AL 1 (mode = intern 1 0.5 1 m3/s)", kAbstractIntern, 0.072},
        {"AL 1 (mode = intern 1 0.5 1 m^3/s)", kAbstractIntern, 0.072},
        {"AL 1 (mode = extern out.txt 1 0.5 1 m3s)", kAbstractExtern, 0.072},
        {"AL 1 (mode = extern out.txt 1 0.5 1 mm)", kAbstractExtern, 1.0},
        {"AL 1 (mode = intern_with_rule)", kAbstractInternRule, 0.0},
        {"AL 1 (mode = extern_with_rule out.txt)", kAbstractExternRule, 0.0},
        {"AL 1 (mode = intern_with_rule_from_reservoir)", kAbstractFromReservoir, 0.0},
    };
    // The same rules are supplied for all cases, so that the three modes that look for their
    // section find it; the threshold modes are expected to work with it present.
    const std::string rules = "[abstraction_rule_abstraction_1]\n2\n0 0\n10 5\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        ASSERT_EQ(Make(c.description, rules), 0) << console();
        EXPECT_EQ(al.GetMode(), c.mode);
        EXPECT_NEAR(al.GetQmin(), c.qmin, 1e-12);
        // Rule modes carry no thresholds, so capacity and fraction are compared only for the
        // others. These use 1 for both Qmin and capacity, hence the shared expected value.
        if (c.qmin > 0.0) {
            EXPECT_NEAR(al.GetCapacity(), c.qmin, 1e-12);
            EXPECT_EQ(al.GetFraction(), 0.5);
        }
    }
    ASSERT_EQ(Make("AL 1 (mode = extern out.txt 1 0.5 1 mm)"), 0);
    // Earlier cases already opened the same out.txt, so this exact comparison also shows that each
    // new description starts the file again instead of appending. The header takes three lines,
    // which the balance test further down skips.
    EXPECT_EQ(ReadFile(dir / "out.txt"),
              "YY\tMM\tDD\tHH\tm^3/s\nabstraction_1\nYY\tMM\tDD\tHH\tm^3/s\n");
}

TEST_F(Abstraction, DescriptionFailures) {
    // The first record lies one hour before the start date, so a successful start has to search
    // past it.
    WriteFile(dir / "series.txt", "YY MM DD HH q\n2001 6 1 0 1\n2001 6 1 1 2\n");
    const std::string series = dir / "series.txt";
    struct Case {
        const char* what;
        std::string description;
        std::string rules;
        int code;
        std::string message;
    };
    // Code 44 stands for an unreadable description, 37 for a file that cannot be opened, 38 for a
    // series without the needed column or date, and 34 for a missing rule section. The "start
    // date" case is the counterpart that must succeed.
    const std::vector<Case> cases = {
        {"mode word", "AL 1 (mode = pumped 1 1 1 mm)", "", 44,
         "the modus \"pumped\" is not supported for abstraction 1"},
        {"threshold values", "AL 1 (mode = intern 1 x 1 mm)", "", 44,
         "Qmin, fraction, capacity and the unit cannot be read"},
        {"output file", "AL 1 (mode = extern no/dir/out.txt 1 1 1 mm)", "", 37,
         "for abstraction 1"},
        {"input file", "AL 1 (mode = from_file input_file = nofile.txt = 0 = out.txt)", "", 37,
         "error opening nofile.txt for abstraction 1"},
        {"start date", "AL 1 (mode = from_file input_file = " + series + " = 0 = out.txt)", "", 0,
         ""},
        {"column outside the values",
         "AL 1 (mode = from_file input_file = " + series + " = 1 = out.txt)", "", 38,
         "column 1 is not among the 1 values of "},
        {"rule section", "AL 1 (mode = extern_with_rule out.txt)", "[other]\n", 34,
         "section [abstraction_rule_abstraction_1] not found in control file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the console keeps a message of an earlier case from satisfying the search
        // below.
        consoleStream.str("");
        EXPECT_EQ(Make(c.description, c.rules), c.code) << console();
        if (!c.message.empty()) {
            EXPECT_NE(console().find(c.message), std::string::npos);
        }
    }
    // The only record is a day after the start date, so no record can be matched and the
    // description is refused.
    WriteFile(dir / "late.txt", "YY MM DD HH q\n2001 6 2 0 1\n");
    consoleStream.str("");
    EXPECT_EQ(Make("AL 1 (mode = from_file input_file = " + std::string(dir / "late.txt") +
                   " = 0 = out.txt)"),
              38);
    EXPECT_NE(console().find("starting date 1.6.2001, 1. h in "), std::string::npos) << console();
}

TEST_F(Abstraction, SeriesIsDateCheckedAndKeepsItsLastValue) {
    // 1 m3/s is 0.072 mm over 50 km2; a missing value counts as 0.
    WriteFile(dir / "series.txt",
              "YY MM DD HH q\n2001 6 1 0 9\n2001 6 1 1 1\n2001 6 1 2 -9999\n2001 6 1 3 2\n");
    ASSERT_EQ(Make("AL 1 (mode = from_file input_file = " + std::string(dir / "series.txt") +
                   " = 0 = out.txt)"),
              0)
        << console();
    // The value 0.072 belongs to the record of hour 1. Had the series stayed on its first record,
    // the 9 m3/s there would give 0.648. The next call, with hour 1, must still see the same
    // record.
    EXPECT_NEAR(Amount(10.0, 0.0, 0, 0, 0), 0.072, 1e-12);  // initial pass: no move
    EXPECT_NEAR(Amount(10.0, 0.0, 6, 1, 1), 0.072, 1e-12);
    EXPECT_EQ(Amount(10.0, 0.0, 6, 1, 2), 0.0);
    EXPECT_NEAR(Amount(10.0, 0.0, 6, 1, 3), 0.144, 1e-12);
    // Past the end the last value repeats, with one warning.
    EXPECT_NEAR(Amount(10.0, 0.0, 6, 1, 4), 0.144, 1e-12);
    EXPECT_NEAR(Amount(10.0, 0.0, 6, 1, 5), 0.144, 1e-12);
    // The series asks for 0.144 mm, but only 0.1 mm flows.
    EXPECT_NEAR(Amount(0.1, 0.0, 6, 1, 6), 0.1, 1e-12);  // at most what flows
    // Equal first and last positions mean that the text occurs at most once; they would also be
    // equal if it were absent, which the next check rules out.
    EXPECT_EQ(console().find("has ended"), console().rfind("has ended"));
    EXPECT_NE(console().find("has ended"), std::string::npos);
    // A new object puts the series back on hour 1, so the call for hour 5 below meets a record of
    // another date.
    ASSERT_EQ(Make("AL 1 (mode = from_file input_file = " + std::string(dir / "series.txt") +
                   " = 0 = out.txt)"),
              0);
    try {
        Amount(10.0, 0.0, 6, 1, 5);
        ADD_FAILURE() << "a record of another date must end the run";
    } catch (int code) {
        EXPECT_EQ(code, 36);
    }
    EXPECT_NE(console().find("error comparing dates in "), std::string::npos);
}

TEST_F(Abstraction, RuleLookupsAndNoNegativeAmount) {
    // 0.1 x between 0 and 100 m3/s in column 1 (day 1), 0.2 x from day 181.
    const std::string rules = "[abstraction_rule_abstraction_1]\n2 1 181\n0 0 0\n100 10 20\n";
    // The first row holds the number of table rows, then the days from which the columns apply;
    // each further row is a flow in m3/s followed by one value per column. The second column is
    // tested on 30 June, since 31 + 28 + 31 + 30 + 31 + 30 = 181.
    ASSERT_EQ(Make("AL 1 (mode = extern_with_rule out.txt)", rules), 0) << console();
    // 50 m3/s over 50 km2 is 3.6 mm; 1 January: 5 m3/s = 0.36 mm.
    double t = 0.0;
    EXPECT_NEAR(al.ComputeAmount(nullptr, t, 3.6, 2001, 1, 1, 1), 0.36, 1e-6);
    // LookUpRuleTable takes the flow in m3/s, while ComputeAmount takes it in mm; both return mm
    // per step.
    EXPECT_NEAR(al.LookUpRuleTable(nullptr, 2001, 1, 1, 1, 50.0), 0.36, 1e-12);
    // Day 181: 10 m3/s.
    EXPECT_NEAR(al.LookUpRuleTable(nullptr, 2001, 6, 30, 1, 50.0), 0.72, 1e-12);
    // Weights extrapolated after the last key and negative values give 0, not a gain.
    ASSERT_EQ(Make("AL 1 (mode = intern_with_rule)",
                   "[abstraction_rule_abstraction_1]\n2 1 2\n0 0 0\n100 10 -50\n"),
              0);
    // At the key 50 the columns give 5 on day 1 and -25 on day 2, so day 365 lies far on the
    // negative side and the result is cut off at 0.
    EXPECT_EQ(al.LookUpRuleTable(nullptr, 2001, 12, 31, 1, 50.0), 0.0);
    ASSERT_EQ(Make("AL 1 (mode = extern out.txt -5 0.5 -3 mm)"), 0);
    // The rule gives 0.5 * (10 + 5) = 7.5, the capacity lowers it to -3, and the lower bound
    // raises it to 0. Without that bound the abstraction would add water.
    EXPECT_EQ(Amount(10.0, 0.0), 0.0);
    WriteFile(dir / "neg.txt", "YY MM DD HH q\n2001 6 1 1 -4\n");
    ASSERT_EQ(Make("AL 1 (mode = from_file input_file = " + std::string(dir / "neg.txt") +
                   " = 0 = out.txt)"),
              0);
    EXPECT_EQ(Amount(10.0, 0.0), 0.0);
    // Mode 8 by volume, weekdays and hours: 1 January 2001 is a Monday.
    ASSERT_EQ(Make("AL 1 (mode = intern_with_rule_from_reservoir)",
                   "[abstraction_rule_abstraction_1]\n2\n0 0\n1e6 4\nWeekDays = 12345\n"
                   "start_hour = 6\nstop_hour = 18\n"),
              0);
    // Half of 1e6 m3 gives half of 4. Unlike LookUpRuleTable, EvaluateRules returns m3/s and not
    // mm.
    EXPECT_NEAR(al.EvaluateRules(nullptr, 2001, 1, 1, 12, 5e5), 2.0, 1e-12);
    // Hour 20 lies outside the window from 6 to 18, so the volume no longer matters.
    EXPECT_EQ(al.EvaluateRules(nullptr, 2001, 1, 1, 20, 5e5), 0.0);
    EXPECT_EQ(al.EvaluateRules(nullptr, 2001, 1, 6, 12, 5e5), 0.0);  // a Saturday
}

// A linked abstraction keeps its value and the flow at the limit column
// within TargetCap; without TargetCap (-1) it abstracts nothing.
TEST_F(Abstraction, TargetCapLimitsALinkedAbstraction) {
    // 0.1 x up to 100 m3/s: 5 m3/s at a flow of 50 m3/s.
    const std::string byFlow = "[abstraction_rule_abstraction_1]\n2\n0 0\n100 10\n";
    // 0.72 mm per hour over 50 km2 at the limit column is 10 m3/s.
    std::vector<double> row = {0.0, 0.72};
    // The flow at the limit is found in column 1 of a row of step values for the table lookup, but
    // in a nested queue for mode 8. Both layouts are built by hand with the same 0.72 mm, so both
    // paths must reach the same result.
    std::vector<double*> S = {row.data()};
    std::vector<double> queue = {0.0, 0.72, 0.0};
    // Column 0 is null on purpose: only column 1 may be read.
    std::vector<double*> queueColumns = {nullptr, queue.data()};
    std::vector<double**> queues = {queueColumns.data()};
    struct Case {
        std::string cap;
        double expected;  // [m3/s]
    };
    // The room left at the limit is the cap minus the 10 m3/s already flowing there. A cap of 12
    // leaves 2, less than the 5 of the rule; 100 leaves 90, so the rule decides; 8 leaves nothing.
    const Case cases[] = {
        {"TargetCap = 12\n", 2.0}, {"TargetCap = 100\n", 5.0}, {"TargetCap = 8\n", 0.0}, {"", 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cap);
        ASSERT_EQ(Make("AL 1 (mode = intern_with_rule)", byFlow + c.cap), 0) << console();
        // The link has to follow Make, which replaces the object and with it any earlier link.
        al.ConnectInternalInflow(2, 1, 30.0, 1.0, 50.0);
        EXPECT_NEAR(al.LookUpRuleTable(S.data(), 2001, 6, 1, 1, 50.0), c.expected * 0.072, 1e-6);
        // All weekdays and hours are allowed, so that only the cap can reduce the amount. The key
        // 50 is now a volume, and the table again gives 5 m3/s.
        ASSERT_EQ(Make("AL 1 (mode = intern_with_rule_from_reservoir)",
                       "[abstraction_rule_abstraction_1]\n2\n0 0\n100 10\nWeekDays = 1234567\n"
                       "start_hour = 0\nstop_hour = 23\n" +
                           c.cap),
                  0);
        al.ConnectInternalInflow(2, 1, 30.0, 1.0, 50.0);
        EXPECT_NEAR(al.EvaluateRules(queues.data(), 2001, 6, 1, 1, 50.0), c.expected, 1e-6);
        // Unlinked, the cap does not apply.
        ASSERT_EQ(Make("AL 1 (mode = intern_with_rule)", byFlow + c.cap), 0);
        EXPECT_NEAR(al.LookUpRuleTable(S.data(), 2001, 6, 1, 1, 50.0), 5.0 * 0.072, 1e-6);
    }
}

// --- In the routing module ----------------------------------------------

std::string Values(double length, double area) {
    // The text continues an open "(mode = intern" and closes the bracket and the line itself, so
    // callers must not add either.
    return " (kh=2 kv=4 Bm=5 Bf=20 hb=0.3 km=30 kf=10 I=0.002 L=" + std::to_string(length) +
           " A=" + std::to_string(area) + ")\n";
}

// Five subbasins of 1 km2 cells: codes 1 (3 cells), 2 (3), 3 (3), 4 (2), 5 (4).
class AbstractionNetwork : public quelmo_test::WaterBasin {
  protected:
    AbstractionNetwork() {
        MakeBasin(3, 5, {1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 5, 5, 5, 5, 1});
        // Entry 0 holds the whole basin, 15 cells of 1 km2, while the entries from 1 on hold
        // shares of it.
        table[0].relativeArea = 15.0;
        for (std::size_t i = 1; i < table.size(); ++i) table[i].relativeArea = table[i].area / 15.0;
        // Subbasin codes index the row directly, so Runoff fills places 1 to 5 and leaves 0 alone.
        runoffRow.assign(7, 0.0);
        // Both row pointers lead to the same storage, so the module sees the current runoff
        // whichever row it reads. The vector must not be resized afterwards, or these pointers
        // would dangle.
        runoffRows = {runoffRow.data(), runoffRow.data()};
    }

    int Start(const std::string& descriptions, const std::string& rules = "") {
        WriteFile(dir / "run.ctl",
                  "[output_interval]\n24\n0\n0\n0\n[routing_model]\n1\n60\n1 2000 10 2\n"
                  "q.stat 2001\nnone.txt\n0\n0\n" +
                      descriptions + "end of the descriptions\n" + rules);
        ModuleArguments a = Arguments();
        a.endYear = 2001;
        a.endMonth = 6;
        a.endDay = 1;
        a.endHour = 1;
        a.cellsize = 1000.0;
        // The constructor reports failure through this reference, the initialisation calls below
        // by throwing an int. Start returns either as its result, and 0 means that the module is
        // ready for Step.
        int error = 0;
        module = std::make_unique<abflussmodellklasse>(error, log, registry.Entries(),
                                                       registry.Size(), a, 0);
        if (error != 0) return error;
        // The rows need the values of step 0 before the module receives the pointers and
        // initialises its routing from them.
        Runoff(0);
        try {
            module->InitLakeGrids(false);
            module->SetSubbasinRunoff(runoffRows.data());
            module->InitRouting();
            module->SetInitialized(1);
        } catch (int code) {
            return code;
        }
        return 0;
    }
    // The runoff in mm stays between 0.05 and 3.05. The eighth power turns the sine into short
    // peaks without negative values, and adding i shifts the peak from one subbasin to the next.
    void Runoff(long n) {
        for (int i = 0; i < 5; ++i)
            runoffRow[static_cast<std::size_t>(i) + 1] =
                0.05 + 3.0 * std::pow(std::sin(0.05 * static_cast<double>(n) + i), 8);
    }
    // Step n (hourly from 1 June 2001, 1 h).
    void Step(long n) {
        // The new runoff must be in place before TimeStep reads it. Step 0 ends at hour 1 of day 1
        // and step 23 at hour 0 of day 2; the month is fixed, so n may not pass the end of June.
        Runoff(n);
        module->TimeStep((n + 1) % 24, 1 + (n + 1) / 24, 6, 2001);
    }

    std::unique_ptr<abflussmodellklasse> module;
    std::vector<double> runoffRow;
    std::vector<double*> runoffRows;
};

// External modes take the water out of the basin: the outlet's volume and
// the abstracted volume add up to the input.
TEST_F(AbstractionNetwork, ExternalModesBalanceOutletAndFile) {
    std::string series = "YY MM DD HH q\n";
    // Record n has the date of step n - 1, so the 72 steps below use records 1 to 72, and the rest
    // keep the series from running out.
    for (int n = 1; n <= 80; ++n)
        series += "2001 6 " + std::to_string(1 + n / 24) + " " + std::to_string(n % 24) + " " +
                  std::to_string(0.2 + 0.01 * (n % 7)) + "\n";
    WriteFile(dir / "series.txt", series);
    const std::string rules = "[abstraction_rule_abstraction_1]\n2\n0 0\n100 50\n";
    const std::string modes[] = {
        "extern out.txt 0.2 0.5 0.8 mm",
        "from_file input_file = " + std::string(dir / "series.txt") + " = 0 = out.txt",
        "extern_with_rule out.txt",
    };
    for (const std::string& mode : modes) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(Start("TG 1 (AE=3, AK=1)\nAL 1 (mode = " + mode + ")\n", rules), 0) << console();
        double** S = module->GetStepValues();
        double input = 0.0, outlet = 0.0, taken = 0.0;
        for (long n = 0; n < 72; ++n) {
            Step(n);
            input += runoffRow[1] * 3.0 * 1000.0;  // mm over 3 km2 to m3
            outlet += S[0][1] * 3.0 * 1000.0;
            EXPECT_GE(S[0][1], 0.0);
        }
        // Rows may still wait in the module's buffers, so they are flushed before the file is
        // read.
        module->FlushBuffers();
        std::istringstream lines(ReadFile(dir / "out.txt"));
        std::string line;
        for (int i = 0; i < 3; ++i) std::getline(lines, line);
        int stored = 0;
        while (std::getline(lines, line)) {
            std::istringstream row(line);
            double y, m, d, h, q;
            row >> y >> m >> d >> h >> q;
            EXPECT_GE(q, 0.0);
            // The file holds m3/s, and one step lasts 3600 s.
            taken += q * 3600.0;
            ++stored;
        }
        EXPECT_EQ(stored, 72);
        // Without this lower bound the balance would also hold for an abstraction that never took
        // anything.
        EXPECT_GT(taken, 0.01 * input);
        // The file keeps six digits.
        EXPECT_LE(std::fabs(outlet + taken - input), 1e-5 * input);
        module->ReleaseModule();
    }
}

// An internal abstraction hands its water to the internal inflow of
// another element; the receiver takes it in the same step when it comes
// later, one step later when it comes first.
TEST_F(AbstractionNetwork, InternalAbstractionFeedsItsInflow) {
    const std::string source = "TG 1 (AE=3, AK=1)\nAL 1 (mode = intern 0.1 0.4 2 mm)\n";
    const std::string receiver = "TG 2 (AE=3, AK=1)\nZL 1 (mode = intern" + Values(8000, 2);
    for (bool receiverFirst : {false, true}) {
        SCOPED_TRACE(receiverFirst);
        ASSERT_EQ(Start(receiverFirst ? receiver + source : source + receiver), 0) << console();
        // Elements are numbered by their order in the control file, but the columns of S by
        // subbasin code. Swapping the descriptions therefore changes these indices, while S[0][1]
        // remains the source.
        routingclass& from = module->GetElement(receiverFirst ? 2 : 1);
        routingclass& to = module->GetElement(receiverFirst ? 1 : 2);
        double** S = module->GetStepValues();
        std::vector<double> lost;
        // Only the increase during the steps is compared, so input booked during initialisation
        // does not disturb the check.
        const double before = to.GetTotals().input;
        for (long n = 0; n < 60; ++n) {
            Step(n);
            // What is missing between the runoff of subbasin 1 and its outflow in the same step is
            // the abstracted volume in m3.
            lost.push_back((runoffRow[1] - S[0][1]) * 3.0 * 1000.0);
            EXPECT_GE(S[0][1], 0.0);
        }
        double sent = 0.0;
        // With the receiver first, the amount of the last step would arrive only in a step that is
        // no longer run, so 59 of the 60 values are summed. Adding on the left side avoids
        // subtracting from an unsigned size.
        for (std::size_t i = 0; i + (receiverFirst ? 1 : 0) < lost.size(); ++i) sent += lost[i];
        EXPECT_GT(sent, 0.0);
        EXPECT_NEAR(to.GetTotals().input - before, sent, 1e-8 * sent);
        EXPECT_EQ(from.GetAbstraction(1).GetReceivingZone(), to.GetZone());
        module->ReleaseModule();
    }
}

// With two reservoirs the last one alone drives the mode-8 abstraction:
// its water is taken once and delivered once.
TEST_F(AbstractionNetwork, ModeEightFromTheLastOfTwoReservoirs) {
    // 1e12 / 86400 is 11574074.07, so both reservoir tables are straight lines with the slope
    // 1/86400. The abstraction takes 0.5 m3/s per 1e6 m3: the starting volume 3e5 of the second
    // reservoir gives 0.15 m3/s, or 540 m3 per step.
    const std::string rules =
        "[abstraction_rule_reservoir_1]\n2\n0 0\n1e12 11574074.074074074\n"
        "[abstraction_rule_reservoir_2]\n2\n0 0\n1e12 11574074.074074074\n"
        "[abstraction_rule_abstraction_1]\n2\n0 0\n1e6 0.5\nWeekDays = 1234567\n"
        "start_hour = 0\nstop_hour = 23\n";
    ASSERT_EQ(Start("TG 1 (AE=3, AK=1)\nAL 1 (mode = intern_with_rule_from_reservoir)\n"
                    "SP 1 (file = sp1.txt V0 = 2e5 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 600)\n"
                    "SP 2 (file = sp2.txt V0 = 3e5 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 600)\n"
                    "TG 2 (AE=3, AK=1)\nZL 1 (mode = intern" +
                        Values(8000, 2),
                    rules),
              0)
        << console();
    routingclass& source = module->GetElement(1);
    routingclass& to = module->GetElement(2);
    SP_class& first = source.GetReservoir(1);
    SP_class& last = source.GetReservoir(2);
    double taken = 0.0, delivered = 0.0;
    const double before = to.GetTotals().input;
    for (long n = 0; n < 48; ++n) {
        // The volume is read before the step, because the balance below starts from it.
        const double V = last.GetVolume();
        Step(n);
        EXPECT_EQ(first.GetTerm(kTermAbstr), 0.0);
        const double a = last.GetTerm(kTermAbstr);
        EXPECT_GE(a, 0.0);
        // The terms are volumes per step, so the new volume must follow from the old one with the
        // abstraction subtracted exactly once.
        EXPECT_NEAR(last.GetVolume(), V - a + last.GetTerm(kTermQin) - last.GetTerm(kTermQout),
                    1e-6);
        EXPECT_NEAR(source.GetAbstraction(1).GetValue() * 3600.0, a, 1e-9);
        taken += a;
    }
    // The source is described before the receiver, so every amount arrives in the step that took
    // it and no last value has to be left out.
    delivered = to.GetTotals().input - before;
    EXPECT_GT(taken, 1e4);
    EXPECT_NEAR(delivered, taken, 1e-8 * taken);
}

// With a reservoir, the abstractions of modes 3 to 7 take from its volume
// before the step's balance; its Abstr term books what they took.
TEST_F(AbstractionNetwork, ExternalAbstractionTakesFromTheReservoir) {
    // The reservoir starts with 5000 m3, little more than eight steps at the full 600 m3, so
    // inflow has to refill it and the limit by the stored volume can come into play.
    ASSERT_EQ(Start("TG 1 (AE=3, AK=1)\nAL 1 (mode = extern out.txt 0 0.5 0.2 mm)\n"
                    "SP 1 (file = sp1.txt V0 = 5e3 C0 = 0 0 0 0 0 0 0 0 0)\n",
                    "[abstraction_rule_reservoir_1]\n2\n0 0\n1e12 11574074.074074074\n"),
              0)
        << console();
    routingclass& element = module->GetElement(1);
    SP_class& reservoir = element.GetReservoir(1);
    double taken = 0.0;
    for (long n = 0; n < 48; ++n) {
        const double V = reservoir.GetVolume();
        Step(n);
        const double a = element.GetAbstraction(1).GetStepAmount() * 3.0 * 1000.0;
        // The abstraction is booked at no more than the volume held before the step, which keeps
        // the reservoir from going negative.
        EXPECT_NEAR(reservoir.GetTerm(kTermAbstr), std::min(a, V), 1e-3);
        EXPECT_LE(a, V + 1e-3);
        EXPECT_GE(reservoir.GetVolume(), 0.0);
        EXPECT_NEAR(
            reservoir.GetVolume(),
            std::max(0.0, V - a) + reservoir.GetTerm(kTermQin) - reservoir.GetTerm(kTermQout),
            1e-5);  // the conversions agree to 2e-9
        taken += a;
    }
    // 0.2 mm over 3 km2 per step at most: 600 m3.
    EXPECT_GT(taken, 48 * 500.0);
}

TEST_F(AbstractionNetwork, LinkChecks) {
    const std::string zl = "ZL 1 (mode = intern" + Values(8000, 2);
    const std::string al = "AL 1 (mode = intern 0 0.5 1 mm)\n";
    struct Case {
        const char* what;
        std::string descriptions;
        int code;
        const char* message;
    };
    // An AL and a ZL belong together when they carry the same number, and each pair must be one to
    // one and in different elements. The codes 300 to 303 stand for the four ways to break this.
    // The messages are compared letter by letter, spelling included, so a change of wording has to
    // be made here as well.
    const std::vector<Case> cases = {
        {"inflow taken twice",
         "TG 1 (AE=3, AK=1)\n" + al + "TG 2 (AE=3, AK=1)\n" + zl + "TG 3 (AE=3, AK=1)\n" + al, 300,
         "in routing description 3 for TG 3:\nInflow 1 is already connected to an internal "
         "abstraction.\nEach abstaction (AL-element) must be conencted to exactly one internal "
         "inflow(ZL-element)\n"},
        {"same element", "TG 1 (AE=3, AK=1)\n" + al + zl, 301,
         "Abstraction AL 1 from routing description 1 and inflow ZL 1 are both defined for the "
         "same routing-subbasin TG 1.\nthis is not allowed\n"},
        {"inflow without abstraction", "TG 2 (AE=3, AK=1)\n" + zl, 302,
         "in routing description 1 for TG 2:\nInternal Inflow ZL 1 has no conenction to an "
         "internal abstraction.\n"},
        {"abstraction without inflow", "TG 1 (AE=3, AK=1)\n" + al, 303,
         "in routing description 1 for TG 1:\nInternal abstraction AL 1 is not connected to any "
         "internal inflow.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        consoleStream.str("");
        EXPECT_EQ(Start(c.descriptions), c.code);
        EXPECT_NE(console().find("\n ---> Error in connecting internal abstractions with "
                                 "internal inflows:\n"),
                  std::string::npos)
            << console();
        EXPECT_NE(console().find(c.message), std::string::npos) << console();
    }
}

}  // namespace

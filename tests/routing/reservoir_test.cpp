// Plain reservoirs: the description, the outflow rule in sub-steps against
// the analytical linear reservoir, the balance row by row and over a run,
// and the balance file.
#include "routing/sp_class.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "framework/diagnostics_log.h"
#include "water/water_fixture.h"

namespace {

using quelmo_test::ReadFile;
using quelmo_test::WriteFile;

// Builds a plain reservoir from text and compares its water balance, outflow rules, balance file
// and failure codes with values known beforehand. Make writes the rule section to a temporary
// directory and takes the shared reservoir object through its set-up calls in a fixed order,
// turning a thrown code into a return value. The balance tests then step it with WaterBalanceStep,
// while the rule tests ask for a single outflow. Volumes are in m3 and flows in m3/s, so a step of
// 60 minutes converts between them with the factor 3600.
class Reservoir : public quelmo_test::WaterBasin {
  protected:
    // A reservoir from `description` with the rule section `rules`;
    // returns the failure code.
    int Make(const std::string& description, const std::string& rules) {
        WriteFile(dir / "rules.ctl", rules);
        try {
            sp.InitReservoir(log, 0, 1, dir.path().string() + "/");
            // The offset 4 lies just past "SP 1", so this works only for a reservoir number of one
            // digit.
            sp.ReadDescription(1, description, description.find("SP") + 4);
            sp.WriteBalanceHeader();
            std::FILE* file = std::fopen((dir / "rules.ctl").c_str(), "r");
            if (file == nullptr) return -1;
            // A rule failure arrives as a thrown int: the file is closed first, then the code goes
            // on to the outer handler, which returns it.
            try {
                sp.ReadRules(file);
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

    SP_class sp;
};

// Q = V / K with K = 1 day: keys 0 and 1e12 m3, outflow 0 and 1e12/86400 m3/s.
const std::string kLinear = "[abstraction_rule_reservoir_1]\n2\n0 0\n1e12 11574074.074074074\n";

TEST_F(Reservoir, LinearRuleFollowsTheSubStepFormula) {
    struct Case {
        double dTmin;
        double expected;  // V after 24 steps of 60 min [m3]
    };
    // V0 (1 - dTmin/K)^(S n), S = 3600/dTmin; 70 s takes the mean of 51 sub-steps.
    const Case cases[] = {{60.0, 367751.67}, {70.0, 367665.57}};
    // With 70 s, 3600/70 leaves 51 whole sub-steps, or 3570 s, and their mean outflow acts for the
    // full 3600 s. One step therefore keeps 1 - (1 - (1 - 70/86400)^51) * 3600/3570, about
    // 0.959166, of the volume, and 24 steps leave about 367666 m3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dTmin);
        ASSERT_EQ(Make("SP 1 (file = sp1.txt V0 = 1e6 C0 = 0 0 0 0 0 0 0 0 0 dTmin = " +
                           std::to_string(c.dTmin) + ")",
                       kLinear),
                  0)
            << console();
        for (int n = 1; n <= 24; ++n)
            sp.WaterBalanceStep(0.0, 60.0, 0.0, 0.0, 2000, 1, 1, n, nullptr);
        EXPECT_NEAR(sp.GetVolume(), c.expected, 0.01);
    }
    // Ties the constant of the 60 s case to the closed formula without using the reservoir: 60
    // sub-steps in 24 steps make 1440 factors.
    EXPECT_NEAR(std::pow(1.0 - 60.0 / 86400.0, 60.0 * 24.0) * 1e6, 367751.67, 0.01);
}

TEST_F(Reservoir, BalanceRowByRowAndOverTheRun) {
    ASSERT_EQ(Make("SP 1 (file = sp1.txt V0 = 5e5 C0 = 0 0 0 0 0 0 0 0 0)",
                   "[abstraction_rule_reservoir_1]\n3 1 180\n0 0 0\n4e5 5 20\n2e6 30 60\n"),
              0)
        << console();
    double in = 0.0, out = 0.0, abstr = 0.0;
    const double V0 = sp.GetVolume();
    // The initial passes compute an outflow and keep the volume.
    sp.WaterBalanceStep(10.0, 60.0, 0.0, 0.0, 0, 0, 0, 0, nullptr);
    // In an ordinary step the 10 m3/s would bring 36000 m3; with year 0 none of it is stored, so
    // the sums leave this call out.
    EXPECT_EQ(sp.GetVolume(), V0);
    for (int n = 0; n < 400; ++n) {
        const double before = sp.GetVolume();
        const double Qin = 40.0 * std::pow(std::sin(0.05 * n), 4);
        const double a = n % 7 == 0 ? 3e4 : 0.0;
        sp.WaterBalanceStep(Qin, 60.0, 0.0, a, 2000, 1 + n / 96 % 12, 1 + n / 24 % 28, n % 24,
                            nullptr);
        const double Qout = sp.GetOutflow();
        EXPECT_GE(Qout, 0.0);
        EXPECT_GE(sp.GetVolume(), 0.0);
        // The abstraction comes off the volume at the start of the step, before the inflow is
        // added, and takes no more than is there: 2e4 m3 less a demand of 3e4 gives 0, not -1e4.
        EXPECT_NEAR(sp.GetVolume(), std::max(0.0, before - a) + Qin * 3600.0 - Qout * 3600.0, 1e-6);
        in += Qin * 3600.0;
        out += Qout * 3600.0;
        // Counts what was really taken, with the same limit as above; summing the full demand
        // would spoil the closing balance whenever the reservoir runs short.
        abstr += std::min(a, before);
        // Only the hour varies in the stored date, so the first row must read 2000, 1, 1, 0
        // whatever dates the balance steps used.
        sp.StoreBalanceRow(2000, 1, 1, n % 24);
    }
    EXPECT_LE(std::fabs(in - out - abstr - (sp.GetVolume() - V0)), 1e-9 * in);
    sp.FlushBuffers(1);
    const std::string file = ReadFile(dir / "sp1.txt");
    std::istringstream lines(file);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.size(), 268u);
    std::getline(lines, line);
    EXPECT_EQ(line, "reservoir_1");
    std::getline(lines, line);
    std::getline(lines, line);
    // YY MM DD HH W A V Qin[m3] ...: the plain reservoir has no level and area.
    EXPECT_EQ(line.substr(0, 18), "2000\t 1\t 1\t 0\t0\t0\t");
    // The first data row has already been read for the comparison above, so the count starts at 1.
    int count = 1;
    while (std::getline(lines, line)) ++count;
    EXPECT_EQ(count, 400);
}

TEST_F(Reservoir, AboveTheLastKeyThePlainReservoirPassesItsInflow) {
    // Outside the weekday window, too: 1 January 2000 is a Saturday.
    ASSERT_EQ(Make("SP 1 (file = sp1.txt V0 = 3e6 C0 = 0 0 0 0 0 0 0 0 0)",
                   "[abstraction_rule_reservoir_1]\n2\n0 0\n1e6 5\nWeekDays = 12345\n"
                   "start_hour = 0\nstop_hour = 23\n"),
              0)
        << console();
    // The volume of 3e6 m3 exceeds the last key of 1e6, so the inflow of 7 m3/s comes back instead
    // of the 5 in the table.
    EXPECT_NEAR(sp.EvaluateRules(2000, 1, 1, 12, 7.0, 60.0), 7.0, 1e-12);
    sp.SetVolume(5e5);  // below the key the column does not apply on a Saturday
    EXPECT_DOUBLE_EQ(sp.EvaluateRules(2000, 1, 1, 12, 0.0, 60.0), 0.0);
    EXPECT_GT(sp.EvaluateRules(2000, 1, 3, 12, 0.0, 60.0), 0.0);  // a Monday
}

TEST_F(Reservoir, InitialOutflowIsCappedByTheVolume) {
    ASSERT_EQ(Make("SP 1 (file = sp1.txt V0 = 3600 C0 = 0 0 0 0 0 0 0 0 0)",
                   "[abstraction_rule_reservoir_1]\n2\n0 100\n1e6 100\n"),
              0);
    // The table asks for 100 m3/s, or 360000 m3 in an hour, but only 3600 m3 are stored, which
    // allows 1 m3/s.
    sp.SetInitialOutflow(2000, 1, 1, 0, 60.0);
    EXPECT_DOUBLE_EQ(sp.GetOutflow(), 1.0);
}

TEST_F(Reservoir, SubStepLongerThanTheStepGivesNoOutflow) {
    ASSERT_EQ(Make("SP 1 (file = sp1.txt V0 = 1e6 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 7200)", kLinear),
              0);
    // No whole sub-step of 7200 s fits into 3600 s. The second call is there to show that the
    // message is not repeated.
    EXPECT_EQ(sp.EvaluateRules(2000, 1, 1, 1, 0.0, 60.0), 0.0);
    EXPECT_EQ(sp.EvaluateRules(2000, 1, 1, 2, 0.0, 60.0), 0.0);
    // First and last match coincide when the message occurs once, but also when it is absent, so
    // the check after this one is needed as well.
    EXPECT_EQ(console().find("reservoir 1: dTmin 7200"),
              console().rfind("reservoir 1: dTmin 7200"));
    EXPECT_NE(console().find("reservoir 1: dTmin 7200"), std::string::npos);
}

TEST_F(Reservoir, DescriptionFailures) {
    struct Case {
        const char* what;
        std::string description;
        std::string rules;
        int code;
        const char* message;
    };
    const std::string c0 = " C0 = 0 0 0 0 0 0 0 0 0";
    const Case cases[] = {
        {"no file", "SP 1 (V0 = 1" + c0 + ")", kLinear, 35, "no \"file =\" found!"},
        {"no V0", "SP 1 (file = a" + c0 + ")", kLinear, 35, "no \"V0 =\" found!"},
        {"no C0", "SP 1 (file = a V0 = 1)", kLinear, 35, "no \"C0 =\" found!"},
        {"unreadable V0", "SP 1 (file = a V0 = x" + c0 + ")", kLinear, 35,
         "the value of \"V0 =\" cannot be read"},
        {"short C0", "SP 1 (file = a V0 = 1 C0 = 0 0 0)", kLinear, 35,
         "the value of \"C0 =\" cannot be read"},
        {"dTmin 0", "SP 1 (file = a V0 = 1" + c0 + " dTmin = 0)", kLinear, 35,
         "\"dTmin\" must be at least 1 s"},
        {"dTmin unreadable", "SP 1 (file = a V0 = 1" + c0 + " dTmin = nan)", kLinear, 35,
         "the value of \"dTmin =\" cannot be read"},
        {"balance file", "SP 1 (file = no/such/dir/a V0 = 1" + c0 + ")", kLinear, 37,
         "error opening "},
        {"rule section missing", "SP 1 (file = a V0 = 1" + c0 + ")", "[other]\n", 34,
         "section [abstraction_rule_reservoir_1] not found in control file"},
        {"rule table with a word", "SP 1 (file = a V0 = 1" + c0 + ")",
         "[abstraction_rule_reservoir_1]\n2 days\n0 0\n1 1\n", 34, "numbers only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        consoleStream.str("");
        // A fresh object and an empty console keep the state and messages of one case from
        // deciding the next.
        sp = SP_class();
        EXPECT_EQ(Make(c.description, c.rules), c.code);
        EXPECT_NE(console().find(c.message), std::string::npos) << console();
    }
}

}  // namespace

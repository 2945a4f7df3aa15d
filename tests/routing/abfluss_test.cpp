// The routing module: the control section and its descriptions, the lake
// section, network order, the routing step with its water balance, gauge
// values, the observed comparison and the initial passes.
#include "routing/abfluss.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "framework/routstatistic.h"
#include "water/water_fixture.h"

namespace {

using quelmo_test::ReadFile;
using quelmo_test::WriteFile;

// Five subbasins on 3 x 5 cells of 1 km2: codes 1 (3 cells), 2 (3), 3 (3),
// 4 (2), 5 (4).
class RoutingModule : public quelmo_test::WaterBasin {
  protected:
    RoutingModule() {
        MakeBasin(3, 5, {1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 5, 5, 5, 5, 1});
        table[0].relativeArea = 15.0;
        for (std::size_t i = 1; i < table.size(); ++i) table[i].relativeArea = table[i].area / 15.0;
        runoffRow.assign(7, 0.0);
        runoffRows = {runoffRow.data(), runoffRow.data()};
    }

    // A channel part: the ten values after "=".
    static std::string Values(double length, double area) {
        return " (kh=2 kv=4 Bm=5 Bf=20 hb=0.3 km=30 kf=10 I=0.002 L=" + std::to_string(length) +
               " A=" + std::to_string(area) + ")";
    }

    std::string Control(const std::string& descriptions, int flow = 1, int measure = 0,
                        const std::string& columns = "0\n", const std::string& extra = "") {
        return "[output_interval]\n24\n0\n" + std::to_string(measure) + "\n0\n[routing_model]\n" +
               std::to_string(flow) + " flow control\n" + std::to_string(timeStep) +
               " time step\n" + "1 2000 10 2 qmin qmax n nsub\n" + "q.stat 2001 statistics\n" +
               observedName + " observed\n" + columns + "0 r-square offset\n" + descriptions +
               "end of the descriptions\n" + extra;
    }

    // Constructs the module over `control`; returns the failure code.
    int Build(const std::string& control) {
        WriteFile(dir / "run.ctl", control);
        ModuleArguments a = Arguments();
        a.endYear = 2001;
        a.endMonth = 6;
        a.endDay = 1;
        a.endHour = 1;
        a.startYear = 2001;
        a.startMonth = 6;
        a.startDay = 1;
        a.startHour = 1;
        a.cellsize = 1000.0;
        int error = 0;
        module = std::make_unique<abflussmodellklasse>(error, log, registry.Entries(),
                                                       registry.Size(), a, storageMode);
        return error;
    }

    static int CodeOf(const std::function<void()>& action) {
        try {
            action();
        } catch (int code) {
            return code;
        }
        return 0;
    }

    // InitLakeGrids, runoff, InitRouting.
    int Start(const std::vector<double>& runoff) {
        SetRunoff(runoff);
        return CodeOf([&] {
            module->InitLakeGrids(false);
            module->SetSubbasinRunoff(runoffRows.data());
            module->InitRouting();
            module->SetInitialized(1);
        });
    }
    void SetRunoff(const std::vector<double>& runoff) {
        for (std::size_t i = 0; i < runoff.size(); ++i) runoffRow[i + 1] = runoff[i];
    }
    void Step(long n) { module->TimeStep(static_cast<long>(n % 24), 1 + n / 24, 6, 2001); }

    // Water held in and booked by every element's channels [m3].
    double Storage() {
        double sum = 0.0;
        for (int i = 1; i <= module->GetElementCount(); ++i)
            sum += module->GetElement(i).GetTotals().storage;
        return sum;
    }
    double Booked() {
        double sum = 0.0;
        for (int i = 1; i <= module->GetElementCount(); ++i)
            sum += module->GetElement(i).GetTotals().booked;
        return sum;
    }

    double timeStep = 60.0;
    int storageMode = 0;
    std::string observedName = dir / "obs.txt";
    std::unique_ptr<abflussmodellklasse> module;
    std::vector<double> runoffRow;
    std::vector<double*> runoffRows;
};

const std::string kUpstreamFirst =
    "TG 1 (AE=3, AK=1)\n"
    "TG 2 (AE=6, AK=1)\nOL 1" +
    std::string(
        " (kh=2 kv=4 Bm=5 Bf=20 hb=0.3 km=30 kf=10 "
        "I=0.002 L=20000 A=3)\n") +
    "TG 3 (AE=3, AK=1)\n"
    "TG 4 (AE=11, AK=0.9)\nOL 2 (kh=3 kv=5 Bm=6 Bf=20 hb=0.4 "
    "km=30 kf=10 I=0.001 L=30000 A=6)\n"
    "OL 3 (kh=1 kv=2 Bm=4 Bf=10 hb=0.3 km=25 kf=10 I=0.003 "
    "L=8000 A=3)\n"
    "TG 5 (AE=15, AK=1)\nOL 4 (kh=2 kv=6 Bm=8 Bf=30 hb=0.5 "
    "km=30 kf=12 I=0.001 L=40000 A=11)\n";

TEST_F(RoutingModule, DescriptionsBuildTheNetwork) {
    ASSERT_EQ(Build(Control(kUpstreamFirst)), 0) << console();
    ASSERT_EQ(module->GetElementCount(), 5);
    EXPECT_EQ(module->GetElement(2).GetChannelCount(), 1);
    EXPECT_EQ(module->GetElement(4).GetChannelCount(), 2);
    EXPECT_NE(console().find("number inbetween areas (routings)    : 5"), std::string::npos);
    EXPECT_NE(console().find("so the total of routingchannels is   : 4"), std::string::npos);
    EXPECT_NE(console().find("reading routing description 5"), std::string::npos);
    // Each element's weights sum to its factor.
    for (int i = 1; i <= 5; ++i) {
        routingclass& e = module->GetElement(i);
        double sum = 0.0;
        for (int j = 0; j <= e.GetChannelCount(); ++j) sum += e.GetWeight(j);
        EXPECT_NEAR(sum, e.GetFactor(), 1e-12);
    }
    // The outlet's area record covers the whole basin.
    EXPECT_NEAR(module->GetAreas().relA[5], 1.0, 1e-12);
    EXPECT_NE(ReadFile(dir / "q.stat").find("routed discharge [mm per subbasin] "),
              std::string::npos);
}

TEST_F(RoutingModule, StepsCloseTheBasinBalance) {
    ASSERT_EQ(Build(Control(kUpstreamFirst)), 0) << console();
    const std::vector<double> area = {3, 3, 3, 2, 4};  // [km2]
    ASSERT_EQ(Start({0.1, 0.1, 0.1, 0.1, 0.1}), 0) << console();
    double** S = module->GetStepValues();
    double input = 0.0, outlet = 0.0;
    for (long n = 0; n < 600; ++n) Step(n);  // the totals start with the first step
    const double before = Storage();
    const double bookedBefore = Booked();
    for (long n = 600; n < 2600; ++n) {
        std::vector<double> runoff(5);
        for (int i = 0; i < 5; ++i) runoff[i] = 0.05 + 2.0 * std::pow(std::sin(0.013 * n + i), 6);
        SetRunoff(runoff);
        Step(n);
        for (int i = 0; i < 5; ++i) input += runoff[i] * area[i] * 1000.0;
        // The outlet's column holds mm over the basin's 15 km2, times f = 1.
        outlet += S[0][5] * 15.0 * 1000.0;
    }
    const double residual = input - outlet - (Storage() - before) + (Booked() - bookedBefore);
    EXPECT_LE(std::fabs(residual), 1e-9 * input) << residual;
}

TEST_F(RoutingModule, SteadyRunoffGivesTheAreaWeightedOutflow) {
    struct Case {
        int measure;
        double expected;  // outlet value
    } cases[] = {
        // sum of runoff x area over 15 km2
        {0, (1 * 3 + 2 * 3 + 3 * 3 + 4 * 2 + 5 * 4) / 15.0},
        // the same in m3/s: mm per hour over 15 km2 x 16.6666667 / 60
        {1, (1 * 3 + 2 * 3 + 3 * 3 + 4 * 2 + 5 * 4) * 16.6666667 / 60.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.measure);
        ASSERT_EQ(Build(Control(kUpstreamFirst, 1, c.measure)), 0) << console();
        ASSERT_EQ(Start({1, 2, 3, 4, 5}), 0);
        for (long n = 0; n < 1500; ++n) Step(n);
        EXPECT_NEAR(module->RoutedValue(5), c.expected, 1e-9 * c.expected);
        // Element 4 has f = 0.9: its column is 0.9 x mm, the discharge is not.
        // It takes subbasins 1 to 4 (11 km2), subbasin 1 through element 2.
        const double upstream = 1 * 3 + 2 * 3 + 3 * 3 + 4 * 2;
        if (c.measure == 1) {
            EXPECT_NEAR(module->RoutedValue(4), upstream * 16.6666667 / 60.0, 1e-9);
        } else {
            EXPECT_NEAR(module->RoutedValue(4), 0.9 * upstream / 11.0, 1e-9);
        }
        module->ReleaseModule();
    }
}

TEST_F(RoutingModule, DownstreamFirstRoutesUnroutedRunoffAndWarns) {
    // The outlet's element before its tributary's: it routes subbasin 4's
    // own runoff, not element 4's outflow.
    const std::string downstreamFirst =
        "TG 5 (AE=15, AK=1)\nOL 4" + Values(40000, 11) + "\n" + "TG 4 (AE=11, AK=1)\nOL 2" +
        Values(30000, 6) + "\nOL 3" + Values(8000, 3) + "\n" +
        "TG 3 (AE=3, AK=1)\nTG 2 (AE=6, AK=1)\nOL 1" + Values(20000, 3) + "\nTG 1 (AE=3, AK=1)\n";
    ASSERT_EQ(Build(Control(downstreamFirst, 1, 1)), 0) << console();
    EXPECT_NE(console().find("routing description 2 (TG 4) comes after description 1 (TG 5)"),
              std::string::npos)
        << console();
    ASSERT_EQ(Start({1, 2, 3, 4, 5}), 0);
    for (long n = 0; n < 1500; ++n) Step(n);
    // Only the runoff of subbasins 4 and 5 reaches the outlet: 28 mm km2 per
    // hour, against 70 when the network is described upstream first.
    EXPECT_NEAR(module->RoutedValue(5), (4.0 * 2 + 5.0 * 4) * 16.6666667 / 60.0, 1e-9);
}

TEST_F(RoutingModule, InitialPassesFollowTheSlowestChannels) {
    // Channel travel times at the smallest discharge of about 2.x h and
    // 3.x h: 5 passes of 60 minutes, 1 of 1440 minutes.
    const std::string twoChannels = "TG 1 (AE=3, AK=1)\nTG 2 (AE=6, AK=1)\nOL 1" + Values(500, 3) +
                                    "\nTG 3 (AE=3, AK=1)\nTG 4 (AE=5, AK=1)\nOL 3" +
                                    Values(700, 3) + "\nTG 5 (AE=4, AK=1)\n";
    for (double dt : {60.0, 1440.0}) {
        SCOPED_TRACE(dt);
        timeStep = dt;
        ASSERT_EQ(Build(Control(twoChannels)), 0) << console();
        ASSERT_EQ(Start({1, 1, 1, 1, 1}), 0);
        const double t2 = std::trunc(module->GetElement(2).GetSlowestTravelTime(1));
        const double t4 = std::trunc(module->GetElement(4).GetSlowestTravelTime(1));
        ASSERT_EQ(t2, 2.0);
        ASSERT_EQ(t4, 3.0);
        EXPECT_EQ(module->GetInitialPasses(), dt == 60.0 ? 5 : 1);
        // Storage constants count steps: a step other than an hour is pointed out.
        EXPECT_EQ(console().find("count model time steps of 1440 minutes") != std::string::npos,
                  dt == 1440.0);
        EXPECT_NE(console().find(dt == 60.0 ? "routing the initialization discharges (5 times)"
                                            : "routing the initialization discharges (1 times)"),
                  std::string::npos);
    }
}

struct ParserCase {
    const char* what;
    std::string descriptions;
    int code;
    std::string message;
    std::string columns = "0\n";
    std::string ending = "end of the descriptions\n";
};

TEST_F(RoutingModule, ParserCases) {
    const std::string channel = Values(5000, 3);
    const std::vector<ParserCase> cases = {
        {"minimal section, free words", "TG 1 (area = 3.0 km2, factor = 1)\n", 0, ""},
        {"an empty line ends the list", "TG 1 (AE=3, AK=1)\n", 0, "", "0\n",
         "\nTG 2 (AE=3, AK=one) is not read\n"},
        {"unreadable value", "TG 1 (AE=3, AK=one)\n", 17,
         "error in control file, factor of the routing description of TG 1"},
        {"unreadable channel value", "TG 2 (AE=6, AK=1)\nOL 1 (kh=2 kv=x)\n", 17,
         "channel value kv of the routing description of TG 2"},
        {"unknown TG", "TG 9 (AE=3, AK=1)\n", 41, "there is no subbasin with code 9"},
        {"OL equal to TG", "TG 2 (AE=3, AK=1)\nOL 2" + channel + "\n", 41,
         "subbasin 2: code of tributary 1 (2) is equal to subbasin code!"},
        {"tributary no subbasin", "TG 2 (AE=3, AK=1)\nOL 7" + channel + "\n", 41,
         "there cant be a tributary with code 7 for no subbasin (according to zones)"},
        {"TG twice", "TG 1 (AE=3, AK=1)\nTG 1 (AE=3, AK=1)\n", 41,
         "subbasin 1 has a second routing description (2)"},
        {"source routed twice",
         "TG 2 (AE=3, AK=1)\nOL 1" + channel + "\nTG 3 (AE=3, AK=1)\nSUMTRIB 4&1" + channel + "\n",
         41, "the runoff of subbasin 1 is routed by two channels (TG 2 and TG 3)"},
        {"source routed twice by one description",
         "TG 2 (AE=3, AK=1)\nTG 1 (AE=3, AK=1)\nSUMTRIB 2&2" + channel + "\n", 41,
         "the runoff of subbasin 2 is routed by two channels (TG 1 and TG 1)"},
        {"inflow routed twice in one description",
         "TG 1 (AE=3, AK=1)\nZL 1 (mode = constant 1" + channel + "\nZL 1 (mode = constant 1" +
             channel + "\n",
         41, "the inflow 1 is routed by two channels (TG 1 and TG 1)"},
        {"ZL number beyond the total",
         "TG 1 (AE=3, AK=1)\nZL 2 (mode = constant 1" + channel + "\n", 42,
         "there is/are only 1 inflow(s) for the entire basin,\n but the codes ranges from 1 to "
         "at least 2! in routing_model"},
        {"ZL mode", "TG 1 (AE=3, AK=1)\nZL 1 (mode = pumped" + channel + "\n", 42,
         "the modus \"pumped\" is not supported for inflow 1"},
        {"abstraction mode word", "TG 1 (AE=3, AK=1)\nAL 1 (mode = something)\n", 44,
         "the modus \"something\" is not supported for abstraction 1"},
        {"reservoir without file", "TG 1 (AE=3, AK=1)\nSP 1 (lake)\n", 35,
         "for reservoir 1: no \"file =\" found!"},
        {"factor 0 would divide the conversions", "TG 1 (AE=3, AK=0)\n", 17,
         "factor (greater than 0) of the routing description of TG 1"},
        {"negative factor", "TG 1 (AE=3, AK=-1)\n", 17,
         "factor (greater than 0) of the routing description of TG 1"},
        {"end of file in the first pass", "TG 1 (AE=3, AK=1)\n", 38,
         "error reading a routing description from control file! (eof reached).", "0\n", ""},
        {"line too long", "TG 1 (AE=3, AK=1) " + std::string(1300, 'x') + "\n", 40,
         "string is too long (max. 1200 chars):"},
        {"negative descriptor count", "TG 1 (AE=3, AK=1)\n", 17, "number column descriptors for",
         "-1\n"},
        {"negative column", "TG 1 (AE=3, AK=1)\n", 17,
         "error reading a column number for column indexing in routing model", "1\n1 -2\n"},
        {"descriptor code no subbasin", "TG 1 (AE=3, AK=1)\n", 41,
         "there is no subbasin with code 8", "1\n8 1\n"},
    };
    for (const ParserCase& c : cases) {
        SCOPED_TRACE(c.what);
        consoleStream.str("");
        const std::string control =
            "[output_interval]\n24\n0\n0\n0\n[routing_model]\n1\n60\n"
            "1 2000 10 2\nq.stat 2001\nobs.txt\n" +
            c.columns + "0\n" + c.descriptions + c.ending;
        EXPECT_EQ(Build(control), c.code) << console();
        if (!c.message.empty()) {
            EXPECT_NE(console().find(c.message), std::string::npos) << console();
        }
    }
}

TEST_F(RoutingModule, ReservoirTakesTheElementOutflow) {
    // Subbasin 1 (3 km2) drains into a linear reservoir Q = V / (1 day).
    const std::string description =
        "TG 1 (AE=3, AK=1)\nSP 1 (file = sp1.txt V0 = 1e5 C0 = 0 0 0 0 0 0 0 0 0)\n";
    const std::string rules = "[abstraction_rule_reservoir_1]\n2\n0 0\n8.64e9 1e5\n";
    ASSERT_EQ(Build(Control(description, 1, 0, "0\n", rules)), 0) << console();
    ASSERT_EQ(module->GetElement(1).GetReservoirCount(), 1);
    SP_class& sp = module->GetElement(1).GetReservoir(1);
    // The initial outflow: the mean over 60 sub-steps of V0 (1 - 60/K)^(s-1) / K.
    double mean = 0.0;
    for (int k = 0; k < 60; ++k) mean += 1e5 * std::pow(1.0 - 60.0 / 86400.0, k) / 86400.0 / 60;
    EXPECT_NEAR(sp.GetOutflow(), mean, 1e-9);
    ASSERT_EQ(Start({0.0, 0.0, 0.0, 0.0, 0.0}), 0) << console();
    double** S = module->GetStepValues();
    const double V0 = sp.GetVolume();
    EXPECT_EQ(V0, 1e5);  // the initial passes keep the volume
    double input = 0.0, outlet = 0.0;
    for (long n = 0; n < 200; ++n) {
        const double r = n < 50 ? 0.8 : 0.0;  // [mm per step]
        SetRunoff({r, 0.0, 0.0, 0.0, 0.0});
        Step(n);
        input += r * 3.0 * 1000.0;
        outlet += S[0][1] * 3.0 * 1000.0;
        EXPECT_NEAR(S[0][1] * 3.0 * 1000.0 / 3600.0, sp.GetOutflow(), 1e-9);
    }
    // The m3/s conversion's 16.6666667 and the mm conversion's 0.06 are
    // inverse to 2e-9 only.
    EXPECT_LE(std::fabs(input - outlet - (sp.GetVolume() - V0)), 5e-9 * input);
    module->FlushBuffers();
    const std::string file = ReadFile(dir / "sp1.txt");
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 203);
}

TEST_F(RoutingModule, SumtribListsCodesJoinedByAmpersands) {
    const std::string channel = Values(5000, 9);
    ASSERT_EQ(
        Build(Control("TG 5 (AE=15, AK=1)\nSUMTRIB 1&2&3" + channel + "\nOL 4" + channel + "\n")),
        0)
        << console();
    ASSERT_EQ(Start({1, 2, 3, 4, 5}), 0);
    for (long n = 0; n < 1500; ++n) Step(n);
    EXPECT_NEAR(module->RoutedValue(5), (1 * 3 + 2 * 3 + 3 * 3 + 4 * 2 + 5 * 4) / 15.0, 1e-9);
    // Blanks around "&" leave the list empty: only subbasin 1 is routed.
    ASSERT_EQ(Build(Control("TG 5 (AE=7, AK=1)\nSUMTRIB 1 & 2" + channel + "\n")), 0);
    ASSERT_EQ(Start({1, 2, 3, 4, 5}), 0);
    for (long n = 0; n < 1500; ++n) Step(n);
    EXPECT_NEAR(module->RoutedValue(5), (1 * 3 + 5 * 4) / 7.0, 1e-9);
}

TEST_F(RoutingModule, SwitchedOffReadsNothingMore) {
    for (int flow : {0, -1}) {
        SCOPED_TRACE(flow);
        ASSERT_EQ(Build("[routing_model]\n" + std::to_string(flow) + "\n60\nnot read\n"), 0);
        EXPECT_EQ(module->GetElementCount(), 0);
        EXPECT_EQ(Start({1, 1, 1, 1, 1}), 0);
        module->TimeStep(1, 1, 6, 2001);
        EXPECT_EQ(module->GetStepValues(), nullptr);
    }
}

TEST_F(RoutingModule, NoRunoffEndsTheRun) {
    ASSERT_EQ(Build(Control("TG 1 (AE=3, AK=1)\n")), 0);
    EXPECT_EQ(CodeOf([&] { module->SetSubbasinRunoff(nullptr); }), 43);
    EXPECT_NE(console().find("No valid discharges for discharge routing!"), std::string::npos);
}

TEST_F(RoutingModule, InternalInflowWithoutAbstractionIsRefused) {
    ASSERT_EQ(Build(Control("TG 1 (AE=3, AK=1)\nZL 1 (mode = intern" + Values(500, 2) + "\n")), 0)
        << console();
    EXPECT_EQ(Start({1, 1, 1, 1, 1}), 302);
    EXPECT_NE(console().find("Internal Inflow ZL 1 has no conenction to an internal abstraction."),
              std::string::npos);
}

// Every subbasin its own element, so the routed value is the runoff.
const std::string kFiveAlone =
    "TG 1 (AE=3, AK=1)\nTG 2 (AE=3, AK=1)\nTG 3 (AE=3, AK=1)\nTG 4 (AE=2, AK=1)\n"
    "TG 5 (AE=4, AK=1)\n";

std::string ObservedFile(const std::vector<double>& values, int firstHour = 1) {
    std::string text = "YYYY MM DD HH Q1\n";
    for (std::size_t i = 0; i < values.size(); ++i)
        text += "2001 6 1 " + std::to_string(firstHour + static_cast<int>(i)) + " " +
                std::to_string(values[i]) + "\n";
    return text;
}

TEST_F(RoutingModule, EfficienciesAgainstHandValues) {
    // obs 2, 4, 0, 5, 3; sim 2.5, 3.5, 1, 0, 3.2 at shift 0: lin. R-square
    // -4.108 and coeff.var.lin -2.956 over 4 pairs (obs 0 left out), log.
    // R-square 0.70401 and coeff.var.log 0.73667 over 3 (sim 0 too).
    WriteFile(dir / "obs.txt", ObservedFile({2, 4, 0, 5, 3}));
    ASSERT_EQ(Build(Control(kFiveAlone, 1, 0, "1\n1 1\n")), 0) << console();
    const double sim[] = {2.5, 3.5, 1, 0, 3.2};
    ASSERT_EQ(Start({sim[0], 0, 0, 0, 0}), 0);
    for (int n = 0; n < 5; ++n) {
        SetRunoff({sim[n], 0, 0, 0, 0});
        module->TimeStep(1 + n, 1, 6, 2001);
    }
    module->ReleaseModule();
    const std::string stat = ReadFile(dir / "q.stat");
    for (const char* row : {"LIN. R-SQUARE\t0\t-4.1080", "LOG. R-SQUARE\t0\t0.7040",
                            "COEFF.VAR.LIN\t0\t-2.9560", "COEFF.VAR.LOG\t0\t0.7367"}) {
        EXPECT_NE(stat.find(row), std::string::npos) << row << "\n" << stat;
    }
}

TEST_F(RoutingModule, ObservedWindowFindsTheShift) {
    // Observed = simulated 3 steps later: the best fit lies at shift +3, and
    // the observed registry entry carries the current observation.
    std::vector<double> sim(60), obs(60);
    // Values as the file writes them, so that observed equals simulated.
    for (int n = 0; n < 60; ++n)
        sim[n] = std::stod(std::to_string(1.0 + std::pow(std::sin(0.4 * n), 2)));
    for (int n = 0; n < 60; ++n) obs[n] = n >= 3 ? sim[n - 3] : 1.0;
    WriteFile(dir / "obs.txt", ObservedFile(obs));
    ASSERT_EQ(Build(Control(kFiveAlone, 1, 0, "1\n1 1\n")), 0) << console();
    ASSERT_EQ(Start({sim[0], 0, 0, 0, 0}), 0);
    const int statIndex = [&] {
        for (int i = 0; i < registry.Size(); ++i)
            if (registry[i].label == "observed Runoff") return i;
        return -1;
    }();
    ASSERT_GT(statIndex, 0);
    for (int n = 0; n < 40; ++n) {
        SetRunoff({sim[n], 0, 0, 0, 0});
        module->TimeStep(1 + n, 1, 6, 2001);
        EXPECT_EQ(registry[statIndex].values[1], obs[n]) << n;
    }
    // Sums per shift: 1 - mean squared error / variance at shift +3 is 1.
    const std::vector<double>& sums = module->LinearSums();
    const std::size_t block = 6 * 6;
    double best = -1e9;
    int bestShift = 0;
    for (int j = 0; j < 21; ++j) {
        const double r = RSquareEfficiency(EfficiencySums::From(&sums[j * block + 6]));
        if (r > best) {
            best = r;
            bestShift = j - 10;
        }
    }
    EXPECT_EQ(bestShift, 3);
}

TEST_F(RoutingModule, ObservedDataEndingStopsTheSums) {
    WriteFile(dir / "obs.txt", ObservedFile({1, 2, 3, 4, 5}));
    ASSERT_EQ(Build(Control(kFiveAlone, 1, 0, "1\n1 1\n")), 0) << console();
    ASSERT_EQ(Start({1, 0, 0, 0, 0}), 0);
    for (int n = 0; n < 20; ++n) module->TimeStep(1 + n, 1, 6, 2001);
    // The file ends within the window: sums run until 10 steps past its end.
    EXPECT_NE(console().find("end of discharge file reached!"), std::string::npos);
    EXPECT_NE(console().find("observed runoff: actual date 1.6.2001 "), std::string::npos);
    EXPECT_NE(console().find("h not found (end of discharge file at 1.6.2001, 5h)"),
              std::string::npos);
    const std::vector<double>& sums = module->LinearSums();
    // Shift 0 (row 10) saw the five observations once each.
    EXPECT_EQ(sums[10 * 36 + 6], 5.0);
}

TEST_F(RoutingModule, ObservedFileFailures) {
    struct Case {
        const char* what;
        std::string content;
        int code;
        std::string message;
    } cases[] = {
        {"missing file", "", 0, "error opening {}\nRouting will be done without comparison"},
        {"short row", "YYYY MM DD HH Q\n2001 6 1 1 2\n2001 6 1 2\n", 203,
         "error analysing or reading {} at row 2 or before"},
        {"first data line", "YYYY MM DD HH Q\n2001 6 1 1 x\n", 201,
         "error reading the first data line of {}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir / "obs.txt");
        if (!c.content.empty()) WriteFile(dir / "obs.txt", c.content);
        consoleStream.str("");
        EXPECT_EQ(Build(Control(kFiveAlone, 1, 0, "1\n1 1\n")), c.code);
        std::string message = c.message;
        message.replace(message.find("{}"), 2, observedName);
        EXPECT_NE(console().find(message), std::string::npos) << console();
    }
}

TEST_F(RoutingModule, LakeSection) {
    const std::string lake = "[lake_model]\n1 on\nxx not read\nyy\nzz\n1 readgrids\n";
    // Without "lake_codes": the INFO entry, lakes off, readgrids the storage mode.
    storageMode = 2;
    ASSERT_EQ(Build(Control(kFiveAlone, 1, 0, "0\n", lake)), 0);
    EXPECT_NE(console().find("no LAKE-grid was found in routing_model\nLake modelling is "
                             "switched off for routing_model.\n"),
              std::string::npos);
    EXPECT_EQ(module->GetReadgrids(), 2);
    EXPECT_EQ(Start({1, 1, 1, 1, 1}), 0);
    EXPECT_EQ(module->GetInitialPasses(), 1);
    EXPECT_EQ(console().find("routing the initialization discharges"), std::string::npos);

    AddGrid("lake_codes", {-9999, 1, -9999, -9999, -9999, -9999, -9999, -9999, -9999, -9999, -9999,
                           -9999, 2, 2, -9999});
    AddGrid("real_transpiration0", 0.0);
    AddGrid("ponding_storage_top", 0.0);
    AddGrid("zonegrid_soilmodel", {1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 5, 5, 5, 5, 1});
    // Lake flow control 0: readgrids 0 whatever the storage mode.
    ASSERT_EQ(Build(Control(kFiveAlone, 1, 0, "0\n", "[lake_model]\n0\n")), 0);
    EXPECT_EQ(module->GetLakeFlowControl(), 0);
    EXPECT_EQ(module->GetReadgrids(), 0);
    // Section missing.
    EXPECT_EQ(Build(Control(kFiveAlone)), 17);
    // On, but no water input grid yet: 33.
    ASSERT_EQ(Build(Control(kFiveAlone, 1, 0, "0\n", lake)), 0) << console();
    EXPECT_EQ(module->GetReadgrids(), 1);
    EXPECT_EQ(CodeOf([&] { module->InitLakeGrids(false); }), 33);
    // With both inputs the flag chooses; lake cells take it each step.
    double** snow = AddGrid("snowcover_outflow", 7.0);
    double** throughfall = AddGrid("throughfall0", 3.0);
    for (bool before : {false, true}) {
        SCOPED_TRACE(before);
        consoleStream.str("");
        ASSERT_EQ(Build(Control(kFiveAlone, 1, 0, "0\n", lake)), 0);
        module->InitLakeGrids(before);
        EXPECT_NE(console().find("lakeCellsPerMPIRank[0] 3"), std::string::npos) << console();
        module->SetSubbasinRunoff(runoffRows.data());
        module->InitRouting();
        module->TimeStep(1, 1, 6, 2001);
        double** prec = pool[static_cast<std::size_t>(module->FindGrid("PrecOnLakes", false))].data;
        const double expected = before ? snow[1][2] : throughfall[1][2];
        EXPECT_EQ(prec[1][2], expected);
        EXPECT_EQ(prec[3][3], expected);
        EXPECT_EQ(prec[1][1], 0.0);
        module->ReleaseModule();
    }
    // Response-unit mode forces lakes off.
    AddGrid("HydrologicResponseUnits", 1.0);
    ASSERT_EQ(Build(Control(kFiveAlone, 1, 0, "0\n", lake)), 0);
    EXPECT_EQ(module->GetLakeFlowControl(), 0);
    EXPECT_EQ(module->GetReadgrids(), 0);
}

// Flow control 2: gauged subbasin 1 flows into 2 and on to the outlet 5.
// A step without an observation (past the end of the observed file, or
// all steps when the file has no record at the start date) keeps the
// routed inflow: with observations equal to the routed runoff, the outlet
// equals that of flow control 1 in every step.
TEST_F(RoutingModule, GaugedTributaryWithoutObservationsKeepsItsRoutedInflow) {
    const std::vector<double> runoff = {2.5, 1.0, 0.5, 0.75, 0.25};
    const auto outlet = [&](int flow, const std::string& observed) {
        WriteFile(dir / "obs.txt", observed);
        EXPECT_EQ(Build(Control(kUpstreamFirst, flow, 0, "1\n1 1\n")), 0) << console();
        EXPECT_EQ(Start(runoff), 0);
        std::vector<double> values;
        double** S = module->GetStepValues();
        if (S == nullptr) return values;
        for (int n = 0; n < 30; ++n) {
            Step(n + 1);
            values.push_back(S[0][5]);
        }
        module->ReleaseModule();
        module.reset();
        return values;
    };
    const std::vector<double> routed = outlet(1, ObservedFile({2.5, 2.5, 2.5}));
    struct Case {
        const char* name;
        std::string observed;
    };
    const Case cases[] = {
        {"file ends after three steps", ObservedFile({2.5, 2.5, 2.5})},
        {"no record at the start date", ObservedFile({2.5, 2.5, 2.5}, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outlet(2, c.observed), routed);
    }
    // Observed values of 0 replace the routed inflow while they last.
    const std::vector<double> dry = outlet(2, ObservedFile(std::vector<double>(40, 0.0)));
    EXPECT_LT(dry.back(), routed.back());
}

// The statistics' observed value of a step without an observation is the
// nodata value; a column the file does not have is named in one warning
// and gives the subbasin no observation.
TEST_F(RoutingModule, MissingObservationsAndColumns) {
    WriteFile(dir / "obs.txt", ObservedFile({1, 2, 3}));
    ASSERT_EQ(Build(Control(kFiveAlone, 1, 0, "2\n1 1\n3 5\n")), 0) << console();
    ASSERT_EQ(Start({1, 1, 1, 1, 1}), 0);
    const std::string warning = "WARNING: routing: " + observedName +
                                " has no column 5 for the observed discharge of subbasin 3";
    const std::string text = console();
    const std::size_t first = text.find(warning.substr(9));
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(warning.substr(9), first + 1), std::string::npos);
    int statIndex = -1;
    for (int i = 0; i < registry.Size() && statIndex < 0; ++i)
        if (registry[i].label == "observed Runoff") statIndex = i;
    ASSERT_GT(statIndex, 0);
    for (int n = 0; n < 15; ++n) {
        SCOPED_TRACE(n);
        module->TimeStep(1 + n, 1, 6, 2001);
        EXPECT_EQ(registry[statIndex].values[1], n < 3 ? n + 1.0 : -9999.0);
    }
    const std::vector<double>& sums = module->LinearSums();
    EXPECT_EQ(sums[10 * 36 + 6], 3.0);   // subbasin 1: its three observations
    EXPECT_EQ(sums[10 * 36 + 18], 0.0);  // subbasin 3: none
}

}  // namespace

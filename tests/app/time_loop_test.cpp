// The time loop over recording modules: the order of the calls of a step,
// the interception/snow order, the step length handed to the set-up, and the
// Ctrl-C menu driven by real SIGINTs.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "app/modappli.h"
#include "support/test_support.h"

namespace {

using Calls = std::vector<std::string>;

// Joins the numbers without zero padding, so 1 January 2000 at 0 h becomes "2000-1-1 0" and a date
// of four -9999 values becomes "-9999--9999--9999 -9999". The parameters run from hour to year, as
// in TimeStep; SetEndDate takes them the other way round, so its overrides swap them when calling
// this.
std::string Date(long hour, long day, long month, long year) {
    return std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day) + " " +
           std::to_string(hour);
}

// An interpolator with `records` dated records, one per hour from 1 Jan 2000.
class RecordingInterpolator : public meteointerpol {
  public:
    // The label goes to the base class, whose name then prefixes each recorded call. The
    // interpolation number is stored in method once the base is built: with 10 the loop calls
    // ComputeEDR before Interpolate, with 0 it goes straight to Interpolate.
    RecordingInterpolator(DiagnosticsLog& diagnostics, Calls& record, const std::string& label,
                          int recordCount, int interpolation = 0)
        : meteointerpol(constructionError, diagnostics, nullptr, 200, label, ModuleArguments{}, 0),
          calls(record),
          records(recordCount) {
        method = interpolation;
    }
    // The record index doubles as the hour of 1 January 2000, so a date in the recorded calls
    // tells which record was current. The date never rolls over to a second day, which limits a
    // sensible record count to 24.
    void GetCurrentDate(long& hour, long& day, long& month, long& year) const override {
        hour = current;
        day = 1;
        month = 1;
        year = 2000;
    }
    void ComputeEDR(int) override { calls.push_back(name + ".ComputeEDR"); }
    // std::raise returns after the handler has run, so the SIGINT arrives at a fixed point: inside
    // the step of the chosen record, before the modules of that step are called.
    void Interpolate(long hour, long day, long month, long year) override {
        calls.push_back(name + ".Interpolate " + Date(hour, day, month, year));
        if (interruptAtRecord == current) std::raise(SIGINT);
    }
    void WriteResultGrid() override { calls.push_back(name + ".WriteResultGrid"); }
    void ReadNextRecord() override {
        calls.push_back(name + ".ReadNextRecord");
        ++current;
    }
    // Ends either when the records run out or when the index has passed endRecord. The end record
    // itself is still stepped: with endRecord 1 the interpolator is unfinished at index 1 and
    // finished at index 2.
    int IsFinished() const override { return current >= records || current > endRecord; }
    // Makes the record that is current now the last one. After the menu's answer 1 in the first
    // step, the index has already moved to 1, so one more step follows and the run has two.
    void SetEndToCurrentDate() override {
        calls.push_back(name + ".SetEndToCurrentDate");
        endRecord = current;
    }
    void FlushBuffers() override { calls.push_back(name + ".FlushBuffers"); }
    void ReleaseModule() override { calls.push_back(name + ".ReleaseModule"); }

    // Zero-based record whose Interpolate raises SIGINT; -1 never matches, because current starts
    // at 0 and only grows.
    long interruptAtRecord = -1;
    // Static because it is handed to the base constructor, which runs before any non-static member
    // of this class is initialised.
    static inline int constructionError = 0;

  private:
    // Refers to the fixture's list, which the modules of one application share, so the entries
    // keep the order of the calls across modules. The list must outlive the module.
    Calls& calls;
    int records;
    long current = 0;
    // Far beyond the record counts used here, so the record count alone ends the input until
    // SetEndToCurrentDate lowers it.
    long endRecord = 1000000;
};

// Records the module calls the loop makes, for any module class.
template <class Base>
class Recording : public Base {
  public:
    // `baseArguments` construct the module itself (an inactive one: no zones).
    template <class... BaseArguments>
    Recording(Calls& record, std::string label, int moduleSwitch, BaseArguments&&... baseArguments)
        : Base(std::forward<BaseArguments>(baseArguments)...),
          calls(record),
          name(std::move(label)) {
        // Set after the base constructor has finished, so the switch given by the test replaces
        // whatever that constructor left. The this-> is needed because the member comes from a
        // base that depends on the template parameter.
        this->flowControl = moduleSwitch;
    }
    void TimeStep(long hour, long day, long month, long year) override {
        calls.push_back(name + ".TimeStep " + Date(hour, day, month, year));
    }
    void SetEndDate(long year, long month, long day, long hour) override {
        calls.push_back(name + ".SetEndDate " + Date(hour, day, month, year));
    }
    void ReleaseModule() override { calls.push_back(name + ".ReleaseModule"); }
    void SetTimeStep(double minutes) { this->timeStep = minutes; }

  protected:
    Calls& calls;
    std::string name;
};

// Evapotranspiration is entered three times per step, at different places: potential and snow
// evaporation before the snow and interception models, real evapotranspiration after the soil
// model. Separate entries make that interleaving visible. The "etp." prefix is written out here,
// so the label must also be "etp" for the inherited entries to match.
class RecordingEvapotranspiration : public Recording<verdunstungsmodellklasse> {
  public:
    using Recording::Recording;
    void PotentialEvapotranspirationStep(long, long, long, long) override {
        calls.push_back("etp.Potential");
    }
    void SnowEvaporationStep(long, long, long, long) override { calls.push_back("etp.Snow"); }
    void RealEvapotranspirationStep(long, long, long, long) override {
        calls.push_back("etp.Real");
    }
    void FlushBuffers() override { calls.push_back("etp.FlushBuffers"); }
};

class RecordingSetup : public defaultini {
  public:
    RecordingSetup(DiagnosticsLog& diagnostics, Calls& record)
        : defaultini(constructionError, diagnostics, "unused.ctl", nullptr, 200, 1, nullptr),
          calls(record) {}
    static inline int constructionError = 0;
    // Keeps the step length instead of the date; this entry is how the tests tell an hourly step
    // (60) from a daily one (1440).
    void ReadPeriodicGrids(long, long, long, long, int stepLength) override {
        calls.push_back("setup.ReadPeriodicGrids " + std::to_string(stepLength));
    }
    void UpdateVegetationParameters(long, long, long, long, int stepLength, double**, double**,
                                    double**, double**) override {
        calls.push_back("setup.UpdateVegetationParameters " + std::to_string(stepLength));
    }
    void WriteSetupGrids(long, long, long, long) override { calls.push_back("setup.WriteSetup"); }
    void WriteVariableGrids(long, long, long, long) override {
        calls.push_back("setup.WriteVariable");
    }
    void BeginStatisticsStep(long, long, long, long) override { calls.push_back("setup.Begin"); }
    void AddStatisticsValues(long, long, long, long) override { calls.push_back("setup.Add"); }
    void EndStatisticsStep(long, long, long, long) override { calls.push_back("setup.End"); }
    void FlushBuffers() override { calls.push_back("setup.FlushBuffers"); }
    void SetEndDate(long year, long month, long day, long hour) override {
        calls.push_back("setup.SetEndDate " + Date(hour, day, month, year));
    }

  private:
    Calls& calls;
};

// Collecting the special output is the last module call of a step and happens once in each, so the
// tests count "special.Collect" entries to get the number of steps.
class RecordingSpecialOutput : public Recording<SpecialOutputClass> {
  public:
    using Recording::Recording;
    void CollectStepValues(long, long, long, long, int, int) override {
        calls.push_back("special.Collect");
    }
    void FlushBuffers() override { calls.push_back("special.FlushBuffers"); }
};

// Adds a flush entry under the module's own label. It is a separate layer from Recording, which
// the radiation module uses directly and which therefore records no flush.
template <class Base>
class RecordingWithFlush : public Recording<Base> {
  public:
    using Recording<Base>::Recording;
    void FlushBuffers() override { this->calls.push_back(this->name + ".FlushBuffers"); }
};

// Fills the inherited module members directly, so run and ClearMemory can be tested without a
// control file. Interpolators are added in the order in which they are to be stepped.
class TestApplication : public ModellApplication {
  public:
    TestApplication(DiagnosticsLog& diagnostics, Calls& record)
        : ModellApplication(diagnostics), calls(record) {
        // AddModules dereferences this pointer, so it has to be set before any module is made.
        logger = &diagnostics;
    }

    void AddInterpolator(std::unique_ptr<meteointerpol> interpolator) {
        interpolators.push_back(std::move(interpolator));
    }
    // Every module present and on; interception before snow as given.
    void AddModules(bool interceptionFirst, int etpFlowControl = 1, double etpTimeStep = 60) {
        DiagnosticsLog& out = *logger;
        const ModuleArguments none;  // no zone index: nothing is read
        int e = 0;
        setup = std::make_unique<RecordingSetup>(out, calls);
        // Switched off (0), unlike the other recorders, yet its TimeStep still appears in the
        // recorded calls.
        regionalSuperposition = std::make_unique<RecordingWithFlush<RegionalSuperposition>>(
            calls, "superposition", 0, e, out, nullptr, 200, none, 0, 0, nullptr);
        // The real class rather than a recorder, so it leaves no entry in the list. It is handed
        // the interpolators, which the tests add before calling AddModules.
        precipitationCorrection = std::make_unique<precicorrclass>(
            e, out, interpolators, std::vector<std::string>{""}, none, 0, 0);
        radiationCorrection = std::make_unique<Recording<expokorrklasse>>(calls, "radiation", 1, e,
                                                                          out, nullptr, 200, none);
        // Held by its concrete type first, because SetTimeStep belongs to Recording; the step
        // length is set before ownership moves to the application.
        auto etp = std::make_unique<RecordingEvapotranspiration>(calls, "etp", etpFlowControl, e,
                                                                 out, nullptr, 200, none);
        etp->SetTimeStep(etpTimeStep);
        evapotranspiration = std::move(etp);
        snowModel = std::make_unique<RecordingWithFlush<schneemodellklasse>>(
            calls, "snow", 1, e, out, nullptr, 200, none);
        interceptionModel = std::make_unique<RecordingWithFlush<interzeptionsmodellklasse>>(
            calls, "interception", 1, e, out, nullptr, 200, none);
        soilModel = std::make_unique<RecordingWithFlush<infiltrationsmodellklasse>>(
            calls, "soil", 1, e, out, nullptr, 200, none);
        routingModel = std::make_unique<RecordingWithFlush<abflussmodellklasse>>(
            calls, "routing", 1, e, out, nullptr, 200, none, 0);
        specialOutput = std::make_unique<RecordingSpecialOutput>(calls, "special", 1, e, out,
                                                                 nullptr, 200, none, 1);
        interceptionBeforeSnow = interceptionFirst;
        initialized = 1;
    }
    int State() const { return ctrlCState; }

  private:
    Calls& calls;
};

class TimeLoop : public ::testing::Test {
  protected:
    void SetUp() override { log = std::make_unique<DiagnosticsLog>(dir / "diag.xml", 4, console); }
    // The current application and the signal handler are process-wide and would leak into the next
    // test. The applications are locals of the test bodies, so a pointer kept here would outlive
    // its object.
    void TearDown() override {
        SetCurrentApplication(nullptr);
        std::signal(SIGINT, SIG_DFL);
    }
    // Makes `application` current with the handler installed, as main does.
    void MakeCurrent(TestApplication& application) {
        // The application is set before the handler is installed, so a signal that reaches the
        // handler finds a run to act on.
        SetCurrentApplication(&application);
        InstallCtrlCHandler();
    }
    // Members are destroyed in reverse order: the log goes before the console stream and the
    // directory it writes to. Keep log declared after both.
    quelmo_test::TempDir dir;
    std::ostringstream console;
    std::unique_ptr<DiagnosticsLog> log;
    Calls calls;
};

TEST_F(TimeLoop, NoInterpolatorsMeansOneStepWithoutDate) {
    TestApplication application(*log, calls);
    application.AddModules(false);
    EXPECT_EQ(application.run(), 0);
    const Calls expected = {
        "setup.ReadPeriodicGrids 60",
        "setup.UpdateVegetationParameters 60",
        "radiation.TimeStep -9999--9999--9999 -9999",
        "etp.Potential",
        "etp.Snow",
        "snow.TimeStep -9999--9999--9999 -9999",
        "interception.TimeStep -9999--9999--9999 -9999",
        "soil.TimeStep -9999--9999--9999 -9999",
        "etp.Real",
        "routing.TimeStep -9999--9999--9999 -9999",
        "setup.WriteSetup",
        "setup.WriteVariable",
        "setup.Begin",
        "setup.Add",
        "setup.End",
        "special.Collect",
    };
    // The superposition steps whether it is on or off.
    Calls withoutSuperposition;
    for (const auto& call : calls) {
        if (!call.starts_with("superposition")) withoutSuperposition.push_back(call);
    }
    EXPECT_EQ(withoutSuperposition, expected);
    // Without interpolators nothing precedes the superposition, so it is the first entry; with
    // them, their Interpolate calls come first.
    EXPECT_EQ(calls[0], "superposition.TimeStep -9999--9999--9999 -9999");
}

TEST_F(TimeLoop, InterpolatorsDriveTheStepsAndInterceptionCanGoFirst) {
    TestApplication application(*log, calls);
    application.AddInterpolator(std::make_unique<RecordingInterpolator>(*log, calls, "t", 2, 10));
    application.AddInterpolator(std::make_unique<RecordingInterpolator>(*log, calls, "p", 3, 0));
    application.AddModules(true);
    EXPECT_EQ(application.run(), 0);
    const Calls firstStep(calls.begin(), calls.begin() + 8);
    EXPECT_EQ(firstStep, (Calls{"t.ComputeEDR", "t.Interpolate 2000-1-1 0",
                                "p.Interpolate 2000-1-1 0", "superposition.TimeStep 2000-1-1 0",
                                "setup.ReadPeriodicGrids 60", "setup.UpdateVegetationParameters 60",
                                "t.WriteResultGrid", "p.WriteResultGrid"}));
    // Interception before snow, and the loop ends with the first input that ends.
    std::size_t interception = 0, snow = 0, steps = 0;
    // Index 0 stands for "not found yet", which works because entry 0 is known to be
    // "t.ComputeEDR".
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].starts_with("interception.TimeStep") && interception == 0) interception = i;
        if (calls[i].starts_with("snow.TimeStep") && snow == 0) snow = i;
        if (calls[i] == "special.Collect") ++steps;
    }
    EXPECT_LT(interception, snow);
    // "t" has two records and "p" three: after two steps "t" is finished and the third record of
    // "p" is never stepped.
    EXPECT_EQ(steps, 2u);
    // Both inputs are advanced before the loop checks for the end, so the last call is the read of
    // the second interpolator.
    EXPECT_EQ(calls.back(), "p.ReadNextRecord");
}

TEST_F(TimeLoop, EvapotranspirationOffGivesADailyStepLength) {
    TestApplication application(*log, calls);
    application.AddModules(false, 0, 60);
    application.run();
    // The module's own step of 60 minutes is disregarded when it is switched off, and the set-up
    // gets 24 * 60 = 1440. Entry 0 is the superposition.
    EXPECT_EQ(calls[1], "setup.ReadPeriodicGrids 1440");
}

// Answers at the Ctrl-C menu after a SIGINT in the first of five steps.
struct MenuCase {
    std::string answer;
    int result;  // of run, -1 when it throws 98
    int steps;
    // Calls that must appear somewhere in the list; their order and number are not checked.
    std::vector<std::string> mustCall;
};

// The signal comes during the first step, but the menu is shown once that step is complete. Hence
// answer 2 leaves one counted step, answer 1 leaves two, and the others run through all five
// records.
TEST_F(TimeLoop, CtrlCMenu) {
    const std::vector<MenuCase> cases = {
        {"0\n", 0, 5, {}},
        {"", 0, 5, {}},  // end of input continues
        {"7\n", 0, 5, {}},
        {"-1\n", 0, 5, {}},
        {"abc\n", 0, 5, {}},
        {std::string(500, '3') + "\n", 0, 5, {}},
        {"1\n",
         99,
         2,
         {"p.SetEndToCurrentDate", "radiation.SetEndDate 2000-1-1 1", "setup.SetEndDate 2000-1-1 1",
          "special.SetEndDate 2000-1-1 1"}},
        {"3\n",
         0,
         5,
         {"p.FlushBuffers", "superposition.FlushBuffers", "etp.FlushBuffers", "snow.FlushBuffers",
          "routing.FlushBuffers", "special.FlushBuffers", "setup.FlushBuffers"}},
        {"2\n", -1, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("answer '" + c.answer.substr(0, 10) + "'");
        calls.clear();
        console.str("");
        TestApplication application(*log, calls);
        auto interpolator = std::make_unique<RecordingInterpolator>(*log, calls, "p", 5);
        interpolator->interruptAtRecord = 0;
        application.AddInterpolator(std::move(interpolator));
        application.AddModules(false);
        std::istringstream answers(c.answer);
        application.SetMenuInput(&answers);
        MakeCurrent(application);
        if (c.result < 0) {
            try {
                application.run();
                ADD_FAILURE() << "option 2 must raise 98";
            } catch (int code) {
                EXPECT_EQ(code, 98);
            }
            EXPECT_NE(console.str().find("program manually killed by pressing Ctrl-C and "
                                         "selecting 2!\nException in Modellapplication::run() "
                                         "caught!\n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(application.run(), c.result);
        }
        EXPECT_NE(console.str().find("\nCtrl-C: cancel the model? \n0 = no (continue)\n"),
                  std::string::npos);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "special.Collect"), c.steps);
        for (const auto& call : c.mustCall) {
            EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
        }
        // The application is destroyed at the end of this iteration, so the global pointer is
        // dropped first.
        SetCurrentApplication(nullptr);
    }
}

// The interrupt hits record 1 of records 0 and 1. With no step left to cancel, the run returns 1
// and does not ask.
TEST_F(TimeLoop, SigintInTheLastStepEndsWithoutMenu) {
    TestApplication application(*log, calls);
    auto interpolator = std::make_unique<RecordingInterpolator>(*log, calls, "p", 2);
    interpolator->interruptAtRecord = 1;
    application.AddInterpolator(std::move(interpolator));
    application.AddModules(false);
    MakeCurrent(application);
    EXPECT_EQ(application.run(), 1);
    EXPECT_EQ(console.str().find("Ctrl-C: cancel"), std::string::npos);
}

TEST_F(TimeLoop, HandlerIgnoresFurtherSigintsAndNeedsACurrentRun) {
    TestApplication application(*log, calls);
    MakeCurrent(application);
    std::raise(SIGINT);
    std::raise(SIGINT);  // ignored until the handler is installed again
    EXPECT_EQ(application.State(), 1);
    SetCurrentApplication(nullptr);
    // Installed again because the first SIGINT left further ones ignored; this time the handler
    // itself runs, with no application set.
    InstallCtrlCHandler();
    std::raise(SIGINT);  // no current run: nothing happens, the process goes on
    SUCCEED();
}

// Interpolators are released in reverse order of adding, then the modules from routing back to
// superposition, with the special output last. The flushes come before the releases, starting with
// the first interpolator.
TEST_F(TimeLoop, ClearMemoryReleasesInOrder) {
    TestApplication application(*log, calls);
    application.AddInterpolator(std::make_unique<RecordingInterpolator>(*log, calls, "t", 1));
    application.AddInterpolator(std::make_unique<RecordingInterpolator>(*log, calls, "p", 1));
    application.AddModules(false);
    application.ClearMemory();
    Calls releases;
    for (const auto& call : calls) {
        if (call.ends_with("ReleaseModule")) releases.push_back(call);
    }
    EXPECT_EQ(releases, (Calls{"p.ReleaseModule", "t.ReleaseModule", "routing.ReleaseModule",
                               "soil.ReleaseModule", "interception.ReleaseModule",
                               "snow.ReleaseModule", "etp.ReleaseModule", "radiation.ReleaseModule",
                               "superposition.ReleaseModule", "special.ReleaseModule"}));
    EXPECT_EQ(calls.front(), "t.FlushBuffers");
    EXPECT_NE(console.str().find("meteointerpolators are freed...\n"), std::string::npos);
    EXPECT_NE(console.str().find("o.k.\nnow removing modules...o.k.\n\nthe end.\n"),
              std::string::npos);
}

}  // namespace

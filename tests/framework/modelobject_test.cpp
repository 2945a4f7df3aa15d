/*
 * Pins down the helpers that modelobject gives to its models: path prefixing, date keys, day of
 * year, interpolation, running statistics, error raising, release and the model log. The tests
 * work on a fixture object whose log writes to a string stream, so a failure is seen twice, as the
 * thrown integer code and as console text. The statistics and the console text build up across
 * calls, so table-driven tests reset them before the next case. HOME and the working directory
 * belong to the whole process, and the tests that change them put them back afterwards.
 */
#include "framework/modelobject.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "framework/model_object_fixture.h"

namespace {

using quelmo_test::ModelObjectTest;
using quelmo_test::ReadFile;
using quelmo_test::TestObject;

// The empty subclass only supplies the suite name, since TEST_F reports tests under the name of
// the class it is given.
class ModelObject : public ModelObjectTest {};

// Sets HOME for the life of the object.
class ScopedHome {
  public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may go stale once the environment changes.
    explicit ScopedHome(const std::string& home) {
        if (const char* old = std::getenv("HOME")) saved = old;
        setenv("HOME", home.c_str(), 1);
    }
    ~ScopedHome() {
        if (saved)
            setenv("HOME", saved->c_str(), 1);
        else
            unsetenv("HOME");
    }

  private:
    // Empty when HOME was not set at construction. That differs from a HOME set to an empty
    // string, and the destructor has to unset the variable in the first case and restore it in the
    // second.
    std::optional<std::string> saved;
};

TEST_F(ModelObject, ConstructionCopiesPathAndDirectories) {
    char input[] = "in/";
    char output[] = "out/";
    TestObject copy(log, "run.ctl.$$$", input, output);
    // Overwriting the buffers after construction shows that the object holds its own copies; had
    // it kept the pointers, the directories would now read "Xn/" and "Yut/".
    input[0] = 'X';
    output[0] = 'Y';
    EXPECT_EQ(copy.GetControlFilePath(), "run.ctl.$$$");
    EXPECT_EQ(copy.inputDirectory, std::optional<std::string>("in/"));
    EXPECT_EQ(copy.outputDirectory, std::optional<std::string>("out/"));
    // The fixture's object was built with null directories, which are kept as "no directory" and
    // not as an empty string.
    EXPECT_EQ(object.inputDirectory, std::nullopt);
    EXPECT_EQ(copy.processNumber, 0);
    EXPECT_EQ(copy.processCount, 1);
    EXPECT_EQ(copy.GetEndDateKey(), 0);
}

TEST_F(ModelObject, PrefixDirectory) {
    ScopedHome home("/home/hydro");
    struct Case {
        const char* directory;
        const char* path;
        const char* result;
    };
    // An absolute path ignores the directory, "~" alone or before a slash becomes HOME, and
    // "~other" is neither expanded nor prefixed. A null or empty directory leaves a relative path
    // unchanged.
    const Case cases[] = {
        {"out/", "x/y.grd", "out/x/y.grd"},
        {"out/", "/data/x.grd", "/data/x.grd"},
        {"out/", "~/x.grd", "/home/hydro/x.grd"},
        {nullptr, "~/x.grd", "/home/hydro/x.grd"},
        {"out/", "~", "/home/hydro"},
        {"out/", "~other/x.grd", "~other/x.grd"},
        {"out/", "a/~b/c.grd", "out/a/~b/c.grd"},  // "~" only later: prefixed
        {"out/", "", "out/"},
        {nullptr, "x.grd", "x.grd"},
        {"", "x.grd", "x.grd"},
    };
    for (const Case& c : cases) {
        // The null directory is replaced by a text here because constructing a std::string from a
        // null pointer is undefined.
        SCOPED_TRACE(std::string(c.directory ? c.directory : "(null)") + " + " + c.path);
        std::string path = c.path;
        object.PrefixDirectory(c.directory, path);
        EXPECT_EQ(path, c.result);
    }
    std::string path = "x.grd";
    object.PrefixDirectory(std::optional<std::string>("in/"), path);
    EXPECT_EQ(path, "in/x.grd");
    EXPECT_EQ(console(), "");
}

TEST_F(ModelObject, PrefixDirectoryRefusesPathsBeyond1200Characters) {
    // The limit applies to the joined path: 1000 + 200 = 1200 characters pass, 1000 + 201 = 1201
    // raise code 17.
    const std::string directory(1000, 'd');
    std::string fits(200, 'f');
    object.PrefixDirectory(directory.c_str(), fits);
    EXPECT_EQ(fits.size(), 1200u);

    std::string tooLong(201, 'f');
    EXPECT_EQ(CodeOf([&] { object.PrefixDirectory(directory.c_str(), tooLong); }), 17);
    EXPECT_EQ(console(), "file name too long (max. 1200 characters): " + directory +
                             std::string(201, 'f') + "\n");
    EXPECT_EQ(tooLong, std::string(201, 'f')) << "the path is left as it was";
}

TEST_F(ModelObject, DateKeysOrderDatesAcrossMonthAndYearEnds) {
    struct Case {
        const char* what;
        long earlier[4];  // year, month, day, hour
        long later[4];
    };
    const Case cases[] = {
        {"31 December hour 24 before 1 January hour 0", {2000, 12, 31, 24}, {2001, 1, 1, 0}},
        {"largest hour of 31 December before the new year", {2000, 12, 31, 249}, {2001, 1, 1, 0}},
        {"day 31 of a month before day 1 of the next", {2000, 4, 31, 249}, {2000, 5, 1, 0}},
        {"hour 23 before hour 24", {2000, 2, 28, 23}, {2000, 2, 28, 24}},
        {"28 February before 1 March", {2001, 2, 28, 24}, {2001, 3, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const long a = object.DateKey(c.earlier[0], c.earlier[1], c.earlier[2], c.earlier[3]);
        const long b = object.DateKey(c.later[0], c.later[1], c.later[2], c.later[3]);
        EXPECT_LT(a, b);
    }
    // The factors nest: 250 hours to a day, 31 * 250 = 7750 to a month, 12 * 7750 = 93000 to a
    // year. Hours up to 249 therefore keep the order, with no gap to spare: 31 December 2000 hour
    // 249 gives 186100999 and 1 January 2001 hour 0 gives 186101000.
    EXPECT_EQ(object.DateKey(2000, 12, 31, 24), 2000 * 93000 + 12 * 7750 + 31 * 250 + 24);
}

TEST_F(ModelObject, SetEndDateKeepsDateAndKey) {
    object.SetEndDate(2001, 3, 15, 12);
    EXPECT_EQ(object.endYear, 2001);
    EXPECT_EQ(object.endMonth, 3);
    EXPECT_EQ(object.endDay, 15);
    EXPECT_EQ(object.endHour, 12);
    EXPECT_EQ(object.GetEndDateKey(), object.DateKey(2001, 3, 15, 12));
}

// With a fixed February, 29 February (31 + 29) and 1 March (31 + 28 + 1) both give day 60, so the
// result does not identify a leap day.
TEST_F(ModelObject, DayOfYearHasFebruaryOf28DaysInEveryYear) {
    const struct {
        long day, month;
        int dayOfYear;
    } cases[] = {
        {1, 1, 1}, {31, 1, 31}, {28, 2, 59}, {29, 2, 60}, {1, 3, 60}, {31, 12, 365},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.day) + "." + std::to_string(c.month));
        EXPECT_EQ(object.DayOfYear(c.day, c.month), c.dayOfYear);
    }
    // Entry 0 is a filler that lets the month number 1 to 12 serve directly as the index.
    EXPECT_EQ(object.daysPerMonth[0], 0);
    EXPECT_EQ(object.daysPerMonth[2], 28);
}

// The arguments are x1, y1, x2, y2, x. Equal x values return y1 instead of dividing by zero, and x
// outside the interval is extrapolated, not clamped: 4 + (8 - 4) * (6 - 2) / (4 - 2) = 12.
TEST_F(ModelObject, InterpolateLinear) {
    EXPECT_EQ(object.InterpolateLinear(1, 10, 1, 20, 5), 10.0);  // x2 = x1: y1
    EXPECT_DOUBLE_EQ(object.InterpolateLinear(0, 0, 10, 100, 2.5), 25.0);
    EXPECT_DOUBLE_EQ(object.InterpolateLinear(2, 4, 4, 8, 6), 12.0);  // beyond x2
}

TEST_F(ModelObject, ValueStatistics) {
    struct Value {
        double v, w;
    };
    struct Case {
        const char* what;
        double threshold;
        std::vector<Value> values;
        double count, minimum, maximum, sum, mean, sd;
    };
    const double sd123 = 1.0;                       // sample sd of 1, 2, 3
    const double sdWeighted = std::sqrt(11.0 / 3);  // (92 - 18^2/4) / (4 - 1)
    // A value counts only when it is greater than the threshold plus 1, so with -9999 the value
    // -9998 is dropped and -9997 is kept. The count is the sum of the weights, and the standard
    // deviation depends on it: three values weighing 1.0 together still give -9999. That marker
    // stays -9999 when the threshold is 0.
    const Case cases[] = {
        {"nothing accepted", -9999, {}, 0, 0, 0, 0, -9999, -9999},
        {"nodata and nodata + 1 are not counted",
         -9999,
         {{-9999, 1}, {-9998, 1}, {-9997, 1}},
         1,
         -9997,
         -9997,
         -9997,
         -9997,
         -9999},
        {"two values give no standard deviation", -9999, {{1, 1}, {3, 1}}, 2, 1, 3, 4, 2, -9999},
        {"three values give the sample standard deviation",
         -9999,
         {{2, 1}, {1, 1}, {3, 1}},
         3,
         1,
         3,
         6,
         2,
         sd123},
        {"weights", -9999, {{2, 1}, {4, 1}, {6, 2}}, 4, 2, 6, 18, 4.5, sdWeighted},
        {"fractional weights: extremes from the first value on",
         -9999,
         {{4, 0.5}, {2, 0.3}, {9, 0.2}},
         1.0,
         2,
         9,
         2 + 0.6 + 1.8,
         4.4,
         -9999},
        {"equal values: the variance 0 itself", -9999, {{5, 1}, {5, 1}, {5, 1}}, 3, 5, 5, 15, 5, 0},
        {"threshold 0 counts only values above 1",
         0,
         {{1, 1}, {1.5, 1}},
         1,
         1.5,
         1.5,
         1.5,
         1.5,
         -9999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The accumulators live in the object, so without the reset a case would include the
        // values of the one before.
        object.ResetStatistics(c.threshold);
        for (const Value& v : c.values) object.AccumulateStatistics(v.v, v.w);
        double count, minimum, maximum, sum, mean, sd;
        object.GetStatistics(count, minimum, maximum, sum, mean, sd);
        EXPECT_DOUBLE_EQ(count, c.count);
        EXPECT_DOUBLE_EQ(minimum, c.minimum);
        EXPECT_DOUBLE_EQ(maximum, c.maximum);
        EXPECT_DOUBLE_EQ(sum, c.sum);
        EXPECT_DOUBLE_EQ(mean, c.mean);
        EXPECT_NEAR(sd, c.sd, 1e-12);
    }
}

TEST_F(ModelObject, FailureEntriesAndCodes) {
    struct Case {
        const char* what;
        std::function<void()> action;
        std::string message;
        int code;
    };
    const Case cases[] = {
        {"control file", [&] { object.RaiseControlFileError("time interval for ", "snow_model"); },
         "error in control file, time interval for ; snow_modelnot found!\n", 17},
        {"write", [&] { object.RaiseWriteError("out/a.grd", 3); }, "write error out/a.grd ! (3)\n",
         18},
        {"read", [&] { object.RaiseReadError("in/a.grd", 4); }, "read error in/a.grd ! (4)\n", 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Console entries accumulate in the stream; clearing it lets the comparison below cover
        // the whole text of one failure.
        ClearConsole();
        EXPECT_EQ(CodeOf(c.action), c.code);
        EXPECT_EQ(console(), c.message);
    }
}

TEST_F(ModelObject, ReleaseModuleWritesItsEntryAndEmptiesTheTexts) {
    TestObject module(log, "run.ctl.$$$");
    module.ReleaseModule();
    // The entry still carries the name, so it has to be written before the name is emptied.
    EXPECT_EQ(console(), "deleting module test_module\n");
    EXPECT_EQ(module.GetName(), "");
    EXPECT_EQ(module.GetControlFilePath(), "");
    ClearConsole();
    module.ReleaseModule();  // a second release is harmless
    EXPECT_EQ(console(), "deleting module \n");
}

TEST_F(ModelObject, ModuleLogAppendsTimeAndMessage) {
    const std::filesystem::path previous = std::filesystem::current_path();
    // The model log is opened by a relative name in the working directory, so the test moves into
    // the temporary directory to find it there.
    std::filesystem::current_path(dir.path());
    object.WriteModelLog("first");
    object.WriteModelLog("second");
    object.processNumber = 1;  // only process 0 writes
    object.WriteModelLog("third");
    std::filesystem::current_path(previous);

    const std::string text = ReadFile(dir / "modell_0.log");
    // ctime's text "Www Mmm dd hh:mm:ss yyyy\n" (24 characters and the line
    // end), then ": " and the message.
    const std::vector<std::string> lines = quelmo_test::Lines(text);
    ASSERT_EQ(lines.size(), 4u) << text;
    for (int i = 0; i < 2; ++i) {
        const std::string& time = lines[2 * i];
        ASSERT_EQ(time.size(), 24u) << time;
        EXPECT_EQ(time[3], ' ');
        EXPECT_EQ(time[7], ' ');
        EXPECT_EQ(time[10], ' ');
        EXPECT_EQ(time.substr(13, 1) + time.substr(16, 1), "::");
        EXPECT_EQ(time[19], ' ');
    }
    EXPECT_EQ(lines[1], ": first");
    EXPECT_EQ(lines[3], ": second");
    EXPECT_FALSE(std::filesystem::exists(dir / "modell_1.log"));
}

}  // namespace

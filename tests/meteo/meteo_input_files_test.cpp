// Station files, regression files and grid lists: headers, the start
// search, blocks and the stepping from record to record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "meteo/meteo_fixture.h"
#include "meteo/meteo_text_reader.h"

namespace {

using quelmo_test::MeteoTest;
using quelmo_test::SectionSpec;
using quelmo_test::StationRow;
using quelmo_test::WriteFile;

// Members run from year to hour, so a test can write an expected date as Date{2001, 1, 1, 0} and
// compare it whole.
struct Date {
    long year, month, day, hour;
    bool operator==(const Date&) const = default;
};

// GetCurrentDate takes its arguments from hour to year, the reverse of the order in Date. All four
// are long, so the compiler would not notice a swap.
Date CurrentDate(const meteointerpol& interpolator) {
    Date d{};
    interpolator.GetCurrentDate(d.hour, d.day, d.month, d.year);
    return d;
}

class StationFiles : public MeteoTest {
  protected:
    // `options` is joined to the path on the same line, so it has to begin with a blank, as "
    // AdditionalColumns=1" does.
    SectionSpec Section(const std::string& path, const std::string& options = "") {
        SectionSpec section;
        section.stationLines = {path + options};
        return section;
    }
};

TEST_F(StationFiles, CenturyRulesAndTheEndOfTheData) {
    // The start must match the first row after its year 99 has become 1999. The end year 2100 lies
    // far behind the data, so it is the data that end this run.
    args.startYear = 1999;
    args.startMonth = 12;
    args.startDay = 31;
    args.startHour = 23;
    args.endYear = 2100;
    // Years 99 and 0 stand for 1999 and 1900. The row of four zeros ends the data: its values 7
    // and 8 are not taken over, and the row behind it is not reached.
    const std::string path = WriteStations("t.dat", {500, 600}, {0, 100}, {0, 0},
                                           {{99, 12, 31, 23, {"1", "2"}},
                                            {99, 12, 31, 24, {"3", "4"}},
                                            {0, 1, 1, 0, {"5", "6"}},
                                            {0, 0, 0, 0, {"7", "8"}},
                                            {2000, 1, 1, 2, {"9", "9"}}});
    auto t = Build(Section(path));
    EXPECT_EQ(CurrentDate(*t), (Date{1999, 12, 31, 23}));
    EXPECT_EQ(t->stationValue[0][2], 2.0);
    t->ReadNextRecord();
    // Hour 24 is kept as written and not turned into hour 0 of the next day.
    EXPECT_EQ(CurrentDate(*t), (Date{1999, 12, 31, 24}));
    EXPECT_EQ(t->stationValue[0][1], 3.0);
    t->ReadNextRecord();
    // Year 0 gives 1900, which lies before the previous record; a date that goes backwards does
    // not end the run.
    EXPECT_EQ(CurrentDate(*t), (Date{1900, 1, 1, 0}));
    EXPECT_FALSE(t->IsFinished());
    t->ReadNextRecord();
    EXPECT_TRUE(t->IsFinished());
    // The values of the last row stay current.
    EXPECT_EQ(t->stationValue[0][1], 5.0);
}

// Header variants: each gives the same three stations and start values.
TEST_F(StationFiles, HeaderVariants) {
    // `options` is what the section adds behind the file name; a header with an extra column can
    // be read properly when the section announces that column.
    struct Case {
        std::string label;
        std::string text;
        std::string options;
    };
    const std::string rows = "2001 1 1 0 1.5 2.5 3.5\n2001 1 1 1 4 5 6\n";
    // Numbers are read up to the first word that is none, so "names follow" ends the altitudes at
    // three stations. With AdditionalColumns=1 one more word is passed over before the numbers,
    // `c` in the header and `x` in the rows.
    const std::vector<Case> cases = {
        {"plain", "title\nY M D H 500 600 700\nY M D H 10 20 30\nY M D H 1 2 3\nnames\n" + rows,
         ""},
        {"additional column",
         "title\nY M D H c 500 600 700\nY M D H c 10 20 30\nY M D H c 1 2 3\nnames\n"
         "2001 1 1 0 x 1.5 2.5 3.5\n2001 1 1 1 x 4 5 6\n",
         " AdditionalColumns=1"},
        {"CRLF",
         "title\r\nY M D H 500 600 700\r\nY M D H 10 20 30\r\nY M D H 1 2 3\r\nnames\r\n"
         "2001 1 1 0 1.5 2.5 3.5\r\n2001 1 1 1 4 5 6\r\n",
         ""},
        {"text after the stations",
         "title\nY M D H 500 600 700 names follow\nY M D H 10 20 30 trailing words\n"
         "Y M D H 1 2 3 more\nnames\n" +
             rows,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(Path("h.dat"), c.text);
        auto t = Build(Section(Path("h.dat"), c.options));
        // An assertion that stops the test, because the checks below index up to station 3.
        ASSERT_EQ(t->stationCount[0], 3);
        // Stations count from 1. Element 0 belongs to no station: it is 0 in the coordinates and
        // -10000 in the values.
        EXPECT_EQ(t->stationX[0], (std::vector<double>{0, 10, 20, 30}));
        EXPECT_EQ(t->stationY[0], (std::vector<double>{0, 1, 2, 3}));
        EXPECT_EQ(t->GetStationArrays(0).altitude[3], 700.0);
        EXPECT_EQ(t->stationValue[0], (std::vector<double>{-10000, 1.5, 2.5, 3.5}));
        t->ReadNextRecord();
        EXPECT_EQ(t->stationValue[0], (std::vector<double>{-10000, 4, 5, 6}));
        t->ReleaseModule();
    }
}

// A coordinate that is no number, or a header that ends before it, would
// put the station at 0: the header is refused.
TEST_F(StationFiles, HeaderWithoutTheCoordinatesOfAStation) {
    struct Case {
        std::string label;
        std::string header;
        std::string message;
    };
    const std::string rows = "names\n2001 1 1 0 1 2 3\n";
    // The number of altitudes fixes how many coordinates must follow. Reading does not stop at a
    // line end, so the short y line takes the next word, "names", as its third value, and the
    // message quotes that word. When the file is at its end there is no word to quote and the
    // message says "missing".
    const std::vector<Case> cases = {
        {"word in the x line", "Y M D H 500 600 700\nY M D H 10 east 30\nY M D H 1 2 3\n" + rows,
         "the x coordinate of station 2 is \"east\", not a number"},
        {"short y line", "Y M D H 500 600 700\nY M D H 10 20 30\nY M D H 1 2\n" + rows,
         "the y coordinate of station 3 is \"names\", not a number"},
        {"file ends after the altitudes", "Y M D H 500 600 700\n",
         "the x coordinate of station 1 is missing, not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(Path("h.dat"), "title\n" + c.header);
        EXPECT_EQ(CodeOf(Section(Path("h.dat"))), 49);
        // The console text grows from case to case. Each expected message is different, so the
        // text of an earlier case cannot satisfy a later one.
        EXPECT_NE(console().find("error reading the station description of temperature in " +
                                 Path("h.dat") + ": " + c.message),
                  std::string::npos)
            << console();
    }
}

TEST_F(StationFiles, HeaderLineOfMoreThan8000Characters) {
    std::vector<double> altitude, x, y;
    std::vector<std::string> values;
    // Each altitude from 1001 to 3000 takes five characters with its blank, so that line alone has
    // 10,013 characters with its date heading. The x and y lines exceed 8000 as well.
    for (int s = 1; s <= 2000; ++s) {
        altitude.push_back(1000.0 + s);
        x.push_back(s * 10.0);
        y.push_back(s * 5.0);
        values.push_back(std::to_string(s % 7));
    }
    const std::string path = WriteStations("wide.dat", altitude, x, y, {{2001, 1, 1, 0, values}});
    auto t = Build(Section(path));
    ASSERT_EQ(t->stationCount[0], 2000);
    EXPECT_EQ(t->GetStationArrays(0).altitude[2000], 3000.0);
    EXPECT_EQ(t->stationX[0][2000], 20000.0);
    // Station 1199 has the value 2, since 1199 = 7 * 171 + 2.
    EXPECT_EQ(t->stationValue[0][1199], 1199 % 7);
}

// Values of a row: strict validity, NaN, an unreadable word and a row that
// runs on into the next line.
TEST_F(StationFiles, RowValues) {
    // The fourth row is written to be eaten: its leading 3, in the place of the year, becomes the
    // third value of the short row before it. The rest of that line is dropped, so the next read
    // starts at the row of hour 4.
    const std::string path = WriteStations("v.dat", {1, 2, 3}, {0, 100, 200}, {0, 0, 0},
                                           {{2001, 1, 1, 0, {"9999", "-9999", "9998.5"}},
                                            {2001, 1, 1, 1, {"nan", "abc", "7"}},
                                            {2001, 1, 1, 2, {"1", "2"}},
                                            {3, 2001, 1, 1, {"3", "4"}},
                                            {2001, 1, 1, 4, {"5", "5", "5"}}});
    auto t = Build(Section(path));
    // A block of one record, so each row comes from its own read.
    t->AllocateStationBlock(0, 1);
    // With a nodata value of 9999, both 9999 and -9999 become -10000, while 9998.5 is still valid.
    EXPECT_EQ(t->stationValue[0], (std::vector<double>{-10000, -10000, -10000, 9998.5}));
    t->ReadNextRecord();
    // An unreadable word leaves the rest of the row unread.
    EXPECT_EQ(t->stationValue[0], (std::vector<double>{-10000, -10000, -10000, -10000}));
    // The flag is 1 when the stations share one value. Here that value is the -10000 of missing
    // data, so the flag alone does not say that there is anything to interpolate.
    EXPECT_EQ(t->uniformValues[0], 1);
    t->ReadNextRecord();
    // The short row takes its third value from the next line and skips the rest.
    EXPECT_EQ(t->stationValue[0], (std::vector<double>{-10000, 1, 2, 3}));
    EXPECT_EQ(t->uniformValues[0], 0);
    EXPECT_NE(console().find("the row of 1.1.2001 2 h in the station file " + path +
                             " holds fewer values than stations"),
              std::string::npos);
    t->ReadNextRecord();
    EXPECT_EQ(CurrentDate(*t), (Date{2001, 1, 1, 4}));
    // Three stations at 5 set the flag again after the mixed row 1, 2, 3 had cleared it.
    EXPECT_EQ(t->uniformValues[0], 1);
}

TEST_F(StationFiles, StartAndEnd) {
    std::vector<StationRow> data;
    // The value of a row equals its hour, so the checks below can tell from the value which row is
    // current.
    for (int h = 0; h < 5; ++h) data.push_back({2001, 1, 1, h, {std::to_string(h)}});
    const std::string path = WriteStations("s.dat", {1}, {0}, {0}, data);
    // End date equal to the start: one record, then finished.
    args.startHour = 2;
    // Building already delivers the record of hour 2, so the first ReadNextRecord is the one that
    // finishes.
    args.endYear = 2001, args.endMonth = 1, args.endDay = 1, args.endHour = 2;
    auto one = Build(Section(path));
    EXPECT_EQ(one->stationValue[0][1], 2.0);
    one->ReadNextRecord();
    EXPECT_TRUE(one->IsFinished());
    // Data that end before the end date finish after the last row.
    args.endYear = 2002;
    // The start is still hour 2, which leaves the rows of hours 2, 3 and 4: two reads reach the
    // value 4 and the third finds no more data.
    auto rest = Build(Section(path));
    rest->ReadNextRecord();
    rest->ReadNextRecord();
    EXPECT_FALSE(rest->IsFinished());
    EXPECT_EQ(rest->stationValue[0][1], 4.0);
    rest->ReadNextRecord();
    EXPECT_TRUE(rest->IsFinished());
    // SetEndToCurrentDate finishes at the next record.
    auto early = Build(Section(path));
    // The end date is still in 2002, so without this call the next read would deliver hour 3
    // instead of finishing.
    early->SetEndToCurrentDate();
    early->ReadNextRecord();
    EXPECT_TRUE(early->IsFinished());
}

TEST_F(StationFiles, Failures) {
    std::vector<StationRow> data;
    for (int m = 1; m <= 3; ++m) data.push_back({2001, m, 1, 0, {"1"}});
    const std::string path = WriteStations("f.dat", {1}, {0}, {0}, data);
    // The first row is of 2001, so the search for a start in 2000 runs through the file and fails
    // with 51. A file that cannot be opened gives 49 instead.
    args.startYear = 2000;
    EXPECT_EQ(CodeOf(Section(path)), 51);
    EXPECT_NE(console().find("looking for starting date 1.1.2000 for temperature in " + path +
                             "...\nfile " + path + " dosnt contain date 1.1.2000, hour 0(feof)!"),
              std::string::npos);
    args.startYear = 2001;
    EXPECT_EQ(CodeOf(Section(Path("missing.dat"))), 49);
    EXPECT_NE(console().find("error opening " + Path("missing.dat")), std::string::npos);
    SectionSpec noWord = Section("");
    EXPECT_EQ(CodeOf(noWord), 49);
    // File names are numbered from 0 in this message, so nr. 0 is the first station line of the
    // section.
    EXPECT_NE(console().find("error reading station data file name nr. 0 for interpolation of "
                             "temperature"),
              std::string::npos);
}

// Method 6: two files of the same stations on the same dates.
TEST_F(StationFiles, TwoFilesMustAgree) {
    // The hour of the second row is the one thing that varies, so two files can agree at the start
    // and part at the next record.
    const auto rows = [](int secondHour) {
        return std::vector<StationRow>{{2001, 1, 1, 0, {"1", "2"}},
                                       {2001, 1, 1, secondHour, {"3", "4"}}};
    };
    SectionSpec section;
    section.method = 6;
    const std::string first = WriteStations("a.dat", {1, 2}, {0, 100}, {0, 0}, rows(1));
    const std::string same = WriteStations("b.dat", {1, 2}, {0, 100}, {0, 0}, rows(1));
    section.stationLines = {first, same};
    auto t = Build(section);
    t->ReadNextRecord();
    EXPECT_EQ(CurrentDate(*t), (Date{2001, 1, 1, 1}));
    // The data of both end together: the run ends normally.
    t->ReadNextRecord();
    EXPECT_TRUE(t->IsFinished());

    section.stationLines = {first, WriteStations("c.dat", {1, 2}, {0, 100}, {0, 0}, rows(2))};
    // Building succeeds because both files begin at hour 0. The dates are compared again at each
    // step, and the mismatch of hours 1 and 2 is thrown from ReadNextRecord.
    auto stepped = Build(section);
    EXPECT_EQ(CodeOf([&] { stepped->ReadNextRecord(); }), 73);
    EXPECT_NE(console().find("error reading date from stationfiles:\nfile " + first +
                             ": YYYY=2001, MM=1, DD=1, HH=1\nfile " + Path("c.dat") +
                             ": YYYY=2001, MM=1, DD=1, HH=2\n"),
              std::string::npos);
    // Station 2 lies at x = 101 here and at 100 in the first file. Headers are compared while the
    // section is built, so no read is needed to get the 73.
    section.stationLines = {first, WriteStations("d.dat", {1, 2}, {0, 101}, {0, 0}, rows(1))};
    EXPECT_EQ(CodeOf(section), 73);
    EXPECT_NE(console().find("Altitude and/or coordinates of station 2 are different in"),
              std::string::npos);
    section.stationLines = {first, WriteStations("e.dat", {1}, {0}, {0}, rows(1))};
    EXPECT_EQ(CodeOf(section), 73);
    // The count of the later file comes first in the message: 1 from e.dat, then 2 from a.dat.
    EXPECT_NE(console().find("contain a different number of stations \n(1 and 2, resp.)"),
              std::string::npos);
}

// Blocks of any capacity give the records of one whole-file read.
TEST_F(StationFiles, BlocksOfAnyCapacityGiveTheSameRecords) {
    const int n = 5;
    std::vector<StationRow> data;
    for (int k = 0; k < 10000; ++k) {
        // Months have 30 days here, that is 720 hours. The last row, k = 9999, gets month 14, day
        // 27, hour 15, so this test relies on dates being read without a calendar check.
        StationRow row{2001, 1 + k / 720, 1 + (k / 24) % 30, k % 24, {}};
        for (int s = 1; s <= n; ++s) row.values.push_back(std::to_string((k * 7 + s * 13) % 1000));
        data.push_back(row);
    }
    const std::string path =
        WriteStations("big.dat", {1, 2, 3, 4, 5}, {0, 1, 2, 3, 4}, {0, 0, 0, 0, 0}, data);
    // Month 14 of 2001 still comes before any date in 2002, so the end date does not cut the data
    // short.
    args.endYear = 2002;
    // A capacity of 0 leaves the block as Build made it. For the others the block is exchanged
    // after the first record has been read, and that record has to be current afterwards, because
    // it is stored as the first of the list.
    const auto readAll = [&](long capacity) {
        auto t = Build(Section(path));
        if (capacity > 0) t->AllocateStationBlock(0, capacity);
        std::vector<std::vector<double>> records{t->stationValue[0]};
        while (true) {
            t->ReadNextRecord();
            if (t->IsFinished()) break;
            records.push_back(t->stationValue[0]);
            const Date d = CurrentDate(*t);
            // Element 0 belongs to no station, so it can carry the date into the comparison: month
            // 14, day 27, hour 15 becomes 142715. The first record is stored without this stamp
            // and keeps its -10000.
            records.back()[0] = static_cast<double>(d.month * 10000 + d.day * 100 + d.hour);
        }
        return records;
    };
    // One more than the 10,000 rows, so a single block holds the whole file. This run is the
    // reference for the others; capacities 1 and 7 force many refills.
    const auto whole = readAll(10001);
    ASSERT_EQ(whole.size(), 10000u);
    // 9999 * 7 + 39 = 70032, so the expected value is 32.
    EXPECT_EQ(whole[9999][3], (9999 * 7 + 39) % 1000);
    EXPECT_EQ(readAll(1), whole);
    EXPECT_EQ(readAll(7), whole);
    EXPECT_EQ(readAll(0), whole);  // the default: 2,097,152 / ((5 + 1) * 8 + 32)
    // Fractions are cut off: 2,097,152 / 80 is 26214.4.
    EXPECT_EQ(meteo_files::StationBlockCapacity(n), 26214);
    EXPECT_EQ(meteo_files::StationBlockCapacity(10), 17476);
    // The first station count at which a block holds a single record: 131069 * 8 + 32 = 1,048,584
    // bytes is just over half of the block size. One station fewer would need 1,048,576 bytes, and
    // two records would fit.
    EXPECT_EQ(meteo_files::StationBlockCapacity(131068), 1);
}

// --- Regression files -------------------------------------------------------------

class RegressionFiles : public MeteoTest {
  protected:
    // Method 2 takes its dates from the regression file. The station file named here is never
    // created, so a section that tried to open it would fail.
    SectionSpec Section(const std::string& path) {
        SectionSpec section;
        section.method = 2;
        section.stationLines = {"unused.dat"};
        section.methodLines = {path};
        return section;
    }
    // Numbers are printed with six significant digits. The coefficients used in these tests are
    // short multiples of 0.125, so the text gives back exactly the doubles of the binary form.
    static std::string TextRecords(const std::string& heading,
                                   const std::vector<std::vector<double>>& records) {
        std::ostringstream text;
        text << heading << " month day hour values\n";
        for (const auto& r : records) {
            // Blanks stand between items but not behind the last one; the cases that cut the text
            // search for exactly this layout.
            for (std::size_t k = 0; k < r.size(); ++k) text << (k ? " " : "") << r[k];
            text << "\n";
        }
        return text.str();
    }
    // A record is 4 integers of 8 bytes and 11 doubles, 120 bytes in the byte order of the
    // machine, with no heading and no separators.
    static std::string BinaryRecords(const std::vector<std::vector<double>>& records) {
        std::string bytes;
        for (const auto& r : records) {
            for (int k = 0; k < 4; ++k) {
                const auto v = static_cast<std::int64_t>(r[static_cast<std::size_t>(k)]);
                bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
            }
            for (std::size_t k = 4; k < 15; ++k)
                bytes.append(reinterpret_cast<const char*>(&r[k]), sizeof(double));
        }
        return bytes;
    }
    // The month is fixed at 1. The coefficients rise in steps of 0.125: base 3 gives 3.125 for the
    // first and 4.375 for the eleventh.
    static std::vector<double> Record(long year, long day, long hour, double base) {
        std::vector<double> r = {static_cast<double>(year), 1, static_cast<double>(day),
                                 static_cast<double>(hour)};
        for (int k = 1; k <= 11; ++k) r.push_back(base + k * 0.125);
        return r;
    }
};

TEST_F(RegressionFiles, TextAndBinaryFormsGiveTheSameRecords) {
    std::vector<std::vector<double>> records;
    for (int h = 0; h < 30; ++h) records.push_back(Record(2001, 1, h % 24 + 0, h * 1.5 - 7));
    // Sets the day once the hour has wrapped: h = 29 becomes day 2, hour 5.
    for (int h = 0; h < 30; ++h) records[static_cast<std::size_t>(h)][2] = 1 + h / 24;
    const auto run = [&](const std::string& file, bool text) {
        auto t = Build(Section(Path(file)));
        EXPECT_EQ(t->regressionIsText, text ? 1 : 0);
        std::vector<std::array<double, 12>> seen;
        // Stores the first 29 records and steps on to the thirtieth, whose date is checked below.
        // One more read then meets the end of the file.
        for (int k = 0; k < 29; ++k) {
            seen.push_back(t->GetRegressionCoefficients());
            t->ReadNextRecord();
        }
        EXPECT_EQ(CurrentDate(*t), (Date{2001, 1, 2, 5}));
        t->ReadNextRecord();
        EXPECT_TRUE(t->IsFinished());
        return seen;
    };
    WriteFile(Path("r.txt"), TextRecords("jr mo", records));
    WriteFile(Path("r.bin"), BinaryRecords(records));
    WriteFile(Path("tab.txt"), TextRecords("jr\tmo", records));
    const auto text = run("r.txt", true);
    // The index is the number of the coefficient, from 1: record 3 has 4.5 - 7 + 0.125 = -2.375 as
    // its first.
    EXPECT_EQ(text[3][1], 3 * 1.5 - 7 + 0.125);
    EXPECT_EQ(text[28][11], 28 * 1.5 - 7 + 11 * 0.125);
    EXPECT_EQ(run("r.bin", false), text);
    EXPECT_EQ(run("tab.txt", true), text);
    // "jrmo " is no text heading: read as binary, the start is not found.
    WriteFile(Path("r.bad"), TextRecords("jrmo ", records));
    EXPECT_EQ(CodeOf(Section(Path("r.bad"))), 51);
    // A heading that is not recognised is not reported as such; it shows up as a start date that
    // cannot be found, code 51.
    EXPECT_NE(console().find("EOF reached: " + Path("r.bad") + ", date 1.1.2001, 0. h not found!"),
              std::string::npos);
}

// A record cut short by the end of the file or by a word that is no number
// ends the run where it is read, instead of lending its missing
// coefficients the value 0.
TEST_F(RegressionFiles, RecordCutShortEndsTheRun) {
    std::vector<std::vector<double>> records;
    for (int h = 0; h < 4; ++h) records.push_back(Record(2001, 1, h, h));
    const std::string text = TextRecords("jr mo", records);
    const std::string binary = BinaryRecords(records);
    struct Case {
        std::string label;
        std::string file;
        std::string content;
        std::string message;
    };
    const std::string head = "error reading regression file ";
    // The last record is "2001 1 1 3" with the values 3.125 to 4.375. Cutting before " 4.375"
    // leaves 14 items; cutting 8 characters from the line break before it leaves "2001 1 ", 2
    // items, too few to name a date in the message. The case before the start shows that a text
    // record, unlike a station row, does not borrow from the next line: 7 items stay 7.
    const std::vector<Case> cases = {
        {"text cut in the values of the last record", "cut.txt",
         text.substr(0, text.rfind(" 4.375")),
         ": a record holds 14 of its 15 items (year, month, day, hour and 11 coefficients), "
         "the record of 1.1.2001, 3. h"},
        {"text cut in the date of the last record", "date.txt",
         text.substr(0, text.rfind("\n2001 1 1 3") + 8),
         ": a record holds 2 of its 15 items (year, month, day, hour and 11 coefficients)\n"},
        {"a word that is no number", "word.txt",
         text.substr(0, text.rfind("\n2001 1 1 3") + 1) + "2001 1 1 3 4 x\n",
         ": a record holds 5 of its 15 items"},
        {"a record cut before the start", "start.txt",
         "jr mo\n2000 12 31 23 1 2 3\n" + text.substr(text.find('\n') + 1),
         ": a record holds 7 of its 15 items"},
        {"binary cut in the last record", "cut.bin", binary.substr(0, binary.size() - 8),
         ": the file ends inside a record (112 of 120 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Emptied for each case, so a message left by an earlier one cannot match.
        consoleStream.str("");
        WriteFile(Path(c.file), c.content);
        // Building belongs inside the action: the record cut before the start already fails during
        // the start search, the others on a later read. The limit of 5 reads ends the loop even if
        // no error comes.
        const int code = CodeOf([&] {
            auto t = Build(Section(Path(c.file)));
            for (int k = 0; k < 5 && !t->IsFinished(); ++k) t->ReadNextRecord();
        });
        EXPECT_EQ(code, 52);
        EXPECT_NE(console().find(head + Path(c.file) + c.message), std::string::npos) << console();
    }
}

TEST_F(RegressionFiles, YearsUpTo999CountFrom1900) {
    // The start has to be given as the converted year, 999 + 1900 = 2899.
    args.startYear = 2899;
    args.endYear = 3000;
    WriteFile(Path("y.txt"), TextRecords("jr mo", {Record(999, 1, 0, 1), Record(1000, 1, 1, 2)}));
    auto t = Build(Section(Path("y.txt")));
    EXPECT_EQ(CurrentDate(*t), (Date{2899, 1, 1, 0}));
    t->ReadNextRecord();
    // Year 1000 is taken as written. It lies long before the start, yet the record is delivered,
    // since order is not checked.
    EXPECT_EQ(CurrentDate(*t), (Date{1000, 1, 1, 1}));
    EXPECT_EQ(t->GetRegressionCoefficients()[1], 2.125);
}

// Method 3: the regression file must keep to the station dates.
TEST_F(RegressionFiles, RegressionDatesFollowTheStations) {
    const std::string stations =
        WriteStations("s.dat", {1}, {0}, {0},
                      {{2001, 1, 1, 0, {"1"}}, {2001, 1, 1, 1, {"1"}}, {2001, 1, 1, 2, {"1"}}});
    // One record fewer than the station file, so the two run out at different steps.
    WriteFile(Path("r.txt"), TextRecords("jr mo", {Record(2001, 1, 0, 1), Record(2001, 1, 1, 1)}));
    SectionSpec section = Section(Path("r.txt"));
    section.method = 3;
    section.stationLines = {stations};
    auto t = Build(section);
    t->ReadNextRecord();
    EXPECT_EQ(CurrentDate(*t), (Date{2001, 1, 1, 1}));
    // The regression data end first: their end record's date differs.
    EXPECT_EQ(CodeOf([&] { t->ReadNextRecord(); }), 52);
    EXPECT_NE(console().find("error in date column of temperature for IDW*Regress"),
              std::string::npos);
}

// --- Grid lists -------------------------------------------------------------------

TEST_F(StationFiles, GridListKeepsItsLastRow) {
    WriteFile(Path("list.txt"),
              "grids\nY M D H 250\nY M D H 1000\nY M D H 2000\nnames\n"
              "2000 12 31 23 g0.asc\n2001 1 1 0 g1.asc\n2001 1 1 1 -9999\n2001 1 1 2 g3.asc\n");
    SectionSpec section;
    section.method = 9;
    section.stationLines = {Path("list.txt")};
    // Five numbers are required; the third, 127, arrives as the threshold. The four numbers tried
    // at the end of the test are refused with 49.
    section.methodLines = {"8.916787e-5 0.0767528404 127 6.00e-006 0.098"};
    auto t = Build(section);
    // The three header lines give cell size, x origin and y origin in the places where a station
    // file has altitude, x and y.
    EXPECT_EQ(t->gifSettings.originX, 1000.0);
    EXPECT_EQ(t->gifSettings.originY, 2000.0);
    EXPECT_EQ(t->gifSettings.cellSize, 250.0);
    EXPECT_EQ(t->gifSettings.threshold, 127);
    // The row of 31 December is passed over by the search for the start.
    EXPECT_EQ(CurrentDate(*t), (Date{2001, 1, 1, 0}));
    t->ReadNextRecord();
    t->ReadNextRecord();
    // The row with -9999 in place of a file name still counts as a step: the first read lands on
    // hour 1, the second on hour 2.
    EXPECT_EQ(CurrentDate(*t), (Date{2001, 1, 1, 2}));
    EXPECT_FALSE(t->IsFinished());
    t->ReadNextRecord();
    EXPECT_TRUE(t->IsFinished());
    // Finishing does not move the date on; it stays at the last row.
    EXPECT_EQ(CurrentDate(*t), (Date{2001, 1, 1, 2}));
    section.methodLines = {"8.9e-5 0.0767 127 6e-6"};
    EXPECT_EQ(CodeOf(section), 49);
    EXPECT_NE(console().find("error reading the required 5 GIF-Mapping parameters"),
              std::string::npos);
}

// Quarter-hour rows share their hour's stamp: the list ends with the step
// the run marks as the end hour's last.
TEST_F(StationFiles, GridListEndsWithTheEndHoursLastQuarter) {
    // With the year left at 2001, the end is the same hour as the start, so the date alone cannot
    // tell the first quarter from the last.
    args.endMonth = 1;
    args.endDay = 1;
    args.endHour = 0;
    WriteFile(Path("list.txt"),
              "grids\nY M D H 250\nY M D H 1000\nY M D H 2000\nnames\n"
              "2001 1 1 0 g0.asc\n2001 1 1 0 g1.asc\n2001 1 1 0 g2.asc\n2001 1 1 0 g3.asc\n"
              "2001 1 1 1 g4.asc\n");
    SectionSpec section;
    section.method = 9;
    section.stationLines = {Path("list.txt")};
    section.methodLines = {"8.916787e-5 0.0767528404 127 6.00e-006 0.098"};
    auto t = Build(section);
    int steps = 0;
    // Building makes g0.asc current. The reads at minutes 0, 15 and 30 move on to g1, g2 and g3,
    // and the one at 45, marked as the last step, finishes. Ending at the first row stamped with
    // the end hour would give fewer than 4 steps.
    for (long minute = 0; minute < 60 && !t->IsFinished(); minute += 15) {
        t->SetStepPosition(minute, minute == 45);
        t->ReadNextRecord();
        ++steps;
    }
    EXPECT_EQ(steps, 4);
    EXPECT_TRUE(t->IsFinished());
    // The file of the last quarter stays current; g4.asc of hour 1 is not taken.
    EXPECT_EQ(t->gridListFile, "g3.asc");
}

TEST(MeteoTextReader, ReadsAsFscanfDoes) {
    MeteoTextReader reader("  12abc -7 +2.5e1x 99999999999999999999999 1e999\n\nword rest\nlast");
    long l = 0;
    double d = 0.0;
    std::string word;
    EXPECT_TRUE(reader.ReadLong(l));
    EXPECT_EQ(l, 12);
    // A failed read consumes none of the word, so ReadWord can still fetch "abc" whole.
    EXPECT_FALSE(reader.ReadLong(l));  // "abc" stays
    EXPECT_TRUE(reader.ReadWord(word));
    EXPECT_EQ(word, "abc");
    EXPECT_TRUE(reader.ReadDouble(d));
    EXPECT_EQ(d, -7.0);
    EXPECT_TRUE(reader.ReadDouble(d));
    // The number ends at the first character that cannot continue it: "+2.5e1" is 25 and "x" is
    // left for the next read.
    EXPECT_EQ(d, 25.0);
    EXPECT_TRUE(reader.ReadWord(word));
    EXPECT_EQ(word, "x");
    EXPECT_TRUE(reader.ReadLong(l));
    // A number too large for a long is read as the largest one, and the call still succeeds; a
    // double out of range becomes infinity in the same way.
    EXPECT_EQ(l, LONG_MAX);
    EXPECT_TRUE(reader.ReadDouble(d));
    EXPECT_TRUE(std::isinf(d));
    const long before = reader.LineEnds();
    EXPECT_TRUE(reader.ReadWord(word));
    // Line ends are counted as they are passed. The two before "word", one of them closing an
    // empty line, are crossed while looking for the word.
    EXPECT_EQ(reader.LineEnds(), before + 2);
    // Drops " rest" together with its line end, so ReadLine starts at "last".
    reader.SkipLine();
    EXPECT_TRUE(reader.ReadLine(word));
    EXPECT_EQ(word, "last");
    // The last line has no line end: it is still returned as a line, and the end of the text is
    // noted, after which another read fails.
    EXPECT_TRUE(reader.HitEnd());
    EXPECT_FALSE(reader.ReadWord(word));
}

}  // namespace

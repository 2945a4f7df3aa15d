/*
 * Checks how [landuse_table] is read from control file text into land use records, in its old
 * one-line form and in its block form with keys. Each case writes a control file, runs
 * ReadLanduseTable on it and then either queries the records through their getters and day
 * functions or compares the code thrown and the console text. Element 0 of the table is a header
 * with the number of entries and the balance days for the whole table; the entries follow from 1.
 * The failure cases are built from a complete entry with one part changed or left out, so that a
 * single message is expected.
 */
#include "parameters/landuse_table.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/model_object_fixture.h"
#include "parameters/landuse.h"

namespace {

using quelmo_test::ModelObjectTest;
using quelmo_test::TestObject;
using quelmo_test::WriteFile;

// Adds the writing and reading of a control file to the common fixture; both helpers take the
// whole file content, so a case can also leave out or spoil the section itself.
class LanduseTableTest : public ModelObjectTest {
  protected:
    // Reads "[landuse_table]" from a control file holding `content`.
    LanduseTable Read(const std::string& content, int modelVariant = 1) {
        const std::string path = dir / "run.ctl.$$$";
        WriteFile(path, content);
        control = std::make_unique<TestObject>(log, path);
        EXPECT_TRUE(control->OpenControlFile("rb"));
        return ReadLanduseTable(*control, control->controlFile, log, modelVariant);
    }
    // The code reading `content` throws (-1: none).
    int ReadCode(const std::string& content, int modelVariant = 1) {
        // The table is dropped, as only the outcome matters; a test that needs the records calls
        // Read.
        return CodeOf([&] { Read(content, modelVariant); });
    }

    // A member rather than a local, so the object of the latest read stays alive after Read has
    // returned or thrown, until the next read or the end of the test.
    std::unique_ptr<TestObject> control;
};

// Old form: code, name, albedo, rsc January..December, four sample days and
// four values each of LAI, Z0, VCF and RootDepth.
const std::string kOneLine =
    "3 meadow 0.2 10 20 30 40 50 60 70 80 90 100 110 120 "
    "1 100 200 366 1 2 3 1 0.1 0.2 0.3 0.1 0.5 0.6 0.7 0.5 0.2 0.3 0.4 0.2";

// The values differ from the defaults checked on the beech below, so a key that was skipped can't
// pass unnoticed. Lists are separated by commas or blanks, and a line may hold several keys. The
// closing brace stands on a line of its own.
const std::string kForest =
    "10 forest { method = VariableDayCount;\n"
    "  JulDays = 1, 110, 250, 366;\n"
    "  Albedo = 0.15 0.16 0.17 0.18;\n"
    "  rsc = 80 70 60 90;\n"
    "  rs_interception = 30 31 32 33;\n"
    "  rs_evaporation = 150 160 170 180;\n"
    "  LAI = 4 5 6 7;\n"
    "  Z0 = 1.5 1.6 1.7 1.8;\n"
    "  VCF = 0.8 0.9 0.95 0.85;\n"
    "  RootDepth = 1.2 1.3 1.4 1.25;\n"
    "  AltDep = 0.01 0.02 0.03 0.04;\n"
    "  RootDist = 1.1; TReduWet = 0.97; HReduDry = 3.45; LimitReduWet = 0.5;\n"
    "  useInternalParameters = 10110000;\n"
    "  StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;\n"
    "  JDVegetationResetForBalance = 300; JDVegetationWriteForBalance = 299;\n"
    "  IntercepCap = 0.35; StressFactorDynPhen = 0.7;\n"
    "  SoilTillage = 100, 250;\n"
    "  SR_cultivation = nonconserving;\n"
    "  SR_CropDistX = 0.5; SR_CropDistY = 0.6; SR_K_ST = 11; SR_C_WR = 1.6;\n"
    "  SR_rough_coeff1 = 0.1 0.2 0.3; SR_rough_coeff2 = 0.4 0.5 0.6;\n"
    "  SR_StemDiameter = 0.02 0.03 0.04 0.05; SR_ResidCovrg = 0.1 0.2 0.3 0.4;\n"
    "  n-factor = 0.5 0.6 0.7 0.8; nf_freezing = 0.9; nf_thawing = 1.1;\n"
    "}";

// Leaves out the optional keys, to show their defaults, and both DP2_Offset keys. The -1 in
// JulDays stands in place of a fixed second sample day.
const std::string kBeech =
    "20 beech { method = DynamicPhenology_2;\n"
    "  JulDays = 1 -1 30 366; Albedo = 0.2 0.2 0.2 0.2; rsc = 90 90 60 90;\n"
    "  LAI = 1 1 5 1; Z0 = 1 1 1 1; VCF = 0.5 0.5 0.9 0.5; RootDepth = 1 1 1 1;\n"
    "  AltDep = 0 0 0 0; RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
    "  F* = 250; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 160;\n"
    "  DP2_t0_dorm = 280; DP2_t1_dorm = 20; DP2_T_Bc = 4; DP2_T_Bf = 5;\n"
    "  DP2_Par_a = 300; DP2_Par_b = -0.01;\n"
    "}";

// The value of the sample-day parameter `key` of `record` on `day` at 400 m.
double ParameterAtDay(const landuseclass& record, DiagnosticsLog& log, const std::string& key,
                      int day) {
    // All these functions share one signature, so a table of member pointers lets a single loop
    // query each parameter by its key.
    const std::map<std::string,
                   double (landuseclass::*)(DiagnosticsLog&, int, int, int, int, double) const>
        requests = {
            {"Albedo", &landuseclass::AlbedoAtDay},
            {"rsc", &landuseclass::RscAtDay},
            {"rs_interception", &landuseclass::RsInterceptionAtDay},
            {"rs_evaporation", &landuseclass::RsEvaporationAtDay},
            {"LAI", &landuseclass::LAIAtDay},
            {"Z0", &landuseclass::Z0AtDay},
            {"VCF", &landuseclass::VCFAtDay},
            {"RootDepth", &landuseclass::RootDepthAtDay},
            {"SR_StemDiameter", &landuseclass::StemDiameterAtDay},
            {"SR_ResidCovrg", &landuseclass::ResidueCoverageAtDay},
        };
    // An unknown key makes at() throw, so a misspelt one can't go by unseen. At 400 m the listed
    // values come back as they are, even for the forest, whose AltDep is not zero.
    return (record.*requests.at(key))(log, day, 1, 1, 1, 400.0);
}

// The section stands between two others, words follow the count and blank lines lie between the
// entries; none of this may disturb the reading.
TEST_F(LanduseTableTest, BothFormsWithEveryKeyAndWithDefaults) {
    const LanduseTable table =
        Read("[model_time]\n1 2 3\n[landuse_table]\n3 land uses\n" + kOneLine + "\n\n" + kForest +
             "\n" + kBeech + "\n[soil_table]\n1\n");
    ASSERT_EQ(table.size(), 4u);
    // The comparison is exact, so only the two offsets are announced when their default is used.
    // The other defaults of the beech and the meadow are taken silently.
    EXPECT_EQ(console(),
              "parameter \"DP2_Offset_1\" not found for land use 20; Using default of -3.4\n"
              "parameter \"DP2_Offset_2\" not found for land use 20; Using default of 12\n");
    // Header: the first reset day of at least 1 (the one-line entry's 1) and
    // the first such write day (the forest's).
    EXPECT_EQ(table[0].GetCode(), 3);
    EXPECT_EQ(table[0].GetJDVegetationResetForBalance(), 1);
    EXPECT_EQ(table[0].GetJDVegetationWriteForBalance(), 299);

    const landuseclass& meadow = table[1];
    EXPECT_EQ(meadow.GetCode(), 3);
    EXPECT_EQ(meadow.GetName(), "meadow");
    EXPECT_EQ(meadow.GetMethod(), kOneLineLanduse);
    EXPECT_EQ(meadow.GetSampleDayCount(), 4);
    // Element 0 comes before the first sample day: 366 less 366 gives 0, the last sample day seen
    // from the new year.
    EXPECT_EQ(std::vector<int>(meadow.GetJulDays().begin(), meadow.GetJulDays().end()),
              (std::vector<int>{0, 1, 100, 200, 366}));
    // The one-line form has no AltDep, so these are its fixed values. Element 0 repeats the last
    // one, in step with the sample days.
    EXPECT_EQ(std::vector<double>(meadow.GetAltDep().begin(), meadow.GetAltDep().end()),
              (std::vector<double>{-0.025, 0.025, 0.025, -0.025, -0.025}));
    EXPECT_DOUBLE_EQ(meadow.GetTReduWet(), 0.95);
    EXPECT_DOUBLE_EQ(meadow.GetRootDist(), 0.0);
    // The old form gives one albedo for the whole year, so a day between two sample days yields
    // the same 0.2.
    EXPECT_DOUBLE_EQ(meadow.AlbedoAtDay(log, 150, 1, 1, 1, 400.0), 0.2);
    EXPECT_DOUBLE_EQ(meadow.LAIAtDay(log, 100, 1, 1, 1, 400.0), 2.0);
    EXPECT_DOUBLE_EQ(meadow.RootDepthAtDay(log, 200, 1, 1, 1, 400.0), 0.4);
    // The twelve rsc values belong to the months: on 15 July the seventh of them, 70, is returned
    // unmixed with its neighbours.
    EXPECT_DOUBLE_EQ(meadow.RscAtDate(log, 15, 7, 2001, 1, 1, 1, 400.0), 70.0);
    EXPECT_EQ(meadow.GetJDVegetationResetForBalance(), 1);
    EXPECT_EQ(meadow.GetSR_cultivation(), 3);
    EXPECT_DOUBLE_EQ(meadow.StemDiameterAtDay(log, 150, 1, 1, 1, 400.0), 0.01);
    // The value for a factor that was not given; the old form has no place for it.
    EXPECT_NEAR(meadow.NFactorAtDay(log, 150), -9999.9, 1e-9);

    const landuseclass& forest = table[2];
    EXPECT_EQ(forest.GetCode(), 10);
    EXPECT_EQ(forest.GetName(), "forest");
    EXPECT_EQ(forest.GetMethod(), kVariableDayCount);
    EXPECT_EQ(forest.GetSampleDayCount(), 4);
    struct List {
        const char* key;
        std::array<double, 4> values;
    };
    // Each list has numbers of its own, so two keys stored in each other's place would show up.
    const List lists[] = {
        {"Albedo", {0.15, 0.16, 0.17, 0.18}},
        {"rsc", {80, 70, 60, 90}},
        {"rs_interception", {30, 31, 32, 33}},
        {"rs_evaporation", {150, 160, 170, 180}},
        {"LAI", {4, 5, 6, 7}},
        {"Z0", {1.5, 1.6, 1.7, 1.8}},
        {"VCF", {0.8, 0.9, 0.95, 0.85}},
        {"RootDepth", {1.2, 1.3, 1.4, 1.25}},
        {"SR_StemDiameter", {0.02, 0.03, 0.04, 0.05}},
        {"SR_ResidCovrg", {0.1, 0.2, 0.3, 0.4}},
    };
    const int days[] = {1, 110, 250, 366};
    // The queries fall on the sample days themselves, where interpolation between two days has no
    // part in the result.
    for (const List& list : lists) {
        for (std::size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(std::string(list.key) + ", sample day " + std::to_string(i + 1));
            EXPECT_DOUBLE_EQ(ParameterAtDay(forest, log, list.key, days[i]), list.values[i]);
        }
    }
    EXPECT_DOUBLE_EQ(forest.GetAltDepAt(4), 0.04);
    // Element 0 holds the value of the last sample day, here the fourth.
    EXPECT_DOUBLE_EQ(forest.GetAltDepAt(0), 0.04);
    EXPECT_DOUBLE_EQ(forest.NFactorAtDay(log, 110), 0.6);
    EXPECT_DOUBLE_EQ(forest.GetRootDist(), 1.1);
    EXPECT_DOUBLE_EQ(forest.GetTReduWet(), 0.97);
    EXPECT_DOUBLE_EQ(forest.GetHReduDry(), 3.45);
    EXPECT_DOUBLE_EQ(forest.GetLimitReduWet(), 0.5);
    // The leftmost digit is worth 128 and the rightmost 1, so 10110000 gives 128 + 32 + 16 = 176.
    EXPECT_EQ(forest.GetInternalParameterMask(), 128 + 32 + 16);
    EXPECT_EQ(forest.GetStartVegetationPeriodForBalance(), 2);
    EXPECT_EQ(forest.GetStopVegetationPeriodForBalance(), 3);
    EXPECT_EQ(forest.GetJDVegetationResetForBalance(), 300);
    EXPECT_EQ(forest.GetJDVegetationWriteForBalance(), 299);
    EXPECT_DOUBLE_EQ(forest.GetIntercepCap(), 0.35);
    EXPECT_DOUBLE_EQ(forest.GetStressFactorDynPhen(), 0.7);
    // The count covers the two days given, not the extra element 0. That element is the last
    // tillage day moved back a year: 250 less 366 is -116, so a search always finds a tillage day
    // earlier than 1 January.
    EXPECT_EQ(forest.GetSoilTillageCount(), 2);
    EXPECT_EQ(std::vector<int>(forest.GetSoilTillage().begin(), forest.GetSoilTillage().end()),
              (std::vector<int>{250 - 366, 100, 250}));
    EXPECT_EQ(forest.GetSR_cultivation(), 2);
    EXPECT_DOUBLE_EQ(forest.GetSR_CropDistX(), 0.5);
    EXPECT_DOUBLE_EQ(forest.GetSR_CropDistY(), 0.6);
    EXPECT_DOUBLE_EQ(forest.GetSR_K_ST(), 11.0);
    EXPECT_DOUBLE_EQ(forest.GetSR_C_WR(), 1.6);
    double c1 = 0, c2 = 0, c3 = 0;
    // The three coefficients come back through the arguments, so c1 to c3 are overwritten by each
    // call and have to be compared before the next one.
    forest.GetSR_rough_coeff1(c1, c2, c3);
    EXPECT_EQ((std::vector<double>{c1, c2, c3}), (std::vector<double>{0.1, 0.2, 0.3}));
    forest.GetSR_rough_coeff2(c1, c2, c3);
    EXPECT_EQ((std::vector<double>{c1, c2, c3}), (std::vector<double>{0.4, 0.5, 0.6}));
    EXPECT_DOUBLE_EQ(forest.GetNfFreezing(), 0.9);
    EXPECT_DOUBLE_EQ(forest.GetNfThawing(), 1.1);

    const landuseclass& beech = table[3];
    EXPECT_EQ(beech.GetMethod(), kDynamicPhenology2);
    // The sample day given as -1 is the second, so the index is 2, and the start remains -1 as
    // long as no day has been worked out.
    EXPECT_EQ(beech.GetPhenologyStartIndex(), 2);
    EXPECT_EQ(beech.GetInitialPhenologyStart(), -1);
    EXPECT_DOUBLE_EQ(beech.GetForcingThresholdStar(), 250.0);
    EXPECT_EQ(beech.GetDP1_t1_dorm(), 30);
    EXPECT_DOUBLE_EQ(beech.GetDP1_T_Bf(), 5.0);
    EXPECT_EQ(beech.GetJDReset_TStart(), 300);
    EXPECT_EQ(beech.GetMaxStartJDforDP1(), 160);
    EXPECT_EQ(beech.GetDP2_t0_dorm(), 280);
    EXPECT_EQ(beech.GetDP2_t1_dorm(), 20);
    EXPECT_DOUBLE_EQ(beech.GetDP2_T_Bc(), 4.0);
    EXPECT_DOUBLE_EQ(beech.GetDP2_T_Bf(), 5.0);
    EXPECT_DOUBLE_EQ(beech.GetDP2_Par_a(), 300.0);
    EXPECT_DOUBLE_EQ(beech.GetDP2_Par_b(), -0.01);
    // These are the two defaults announced on the console above.
    EXPECT_DOUBLE_EQ(beech.GetDP2_Offset_1(), -3.4);
    EXPECT_DOUBLE_EQ(beech.GetDP2_Offset_2(), 12.0);
    // Block defaults.
    EXPECT_DOUBLE_EQ(beech.RsInterceptionAtDay(log, 100, 1, 1, 1, 400.0), 20.0);
    EXPECT_DOUBLE_EQ(beech.RsEvaporationAtDay(log, 100, 1, 1, 1, 400.0), 200.0);
    // Without the key all eight switches are on: 128 + 64 + 32 + 16 + 8 + 4 + 2 + 1 = 255.
    EXPECT_EQ(beech.GetInternalParameterMask(), 255);
    EXPECT_EQ(beech.GetUseInternalParameters(), "11111111");
    EXPECT_DOUBLE_EQ(beech.GetLimitReduWet(), 0.0);
    EXPECT_EQ(beech.GetStartVegetationPeriodForBalance(), 0);
    EXPECT_EQ(beech.GetStopVegetationPeriodForBalance(), 0);
    // An entry that gives no balance days holds -1, which is below 1 and so never reaches the
    // header.
    EXPECT_EQ(beech.GetJDVegetationResetForBalance(), -1);
    EXPECT_EQ(beech.GetJDVegetationWriteForBalance(), -1);
    EXPECT_DOUBLE_EQ(beech.GetIntercepCap(), -1.0);
    EXPECT_DOUBLE_EQ(beech.GetStressFactorDynPhen(), 0.0);
    EXPECT_EQ(beech.GetSoilTillageCount(), 0);
    // Without tillage days the list still has its element 0, filled with -9999, while the count is
    // 0.
    EXPECT_EQ(std::vector<int>(beech.GetSoilTillage().begin(), beech.GetSoilTillage().end()),
              (std::vector<int>{-9999}));
    EXPECT_EQ(beech.GetSR_cultivation(), 3);
    EXPECT_DOUBLE_EQ(beech.GetSR_CropDistX(), 0.3);
    EXPECT_DOUBLE_EQ(beech.GetSR_CropDistY(), 0.3);
    EXPECT_DOUBLE_EQ(beech.GetSR_K_ST(), 10.0);
    EXPECT_DOUBLE_EQ(beech.GetSR_C_WR(), 1.5);
    beech.GetSR_rough_coeff1(c1, c2, c3);
    EXPECT_EQ((std::vector<double>{c1, c2, c3}), (std::vector<double>{0.0198, 0.712, 0.142}));
    EXPECT_DOUBLE_EQ(beech.StemDiameterAtDay(log, 100, 1, 1, 1, 400.0), 0.01);
    EXPECT_DOUBLE_EQ(beech.ResidueCoverageAtDay(log, 100, 1, 1, 1, 400.0), 0.01);
    EXPECT_NEAR(beech.NFactorAtDay(log, 100), -9999.9, 1e-9);
    EXPECT_DOUBLE_EQ(beech.GetNfFreezing(), -9999.9);
    EXPECT_DOUBLE_EQ(beech.GetNfThawing(), -9999.9);
}

// In variant 2 the one-line form ends with two more values, RootDist and then HReduDry. The same
// line without them, which variant 1 accepts, has to fail.
TEST_F(LanduseTableTest, ModelVariant2ReadsRootDistAndHReduDry) {
    const LanduseTable table = Read("[landuse_table]\n1\n" + kOneLine + " 1.5 2.5\n", 2);
    EXPECT_DOUBLE_EQ(table[1].GetRootDist(), 1.5);
    EXPECT_DOUBLE_EQ(table[1].GetHReduDry(), 2.5);
    EXPECT_EQ(ReadCode("[landuse_table]\n1\n" + kOneLine + "\n", 2), kLanduseTableFailure);
}

// The smallest set of lists a VariableDayCount block needs, with two sample days and thus two
// values per key. Where a case puts a key in front of this text, the key occurs twice and the
// first one counts; the failure cases use that to replace a good list by a bad one.
const std::string kLists =
    "JulDays = 100 200; Albedo = 0.2 0.3; rsc = 50 60; LAI = 1 2; Z0 = 0.1 0.2; "
    "VCF = 0.5 0.6; RootDepth = 0.3 0.4; AltDep = 0 0;";
// The required single values, kept apart from the lists so that a case can leave out either half.
const std::string kScalars = " RootDist = 1; TReduWet = 0.9; HReduDry = 3;";

// Puts the whole block on one line, closing brace included. The name is always "crop", so a case
// about the name has to write its entry by hand.
std::string Entry(int code, const std::string& items,
                  const std::string& method = "VariableDayCount") {
    return std::to_string(code) + " crop { method = " + method + "; " + items + " }";
}

// LAI_max stands before LAI and XRootDist before RootDist. A search for part of a word would find
// these first and return 9 and 7 instead of 2 and 1.
TEST_F(LanduseTableTest, BlockLinesAndKeys) {
    // A "}" on the first line ends the block there; a block over several
    // lines ends at its "}" line; keys are whole words.
    const LanduseTable table = Read("[landuse_table]\n3\n" + Entry(1, kLists + kScalars) + "\n" +
                                    "2 crop { method = VariableDayCount;\n"
                                    " LAI_max = 9 9; " +
                                    kLists + "\n" + kScalars + "\n}\n" +
                                    Entry(3, "XRootDist = 7; " + kLists + kScalars) + "\n");
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[1].GetCode(), 1);
    EXPECT_EQ(table[2].GetCode(), 2);
    // Day 200 is the second sample day, so the second LAI value of "1 2" is due.
    EXPECT_DOUBLE_EQ(table[2].LAIAtDay(log, 200, 1, 1, 1, 400.0), 2.0);
    EXPECT_EQ(table[3].GetCode(), 3);
    EXPECT_DOUBLE_EQ(table[3].GetRootDist(), 1.0);
    // Without balance days in any entry: reset day 1, write day 365.
    EXPECT_EQ(table[0].GetJDVegetationResetForBalance(), 1);
    EXPECT_EQ(table[0].GetJDVegetationWriteForBalance(), 365);
}

// The first entry gives no reset day and is passed over, so the 300 of the second reaches the
// header. No entry gives a write day, which leaves the default of 365.
TEST_F(LanduseTableTest, HeaderTakesTheFirstBalanceDays) {
    const LanduseTable table =
        Read("[landuse_table]\n2\n" + Entry(1, kLists + kScalars) + "\n" +
             Entry(2, kLists + kScalars + " JDVegetationResetForBalance = 300;") + "\n");
    EXPECT_EQ(table[0].GetJDVegetationResetForBalance(), 300);
    EXPECT_EQ(table[0].GetJDVegetationWriteForBalance(), 365);

    // A count of 0 is valid: the header stands alone, with code 0 and the default balance days.
    const LanduseTable empty = Read("[landuse_table]\n0\n");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].GetCode(), 0);
    EXPECT_EQ(empty[0].GetJDVegetationResetForBalance(), 1);
    EXPECT_EQ(empty[0].GetJDVegetationWriteForBalance(), 365);
}

// "conserving" is also the end of "nonconserving", so the longer word must not be taken for the
// shorter one. With "other, nonconserving" the result is 3, the value of "other", although the
// second word is known too.
TEST_F(LanduseTableTest, SoilCultivation) {
    const std::pair<const char*, int> cases[] = {
        {"nonconserving", 2}, {"conserving", 1}, {"other", 3}, {"other, nonconserving", 3}};
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        const LanduseTable table =
            Read("[landuse_table]\n1\n" +
                 Entry(1, kLists + kScalars + " SR_cultivation = " + value + ";") + "\n");
        EXPECT_EQ(table[1].GetSR_cultivation(), expected);
    }
}

// Each entry has code 5 and one fault. The console must then show the message for that fault, the
// general line with the code and the entry as it was read, in this order.
TEST_F(LanduseTableTest, BlockFailuresNameTheLandUseAndTheKey) {
    // The keys that the methods DynamicPhenology_1, _2 and _4 are given here in common; they are
    // complete, so the fault of a case lies elsewhere.
    const std::string dp1 =
        " F* = 20; DP1_t1_dorm = 30; DP1_T_Bf = 0; JDReset_TStart = 300; "
        "maxStartJDforDP1 = 150;";
    // Lacks DP2_T_Bc on purpose. Both offsets are given, because their defaults would write
    // further lines to the console and upset the exact comparison.
    const std::string dp2 =
        " DP2_t0_dorm = 280; DP2_t1_dorm = 20; DP2_T_Bf = 5; DP2_Par_a = 1; "
        "DP2_Par_b = 1; DP2_Offset_1 = -3; DP2_Offset_2 = 11;";
    // Holds lists of three values but no JulDays, so that each case can put its own first and last
    // sample day in front. There is no F*, as this method is given the ForcingThreshold list.
    const std::string dp3 =
        " DP1_t1_dorm = 30; DP1_T_Bf = 0; JDReset_TStart = 1; "
        "maxStartJDforDP1 = 150; ForcingThreshold = -1 1 -1;"
        " Albedo = 1 1 1; rsc = 1 1 1; LAI = 1 1 1; Z0 = 1 1 1; VCF = 1 1 1;"
        " RootDepth = 1 1 1; AltDep = 0 0 0;";
    // Lacks only DP4_SPSLF, which the case using it adds with a value that is not allowed.
    const std::string dp4 =
        " DP4_t0_dorm = 280; DP4_t1_dorm = 30; DP4_T0 = 5; DP4_T1 = 0; "
        "DP4_Par_a = 100; DP4_Par_b = -10; DP4_T_xylstop = 10; "
        "DP4_t_xs1 = 200;";
    // Four sample days with -1 as the second, as in the beech. It takes the place of kLists where
    // the method works out the start itself.
    const std::string phenologyLists =
        "JulDays = 1 -1 30 366; Albedo = 1 1 1 1; rsc = 1 1 1 1; LAI = 1 1 1 1; Z0 = 1 1 1 1; "
        "VCF = 1 1 1 1; RootDepth = 1 1 1 1; AltDep = 0 0 0 0;";
    struct Case {
        const char* what;
        std::string entry;
        std::string message;  // the entry before the general one
    };
    // List lengths are measured against JulDays: with "100 200" each list needs 2 values, so "LAI
    // = 1" is reported as 1 given, 2 needed, for optional keys as well. The roughness coefficients
    // always need 3, whatever the number of sample days. For DynamicPhenology_3 the sample days
    // must span the year from 1 to 366, so 2 at the start and 365 at the end are each refused.
    const Case cases[] = {
        {"required scalar missing", Entry(5, kLists + " TReduWet = 0.9; HReduDry = 3;"),
         "parameter \"RootDist\" not found for land use 5"},
        {"required list missing", Entry(5, "JulDays = 100 200;" + kScalars),
         "parameter \"Albedo\" not found for land use 5"},
        {"JulDays missing", Entry(5, "Albedo = 1;" + kScalars),
         "parameter \"JulDays\" not found for land use 5"},
        {"empty JulDays", Entry(5, "JulDays = ;" + kScalars),
         "parameter \"JulDays\" of land use 5: no sample days given"},
        {"list shorter than JulDays", Entry(5, "LAI = 1; " + kLists + kScalars),
         "parameter \"LAI\" of land use 5: 1 values given, 2 needed"},
        {"optional list too short", Entry(5, kLists + kScalars + " rs_evaporation = 100;"),
         "parameter \"rs_evaporation\" of land use 5: 1 values given, 2 needed"},
        {"value that is not a number", Entry(5, "Albedo = 0.2 x; " + kLists + kScalars),
         "parameter \"Albedo\" of land use 5: \"x\" is not a number"},
        // strtod reads no number from "+-0.2": it once read -0.2.
        {"two signs", Entry(5, "Albedo = 0.2 +-0.2; " + kLists + kScalars),
         "parameter \"Albedo\" of land use 5: \"+-0.2\" is not a number"},
        {"decimal comma", Entry(5, "VCF = 0,5 0,6; " + kLists + kScalars),
         "parameter \"VCF\" of land use 5: \"0,5\" is not a number"},
        {"sample day that is not an integer", Entry(5, "JulDays = 100 2x0; " + kLists + kScalars),
         "parameter \"JulDays\" of land use 5: \"2x0\" is not an integer"},
        {"two values for a scalar", Entry(5, kLists + " RootDist = 1 2;" + kScalars),
         "parameter \"RootDist\" of land use 5: one value expected, not \"1 2\""},
        {"value without ';'",
         "5 crop { method = VariableDayCount; " + kLists + kScalars + " IntercepCap = 0.3 }",
         "parameter \"IntercepCap\" of land use 5: its value does not end with \";\""},
        {"switches without 0 or 1", Entry(5, kLists + kScalars + " useInternalParameters = ab;"),
         "parameter \"useInternalParameters\" of land use 5: \"ab\" holds no \"0\" or \"1\""},
        {"cultivation of another kind", Entry(5, kLists + kScalars + " SR_cultivation = none;"),
         "no valid value for parameter \"SR_cultivation\" for land use 5"},
        {"two roughness coefficients", Entry(5, kLists + kScalars + " SR_rough_coeff1 = 1 2;"),
         "parameter \"SR_rough_coeff1\" of land use 5: 2 values given, 3 needed"},
        {"no name", "5 { method = VariableDayCount; " + kLists + kScalars + " }",
         "parameter \"name\" not found for land use 5"},
        {"phenology key missing",
         Entry(5, phenologyLists + kScalars + dp1 + dp2, "DynamicPhenology_2"),
         "parameter \"DP2_T_Bc\" not found for land use 5"},
        {"F* missing",
         Entry(5,
               phenologyLists + kScalars +
                   " DP1_t1_dorm = 30; DP1_T_Bf = 0; JDReset_TStart = "
                   "300; maxStartJDforDP1 = 150;",
               "DynamicPhenology_1"),
         "parameter \"F*\" not found for land use 5"},
        {"first sample day of DynamicPhenology_3",
         Entry(5, "JulDays = 2 100 366;" + dp3 + kScalars, "DynamicPhenology_3"),
         "Error in Landuse Table (Code: 5): for Method DynamicPhenology_3 the first sample day "
         "(JulDay) must be 1 and not 2"},
        {"last sample day of DynamicPhenology_3",
         Entry(5, "JulDays = 1 100 365;" + dp3 + kScalars, "DynamicPhenology_3"),
         "Error in Landuse Table (Code: 5): for Method DynamicPhenology_3 the last sample day "
         "(JulDay) must be 366 and not 365"},
        {"ForcingThreshold missing",
         Entry(5,
               "JulDays = 1 100 366; Albedo = 1 1 1; rsc = 1 1 1; LAI = 1 1 1; Z0 = 1 1 1; "
               "VCF = 1 1 1; RootDepth = 1 1 1; AltDep = 0 0 0; DP1_t1_dorm = 30; "
               "DP1_T_Bf = 0; JDReset_TStart = 1; maxStartJDforDP1 = 150;" +
                   kScalars,
               "DynamicPhenology_3"),
         "parameter \"ForcingThreshold\" not found for land use 5"},
        {"leaf fall at no sample day",
         Entry(5, phenologyLists + kScalars + dp1 + dp4 + " DP4_SPSLF = 0;", "DynamicPhenology_4"),
         "parameter \"DP4_SPSLF\" of land use 5: it must name a sample day (1 or more), not 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearConsole();
        EXPECT_EQ(ReadCode("[landuse_table]\n1\n" + c.entry + "\n"), kLanduseTableFailure);
        // The entry is repeated with its line break, so the text written to the file is also the
        // text expected on the console.
        EXPECT_EQ(console(), c.message + "\nlanduse table code 5: some values could not be read\n" +
                                 c.entry + "\n");
    }
}

// Without keys a value is known only by its place, so the message names the parameter at whose
// turn the line ran out or the value could not be read.
TEST_F(LanduseTableTest, OneLineFailuresNameTheLandUseAndTheKey) {
    struct Case {
        const char* what;
        std::string line;
        std::string message;
        int code;  // in the general entry
    };
    // Four sample days, then four values each of LAI, Z0 and VCF, but only three of RootDepth. A
    // case that needs a complete line adds " 0.2".
    const std::string tail = " 1 100 200 366 1 2 3 1 0.1 0.2 0.3 0.1 0.5 0.6 0.7 0.5 0.2 0.3 0.4";
    // With three monthly values the line ends inside rsc, so 3 of 12 are reported and nothing
    // about the lists after it. If the code itself can't be read, the messages use the position of
    // the entry instead, here 1.
    const Case cases[] = {
        {"one value short", "3 meadow 0.2 10 20 30 40 50 60 70 80 90 100 110 120" + tail,
         "parameter \"RootDepth\" of land use 3: 3 values given, 4 needed", 3},
        {"monthly values short", "3 meadow 0.2 10 20 30",
         "parameter \"rsc\" of land use 3: 3 values given, 12 needed", 3},
        {"no albedo", "3 meadow", "parameter \"Albedo\" not found for land use 3", 3},
        {"value that is not a number",
         "3 meadow 0.2 10 x 30 40 50 60 70 80 90 100 110 120" + tail + " 0.2",
         "parameter \"rsc\" of land use 3: \"x\" is not a number", 3},
        {"code that is not an integer",
         "x meadow 0.2 10 20 30 40 50 60 70 80 90 100 110 120" + tail + " 0.2",
         "parameter \"code\" of land use 1: \"x\" is not an integer", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearConsole();
        EXPECT_EQ(ReadCode("[landuse_table]\n1\n" + c.line + "\n"), kLanduseTableFailure);
        EXPECT_EQ(console(), c.message + "\nlanduse table code " + std::to_string(c.code) +
                                 ": some values could not be read\n" + c.line + "\n");
    }
}

// Faults of the section rather than of one value. An absent section or an unreadable count gives
// the code 17, while a negative count, too few entries or an open block gives the failure code of
// the table.
TEST_F(LanduseTableTest, SectionFailures) {
    struct Case {
        const char* what;
        std::string content;
        int code;
        std::string message;
    };
    const std::string entry = Entry(5, kLists + kScalars);
    // The count promises two land uses, but only blank lines follow the first, hence "1 of 2". A
    // block that is never closed runs on to the end of the file, and all lines read for it are
    // repeated after the two messages.
    const Case cases[] = {
        {"section missing", "[soil_table]\n1\n", 17,
         "error in control file, [landuse_table]; (EOF)not found!\n"},
        {"negative count", "[landuse_table]\n-1\n", kLanduseTableFailure,
         "[landuse_table]: the number of land uses must not be negative, not -1\n"},
        {"fewer entries than the count", "[landuse_table]\n2\n" + entry + "\n\n",
         kLanduseTableFailure, "[landuse_table] ends after 1 of 2 land uses\n"},
        {"block without its closing brace",
         "[landuse_table]\n1\n5 crop { method = VariableDayCount;\n" + kLists + "\n",
         kLanduseTableFailure,
         "land use 5: no \"}\" ends its block in [landuse_table]\nlanduse table code 5: some "
         "values could not be read\n5 crop { method = VariableDayCount;\n" +
             kLists + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearConsole();
        EXPECT_EQ(ReadCode(c.content), c.code);
        EXPECT_EQ(console(), c.message);
    }
    // Empties the console so that the search below can't find text left by the cases above.
    ClearConsole();
    EXPECT_EQ(ReadCode("[landuse_table]\nmany\n"), 17);
    // Only the part that names the faulty item is looked for; the rest of the message is left open
    // here.
    EXPECT_NE(console().find("error in control file, number of land uses in [landuse_table]; "),
              std::string::npos);
}

}  // namespace

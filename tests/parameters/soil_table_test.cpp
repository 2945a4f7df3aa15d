/*
 * Checks how soil entries in text form become a SoilTable, and which failure code and console text
 * a bad entry gives. Most tests edit kLoamBlock through Loam or LoamWith; Read writes the text to
 * a file and hands the open file to ReadSoilEntries, and Fails runs the same path through CodeOf.
 * Element 0 of a table carries the entry count in its code, so entries start at index 1. The layer
 * vectors likewise hold one extra element before layer 1. Console text accumulates, so loops over
 * failures clear it for each case. The last test reads through ReadSoilTable, which first looks
 * for the section in a control file.
 */
#include "parameters/soil_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/model_object_fixture.h"
#include "support/test_support.h"

namespace {

using quelmo_test::ModelObjectTest;
using quelmo_test::TestObject;
using quelmo_test::WriteFile;

// Deleter for the unique_ptr in Read, so the file is closed on every way out, also when reading is
// left by an exception. unique_ptr does not call it for a null pointer, so fclose never gets one.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A two-horizon loam profile (2 and 3 layers) with only the required keys.
const std::string kLoamBlock =
    "3 loam {\n"
    "  method = MultipleHorizons;\n"
    "  layers = 2 3;\n"
    "  ksat = 2e-6 1e-6;\n"
    "  theta_sat = 0.43 0.40;\n"
    "  theta_res = 0.078 0.07;\n"
    "  alpha = 3.6 2.0;\n"
    "  Par_n = 1.56 1.4;\n"
    "  thickness = 0.1 0.3;\n"
    "}\n";

// kLoamBlock with `from` replaced by `to`.
std::string Loam(const std::string& from, const std::string& to) {
    // Works on a copy and replaces the first match only, so `from` must be long enough to hit the
    // intended place: "ksat = 2e-6 1e-6" rather than "1e-6".
    std::string text = kLoamBlock;
    const std::size_t pos = text.find(from);
    // A misspelt `from` would leave the block valid and let a test check the wrong text, so it is
    // reported here. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    EXPECT_NE(pos, std::string::npos) << from;
    return pos == std::string::npos ? text : text.replace(pos, from.size(), to);
}

// kLoamBlock with `items` added before its "}".
std::string LoamWith(const std::string& items) { return Loam("}\n", items + "}\n"); }

// Gives the tests two ways into the reader: Read for entries that should succeed and Fails for
// those that should not. Variant 1 is the default; the tests of the longer old entry pass 2.
class SoilTableTest : public ModelObjectTest {
  protected:
    // Reads `count` entries of `text`.
    SoilTable Read(const std::string& text, int count, int variant = 1) {
        // The name is the same for every call, so a second Read in one test replaces the text of
        // the first. The returned table has to stand on its own, as the file is closed on return.
        const std::string path = dir / "entries.txt";
        WriteFile(path, text);
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
        return ReadSoilEntries(log, file.get(), count, variant);
    }
    // The failure code of reading, -1 when there is none.
    int Fails(const std::string& text, int count, int variant = 1) {
        // The table is dropped, since a failing read has none to check; what remains to compare is
        // the code and the console text.
        return CodeOf([&] { Read(text, count, variant); });
    }
};

// The console text of the message that closes every failed block entry.
std::string Unreadable(int code, const std::string& entry) {
    // The echo starts at the brace, so the code and name before it are not repeated: "3 loam {..."
    // is shown from "{" on. An entry without a brace is echoed whole. The added newline comes
    // after the one that ends the entry itself, which leaves an empty line.
    const std::size_t brace = entry.find('{');
    return "Soil table code " + std::to_string(code) + ": some values could not be read\n" +
           (brace == std::string::npos ? entry : entry.substr(brace)) + "\n";
}

// Even with no entries the table has its element 0, whose code is the count 0. Code that loops
// from 1 to table[0].code therefore does nothing here.
TEST_F(SoilTableTest, EmptyTableHasOnlyTheHeader) {
    const SoilTable table = Read("", 0);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].code, 0);
    EXPECT_EQ(console(), "");
}

// Covers the one-line form: code, name, FCap, mSB, ksat_topmodel, suction. Words after the sixth
// are ignored, the blank line is skipped, and values missing at the end of the line become 0, as
// for clay.
TEST_F(SoilTableTest, OldEntriesWithoutLayers) {
    const SoilTable table = Read(
        "1 sand 10 30 1e-4 0.1 further words ignored\n"
        "\n"
        "22 clay 20 20\n",
        2);
    ASSERT_EQ(table.size(), 3u);
    // The number of entries, not a soil code.
    EXPECT_EQ(table[0].code, 2);
    struct Expected {
        int code;
        const char* name;
        double fCap, mSB, ksat, suction, drainable;
    };
    // The drainable fraction is (mSB - FCap) / 100: (30 - 10) / 100 = 0.2 for sand and (20 - 20) /
    // 100 = 0 for clay.
    const Expected expected[] = {{1, "sand", 10, 30, 1e-4, 0.1, 0.2},
                                 {22, "clay", 20, 20, 0, 0, 0.0}};
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        const soilclass& s = table[i];
        const Expected& e = expected[i - 1];
        EXPECT_EQ(s.code, e.code);
        EXPECT_EQ(s.name, e.name);
        EXPECT_EQ(s.FCap, e.fCap);
        EXPECT_EQ(s.mSB, e.mSB);
        EXPECT_EQ(s.ksat_topmodel, e.ksat);
        EXPECT_EQ(s.suction, e.suction);
        EXPECT_DOUBLE_EQ(s.drainableFraction, e.drainable);
        // A one-line entry of variant 1 has no layers, so its profile vectors and tables stay
        // empty and must not be indexed, not even at 0.
        EXPECT_EQ(s.soilLayerCount, 0);
        EXPECT_EQ(s.method, 0);
        EXPECT_EQ(s.conductivityTableLength, 0);
        EXPECT_TRUE(s.ksat.empty());
        EXPECT_TRUE(s.thetaTable.empty());
        EXPECT_TRUE(s.liquidFractionTable.empty());
        EXPECT_EQ(s.EvapMaxDepth, 0.1);
        // Differs from the default of a block entry, which is 1000 / 3600000.
        EXPECT_EQ(s.PMacroThresh, 1.0);
        EXPECT_EQ(s.logKMinFrozenSoil, -20.0);
    }
}

// Fixes the default of each optional key, so a changed default shows up here. The leading newline
// checks that blank lines before a block are skipped.
TEST_F(SoilTableTest, BlockEntryWithDefaults) {
    const SoilTable table = Read("\n" + kLoamBlock, 1);
    ASSERT_EQ(table.size(), 2u);
    const soilclass& s = table[1];
    EXPECT_EQ(s.code, 3);
    EXPECT_EQ(s.name, "loam");
    EXPECT_EQ(s.horizonCount, 2);
    // Element 0 is the total number of layers, 2 + 3 = 5; the counts of the horizons follow from
    // index 1.
    EXPECT_EQ(s.horizonLayerCounts, std::vector<int>({5, 2, 3}));
    EXPECT_EQ(s.soilLayerCount, 5);
    //                                        index 0 = layer 1; layers 1-2, 3-5
    EXPECT_EQ(s.theta_sat, std::vector<double>({0.43, 0.43, 0.43, 0.40, 0.40, 0.40}));
    EXPECT_EQ(s.theta_res, std::vector<double>({0.078, 0.078, 0.078, 0.07, 0.07, 0.07}));
    EXPECT_EQ(s.alpha, std::vector<double>({3.6, 3.6, 3.6, 2.0, 2.0, 2.0}));
    EXPECT_EQ(s.Par_n, std::vector<double>({1.56, 1.56, 1.56, 1.4, 1.4, 1.4}));
    EXPECT_EQ(s.thickness, std::vector<double>({0.1, 0.1, 0.1, 0.3, 0.3, 0.3}));
    // The given values come through unchanged because k_recession defaults to 1, and 1 to any
    // power of the depth is 1.
    EXPECT_EQ(s.ksat, std::vector<double>({2e-6, 2e-6, 2e-6, 1e-6, 1e-6, 1e-6}));
    EXPECT_EQ(s.GetKsat(), s.ksat);
    for (int i = 0; i <= 5; ++i) {
        SCOPED_TRACE(i);
        // Without a Par_m item, m follows from n: 1 - 1 / 1.56 is about 0.359 in horizon 1 and 1 -
        // 1 / 1.4 about 0.286 in horizon 2.
        EXPECT_DOUBLE_EQ(s.Par_m[i], 1.0 - 1.0 / s.Par_n[i]);
        EXPECT_EQ(s.Par_tau[i], 0.5);
        EXPECT_EQ(s.k_recession[i], 1.0);
        // For the three dry-soil properties -1 marks a value that was not given.
        EXPECT_EQ(s.DryHeatCapacity[i], -1.0);
        EXPECT_EQ(s.DryDensity[i], -1.0);
        EXPECT_EQ(s.DryThermalConduct[i], -1.0);
        // Every table exists and is filled.
        EXPECT_EQ(s.thetaTable[i].size(), 31u);
        // A table of length 30 has 31 entries, since both ends are included; in the same way 1000
        // freezing steps give 1001.
        EXPECT_EQ(s.relativeConductivityTable[i].size(), 31u);
        EXPECT_EQ(s.thetaLadder[i].size(), 31u);
        // The last rung of the ladder is the dry end: suction 150 goes with exactly the residual
        // water content of the layer.
        EXPECT_EQ(s.suctionLadder[i][30], 150.0);
        EXPECT_EQ(s.thetaLadder[i][30], s.theta_res[i]);
        // ASSERT rather than EXPECT, because the lines below index up to 1000 and would read past
        // the end of a shorter vector.
        ASSERT_EQ(s.liquidFractionTable[i].size(), 1001u);
        ASSERT_EQ(s.liquidFractionSlopeTable[i].size(), 1001u);
        ASSERT_EQ(s.freezingOffsetTable[i].size(), 1001u);
        // The table starts fully liquid and the fraction is lower at the far end than one step in.
        // The offset runs the other way: negative at index 0 and exactly 0 at the last index.
        EXPECT_EQ(s.liquidFractionTable[i][0], 1.0);
        EXPECT_LT(s.liquidFractionTable[i][1000], s.liquidFractionTable[i][1]);
        EXPECT_GT(s.liquidFractionSlopeTable[i][1], 0.0);
        EXPECT_LT(s.freezingOffsetTable[i][0], 0.0);
        EXPECT_EQ(s.freezingOffsetTable[i][1000], 0.0);
    }
    EXPECT_EQ(s.conductivityTableLength, 30);
    EXPECT_EQ(s.ladderLength, 30);
    EXPECT_EQ(s.freezingSteps, 1000);
    EXPECT_EQ(s.freezingLowerBound, -10.0);
    EXPECT_EQ(s.EvapMaxDepth, 0.1);
    EXPECT_EQ(s.ThicknessScaling, 1.0);
    // Sums layers 1 to 5, 2 * 0.1 + 3 * 0.3 = 1.1. Index 0 is left out; counting it would give
    // 1.2.
    EXPECT_DOUBLE_EQ(s.totalDepth, 1.1);
    // The three defaults add up to exactly 1 with no stones, so they meet the rule that GrainSizes
    // checks for given values.
    EXPECT_EQ(s.sand, 0.3333);
    EXPECT_EQ(s.silt, 0.3333);
    EXPECT_EQ(s.clay, 0.3334);
    EXPECT_EQ(s.stones1 + s.stones2 + s.stones3 + s.stones4, 0.0);
    EXPECT_EQ(s.SU_PAR, (std::array<double, 11>{}));
    EXPECT_DOUBLE_EQ(s.PMacroThresh, 1000.0 / 3600000.0);
    EXPECT_EQ(s.MacroCapacity, 0.0);
    EXPECT_EQ(s.CapacityRedu, 1.0);
    EXPECT_EQ(s.MacroDepth, 1.0);
    EXPECT_EQ(s.KMinFrozenSoil, -1.0);
    EXPECT_EQ(s.logKMinFrozenSoil, -20.0);
    EXPECT_EQ(s.maxratio, 1000.0);
    EXPECT_EQ(s.FCap, 25.0);
    EXPECT_EQ(s.mSB, 35.0);
    // From the default FCap and mSB: (35 - 25) / 100.
    EXPECT_DOUBLE_EQ(s.drainableFraction, 0.1);
    EXPECT_EQ(s.ksat_topmodel, 1e-5);
    EXPECT_EQ(s.suction, 300.0);
    EXPECT_EQ(s.MaxInterflowDepth, 2.0);
    EXPECT_EQ(s.method, 0);
    EXPECT_EQ(console(), "");
}

// Gives every optional key a value other than its default, apart from k_recession and kept zeros,
// so an item that is not read would show its default instead.
TEST_F(SoilTableTest, BlockEntryWithGivenValues) {
    const SoilTable table = Read(LoamWith("  EvapMaxDepth = 0.3;\n"
                                          "  ThicknessScaling = 2;\n"
                                          "  GrainSizeDist = 0.5 0.3 0.2 0 0 0 0.00005;\n"
                                          "  SU_PAR00 = 1; SU_PAR03 = 4; SU_PAR10 = 11;\n"
                                          "  Par_tau = 1 2;\n"
                                          "  PMacroThresh = 3.6; MacroCapacity = 36;\n"
                                          "  CapacityRedu = 0.5; MacroDepth = 0.8;\n"
                                          "  DryHeatCapacity = 800 900; DryDensity = 1500;\n"
                                          "  DryThermalConduct = 2 3 4;\n"
                                          "  KMinFrozenSoil = 1e-8; maxratio = 50;\n"
                                          "  FCap = 20; mSB = 32; ksat_topmodel = 4e-5;\n"
                                          "  suction = 0.2; Par_m = 0.3 0.25;\n"
                                          "  MaxInterflowDepth = 1;\n"),
                                 1);
    const soilclass& s = table[1];
    EXPECT_EQ(console(), "Soil layers for landuse 3 will be scaled by a factor of 2\n");
    EXPECT_EQ(s.EvapMaxDepth, 0.3);
    EXPECT_EQ(s.ThicknessScaling, 2.0);
    // Scaling acts on the stored thicknesses, 0.1 to 0.2 and 0.3 to 0.6, and so reaches the total
    // depth: 2 * 0.2 + 3 * 0.6 = 2.2.
    EXPECT_EQ(s.thickness, std::vector<double>({0.2, 0.2, 0.2, 0.6, 0.6, 0.6}));
    EXPECT_DOUBLE_EQ(s.totalDepth, 2.2);
    EXPECT_EQ(s.sand, 0.5);
    // The fractions add up to 1.00005, which is still accepted as 1.
    EXPECT_EQ(s.stones4, 0.00005);
    // The two digits of the key are the index in the array, so SU_PAR10 fills the last of the 11
    // places. Places without an item stay 0.
    EXPECT_EQ(s.SU_PAR, (std::array<double, 11>{1, 0, 0, 4, 0, 0, 0, 0, 0, 0, 11}));
    EXPECT_EQ(s.Par_tau, std::vector<double>({1, 1, 1, 2, 2, 2}));
    // PMacroThresh and MacroCapacity are divided by 3600000 on reading: 3.6 becomes 1e-6 and 36
    // becomes 1e-5.
    EXPECT_DOUBLE_EQ(s.PMacroThresh, 0.000001);
    EXPECT_DOUBLE_EQ(s.MacroCapacity, 0.00001);
    EXPECT_EQ(s.CapacityRedu, 0.5);
    EXPECT_EQ(s.MacroDepth, 0.8);
    EXPECT_EQ(s.DryHeatCapacity, std::vector<double>({800, 800, 800, 900, 900, 900}));
    // One value serves both horizons, while the third value of DryThermalConduct below has no
    // horizon and is dropped.
    EXPECT_EQ(s.DryDensity, std::vector<double>({1500, 1500, 1500, 1500, 1500, 1500}));
    EXPECT_EQ(s.DryThermalConduct, std::vector<double>({2, 2, 2, 3, 3, 3}));
    EXPECT_EQ(s.KMinFrozenSoil, 1e-8);
    EXPECT_DOUBLE_EQ(s.logKMinFrozenSoil, std::log(1e-8));
    EXPECT_EQ(s.maxratio, 50.0);
    EXPECT_EQ(s.FCap, 20.0);
    EXPECT_EQ(s.mSB, 32.0);
    EXPECT_DOUBLE_EQ(s.drainableFraction, 0.12);
    EXPECT_EQ(s.ksat_topmodel, 4e-5);
    EXPECT_EQ(s.suction, 0.2);
    // A given Par_m replaces the value from n, which would be about 0.359 in horizon 1.
    EXPECT_EQ(s.Par_m, std::vector<double>({0.3, 0.3, 0.3, 0.25, 0.25, 0.25}));
    EXPECT_EQ(s.MaxInterflowDepth, 1.0);
}

// Separates a minimum that is absent from one that is given but has no logarithm. An absent item
// or one without a value keeps -1 and -20. Zero or a negative number is stored as given, with the
// fixed -27.631 in place of the logarithm. A positive number gets its natural logarithm.
TEST_F(SoilTableTest, FrozenSoilMinimumConductivity) {
    struct Case {
        const char* item;
        double kMin;
        double logKMin;
    };
    const std::vector<Case> cases = {{"", -1.0, -20.0},
                                     {"KMinFrozenSoil = 0;", 0.0, -27.631},
                                     {"KMinFrozenSoil = -2;", -2.0, -27.631},
                                     {"KMinFrozenSoil = ;", -1.0, -20.0},
                                     {"KMinFrozenSoil = 1e-6;", 1e-6, std::log(1e-6)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        const SoilTable table = Read(LoamWith(c.item), 1);
        EXPECT_EQ(table[1].KMinFrozenSoil, c.kMin);
        EXPECT_DOUBLE_EQ(table[1].logKMinFrozenSoil, c.logKMin);
    }
}

// The appended item is the later one, and the last item of a key counts. A match on part of a word
// would therefore set ksat to 3e-5 in all layers, and my_suction would turn suction into 9.
TEST_F(SoilTableTest, KeysMatchAsWholeWords) {
    // "ksat" inside "ksat_topmodel" (after the ksat item) is not the ksat item.
    const SoilTable table = Read(LoamWith("  ksat_topmodel = 3e-5;\n  my_suction = 9;\n"), 1);
    EXPECT_EQ(table[1].ksat, std::vector<double>({2e-6, 2e-6, 2e-6, 1e-6, 1e-6, 1e-6}));
    EXPECT_EQ(table[1].ksat_topmodel, 3e-5);
    EXPECT_EQ(table[1].suction, 300.0);
}

TEST_F(SoilTableTest, ListsFollowTheHorizons) {
    // Lists take the last item of a key; horizons beyond a list take its last
    // value, values beyond the horizons are ignored.
    const SoilTable table = Read(Loam("  layers = 2 3;\n", "  layers = 1 0 2 2;\n"), 1);
    // Horizon 2 has no layers, which is allowed as long as the total is positive. Layer 1 takes
    // 0.43; layers 2 to 5 belong to horizons 3 and 4, which lie beyond the two-value list and take
    // its last value, 0.40.
    const soilclass& s = table[1];
    EXPECT_EQ(s.horizonCount, 4);
    EXPECT_EQ(s.horizonLayerCounts, std::vector<int>({5, 1, 0, 2, 2}));
    EXPECT_EQ(s.theta_sat, std::vector<double>({0.43, 0.43, 0.40, 0.40, 0.40, 0.40}));

    // The appended items come after those of kLoamBlock and win over them: alpha uses 1 and 2 for
    // the two horizons, and the single Par_n serves both.
    const SoilTable more = Read(LoamWith("  alpha = 1 2 3 4 5 6 7;\n  Par_n = 1.3;\n"), 1);
    EXPECT_EQ(more[1].alpha, std::vector<double>({1, 1, 1, 2, 2, 2}));
    EXPECT_EQ(more[1].Par_n, std::vector<double>({1.3, 1.3, 1.3, 1.3, 1.3, 1.3}));
}

TEST_F(SoilTableTest, ConductivityRecessionWithDepth) {
    // Layer middles below the surface 0.25, 0.75, 1.5, 2.5 m and below the
    // top of their horizon 0.25, 0.75, 0.5, 1.5 m; down to 1.5 m the
    // conductivity is multiplied by k^u.
    const std::string entry =
        "4 layered {\n method = MultipleHorizons; layers = 2 2; ksat = 1e-5;\n"
        " theta_sat = 0.4; theta_res = 0.05; alpha = 2; Par_n = 1.5;\n"
        " thickness = 0.5 1.0; k_recession = 0.5 0.25; MaxInterflowDepth = 1.5;\n}\n";
    // Copies the entry, because the table is a temporary that is gone after this statement; a
    // reference to its element would dangle.
    const soilclass s = Read(entry, 1)[1];
    // Index 0 keeps the unreduced surface value here and is not a copy of layer 1.
    EXPECT_EQ(s.ksat[0], 1e-5);
    EXPECT_DOUBLE_EQ(s.ksat[1], 1e-5 * std::pow(0.5, 0.25));
    EXPECT_DOUBLE_EQ(s.ksat[2], 1e-5 * std::pow(0.5, 0.75));
    // Layer 3 uses its own horizon's factor and depth, 0.25^0.5 = 0.5. Its middle lies exactly at
    // MaxInterflowDepth, so the limit is included; layer 4 at 2.5 m is below it and keeps 1e-5.
    EXPECT_DOUBLE_EQ(s.ksat[3], 1e-5 * 0.5);
    EXPECT_EQ(s.ksat[4], 1e-5);
}

// Each bad list breaks one rule and keeps the others where it can. The list with -0.2 and the one
// without sand both add up to 1, so the sum check alone would let them pass. The tolerance of the
// sum lies between 0.00005 and 0.0002.
TEST_F(SoilTableTest, GrainSizes) {
    struct Case {
        const char* values;
        int code;
        std::string message;  // before the closing "some values" message
    };
    const std::string sum =
        "Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be "
        "1.0\n soil type: 3\n";
    const std::string negative =
        "Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\nsoil "
        "type: 3\n";
    const std::vector<Case> cases = {
        {"0.5 0.3 0.2 0 0 0 0.00005", -1, ""},
        {"0.5 0.3 0.2 0 0 0 0.0002", 29, sum},
        {"0.4 0.4 0.4 -0.2 0 0 0", 29, negative},
        {"0 0.5 0.5 0 0 0 0", 29,
         "Grainsize distribution: fraction of sand must be > 0 \nsoil type: 3\n"},
        {"0.5 0.5", 29,
         "Soil table code 3 (loam): \"GrainSizeDist\" needs 7 numbers (sand, silt, clay, "
         "stones1..stones4), here 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        ClearConsole();
        const std::string entry = LoamWith(std::string("  GrainSizeDist = ") + c.values + ";\n");
        EXPECT_EQ(Fails(entry, 1), c.code);
        if (c.code > 0) {
            const std::string body = entry.substr(entry.find('{'));
            // The message about the number of values already names the entry, so no echo follows
            // it. The other messages are followed by the block from its brace on, before the
            // closing message echoes it again.
            const bool named = c.message.starts_with("Soil table");
            EXPECT_EQ(console(), c.message + (named ? "" : body + "\n") + Unreadable(3, entry));
        }
    }
}

// Each case changes one place of a valid block, so the message can come from that change alone. A
// missing required key, or one without a value or "=", gives just the closing message. A "layers"
// item without counts is the exception and has its own text.
TEST_F(SoilTableTest, BlockFailures) {
    struct Case {
        const char* name;
        std::string entry;
        std::string message;  // before the closing "some values" message
    };
    // Messages about a value start with code and name; those about a list also give the horizon,
    // counted from 1. The limits are strict: theta_sat 0.07 against theta_res 0.07 fails, and so
    // does Par_n 1.
    const std::string head = "Soil table code 3 (loam): ";
    const std::vector<Case> cases = {
        {"required key missing", Loam("  theta_res = 0.078 0.07;\n", ""), ""},
        {"required key without value", Loam("0.078 0.07", ""), ""},
        {"required key without =", Loam("theta_res =", "theta_res"), ""},
        {"no layers", Loam("  layers = 2 3;\n", ""), ""},
        {"theta_sat not above theta_res", Loam("theta_sat = 0.43 0.40", "theta_sat = 0.43 0.07"),
         head + "\"theta_sat\" must be greater than \"theta_res\" (horizon 2: 0.07 and 0.07)\n"},
        {"alpha 0", Loam("alpha = 3.6", "alpha = 0"),
         head + "\"alpha\" must be > 0 (horizon 1: 0)\n"},
        {"n 1", Loam("Par_n = 1.56 1.4", "Par_n = 1.56 1"),
         head + "\"Par_n\" must be > 1 (horizon 2: 1)\n"},
        {"m 0", LoamWith("Par_m = 0;"), head + "\"Par_m\" must be > 0 (horizon 1: 0)\n"},
        {"negative recession", LoamWith("k_recession = 1 -0.5;"),
         head + "\"k_recession\" must be >= 0 (horizon 2: -0.5)\n"},
        {"layers without counts", Loam("layers = 2 3", "layers = "),
         head + "\"layers\" must give at least one layer\n"},
        {"layers of zero", Loam("layers = 2 3", "layers = 0 0"),
         head + "\"layers\" must give at least one layer\n"},
        {"negative layers", Loam("layers = 2 3", "layers = 2 -1"),
         head + "\"layers\" must not be negative (horizon 2: -1)\n"},
        {"too many layers", Loam("layers = 2 3", "layers = 600 600"),
         head + "\"layers\" gives more than 1000 layers\n"},
        {"comma in layers", Loam("layers = 2 3", "layers = 2,3"),
         head + "value \"2,3\" of \"layers\" is not an integer\n"},
        {"zero thickness", Loam("thickness = 0.1 0.3", "thickness = 0 0"),
         head + "the layer thicknesses of \"thickness\" must sum to more than 0 (here 0)\n"},
        {"zero scaling", LoamWith("ThicknessScaling = 0;"),
         head + "\"ThicknessScaling\" must be > 0 (here 0)\n"},
        {"word in a list", Loam("ksat = 2e-6 1e-6", "ksat = 2e-6 abc"),
         head + "value \"abc\" of \"ksat\" is not a finite number\n"},
        {"nan in a list", Loam("theta_sat = 0.43", "theta_sat = nan"),
         head + "value \"nan\" of \"theta_sat\" is not a finite number\n"},
        {"word as a scalar", LoamWith("FCap = twenty;"),
         head + "value \"twenty\" of \"FCap\" is not a finite number\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole console text is compared, so output left from the case before would make this
        // one fail.
        ClearConsole();
        EXPECT_EQ(Fails(c.entry, 1), kSoilTableFailure);
        EXPECT_EQ(console(), c.message + Unreadable(3, c.entry));
    }
}

// Covers failures of an entry as a whole, of the count and between entries. Differing layer counts
// have their own code, 30; the other cases give 29.
TEST_F(SoilTableTest, EntryFailures) {
    struct Case {
        const char* name;
        std::string text;
        int count;
        int code;
        std::string console;
    };
    const std::string unknown = "3 loam { method = SingleHorizon; layers = 1; }\n";
    const std::string noBrace = "3 loam method = MultipleHorizons; layers = 1; }\n";
    // The code cannot be read here, so the messages name the entry by 1, its place in the table,
    // instead of 3.
    const std::string badCode = Loam("3 loam", "x3 loam");
    const std::vector<Case> cases = {
        {"method unknown", unknown, 1, 29,
         "soil table definition method unknown " + unknown + "\n"},
        {"no opening brace", noBrace, 1, 29,
         "Soil table code 3: some values could not be read\n" + noBrace + "\n"},
        {"code not an integer", badCode, 1, 29,
         "Soil table code 1 (loam): value \"x3\" of \"code\" is not an integer\n" +
             Unreadable(1, badCode)},
        {"old entry value not a number", "1 sand ten 30 1e-4 0.1\n", 1, 29,
         "Soil table code 1 (sand): value \"ten\" of \"FCap\" is not a finite number\n"
         "soil table code 1: some values could not be read\n1 sand ten 30 1e-4 0.1\n"},
        {"block without end", Loam("}\n", ""), 1, 29,
         "Soil table: the control file ends before soil type 1 of 1 is complete\n"},
        {"fewer entries than counted", "1 sand 10 30 1e-4 0.1\n\n", 2, 29,
         "Soil table: the control file ends before soil type 2 of 2 is complete\n"},
        {"negative count", "", -1, 29,
         "Soil table: the number of soil types must not be negative (here -1)\n"},
        {"layer counts differ", "1 sand 10 30 1e-4 0.1\n" + kLoamBlock, 2, 30,
         "the numbers of soil layers has to be equal for all soil types\n(here: soil type 3: 5 "
         "layers, but soil type 1: 0 layers)\n\n\n"},
        {"layer counts differ between blocks", kLoamBlock + Loam("layers = 2 3", "layers = 2 2"), 2,
         30,
         "the numbers of soil layers has to be equal for all soil types\n(here: soil type 3: 4 "
         "layers, but soil type 3: 5 layers)\n\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearConsole();
        EXPECT_EQ(Fails(c.text, c.count), c.code);
        EXPECT_EQ(console(), c.console);
    }
}

// Entries are found by place, not by code: code 3 occurs twice and both are kept. The replacement
// also leaves an empty line after the brace of silt, which the reader accepts. The 3 in element 0
// is the count.
TEST_F(SoilTableTest, BlocksOfEqualLayerCounts) {
    const SoilTable table = Read(kLoamBlock + Loam("3 loam {", "4 silt {\n") + kLoamBlock, 3);
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[0].code, 3);
    EXPECT_EQ(table[2].code, 4);
    EXPECT_EQ(table[2].name, "silt");
    EXPECT_EQ(table[3].soilLayerCount, 5);
}

// Model variant 2: the old entry continues with method 1, theta_s, theta_r,
// alpha, n, the layer count, the layer thickness, maxratio and kReduction.
TEST_F(SoilTableTest, OldEntryOfModelVariantTwo) {
    // The last argument selects variant 2, without which the words after 0.3 would be ignored.
    const SoilTable table = Read("5 silt 20 35 1e-5 0.3 1 0.45 0.05 1.2 1.3 4 0.3 500 0.5\n", 1, 2);
    const soilclass& s = table[1];
    EXPECT_EQ(s.method, 1);
    EXPECT_EQ(s.soilLayerCount, 4);
    EXPECT_EQ(s.maxratio, 500.0);
    EXPECT_EQ(s.kReduction, 0.5);
    EXPECT_EQ(s.theta_sat, std::vector<double>(5, 0.45));
    EXPECT_EQ(s.Par_tau, std::vector<double>(5, 0.5));
    EXPECT_DOUBLE_EQ(s.Par_m[3], 1.0 - 1.0 / 1.3);
    // Layers 1 and 2 share one nominal layer of 0.3 m: a top of 0.05 m and the remaining 0.25 m.
    // Index 0 holds the nominal thickness, not that of layer 1.
    const std::vector<double> thickness = {0.3, 0.05, 0.25, 0.3, 0.3};
    for (int i = 0; i <= 4; ++i) {
        EXPECT_DOUBLE_EQ(s.thickness[i], thickness[i]) << i;
    }
    // Four layers reach 0.05 + 0.25 + 0.3 + 0.3 = 0.9 m, three nominal layers deep.
    EXPECT_DOUBLE_EQ(s.totalDepth, 0.9);
    // Conductivity 1e-5 * 0.5^depth at 0.025, 0.15 and (i - 1.5) * 0.3 m.
    EXPECT_DOUBLE_EQ(s.ksat[1], 1e-5 * std::pow(0.5, 0.025));
    EXPECT_DOUBLE_EQ(s.ksat[2], 1e-5 * std::pow(0.5, 0.15));
    EXPECT_DOUBLE_EQ(s.ksat[3], 1e-5 * std::pow(0.5, 0.45));
    // Layer 4 takes the depth (4 - 1.5) * 0.3 = 0.75 m. The reduction factor is the kReduction of
    // the entry.
    EXPECT_DOUBLE_EQ(s.ksat[4], 1e-5 * std::pow(0.5, 0.75));
    for (int i = 0; i <= 4; ++i) {
        EXPECT_EQ(s.thetaLadder[i][30], 0.05) << i;
        EXPECT_EQ(s.freezingOffsetTable[i].size(), 1001u) << i;
        EXPECT_EQ(s.liquidFractionTable[i][0], 1.0) << i;
    }
}

// These failures end with kSoilLayerFailure and echo the whole line. An entry that stops after the
// suction gets the same message as one with method 2. The thickness must be at least twice the
// 0.05 m top: with 0.08 m, layer 2 would be left with 0.03 m, thinner than the layer above it.
TEST_F(SoilTableTest, OldEntryOfModelVariantTwoFailures) {
    struct Case {
        const char* line;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"5 silt 20 35 1e-5 0.3 2 0.45 0.05 1.2 1.3 4 0.3 500 0.5",
         "error reading soil parameters for soil type 5: only old method 1 (van-Genuchten "
         "Parameter) is supported in Quelmo newer than 6.4.\nUse the new soil type table format "
         "instead.\n"},
        {"5 silt 20 35 1e-5 0.3",
         "error reading soil parameters for soil type 5: only old method 1 (van-Genuchten "
         "Parameter) is supported in Quelmo newer than 6.4.\nUse the new soil type table format "
         "instead.\n"},
        {"5 silt 20 35 1e-5 0.3 1 0.45 0.05 1.2 1.3 4 0.08 500 0.5",
         "\nerror soil type 5:\nthickness of single layers (here 0.08 m)\nhas to be at minimum "
         "twice as thick as the\nthickness of the top layer (here 0.05 m)\n"},
        {"5 silt 20 35 1e-5 0.3 1 0.45 0.05 1.2 1.3 1 0.3 500 0.5",
         "Soil table code 5 (silt): the number of layers must be 2 to 1000 (here 1)\n"},
        {"5 silt 20 35 1e-5 0.3 1 0.05 0.05 1.2 1.3 4 0.3 500 0.5",
         "Soil table code 5 (silt): \"theta_sat\" must be greater than \"theta_res\" (here 0.05 "
         "and 0.05)\n"},
        {"5 silt 20 35 1e-5 0.3 1 0.45 0.05 1.2 0.9 4 0.3 500 0.5",
         "Soil table code 5 (silt): \"Par_n\" must be > 1 (here 0.9)\n"},
        {"5 silt 20 35 1e-5 0.3 1 0.45 0.05 1.2 1.3 four 0.3 500 0.5",
         "Soil table code 5 (silt): value \"four\" of \"layers\" is not an integer\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ClearConsole();
        EXPECT_EQ(Fails(std::string(c.line) + "\n", 1, 2), kSoilLayerFailure);
        EXPECT_EQ(console(),
                  c.message + "soil table code 5: some values could not be read\n" + c.line + "\n");
    }
}

// Goes through the control file: the reader has to pass over [landuse_table], find its own section
// and take the count from a line that has words after it.
TEST_F(SoilTableTest, SectionOfTheControlFile) {
    const std::string path = dir / "run.ctl.$$$";
    WriteFile(path,
              "[landuse_table]\n1\n1 grass 0.2\n"
              "[soil_table]\n"
              "2     number of soil types\n"
              "1 sand 10 30 1e-4 0.1\n" +
                  kLoamBlock);
    TestObject setup(log, path);
    ASSERT_TRUE(setup.OpenControlFile("rt"));
    // The two entries differ in their layer counts: the table is read up to there.
    EXPECT_EQ(CodeOf([&] { ReadSoilTable(setup, setup.controlFile, log, 1); }), 30);

    // The file is opened again after each rewrite, so that the next read works on the new text and
    // not on where the last one stopped.
    WriteFile(path, "[soil_table]\n2\n1 sand 10 30 1e-4 0.1\n2 clay 20 40 1e-6 0.5\n");
    ASSERT_TRUE(setup.OpenControlFile("rt"));
    const SoilTable table = ReadSoilTable(setup, setup.controlFile, log, 1);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[2].name, "clay");
    EXPECT_EQ(table[2].ksat_topmodel, 1e-6);

    ClearConsole();
    // A section name that merely begins like the wanted one does not count: the search runs to the
    // end of the file and fails with code 17.
    WriteFile(path, "[soil_tables]\n0\n");
    ASSERT_TRUE(setup.OpenControlFile("rt"));
    EXPECT_EQ(CodeOf([&] { ReadSoilTable(setup, setup.controlFile, log, 1); }), 17);
    EXPECT_EQ(console(), "error in control file, [soil_table]; (EOF)not found!\n");

    ClearConsole();
    // A count that is not a number gives the same code 17, so the console text is what tells the
    // two failures apart.
    WriteFile(path, "[soil_table]\ntwo\n");
    ASSERT_TRUE(setup.OpenControlFile("rt"));
    EXPECT_EQ(CodeOf([&] { ReadSoilTable(setup, setup.controlFile, log, 1); }), 17);
    EXPECT_EQ(
        console(),
        "--> In .\n  Next line in Quelmo control file: \ntwo\n"
        "error in control file, number of soil types in [soil_table]; test_modulenot found!\n");
}

}  // namespace

/*
 * Checks how the [multilayer_landuse] section of a control file becomes a table of land-use types,
 * and which code and console text a bad section gives. The fixture writes the given text to a file
 * in its own directory, opens it through a TestObject and hands the open stream to
 * ReadMultilayerLanduse, so a test covers the whole path from text to table. Entry 0 of the result
 * is a header whose code is the number of types; the types follow from index 1 in file order.
 * Failures are compared by integer code and by the exact console output.
 */
#include "parameters/multilayer_landuse.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/model_object_fixture.h"

namespace {

using quelmo_test::ModelObjectTest;
using quelmo_test::TestObject;
using quelmo_test::WriteFile;

class MultilayerTest : public ModelObjectTest {
  protected:
    // Returns the table by value, while the control object stays in the fixture until the next
    // Read replaces it.
    MultilayerLanduseTable Read(const std::string& content) {
        const std::string path = dir / "run.ctl.$$$";
        WriteFile(path, content);
        control = std::make_unique<TestObject>(log, path);
        // EXPECT instead of ASSERT, because googletest's fatal assertions need a function that
        // returns void. A failed open is recorded and the read still goes ahead.
        EXPECT_TRUE(control->OpenControlFile("rb"));
        return ReadMultilayerLanduse(*control, control->controlFile, log);
    }
    int ReadCode(const std::string& content) {
        return CodeOf([&] { Read(content); });
    }
    // Copies the span into a vector because std::span has no equality operator for EXPECT_EQ to
    // use.
    static std::vector<int> Codes(std::span<const int> codes) {
        return {codes.begin(), codes.end()};
    }

    std::unique_ptr<TestObject> control;
};

// A missing section is no error: the table comes back without even its header entry, and nothing
// is logged.
TEST_F(MultilayerTest, SectionAbsentGivesNoTable) {
    EXPECT_TRUE(Read("[landuse_table]\n0\n").empty());
    EXPECT_EQ(console(), "");
}

// Covers the accepted layouts: text after the count, a blank line between entries, an entry spread
// over several lines, and layer codes divided by a comma, by a comma and a blank, or by a blank
// alone.
TEST_F(MultilayerTest, TypesWithTheirLayers) {
    const MultilayerLanduseTable table = Read(
        "[multilayer_landuse]\n3 types\n"
        "101 forest { Landuse_Layers = 11, 2; k_extinct = 0.5; LAI_scale = 8; }\n"
        "\n"
        "102 orchard { Landuse_Layers = 12,3;\n"
        "  k_extinct = 0.4;\n"
        "}\n"
        "103 park { Landuse_Layers = 5 7; }\n"
        "[soil_table]\n");
    // Three types plus the header entry. ASSERT stops the test here, since the checks below index
    // up to table[3] and would read past the end of a shorter table.
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(console(), "");
    EXPECT_EQ(table[0].GetCode(), 3);
    struct Expected {
        int code;
        const char* name;
        // Position 0 carries the number of layers and the codes follow, so "Landuse_Layers = 11,
        // 2" is expected as {2, 11, 2}.
        std::vector<int> layerCodes;
        double kExtinct, laiScale;
    };
    // The last two columns also show the defaults: orchard gives no LAI_scale and gets 10, park
    // gives neither value and gets 0.3 and 10.
    const Expected expected[] = {
        {101, "forest", {2, 11, 2}, 0.5, 8.0},
        {102, "orchard", {2, 12, 3}, 0.4, 10.0},
        {103, "park", {2, 5, 7}, 0.3, 10.0},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        const multilayerlanduseclass& type = table[i + 1];
        EXPECT_EQ(type.GetCode(), expected[i].code);
        EXPECT_EQ(type.GetName(), expected[i].name);
        EXPECT_EQ(type.GetLayerCount(), 2);
        EXPECT_EQ(Codes(type.GetLayerCodes()), expected[i].layerCodes);
        EXPECT_EQ(Codes(type.GetLayerCodesCopy()), expected[i].layerCodes);
        EXPECT_DOUBLE_EQ(type.GetKExtinct(), expected[i].kExtinct);
        EXPECT_DOUBLE_EQ(type.GetLAIScale(), expected[i].laiScale);
    }
}

// The layer codes exist twice, as a working list and as a copy of what was read. SetLayerCode
// changes the working list alone, so after 42 is replaced by 3 the copy still answers 42.
TEST_F(MultilayerTest, LayerCodesRewrittenKeepTheirCopy) {
    MultilayerLanduseTable table =
        Read("[multilayer_landuse]\n1\n7 single { Landuse_Layers = 42; }\n");
    multilayerlanduseclass& type = table[1];
    EXPECT_EQ(type.GetLayerCount(), 1);
    EXPECT_TRUE(type.SetLayerCode(1, 3));
    // Layers count from 1. With one layer, both 2 and 0 are out of range: the setter refuses them
    // with false and the getter answers -1. Index 0 matters because that position of the code list
    // holds the layer count.
    EXPECT_FALSE(type.SetLayerCode(2, 3));
    EXPECT_FALSE(type.SetLayerCode(0, 3));
    EXPECT_EQ(type.GetLayerCode(1), 3);
    EXPECT_EQ(type.GetLayerCodeCopy(1), 42);
    EXPECT_EQ(type.GetLayerCode(2), -1);
    EXPECT_EQ(type.GetLayerCode(0), -1);

    // A type that was never read already has one layer, with the code -1, and the same defaults
    // that a read entry falls back on.
    const multilayerlanduseclass fresh;
    EXPECT_EQ(fresh.GetLayerCount(), 1);
    EXPECT_DOUBLE_EQ(fresh.GetKExtinct(), 0.3);
    EXPECT_DOUBLE_EQ(fresh.GetLAIScale(), 10.0);
    EXPECT_EQ(fresh.GetLayerCode(1), -1);
}

TEST_F(MultilayerTest, Failures) {
    struct Case {
        const char* what;
        std::string entries;  // after the count line
        std::string count;
        int code;
        std::string message;
    };
    // Both have two layers, so they agree with each other, and a third type with one layer is what
    // breaks the rule of equal counts.
    const std::string forest = "101 forest { Landuse_Layers = 11, 2; }";
    const std::string meadow = "102 meadow { Landuse_Layers = 12, 3; }";
    // When the code itself cannot be read, as in "x forest", the messages name the entry by its
    // position, 1. The entry with Landuse_Layers on its second line is rejected although later
    // parameters may stand on further lines, as k_extinct does for orchard above; its log shows
    // just the first line.
    const Case cases[] = {
        {"layer counts differ", forest + "\n" + meadow + "\n103 lawn { Landuse_Layers = 4; }\n",
         "3", kMultilayerLayerCountFailure,
         "\nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n"
         "(here: multilayer-landuse type 103: 1 layers, but multilayer-landuse type 102: 2 "
         "layers)\n\n\n"},
        {"no types", "", "0", kMultilayerEntryFailure,
         "[multilayer_landuse]: the number of multilayer land-use types must be at least 1, not "
         "0\n"},
        {"negative count", "", "-2", kMultilayerEntryFailure,
         "[multilayer_landuse]: the number of multilayer land-use types must be at least 1, not "
         "-2\n"},
        {"fewer types than the count", forest + "\n", "2", kMultilayerEntryFailure,
         "[multilayer_landuse] ends after 1 of 2 multilayer land-use types\n"},
        {"layer code that is not an integer", "101 forest { Landuse_Layers = 5, x, 7; }\n", "1",
         kMultilayerEntryFailure,
         "parameter \"Landuse_Layers\" of multilayer land use 101: \"x\" is not an integer\n"
         "multilayer_landuse_table code 101: some parameters could not be read\n"
         "101 forest { Landuse_Layers = 5, x, 7; }\n"},
        {"empty layer list", "101 forest { Landuse_Layers = ; }\n", "1", kMultilayerEntryFailure,
         "parameter \"Landuse_Layers\" of multilayer land use 101: no layer codes given\n"
         "multilayer_landuse_table code 101: some parameters could not be read\n"
         "101 forest { Landuse_Layers = ; }\n"},
        {"layer list without ';'", "101 forest { Landuse_Layers = 1, 2 }\n", "1",
         kMultilayerEntryFailure,
         "parameter \"Landuse_Layers\" of multilayer land use 101: its value does not end with "
         "\";\"\nmultilayer_landuse_table code 101: some parameters could not be read\n"
         "101 forest { Landuse_Layers = 1, 2 }\n"},
        {"first line without the layers", "101 forest {\n Landuse_Layers = 1, 2; }\n", "1",
         kMultilayerEntryFailure,
         "parameter \"Landuse_Layers\" not found in the first line of multilayer land use 101\n"
         "multilayer_landuse_table code 101: some parameters could not be read\n"
         "101 forest {\n"},
        {"extinction that is not a number",
         "101 forest { Landuse_Layers = 1, 2; k_extinct = high; }\n", "1", kMultilayerEntryFailure,
         "parameter \"k_extinct\" of multilayer land use 101: \"high\" is not a number\n"
         "multilayer_landuse_table code 101: some parameters could not be read\n"
         "101 forest { Landuse_Layers = 1, 2; k_extinct = high; }\n"},
        {"entry without its closing brace", "101 forest { Landuse_Layers = 1, 2;\n", "1",
         kMultilayerEntryFailure,
         "multilayer land use 101: no \"}\" ends its entry in [multilayer_landuse]\n"
         "multilayer_landuse_table code 101: some parameters could not be read\n"
         "101 forest { Landuse_Layers = 1, 2;\n"},
        {"code that is not an integer", "x forest { Landuse_Layers = 1, 2; }\n", "1",
         kMultilayerEntryFailure,
         "parameter \"code\" of multilayer land use 1: \"x\" is not an integer\n"
         "multilayer_landuse_table code 1: some parameters could not be read\n"
         "x forest { Landuse_Layers = 1, 2; }\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The console collects text across reads, so without this a case would also be compared
        // with the messages of the cases before it.
        ClearConsole();
        EXPECT_EQ(ReadCode("[multilayer_landuse]\n" + c.count + "\n" + c.entries), c.code);
        EXPECT_EQ(console(), c.message);
    }
}

}  // namespace

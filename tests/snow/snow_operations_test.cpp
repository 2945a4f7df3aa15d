// Operations of the snow module outside the run's own calls: the point
// snow model on a glacier part and the comparison of a stored value.
#include <gtest/gtest.h>

#include <string>

#include "framework/storage_file.h"
#include "snow_fixture.h"

namespace {

using snow_test::SectionLines;
using snow_test::SectionText;
using snow_test::SnowFixture;

class SnowOperations : public SnowFixture {};

TEST_F(SnowOperations, GlacierPartTakesTheCellsSnowAndRain) {
    ASSERT_EQ(Build(SectionText(SectionLines(1))), 0) << console.str();
    snow->SelectInputGrid(false);
    precipitation[1][1] = 4.0;
    double share = 0.0, solid = 10.0, liquid = 0.0, total = 10.0;
    double snowTemperature = 0.0, surfaceTemperature = 0.0, sublimation = 0.0;
    // At -5 C the cell's input is snow.
    snow->PointSnowModel(1, 1, share, solid, liquid, -5.0, 1.0, total, snowTemperature,
                         surfaceTemperature, sublimation, false);
    EXPECT_EQ(share, 1.0);
    EXPECT_EQ(snow->snowFraction[1][1], 4.0);
    EXPECT_EQ(snow->rainFraction[1][1], 0.0);
    EXPECT_EQ(solid, 14.0);
    // The glacier part at +10 C takes that snow, although the temperature
    // alone would make it rain, and leaves the fractions and the input.
    double glacierSolid = 20.0, glacierLiquid = 1.0, glacierTotal = 21.0;
    const double melt =
        snow->PointSnowModel(1, 1, share, glacierSolid, glacierLiquid, 10.0, 1.0, glacierTotal,
                             snowTemperature, surfaceTemperature, sublimation, true);
    EXPECT_EQ(share, 0.0);
    EXPECT_EQ(glacierSolid, 24.0);
    EXPECT_EQ(glacierLiquid, 1.0);
    EXPECT_EQ(glacierTotal, 25.0);
    EXPECT_GT(melt, 0.0);
    EXPECT_EQ(snow->snowFraction[1][1], 4.0);
    EXPECT_EQ(snow->rainFraction[1][1], 0.0);
    EXPECT_EQ(precipitation[1][1], 4.0);
}

TEST_F(SnowOperations, StoredValueThatDiffersEndsTheRun) {
    ASSERT_EQ(Build(SectionText(SectionLines(1))), 0) << console.str();
    const std::string path = dir / "storage.ftz";
    quelmo_test::WriteFile(path, "[snow_model]\n2.0 0 3.5\n");
    StorageFileReader reader;
    ASSERT_TRUE(reader.Open(path));
    ASSERT_TRUE(reader.FindSection("snow_model"));
    // Within a relative 1e-5 of the stored value, and 0 for 0, pass.
    snow->ReadAndCompareStorageValue(reader, path, 2.00001, "Qice_slr");
    snow->ReadAndCompareStorageValue(reader, path, 0.0, "Qfirn_slr");
    int code = 0;
    try {
        snow->ReadAndCompareStorageValue(reader, path, 3.4, "Qsnow_slr");
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 71);
    EXPECT_TRUE(
        Logged("(snow model) error in storage file content reading Qsnow_slr:\nvalue in "
               "actual control is:   3.4\nbut value in storage file is: 3.5"))
        << console.str();
}

}  // namespace

// The snow model's section of the storage content file: which read modes
// read and write it, its layout, and the glacier storages it restores.
#include <gtest/gtest.h>

#include <filesystem>

#include "snow/snow_fixture.h"

namespace {

using quelmo_test::ReadFile;
using quelmo_test::WriteFile;
using snow_test::SectionLines;
using snow_test::SectionText;

// The snow module with glacier storages of its own.
class GlacierSnow : public snow_test::TestSnow {
  public:
    using schneemodellklasse::Qfirn_slr;
    using schneemodellklasse::Qice_slr;
    using schneemodellklasse::Qsnow_slr;
    using snow_test::TestSnow::TestSnow;
};

class SnowStorage : public snow_test::SnowFixture {
  protected:
    // Builds the model from a method 1 section that follows an unrelated [other] section in the
    // same control file. The three storage vectors are filled only after construction and only for
    // glaciers == true; without them the model has nothing to restore.
    std::unique_ptr<GlacierSnow> Make(bool glaciers) {
        WriteFile(dir / "run.ctl", "[other]\n0\n60\n" + SectionText(SectionLines(1)));
        int error = 0;
        auto model = std::make_unique<GlacierSnow>(error, log, registry.Entries(), registry.Size(),
                                                   Arguments());
        EXPECT_EQ(error, 0) << console.str();
        if (glaciers) {
            model->Qice_slr = {0.0, 1.5, 0.25};
            model->Qfirn_slr = {0.0, 0.125, 1.0 / 3.0};
            model->Qsnow_slr = {0.0, 2.0, 1e-300};
        }
        // Hands over a bare pointer into the fixture's vector, which outlives each model made
        // inside a test body.
        model->SetSubbasinRunoff(runoff.data());
        return model;
    }
    std::vector<double*> runoff = {nullptr, nullptr};
};

TEST_F(SnowStorage, ReadModesAndTheWrittenSection) {
    for (int mode = 0; mode <= 4; ++mode) {
        SCOPED_TRACE(mode);
        // A file left by the previous mode would make the existence check below pass or fail for
        // the wrong reason.
        std::filesystem::remove(dir / "storage.txt");
        auto model = Make(false);
        model->ReadStorageSection("storage.txt",
                                  mode);  // no file: nothing to read without glaciers
        // Releasing the module is what writes the section, so the file can be checked only after
        // this call.
        model->ReleaseModule();
        // Modes 0, 1 and 3 leave a file behind; modes 2 and 4 do not.
        const bool written = mode != 2 && mode != 4;
        ASSERT_EQ(std::filesystem::exists(dir / "storage.txt"), written);
        if (!written) continue;
        EXPECT_EQ(ReadFile(dir / "storage.txt"),
                  "[snow_model]\n2 (number of subasins)\n"
                  "1\t0(TG code and Qice_slr value)\n1\t0(TG code and Qfirn_slr value)\n"
                  "1\t0(TG code and Qsnow_slr value)\n"
                  "2\t0(TG code and Qice_slr value)\n2\t0(TG code and Qfirn_slr value)\n"
                  "2\t0(TG code and Qsnow_slr value)\n\n");
    }
    // Covers all five modes at once, because the console is not cleared inside the loop: a missing
    // file is no cause for a warning when there are no glaciers.
    EXPECT_FALSE(Logged("WARNING: in snow/glacier model"));
}

// One third has no finite binary or decimal form and 1e-300 would vanish in fixed notation, so the
// exact vector comparison fails if the file drops digits or the exponent.
TEST_F(SnowStorage, GlacierStoragesRoundTripBitForBit) {
    auto first = Make(true);
    first->ReadStorageSection("storage.txt", 0);
    first->ReleaseModule();
    auto second = Make(false);
    // Zeros of the right length make sure that the values compared below come from the file.
    second->Qice_slr = second->Qfirn_slr = second->Qsnow_slr = {0.0, 0.0, 0.0};
    second->ReadStorageSection("storage.txt", 1);
    EXPECT_EQ(second->Qice_slr, (std::vector<double>{0.0, 1.5, 0.25}));
    EXPECT_EQ(second->Qfirn_slr, (std::vector<double>{0.0, 0.125, 1.0 / 3.0}));
    EXPECT_EQ(second->Qsnow_slr, (std::vector<double>{0.0, 2.0, 1e-300}));
}

TEST_F(SnowStorage, MissingSectionsStartColdAndMismatchesEndTheRun) {
    // Turns the int that the read throws into a return value, with 0 for a read that went through.
    // An empty text stands for no file at all.
    const auto glacierRead = [&](const std::string& text) {
        if (text.empty()) {
            std::filesystem::remove(dir / "storage.txt");
        } else {
            WriteFile(dir / "storage.txt", text);
        }
        auto model = Make(true);
        try {
            model->ReadStorageSection("storage.txt", 1);
        } catch (int code) {
            return code;
        }
        EXPECT_EQ(model->Qice_slr[1], 1.5);  // the cold-start value stays
        return 0;
    };
    EXPECT_EQ(glacierRead(""), 0);
    EXPECT_TRUE(Logged("WARNING: in snow/glacier model: error opening storage content file "));
    EXPECT_TRUE(Logged("WARNING: glacier model will be run with cold start initialization values"));
    // Without this, messages of the first call could satisfy the checks on the next one.
    console.str("");
    // A header on the last line without its line end is no section.
    EXPECT_EQ(glacierRead("[routing_model]\n[snow_model]"), 0);
    EXPECT_TRUE(
        Logged("WARNING: in snow/glacier model: [snow_model] not found in storage content file "));
    EXPECT_EQ(glacierRead("[snow_model]\n3 (number of subasins)\n"), 71);
    EXPECT_TRUE(
        Logged("FATAL: (snow model) error in storage file content reading number of "
               "subbasins:\nvalue in actual control is:   2"));
    // The count now agrees with the model, so reading gets as far as the first row, which carries
    // code 2 where the written layout begins with 1.
    EXPECT_EQ(glacierRead("[snow_model]\n2 (number of subasins)\n2\t0(TG code"), 71);
    EXPECT_TRUE(Logged("reading subbasin code:"));
    // Code 1 is the right one here, but the file stops within the first of the six rows that two
    // subbasins need.
    EXPECT_EQ(glacierRead("[snow_model]\n2 (number of subasins)\n1\t0(TG code\n"), 71);
}

}  // namespace

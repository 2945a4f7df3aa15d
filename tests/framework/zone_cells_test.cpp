#include "framework/zone_cells.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/statistics_registry.h"
#include "support/test_support.h"

namespace {

using quelmo_test::ReadFile;
using quelmo_test::TempDir;

// Zone sums added through ZoneCells, its zones split among four threads,
// equal those of one loop over every cell in row order digit for digit,
// with values whose sum depends on the order of the additions and with
// cell weights, written to the last digit.
TEST(ZoneCells, ZoneSumsEqualTheRowOrderLoop) {
    constexpr int kRows = 3;
    constexpr int kColumns = 4;
    // Zone indices 1..3; -1 is a cell no file counts.
    const int zoneOf[kRows + 1][kColumns + 1] = {
        {}, {0, 1, 2, 1, -1}, {0, 2, 1, 3, 1}, {0, 1, 3, 2, 1}};
    const double values[kRows + 1][kColumns + 1] = {
        {}, {0, 1.5e16, 3.0, -1e16, 5.0}, {0, -2.5, 1.0, 7.0, 1.0}, {0, 2.0, 1e-3, 2.5, -3.0}};
    std::vector<std::vector<double>> weightRows(kRows + 1, std::vector<double>(kColumns + 1));
    std::vector<double*> weights(kRows + 1, nullptr);
    for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kColumns; ++c) weightRows[r][c] = 0.5 + 0.25 * (r + c);
        weights[r] = weightRows[r].data();
    }
    std::vector<RowColumnRange> ranges(kRows + 1, RowColumnRange{1, kColumns});

    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log(dir / "diag.xml", 4, console);
    StatisticsRegistry registry;
    const int codes[] = {0};
    std::vector<std::vector<ZoneRecord>> zoneTables;
    const auto make = [&](const std::string& name) {
        std::vector<ZoneRecord>& zones = zoneTables.emplace_back();
        zones.push_back(ZoneRecord{0.0, 0.0, 0.0, 1.0, 0.0});
        for (int z = 1; z <= 3; ++z) zones.push_back(ZoneRecord{1.0, 1.0, 10.0 * z, 1.0 / 3, 1.0});
        int error = -1;
        auto file = std::make_unique<zonalstatistic>(
            error, log, registry.Entries(), registry.Size(), weights.data(), kRows, kColumns,
            zones.data(), 3, 2001, 99, name, (dir.path().string() + "/").c_str(), 0, codes);
        EXPECT_EQ(error, 0);
        file->WriteHeader("values", "test", registry.Entries(), registry.Size());
        return file;
    };
    zoneTables.reserve(2);
    const std::unique_ptr<zonalstatistic> byRows = make("rows.txt");
    const std::unique_ptr<zonalstatistic> byZones = make("zones.txt");

    ZoneCells cells;
    cells.Build(1, kRows, ranges.data(), 3, *byZones, [&](int r, int c) { return zoneOf[r][c]; });
    const int threads = omp_get_max_threads();
    omp_set_num_threads(4);
    for (int hour = 0; hour < 2; ++hour) {
        byRows->BeginStep();
        byZones->BeginStep();
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kColumns; ++c)
                byRows->AddValue(r, c, zoneOf[r][c], values[r][c] * (hour + 1), 1.0);
        cells.ForEachZone(
            true, [&](int zone, const ZoneCells::Cell* begin, const ZoneCells::Cell* end) {
                cells.AddRun(*byZones, zone, begin, end,
                             [&](const ZoneCells::Cell& p, zonalstatistic::ZoneSums& sums,
                                 zonalstatistic::CellWeight w) {
                                 zonalstatistic::AddTo(sums, values[p.row][p.column] * (hour + 1),
                                                       1.0, w);
                             });
            });
        byRows->EndStep(2024, 6, 1, hour);
        byZones->EndStep(2024, 6, 1, hour);
    }
    omp_set_num_threads(threads);
    byRows->Finish();
    byZones->Finish();
    const std::string rows = ReadFile(dir / "rows.txt");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(ReadFile(dir / "zones.txt"), rows);
}

}  // namespace

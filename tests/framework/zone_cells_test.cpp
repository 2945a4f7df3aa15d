/*
 * Checks the zone sums of ZoneCells against a plain loop over the cells by running both and
 * comparing the text they write. The two files of a pair get the same arguments apart from the
 * name; one is fed by AddValue in row order, the other through ZoneCells, between matching
 * BeginStep and EndStep calls. Finish comes before the files are read back, and the texts must
 * match exactly, so a different order of additions can show up as a failure. Grids count rows and
 * columns from 1, with index 0 as padding.
 */
#include "framework/zone_cells.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <limits>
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
    // Neighbouring doubles near 1.5e16 lie 2 apart, so the order of additions shows in the result.
    // Leaving weights aside, 1.5e16 - 1e16 + 1.0 gives 5e15 + 1, while 1.5e16 + 1.0 - 1e16 gives
    // 5e15, because the 1.0 is rounded away.
    const double values[kRows + 1][kColumns + 1] = {
        {}, {0, 1.5e16, 3.0, -1e16, 5.0}, {0, -2.5, 1.0, 7.0, 1.0}, {0, 2.0, 1e-3, 2.5, -3.0}};
    std::vector<std::vector<double>> weightRows(kRows + 1, std::vector<double>(kColumns + 1));
    std::vector<double*> weights(kRows + 1, nullptr);
    for (int r = 1; r <= kRows; ++r) {
        // Weights run from 1.0 at (1, 1) to 2.25 at (3, 4) in steps of 0.25, which doubles hold
        // exactly.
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
        // Entry 0 is a filler that puts zone z at index z; the zone count of 3 passed below does
        // not include it.
        for (int z = 1; z <= 3; ++z) zones.push_back(ZoneRecord{1.0, 1.0, 10.0 * z, 1.0 / 3, 1.0});
        // Starts at a value other than 0, so the check below proves that the constructor set it.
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
    // Build gets the same zone map that the reference loop hands to AddValue, so both ways assign
    // cells to zones alike.
    cells.Build(1, kRows, ranges.data(), 3, *byZones, [&](int r, int c) { return zoneOf[r][c]; });
    const int threads = omp_get_max_threads();
    omp_set_num_threads(4);
    // The second step doubles the values, so sums wrongly carried over from the first would show
    // in its output.
    for (int hour = 0; hour < 2; ++hour) {
        byRows->BeginStep();
        byZones->BeginStep();
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kColumns; ++c)
                byRows->AddValue(r, c, zoneOf[r][c], values[r][c] * (hour + 1), 1.0);
        cells.ForEachZone(
            true, [&](int zone, const ZoneCells::Cell* begin, const ZoneCells::Cell* end) {
                // The outer callback gets one zone and its run of cells from begin up to end.
                // AddRun supplies the sums and the cell's weight, which leaves the inner lambda to
                // look up the value. Zones may be handled on several threads at once, so the
                // lambdas just read the captured arrays.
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
    // Restored before the assertions, since a failing ASSERT leaves the test function at once.
    omp_set_num_threads(threads);
    byRows->Finish();
    byZones->Finish();
    const std::string rows = ReadFile(dir / "rows.txt");
    // Two empty texts would compare equal, so an empty reference has to fail first.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(ReadFile(dir / "zones.txt"), rows);
}

// AddSources, on one thread and on four, gives every file the sums of
// AddValue over every cell in row order, digit for digit: plain grids (more
// than one pass's group of them), a grid with an addend, a
// grid counted 0 where a presence grid holds nodata, a grid whose cells
// without a value are not counted, grids whose cells' glacier share counts
// 0 (a share that is not a number: the cell is not counted), and files whose
// sums did not start at 0 in the step.
TEST(ZoneCells, SourcesEqualTheRowOrderLoop) {
    constexpr int kRows = 3;
    constexpr int kColumns = 4;
    constexpr double kNodata = -9999.0;
    const int zoneOf[kRows + 1][kColumns + 1] = {
        {}, {0, 1, 1, 1, -1}, {0, 2, 1, 3, 1}, {0, 1, 3, 3, 1}};
    std::vector<std::vector<double>> store;
    std::vector<std::vector<double*>> rowPointers;
    // Builds a grid from a function of row and column and returns its row pointers. The cell
    // values stay owned by store and the pointers by rowPointers, so both must outlive the use of
    // the result.
    const auto grid = [&](auto value) {
        rowPointers.emplace_back(kRows + 1, nullptr);
        for (int r = 1; r <= kRows; ++r) {
            store.emplace_back(kColumns + 1, 0.0);
            for (int c = 1; c <= kColumns; ++c) store.back()[c] = value(r, c);
            rowPointers.back()[r] = store.back().data();
        }
        return rowPointers.back().data();
    };
    store.reserve(64);
    rowPointers.reserve(16);
    double** weights = grid([](int r, int c) { return 0.5 + 0.25 * (r + c); });
    std::vector<double**> grids;
    for (int k = 0; k < 6; ++k) {
        grids.push_back(grid([k](int r, int c) {
            // The sign alternates like a chessboard: for k = 0, cell (1, 1) is about +1.5e15 and
            // (1, 2) about -1.5e15. Doubles of that size are 0.25 apart, so the small terms are
            // partly rounded off and the sums depend on the order of the additions.
            return (k + 1) * 1.5e15 * ((r + c) % 2 == 0 ? 1.0 : -1.0) + r * 0.1 + c * 0.01 + k;
        }));
    }
    // Nodata falls on (1, 2), (2, 1), (2, 4) and (3, 3).
    double** presence = grid([](int r, int c) { return (r + c) % 3 == 0 ? kNodata : 1.0; });
    // Nodata falls on (1, 4), (2, 2), (2, 4) and (3, 4); the other cells hold small numbers far
    // above it.
    double** valid = grid([](int r, int c) { return (r * c) % 4 == 0 ? kNodata : r - 0.3 * c; });
    std::vector<RowColumnRange> ranges(kRows + 1, RowColumnRange{1, kColumns});

    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log(dir / "diag.xml", 4, console);
    StatisticsRegistry registry;
    const int codes[] = {0};
    std::vector<std::vector<ZoneRecord>> zoneTables;
    // Enough for the 104 tables made below: 13 cases, two files a case, four rounds of team size
    // and weights.
    zoneTables.reserve(128);
    // Captured by reference in make, so changing it before a round decides which weights that
    // round's files get.
    double** weightGrid = weights;
    const auto make = [&](const std::string& name) {
        std::vector<ZoneRecord>& zones = zoneTables.emplace_back();
        zones.push_back(ZoneRecord{0.0, 0.0, 0.0, 1.0, 0.0});
        for (int z = 1; z <= 3; ++z) zones.push_back(ZoneRecord{1.0, 1.0, 10.0 * z, 1.0 / 3, 1.0});
        int error = -1;
        auto file = std::make_unique<zonalstatistic>(
            error, log, registry.Entries(), registry.Size(), weightGrid, kRows, kColumns,
            zones.data(), 3, 2001, 99, name, (dir.path().string() + "/").c_str(), 0, codes);
        EXPECT_EQ(error, 0);
        file->WriteHeader("values", "test", registry.Entries(), registry.Size());
        return file;
    };
    struct Case {
        std::string name;
        ZoneCells::Source source;
        // Computes the expected value of a cell straight from the source's grids, independently of
        // AddSources. The lambdas below capture nothing, which lets them convert to this pointer.
        double (*value)(const ZoneCells::Source&, int, int);  // NaN: not counted
        bool startsAtOne;  // the file's sums hold a cell of weight 0.5 before
    };
    const auto plain = [](const ZoneCells::Source& s, int r, int c) { return s.grid[r][c]; };
    std::vector<Case> cases;
    for (int k = 0; k < 5; ++k)
        cases.push_back({"plain" + std::to_string(k), {nullptr, grids[k]}, plain, k == 3});
    cases.push_back({"addend and presence",
                     {nullptr, grids[4], grids[5], presence, kNodata},
                     [](const ZoneCells::Source& s, int r, int c) {
                         return s.presence[r][c] == s.nodata ? 0.0 : s.grid[r][c] + s.addend[r][c];
                     },
                     false});
    cases.push_back({"valid only",
                     {nullptr, valid, nullptr, nullptr, kNodata, true},
                     [](const ZoneCells::Source& s, int r, int c) {
                         const double v = s.grid[r][c];
                         return v > s.nodata + 1.0 ? v : std::numeric_limits<double>::quiet_NaN();
                     },
                     false});
    {
        // Five files of one share grid (more than one pass's group of them,
        // one of which does not start at 0), then one of another share grid
        // whose cells without a share are not counted.
        double** share =
            grid([](int r, int c) { return c == 1 ? 1.5 : (c == 2 ? -0.5 : 0.125 * r); });
        for (int k = 0; k < 5; ++k) {
            Case shared{"glacier share" + std::to_string(k), {nullptr, grids[k]}, plain, k == 2};
            shared.source.share = share;
            cases.push_back(shared);
        }
        Case other{"another share", {nullptr, grids[5]}, plain, false};
        // The share is missing at (1, 3), (2, 2) and (3, 1); in column 4 it is exactly 1, so those
        // cells count 0 with their full weight.
        other.source.share = grid([](int r, int c) {
            return (r + c) % 4 == 0 ? std::numeric_limits<double>::quiet_NaN() : 0.25 * c;
        });
        cases.push_back(other);
    }
    // With cell weights, and without (every weight 1), on one thread (files
    // summed side by side) and on four (passes of fewer files, shared out).
    for (const int teamSize : {1, 4})
        for (double** cellWeights : {weights, static_cast<double**>(nullptr)}) {
            weightGrid = cellWeights;
            // Keeps the rounds' files apart in the one directory, for example
            // "4-unit-plain0-rows.txt".
            const std::string prefix =
                std::to_string(teamSize) + (cellWeights != nullptr ? "-weighted-" : "-unit-");
            std::vector<std::unique_ptr<zonalstatistic>> byRows;
            std::vector<std::unique_ptr<zonalstatistic>> bySources;
            std::vector<ZoneCells::Source> sources;
            for (Case& c : cases) {
                byRows.push_back(make(prefix + c.name + "-rows.txt"));
                bySources.push_back(make(prefix + c.name + "-sources.txt"));
                // Set before the source is copied into sources, so the copy carries the file too.
                // The pointer does not own it; bySources does, and growing that vector moves the
                // owners without moving the files.
                c.source.file = bySources.back().get();
                sources.push_back(c.source);
            }
            ZoneCells cells;
            // One Build with the first file serves all thirteen, which share their geometry and
            // weight grid within a round.
            cells.Build(1, kRows, ranges.data(), 3, *bySources[0],
                        [&](int r, int c) { return zoneOf[r][c]; });
            const int threads = omp_get_max_threads();
            omp_set_num_threads(teamSize);
            for (int hour = 0; hour < 2; ++hour) {
                for (std::size_t i = 0; i < cases.size(); ++i) {
                    byRows[i]->BeginStep();
                    bySources[i]->BeginStep();
                    // Both files of the pair get the same head start in all three zones, so
                    // AddSources has to continue from existing sums instead of from 0.
                    if (cases[i].startsAtOne) {
                        for (int z = 1; z <= 3; ++z) {
                            byRows[i]->AddValue(1, 1, z, 7.25, 0.5);
                            bySources[i]->AddValue(1, 1, z, 7.25, 0.5);
                        }
                    }
                    for (int r = 1; r <= kRows; ++r) {
                        for (int c = 1; c <= kColumns; ++c) {
                            const double v = cases[i].value(cases[i].source, r, c);
                            // NaN differs from itself, so this skips cells the source does not
                            // count.
                            if (!(v == v)) continue;
                            if (cases[i].source.share == nullptr) {
                                byRows[i]->AddValue(r, c, zoneOf[r][c], v, 1.0);
                                continue;
                            }
                            // A share of 1.5 becomes 1 and -0.5 becomes 0. NaN passes through the
                            // clamp and fails both comparisons below, so such a cell adds nothing.
                            const double g = std::clamp(cases[i].source.share[r][c], 0.0, 1.0);
                            // Splits the cell into its value and a zero part: a share of 0.25 at
                            // (2, 3) adds the value with weight 0.75, then 0 with weight 0.25. The
                            // order matters for equality to the last digit.
                            if (g < 1.0) byRows[i]->AddValue(r, c, zoneOf[r][c], v, 1.0 - g);
                            if (g > 0.0) byRows[i]->AddValue(r, c, zoneOf[r][c], 0.0, g);
                        }
                    }
                }
                // One call feeds all the files, so each must have begun its step by now and none
                // may have ended it.
                cells.AddSources(sources.data(), static_cast<int>(sources.size()), true);
                for (std::size_t i = 0; i < cases.size(); ++i) {
                    byRows[i]->EndStep(2024, 6, 1, hour);
                    bySources[i]->EndStep(2024, 6, 1, hour);
                }
            }
            omp_set_num_threads(threads);
            for (std::size_t i = 0; i < cases.size(); ++i) {
                SCOPED_TRACE(prefix + cases[i].name);
                byRows[i]->Finish();
                bySources[i]->Finish();
                const std::string rows = ReadFile(dir / (prefix + cases[i].name + "-rows.txt"));
                ASSERT_FALSE(rows.empty());
                EXPECT_EQ(ReadFile(dir / (prefix + cases[i].name + "-sources.txt")), rows);
            }
        }
}

}  // namespace

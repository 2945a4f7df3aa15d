// The basin of the routing fuzz targets: five subbasins on 3 x 5 cells of
// 1 km2 (codes 1 to 5), their runoff row, an observed-discharge file and the
// module arguments of a run of a few hours. The routing module is built
// over a control file of a fixed head and the routing descriptions given.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/modules/module_arguments.h"
#include "framework/statistics_registry.h"
#include "fuzz_support.h"
#include "routing/abfluss.h"

namespace quelmo_fuzz {

// The scratch directory as the working directory while it lives; the
// fuzzer's own relative paths hold again after it.
class InScratchDirectory {
  public:
    InScratchDirectory() : previous(std::filesystem::current_path()) {
        std::filesystem::current_path(ScratchDirectory());
    }
    ~InScratchDirectory() { std::filesystem::current_path(previous); }
    InScratchDirectory(const InScratchDirectory&) = delete;
    InScratchDirectory& operator=(const InScratchDirectory&) = delete;

  private:
    std::filesystem::path previous;
};

struct RoutingArea {
    static constexpr int kRoutingRows = 3;
    static constexpr int kRoutingColumns = 5;

    RoutingArea() : log(DiagnosticsPath(), 0, DiscardStream()), pool(kGridPoolSize) {
        const double codes[kRoutingRows][kRoutingColumns] = {
            {1, 1, 2, 2, 2}, {3, 3, 3, 4, 4}, {5, 5, 5, 5, 1}};
        const char* names[] = {"zones", "dem", "RelCellArea"};
        for (int index = 1; index <= 3; ++index) {
            grids.push_back(AllocateGrid(log, 1, kRoutingRows, kRoutingColumns, kRoutingRows));
            double** g = grids.back();
            for (int r = 1; r <= kRoutingRows; ++r) {
                for (int c = 1; c <= kRoutingColumns; ++c) {
                    g[r][c] = index == 1 ? codes[r - 1][c - 1] : index == 2 ? 500.0 : 1.0;
                }
            }
            pool[index].data = g;
            pool[index].name = names[index - 1];
            pool[index].fileName = std::string(names[index - 1]) + ".asc";
        }
        const double cells[] = {0, 3, 3, 3, 2, 4};
        zones.push_back(ZoneRecord{15, 15, 0, 15, 15});
        for (int z = 1; z <= 5; ++z)
            zones.push_back(ZoneRecord{cells[z], cells[z], double(z), cells[z] / 15.0, cells[z]});
        zoneIndex = {0, 1, 2, 3, 4, 5};
        ranges.assign(kRoutingRows + 1, RowColumnRange{1, kRoutingColumns});
        runoff.assign(7, 0.4);
        runoffRows = {runoff.data(), runoff.data()};
        std::ofstream(ScratchDirectory() / "obs.txt")
            << "observed\nYYYY MM DD HH 1 2 3 4 5\n2001 6 1 0 1 1 1 1 1\n2001 6 1 1 1 1 1 1 1\n"
               "2001 6 1 2 1 1 1 1 1\n";
        args.compiledControlFile = (ScratchDirectory() / "routing.ctl").string();
        args.outputInterval = 24;
        args.nodata_value = kNodata;
        args.cellsize = 1000.0;
        args.gridPool = pool.data();
        args.zoneIndex = zoneIndex.data();
        args.zoneTable = zones.data();
        args.zoneCount = 5;
        args.maxZoneCode = 5;
        args.rowColumnRanges = ranges.data();
        args.ncols = kRoutingColumns;
        args.nrows = kRoutingRows;
        args.firstRow = 1;
        args.lastRow = kRoutingRows;
        args.outputDirectory = ScratchDirectory().string() + "/";
        args.inputDirectory = ScratchDirectory().string() + "/";
        args.startYear = args.endYear = 2001;
        args.startMonth = args.endMonth = 6;
        args.startDay = args.endDay = 1;
        args.startHour = 0;
        args.endHour = 2;
    }

    // The control file of a routing run with `descriptions` (and whatever
    // sections follow them), hourly steps of two sub-intervals.
    void WriteControl(const std::string& descriptions) const {
        std::ofstream(args.compiledControlFile)
            << "[output_interval]\n24\n0\n0\n0\n[routing_model]\n1\n60\n1 2000 10 2\n"
               "q.stat 2001\n"
            << (ScratchDirectory() / "obs.txt").string() << "\n1\n1 1\n0\n"
            << descriptions << "\nend of the descriptions\n";
    }

    // Builds the module and routes a few steps, with the storage content
    // file `storage` read first when one is given; a refusal is thrown.
    void Run(int storageReadMode, const std::string& storage) {
        // The routing writes its w-q tables into the working directory.
        const InScratchDirectory here;
        int error = 0;
        abflussmodellklasse module(error, log, registry.Entries(), registry.Size(), args,
                                   storageReadMode);
        if (error != 0 || !QuickToRoute(module)) {
            module.ReleaseModule();
            return;
        }
        module.InitLakeGrids(false);
        module.SetSubbasinRunoff(runoffRows.data());
        module.InitRouting();
        module.ReadStorageSection(storage.empty() ? nullptr : storage.c_str(), storageReadMode);
        module.SetInitialized(1);
        for (long hour = 0; hour <= 2; ++hour) module.TimeStep(hour, 1, 6, 2001);
        module.ReleaseModule();
    }

    // The initial routing takes a pass per step of the slowest travel times
    // of the elements, each pass as long as the channels' queues: networks
    // of channels slower than a few days are built, not routed.
    static bool QuickToRoute(abflussmodellklasse& module) {
        double hours = 0.0;
        for (int i = 1; i <= module.GetElementCount(); ++i) {
            routingclass& element = module.GetElement(i);
            for (int j = 1; j <= element.GetChannelCount(); ++j)
                hours += std::max(0.0, element.GetSlowestTravelTime(j));
        }
        return hours < 100.0;
    }

    // Removes what a run wrote into the scratch directory.
    void RemoveOutputs(const std::vector<std::string>& keep) const {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(ScratchDirectory(), ignored)) {
            const std::string name = entry.path().filename().string();
            bool kept = name == "obs.txt" || name == "diag.xml" || name == "routing.ctl";
            for (const std::string& k : keep) kept = kept || name == k;
            if (!kept) std::filesystem::remove_all(entry.path(), ignored);
        }
    }

    DiagnosticsLog log;
    StatisticsRegistry registry;
    std::vector<GridPoolEntry> pool;
    std::vector<GridStorage> grids;
    std::vector<ZoneRecord> zones;
    std::vector<int> zoneIndex;
    std::vector<RowColumnRange> ranges;
    std::vector<double> runoff;
    std::vector<double*> runoffRows;
    ModuleArguments args;
};

}  // namespace quelmo_fuzz

// A small routing set-up for the element and module tests: three subbasins
// (codes 1, 2, 3) of 10 km2 in all, the module's area record and flow
// arrays, and helpers that bind, step and balance elements.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/modules/module_arguments.h"
#include "routing/routingclass.h"
#include "support/test_support.h"

namespace quelmo_test {

// Supplies routing elements with the zone records, areas and flow arrays they work on, all owned
// by the fixture and handed over as raw pointers. A test calls MakeArrays first, builds elements
// with Values and Make, connects them with Bind and then advances them with Step. The bound
// elements share one set of arrays, so what one writes there is visible to those routed after it.
// Columns and sub-intervals count from 1, and index 0 is left unused.
class RoutingFixture : public ::testing::Test {
  protected:
    static constexpr double kTotalArea = 10.0;  // [km2]

    RoutingFixture() : log(dir / "diag.xml", 4, consoleStream) {
        // Zones by ascending code, relative areas 0.5, 0.3, 0.2.
        table = {ZoneRecord{10, 10, 0, kTotalArea, 10}, ZoneRecord{5, 5, 1, 0.5, 5},
                 ZoneRecord{3, 3, 2, 0.3, 3}, ZoneRecord{2, 2, 3, 0.2, 2}};
        // Maps a zone code to its row in the table; here both are equal. Row 0 holds the total, so
        // relA[1] = 0.5 stands for 5 of the 10 km2.
        index = {0, 1, 2, 3};
        areas.relA = {kTotalArea, 0.5, 0.3, 0.2};
        areas.fac = {1.0, 1.0, 1.0, 1.0};
        args.compiledControlFile = dir / "run.ctl";
        // These are pointers into the vectors, so neither vector may be reassigned or grow once
        // elements use args.
        args.zoneIndex = index.data();
        args.zoneTable = table.data();
        args.zoneCount = 3;
        args.maxZoneCode = 3;
    }

    std::string console() const { return consoleStream.str(); }
    void ClearConsole() { consoleStream.str(""); }
    // Returns the int that the action throws, or 0 if it throws nothing; exceptions of other types
    // pass through.
    static int CodeOf(const std::function<void()>& action) {
        try {
            action();
        } catch (int code) {
            return code;
        }
        return 0;
    }

    // Flow arrays of zoneCount + `inflowColumns` columns and `subIntervals`.
    void MakeArrays(int subIntervals, int inflowColumns) {
        nsub = subIntervals;
        columns = 3 + inflowColumns;
        // One extra entry allows indices from 1: two inflow columns give columns = 5 and six
        // entries. Calling this again may move the storage, so elements bound earlier must be
        // bound again.
        sRow.assign(static_cast<std::size_t>(columns) + 1, 0.0);
        sRows = {sRow.data()};
        wRows.assign(static_cast<std::size_t>(nsub) + 1,
                     std::vector<double>(static_cast<std::size_t>(columns) + 1, 0.0));
        wPointers.clear();
        // The row addresses are collected only after wRows has its final size, since resizing it
        // could leave them dangling.
        for (auto& row : wRows) wPointers.push_back(row.data());
        wTracers = {wPointers.data()};
        queueRow.assign(static_cast<std::size_t>(columns) + 1, nullptr);
        queueTracers = {queueRow.data()};
    }

    // Takes nsub from the last MakeArrays call, so that call must come first for the element and
    // the arrays to agree.
    RoutingElementValues Values(int tg, double Ae, double f, int ol, int sumtrib, int zl) {
        RoutingElementValues v;
        v.dt = dt;
        v.nsub = nsub;
        v.Ae = Ae;
        v.f = f;
        v.olCount = ol;
        v.sumtribCount = sumtrib;
        v.zlCount = zl;
        v.tgCode = tg;
        v.areas = &areas;
        return v;
    }

    std::unique_ptr<routingclass> Make(const RoutingElementValues& v) {
        int error = 0;
        auto element = std::make_unique<routingclass>(error, log, args, v);
        // This check does not stop the test, so an element is returned even when its constructor
        // reported an error.
        EXPECT_EQ(error, 0);
        return element;
    }

    // A channel of moderate retention; `length` sets the delay.
    static ChannelInput Channel(double length = 20000.0, double area = 5.0) {
        ChannelInput c;
        c.kh = 2.0;
        c.kv = 4.0;
        c.Bm = 6.0;
        c.Bf = 30.0;
        c.hb = 0.4;
        c.km = 30.0;
        c.kf = 10.0;
        c.I = 0.002;
        c.L = length;
        c.A = area;
        c.qmin = 1.0;
        c.qmax = 2000.0;
        c.n = 10.0;
        return c;
    }

    double** S() { return sRows.data(); }
    double*** W() { return wTracers.data(); }

    // Binds the arrays, fills W from S and sets the start state.
    void Bind(const std::vector<routingclass*>& elements, double** window = nullptr,
              const int* obsColumn = nullptr) {
        // Every element gets its arrays, and W is filled, before the first start state is
        // computed.
        for (routingclass* e : elements)
            e->SetFlowArrays(S(), W(), queueTracers.data(), window, obsColumn);
        FillSubIntervals();
        for (routingclass* e : elements) e->InitChannelStorage();
    }
    void FillSubIntervals() {
        // Each sub-interval receives the whole value of the step, not a share: with nsub = 4, a
        // runoff of 2 mm appears as 2 in all four rows.
        for (int k = 1; k <= nsub; ++k)
            for (int c = 1; c <= columns; ++c) wRows[k][c] = sRow[c];
    }
    // One step with the subbasin runoff `runoff` [mm] of codes 1..3.
    void Step(const std::vector<routingclass*>& elements, const std::vector<double>& runoff,
              long year = 2001) {
        // Sets the three subbasin columns only and needs at least three values in runoff; inflow
        // columns keep what S already holds.
        for (int c = 1; c <= 3; ++c) sRow[c] = runoff[static_cast<std::size_t>(c - 1)];
        FillSubIntervals();
        // Elements run in list order, so one that feeds another through the shared arrays has to
        // stand before it.
        for (routingclass* e : elements) e->Route(year, 6, 1, 0);
    }

    // The order of declaration matters: log is built from dir and consoleStream, so both must
    // precede it, and they also outlive it on destruction.
    TempDir dir;
    std::ostringstream consoleStream;
    DiagnosticsLog log;
    ModuleArguments args;
    std::vector<ZoneRecord> table;
    std::vector<int> index;
    RoutingAreas areas;
    double dt = 60.0;
    int nsub = 1;
    int columns = 3;
    // Empty until MakeArrays runs, although nsub and columns already have values; Bind or Step
    // before that would index outside the vectors.
    std::vector<double> sRow;
    std::vector<double*> sRows;
    std::vector<std::vector<double>> wRows;
    std::vector<double*> wPointers;
    std::vector<double**> wTracers;
    std::vector<double*> queueRow;
    std::vector<double**> queueTracers;
};

}  // namespace quelmo_test

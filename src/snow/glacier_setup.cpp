// The snow module's glacier set-up: the section "[ice_firn]" with its
// checks, the glacier statistics, the per-subbasin glacier shares and the
// glacier grids of static and dynamic glaciers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/zonalstatistic.h"
#include "snow/snowmod.h"

using snow::IsDynamicGlacierMethod;
using snow::kGlacierSectionFailure;

namespace snow {

// The new part goes in front of the last dot, and the suffix keeps that dot: "qglac.stat" has its
// dot at 5, so "qglac" + "_qsgl_" + ".stat" gives "qglac_qsgl_.stat". With several dots only the
// last one counts.
std::string SnowOnGlacierStatisticsName(const std::string& qglacName) {
    const std::size_t dot = qglacName.rfind('.');
    if (dot == std::string::npos) return qglacName + "_qsgl_";
    return qglacName.substr(0, dot) + "_qsgl_" + qglacName.substr(dot);
}

}  // namespace snow

// Logs the message and throws code 80, so control does not come back to the caller and the checks
// need no return after it.
void schneemodellklasse::GlacierSectionError(const std::string& message) {
    log << "FATAL: \n-----------Fatal Error:----------\n" << message << "[end-entry]";
    throw kGlacierSectionFailure;
}

// The glacier set-up when the pool holds "ice_firn" or "GlacierizedCells".
void schneemodellklasse::SetUpGlacierSection(StatisticsRegistryEntry* registry, int registrySize) {
    // FindGrid gives 0 for a grid the pool does not hold. Without either grid the set-up ends
    // before glacierGrid is assigned, and BuildGlacierGrids later tells a model without glaciers
    // by that null pointer.
    if (FindGrid("ice_firn", false) == 0 && FindGrid("GlacierizedCells", false) == 0) return;
    if (!OpenControlFile("r")) {
        log << "FATAL: error opening " << controlFilePath << "[end-entry]";
        throw kModuleControlFileOpen;
    }
    // The failures raised while reading are thrown as plain integer codes, so the handler catches
    // everything, closes the control file and passes the same code on.
    try {
        ReadGlacierSection();
    } catch (...) {
        CloseControlFile();
        throw;
    }
    CloseSectionFile();
    // The statistics take their file names and codes from the settings just read, so this has to
    // follow ReadGlacierSection.
    BuildGlacierStatistics(registry, registrySize);
    const snow::GlacierSettings& s = glacierSettings;
    // Each pair of bounds is kept as midpoint and half range, so that mean minus amplitude gives
    // the minimum and mean plus amplitude the maximum: 0.4 and 0.8 become mean 0.6 and amplitude
    // 0.2.
    aIceMean = s.Aice_min + (s.Aice_max - s.Aice_min) * 0.5;
    aIceAmplitude = (s.Aice_max - s.Aice_min) * 0.5;
    aSnowMean = s.Asnow_min + (s.Asnow_max - s.Asnow_min) * 0.5;
    aSnowAmplitude = (s.Asnow_max - s.Asnow_min) * 0.5;
    // Only the methods that use radiation demand one of these grids; for the others the pointer is
    // not set here and a missing grid is no error.
    if (snow::IsRadiationGlacierMethod(s.glacierMethod)) {
        glacierRadiationInput =
            gridPool[RequireAnyOfThreeGrids("global_radiation", "Ieff_max", "ungueltiger_Name")]
                .data;
    }
    // Needs the glacierGrid that ReadGlacierSection chose for the method, so it cannot move ahead
    // of the reading.
    ComputeSubbasinGlacierShares();
}

// The values are read one after the other from the open control file, so the order of the calls is
// the order of the entries in the section. Moving, adding or dropping one read shifts every value
// after it. Apart from the settings, this also picks the glacier grids and sizes the per-subbasin
// vectors.
void schneemodellklasse::ReadGlacierSection() {
    snow::GlacierSettings& s = glacierSettings;
    FindSection("[ice_firn]", true);
    std::FILE* f = controlFile;
    // The method comes first because it decides which grids are required and whether the
    // additional entries of the dynamic model follow.
    ReadControlValue(f, "%d", &s.glacierMethod, "Glacier-Method for ");
    if (!snow::IsGlacierMethod(s.glacierMethod)) {
        GlacierSectionError(
            "Method for glacier melt must be 1(resp 11 for dynamic model; t-index)\n or 2 (resp. "
            "12 for dynamic model; t-index with correction by radiation) or 13 (dynamic glaciers "
            "with T-Index for ice and firn and the melt method used for snow as in the snow "
            "model)");
    }
    // This grid is optional: index 0 means that it is absent, and debrisGrid then keeps its value.
    if (const int i = FindGrid("debris_on_glaciers", false); i != 0) debrisGrid = gridPool[i].data;
    // The set-up starts when either of the two glacier grids is present, so the one that the
    // method really works on is required here: "ice_firn" for static glaciers, "GlacierizedCells"
    // with "GlacierCodes" for dynamic ones.
    if (!IsDynamicGlacierMethod(s.glacierMethod)) {
        glacierGrid = gridPool[RequireGrid("ice_firn")].data;
    } else {
        // Dynamic glaciers are searched and changed over rows 1 to nrows, not just over firstRow
        // to lastRow, so their state has to cover the whole grid. The row range must be set before
        // the cell check below and before BuildDynamicGlacierGrids, which both use it.
        wholeGridRows = true;
        firstStateRow = 1;
        lastStateRow = nrows;
        glacierGrid = gridPool[RequireGrid("GlacierizedCells")].data;
        glacierCodes = gridPool[RequireGrid("GlacierCodes")].data;
        CheckDynamicGlacierCells();
    }
    // Subbasins are numbered from 1, so entry 0 stays unused and 5 subbasins need vectors of 6
    // entries.
    const std::size_t n = static_cast<std::size_t>(subbasins.count) + 1;
    Qice_slr.assign(n, 0.0);
    Qfirn_slr.assign(n, 0.0);
    Qsnow_slr.assign(n, 0.0);
    meanIceMelt.assign(n, 0.0);
    meanFirnMelt.assign(n, 0.0);
    meanSnowMeltOnGlacier.assign(n, 0.0);
    glacierRunoff.assign(n, 0.0);
    glacierStepSums.assign(n, snow::GlacierStepSums{});
    ReadControlValue(f, "%lf", &s.DDFice, "DDFice  for ");
    ReadControlValue(f, "%lf", &s.DDFfirn, "DDFfirn for ");
    ReadControlValue(f, "%lf", &s.DDFsnow, "DDFsnow for ");
    ReadControlValue(f, "%lf", &s.MF, "MF  for ");
    ReadControlValue(f, "%lf", &s.Aice_min, "Aice_min for ");
    ReadControlValue(f, "%lf", &s.Aice_max, "Aice_max for ");
    ReadControlValue(f, "%lf", &s.Asnow_min, "Asnow_min for ");
    ReadControlValue(f, "%lf", &s.Asnow_max, "Asnow_max for ");
    ReadControlValue(f, "%lf", &s.kice_els, "kice_els for ");
    ReadControlValue(f, "%lf", &s.kfirn_els, "kfirn_els ");
    ReadControlValue(f, "%lf", &s.ksnow_els, "ksnow_els for ");
    // The control file holds one starting outflow for each of the three glacier storages, not one
    // per subbasin.
    double initial[3] = {};
    ReadControlValue(f, "%lf", &initial[0], "initial Qice_els for ");
    ReadControlValue(f, "%lf", &initial[1], "initial Qfirn_els ");
    ReadControlValue(f, "%lf", &initial[2], "initial Qsnow_els for ");
    // Every subbasin from 1 on starts with the same outflow, while the unused entry 0 stays 0. The
    // vectors must already have their size, since the fill runs to their end.
    std::fill(Qice_slr.begin() + 1, Qice_slr.end(), initial[0]);
    std::fill(Qfirn_slr.begin() + 1, Qfirn_slr.end(), initial[1]);
    std::fill(Qsnow_slr.begin() + 1, Qsnow_slr.end(), initial[2]);
    // A grid takes two reads, first its file name and then its write code, whereas a statistics
    // file below takes name and code in one paired read.
    const auto grid = [&](GridOutput& g, const char* nameLabel, const char* codeLabel) {
        ReadControlValue(f, "%s", &g.file, nameLabel);
        ReadControlValue(f, "%d", &g.writeCode, codeLabel);
    };
    const auto stats = [&](StatisticsOutput& o, const char* label) {
        ReadControlPair(f, "%s%d", &o.file, &o.code, label);
    };
    grid(firnMeltGrid, "name of the firn grid for ", "write code for firn grid for ");
    stats(qfirnOut, "name of the qfirn-statistic-file for ");
    grid(iceMeltGrid, "name of the ice grid for ", "write code for ice grid for ");
    stats(qiceOut, "name of the qice-statistic-file for ");
    stats(qglacOut, "name of the qglac-statistic-file for ");
    // Dynamic glaciers have their own entry for the statistics of snow melt on glaciers. Static
    // ones have none, so the file name is derived from the qglac file and its code is shared.
    if (IsDynamicGlacierMethod(s.glacierMethod)) {
        ReadDynamicGlacierLines();
    } else {
        qSnowOnGlacOut.code = qglacOut.code;
        qSnowOnGlacOut.file = snow::SnowOnGlacierStatisticsName(qglacOut.file);
    }
    // The check comes after both branches, so it sees the complete settings for static and dynamic
    // glaciers alike.
    CheckGlacierSettings();
}

// Every cell with a glacier share holds a glacier code, and the snow model's
// zones hold at least one glacier.
void schneemodellklasse::CheckDynamicGlacierCells() {
    // The two flags have different scopes: `glacierized` looks at all cells within the column
    // ranges, `coded` only at cells of the snow model's subbasins. A glacier lying wholly outside
    // those subbasins satisfies the first test but not the second.
    bool glacierized = false;
    bool coded = false;
    for (int r = firstStateRow; r <= lastStateRow; ++r) {
        // A row for which either grid has no storage is passed over.
        if (glacierGrid[r] == nullptr || glacierCodes[r] == nullptr) continue;
        for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
            if (glacierGrid[r][c] > 0.0) {
                glacierized = true;
                // The first glacier cell without a code ends the run. Cells whose share is 0 or
                // nodata may lack a code.
                if (glacierCodes[r][c] == nodataValue) {
                    log << "FATAL: \n-----------Fatal Error:----------\nThere is a cell in the "
                           "GlacierizedCells-grid having no valid value in \n"
                        << "GlacierCodes"
                        << " (must be an integer ID for each separate glacier) at row " << r
                        << " and col " << c << "[end-entry]";
                    throw kGlacierSectionFailure;
                }
            }
            if (SubbasinCell(r, c) && glacierCodes[r][c] > 0.0) coded = true;
        }
    }
    if (!glacierized) {
        GlacierSectionError(
            "There are no glacierized cells in GlacierizedCells-grid (all nodata or equal to 0)!");
    }
    if (!coded) {
        // The lookup serves only the message, which names the grid's file, or an empty text if the
        // pool entry has no file name.
        const int i = FindGrid("GlacierCodes", false);
        log << "FATAL: \n----------- Fatal Error: ----------\nThe "
            << "GlacierCodes"
            << " grid (" << gridPool[i].fileName.value_or("") << ")contains nodata values only. \n"
            << "Dynamic glacier modelling will not be possible without \n"
            << "distinct glacier codes for each glacier"
            << "[end-entry]";
        throw kGlacierSectionFailure;
    }
}

namespace {

// The numbers of the next line that is not blank, `kinds` saying for each
// whether it is whole ('d') or not ('f'); the rest of the line is skipped.
// Returns how many were read, stopping at the first that is not a number.
// The values belong to their line: a short line never borrows from the next.
int ReadNumberLine(std::FILE* f, const char* kinds, const std::vector<void*>& targets) {
    // `kinds` needs one letter for each target, and the letter must fit the pointer's type, since
    // the void pointer no longer tells int from double. Targets in front of a failing number keep
    // their new values, so a caller that wants all or nothing must save the old ones first.
    std::string line;
    // Line ends count as blanks here, so empty lines before the numbers are skipped. At the end of
    // the file the line stays empty and the result is 0.
    int ch = std::fgetc(f);
    while (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') ch = std::fgetc(f);
    // The newline is consumed too, so the next read from the file starts on the following line.
    for (; ch != EOF && ch != '\n'; ch = std::fgetc(f)) line.push_back(static_cast<char>(ch));
    const char* p = line.c_str();
    const char* end = p + line.size();
    int read = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        while (p != end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
        // std::from_chars does not accept a leading plus sign, so it is stepped over by hand.
        if (p != end && *p == '+') ++p;
        std::from_chars_result r{};
        if (kinds[i] == 'd') {
            r = std::from_chars(p, end, *static_cast<int*>(targets[i]));
        } else {
            r = std::from_chars(p, end, *static_cast<double*>(targets[i]));
        }
        if (r.ec != std::errc() || r.ptr == p) break;
        // A number must end at a blank or at the end of the line. For "3.5" with kind 'd' the
        // conversion stops at the dot and the token is not counted, although the target already
        // holds 3.
        if (r.ptr != end && *r.ptr != ' ' && *r.ptr != '\t' && *r.ptr != '\r') break;
        p = r.ptr;
        ++read;
    }
    return read;
}

}  // namespace

// Carries on at the point where the entries common to all methods end, so ReadGlacierSection must
// have read those first. Here too the order of the calls is the order in the control file.
void schneemodellklasse::ReadDynamicGlacierLines() {
    snow::GlacierSettings& s = glacierSettings;
    std::FILE* f = controlFile;
    const auto grid = [&](GridOutput& g, const char* nameLabel, const char* codeLabel) {
        ReadControlValue(f, "%s", &g.file, nameLabel);
        ReadControlValue(f, "%d", &g.writeCode, codeLabel);
    };
    const auto stats = [&](StatisticsOutput& o, const char* label) {
        ReadControlPair(f, "%s%d", &o.file, &o.code, label);
    };
    const auto fatal = [&](const char* text) {
        log << "FATAL: \n------------- Fatal Error: -------------\n" << text << "[end-entry]";
        throw kGlacierSectionFailure;
    };
    stats(qSnowOnGlacOut, "name of the qSnowOnGlac-statistic-file for ");
    // Only the value 1 makes BuildDynamicGlacierGrids read the glacier state from files; with any
    // other value the state starts from the settings.
    ReadControlValue(f, "%d", &s.readGlacierGrids, "read grid parameter for glacier model ");
    // When the state is read from files, firn_levels is later replaced by the number of levels
    // found in the firn stack.
    if (ReadNumberLine(f, "dff", {&s.firn_levels, &s.firn_base, &s.deltafirnper100m}) < 3) {
        fatal(
            "Could not read the three parameters firn_levels (int),\nfirn_base (double), and "
            "deltafirnper100m (double)  \nfor dynamic glacier modelling ");
    }
    // The month stands before the day on this line: "9 30" means 30 September.
    if (ReadNumberLine(f, "dd", {&s.GMBEvalMonth, &s.GMBEvalDay}) < 2) {
        fatal(
            "Could not read the two parameters GMBEvalDay (int 1...31)\nand GMBEvalMonth (int "
            "1..12) for dynamic glacier modelling ");
    }
    // Two real numbers are followed by two whole ones. All four must stand on the same line,
    // because a short line is not completed from the next.
    if (ReadNumberLine(f, "ffdd",
                       {&s.VAscaling, &s.VAexponent, &s.numElevBands, &s.extraWeightFactorBand0}) <
        4) {
        fatal(
            "Could not read the four parameters VAscaling, VAexponent, numElevBands and "
            "extraWeightFactorBand0\nfor Volume-Area-Relation in dynamic glacier modelling ");
    }
    grid(firnStackGrid, "name of the firn stack for ", "write code for the firn stack in ");
    stats(firnOut, "name of the firn-statistic-file for ");
    grid(massBalanceGrid, "name of the glacier mass balance grid for ",
         "write code for glacier mass balance grid in ");
    grid(oldMassBalanceGrid, "name of the glacier mass balance grid (old reference) for ",
         "write code for glacier mass balance grid (old reference) in ");
    stats(gmbOut1, "name of the glacier mass balance statistics file (1) for ");
    stats(gmbOut2, "name of the glacier mass balance statistics file (2) for ");
    ReadControlValue(f, "%lf", &s.debrisScaling,
                     "global debris scaling factor (requirede when using a debris_on_glaciers "
                     "grid) ");
    stats(snowWithoutGlaciersOut, "name of the sow statistics for snow on glacier for ");
    grid(solidGGrid,
         "name of the snow storage grid (solid fraction of WE, glacierized fraction of cell) for ",
         "write code for snow storage grid (solid fraction of WE, glacierized fraction of cell) "
         "in ");
    grid(liquidGGrid,
         "name of the snow storage grid (liquid fraction of WE, glacierized fraction of cell) for ",
         "write code for snow storage grid (liquid fraction of WE, glacierized fraction of cell) "
         "in ");
    grid(totalGGrid, "name of the snow storage grid (total on glacierized fraction of cell) for ",
         "write code for snow storage grid (total on glacierized fraction of cell) in ");
    grid(meltGGrid,
         "name of the snow snow melt grid (incl. rain, total on glacierized fraction of cell) for ",
         "write code for snow melt grid (incl. rain, total on glacierized fraction of cell) in ");
    // This entry and the snow temperature entry below are read with every snow method to keep the
    // file position right, though their grids are built only for an energy balance method.
    grid(surfTempGGrid,
         "name of the snow surface temperature grid (incl. rain, total on glacierized fraction of "
         "cell) for ",
         "write code for snow surface temperature  (incl. rain, total on glacierized fraction of "
         "cell) in ");
    grid(snowTempGGrid,
         "name of the snow temperature grid (incl. rain, total on glacierized fraction of cell) "
         "for ",
         "write code for snow temperature grid (incl. rain, total on glacierized fraction of "
         "cell) in ");
    grid(evapGGrid,
         "name of the snow evaporation grid (incl. rain, total on glacierized fraction of cell) "
         "for ",
         "write code for snow evaporation grid (incl. rain, total on glacierized fraction of "
         "cell) in ");
    // A line holding only "500" would set the first value and return 1. Restoring both saved
    // values keeps the pair together: either both come from the file or both stay as they were. As
    // this is the last read of the section, it does no harm if it consumes a line that is not its
    // own.
    const double keptSnowPack = s.maxSnowPackToCreateGlacier;
    const double keptSize = s.relSizeNewGlacier;
    if (ReadNumberLine(f, "ff", {&s.maxSnowPackToCreateGlacier, &s.relSizeNewGlacier}) < 2) {
        s.maxSnowPackToCreateGlacier = keptSnowPack;
        s.relSizeNewGlacier = keptSize;
        log << "WARNING: \n------------- warning: -------------\n"
            << "Could not read the optional parameters maxSnowPackToCreateGlacier (double) and "
               "relSizeNewGlacier (double)\n"
            << "Setting default values of 1000 and 0.25"
            << "[end-entry]";
    }
}

// Values the glacier model cannot run with; each names its line.
void schneemodellklasse::CheckGlacierSettings() {
    const snow::GlacierSettings& s = glacierSettings;
    // Conditions are passed as "bad when true", and whole numbers are widened to double so that
    // one helper can log every kind of value.
    const auto refuse = [&](bool bad, const char* label, double value, const char* rule) {
        if (!bad) return;
        log << "FATAL: [ice_firn] of " << name << ": \"" << label << "\" " << rule
            << ". Here: " << value << "[end-entry]";
        throw kGlacierSectionFailure;
    };
    // Written as "not at least 0" instead of "below 0" so that a NaN, for which every comparison
    // is false, is refused as well.
    refuse(!(s.kice_els >= 0.0), "kice_els for ", s.kice_els, "must be 0 or above");
    refuse(!(s.kfirn_els >= 0.0), "kfirn_els ", s.kfirn_els, "must be 0 or above");
    refuse(!(s.ksnow_els >= 0.0), "ksnow_els for ", s.ksnow_els, "must be 0 or above");
    // The remaining settings are read only for dynamic glaciers; with a static method they hold
    // their defaults and are not used for an update.
    if (!IsDynamicGlacierMethod(s.glacierMethod)) return;
    refuse(!(s.VAscaling > 0.0), "VAscaling", s.VAscaling, "must be above 0");
    refuse(!(s.VAexponent > 0.0), "VAexponent", s.VAexponent, "must be above 0");
    // At least one level is needed because the yearly update writes the new firn into level 1, and
    // GrowGlacier divides the firn it takes over by the number of levels.
    refuse(s.firn_levels < 1, "firn_levels", s.firn_levels, "must be 1 or above");
    refuse(s.numElevBands < 1, "numElevBands", s.numElevBands, "must be 1 or above");
    // The value counts additional passes over the lowest band, so 0 is valid. With 3 bands, one
    // round visits the bands 3, 2 and 1 times from the lowest up; with an extra weight of 1 the
    // lowest is visited 6 times instead of 3.
    refuse(s.extraWeightFactorBand0 < 0, "extraWeightFactorBand0", s.extraWeightFactorBand0,
           "must be 0 or above");
    refuse(s.GMBEvalMonth < 1 || s.GMBEvalMonth > 12, "GMBEvalMonth", s.GMBEvalMonth,
           "must lie in 1..12");
    refuse(s.GMBEvalDay < 1 || s.GMBEvalDay > 31, "GMBEvalDay", s.GMBEvalDay, "must lie in 1..31");
}

void schneemodellklasse::MakeSubbasinStatistics(Statistics& s, const StatisticsOutput& output,
                                                const char* description, int precision,
                                                StatisticsRegistryEntry* registry,
                                                int registrySize) {
    // The zones are this statistic's own copy, so clearing area and cell count leaves the shared
    // subbasin table as it is.
    s.zones = subbasins.table;
    for (ZoneRecord& z : s.zones) {
        z.area = 0.0;
        z.cellCount = 0.0;
    }
    // The constructor reports a failure through this variable. A nonzero code is thrown unchanged,
    // before the file is claimed or its header written.
    int error = 0;
    s.file = std::make_unique<zonalstatistic>(
        error, log, registry, registrySize, relCellArea, nrows, ncols, s.zones.data(),
        subbasins.count, output.code, precision, output.file,
        outputDirectory ? outputDirectory->c_str() : nullptr, selectedZoneCount, selectedZoneCodes);
    if (error != 0) throw error;
    ClaimStatisticsFile(*s.file, description);
    s.file->WriteHeader(description, name, registry, registrySize);
}

void schneemodellklasse::BuildGlacierStatistics(StatisticsRegistryEntry* registry,
                                                int registrySize) {
    const auto make = [&](Statistics& s, const StatisticsOutput& o, const char* d, int p) {
        MakeSubbasinStatistics(s, o, d, p, registry, registrySize);
    };
    make(qfirnStats, qfirnOut, "glacier_melt_from_firn_areas__", 5);
    make(qiceStats, qiceOut, "glacier_melt_from_ice_areas__", 5);
    make(qSnowOnGlacStats, qSnowOnGlacOut, "snow_melt_from_ice_areas__", 5);
    make(qglacStats, qglacOut, "glacier_melt_total(firn+ice)__", 5);
    // This one is built by MakeStatistics, not by the subbasin helper, and for static glaciers as
    // well.
    MakeStatistics(snowWithoutGlaciersStats, snowWithoutGlaciersOut,
                   "snow_storage_in_mm_WITHOUT_GLACIERS_", 3, registry, registrySize);
    // The outputs of these three are read only by ReadDynamicGlacierLines, so static glaciers have
    // no file names for them.
    if (IsDynamicGlacierMethod(glacierSettings.glacierMethod)) {
        make(firnStats, firnOut, "WE_in_firn_[mm_per_subbasin]", 4);
        make(gmbStats1, gmbOut1, "glacier_mass_balance_[mm_per_subbasin]", 5);
        make(gmbStats2, gmbOut2, "glacier_mass_balance_[mm_GlacierPartOfSubbasin]", 5);
    }
}

// Per subbasin the sums of the glacier shares and of their complements, and
// whether it holds glacier cells.
void schneemodellklasse::ComputeSubbasinGlacierShares() {
    // Each cell adds its share to one sum and the rest to the other, so together they give the
    // subbasin's number of counted cells. Shares of 1, 0.25 and 0 give 1.25 and 1.75, together 3,
    // and set the flag.
    const std::size_t n = static_cast<std::size_t>(subbasins.count) + 1;
    subbasinGlacierShares.assign(n, snow::SubbasinGlacierShare{});
    glacierFlags.assign(n, 0);
    for (int r = 1; r <= nrows; ++r) {
        if (glacierGrid[r] == nullptr) continue;
        for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
            const int z = SubbasinOf(r, c);
            if (z == 0) continue;
            // Clamping turns a negative nodata value into share 0, so such a cell counts fully as
            // glacier-free.
            const double share = std::clamp(glacierGrid[r][c], 0.0, 1.0);
            subbasinGlacierShares[static_cast<std::size_t>(z)].glacierSum += share;
            subbasinGlacierShares[static_cast<std::size_t>(z)].nonGlacierSum += 1.0 - share;
            if (share > 0.0) glacierFlags[static_cast<std::size_t>(z)] = 1;
        }
    }
}

// Allocates a grid for rows `first` to `last` and all columns, sets `insideValue` in subbasin
// cells and nodata elsewhere, and enters it in the pool. ownedGrids keeps the pointer with its
// pool index and row bounds; the caller must use the returned pointer within those rows only.
double** schneemodellklasse::RegisterSubbasinGrid(const std::string& poolName,
                                                  const GridOutput& output, long first, long last,
                                                  double insideValue) {
    double** data = matrix(first, last, 1, ncols, nrows);
    for (long r = first; r <= last; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            data[r][c] = SubbasinCell(static_cast<int>(r), c) ? insideValue : nodataValue;
        }
    }
    const int index = NextFreeIndex();
    ownedGrids.push_back({data, index, first, last});
    RegisterGrid(index, output.file, data, nullptr, 1, poolName, output.writeCode, first, last);
    return data;
}

// The glacier grids after "melt_from_snowcover".
void schneemodellklasse::BuildGlacierGrids() {
    // A null glacierGrid means that the set-up found no glaciers, and then no glacier grid is
    // created.
    if (glacierGrid == nullptr) return;
    // The melt grids cover firstRow to lastRow, unlike the state of dynamic glaciers, which covers
    // the state rows.
    meltFromFirn = RegisterSubbasinGrid("melt_from_firn", firnMeltGrid, firstRow, lastRow, 0.0);
    meltFromIce = RegisterSubbasinGrid("melt_from_ice", iceMeltGrid, firstRow, lastRow, 0.0);
    if (!IsDynamicGlacierMethod(glacierSettings.glacierMethod)) {
        // A static glacier's snow lies in the cell's own storages; its
        // outflow drains through the glacier storages.
        snowMeltOnGlacier =
            RegisterSubbasinGrid("SnowMelt_onGlacier", meltGGrid, firstRow, lastRow, 0.0);
        return;
    }
    BuildDynamicGlacierGrids();
}

// The order matters: firn and mass balances come before the glacier list, which reads them, and
// the copies of shares and codes are taken before any update changes the originals.
void schneemodellklasse::BuildDynamicGlacierGrids() {
    snow::GlacierSettings& s = glacierSettings;
    const double nd = nodataValue;
    const bool energyBalance = snow::IsEnergyBalanceMethod(snowMethod);
    const long first = firstStateRow;
    const long last = lastStateRow;
    // Each state grid is either read from its file or starts at 0 in all subbasin cells, depending
    // on readGlacierGrids.
    const auto state = [&](const char* poolName, const GridOutput& output) {
        if (s.readGlacierGrids == 1) return ReadOwnGrid(poolName, output, true);
        return RegisterSubbasinGrid(poolName, output, first, last, 0.0);
    };
    if (s.readGlacierGrids == 1) {
        firnStackFirstRow = 1;
        firnStackLastRow = nrows;
        // The stack file decides the number of levels: if the settings say 3 and the file holds 7,
        // the model runs with 7. Later loops go up to firn_levels, so it must match the stack in
        // memory.
        s.firn_levels = ReadStack(firnStackGrid.file, &firnStack, wholeGridRows);
        if (s.firn_levels < 1) {
            log << "FATAL: the firn stack " << firnStackGrid.file << " of " << name
                << " holds no firn level beside its sum"
                << "[end-entry]";
            throw kGlacierSectionFailure;
        }
    } else {
        firnStackFirstRow = first;
        firnStackLastRow = last;
        firnStack = Matrix3D(first, last, 1, ncols, s.firn_levels, nrows);
    }
    // firnWE holds the total of each cell's levels, the same value as level 0 of the stack. Code
    // that changes the one must change the other too.
    firnWE = matrix(first, last, 1, ncols, nrows);
    for (long r = first; r <= last; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            double* levels = firnStack[r] != nullptr ? firnStack[r][c] : nullptr;
            if (levels == nullptr) continue;
            if (s.readGlacierGrids == 1) {
                firnWE[r][c] = levels[0];
                continue;
            }
            const bool glacier = SubbasinCell(static_cast<int>(r), c) && glacierGrid[r][c] > 0.0;
            // Each level gets the full amount; it is not divided among them. With firn_base 2800,
            // a cell at 3000 and a factor of 2, each level holds 2 * 200 = 400 mm, and three
            // levels add up to 1200 in level 0. Below firn_base the amount is 0.
            const double each =
                std::max(0.0, s.deltafirnper100m * (elevationGrid[r][c] - s.firn_base));
            // Cells without glacier hold nodata in all levels. The yearly update takes nodata as 0
            // when it shifts the levels, and sets them anew when a glacier starts there.
            levels[0] = glacier ? 0.0 : nd;
            for (int k = 1; k <= s.firn_levels; ++k) {
                levels[k] = glacier ? each : nd;
                if (glacier) levels[0] += each;
            }
            firnWE[r][c] = levels[0];
        }
    }
    firnStackIndex = NextFreeIndex();
    ownedGrids.push_back({firnWE, firnStackIndex, first, last});
    // The total and the stack share one pool entry, so they are registered together with the
    // number of levels.
    RegisterGrid(firnStackIndex, firnStackGrid.file, firnWE, firnStack, s.firn_levels,
                 "firn_WE_stack", firnStackGrid.writeCode, first, last);
    massBalance = state("GlacierMassBalance", massBalanceGrid);
    oldMassBalance = state("OldGlacierMassBalance", oldMassBalanceGrid);
    if (s.readGlacierGrids == 1) {
        for (long r = first; r <= last; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                // A gap in one balance is filled from the other, so their difference is 0 and the
                // cell adds no volume change at the next update: nodata and 120 become 120 and
                // 120. Where both are missing, both stay nodata.
                if (massBalance[r][c] == nd) massBalance[r][c] = oldMassBalance[r][c];
                if (oldMassBalance[r][c] == nd) oldMassBalance[r][c] = massBalance[r][c];
            }
        }
    }
    solidOnGlacier = state("SolidSnowStorage_onGlacier", solidGGrid);
    liquidOnGlacier = state("LiquidSnowStorage_onGlacier", liquidGGrid);
    totalOnGlacier = state("TotalSnowStorage_onGlacier", totalGGrid);
    if (energyBalance) {
        const auto temperature = [&](const char* poolName, const GridOutput& output) {
            if (s.readGlacierGrids == 1) return ReadOwnGrid(poolName, output, false);
            return RegisterSubbasinGrid(poolName, output, first, last, 0.0);
        };
        surfTempOnGlacier = temperature("surftemp_onGlacier", surfTempGGrid);
        snowTempOnGlacier = temperature("snowtemp_onGlacier", snowTempGGrid);
    }
    // Makes an independent copy under its own pool entry, with write code 0 and the pool name in
    // place of a file name.
    const auto copy = [&](double** source, const char* poolName) {
        double** data = matrix(first, last, 1, ncols, nrows);
        for (long r = first; r <= last; ++r) {
            for (int c = 1; c <= ncols; ++c) data[r][c] = source[r][c];
        }
        const int index = NextFreeIndex();
        ownedGrids.push_back({data, index, first, last});
        RegisterGrid(index, poolName, data, nullptr, 1, poolName, 0, first, last);
        return data;
    };
    // RedistributeMassBalance compares these copies with the current grids to find the share and
    // balance that cells lost. They need their own memory; sharing the pointers would make every
    // difference 0.
    glacierGridOld = copy(glacierGrid, "GlacierizedCellsOld");
    glacierCodesOld = copy(glacierCodes, "GlacierCodesOld");
    snowMeltOnGlacier =
        RegisterSubbasinGrid("SnowMelt_onGlacier", meltGGrid, firstRow, lastRow, 0.0);
    snowEvaporationOnGlacier =
        RegisterSubbasinGrid("SnowEvaporation_onGlacier", evapGGrid, firstRow, lastRow, 0.0);
    // Sets the snow and melt of glacier-free subbasin cells to 0, including nodata that came from
    // state files, so that the later blending of the two parts of a cell does not take nodata for
    // water. All six grids it clears exist by now.
    ClearGlacierFreeCells();
    // Comes last because it reads shares, codes, firn totals and both mass balances. It also hands
    // the addresses of share and code cells to the bands, and it throws code 84 if one glacier
    // lies in two subbasins.
    BuildGlacierList();
}

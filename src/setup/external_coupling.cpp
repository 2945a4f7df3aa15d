/*
 * Couples the run to an external model through files, as set by one section of the control file.
 * GetCouplingParameters reads the lists of grids and statistics, and ResolveExchangeNames then
 * ties their names to pool and registry indices, which the exchange methods need. Within an
 * exchange period AccumulateExchange adds up single steps, WriteExchangeOutput adds the closing
 * step and writes the results, and ReadExternalGrids loads the other model's grids into the pool
 * and removes the semaphore file. The step counter exchangeSteps is shared by the accumulating and
 * writing methods and divides the means. Failures are thrown as codes after a message to the log.
 */
#include "setup/external_coupling.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string_view>

#include "framework/ctrl_c.h"
#include "framework/diagnostics_log.h"
#include "framework/file_handle.h"
#include "framework/grid_pool.h"
#include "framework/modelobject.h"
#include "framework/number_text.h"
#include "framework/statistics_registry.h"
#include "setup/control_text.h"

namespace {

// A statistics description longer than this is cut in the exchange file.
constexpr std::size_t kMaxDescriptionLength = 100;

// "%s" for a name of at most kMaxPathLength characters.
bool ScanName(std::FILE* file, std::string& word) {
    // A word longer than the limit fails just like a missing one, so callers report both as a list
    // error.
    return ScanWord(file, word) && word.size() <= kMaxPathLength;
}

// "%d" for an int.
bool ScanInt(std::FILE* file, int& value) {
    long read = 0;
    // The range is checked before the cast, so where long is wider than int a number such as
    // 3000000000 is refused instead of being narrowed to another value.
    if (!ScanInteger(file, read) || read < INT_MIN || read > INT_MAX) return false;
    value = static_cast<int>(read);
    return true;
}

// Matches by prefix, so variants such as "SumTotal_D" or "SumTotal_DMY" count too, while plain
// "Sum" does not.
bool IsSumTotal(const std::string& word) { return word.starts_with("SumTotal"); }

// Words that keep an aggregation grid.
bool NeedsAggregate(const std::string& word) {
    return word == "Sum" || word == "Mean" || IsSumTotal(word);
}

// A cell belongs to the model area when its zone value lies strictly above nodata. Without a zone
// grid no cell is valid, and loops that use this test then treat the whole grid as outside.
bool IsValidCell(const CouplingContext& context, int row, int col) {
    return context.zoneGrid != nullptr && context.zoneGrid[row][col] > context.nodata;
}

// The data of pool entry `index`; null for an unbound grid.
double** PoolData(const modelobject& setup, int index) {
    // The pointer is fetched from the pool on each call rather than kept, so a pool entry bound to
    // other data later is followed. Index 0 means no grid.
    GridPoolEntry* pool = setup.GetGridPool();
    if (pool == nullptr || index < 1 || index > kMaxGridIndex) return nullptr;
    return pool[index].data;
}

}  // namespace

void ExternalCoupling::GetCouplingParameters(modelobject& setup, const std::string& path,
                                             const CouplingContext& context) {
    // Reset first, so that a control file without the section leaves coupling switched off. A
    // missing section is accepted; a control file that cannot be opened is fatal.
    couplingMode = 0;
    FileHandle file(std::fopen(path.c_str(), "r"));
    if (!file) {
        log << "FATAL: error opening " << path << "[end-entry]";
        throw kCouplingOpenFailure;
    }
    if (!SeekControlSection(file.get(), "[ExternalCoupling]")) return;
    ReadSettings(setup, file.get(), context);
}

// The values are taken from the file in sequence, so the order of these calls is the order of the
// lines in the section. Moving one call shifts the meaning of the lines after it.
void ExternalCoupling::ReadSettings(modelobject& setup, std::FILE* file,
                                    const CouplingContext& context) {
    setup.ReadControlValue(file, "%d", &couplingMode, "Coupling mode ");
    // Mode 0 ends the reading here: the lines that follow are not looked at, and the instance
    // check below does not apply.
    if (couplingMode == 0) return;
    if (context.instanceCount > 1) {
        log << "FATAL: -----------------error------------\nexternal coupling does not work when "
               "running in MPI mode with more than 1 instance (i.e. you should use the "
               "non-MPI-version)"
            << "[end-entry]";
        throw kCouplingInstanceFailure;
    }
    setup.ReadControlValue(file, "%s", ControlTarget(&semaphoreFile, kMaxPathLength),
                           "name of the semaphore file ");
    setup.ReadControlValue(file, "%ld", &waitInterval,
                           "wait interval for scanning for external grids ");
    ReadCouplingUnit(setup, file);
    setup.ReadControlValue(file, "%d", &externalTimeStep,
                           "the external model's timestep in minutes ");
    ReadGridLists(setup, file, context);
    setup.ReadControlValue(file, "%s", ControlTarget(&notifyFile, kMaxPathLength),
                           "semaphore file name for informing the external model ");
    setup.ReadControlValue(file, "%s", ControlTarget(&notifyContent, kMaxPathLength),
                           "semaphore Content for informing the external model ");
}

namespace {

// Does not return, and the list readers rely on that: after a failed scan they would otherwise go
// on to store a half-filled entry.
[[noreturn]] void RaiseListError(DiagnosticsLog& log, const modelobject& setup, const char* what) {
    log << "FATAL: -----------------error------------\n"
        << what << setup.GetName()
        << "\npossible reason: parameter missing or a linefeed \nbefore the end of the "
           "parameter block"
        << "[end-entry]";
    throw kCouplingListFailure;
}

}  // namespace

// The unit is the first character of its line, a blank included.
void ExternalCoupling::ReadCouplingUnit(modelobject& setup, std::FILE* file) {
    const int c = std::fgetc(file);
    if (c == EOF) {
        setup.RaiseControlFileError("Coupling mode for external grids (I, H, D, M or Y) ",
                                    setup.GetName());
    }
    // When the line is empty its line feed has already been consumed, and skipping again would
    // swallow the next line. The empty line is then rejected by the check below.
    if (c != '\n') SkipRestOfLine(file);
    if (c != 'D' && c != 'H' && c != 'I' && c != 'M' && c != 'Y') {
        RaiseListError(log, setup,
                       "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid ");
    }
    couplingUnit = static_cast<char>(c);
}

// The list lines are read as whitespace-separated words; the rest of the
// last line of each list is a comment.
void ExternalCoupling::ReadGridLists(modelobject& setup, std::FILE* file,
                                     const CouplingContext& context) {
    int count = 0;
    setup.ReadControlValue(file, "%d", &count, "number external grids (to read)");
    readGrids.clear();
    // A count of 0 or less leaves the list empty. The same holds for the two lists further down,
    // which reuse the variable count.
    for (int i = 1; i <= count; ++i) {
        CouplingReadGrid grid;
        if (!ScanName(file, grid.fileName) || !ScanName(file, grid.entity) ||
            !ScanInt(file, grid.fillCode) || !ScanInt(file, grid.renameCode)) {
            RaiseListError(log, setup,
                           "error reading external (read) grid name/entity/fill code/rename code ");
        }
        readGrids.push_back(std::move(grid));
    }
    // The word scans stop within the last line, so its remainder must be consumed before the next
    // count is read. With an empty list nothing was scanned, and skipping would lose the line that
    // holds the next count.
    if (count > 0) SkipRestOfLine(file);

    setup.ReadControlValue(file, "%d", &count, "number external grids (to write)");
    writeGrids.clear();
    for (int i = 1; i <= count; ++i) {
        CouplingWriteGrid grid;
        if (!ScanName(file, grid.fileName) || !ScanName(file, grid.entity) ||
            !ScanName(file, grid.writeWord)) {
            RaiseListError(log, setup, "error reading external (write) grid name/entity/Writecode");
        }
        // Words other than the sums and means get no grid of their own, since their output is
        // written straight from the pool grid. Code that touches the aggregate must therefore test
        // the word first.
        if (NeedsAggregate(grid.writeWord))
            grid.aggregate = AllocateGrid(log, 1, context.nrows, context.ncols, context.nrows);
        writeGrids.push_back(std::move(grid));
    }
    if (count > 0) SkipRestOfLine(file);

    setup.ReadControlValue(file, "%d", &count, "number external Stats (to write)");
    statistics.clear();
    for (int i = 1; i <= count; ++i) {
        CouplingStatistic statistic;
        if (!ScanName(file, statistic.fileName) || !ScanName(file, statistic.entity) ||
            !ScanName(file, statistic.writeWord)) {
            RaiseListError(log, setup,
                           "error reading external (write) Statfile name/entity/writecode");
        }
        // The work columns are not sized yet, because the column count is known only once the name
        // is matched to a registry entry.
        statistics.push_back(std::move(statistic));
    }
    if (count > 0) SkipRestOfLine(file);
}

// Compares the configured names exactly and needs no pool index, so it can be asked as soon as the
// lists are read. Empty lists give false.
bool ExternalCoupling::ReadsExternalGroundwaterTable() const {
    return std::any_of(readGrids.begin(), readGrids.end(), [](const CouplingReadGrid& grid) {
        return grid.entity == kExternalGroundwaterEntity;
    });
}

// Has to run after the pool grids and the statistics are registered, because the first name that
// is not found ends the run with a code of its own kind. The registry is kept by pointer, so it
// must outlive the exchanges.
void ExternalCoupling::ResolveExchangeNames(modelobject& setup, StatisticsRegistryEntry* entries,
                                            int entryCount) {
    registry = entries;
    registrySize = entryCount;
    for (CouplingReadGrid& grid : readGrids) {
        grid.poolIndex = setup.FindGrid(grid.entity, false);
        if (grid.poolIndex > 0) continue;
        log << "FATAL: -----------------error------------\nerror looking for internal grid to "
               "read from "
            << grid.fileName << ", with internal name "
            << "\"" << grid.entity << "\""
            << "\npossible reason: internal name of the grid is wrong (case sensitive!)"
            << "[end-entry]";
        throw kCouplingMissingReadGrid;
    }
    for (CouplingWriteGrid& grid : writeGrids) {
        grid.poolIndex = setup.FindGrid(grid.entity, false);
        if (grid.poolIndex > 0) continue;
        log << "FATAL: -----------------error------------\nerror looking for internal grid to "
               "write to "
            << grid.fileName << " with internal name "
            << "\"" << grid.entity << "\""
            << "\npossible reason: internal name of the grid is wrong (case sensitive!)"
            << "[end-entry]";
        throw kCouplingMissingWriteGrid;
    }
    for (CouplingStatistic& statistic : statistics) {
        statistic.registryIndex = -1;
        // Registry entries are used from 0 upwards without gaps as far as this search is
        // concerned: it ends at the first free one.
        for (int e = 0; registry != nullptr && e < registrySize && !registry[e].IsFree(); ++e) {
            std::string label = registry[e].label;
            // Names in the control file are separated by whitespace and cannot contain blanks, so
            // the label is compared with underscores in their place. A part of the label is
            // enough: "soil_water" finds "mean soil water content". The first match wins, so a
            // short name may be met by an earlier entry.
            std::replace(label.begin(), label.end(), ' ', '_');
            if (label.find(statistic.entity) == std::string::npos) continue;
            statistic.registryIndex = e;
            // One sum per registry column, all starting at 0. Index 0 exists but stays unused, as
            // the values start at column 1.
            statistic.work.assign(static_cast<std::size_t>(std::max(registry[e].columnCount, 0L)),
                                  0.0);
            break;
        }
        if (statistic.registryIndex >= 0) continue;
        log << "FATAL: -----------------error------------\nerror looking for zonal statistic "
               "with internal name "
            << "\"" << statistic.entity << "\""
            << "\npossible reason: name of the statistic entity is wrong (case sensitive!)"
            << "[end-entry]";
        throw kCouplingMissingStatistic;
    }
}

// Serves the steps inside a period that write no output. WriteExchangeOutput adds its own step and
// counts it, so calling both for the same step would count that step twice.
void ExternalCoupling::AccumulateExchange(modelobject& setup, const CouplingContext& context) {
    for (CouplingWriteGrid& grid : writeGrids) {
        double** current = PoolData(setup, grid.poolIndex);
        if (current == nullptr || !(grid.writeWord == "Sum" || grid.writeWord == "Mean")) continue;
        for (int r = 1; r <= context.nrows; ++r) {
            for (int c = 1; c <= context.ncols; ++c) {
                // Cells outside the model area are set to nodata instead of being summed, so the
                // aggregate can be written as a complete grid.
                grid.aggregate[r][c] = IsValidCell(context, r, c)
                                           ? grid.aggregate[r][c] + current[r][c]
                                           : context.nodata;
            }
        }
    }
    for (CouplingStatistic& statistic : statistics) {
        if (statistic.registryIndex < 0 || registry == nullptr) continue;
        if (!(statistic.writeWord == "Sum" || statistic.writeWord == "Mean" ||
              IsSumTotal(statistic.writeWord)))
            continue;
        const StatisticsRegistryEntry& entry = registry[statistic.registryIndex];
        if (!entry.values) continue;
        // The work columns were sized when the name was resolved. Taking the smaller of both
        // counts keeps the index inside the two arrays if the entry's column count has changed
        // since. A count of 5 covers columns 1 to 4.
        const long last =
            std::min<long>(entry.columnCount, static_cast<long>(statistic.work.size()));
        for (long col = 1; col < last; ++col) statistic.work[col] += entry.values[col];
    }
    ++exchangeSteps;
}

void ExternalCoupling::ReadExternalGrids(modelobject& setup, const CouplingContext& context,
                                         long year, long month, long day, long hour) {
    for (const CouplingReadGrid& grid : readGrids) {
        double** data = PoolData(setup, grid.poolIndex);
        if (data == nullptr) continue;
        try {
            setup.ReadGrid(grid.fileName, &data, grid.fillCode, false, true, 0.0, true, true,
                           false);
        } catch (int) {
            // Codes thrown by the grid reader pass on unchanged; anything else is turned into the
            // coupling's own code below.
            throw;
        } catch (...) {
            log << "FATAL: error reading external grid " << grid.fileName << "[end-entry]";
            throw kCouplingReadGridFailure;
        }
        InstallCtrlCHandler();
        // The file that was read: the name under the input directory.
        std::string actual = grid.fileName;
        // The reader was given the bare name, but renaming and deleting act on the file system
        // directly and need the directory in front.
        setup.PrefixDirectory(context.inputDirectory, actual);
        // Rename code 1 keeps the file under a new name, 0 deletes it, and any other value leaves
        // it where it is.
        if (grid.renameCode == 1) {
            std::vector<char> renamed(actual.size() + 128);
            // For "gw.grd" read at hour 6 on 9 March 2001 the name becomes "gw.grd_2001_03_09_06_"
            // followed by the processor clock, which helps to tell apart files of the same hour.
            // The 128 spare characters hold the five numbers and their separators.
            std::snprintf(renamed.data(), renamed.size(), "%s_%.4ld_%.2ld_%.2ld_%.2ld_%ld",
                          actual.c_str(), year, month, day, hour, static_cast<long>(std::clock()));
            if (std::rename(actual.c_str(), renamed.data()) != 0) {
                log << "FATAL: error renaming external grid " << actual << " nach "
                    << renamed.data() << "[end-entry]";
                throw kCouplingFileFailure;
            }
        } else if (grid.renameCode == 0 && std::remove(actual.c_str()) != 0) {
            log << "FATAL: error deleting external grid " << actual << "[end-entry]";
            throw kCouplingFileFailure;
        }
    }
    // Removed last, after every listed grid has been handled, so a failure above leaves the
    // semaphore file in place. Its name is used as configured, without a directory being added.
    if (std::remove(semaphoreFile.c_str()) != 0) {
        log << "FATAL: error deleting semaphore file " << semaphoreFile << "[end-entry]";
        throw kCouplingReadGridFailure;
    }
}

void ExternalCoupling::WriteExchangeOutput(modelobject& setup, const CouplingContext& context,
                                           int day, int month, int year, bool endOfDay,
                                           bool endOfMonth, bool endOfYear) {
    // Counts the closing step before anything is written, because the means divide by a number
    // that includes it.
    ++exchangeSteps;
    for (CouplingWriteGrid& grid : writeGrids)
        WriteGridOutput(setup, context, grid, day, month, year, endOfDay, endOfMonth, endOfYear);
    for (CouplingStatistic& statistic : statistics) WriteStatisticFile(setup, context, statistic);
    // Reset only after both lists are done, since grids and statistics divide by the same counter.
    exchangeSteps = 0;
}

void ExternalCoupling::WriteGridOutput(modelobject& setup, const CouplingContext& context,
                                       CouplingWriteGrid& grid, int day, int month, int year,
                                       bool endOfDay, bool endOfMonth, bool endOfYear) {
    double** current = PoolData(setup, grid.poolIndex);
    if (current == nullptr) return;
    const std::string& word = grid.writeWord;
    const bool ascii = context.writeAsciiGrids;
    const bool precise = context.writeDoubleGrids;
    const bool sum = word == "Sum" || IsSumTotal(word);
    const bool mean = word == "Mean";
    if (!sum && !mean) {
        // Any other word means the present state: the pool grid goes out as it is, with no
        // summing.
        setup.WriteGrid(grid.fileName, current, ascii, precise);
        return;
    }
    const double steps = exchangeSteps;
    for (int r = 1; r <= context.nrows; ++r) {
        for (int c = 1; c <= context.ncols; ++c) {
            // Works in place, so the aggregate becomes the finished output. For "Mean", two
            // accumulated steps of 2 and 4 leave 6; a closing value of 6 with a step count of 3
            // gives (6 + 6) / 3 = 4.
            double& value = grid.aggregate[r][c];
            if (!IsValidCell(context, r, c))
                value = context.nodata;
            else
                value = mean ? (value + current[r][c]) / steps : value + current[r][c];
        }
    }
    setup.WriteGrid(grid.fileName, grid.aggregate, ascii, precise);
    if (IsSumTotal(word)) {
        // The period text goes in front of the file name but behind its directory, so "out/gw.grd"
        // becomes "out/SumTotal_EndOf_Day_2001_03_09_gw.grd". Both kinds of slash are recognised.
        const std::size_t slash = grid.fileName.find_last_of("/\\");
        const std::string head =
            slash == std::string::npos ? std::string() : grid.fileName.substr(0, slash + 1);
        const std::string tail =
            slash == std::string::npos ? grid.fileName : grid.fileName.substr(slash + 1);
        std::vector<char> text(head.size() + tail.size() + 128);
        // The letters after the underscore choose the extra copies. "SumTotal_DM" passes this test
        // and the monthly one, so at the end of a month it writes the regular file, a day file and
        // a month file.
        if (endOfDay && word.starts_with("SumTotal_D")) {
            std::snprintf(text.data(), text.size(), "%sSumTotal_EndOf_Day_%.04d_%.02d_%.02d_%s",
                          head.c_str(), year, month, day, tail.c_str());
            setup.WriteGrid(text.data(), grid.aggregate, ascii, precise);
        }
        if (endOfMonth && (word.starts_with("SumTotal_M") || word.starts_with("SumTotal_DM"))) {
            std::snprintf(text.data(), text.size(), "%sSumTotal_EndOf_Month_%.04d_%.02d_%s",
                          head.c_str(), year, month, tail.c_str());
            setup.WriteGrid(text.data(), grid.aggregate, ascii, precise);
        }
        // "SumTotal_Y" and "SumTotal_MY" must match in full here, whereas the other period tests
        // go by prefix.
        if (endOfYear &&
            (word == "SumTotal_Y" || word == "SumTotal_MY" || word.starts_with("SumTotal_DMY"))) {
            std::snprintf(text.data(), text.size(), "%sSumTotal_EndOf_Year_%.04d_%s", head.c_str(),
                          year, tail.c_str());
            setup.WriteGrid(text.data(), grid.aggregate, ascii, precise);
        }
        return;
    }
    // "Sum" and "Mean" start the next period from 0; "SumTotal" keeps its sums.
    for (int r = 1; r <= context.nrows; ++r) {
        for (int c = 1; c <= context.ncols; ++c) {
            if (IsValidCell(context, r, c)) grid.aggregate[r][c] = 0.0;
        }
    }
}

// Builds the whole text in memory, a heading and then one line of code, tab and value for each
// column, and opens the file only when it is complete. Sums and means are also reset or carried
// over here, so a second call in the same period would give other values.
void ExternalCoupling::WriteStatisticFile(modelobject& setup, const CouplingContext& context,
                                          CouplingStatistic& statistic) {
    if (statistic.registryIndex < 0 || registry == nullptr) return;
    const StatisticsRegistryEntry& entry = registry[statistic.registryIndex];
    std::string text;
    if (entry.label.size() > kMaxDescriptionLength) {
        text = entry.label.substr(0, kMaxDescriptionLength) + "...; " +
               std::to_string(context.zoneCount) + " Gebiete\n";
    } else {
        text = entry.label + "; " + std::to_string(context.zoneCount) + " zones\n";
    }
    const std::string& word = statistic.writeWord;
    const long last = std::min<long>(entry.columnCount, static_cast<long>(statistic.work.size()));
    for (long col = 1; col < last && entry.values; ++col) {
        const double current = entry.values[col];
        double& work = statistic.work[col];
        // Stays the value written for words that neither sum nor average.
        double value = current;
        if (word == "Sum") {
            value = work + current;
            work = 0.0;
        } else if (IsSumTotal(word)) {
            value = work + current;
            // The running total is stored back and carries into the next period, unlike the two
            // resets to 0. With 10 in store and a current value of 3, 13 is written and kept.
            work = value;
        } else if (word == "Mean") {
            value = (work + current) / exchangeSteps;
            work = 0.0;
        }
        // Without a code list the lines are still written, with 0 as their code.
        const long code = entry.codes ? entry.codes[col] : 0;
        text += std::to_string(static_cast<unsigned long>(code));
        text += '\t';
        AppendFixed(text, value, 6);
        text += '\n';
    }
    std::string path = statistic.fileName;
    setup.PrefixDirectory(context.outputDirectory, path);
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) setup.RaiseWriteError(path, 1);
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The close comes first in the condition so that it also happens after a short write. Its
    // result matters too, because buffered data may fail to reach the disk only at this point.
    if (std::fclose(file) != 0 || !written) setup.RaiseWriteError(path, 2);
}

void ExternalCoupling::Release() {
    // Swapping with an empty vector gives the memory back, which clear() would not do. The
    // registry belongs to someone else, so only the pointer to it is dropped below.
    std::vector<CouplingReadGrid>().swap(readGrids);
    std::vector<CouplingWriteGrid>().swap(writeGrids);
    std::vector<CouplingStatistic>().swap(statistics);
    exchangeSteps = 0;
    registry = nullptr;
    registrySize = 0;
}

// The soil model's section of the storage content file: the per-subbasin
// parameters it ran with (checked on reading), the flow-time delay line of
// every subbasin, the direct-runoff reservoir outflow, the mean saturation
// deficit and the delayed baseflow.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/number_text.h"
#include "framework/storage_file.h"
#include "water/bodenmod.h"

namespace {

// Both codes are thrown as plain int: the first when the file cannot be opened, the second for a
// missing section, an unreadable value or a mismatch with this run.
constexpr int kStorageOpenFailure = 64;
constexpr int kStorageContentFailure = 71;

// One line of the parameter block. The label appears only in messages and the comment only in the
// written file, so the reader identifies a parameter by its position alone.
struct ParameterRow {
    const char* label;    // the reader's label
    const char* comment;  // the writer's comment
    // How the stored value follows from the control file's, or null when
    // it is stored as written.
    const char* conversion = nullptr;
};

// The order is the file format and must match the member list in StorageParameterRow entry by
// entry; both loops over the table run to a fixed 11. Adding, removing or moving a row means
// changing all of these together, and files written earlier then no longer line up.
constexpr ParameterRow kParameterRows[] = {
    {"m", "(m:\trecession constant)\n", "1000 times m [m] of the control file"},
    {"Tkorr", "(Tkorr:\ttransmissivity scaling for saturated zone)\n"},
    {"Kkorr", "(Kkorr:\ttransmissivity scaling for unsaturated zone)\n"},
    {"k_ELS_QD", "(k_ELS_QD:\trecession constant surface flow)\n",
     "k_ELS_QD [h] of the control file in minutes"},
    {"SD_QI_lim", "(SD_QI_lim:\tmaximum interflow storage capacity)\n"},
    {"k_ELS_QI", "(k_ELS_QI:\trecession constant interflow)\n",
     "exp(-dt / k_ELS_QI) of k_ELS_QI [h] of the control file and the time step dt"},
    {"anffuell", "(anffuell:\tinitial interflow storage content)\n"},
    {"anfdefi", "(anfdefi:\tinitial saturation deficit)\n"},
    {"Pgrenz", "(Pgrenz:\tthreshold precipitation intensity for starting macropore flow)\n",
     "Pgrenz [mm/h] of the control file scaled to the time step dt by (dt / 60)^0.6"},
    {"rueck", "(rueck:\treinfiltrating fraction of infiltration excess)\n"},
    {"SR_Anteil", "(SR_Anteil:\tsurface runoff fraction of snowmelt)\n"},
};

}  // namespace

// Maps a row of kParameterRows to the member holding its values, indexed by subbasin from 1. Some
// names differ from the label: row 4, SD_QI_lim, is SHmax and row 9, rueck, is Rrueck. The row is
// not range checked, so it must lie between 0 and 10.
std::vector<double>* bodenmodellklasse::StorageParameterRow(int row) {
    std::vector<double>* rows[] = {&m,      &Tkorr, &Kkorr,  &k_ELS_QD, &SHmax, &k_ELS_QI,
                                   &SUZini, &SDini, &Pgrenz, &Rrueck,   &QDsnow};
    return rows[row];
}

// Builds the whole section in memory, in exactly the order in which ReadStorageSection consumes
// it: subbasin count, codes, 11 parameter lines, one block per subbasin, then two grids. Numbers
// come first on a line and the text in parentheses last, because the reader takes the numbers it
// expects and skips the rest. A change of order or line structure here needs the same change
// there.
std::string bodenmodellklasse::StorageSectionText() {
    const int n = zoneCount;
    std::string out = "[soil_model]\n";
    out += std::to_string(n) + " (number of subasins)\n";
    for (int z = 1; z <= n; ++z) {
        // Written without decimals, since the reader fetches the code as an integer.
        AppendFixed(out, zoneTable[z].code, 0);
        out += '\t';
    }
    out += "(code)\n";
    for (int row = 0; row < 11; ++row) {
        const std::vector<double>& values = *StorageParameterRow(row);
        for (int z = 1; z <= n; ++z) {
            AppendStorageValue(out, values[static_cast<std::size_t>(z)]);
            out += '\t';
        }
        out += kParameterRows[row].comment;
    }
    for (int z = 1; z <= n; ++z) {
        // maxzeit is converted to a whole number here and in the reader in the same way, so the
        // count written and the count expected agree. It gives the number of record lines that
        // follow.
        const int last = static_cast<int>(maxzeit[static_cast<std::size_t>(z)]);
        out += std::to_string(z) + " " + std::to_string(last) + " (zone " + std::to_string(z) +
               " and maxzeit)\n";
        // Records are used from index 1 to last, so the vector must hold at least last + 1
        // entries; element 0 is not written.
        const std::vector<FlowTimeZoneRecord>& records = zoneFZT[static_cast<std::size_t>(z)];
        for (int j = 1; j <= last; ++j) {
            const FlowTimeZoneRecord& rec = records[static_cast<std::size_t>(j)];
            for (double v : {rec.n, rec.sx, rec.zonenwert, rec.rel, rec.RelCellSum}) {
                AppendStorageValue(out, v);
                out += ' ';
            }
            out += "(zoneFZT.n/.sx/.zonenwert/.rel/.RelCellSum)\n";
        }
        // These two lines close the block of a subbasin: QDout alone, then SDmean and QBB
        // together. The reader skips a line after QDout and again after QBB, so the split matters.
        AppendStorageValue(out, QDout[static_cast<std::size_t>(z)]);
        out += " (QD[" + std::to_string(z) + "])\n";
        AppendStorageValue(out, SDmean[static_cast<std::size_t>(z)]);
        out += ' ';
        AppendStorageValue(out, QBB[static_cast<std::size_t>(z)]);
        out += " (SDmean and QBB)\n";
    }
    // The root-zone content after the last step's water input, which the
    // capillary exchange of the next step starts from, and the usable field
    // capacity as the daily root-depth changes have scaled it.
    out += std::to_string(nrows) + " " + std::to_string(ncols) +
           " (rows and columns of soil_storage_old and available_soil_moisture)\n";
    // Both grids are written in full, row by row, including cells outside every subbasin. A grid
    // that does not exist is filled with nodataValue, which keeps the number of values at rows
    // times columns for the reader.
    for (double** grid : {grids[kSBold], fieldCapacity}) {
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                if (c > 1) out += ' ';
                AppendStorageValue(out, grid != nullptr ? grid[r][c] : nodataValue);
            }
            out += '\n';
        }
    }
    out += "\n";
    // The date follows as a separate section after the blank line; it is empty text when the last
    // step has no valid date.
    return out + StateDateText();
}

namespace {

// A section of its own, whose name no other section's contains and which
// contains no other's: readers that do not know it skip it.
constexpr const char* kDateSection = "date_of_the_states";

// Minutes since 1 January 1970 of a date of the model time.
double MinutesOf(long year, long month, long day, long hour, double minute) {
    using namespace std::chrono;
    // A day beyond the end of its month runs on into the next, so 31 April counts as 1 May. The
    // calendar types do this without an error, which matters because the check of the stored date
    // accepts days up to 31 for each month.
    const sys_days date = year_month_day{std::chrono::year(static_cast<int>(year)),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
    // Hour 24 is simply added and lands on midnight of the next day. For example, 2 January 1970
    // 1:30 gives 1 * 1440 + 60 + 30 = 1530.
    return static_cast<double>(date.time_since_epoch().count()) * 1440.0 +
           static_cast<double>(hour) * 60.0 + minute;
}

// For messages only: day first, and the minute rounded to a whole number with two digits, as in
// 1.2.2000 5:07.
std::string DateText(long year, long month, long day, long hour, double minute) {
    char text[64];
    std::snprintf(text, sizeof text, "%ld.%ld.%ld %ld:%02.0f", day, month, year, hour, minute);
    return text;
}

}  // namespace

std::string bodenmodellklasse::StateDateText() const {
    // No section without a date of the model time (no step, or a run
    // without meteorological inputs, whose steps carry none).
    if (lastStep.month < 1 || lastStep.month > 12 || lastStep.day < 1 || lastStep.hour < 0)
        return {};
    std::string out = "[" + std::string(kDateSection) + "]\n";
    // Year first, then four more numbers on the same line; CheckStateDate reads four integers and
    // one floating-point minute in this order.
    out += std::to_string(lastStep.year) + ' ' + std::to_string(lastStep.month) + ' ' +
           std::to_string(lastStep.day) + ' ' + std::to_string(lastStep.hour) + ' ';
    AppendStorageValue(out, lastStep.minute);
    out += " (year month day hour minute of the step at whose end the states hold)\n\n";
    return out;
}

// A file without the date (written before it was kept) reads as before; a
// date that is not the step before the start may be a deliberate start
// from a state of another date, or the file of another run.
void bodenmodellklasse::CheckStateDate(StorageFileReader& reader, const std::string& path) {
    // Start again from the top, so that finding the date does not depend on how far the soil
    // section was read; outside read mode 1 its grids are still unread at this point. The position
    // in the soil section is lost, so this check has to come after all other reading.
    reader.Rewind();
    if (!reader.FindSection(kDateSection)) return;
    int date[4] = {};
    double minute = 0.0;
    for (int& v : date) {
        if (!reader.ReadInt(v)) StorageReadError(reader, path);
    }
    if (!reader.ReadDouble(minute)) StorageReadError(reader, path);
    // A range check only, without month lengths. Hour 24 is allowed, minute 60 is not.
    const auto valid = [](long month, long day, long hour, double minutes) {
        return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour <= 24 &&
               minutes >= 0.0 && minutes < 60.0;
    };
    // An impossible date in the file is fatal, whereas a run start without a valid date just ends
    // the check, as there is nothing to compare with.
    if (!valid(date[1], date[2], date[3], minute)) StorageReadError(reader, path);
    if (!valid(runStart.month, runStart.day, runStart.hour, runStart.minute)) return;
    const double stored = MinutesOf(date[0], date[1], date[2], date[3], minute);
    const double start =
        MinutesOf(runStart.year, runStart.month, runStart.day, runStart.hour, runStart.minute);
    // The stored date is that of the last step, so the run should start exactly one step later: 1
    // January 23:00 with a step of 60 minutes fits a start on 2 January 0:00, and so does a start
    // written as 1 January 24:00. Anything else only logs a warning and the run goes on with the
    // states read.
    if (stored + timeStep == start) return;
    log << "WARNING: the states of the storage content file " << path
        << " hold at the end of the step of "
        << DateText(date[0], date[1], date[2], date[3], minute) << ", but the run starts at "
        << DateText(runStart.year, runStart.month, runStart.day, runStart.hour, runStart.minute)
        << ", not one step (" << timeStep
        << " minutes) later: a start from a state of another date, or a file of another run"
        << "[end-entry]";
}

// The file goes to the output directory, while ReadStorageSection looks for the same name in the
// input directory. The result of the write is kept in storageWrite, and storageAppend is handed on
// to the writer.
void bodenmodellklasse::WriteStorageSection() {
    std::string path = storageFileName;
    PrefixDirectory(outputDirectory, path);
    storageWrite = WriteStorageSectionText(log, path, StorageSectionText(), storageAppend);
}

// Logs both values and throws, so it does not return; callers rely on this and carry on below the
// call as if the values agreed.
void bodenmodellklasse::StorageMismatchError(const std::string& label, double control,
                                             double stored) {
    LogStorageMismatch(log, "", label, control, stored);
    throw kStorageContentFailure;
}

// Does not return either. The reading helpers depend on that: after a failed read they would
// otherwise hand out the 0 their variable was initialised with.
void bodenmodellklasse::StorageReadError(StorageFileReader& reader, const std::string& path) {
    log << "FATAL: error reading storage content file " << path << " (position " << reader.Line()
        << ")"
        << "[end-entry]";
    throw kStorageContentFailure;
}

// Names the subbasin by its code rather than by the index z, then throws like the two errors
// above.
void bodenmodellklasse::ImpossibleStateError(StorageFileReader& reader, const std::string& path,
                                             const char* what, int z, double value) {
    log << "FATAL: error reading storage content file " << path << " (position " << reader.Line()
        << "): " << what << " of subbasin " << zoneTable[z].code << " is " << value
        << ", an outflow or storage below 0"
        << "[end-entry]";
    throw kStorageContentFailure;
}

// Reads one stored parameter and compares it with the value of this run, without changing the
// latter. The tolerance is relative to the stored value: with 100 stored, 100.0005 passes (5e-6)
// and 100.002 does not (2e-5). A stored 0 is matched only by exactly 0, which avoids dividing by
// it.
void bodenmodellklasse::ReadAndCompareStorageValue(StorageFileReader& reader,
                                                   const std::string& path, double current,
                                                   const std::string& label,
                                                   const char* conversion) {
    double stored = 0.0;
    if (!reader.ReadDouble(stored)) StorageReadError(reader, path);
    // Written so that a NaN on either side is a mismatch.
    const bool differs =
        stored != 0.0 ? !(std::fabs((stored - current) / stored) <= 1e-5) : current != 0.0;
    if (!differs) return;
    // This call throws, so the lines below are reached only by parameters stored in converted
    // form. For those the time step alone can cause the mismatch: a k_ELS_QI of 10 h is stored as
    // exp(-0.1) = 0.905 at 60 minutes but is exp(-0.05) = 0.951 at 30 minutes.
    if (conversion == nullptr) StorageMismatchError(label, current, stored);
    LogStorageMismatch(log, "", label, current, stored);
    log << "FATAL: the value of " << label << " is stored as " << conversion
        << "; this run's time step is " << timeStep << " minutes: a storage content file "
        << "written with another time step or another " << label << " gives this mismatch"
        << "[end-entry]";
    throw kStorageContentFailure;
}

// Restores the soil model from the file. Counts, codes and parameters are only compared with this
// run; the delay line, QDout, SDmean and QBB are overwritten. The subbasin table, parameters,
// maxzeit, QB0 and the arrays must therefore be set up before the call. An error throws midway and
// leaves the state partly replaced.
void bodenmodellklasse::ReadStorageSection() {
    std::string path = storageFileName;
    PrefixDirectory(inputDirectory, path);
    StorageFileReader reader;
    if (!reader.Open(path)) {
        log << "FATAL: error opening storage content file " << path << "[end-entry]";
        throw kStorageOpenFailure;
    }
    if (!reader.FindSection("soil_model")) {
        log << "FATAL: error locking for the section soil_model in " << path << "[end-entry]";
        throw kStorageContentFailure;
    }
    // Both helpers either return a value that was read or throw, so the code below needs no checks
    // of its own.
    const auto readInt = [&] {
        int v = 0;
        if (!reader.ReadInt(v)) StorageReadError(reader, path);
        return v;
    };
    const auto readDouble = [&] {
        double v = 0.0;
        if (!reader.ReadDouble(v)) StorageReadError(reader, path);
        return v;
    };
    const int n = zoneCount;
    const int stored = readInt();
    // Skips the text in parentheses behind the number; the same is done after each group of values
    // below.
    reader.SkipLine();
    if (stored != n) StorageMismatchError("number of subbasins", n, stored);
    // All codes stand on one line, so the skip comes after the loop. Comparing them in order
    // catches a file with the same number of subbasins but other ones, or a changed sequence.
    for (int z = 1; z <= n; ++z) {
        const int code = readInt();
        if (code != zoneTable[z].code)
            StorageMismatchError("subbasin code", zoneTable[z].code, code);
    }
    reader.SkipLine();
    for (int row = 0; row < 11; ++row) {
        const std::vector<double>& values = *StorageParameterRow(row);
        for (int z = 1; z <= n; ++z) {
            ReadAndCompareStorageValue(reader, path, values[static_cast<std::size_t>(z)],
                                       kParameterRows[row].label, kParameterRows[row].conversion);
        }
        reader.SkipLine();
    }
    for (int z = 1; z <= n; ++z) {
        const std::size_t zi = static_cast<std::size_t>(z);
        const int zone = readInt();
        const int count = readInt();
        reader.SkipLine();
        // The index written at the head of each block shows at once if the reading has slipped out
        // of step with the file.
        if (zone != z) StorageMismatchError("actual zone", z, zone);
        const int last = static_cast<int>(maxzeit[zi]);
        if (count != last) StorageMismatchError("maxzeit of actual subbasin", last, count);
        // Filled in place, so the vector must already reach index last; it is not resized here.
        std::vector<FlowTimeZoneRecord>& records = zoneFZT[zi];
        for (int j = 1; j <= last; ++j) {
            double v[5] = {};
            // Counts the fields read before the first failure. If the line ends or its
            // parenthesised text begins early, fields are missing and the count is reported, say 3
            // instead of 5; other text in a field's place is a read error.
            int converted = 0;
            while (converted < 5 && reader.ReadDouble(v[converted])) ++converted;
            // A field that is there but no finite number is unreadable, not missing.
            if (converted < 5 && !reader.AtLineEnd() && reader.RestOfLine().front() != '(')
                StorageReadError(reader, path);
            if (converted < 5) {
                StorageMismatchError("number of fields for zonal statistics QD", 5, converted);
            }
            // The order of the five values is that of the writer: n, sx, zonenwert, rel,
            // RelCellSum.
            records[static_cast<std::size_t>(j)] = FlowTimeZoneRecord{v[0], v[1], v[2], v[3], v[4]};
            reader.SkipLine();
        }
        QDout[zi] = readDouble();
        if (QDout[zi] < 0.0) ImpossibleStateError(reader, path, "QDout", z, QDout[zi]);
        reader.SkipLine();
        // No sign check here, unlike QDout and QBB: a negative mean deficit is a valid state, with
        // water above the surface.
        SDmean[zi] = readDouble();
        QBB[zi] = readDouble();
        if (QBB[zi] < 0.0) ImpossibleStateError(reader, path, "QBB", z, QBB[zi]);
        reader.SkipLine();
    }
    // With the cell states read from their grids (read mode 1) the root-zone
    // content of the last water input follows them.
    if (storageReadMode == 1) {
        // The grid size is checked before the first cell is read, since the values that follow
        // carry no positions and would otherwise end up in wrong cells.
        const int rows = readInt();
        const int columns = readInt();
        reader.SkipLine();
        if (rows != nrows) StorageMismatchError("number of rows", nrows, rows);
        if (columns != ncols) StorageMismatchError("number of columns", ncols, columns);
        // The content goes straight into the model's grid, for each cell of the rectangle.
        double** old = grids[kSBold];
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) old[r][c] = readDouble();
        }
        // Rows and columns count from 1, so the flat array has one spare row and column. With 4
        // columns the width is 5 and cell (2, 3) is element 2 * 5 + 3 = 13. RestoreFieldCapacity
        // must use the same width.
        const auto width = static_cast<std::size_t>(ncols) + 1;
        // The capacity is only parked here; RestoreFieldCapacity compares it with the derived one
        // and decides cell by cell which to keep.
        storedFieldCapacity.assign((static_cast<std::size_t>(nrows) + 1) * width, 0.0);
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c)
                storedFieldCapacity[static_cast<std::size_t>(r) * width +
                                    static_cast<std::size_t>(c)] = readDouble();
        }
    }
    CheckStateDate(reader, path);
    // Needs the SDmean values read above and overwrites the cell deficits derived from them.
    RestoreDeficitsFromMean();
}

// The stored capacity carries only the last-bit drift of the daily
// rescaling: where the soil table or the root depth changed since the file
// was written, the capacity they give stands.
void bodenmodellklasse::RestoreFieldCapacity() {
    // Nothing to do if no capacity was read, as in read modes other than 1, or if it has already
    // been used. The derived capacity must be in fieldCapacity before this call, because it is
    // what the stored one is measured against.
    if (storedFieldCapacity.empty() || fieldCapacity == nullptr) return;
    const auto width = static_cast<std::size_t>(ncols) + 1;
    long replaced = 0;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            const double stored = storedFieldCapacity[static_cast<std::size_t>(r) * width +
                                                      static_cast<std::size_t>(c)];
            // Multiplying by the stored value instead of dividing lets a 0 on both sides pass, as
            // does the same nodata value. With 200 stored, a derived capacity may differ by up to
            // 0.002 and is then replaced by the stored one.
            const double derived = fieldCapacity[r][c];
            if (std::fabs(stored - derived) <= 1e-5 * std::fabs(stored)) {
                fieldCapacity[r][c] = stored;
            } else {
                // Counts the cells in which the stored value is dropped and the derived one stays.
                ++replaced;
            }
        }
    }
    // Marks the stored grid as used, so a second call returns at once and cannot undo later
    // changes of the capacity.
    storedFieldCapacity.clear();
    if (replaced == 0) return;
    std::string path = storageFileName;
    PrefixDirectory(inputDirectory, path);
    log << "WARNING: in " << replaced
        << " cells the usable field capacity (available_soil_moisture) of the storage content "
           "file "
        << path
        << " differs by more than 1e-5 (relative) from the one the soil table and the root "
           "depth give: the soil table or the root depth changed since the file was written, "
           "and in these cells the capacity they give stands"
        << "[end-entry]";
}

// The cell deficits, the baseflow and the runoff the routing starts from
// follow the restored mean deficit, as they follow the computed one on a
// cold start.
void bodenmodellklasse::RestoreDeficitsFromMean() {
    // Only the means are in the file, so everything that depends on them is rebuilt here from
    // SDmean, QB0, m and the topographic index.
    double** SD = grids[kSD];
    for (int z = 1; z <= zoneCount; ++z) {
        const std::size_t zi = static_cast<std::size_t>(z);
        // The same relation as in SoilSubbasinStep. At a deficit of 0 the baseflow is QB0, and at
        // a deficit equal to m it has fallen to 0.368 of it.
        QB[zi] = QB0[zi] * std::exp(-SDmean[zi] / m[zi]);
    }
    for (int r = 1; r <= nrows; ++r) {
        const RowColumnRange& range = rowColumnRanges[r];
        for (int c = range.first; c <= range.last; ++c) {
            const int z = cellSubbasin[Cell(r, c)];
            // Cells without a subbasin have no mean to follow and keep the value they hold.
            if (z <= 0) continue;
            // The offset spreads the mean over the cells: with a mean of 50 mm, an index value of
            // 70 gives -20, a cell with water above the surface, and one of -30 gives 80.
            SD[r][c] = SDmean[static_cast<std::size_t>(z)] - topographicIndex[r][c];
        }
    }
    // Stays last, after the baseflow and the cell deficits have been brought in line with the
    // restored mean.
    SetInitialRunoff();
}

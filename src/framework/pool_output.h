// Per-step aggregation and timed output of pool grids: the output names of
// the write codes, the period ends of a step, and the check that no output
// of a pool grid falls on a file the run reads.
//
// modelobject::UpdatePoolGrid and modelobject::WritePoolStack (pool_output.cpp)
// use the pieces declared here.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/run_files.h"

class DiagnosticsLog;
struct GridPoolEntry;

// The date of a step as the modules store it.
struct StepDate {
    long year = 0;
    long month = 0;
    long day = 0;
    long hour = 0;
    // Steps shorter than an hour share their hour's stamp: the minutes of
    // this step after the first step of its hour, and whether it is the
    // hour's last step.
    long minute = 0;
    bool endsHour = true;
};

// The position of a step within its hour. Steps shorter than an hour share
// their hour's stamp, 60 / step steps of each: the run's first step and
// every step with a new stamp is its hour's first (minute 0), each further
// step of the same stamp follows it by one step, and the one at minute
// 60 - step ends the hour. A step of an hour or more ends its hour.
struct StepPosition {
    long minute = 0;       // minutes after the hour's first step
    bool endsHour = true;  // the hour's last step
};

// The position of a step of `stepMinutes` [min] (0: unknown, taken as an
// hour) that follows `stepsOfStampBefore` steps of its stamp since the
// run's first step.
StepPosition StepPositionInHour(long stepsOfStampBefore, double stepMinutes);

// Which periods a step closes.
struct PeriodEnds {
    // The hour's last step, whose hour + integer part of (interval-end
    // shift + minute) [h] = 24: the step whose end reaches 24 h.
    bool day = false;
    bool month = false;  // end of day on the month's last day (February: 28 or 29 by the year)
    bool year = false;   // end of day on 31 December
    bool run = false;    // the hour's last step, with a date key at least the end date key
};

PeriodEnds FindPeriodEnds(const StepDate& date, double intervalEndShiftHours,
                          const std::array<int, 13>& daysPerMonth, long endDateKey);

// --- Output names ----------------------------------------------------------
//
// A derived name keeps the directory part of its base (up to the last "/")
// and the stem after it up to its first "." (a "." at the stem's first
// character does not count), then takes the suffix of its kind.

// "<stem>_YYYYMMDD.HHH", and with a repeat count above 0 "..._NNN".
std::string StampedGridName(const std::string& outname, const StepDate& date, long repeat);
// As StampedGridName, with the stem cut to at most four characters.
std::string StampedStackName(const std::string& fileName, const StepDate& date, long repeat);
// "<outname>.filled": the whole outname.
std::string FilledGridName(const std::string& outname);
// The sum (tens digit 1..4) or mean (5..8) over the run ("<stem>.sum"), a
// year ("<stem>_YY00.sum"), a month ("<stem>_YYMM.sum") or a day
// ("<stem>_YYMM.DDs"); means end in ".mit" and, for a day, in "m".
std::string SumOrMeanName(const std::string& sumFileName, int sumPeriod, const StepDate& date);
// "<stem>.min" or "<stem>.max".
std::string ExtremeName(const std::string& baseName, bool maximum);
// "<stem>_00YY_vegper.mit" for the mean (thousands digit 2), else "...sum":
// the year modulo 100, printed with four digits.
std::string VegetationPeriodName(const std::string& vegPeriodFileName, int vegPeriodMode,
                                 long year);

// --- Outputs over inputs ---------------------------------------------------

// The output of `entry` (plain, time-stamped, filled, aggregate or stack
// output by its write code) that would be written to the file `inputFile`,
// or nothing. Output names get `outputDirectory` put in front as the
// writers do (`object` prefixes them); `inputFile` is the name as the reader
// opens it. Names are compared as paths, with "." and ".." and symbolic
// links resolved.
std::optional<std::string> PoolOutputOnFile(modelobject& object, const GridPoolEntry& entry,
                                            const std::optional<std::string>& outputDirectory,
                                            const std::string& inputFile);

// The names of every output of `entry` (plain, time-stamped, filled,
// aggregate or stack output by its write code), `outputDirectory` put in
// front as the writers do.
std::vector<OutputNames> PoolOutputNames(modelobject& object, const GridPoolEntry& entry,
                                         const std::optional<std::string>& outputDirectory);

// Adds the outputs of the grids of the pool from entry `firstIndex` up to the
// first entry without a name to `files` ("of grid <name>"); returns the index
// of that entry, where a later call goes on.
int AddPoolOutputs(RunFiles& files, modelobject& object, const GridPoolEntry* pool,
                   const std::optional<std::string>& outputDirectory, int firstIndex);

// Stops the run with "FATAL: output <output> of grid <name> would overwrite
// the input file <input>" and kOutputOverInputFailure when an output of a
// grid of the pool (entries 1 up to the first entry without a name) would
// be written to one of `inputFiles`.
void RefuseOutputsOverInputs(modelobject& object, DiagnosticsLog& log, const GridPoolEntry* pool,
                             const std::optional<std::string>& outputDirectory,
                             const std::vector<std::string>& inputFiles);

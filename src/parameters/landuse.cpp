/*
 * Works out the value of one land-use parameter for a day and a grid cell by interpolating between
 * the sample days of the record. A date is first turned into a day of year; the day is then placed
 * among the sample days, either the cell's own attached ones or the table's days corrected for
 * altitude and phenology start, and the two neighbouring values are weighted. One-line land uses
 * take their resistances from monthly values instead. Requests that share a DayPosition search the
 * sample days once. The requests only read the record, so attaching grids or moving the phenology
 * start must be finished before they run in parallel.
 */
#include "parameters/landuse.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/string_helpers.h"

namespace {

// The corrected sample days of one request, on the stack for the usual
// sample-day counts.
class SampleDayBuffer {
  public:
    // Holds sampleDayCount + 1 cells, because cell 0 is the last sample day one year back. A
    // negative count is taken as 0, so cell 0 exists even then. Up to 47 sample days fit in the
    // local array; 48 need 49 cells and go to the heap.
    explicit SampleDayBuffer(int sampleDayCount) {
        const std::size_t size = static_cast<std::size_t>(std::max(sampleDayCount, 0)) + 1;
        if (size > local.size()) {
            heap.resize(size);
            cells = std::span<int>(heap);
        } else {
            cells = std::span<int>(local.data(), size);
        }
    }
    // Not copyable: the span points into the object's own array or vector, and a copied span would
    // still point into the source object.
    SampleDayBuffer(const SampleDayBuffer&) = delete;
    SampleDayBuffer& operator=(const SampleDayBuffer&) = delete;

    // The span is valid only as long as the buffer lives, so results needed later must be copied
    // out, as FindPosition does.
    std::span<int> Cells() { return cells; }

  private:
    std::array<int, 48> local{};
    std::vector<int> heap;
    std::span<int> cells;
};

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int FebruaryLength(int year) { return IsLeapYear(year) ? 29 : 28; }

// y0 at x0 and y1 at x1; y0 when the two days are equal.
double Linear(double x0, double y0, double x1, double y1, double x) {
    // Without this test two sample days on the same date would divide by zero.
    if (x1 == x0) return y0;
    // The weights add up to 1. From 2 at day 100 to 4 at day 120, day 105 gives 2 * 15/20 + 4 *
    // 5/20 = 2.5. There is no clamping, so x has to lie between x0 and x1 for the result to stay
    // between the two values.
    return y0 * (x1 - x) / (x1 - x0) + y1 * (x - x0) / (x1 - x0);
}

// A grid value used as a day: truncated, and kept far from the int limits
// so that later sums cannot overflow (any such day is refused later).
int TruncatedDay(double value) {
    // The comparison is negated so that NaN, which fails every comparison, also ends here and
    // never reaches the cast, where it would be undefined behaviour.
    if (!(value > -1.0e6)) return -1000000;
    if (!(value < 1.0e6)) return 1000000;
    return static_cast<int>(value);
}

}  // namespace

// --- Plain record values ------------------------------------------------------

int landuseclass::GetJulDay(int i) const {
    // The sign is tested before the cast, since a negative index cast to size_t would become a
    // huge number.
    if (i < 0 || static_cast<std::size_t>(i) >= JulDays.size()) return -1;
    return JulDays[static_cast<std::size_t>(i)];
}

// The 0 returned outside the cells means no shift with altitude.
double landuseclass::GetAltDepAt(int i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= AltDep.size()) return 0.0;
    return AltDep[static_cast<std::size_t>(i)];
}

double landuseclass::GetForcingThresholdAt(int i) const {
    if (method != kDynamicPhenology3 || i < 0 ||
        static_cast<std::size_t>(i) >= ForcingThreshold.size())
        return -1.0;
    return ForcingThreshold[static_cast<std::size_t>(i)];
}

// The coefficients occupy cells 1 to 3 of a four-cell array; cell 0 is not handed out.
void landuseclass::GetSR_rough_coeff1(double& c1, double& c2, double& c3) const {
    c1 = SR_rough_coeff1[1];
    c2 = SR_rough_coeff1[2];
    c3 = SR_rough_coeff1[3];
}

void landuseclass::GetSR_rough_coeff2(double& c1, double& c2, double& c3) const {
    c1 = SR_rough_coeff2[1];
    c2 = SR_rough_coeff2[2];
    c3 = SR_rough_coeff2[3];
}

// --- Attached per-cell grids ----------------------------------------------------

void landuseclass::AttachCellSampleDays(double*** const* stacks, int depth, CellGridExtent extent) {
    // Only the pointer is kept, so the grids must outlive their use by this record. The depth
    // limits how many of the cell's sample days are read, and the extent must describe the same
    // grids because the bounds checks rely on it alone.
    cellSampleDays = stacks;
    cellSampleDayDepth = depth;
    cellSampleDaysExtent = extent;
}

void landuseclass::AttachCellPhenologyStart(double** const* grids, CellGridExtent extent) {
    cellPhenologyStart = grids;
    cellPhenologyStartExtent = extent;
}

void landuseclass::AttachCellForcingThreshold(double** const* grids, CellGridExtent extent) {
    cellForcingThreshold = grids;
    cellForcingThresholdExtent = extent;
}

void landuseclass::AttachCellForcingSum(double** const* grids, CellGridExtent extent) {
    cellForcingSum = grids;
    cellForcingSumExtent = extent;
}

void landuseclass::RequireCell(DiagnosticsLog& log, const CellGridExtent& extent, int layer,
                               int row, int column, const void* cellData) const {
    // Layers, rows and columns count from 1. The null test also covers a layer without grids,
    // which LayerRow reports as a null row.
    if (layer >= 1 && layer <= extent.layerCount && row >= 1 && row <= extent.rowCount &&
        column >= 1 && column <= extent.columnCount && cellData != nullptr)
        return;
#pragma omp critical
    // The log is shared between threads, so its entry is written as one unit. The throw stands
    // after the critical block, because OpenMP does not allow an exception to leave such a block.
    log << "FATAL: land use " << code << ": cell (row " << row << ", column " << column
        << ") of layer " << layer << " lies outside its phenology grids (" << extent.layerCount
        << " layers of " << extent.rowCount << " x " << extent.columnCount << " cells)[end-entry]";
    throw kCellOutsideGridsFailure;
}

namespace {

// The row `row` of layer `layer` of per-layer grids, or null when the layer
// is outside the extent or not there.
template <class Cell>
Cell* LayerRow(Cell** const* layers, const CellGridExtent& extent, int layer, int row) {
    // The extent is tested before any pointer is read. The column is not tested here, so a caller
    // must pass the result through RequireCell before indexing it. The outer pointer is read
    // unchecked and therefore has to be attached.
    if (layer < 1 || layer > extent.layerCount || row < 1 || row > extent.rowCount ||
        layers[layer] == nullptr)
        return nullptr;
    return layers[layer][row];
}

}  // namespace

bool landuseclass::UsesPhenologyStart() const {
    return method == kDynamicPhenology1 || method == kDynamicPhenology2 ||
           method == kDynamicPhenology4;
}

int landuseclass::CellPhenologyStart(DiagnosticsLog& log, int layer, int row, int column) const {
    // The -1 is still accepted by the range check of CorrectSampleDays, and being negative it ends
    // the search of FindSampleInterval at the placeholder.
    if (!UsesPhenologyStart() || cellPhenologyStart == nullptr) return -1;
    const double* cells = LayerRow(cellPhenologyStart, cellPhenologyStartExtent, layer, row);
    RequireCell(log, cellPhenologyStartExtent, layer, row, column, cells);
    return TruncatedDay(cells[column]);
}

const double* landuseclass::CellSampleDays(DiagnosticsLog& log, int layer, int row,
                                           int column) const {
    // A null result is no failure: it tells FindPosition to use the table's sample days.
    if ((method != kDynamicPhenology3 && method != kDynamicPhenology4) || cellSampleDays == nullptr)
        return nullptr;
    double* const* cells = LayerRow(cellSampleDays, cellSampleDaysExtent, layer, row);
    RequireCell(log, cellSampleDaysExtent, layer, row, column, cells);
    // The first check proves that the row exists and the column is inside it, which makes reading
    // cells[column] valid; this second one refuses a cell that has no level array of its own. The
    // order must stay.
    RequireCell(log, cellSampleDaysExtent, layer, row, column, cells[column]);
    return cells[column];
}

// To be called only when the forcing sums are attached; ValueFromCellSampleDays tests that first.
double landuseclass::CellForcingSum(DiagnosticsLog& log, int layer, int row, int column) const {
    const double* cells = LayerRow(cellForcingSum, cellForcingSumExtent, layer, row);
    RequireCell(log, cellForcingSumExtent, layer, row, column, cells);
    return cells[column];
}

// --- Dates ------------------------------------------------------------------------

int landuseclass::DayOfYear(int day, int month, int year) {
    // The month is checked before it serves as an index into the month lengths.
    if (month < 1 || month > 12) RaiseDayOfYearError();
    const int length = month == 2 ? FebruaryLength(year) : kMonthLengths[month];
    if (day < 1 || day > length) RaiseDayOfYearError();
    int result = day;
    // Adds the lengths of the months before this one: 1 March is 1 + 31 + 28 = 60 in 2023 and 61
    // in 2024.
    for (int m = 1; m < month; ++m) result += m == 2 ? FebruaryLength(year) : kMonthLengths[m];
    return result;
}

void landuseclass::LimitPhenologyStart(int day, int month, int year) {
    if (!UsesPhenologyStart()) return;
    // The flag is set whether or not the date is past the limit; only the start day depends on the
    // comparison.
    phenologyLimitReached = true;
    // The sample day after the placeholder is counted from the start, so the start is chosen to
    // put that day on the limit. With a limit of 150 and a following sample day of 20, the start
    // becomes 130, and 130 + 20 = 150.
    if (DayOfYear(day, month, year) > maxStartJDforDP1)
        initialPhenologyStart = maxStartJDforDP1 - GetJulDay(phenologyStartIndex + 1);
}

// --- Sample days --------------------------------------------------------------------

void landuseclass::CorrectSampleDays(DiagnosticsLog& log, int phenologyStart, double altitude,
                                     std::span<int> corrected) const {
    const int n = sampleDayCount;
    // p is the placeholder's index, or 0 for none; 0 never matches in the loop, which begins at 1.
    // It must lie below n because the sample day after it is also replaced. Neither of these two
    // days gets the altitude shift.
    const int p = UsesPhenologyStart() && phenologyStartIndex >= 1 && phenologyStartIndex < n
                      ? phenologyStartIndex
                      : 0;
    for (int i = 1; i <= n; ++i) {
        double day = 0.0;
        if (i == p) {
            day = phenologyStart;
        } else if (p != 0 && i == p + 1) {
            // The sample day after the placeholder counts its days from the start.
            day = static_cast<double>(phenologyStart) + JulDays[i];
        } else {
            // The shift is truncated towards zero, as users' tables expect.
            day = JulDays[i] + std::trunc(AltDep[i] * (altitude - 400.0));
        }
        // The negated form also refuses NaN. After this check the day is small enough for the cast
        // to int, and since the shift was truncated the cast loses nothing.
        if (!(day >= -1.0 && day <= 366.0)) {
#pragma omp critical
            {
                log << "FATAL: \n---ERROR--\naltitude correction resulted in a Julian day of ";
                if (std::abs(day) < 1.0e15)
                    log << static_cast<long>(day);
                else
                    log << day;
                // The index i in the message is the sample day's position in the table, counted
                // from 1.
                log << " for fix point " << i << " (JD should be between 1 and 366)"
                    << "[end-entry]";
            }
            throw kAltitudeCorrectionFailure;
        }
        corrected[i] = static_cast<int>(day);
    }
    // The wrap starts from the corrected last sample day, one year back, so
    // that a value between the last and the first sample day stays between
    // their values wherever the altitude moves them.
    corrected[0] = corrected[n] - 366;
}

int landuseclass::FindSampleInterval(DiagnosticsLog& log, int day, int phenologyStart,
                                     double altitude, std::span<int> corrected) const {
    // The search assumes that the corrected days ascend; they are not sorted here. The corrected
    // days stay in the caller's cells, where FindPosition reads both ends of the interval.
    CorrectSampleDays(log, phenologyStart, altitude, corrected);
    const int n = sampleDayCount;
    // A negative sample day counts as not reached and ends the search, here and in the loop. With
    // days 60, 120 and 200, day 120 gives 2, day 121 gives 3 and day 201 gives 4, the sign for the
    // caller to wrap to the next year.
    if (n <= 0 || corrected[1] < 0 || day <= corrected[1]) return 1;
    for (int i = 2; i <= n; ++i) {
        if (corrected[i] < 0 || corrected[i] >= day) return i;
    }
    return n + 1;
}

// Kept apart from the inline test in RequireParameters, so that the check made by each request
// stays short and only a refusal comes here.
void landuseclass::RefuseParameters(DiagnosticsLog& log) const {
#pragma omp critical
    log << "FATAL: land use " << code << (name.empty() ? "" : " ") << name
        << " holds no parameter values at sample days[end-entry]";
    throw kLanduseTableFailure;
}

// --- Values at a day ----------------------------------------------------------------

double landuseclass::ValueAtDay(DiagnosticsLog& log, const std::vector<double>& values, int day,
                                int layer, int row, int column, double altitude) const {
    // A fresh position for this one request, so nothing is shared with other calls. Several
    // parameters of the same day and cell are cheaper through one common position.
    DayPosition position;
    return ValueAtPosition(log, values, position, day, layer, row, column, altitude);
}

void landuseclass::FindPosition(DiagnosticsLog& log, DayPosition& position, int day, int layer,
                                int row, int column, double altitude) const {
    // Clears what an earlier use may have left. The known flag is set as the last step, so a
    // failure on the way leaves the position unknown and the next request meets the same failure
    // instead of half-filled values.
    position = DayPosition{};
    position.cellDays = CellSampleDays(log, layer, row, column);
    // Attached sample days of the cell take precedence, also for method 6, which could use a
    // phenology start as well. In that case only cellDays is filled and the interval fields keep
    // their zeros.
    if (position.cellDays == nullptr) {
        const int start = CellPhenologyStart(log, layer, row, column);
        SampleDayBuffer buffer(sampleDayCount);
        const std::span<int> corrected = buffer.Cells();
        int i = FindSampleInterval(log, day, start, altitude, corrected);
        int d = day;
        // After the last sample day the search wraps to the interval ending at sample day 1, with
        // the day moved one year back. With a last day of 300 and a first of 60, day 330 becomes
        // -36 and lies between -66 and 60.
        if (i > sampleDayCount) {
            i = 1;
            d -= 366;
        }
        position.interval = i;
        position.shiftedDay = d;
        // Both ends are copied because the buffer is gone when this method returns.
        position.lower = corrected[static_cast<std::size_t>(i) - 1];
        position.upper = corrected[static_cast<std::size_t>(i)];
    }
    position.known = true;
}

double landuseclass::ValueAtPosition(DiagnosticsLog& log, const std::vector<double>& values,
                                     DayPosition& position, int day, int layer, int row, int column,
                                     double altitude) const {
    // Checked on each request, even at a known position, because the position says nothing about
    // the size of this particular vector. It guarantees the n + 1 cells that are indexed below.
    RequireParameters(log, &values);
    // A known position is not compared with the arguments, so it must come from the same day,
    // cell, layer and altitude.
    if (!position.known) FindPosition(log, position, day, layer, row, column, altitude);
    if (position.cellDays != nullptr)
        return ValueFromCellSampleDays(log, values, position.cellDays, day, layer, row, column);
    // The interval is in 1..n here, so i - 1 reaches cell 0 at the lowest, the value of the last
    // sample day one year back.
    const int i = position.interval;
    // The value before the phenology start is held until the start.
    if (UsesPhenologyStart() && i == phenologyStartIndex) return values[i - 1];
    return Linear(position.lower, values[i - 1], position.upper, values[i], position.shiftedDay);
}

// The cell's own sample days q[1..n] (q[0] holds a forcing threshold, not a
// day). A sample day not yet reached holds a value of 0 or less.
double landuseclass::ValueFromCellSampleDays(DiagnosticsLog& log, const std::vector<double>& values,
                                             const double* q, int day, int layer, int row,
                                             int column) const {
    // Neither the table's sample days nor the levels of the cell's array may be exceeded, so the
    // smaller count rules.
    const int n = std::min(sampleDayCount, cellSampleDayDepth);
    int j = 1;
    // Finds j, the first sample day that is later than the day or not yet reached, but n at most.
    // For days 90, 130, 0 and 0, day 100 gives 2 and day 140 gives 3. The negated condition sends
    // NaN in q[1] into the search as well.
    if (!(n <= 1 || q[1] > day || q[1] <= 0.0)) {
        j = 2;
        while (j < n && q[j] <= day && q[j] > 0.0) ++j;
    }
    if (j == 1) {
        // Without a usable first sample day there is no date to interpolate towards, so the value
        // of the last sample day is kept.
        if (n <= 1 || q[1] <= 0.0) return values[0];
        // Before the cell's first sample day: from the last sample day one
        // year back, as on the path without per-cell days.
        return Linear(JulDays[sampleDayCount] - 366, values[0], q[1], values[1], day);
    }
    // Method 5 can follow the forcing units towards sample day j while its date is still unknown,
    // so this must come before the test for a day not yet reached. A threshold of 0 or less leaves
    // the interpolation to the dates.
    if (method == kDynamicPhenology3 && cellForcingSum != nullptr && ForcingThreshold[j] > 0.0) {
        const double f0 = q[0];
        const double f1 = ForcingThreshold[j];
        // Equal thresholds would divide by zero below.
        if (f1 == f0) return values[j - 1];
        const double h = CellForcingSum(log, layer, row, column);
        // The forcing sum takes the place of the day in the weights: from 100 to 200 units, a sum
        // of 150 lies halfway between the two values.
        return values[j - 1] * (f1 - h) / (f1 - f0) + values[j] * (h - f0) / (f1 - f0);
    }
    // A sample day not yet reached holds the value before it; after the last
    // sample day its value is held.
    if (q[j] <= 0.0) return values[j - 1];
    if (j == n && day > q[n]) return values[n];
    return Linear(q[j - 1], values[j - 1], q[j], values[j], day);
}

double landuseclass::MonthlyValue(DiagnosticsLog& log, const std::vector<double>& values,
                                  int dayOfMonth, int month, int februaryLength) const {
    // Tested first, because the month indexes both the lengths and the values.
    if (month < 1 || month > 12) throw kMonthFailure;
    // The 14 cells are December, January to December, and January again, so that month 1 has a
    // predecessor and month 12 a successor without wrapping.
    if (values.size() < 14) {
#pragma omp critical
        log << "FATAL: land use " << code << (name.empty() ? "" : " ") << name
            << " holds no monthly values[end-entry]";
        throw kLanduseTableFailure;
    }
    // A copy, because the table of month lengths is a shared constant and February depends on the
    // request.
    std::array<int, 13> lengths = kMonthLengths;
    lengths[2] = februaryLength;
    if (dayOfMonth < 1 || dayOfMonth > lengths[month]) throw kOneLineDayFailure;
    const auto m = static_cast<std::size_t>(month);
    double lower = 0.0;
    double upper = 0.0;
    int position = dayOfMonth;
    // From the 15th on, the value moves from this month's towards the next one's: the 15th gives
    // this month's value exactly, and 30 April has the weight 15/30, halfway to May.
    if (dayOfMonth >= 15) {
        lower = values[m];
        upper = values[m + 1];
    } else {
        // Days since the middle of the previous month, plus 14.
        lower = values[m - 1];
        upper = values[m];
        position = dayOfMonth + lengths[m - 1] - 1;
    }
    // The length of the requested month also weighs the days before its 15th.
    const double length = lengths[m];
    return lower * (length + 15.0 - position) / length + upper * (position - 15.0) / length;
}

double landuseclass::ResistanceAtDay(DiagnosticsLog& log, const std::vector<double>& values,
                                     int day, int layer, int row, int column,
                                     double altitude) const {
    // A record with the default method 0 also takes the monthly path, since only methods above 1
    // have resistances per sample day.
    if (method > kOneLineLanduse) return ValueAtDay(log, values, day, layer, row, column, altitude);
    // One-line land use: the month and day of a day of a common year.
    int t = day > 365 ? day % 365 : day;
    int month = 1;
    // Takes off whole months: day 60 leaves 29 after January and 1 after February, which is 1
    // March. The month is tested first to keep the index inside the table.
    while (month <= 12 && t > kMonthLengths[month]) {
        t -= kMonthLengths[month];
        ++month;
    }
    if (month > 12 || t < 0) throw kOneLineDayFailure;
    // Day 0 is read as 1 January; negative days have been refused just before.
    if (t == 0) t = 1;
    return MonthlyValue(log, values, t, month, kMonthLengths[2]);
}

double landuseclass::ResistanceAtDate(DiagnosticsLog& log, const std::vector<double>& values,
                                      int day, int month, int year, int layer, int row, int column,
                                      double altitude) const {
    // The real date is passed on, so 29 February is accepted in a leap year. ResistanceAtDay knows
    // no year and reads day 60 as 1 March.
    if (method <= kOneLineLanduse)
        return MonthlyValue(log, values, day, month, FebruaryLength(year));
    return ValueAtDay(log, values, DayOfYear(day, month, year), layer, row, column, altitude);
}

// The date serves the monthly path and `day` the sample-day path, so the caller must pass both for
// the same day; they are not compared. The monthly path neither reads nor fills the position.
double landuseclass::ResistanceAtPosition(DiagnosticsLog& log, const std::vector<double>& values,
                                          DayPosition& position, int dayOfMonth, int month,
                                          int year, int day, int layer, int row, int column,
                                          double altitude) const {
    if (method <= kOneLineLanduse)
        return MonthlyValue(log, values, dayOfMonth, month, FebruaryLength(year));
    return ValueAtPosition(log, values, position, day, layer, row, column, altitude);
}

double landuseclass::RscAt(DiagnosticsLog& log, DayPosition& position, int dayOfMonth, int month,
                           int year, int day, int layer, int row, int column,
                           double altitude) const {
    return ResistanceAtPosition(log, rsc, position, dayOfMonth, month, year, day, layer, row,
                                column, altitude);
}
double landuseclass::RsInterceptionAt(DiagnosticsLog& log, DayPosition& position, int dayOfMonth,
                                      int month, int year, int day, int layer, int row, int column,
                                      double altitude) const {
    return ResistanceAtPosition(log, rs_interception, position, dayOfMonth, month, year, day, layer,
                                row, column, altitude);
}

double landuseclass::RsEvaporationAt(DiagnosticsLog& log, DayPosition& position, int dayOfMonth,
                                     int month, int year, int day, int layer, int row, int column,
                                     double altitude) const {
    return ResistanceAtPosition(log, rs_evaporation, position, dayOfMonth, month, year, day, layer,
                                row, column, altitude);
}

// For a one-line land use, the layer, cell and altitude have no influence on the result.
double landuseclass::RscAtDay(DiagnosticsLog& log, int day, int layer, int row, int column,
                              double altitude) const {
    return ResistanceAtDay(log, rsc, day, layer, row, column, altitude);
}
double landuseclass::RscAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                               int row, int column, double altitude) const {
    return ResistanceAtDate(log, rsc, day, month, year, layer, row, column, altitude);
}
double landuseclass::RsInterceptionAtDay(DiagnosticsLog& log, int day, int layer, int row,
                                         int column, double altitude) const {
    return ResistanceAtDay(log, rs_interception, day, layer, row, column, altitude);
}
double landuseclass::RsInterceptionAtDate(DiagnosticsLog& log, int day, int month, int year,
                                          int layer, int row, int column, double altitude) const {
    return ResistanceAtDate(log, rs_interception, day, month, year, layer, row, column, altitude);
}
double landuseclass::RsEvaporationAtDay(DiagnosticsLog& log, int day, int layer, int row,
                                        int column, double altitude) const {
    return ResistanceAtDay(log, rs_evaporation, day, layer, row, column, altitude);
}
double landuseclass::RsEvaporationAtDate(DiagnosticsLog& log, int day, int month, int year,
                                         int layer, int row, int column, double altitude) const {
    return ResistanceAtDate(log, rs_evaporation, day, month, year, layer, row, column, altitude);
}

double landuseclass::Z0AtDay(DiagnosticsLog& log, int day, int layer, int row, int column,
                             double altitude) const {
    return ValueAtDay(log, Z0, day, layer, row, column, altitude);
}
double landuseclass::Z0At(DiagnosticsLog& log, DayPosition& position, int day, int layer, int row,
                          int column, double altitude) const {
    return ValueAtPosition(log, Z0, position, day, layer, row, column, altitude);
}
double landuseclass::Z0AtDate(DiagnosticsLog& log, int day, int month, int year, int layer, int row,
                              int column, double altitude) const {
    // The year matters even though the table has none: from March on, a date lies one day later
    // among the sample days in a leap year.
    return Z0AtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);
}
double landuseclass::LAIAtDay(DiagnosticsLog& log, int day, int layer, int row, int column,
                              double altitude) const {
    return ValueAtDay(log, LAI, day, layer, row, column, altitude);
}
double landuseclass::LAIAt(DiagnosticsLog& log, DayPosition& position, int day, int layer, int row,
                           int column, double altitude) const {
    return ValueAtPosition(log, LAI, position, day, layer, row, column, altitude);
}
double landuseclass::LAIAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                               int row, int column, double altitude) const {
    return LAIAtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);
}
double landuseclass::VCFAtDay(DiagnosticsLog& log, int day, int layer, int row, int column,
                              double altitude) const {
    return ValueAtDay(log, VCF, day, layer, row, column, altitude);
}
double landuseclass::VCFAt(DiagnosticsLog& log, DayPosition& position, int day, int layer, int row,
                           int column, double altitude) const {
    return ValueAtPosition(log, VCF, position, day, layer, row, column, altitude);
}
double landuseclass::VCFAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                               int row, int column, double altitude) const {
    return VCFAtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);
}

double landuseclass::RootDepthAtDay(DiagnosticsLog& log, int day, int layer, int row, int column,
                                    double altitude) const {
    // Goes through RootDepthAt and not through ValueAtDay, so that a failure also gets the entry
    // with the cell's coordinates.
    DayPosition position;
    return RootDepthAt(log, position, day, layer, row, column, altitude);
}
double landuseclass::RootDepthAt(DiagnosticsLog& log, DayPosition& position, int day, int layer,
                                 int row, int column, double altitude) const {
    try {
        // The failures of this class are thrown as int codes; other exceptions pass without an
        // extra entry.
        return ValueAtPosition(log, RootDepth, position, day, layer, row, column, altitude);
    } catch (int) {
#pragma omp critical
        // The failing method has already left its own critical section when this one is entered;
        // nesting the two unnamed sections would deadlock. TStart is the start stored in the
        // record, not the one read from the cell's grid.
        log << "FATAL: Coordinates: i=" << row << ", j=" << column << "\nLayer=" << layer
            << "\nAltitude=" << altitude << "m\nJulday=" << day << "\nLanduse Code=" << code
            << "\nTStart=" << initialPhenologyStart << "[end-entry]";
        // Rethrows the same code, so the caller sees the original failure after both entries.
        throw;
    }
}
double landuseclass::RootDepthAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                     int row, int column, double altitude) const {
    // The date is converted before the guarded call, so an invalid date fails without the
    // coordinates entry.
    return RootDepthAtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);
}

double landuseclass::AlbedoAtDay(DiagnosticsLog& log, int day, int layer, int row, int column,
                                 double altitude) const {
    return ValueAtDay(log, Albedo, day, layer, row, column, altitude);
}
double landuseclass::AlbedoAt(DiagnosticsLog& log, DayPosition& position, int day, int layer,
                              int row, int column, double altitude) const {
    return ValueAtPosition(log, Albedo, position, day, layer, row, column, altitude);
}
double landuseclass::AlbedoAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                  int row, int column, double altitude) const {
    return AlbedoAtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);
}
double landuseclass::StemDiameterAtDay(DiagnosticsLog& log, int day, int layer, int row, int column,
                                       double altitude) const {
    // A record that holds no stem diameters at its sample days is refused, not answered with 0.
    return ValueAtDay(log, SR_StemDiameter, day, layer, row, column, altitude);
}
double landuseclass::StemDiameterAtDate(DiagnosticsLog& log, int day, int month, int year,
                                        int layer, int row, int column, double altitude) const {
    return StemDiameterAtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);
}
double landuseclass::ResidueCoverageAtDay(DiagnosticsLog& log, int day, int layer, int row,
                                          int column, double altitude) const {
    // As with the stem diameters, the vector must have a value for each sample day, or the request
    // fails.
    return ValueAtDay(log, SR_ResidCovrg, day, layer, row, column, altitude);
}
double landuseclass::ResidueCoverageAtDate(DiagnosticsLog& log, int day, int month, int year,
                                           int layer, int row, int column, double altitude) const {
    return ResidueCoverageAtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);
}

double landuseclass::NFactorAtDay(DiagnosticsLog& log, int day) const {
    // Also ensures at least one sample day, so that JulDays[1] can be read below.
    RequireParameters(log, &nFactor);
    const int n = sampleDayCount;
    int d = day;
    int i = 1;
    // The same search and wrap as for the other parameters, but on the uncorrected table days, so
    // neither layer nor cell is needed. With days 50 and 300, day 320 wraps to -46 in the first
    // interval.
    if (!(JulDays[1] < 0 || JulDays[1] >= d)) {
        i = 2;
        while (i <= n && !(JulDays[i] < 0 || JulDays[i] >= d)) ++i;
        if (i > n) {
            i = 1;
            d -= 366;
        }
    }
    return Linear(JulDays[i - 1], nFactor[i - 1], JulDays[i], nFactor[i], d);
}
double landuseclass::NFactorAtDate(DiagnosticsLog& log, int day, int month, int year) const {
    return NFactorAtDay(log, DayOfYear(day, month, year));
}

double landuseclass::MonthlyRscAtDay(DiagnosticsLog& log, int dayOfMonth, int month,
                                     int year) const {
    // The method is not consulted: the record must hold monthly values, as the cells are read as
    // months whatever they mean.
    return MonthlyValue(log, rsc, dayOfMonth, month, FebruaryLength(year));
}
double landuseclass::MonthlyRsInterceptionAtDay(DiagnosticsLog& log, int dayOfMonth, int month,
                                                int year) const {
    return MonthlyValue(log, rs_interception, dayOfMonth, month, FebruaryLength(year));
}

// --- Vegetation period of the balance output ----------------------------------------

int landuseclass::VegetationStartAtDay(DiagnosticsLog& log, int day, int layer, int row, int column,
                                       double altitude) const {
    DayPosition position;
    return VegetationStartAt(log, position, day, layer, row, column, altitude);
}

int landuseclass::VegetationStartAt(DiagnosticsLog& log, DayPosition& position, int day, int layer,
                                    int row, int column, double altitude) const {
    const int first = StartVegetationPeriodForBalance;
    const int last = StopVegetationPeriodForBalance;
    // Answered before the record is checked, so a land use without a named start gives 0 even when
    // it holds no sample days.
    if (first == 0) return 0;
    // Null asks for the sample days alone, since no parameter vector is read here.
    RequireParameters(log, nullptr);
    if (!position.known) FindPosition(log, position, day, layer, row, column, altitude);
    if (const double* q = position.cellDays; q != nullptr) {
        const int n = std::min(sampleDayCount, cellSampleDayDepth);
        // e is the last sample day the cell has reached, 0 when there is none, and n - 1 at most.
        // For days 40, 90 and 130 with n above 3, day 100 gives 2.
        int e = 0;
        if (!(n <= 1 || q[1] > day || q[1] <= 0.0)) {
            e = 1;
            while (e + 1 <= n - 1 && q[e + 1] > 0.0 && q[e + 1] <= day) ++e;
        }
        // The reached sample day has to lie from first up to, but not including, last. When last
        // is below first, the upper bound is dropped.
        return e >= first && (e < last || last < first) && day >= q[e] ? day : -1;
    }
    const int i = position.interval;
    const int d = position.shiftedDay;
    if (i < first) return -1;
    // The upper end is the first sample day not before d, so d can only equal it here: the test
    // succeeds on the sample day itself. A positive upper end excludes a sample day that has no
    // date.
    if ((i < last || last < first) && position.upper > 0 && d >= position.upper) return d;
    return -1;
}

int landuseclass::VegetationStopAtDay(DiagnosticsLog& log, int day, int layer, int row, int column,
                                      double altitude) const {
    DayPosition position;
    return VegetationStopAt(log, position, day, layer, row, column, altitude);
}

int landuseclass::VegetationStopAt(DiagnosticsLog& log, DayPosition& position, int day, int layer,
                                   int row, int column, double altitude) const {
    const int last = StopVegetationPeriodForBalance;
    // As for the start, 0 means that no stop is named, and it is returned before any check of the
    // record.
    if (last == 0) return 0;
    RequireParameters(log, nullptr);
    if (!position.known) FindPosition(log, position, day, layer, row, column, altitude);
    if (const double* q = position.cellDays; q != nullptr) {
        const int n = std::min(sampleDayCount, cellSampleDayDepth);
        if (n <= 1 || q[1] > day || q[1] <= 0.0) return -1;
        // j becomes the first sample day after the day or without a date, n at most. The search
        // starts at 2 because the first sample day is known to be reached.
        int j = 2;
        while (day >= q[j] && j != n && q[j] > 0.0) ++j;
        // The test on j comes first and also protects the read: j lies in 2..n, so last is then in
        // 1..n - 1. The day must match the sample day exactly, which means that a fractional
        // sample day never matches.
        return j == last + 1 && day == q[last] ? day : -1;
    }
    // At the interval ending with sample day `last`, that day is the upper one.
    const int d = position.shiftedDay;
    return position.interval == last && d == position.upper ? d : -1;
}

// The result is a day of year (or -1 or 0), not a date, although the request names one.
int landuseclass::VegetationStartAtDate(DiagnosticsLog& log, int day, int month, int year,
                                        int layer, int row, int column, double altitude) const {
    return VegetationStartAtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);
}
int landuseclass::VegetationStopAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                       int row, int column, double altitude) const {
    return VegetationStopAtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);
}

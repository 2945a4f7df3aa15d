// One land use of "[landuse_table]": its code and name, the sample days of its
// seasonal cycle with one value of each vegetation parameter per sample day,
// its altitude dependence, its dynamic-phenology method and parameters, and
// its soil-erosion and frozen-soil parameters; and the value of each
// parameter at any day of year for one grid cell.
//
// A table of land uses is entries 0..n: entry i (1..n) is the i-th land use of
// the control file, entry 0 a header whose code is n. Land-use layer grids
// hold table indices; LanduseTableIndex decides which cell values name a
// record.
//
// The parameter requests (...AtDay, ...AtDate) keep their working values
// (altitude-corrected sample days, February length) on their own stack, so
// they may run concurrently on one record, e.g. from a parallel loop over
// grid rows. A failure writes its entry inside an OpenMP critical section and
// throws its code; a caller inside a parallel region must catch it there.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

class DiagnosticsLog;
class LanduseTableReader;

// Failure codes of the land-use parameters (150, a day of year above 366, is
// kDayOfYearFailure of framework/string_helpers.h).
inline constexpr int kLanduseTableFailure = 29;
inline constexpr int kAltitudeCorrectionFailure = 152;
inline constexpr int kOneLineDayFailure = 153;
inline constexpr int kMonthFailure = 154;
// A request for a cell outside the attached per-cell grids.
inline constexpr int kCellOutsideGridsFailure = 12;

// `method` of a land use.
enum LanduseMethod : int {
    kOneLineLanduse = 1,  // old one-line entry: monthly resistances, four sample days
    kVariableDayCount = 2,
    kDynamicPhenology1 = 3,
    kDynamicPhenology2 = 4,
    kDynamicPhenology3 = 5,
    kDynamicPhenology4 = 6,
};

// Bits of `internalParameterMask`: the parameters whose per-layer grids are
// computed from the table (character j of "useInternalParameters" sets bit
// 128 >> j).
enum InternalParameterBit : int {
    kInternalZ0 = 128,
    kInternalRootDepth = 64,
    kInternalVCF = 32,
    kInternalLAI = 16,
    kInternalRsInterception = 8,
    kInternalRsc = 4,
    kInternalRsEvaporation = 2,
    kInternalAlbedo = 1,
};

// Cells of a set of attached per-layer grids: layers 1..layerCount, rows
// 1..rowCount, columns 1..columnCount.
struct CellGridExtent {
    int layerCount = 0;
    int rowCount = 0;
    int columnCount = 0;
};

class landuseclass {
  public:
    // Days per month: cell 0 the December before, cells 1..12 January to
    // December, February of a common year. A request takes February from the
    // year of its date (29 days in a Gregorian leap year).
    static constexpr std::array<int, 13> kMonthLengths = {31, 31, 28, 31, 30, 31, 30,
                                                          31, 31, 30, 31, 30, 31};

    landuseclass() = default;
    explicit landuseclass(int landuseCode) : code(landuseCode) {}

    // --- Plain record values ------------------------------------------------

    const std::string& GetName() const { return name; }
    // The land-use code; on entry 0 of a table the number of land uses.
    int GetCode() const { return code; }
    void SetCode(int value) { code = value; }
    int GetMethod() const { return method; }
    int GetSampleDayCount() const { return sampleDayCount; }
    int GetCellSampleDayDepth() const { return cellSampleDayDepth; }

    // Cells 0..n; cell 0 is the last sample day one year back.
    std::span<const int> GetJulDays() const { return JulDays; }
    // Cell i, or -1 when i is outside 0..n.
    int GetJulDay(int i) const;
    std::span<const double> GetAltDep() const { return AltDep; }
    // Cell i, or 0 when i is outside 0..n.
    double GetAltDepAt(int i) const;
    // Empty unless the method is DynamicPhenology_3.
    std::span<const double> GetForcingThresholds() const { return ForcingThreshold; }
    // Cell i, or -1 when i is outside 0..n or the method is not DynamicPhenology_3.
    double GetForcingThresholdAt(int i) const;

    double GetRootDist() const { return RootDist; }
    double GetHReduDry() const { return HReduDry; }
    double GetTReduWet() const { return TReduWet; }
    double GetLimitReduWet() const { return LimitReduWet; }
    // Interception capacity per unit of leaf area; -1 when not given.
    double GetIntercepCap() const { return IntercepCap; }
    double GetStressFactorDynPhen() const { return StressFactorDynPhen; }

    double GetForcingThresholdStar() const { return forcingThresholdStar; }  // "F*"
    int GetJDReset_TStart() const { return JDReset_TStart; }
    int GetDP1_t1_dorm() const { return DP1_t1_dorm; }
    double GetDP1_T_Bf() const { return DP1_T_Bf; }
    int GetDP2_t0_dorm() const { return DP2_t0_dorm; }
    int GetDP2_t1_dorm() const { return DP2_t1_dorm; }
    double GetDP2_T_Bc() const { return DP2_T_Bc; }
    double GetDP2_T_Bf() const { return DP2_T_Bf; }
    double GetDP2_Par_a() const { return DP2_Par_a; }
    double GetDP2_Par_b() const { return DP2_Par_b; }
    double GetDP2_Offset_1() const { return DP2_Offset_1; }
    double GetDP2_Offset_2() const { return DP2_Offset_2; }
    int GetDP4_t0_dorm() const { return DP4_t0_dorm; }
    int GetDP4_t1_dorm() const { return DP4_t1_dorm; }
    double GetDP4_T0() const { return DP4_T0; }
    double GetDP4_T1() const { return DP4_T1; }
    double GetDP4_Par_a() const { return DP4_Par_a; }
    double GetDP4_Par_b() const { return DP4_Par_b; }
    double GetDP4_T_xylstop() const { return DP4_T_xylstop; }
    int GetDP4_t_xs1() const { return DP4_t_xs1; }
    int GetDP4_SPSLF() const { return DP4_SPSLF; }
    int GetMaxStartJDforDP1() const { return maxStartJDforDP1; }

    // Tillage days: cells 0..count, cell 0 = cell count - 366; count 0 with
    // the single cell -9999 when none are given.
    int GetSoilTillageCount() const { return soilTillageCount; }
    std::span<const int> GetSoilTillage() const { return SoilTillage; }
    // 1 "conserving", 2 "nonconserving", 3 "other".
    int GetSR_cultivation() const { return SR_cultivation; }
    double GetSR_CropDistX() const { return SR_CropDistX; }
    double GetSR_CropDistY() const { return SR_CropDistY; }
    double GetSR_K_ST() const { return SR_K_ST; }
    double GetSR_C_WR() const { return SR_C_WR; }
    void GetSR_rough_coeff1(double& c1, double& c2, double& c3) const;
    void GetSR_rough_coeff2(double& c1, double& c2, double& c3) const;
    double GetNfFreezing() const { return nf_freezing; }
    double GetNfThawing() const { return nf_thawing; }

    int GetStartVegetationPeriodForBalance() const { return StartVegetationPeriodForBalance; }
    int GetStopVegetationPeriodForBalance() const { return StopVegetationPeriodForBalance; }
    int GetJDVegetationResetForBalance() const { return JDVegetationResetForBalance; }
    void SetJDVegetationResetForBalance(int day) { JDVegetationResetForBalance = day; }
    int GetJDVegetationWriteForBalance() const { return JDVegetationWriteForBalance; }
    void SetJDVegetationWriteForBalance(int day) { JDVegetationWriteForBalance = day; }

    int GetInternalParameterMask() const { return internalParameterMask; }
    void SetInternalParameterMask(int mask) { internalParameterMask = mask; }
    // Non-zero when the parameter of `bit` is to be taken from the table.
    int UsesInternalParameter(int bit) const { return internalParameterMask & bit; }
    std::string GetUseInternalParameters() const { return useInternalParameters; }

    // Index of the phenology-start placeholder among the sample days; -1
    // when there is none (DynamicPhenology_1, _2 and _4 only).
    int GetPhenologyStartIndex() const { return phenologyStartIndex; }
    int GetInitialPhenologyStart() const { return initialPhenologyStart; }
    void SetInitialPhenologyStart(int day) { initialPhenologyStart = day; }
    bool GetPhenologyLimitReached() const { return phenologyLimitReached; }
    void SetPhenologyLimitReached(bool reached) { phenologyLimitReached = reached; }

    // --- Attached per-cell grids (owned by the grid pool) -------------------

    // stacks[k][row][column][level], levels 0..depth: the cell's own sample
    // days ("MultipleStartTimes<k>").
    void AttachCellSampleDays(double*** const* stacks, int depth, CellGridExtent extent);
    // grids[k][row][column]: "Pheno_start<k>", "FStar_ForcingThreshold<k>",
    // "SumOfForcingUnits<k>".
    void AttachCellPhenologyStart(double** const* grids, CellGridExtent extent);
    void AttachCellForcingThreshold(double** const* grids, CellGridExtent extent);
    void AttachCellForcingSum(double** const* grids, CellGridExtent extent);

    // --- Dates --------------------------------------------------------------

    // Day of year of a date, February by the Gregorian leap-year rule of the
    // year. A month outside 1..12 or a day outside its month is refused with
    // kDayOfYearFailure (no message).
    static int DayOfYear(int day, int month, int year);
    // DynamicPhenology_1, _2 and _4: sets the phenology limit flag and, when
    // the date lies after maxStartJDforDP1, moves the initial phenology
    // start back accordingly. Other methods: nothing.
    void LimitPhenologyStart(int day, int month, int year);

    // --- Parameters at a day of year or a date -----------------------------
    // A request names the day, the vegetation layer, the cell (row, column;
    // used only to read attached per-cell grids) and the cell's altitude [m].

    double RscAtDay(DiagnosticsLog& log, int day, int layer, int row, int column,
                    double altitude) const;
    double RscAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, int row,
                     int column, double altitude) const;
    double RsInterceptionAtDay(DiagnosticsLog& log, int day, int layer, int row, int column,
                               double altitude) const;
    double RsInterceptionAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                int row, int column, double altitude) const;
    double RsEvaporationAtDay(DiagnosticsLog& log, int day, int layer, int row, int column,
                              double altitude) const;
    double RsEvaporationAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                               int row, int column, double altitude) const;
    double Z0AtDay(DiagnosticsLog& log, int day, int layer, int row, int column,
                   double altitude) const;
    double Z0AtDate(DiagnosticsLog& log, int day, int month, int year, int layer, int row,
                    int column, double altitude) const;
    double LAIAtDay(DiagnosticsLog& log, int day, int layer, int row, int column,
                    double altitude) const;
    double LAIAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, int row,
                     int column, double altitude) const;
    double VCFAtDay(DiagnosticsLog& log, int day, int layer, int row, int column,
                    double altitude) const;
    double VCFAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, int row,
                     int column, double altitude) const;
    // Adds an entry with the cell, layer, altitude, day and land use when the
    // request fails.
    double RootDepthAtDay(DiagnosticsLog& log, int day, int layer, int row, int column,
                          double altitude) const;
    double RootDepthAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, int row,
                           int column, double altitude) const;
    double AlbedoAtDay(DiagnosticsLog& log, int day, int layer, int row, int column,
                       double altitude) const;
    double AlbedoAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, int row,
                        int column, double altitude) const;
    double StemDiameterAtDay(DiagnosticsLog& log, int day, int layer, int row, int column,
                             double altitude) const;
    double StemDiameterAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, int row,
                              int column, double altitude) const;
    double ResidueCoverageAtDay(DiagnosticsLog& log, int day, int layer, int row, int column,
                                double altitude) const;
    double ResidueCoverageAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                 int row, int column, double altitude) const;
    // The n-factor at a day: sample days without altitude correction or
    // phenology start.
    double NFactorAtDay(DiagnosticsLog& log, int day) const;
    double NFactorAtDate(DiagnosticsLog& log, int day, int month, int year) const;

    // Monthly rsc and rs_interception of a one-line land use on a day of a
    // month of a year: exact on the 15th, linear towards the neighbouring
    // month's value.
    double MonthlyRscAtDay(DiagnosticsLog& log, int dayOfMonth, int month, int year) const;
    double MonthlyRsInterceptionAtDay(DiagnosticsLog& log, int dayOfMonth, int month,
                                      int year) const;

    // The day, when it is the sample day that starts (stops) the vegetation
    // period of the balance output, else -1; 0 when the land use names no
    // such sample day.
    int VegetationStartAtDay(DiagnosticsLog& log, int day, int layer, int row, int column,
                             double altitude) const;
    int VegetationStartAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, int row,
                              int column, double altitude) const;
    int VegetationStopAtDay(DiagnosticsLog& log, int day, int layer, int row, int column,
                            double altitude) const;
    int VegetationStopAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, int row,
                             int column, double altitude) const;

    // Where a day falls among the sample days of one cell and layer, which
    // the requests of that day share. A position starts unknown; the first
    // request given it (...At below) works it out, so that the daily update
    // of a cell's parameters corrects the sample days once, not once per
    // parameter.
    struct DayPosition {
        bool known = false;
        const double* cellDays = nullptr;  // the cell's own sample days, when attached
        int interval = 0;                  // index i of the sample day ending the interval
        int shiftedDay = 0;                // the day, 366 less after the last sample day
        int lower = 0;                     // corrected sample days i - 1 and i
        int upper = 0;
    };
    // The requests ...AtDay (RscAt and RsInterceptionAt: ...AtDate, the date
    // also given as `day`, its day of year) at a position of the same cell,
    // layer and day: the same values and the same failures.
    double RootDepthAt(DiagnosticsLog& log, DayPosition& position, int day, int layer, int row,
                       int column, double altitude) const;
    double LAIAt(DiagnosticsLog& log, DayPosition& position, int day, int layer, int row,
                 int column, double altitude) const;
    double VCFAt(DiagnosticsLog& log, DayPosition& position, int day, int layer, int row,
                 int column, double altitude) const;
    double Z0At(DiagnosticsLog& log, DayPosition& position, int day, int layer, int row, int column,
                double altitude) const;
    double RscAt(DiagnosticsLog& log, DayPosition& position, int dayOfMonth, int month, int year,
                 int day, int layer, int row, int column, double altitude) const;
    double RsInterceptionAt(DiagnosticsLog& log, DayPosition& position, int dayOfMonth, int month,
                            int year, int day, int layer, int row, int column,
                            double altitude) const;
    double RsEvaporationAt(DiagnosticsLog& log, DayPosition& position, int dayOfMonth, int month,
                           int year, int day, int layer, int row, int column,
                           double altitude) const;
    double AlbedoAt(DiagnosticsLog& log, DayPosition& position, int day, int layer, int row,
                    int column, double altitude) const;
    int VegetationStartAt(DiagnosticsLog& log, DayPosition& position, int day, int layer, int row,
                          int column, double altitude) const;
    int VegetationStopAt(DiagnosticsLog& log, DayPosition& position, int day, int layer, int row,
                         int column, double altitude) const;

    // The sample days corrected for `altitude`, with the phenology start
    // `phenologyStart` in place of its placeholder, into corrected[0..n]
    // (corrected must hold n + 1 cells). A day outside -1..366 fails with
    // kAltitudeCorrectionFailure.
    void CorrectSampleDays(DiagnosticsLog& log, int phenologyStart, double altitude,
                           std::span<int> corrected) const;
    // Runs CorrectSampleDays and returns the index i of the first corrected
    // sample day not before `day` (1..n), or n + 1 after the last one.
    int FindSampleInterval(DiagnosticsLog& log, int day, int phenologyStart, double altitude,
                           std::span<int> corrected) const;

  private:
    friend class LanduseTableReader;

    // The cell's phenology start for methods 3, 4 and 6; -1 without grids.
    int CellPhenologyStart(DiagnosticsLog& log, int layer, int row, int column) const;
    // The cell's sample days when they are attached (methods 5 and 6), else null.
    const double* CellSampleDays(DiagnosticsLog& log, int layer, int row, int column) const;
    double CellForcingSum(DiagnosticsLog& log, int layer, int row, int column) const;
    // The value of `values` (cells 0..n) at a day for one cell.
    double ValueAtDay(DiagnosticsLog& log, const std::vector<double>& values, int day, int layer,
                      int row, int column, double altitude) const;
    // ValueAtDay at a position, which it works out when still unknown.
    double ValueAtPosition(DiagnosticsLog& log, const std::vector<double>& values,
                           DayPosition& position, int day, int layer, int row, int column,
                           double altitude) const;
    void FindPosition(DiagnosticsLog& log, DayPosition& position, int day, int layer, int row,
                      int column, double altitude) const;
    double ResistanceAtPosition(DiagnosticsLog& log, const std::vector<double>& values,
                                DayPosition& position, int dayOfMonth, int month, int year, int day,
                                int layer, int row, int column, double altitude) const;
    double ValueFromCellSampleDays(DiagnosticsLog& log, const std::vector<double>& values,
                                   const double* q, int day, int layer, int row, int column) const;
    // Monthly values (cells 0..13) of a one-line land use.
    double MonthlyValue(DiagnosticsLog& log, const std::vector<double>& values, int dayOfMonth,
                        int month, int februaryLength) const;
    // A resistance at a day of year: monthly for one-line land uses.
    double ResistanceAtDay(DiagnosticsLog& log, const std::vector<double>& values, int day,
                           int layer, int row, int column, double altitude) const;
    double ResistanceAtDate(DiagnosticsLog& log, const std::vector<double>& values, int day,
                            int month, int year, int layer, int row, int column,
                            double altitude) const;
    // Refuses a request on a record without sample days (entry 0) or
    // without `values` at its sample days (null: sample days only). Inline:
    // every request of the daily update asks it.
    void RequireParameters(DiagnosticsLog& log, const std::vector<double>* values) const {
        const auto cells = static_cast<std::size_t>(sampleDayCount) + 1;
        if (sampleDayCount >= 1 && JulDays.size() == cells && AltDep.size() == cells &&
            (values == nullptr || values->size() == cells) &&
            (method != kDynamicPhenology3 || ForcingThreshold.size() == cells))
            return;
        RefuseParameters(log);
    }
    [[noreturn]] void RefuseParameters(DiagnosticsLog& log) const;
    // Refuses a cell outside `extent` or without data (cellData null).
    void RequireCell(DiagnosticsLog& log, const CellGridExtent& extent, int layer, int row,
                     int column, const void* cellData) const;
    bool UsesPhenologyStart() const;

    std::string name;
    int code = 0;
    int method = 0;
    int sampleDayCount = 0;
    int cellSampleDayDepth = 0;
    int StartVegetationPeriodForBalance = 0;
    int StopVegetationPeriodForBalance = 1000;
    int JDVegetationResetForBalance = 1;
    int JDVegetationWriteForBalance = 0;
    int internalParameterMask = 255;
    std::string useInternalParameters = "11111111";

    double*** const* cellSampleDays = nullptr;
    double** const* cellPhenologyStart = nullptr;
    double** const* cellForcingThreshold = nullptr;
    double** const* cellForcingSum = nullptr;
    CellGridExtent cellSampleDaysExtent;
    CellGridExtent cellPhenologyStartExtent;
    CellGridExtent cellForcingThresholdExtent;
    CellGridExtent cellForcingSumExtent;

    int initialPhenologyStart = 0;
    int phenologyStartIndex = 0;
    // Sample days and the per-sample-day parameters: cells 0..n, cell 0 the
    // last sample day one year back. One-line land uses hold rsc,
    // rs_interception and rs_evaporation per month in cells 0..13 (cell 0
    // December, cell 13 January).
    std::vector<int> JulDays;
    std::vector<double> rsc;              // surface canopy resistance [s/m]
    std::vector<double> rs_interception;  // interception resistance [s/m]
    std::vector<double> rs_evaporation;   // soil evaporation resistance [s/m]
    std::vector<double> Albedo;
    std::vector<double> LAI;               // leaf area index
    std::vector<double> Z0;                // roughness length [m]
    std::vector<double> VCF;               // vegetation coverage fraction
    std::vector<double> RootDepth;         // [m]
    std::vector<double> AltDep;            // shift of the sample day [days/m above 400 m]
    std::vector<double> ForcingThreshold;  // DynamicPhenology_3 only
    double RootDist = 0.0;
    double HReduDry = 0.0;
    double TReduWet = 0.0;
    double LimitReduWet = 0.0;
    double forcingThresholdStar = 0.0;  // "F*"
    int JDReset_TStart = 0;
    int DP1_t1_dorm = 0;
    double DP1_T_Bf = 0.0;
    int DP2_t0_dorm = 0;
    int DP2_t1_dorm = 0;
    double DP2_T_Bc = 0.0;
    double DP2_T_Bf = 0.0;
    double DP2_Par_a = 0.0;
    double DP2_Par_b = 0.0;
    double DP2_Offset_1 = 0.0;
    double DP2_Offset_2 = 0.0;
    int DP4_t0_dorm = 0;
    int DP4_t1_dorm = 0;
    double DP4_T0 = 0.0;
    double DP4_T1 = 0.0;
    double DP4_Par_a = 0.0;
    double DP4_Par_b = 0.0;
    double DP4_T_xylstop = 0.0;
    int DP4_t_xs1 = 0;
    int DP4_SPSLF = 0;
    int maxStartJDforDP1 = 0;
    bool phenologyLimitReached = false;
    double StressFactorDynPhen = 0.0;
    double IntercepCap = -1.0;
    std::vector<int> SoilTillage;
    int soilTillageCount = 0;
    int SR_cultivation = 0;
    std::vector<double> SR_StemDiameter;
    std::vector<double> SR_ResidCovrg;
    double SR_CropDistX = 0.0;
    double SR_CropDistY = 0.0;
    double SR_K_ST = 0.0;
    double SR_C_WR = 0.0;
    std::array<double, 4> SR_rough_coeff1{};  // cells 1..3
    std::array<double, 4> SR_rough_coeff2{};
    std::vector<double> nFactor;  // "n-factor"
    double nf_freezing = 0.0;
    double nf_thawing = 0.0;
};

// The land-use table: entries 0..n (entry 0 the header).
using LanduseTable = std::vector<landuseclass>;

// The record index named by a cell value of a land-use layer grid: the value
// cut to an integer when that is 1..count; 0 otherwise (an empty layer,
// nodata, a value below nodata, a value outside the table). Inline: cell
// loops ask it per cell and layer.
inline int LanduseTableIndex(double cellValue, int landuseCount) {
    if (!(cellValue >= 1.0) || !(cellValue < static_cast<double>(landuseCount) + 1.0)) return 0;
    return static_cast<int>(cellValue);
}
// The same against a table's header entry 0 (null table: 0).
inline int LanduseTableIndex(double cellValue, const landuseclass* table) {
    return table == nullptr ? 0 : LanduseTableIndex(cellValue, table[0].GetCode());
}

// The irrigation set-up of model variants above 1: the switch of
// "[irrigation]", the table "[irrigation_table]" and the check of the code
// grid "irrigation_codes" against it.
//
// "[irrigation_table]": the number of entries n, then per entry
//   <code> <name> <method> <origin>
// followed by, for method 4, the minimum ratio of real to potential
// evapotranspiration, for every other method psi_dry and psi_wet, and then
//   method 1: the number of dates, then month day amount per date;
//   method 2: on the rest of the line one or more rules
//     starting from MM DD with XX mm to MM DD with YY mm every ZZ day
//     starting from MM DD with XX mm AA times every ZZ days
//   separated by ";".
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class DiagnosticsLog;
class modelobject;

// Failure codes of the irrigation set-up.
inline constexpr int kIrrigationTableFailure = 29;
inline constexpr int kIrrigationCodeFailure = 31;
// Longest irrigation name.
inline constexpr std::size_t kMaxIrrigationNameLength = 50;
// Longest rule line of method 2.
inline constexpr std::size_t kMaxIrrigationRuleLength = 1200;
// Suctions of method 4 [m]: fixed, the ratio steers the irrigation.
inline constexpr double kRatioMethodPsiDry = 20.0;
inline constexpr double kRatioMethodPsiWet = 3.45;

// One entry of the irrigation table. Entry 0 holds the number of entries in
// its code.
class irrigationclass {
  public:
    enum Method : int { kSchedule = 1, kScheduleRules = 2, kSuctionControl = 3, kRatioControl = 4 };

    int code = 0;
    std::string name;  // at most 50 characters
    int method = 0;
    int origin = 0;
    double psi_dry = 0.0;         // suction at which irrigation starts [m]
    double psi_wet = 0.0;         // suction at which irrigation ends [m]
    double minRatio = 0.0;        // min(ETR/ETP) at which irrigation starts (method 4)
    int count = 0;                // schedule entries
    std::vector<long> months;     // 1..count
    std::vector<long> days;       // 1..count
    std::vector<double> amounts;  // 1..count [mm]
};

using IrrigationTable = std::vector<irrigationclass>;

// Reads the switch of the required section "[irrigation]" and, when it is
// on, the required table "[irrigation_table]", with `setup`'s section search
// on its compiled control file `file`. Model variants up to 1 read nothing.
// `daysPerMonth` is the set-up's table (entries 1..12). `irrigationSwitch`
// gets the switch (left unchanged for variant 1 and below).
IrrigationTable ReadIrrigationTable(modelobject& setup, std::FILE* file, DiagnosticsLog& log,
                                    int modelVariant, const std::array<int, 13>& daysPerMonth,
                                    int& irrigationSwitch);

// Reads `count` entries from `file` into entries 1..count.
IrrigationTable ReadIrrigationEntries(DiagnosticsLog& log, std::FILE* file, int count,
                                      const std::array<int, 13>& daysPerMonth);

// Appends the events of the rule line `rules` of entry `entryNumber`.
void ParseIrrigationRules(DiagnosticsLog& log, std::string_view rules, int entryNumber,
                          const std::array<int, 13>& daysPerMonth, irrigationclass& entry);

// Writes the rule error of entry `entryNumber` and throws kIrrigationTableFailure.
[[noreturn]] void RaiseIrrigationRuleError(DiagnosticsLog& log, int entryNumber);

// The model grid the code check works on.
struct CodeGridGeometry {
    double** zoneGrid = nullptr;  // a cell is in the model area where it is above nodata
    int nrows = 0;
    int ncols = 0;
    double nodata = -9999.0;
};

// Checks the codes of pool grid `gridIndex` ("irrigation_codes"; 0: no grid,
// nothing is done) against the table and renumbers them to entry numbers.
void check_irrig_Codes(modelobject& setup, DiagnosticsLog& log, int gridIndex,
                       const IrrigationTable& table, const CodeGridGeometry& geometry);

// Sets every cell of `grid` whose code in `original` is the code of entry k
// to k.
void RenumberIrrigationCodes(DiagnosticsLog& log, double** grid, double** original,
                             const IrrigationTable& table, const CodeGridGeometry& geometry);

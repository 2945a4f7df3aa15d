// The grid pool: the table through which the objects of a run share grids by
// name. Entry 0 is never used; entry 1 is the zone grid ("[zone_grid]"),
// entry 2 the elevation model ("[elevation_model]"); the pool is filled from
// entry 1 upward without gaps, and every lookup ends at the first gap.
#pragma once

#include <optional>
#include <string>

#include "framework/memory_handling.h"
#include "framework/zone_structure.h"

class zonalstatistic;

// Entries 0..1000; grids live in entries 1..kMaxGridIndex.
inline constexpr int kGridPoolSize = 1001;
inline constexpr int kMaxGridIndex = 999;
// Failure codes: no free pool entry; a required grid is missing.
inline constexpr int kPoolFullFailure = 12;
inline constexpr int kGridMissingFailure = 33;

// The four digits of a write code.
struct WriteCodeDigits {
    int writeMode = 0;      // ones: when the grid itself is written
    int sumPeriod = 0;      // tens: sum or mean period
    int extremes = 0;       // hundreds: 1 minimum, 2 maximum, 3 both
    int vegPeriodMode = 0;  // thousands: vegetation-period aggregation
    bool keepMin = false;   // hundreds digit 1 or 3
    bool keepMax = false;   // hundreds digit 2 or 3
};
WriteCodeDigits DecomposeWriteCode(int writeCode);

// One named grid of the pool. Text fields that may be absent are optional
// (absent = the original's null buffer); the aggregation grids are owned by
// the entry and freed when it is released or registered again.
struct GridPoolEntry {
    double** data = nullptr;              // the 2-d grid, owned by the registering object
    GridStorage sumGrid;                  // sum or mean aggregate (tens digit)
    GridStorage minGrid;                  // minimum (hundreds digit 1 or 3)
    GridStorage maxGrid;                  // maximum (hundreds digit 2 or 3)
    double*** stack = nullptr;            // 3-d grid, owned by the registering object
    int levelCount = 1;                   // stack levels
    std::optional<std::string> fileName;  // absent = entry free
    std::string sumFileName;              // name base of the sum or mean outputs
    std::string minFileName;
    std::string maxFileName;
    std::optional<std::string> name;  // the lookup key
    int writeMode = 0;                // ones digit of the write code
    int sumPeriod = 0;                // tens digit
    int keepMin = 0;
    int keepMax = 0;
    int minMaxStarted = 0;      // 1 once minGrid and maxGrid hold values
    int fillcode = 0;           // nodata fill mode of a standard grid
    int noLevelCopy = 0;        // 0: a stack entry copies level 1 into its 2-d grid
    double stepCount = 1.0;     // aggregated calls since the last period output
    int vegPeriodMode = 0;      // thousands digit
    GridStorage vegPeriodGrid;  // vegetation-period aggregate
    std::string vegPeriodFileName;
    int vegPeriodWritePending = 0;
    int vegPeriodResetPending = 0;
    double** vegStartGrid = nullptr;  // cached pool grids of the entry's layer
    double** vegStopGrid = nullptr;
    double** vegDurationGrid = nullptr;
    int periodCount = -1;       // periodic re-read: every periodCount units
    int periodCounter = -1;     // elapsed units
    int periodStep = 0;         // step within the unit at which the grid is re-read
    int stepCounter = 0;        // steps within the current unit
    int lastTimeValue = 0;      // hour, day, month or year of the previous step
    int lastTimeValueCopy = 0;  // set together with lastTimeValue; not read
    std::string periodicityUnit;
    std::string timedFileName;  // time-stamped name of the periodic re-read
    bool persistent = true;
    bool restorePending = false;
    double** savedData = nullptr;  // first-read copy of a non-persistent periodic grid
    int persistSteps = 0;
    int persistCounter = 0;
    double defaultValue = 0.0;           // fill value for reading
    std::optional<std::string> outname;  // name under which the grid itself is written
    int statcode = 0;
    std::optional<std::string> statfile;  // present = the grid has zonal statistics
    ZoneTable zoneTable = nullptr;
    zonalstatistic* statistics = nullptr;
    double** zoneGrid = nullptr;
    ZoneIndexMap zoneIndex = nullptr;
    int readcode = 1;
    int outnameOwned = 0;  // 1 when RegisterGrid made the outname
    long stampRepeat = 0;  // repeat counter of a time stamp
    long stampYear = 0;
    long stampMonth = 0;
    long stampDay = 0;
    long stampHour = 0;
    long firstRow = 0;  // row range of the registration and the aggregates
    long lastRow = 0;

    // True when the entry carries the name `key`.
    bool HasName(const std::string& key) const { return name && *name == key; }
};

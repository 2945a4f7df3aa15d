/*
 * Supplies the base services that derived model objects share: one control-file handle, date
 * arithmetic, path completion, running statistics and error reporting. The control path stored at
 * construction is what OpenControlFile opens, and the handle lives until the next open, an
 * explicit close or the destructor. Failures are written to the diagnostics log and then thrown as
 * plain int codes. Statistics work as a cycle on shared members: ResetStatistics, one
 * AccumulateStatistics per value, then GetStatistics, so one object can gather only one set at a
 * time.
 */
#include "framework/modelobject.h"

#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <new>

#include "framework/diagnostics_log.h"

modelobject::modelobject(DiagnosticsLog& diagnostics, const std::string& controlPath,
                         int /*unused*/, bool asciiFlag, bool doubleFlag, const char* inputDir,
                         const char* outputDir, const long* cellCounts,
                         const InstanceExchangeList* list1, const InstanceExchangeList* list2,
                         int unitFlag, const ResponseUnitRecord* units)
    : memory_handling(diagnostics),
      writeAsciiGrids(asciiFlag),
      writeDoubleGrids(doubleFlag),
      instanceCellCounts(cellCounts),
      exchangeList1(list1),
      exchangeList2(list2),
      responseUnitFlag(unitFlag),
      responseUnits(units) {
    // The strings are assigned here and not in the initializer list so that a failed allocation
    // reaches this handler. The pointer arguments above are stored as they are, so what they point
    // to must outlive the object's use of it.
    try {
        controlFilePath = controlPath;
        if (inputDir != nullptr) inputDirectory = inputDir;
        if (outputDir != nullptr) outputDirectory = outputDir;
    } catch (const std::bad_alloc&) {
        RaiseMemoryError(1);
    }
}

modelobject::~modelobject() { CloseControlFile(); }

bool modelobject::OpenControlFile(const char* mode) {
    CloseControlFile();
    controlFile = std::fopen(controlFilePath.c_str(), mode);
    return controlFile != nullptr;
}

void modelobject::CloseControlFile() {
    if (controlFile != nullptr) {
        std::fclose(controlFile);
        // The null marks the file as closed, which lets the destructor or a reopening call this
        // again without a double fclose.
        controlFile = nullptr;
    }
}

void modelobject::WriteModelLog(const std::string& message) {
    if (processNumber != 0) return;
    char fileName[32];
    std::snprintf(fileName, sizeof fileName, "modell_%d.log", processNumber);
    // Opened and closed per message, so each entry has left the stdio buffer before the run goes
    // on. If the file cannot be opened, the message is dropped silently.
    std::FILE* file = std::fopen(fileName, "a");
    if (file == nullptr) return;
    const std::time_t now = std::time(nullptr);
    char timeText[32] = "";
    // ctime's fixed-width text, which ends with its own newline.
    if (ctime_r(&now, timeText) == nullptr) timeText[0] = '\0';
    std::fputs(timeText, file);
    std::fputs(": ", file);
    std::fputs(message.c_str(), file);
    std::fputc('\n', file);
    std::fclose(file);
}

void modelobject::SetEndDate(long year, long month, long day, long hour) {
    endYear = year;
    endMonth = month;
    endDay = day;
    endHour = hour;
    endDateKey = DateKey(year, month, day, hour);
}

long modelobject::DateKey(long year, long month, long day, long hour) const {
    // Each weight exceeds the largest sum of the lower ones, so keys sort like dates: 28 February
    // 2001 23 h gives 186115523, 1 March 0 h gives 186116500. The gap of 977 shows that
    // differences are not hours.
    return year * kYearMultiplier + month * kMonthMultiplier + day * kDayMultiplier +
           hour * kHourMultiplier;
}

int modelobject::DayOfYear(long day, long month) const {
    long result = day;
    // Capped at 12 to stay inside the table. 1 March gives 1 + 31 + 28 = 60, and so does 29
    // February; for month 1 the loop does not run.
    const long lastFullMonth = month > 12 ? 12 : month - 1;
    for (long m = 1; m <= lastFullMonth; ++m) result += daysPerMonth[static_cast<std::size_t>(m)];
    return static_cast<int>(result);
}

double modelobject::InterpolateLinear(double x1, double y1, double x2, double y2, double x) const {
    // Avoids a division by zero. An x outside x1..x2 is not clamped but extrapolated.
    if (x2 == x1) return y1;
    return (x - x1) / (x2 - x1) * y2 + (x2 - x) / (x2 - x1) * y1;
}

void modelobject::ReleaseModule() {
    log << "DEBUG: deleting module " << name << "[end-entry]";
    // Swapping with a temporary gives the storage back, which clear() need not do. The name goes
    // only after the log line above has used it.
    std::string().swap(name);
    std::string().swap(controlFilePath);
    std::string().swap(lineBuffer);
    std::string().swap(sectionHeader);
}

void modelobject::RaiseControlFileError(const std::string& what, const std::string& where) {
    // The texts are joined as they are: an object name runs into "not found!".
    log << "FATAL: error in control file, " << what << "; " << where << "not found!"
        << "[end-entry]";
    throw kControlFileFailure;
}

void modelobject::RaiseWriteError(const std::string& fileName, int code) {
    log << "FATAL: write error " << fileName << " ! (" << code << ")"
        << "[end-entry]";
    throw kWriteFailure;
}

void modelobject::RaiseReadError(const std::string& fileName, int code) {
    log << "FATAL: read error " << fileName << " ! (" << code << ")"
        << "[end-entry]";
    throw kReadFailure;
}

namespace {

// The user's home directory, or null when it cannot be told.
const char* HomeDirectory(std::string& storage) {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no limit; 16384 bytes are taken then.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* result = nullptr;
    // A user without an entry yields return code 0 with a null result, so both are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
        result == nullptr || result->pw_dir == nullptr)
        return nullptr;
    // pw_dir points into the local buffer, so the text must move to the caller's storage before
    // returning.
    storage = result->pw_dir;
    return storage.c_str();
}

}  // namespace

bool ExpandHomeDirectory(std::string& path) {
    if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/')) return false;
    // The C file functions do not expand "~", so it is done here.
    std::string storage;
    const char* home = HomeDirectory(storage);
    if (home == nullptr) return false;
    // Only the "~" is cut, the slash stays: "~/run" with home "/home/a" becomes "/home/a/run".
    path = std::string(home) + path.substr(1);
    return true;
}

void modelobject::PrefixDirectory(const char* directory, std::string& path) {
    std::string joined;
    if (!path.empty() && path[0] == '~' && (path.size() == 1 || path[1] == '/')) {
        joined = path;
        // With no home directory found, path keeps its "~" and no failure is raised.
        if (!ExpandHomeDirectory(joined)) return;
    } else {
        if (directory == nullptr || (!path.empty() && (path[0] == '/' || path[0] == '~'))) return;
        // No separator is inserted, so the directory must bring its own final slash: "out" and
        // "a.grd" would give "outa.grd".
        joined = std::string(directory) + path;
    }
    if (joined.size() > kMaxPathLength) {
        log << "FATAL: file name too long (max. " << static_cast<int>(kMaxPathLength)
            << " characters): " << joined << "[end-entry]";
        throw kControlFileFailure;
    }
    path = std::move(joined);
}

void modelobject::PrefixDirectory(const std::optional<std::string>& directory, std::string& path) {
    PrefixDirectory(directory ? directory->c_str() : nullptr, path);
}

void modelobject::ResetStatistics(double threshold) {
    statThreshold = threshold;
    statCount = 0.0;
    statMinimum = 0.0;
    statMaximum = 0.0;
    statSum = 0.0;
    statSumSquares = 0.0;
    statHasValue = false;
}

void modelobject::AccumulateStatistics(double value, double weight) {
    // Written as a negation so that NaN is rejected too. With threshold -9999, a value of -9998 is
    // skipped and -9997.5 counts.
    if (!(value > statThreshold + 1.0)) return;
    statCount += weight;
    statSum += value * weight;
    statSumSquares += value * value * weight;
    // Minimum and maximum start from the first accepted value, whatever its
    // weight (fractional cell weights never make the count exactly 1).
    if (!statHasValue) {
        statMinimum = value;
        statMaximum = value;
        statHasValue = true;
    } else if (value < statMinimum) {
        statMinimum = value;
    } else if (value > statMaximum) {
        statMaximum = value;
    }
}

void modelobject::GetStatistics(double& count, double& minimum, double& maximum, double& sum,
                                double& mean, double& standardDeviation) const {
    count = statCount;
    minimum = statMinimum;
    maximum = statMaximum;
    sum = statSum;
    mean = statCount > 0.0 ? statSum / statCount : -9999.0;
    // The count is a sum of weights, not of calls: three values of weight 0.5 give 1.5 and
    // therefore -9999.
    if (statCount > 2.0) {
        // Computed from the running sums, so no values need to be kept: 2, 4 and 6 with weight 1
        // give (56 - 144 / 3) / 2 = 4, a deviation of 2.
        const double variance =
            (statSumSquares - statSum * statSum / statCount) / (statCount - 1.0);
        // A variance that rounding made zero or negative is given as it is.
        standardDeviation = variance > 0.0 ? std::sqrt(variance) : variance;
    } else {
        standardDeviation = -9999.0;
    }
}

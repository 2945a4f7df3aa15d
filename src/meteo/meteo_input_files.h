// Records of the meteorological input files and the small rules every
// reader of them shares: the date key, the century rules of the years and
// the validity bound of station values.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// One data row of a station file: its date as written (the century rule is
// applied when the record is taken) and one value per station.
struct StationRecord {
    long year = 0;
    long month = 0;
    long day = 0;
    long hour = 0;
    double* values = nullptr;  // entries 1..stationCount, in the block's storage
    long line = 0;             // line of the file the row begins on
};

// One record of a regression file: its date and the eleven coefficients in
// entries 1..11 (entry 0 holds nothing).
struct RegressionRecord {
    long year = 0;
    long month = 0;
    long day = 0;
    long hour = 0;
    std::array<double, 12> values{};
};

// Records of a station file in memory: records 1..capacity share one block
// of values, (stationCount + 1) doubles per record.
struct StationBlock {
    std::vector<StationRecord> records;  // entry 0 unused
    std::vector<double> storage;
};

namespace meteo_files {

// Bytes of record storage a station block holds at most.
inline constexpr long kStationBlockBytes = 2097152;
// Records of a regression block.
inline constexpr long kRegressionBlockCapacity = 16384;
// Bytes of one record of a binary regression file: 4 integers, 11 values.
inline constexpr int kBinaryRegressionRecordBytes = 120;

// Records per station block for `stationCount` stations (at least 1).
inline long StationBlockCapacity(long stationCount) {
    const long bytes = (stationCount + 1) * 8 + 32;
    const long capacity = kStationBlockBytes / bytes;
    return capacity < 1 ? 1 : capacity;
}

// year * 93000 + month * 7750 + day * 250 + hour. The parts are bounded
// first, so that dates read from damaged files cannot overflow; every date a
// file can sensibly hold keeps its order.
inline long DateKey(long year, long month, long day, long hour) {
    constexpr long kBound = 1000000000000L;
    const auto bounded = [](long v) { return v > kBound ? kBound : (v < -kBound ? -kBound : v); };
    return bounded(year) * 93000 + bounded(month) * 7750 + bounded(day) * 250 + bounded(hour);
}

// Years of station files and grid lists: up to 99 they count from 1900.
inline long StationYear(long year) { return year <= 99 ? year + 1900 : year; }
// Years of regression files: up to 999 they count from 1900.
inline long RegressionYear(long year) { return year <= 999 ? year + 1900 : year; }

// Hours from 1 January 1970, hour 0, to the date (proleptic Gregorian
// calendar); hour 24 is hour 0 of the next day. kNoDate for a date no
// calendar has (month, day or hour out of range).
inline constexpr long kNoDate = -(1L << 62);
inline long AbsoluteHour(long year, long month, long day, long hour) {
    if (year < -1000000 || year > 1000000 || month < 1 || month > 12 || day < 1 || hour < 0 ||
        hour > 24)
        return kNoDate;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    constexpr long kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (day > kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0)) return kNoDate;
    // Days from the civil date: years counted from March, so that the leap
    // day ends a year.
    const long y = month <= 2 ? year - 1 : year;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yearOfEra = y - era * 400;
    const long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const long days = era * 146097 + dayOfEra - 719468;
    return days * 24 + hour;
}

// A station value is valid strictly inside (-bound, bound); NaN is not.
inline bool IsValidStationValue(double value, double bound) {
    return value > -bound && value < bound;
}

}  // namespace meteo_files

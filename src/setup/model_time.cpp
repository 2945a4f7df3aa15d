/*
 * Turns the start and end dates of a run into valid calendar dates: years are completed first,
 * then months and at last days are limited, since a day's limit depends on both.
 */
#include "setup/model_time.h"

#include <cstddef>

namespace {

// 99 becomes 1999, while 1000 stays as it is.
long CompleteYear(long year) { return year <= 999 ? year + 1900 : year; }

long ClampMonth(long month) {
    if (month < 1) return 1;
    return month > 12 ? 12 : month;
}

long ClampDay(long day, long month, const std::array<int, 13>& daysPerMonth) {
    // The month is used as an index, so it must already lie in 1..12.
    const long length = daysPerMonth[static_cast<std::size_t>(month)];
    if (day < 1) return 1;
    return day > length ? length : day;
}

}  // namespace

bool IsGregorianLeapYear(long year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

void CorrectModelTime(ModelTime& time, std::array<int, 13>& daysPerMonth) {
    time.startYear = CompleteYear(time.startYear);
    time.endYear = CompleteYear(time.endYear);
    time.startMonth = ClampMonth(time.startMonth);
    time.endMonth = ClampMonth(time.endMonth);
    daysPerMonth[2] = IsGregorianLeapYear(time.endYear) ? 29 : 28;
    time.endDay = ClampDay(time.endDay, time.endMonth, daysPerMonth);
    time.startDay = ClampDay(time.startDay, time.startMonth, daysPerMonth);
}

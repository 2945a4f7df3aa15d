// The model time of "[model_time]": start and end of the run, completed and
// limited to valid calendar values.
#pragma once

#include <array>

// Start and end of the run as read, one value per line in this order.
struct ModelTime {
    long startHour = 0;
    long startDay = 0;
    long startMonth = 0;
    long startYear = 0;
    long endHour = 0;
    long endDay = 0;
    long endMonth = 0;
    long endYear = 0;
};

// Gregorian rule: divisible by 4 and not by 100, or divisible by 400.
bool IsGregorianLeapYear(long year);

// Completes two-digit years (999 and below get 1900 added), limits the
// months to 1..12, sets February of `daysPerMonth` (entries 1..12) from the
// end year and limits the days to 1..the length of their month. Both
// dates use that table, so the start's February follows the end year too.
// Hours are kept as they are. Silent: the users' files rely on these
// corrections.
void CorrectModelTime(ModelTime& time, std::array<int, 13>& daysPerMonth);

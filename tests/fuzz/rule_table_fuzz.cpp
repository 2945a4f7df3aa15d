// Fuzz target of the rule-table reader: the input is the body of a rule
// section (the row and column keys, the rows, the column options); the
// table read from it is looked up over the year and over its keys.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "routing/rule_tables.h"

namespace {

// Looks the table up on days and volumes in and beyond its keys.
double LookUps(const RuleTable& table) {
    double sum = 0.0;
    std::vector<double> volumes = {-1.0, 0.0, 1e300};
    for (int j = 1; j <= table.n && j <= 50; ++j) {
        const double key = table.rowKeys[static_cast<std::size_t>(j)];
        volumes.push_back(key);
        volumes.push_back(key + 0.5);
    }
    for (int day : {-5, 0, 1, 59, 182, 365, 366, 400}) {
        const ColumnWeights w = WeighColumns(table, day);
        for (double x : volumes) {
            sum += LookUpRows(table, w, x);
            sum += ReservoirRowOutflow(table, w, x, true, 1.0);
            sum += LakeOverTopOutflow(table, w, x);
        }
    }
    for (int c = 1; c <= table.m && c <= 50; ++c) {
        const long days = table.weekDays[static_cast<std::size_t>(c)];
        for (long hour = 0; hour <= 24; hour += 6)
            sum += WeekDayListed(days, RuleWeekDay(2001, 3, 5, hour)) ? 1.0 : 0.0;
        const auto i = static_cast<std::size_t>(c);
        sum += table.targetCap[i] + table.startHour[i] + table.stopHour[i];
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text = "[rules]\n";
    text.append(reinterpret_cast<const char*>(data), size);
    const std::string path = quelmo_fuzz::WriteInput(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), "rules.ctl");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return 0;
    RuleTable table;
    std::string message;
    const bool read = ReadRuleTable(file, "[rules]", table, message);
    std::fclose(file);
    volatile double sum = 0.0;
    if (read) sum = sum + LookUps(table);
    return 0;
}

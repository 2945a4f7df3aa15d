// The statistics registry: one table per run through which the latest row of
// every statistics file can be read by other components (the routing writes
// its gauge values through it).
#pragma once

#include <memory>
#include <string>
#include <vector>

// One registered statistics row. The column arrays are 1-based (element 0
// unused) with the total in the last column; they are shared with the
// statistics object that registered them, so the entry always shows the
// object's latest completed row and stays valid after the object is gone.
struct StatisticsRegistryEntry {
    // Date of the last completed row.
    long year = 0;
    long month = 0;
    long day = 0;
    long hour = 0;
    // Number of columns (zone columns and the total; 2 when there is only the total).
    long columnCount = 0;
    std::shared_ptr<double[]> values;  // the last completed row, total included
    std::shared_ptr<double[]> work;    // zeroed by the header, free for the readers
    std::shared_ptr<double[]> areas;   // relative area of each zone column, 1.0 for the total
    std::string label;                 // "<description>_submodel:<module name>"
    std::shared_ptr<long[]> codes;     // zone code of each zone column, 0 for the total

    // An entry is free while it holds no values.
    bool IsFree() const { return values == nullptr; }
};

// The run's registry: kUsableEntries entries taken in index order and never
// given back during the run, plus one spare entry. Constructors receive
// Entries() and Size().
class StatisticsRegistry {
  public:
    static constexpr int kUsableEntries = 200;

    StatisticsRegistry() : entries(kUsableEntries + 1) {}

    StatisticsRegistryEntry* Entries() { return entries.data(); }
    int Size() const { return kUsableEntries; }
    StatisticsRegistryEntry& operator[](int index) { return entries.at(index); }

  private:
    std::vector<StatisticsRegistryEntry> entries;
};

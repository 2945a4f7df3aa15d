// Record stepping of the routing's time-series readers.
#pragma once

#include "framework/time_series_file.h"

// Moves the reader to its next record; false when there is none to stand
// on: past the end of the data (state 4), or at a row that cannot be read
// (state 5, which the reader keeps rather than end the data).
inline bool StepSeriesReader(TimeSeriesFile& reader) {
    if (reader.GetPosition() >= reader.ChunkSize() - 1 &&
        reader.GetState() != kTimeSeriesMoreData) {
        reader.Advance();
        return false;
    }
    reader.Advance();
    return reader.GetPosition() >= 0 && reader.GetPosition() < reader.ChunkSize();
}

// A year below 1000 counts from 1900.
inline long FullSeriesYear(int year) { return year < 1000 ? year + 1900L : year; }

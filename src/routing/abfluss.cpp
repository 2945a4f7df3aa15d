#include "routing/abfluss.h"

void abflussmodellklasse::InitLakeGrids() {}

void abflussmodellklasse::SetSubbasinRunoff(double** runoff) {
    if (flowControl != 0) subbasinRunoff = runoff;
}

void abflussmodellklasse::InitRouting() {}

void abflussmodellklasse::SetRiverflowTable(double** /*table*/) {}

void abflussmodellklasse::ReadStorageSection(const char* /*fileName*/, int /*readMode*/) {}

void abflussmodellklasse::FlushBuffers() {}

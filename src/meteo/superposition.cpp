#include "meteo/superposition.h"

void RegionalSuperposition::WriteStatistics() {}

void RegionalSuperposition::FlushBuffers() {}

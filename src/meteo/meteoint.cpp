#include "meteo/meteoint.h"

meteointerpol::meteointerpol(int& error, DiagnosticsLog& /*diagnostics*/,
                             StatisticsRegistryEntry* /*registry*/, int /*registrySize*/,
                             const std::string& inputName, const ModuleArguments& /*args*/,
                             int result)
    : name(inputName), resultIndex(result) {
    error = 0;
}

void meteointerpol::SetSearchRadiusWarnings(int enabled) { searchRadiusWarnings = enabled; }

void meteointerpol::SetIntervalEndShift(double hours) { intervalEndShift = hours; }

void meteointerpol::GetCurrentDate(long& hour, long& day, long& month, long& year) const {
    hour = day = month = year = -9999;
}

void meteointerpol::ComputeEDR(int /*reserved*/) {}

void meteointerpol::Interpolate(long /*hour*/, long /*day*/, long /*month*/, long /*year*/) {}

void meteointerpol::WriteResultGrid() {}

void meteointerpol::ReadNextRecord() {}

int meteointerpol::IsFinished() const { return 1; }

void meteointerpol::SetEndToCurrentDate() {}

void meteointerpol::FlushBuffers() {}

void meteointerpol::ReleaseModule() {}

void meteointerpol::SetGifGeoreference(double** /*mask*/, double /*originX*/, double /*originY*/,
                                       double /*cellSize*/) {}

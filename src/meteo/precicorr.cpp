#include "meteo/precicorr.h"

void precicorrclass::CorrectStationData() {}

void precicorrclass::CorrectGrids() {}

void precicorrclass::SetMaxElevation(double elevation) { maxElevation = elevation; }

void precicorrclass::ReleaseModule() {}

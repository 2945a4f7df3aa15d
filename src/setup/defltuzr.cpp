#include "setup/defltuzr.h"

void defaultini::ReadPeriodicGrids(long /*hour*/, long /*day*/, long /*month*/, long /*year*/,
                                   int /*stepLength*/) {}

void defaultini::UpdateVegetationParameters(long /*hour*/, long /*day*/, long /*month*/,
                                            long /*year*/, int /*stepLength*/,
                                            double** /*soilStorageOld*/,
                                            double** /*saturatedSoilPartition*/,
                                            double** /*inactiveFieldCapacity*/,
                                            double** /*inactiveSoilMoisture*/) {}

void defaultini::WriteSetupGrids(long /*hour*/, long /*day*/, long /*month*/, long /*year*/) {}

void defaultini::WriteVariableGrids(long /*hour*/, long /*day*/, long /*month*/, long /*year*/) {}

void defaultini::BeginStatisticsStep(long /*hour*/, long /*day*/, long /*month*/, long /*year*/) {}

void defaultini::AddStatisticsValues(long /*hour*/, long /*day*/, long /*month*/, long /*year*/) {}

void defaultini::EndStatisticsStep(long /*hour*/, long /*day*/, long /*month*/, long /*year*/) {}

void defaultini::FlushBuffers() {}

void defaultini::SetEndDate(long /*year*/, long /*month*/, long /*day*/, long /*hour*/) {}

void defaultini::ReleaseModule() {}

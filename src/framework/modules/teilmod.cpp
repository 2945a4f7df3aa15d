#include "framework/modules/teilmod.h"

void teilmodellklasse::TimeStep(long /*hour*/, long /*day*/, long /*month*/, long /*year*/) {}

void teilmodellklasse::ReleaseModule() {}

void teilmodellklasse::InitTracers(int& error, int /*tracerCount*/, tracerclass* /*tracers*/,
                                   StatisticsRegistryEntry* /*registry*/, int /*registrySize*/) {
    error = 0;
}

void teilmodellklasse::FreeTracers() {}

void teilmodellklasse::SetEndDate(long year, long month, long day, long hour) {
    endYear = year;
    endMonth = month;
    endDay = day;
    endHour = hour;
}

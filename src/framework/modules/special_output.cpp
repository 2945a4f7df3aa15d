#include "framework/modules/special_output.h"

void SpecialOutputClass::CollectStepValues(long /*hour*/, long /*day*/, long /*month*/,
                                           long /*year*/, int /*instance*/, int /*reserved*/) {}

void SpecialOutputClass::FlushBuffers() {}

// Point output module "special_output": values of pool grids at chosen
// points, written each step into point output files.
#pragma once

#include "framework/modules/teilmod.h"

class SpecialOutputClass : public teilmodellklasse {
  public:
    // Collects the values of the step at every output point.
    virtual void CollectStepValues(long hour, long day, long month, long year, int instance,
                                   int reserved);
    // Appends the buffered rows to the point output files.
    virtual void FlushBuffers();
};

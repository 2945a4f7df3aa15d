// Point output module "special_output": values of pool grids at chosen
// points, written each step into point output files.
#pragma once

#include "framework/modules/teilmod.h"

class SpecialOutputClass : public teilmodellklasse {
  public:
    // Reads the module's section "[special_output]", which may be missing (the
    // module is then off); failures go to `error`.
    SpecialOutputClass(int& error, DiagnosticsLog& diagnostics, StatisticsRegistryEntry* registry,
                       int registrySize, const ModuleArguments& args, int extra);
    // Collects the values of the step at every output point.
    virtual void CollectStepValues(long hour, long day, long month, long year, int instance,
                                   int reserved);
    // Appends the buffered rows to the point output files.
    virtual void FlushBuffers();
};

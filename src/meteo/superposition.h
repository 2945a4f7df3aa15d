// Superposition of the interpolation results by regions.
#pragma once

#include "framework/modules/teilmod.h"

class RegionalSuperposition : public teilmodellklasse {
  public:
    // Statistics of all superposition entities.
    virtual void WriteStatistics();
    virtual void FlushBuffers();
};

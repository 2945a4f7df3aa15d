// Infiltration (module "infiltration_model"); the same object is the soil model.
#pragma once

#include "water/bodenmod.h"

class infiltrationsmodellklasse : public bodenmodellklasse {
  public:
    // Its own statistics buffers, then those of the soil model.
    virtual void FlushBuffers();
};

#include "water/infilt.h"

void infiltrationsmodellklasse::FlushBuffers() {}

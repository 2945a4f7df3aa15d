#include "water/interzep.h"

void interzeptionsmodellklasse::FlushBuffers() {}

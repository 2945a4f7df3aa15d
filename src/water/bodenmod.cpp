#include "water/bodenmod.h"

void bodenmodellklasse::SelectInputGrid(bool /*interceptionBeforeSnow*/) {}

double** bodenmodellklasse::GetSubbasinRunoff() {
    return flowControl == 1 ? subbasinRunoff : nullptr;
}

const char* bodenmodellklasse::GetStorageFileName() { return nullptr; }

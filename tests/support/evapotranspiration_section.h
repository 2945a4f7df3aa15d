#pragma once

#include <string>

namespace quelmo_test {

// An hourly Penman-Monteith evapotranspiration section of a control file
// that writes no grids and no statistics, for the module tests that build
// the module over a pool of test grids.
inline const std::string kHourlyEvapotranspirationSection =
    "[evapotranspiration]\n1\n60\n1\n1 1 1 1 1 1 1 1 1 1 1 1\n1 1 1 1 1 1 1 1 1 1 1 1\n1\n"
    "etp\n0\netp.s 0\netr\n0\netr.s 0\nev\n0\nev.s 0\ner\n0\ner.s 0\nes\n0\nes.s 0\n"
    "eip\n0\neip.s 0\nrg.s 0\n0.2 0.3 0.3 0.2\n0.072 -0.808 1.749 -0.239\n0.7 0.1\n1000\n"
    "3 4 5 6 7 8 8 7 6 5 4 3\n0.7 0.1\n\n";

}  // namespace quelmo_test

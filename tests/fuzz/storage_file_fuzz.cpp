// Fuzz target of the storage content file: the input is a storage content
// file, walked section by section with the reader's items, and read back as
// the routing section of a network with a tributary channel, a channel of
// two tributaries, a constant inflow and a reservoir with its rule table.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "bounded_allocation.h"
#include "framework/storage_file.h"
#include "fuzz_support.h"
#include "routing_area.h"

namespace {

const char* const kNetwork =
    "TG 3 (AE=3, AK=1)\n"
    "  SP 1 (file = reservoir.txt  V0 = 150000, C0 = 0 0 0 0 0 0 0 0 0, dTmin = 60)\n"
    "TG 2 (AE=6, AK=1)\n"
    "  OL 3 (kh=2 kv=4 Bm=5 Bf=20 hb=0.3 km=30 kf=10 I=0.002 L=2000 A=3)\n"
    "TG 4 (AE=2, AK=1)\n"
    "TG 5 (AE=4, AK=1)\n"
    "TG 1 (AE=15, AK=1)\n"
    "  SUMTRIB 2&4 (kh=3 kv=5 Bm=6 Bf=20 hb=0.4 km=30 kf=10 I=0.001 L=3000 A=8)\n"
    "  OL 5 (kh=1 kv=2 Bm=4 Bf=10 hb=0.3 km=25 kf=10 I=0.003 L=800 A=4)\n"
    "  ZL 1 (modus = constant 0.5 kh=1 kv=2 Bm=4 Bf=10 hb=0.3 km=25 kf=10 I=0.003 L=500 A=1)\n"
    "[abstraction_rule_reservoir_1]\n3 1 182\n0 0 0\n200000 0.4 0.3\n1000000 3.0 2.0\n"
    "TargetCap = 5 5\n";

// Every section name the run writes, searched in turn; the items after it
// read as numbers until one cannot be.
void Walk(const std::string& path) {
    volatile double sum = 0.0;
    for (const char* section : {"routing_model", "soil_model", "snow_model", "missing"}) {
        StorageFileReader reader;
        if (!reader.Open(path)) return;
        if (!reader.FindSection(section)) continue;
        for (int item = 0; item < 100000; ++item) {
            int whole = 0;
            double value = 0.0;
            if (item % 3 == 0) {
                if (!reader.ReadInt(whole)) break;
                sum = sum + whole;
            } else if (!reader.ReadDouble(value)) {
                break;
            }
            sum = sum + value + reader.Line() + static_cast<double>(reader.RestOfLine().size());
            if (item % 7 == 0) reader.SkipLine();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static quelmo_fuzz::RoutingArea area;
    static const bool written = (area.WriteControl(kNetwork), true);
    static_cast<void>(written);
    const std::string path = quelmo_fuzz::WriteInput(data, size, "storage.txt");
    Walk(path);
    try {
        area.Run(1, "storage.txt");
    } catch (int) {
        // A refused file is a normal outcome.
    } catch (const std::bad_alloc&) {
        // So is a network larger than the memory.
    }
    area.RemoveOutputs({"storage.txt"});
    return 0;
}

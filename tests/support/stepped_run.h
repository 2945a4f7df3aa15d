// A model run of one control file whose time steps a test drives itself,
// with the run's pool grids, settings and soil model open to it.
#pragma once

#include <string>

#include "app/modappli.h"
#include "framework/diagnostics_log.h"

namespace quelmo_test {

class SteppedRun : public ModellApplication {
  public:
    using ModellApplication::ModellApplication;

    void Build(DiagnosticsLog& diagnostics, const std::string& control) {
        std::string program = "quelmo";
        std::string file = control;
        char* arguments[] = {program.data(), file.data(), nullptr};
        init(&diagnostics, 2, arguments, 1);
    }
    bool Finished() const { return finished != 0; }
    void StepOnce() { Step(); }
    // The pool grid `gridName`, or null.
    double** Grid(const std::string& gridName) const {
        for (int i = 1; i <= kMaxGridIndex; ++i) {
            if (!gridPool[i].name) return nullptr;
            if (*gridPool[i].name == gridName) return gridPool[i].data;
        }
        return nullptr;
    }
    infiltrationsmodellklasse& Soil() const { return *soilModel; }
    double** Weights() const { return Grid("RelCellArea"); }
    const RunSettings& Settings() const { return settings; }
};

}  // namespace quelmo_test

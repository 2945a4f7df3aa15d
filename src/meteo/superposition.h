// Superposition of the interpolation results and other pool grids by
// regions (module "RegionalSuperposition"): each entity of the section
// writes its own output grid and statistics file.
#pragma once

#include <memory>
#include <vector>

#include "framework/modules/teilmod.h"
#include "framework/row_buffer_action.h"
#include "meteo/superposition_entity.h"

class RegionalSuperposition : public teilmodellklasse {
  public:
    // Reads the module's section "[RegionalSuperposition]" and its entities;
    // failures are thrown as their exit code (`error` stays 0).
    RegionalSuperposition(int& error, DiagnosticsLog& diagnostics,
                          StatisticsRegistryEntry* registry, int registrySize,
                          const ModuleArguments& args, int regionCount, int maxRegionCode,
                          int* regionIndex);
    ~RegionalSuperposition() override;

    // Stores the date and computes every entity; no progress line.
    void TimeStep(long hour, long day, long month, long year) override;
    // Output grids and statistics of all superposition entities.
    virtual void WriteStatistics();
    virtual void FlushBuffers();
    // Marks the rows its statistics files hold as rows of finished steps, or,
    // after a failure, appends them and drops the rows of the failed step.
    void HandleRowBuffers(RowBufferAction action);
    void ReleaseModule() override;

    int GetEntityCount() const { return entityCount; }
    const std::vector<std::unique_ptr<cSuperposition>>& GetEntities() const { return entities; }

  private:
    void ReadEntities();
    // The lines from the next one up to the first that holds "}".
    std::string ReadEntityText(int entity);
    SuperpositionContext MakeContext() const;
    bool IsOn() const { return flowControl > 0; }

    StatisticsRegistryEntry* registry = nullptr;
    int registrySize = 0;
    int regionCount = 0;
    int maxRegionCode = 0;
    int* regionIndex = nullptr;
    int entityCount = 0;
    std::vector<std::unique_ptr<cSuperposition>> entities;
};

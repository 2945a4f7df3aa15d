// One reservoir of a routing element: a storage that takes the element's
// outflow, releases what its rule table gives in sub-steps of dTmin and
// writes one balance row per step. Without the lake switch it has no area:
// its level, area and the area-related balance terms are 0.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "framework/zone_structure.h"
#include "routing/al_class.h"
#include "routing/lake_table.h"
#include "routing/rule_tables.h"

class DiagnosticsLog;

inline constexpr int kReservoirKeyFailure = 35;
inline constexpr int kReservoirFileFailure = 37;
inline constexpr int kReservoirAppendFailure = 65;
inline constexpr int kLakeCellFailure = 213;
inline constexpr int kLakeSubbasinFailure = 224;
inline constexpr int kLakeTableFileFailure = 225;

// The pool grids a lake works on, with the grid geometry; the exchange
// grids "q_downext" and "baseflow" may be absent.
struct LakeGrids {
    double** lakeCodes = nullptr;
    double** maxPonding = nullptr;   // [mm]
    double** ponding = nullptr;      // [mm]
    double** zones = nullptr;        // "zonegrid_soilmodel"
    double** dem = nullptr;          // [m]
    double** evaporation = nullptr;  // "real_transpiration0" [mm]
    // The parts of it that come from the canopy and the snow cover, not
    // from the lake: "interception_evaporation0" and "snow_evaporation"
    // (each may be absent) [mm].
    double** interceptionEvaporation = nullptr;
    double** snowEvaporation = nullptr;
    double** qDown = nullptr;
    double** baseflow = nullptr;
    double** precipitation = nullptr;  // "PrecOnLakes" [mm]
    double** cellWeights = nullptr;    // "RelCellArea", or null
    // Per tracer t = 1..T the stack "concstor_tracer_<t>_unsatzon_model",
    // level 0 the cell's concentration (entry 0 unused).
    std::vector<double***> tracerStacks;
    int readgrids = 0;
    const RowColumnRange* ranges = nullptr;  // rows 1..nrows
    int nrows = 0;
    double cellsize = 0.0;  // [m]
    double nodata = -9999.0;
    const int* zoneIndex = nullptr;
    int maxZoneCode = 0;
};

// Balance terms of one step, each as volume [m3], depth [mm] over A and
// rate [m3/s], in the balance file's order.
enum ReservoirTerm : int {
    kTermQin,
    kTermQout,
    kTermIrrig,
    kTermQGW,
    kTermETR,
    kTermPREC,
    kTermDV,
    kTermAbstr,
    kTermErr,
    kTermCount
};

class SP_class {
  public:
    SP_class() = default;
    virtual ~SP_class() = default;
    SP_class(const SP_class&) = delete;
    SP_class& operator=(const SP_class&) = delete;
    SP_class(SP_class&&) = default;
    SP_class& operator=(SP_class&&) = default;

    virtual void PrefixDirectory(const std::string& directory, std::string& name) const;
    virtual void FlushBuffers(int force);
    // Marks the buffered rows as rows of finished steps, or appends them and
    // drops the rows of a failed step.
    void HandleRows(RowBufferAction action);
    virtual void StoreBalanceRow(long year, long month, long day, long hour);
    // Parses the "SP" part of the routing description `text` from `pos` on.
    virtual void ReadDescription(int number, const std::string& text, std::size_t pos);
    // The section "[abstraction_rule_reservoir_<r>]" of the control file.
    virtual void ReadRules(std::FILE* controlFile);
    virtual void InitReservoir(DiagnosticsLog& log, int tracerCount, int subbasinCode,
                               const std::string& outputDirectory);
    // Lake only: the level [m] of `volume` spread flat on the lake cells;
    // the volume itself without lake.
    virtual double SetLakeLevel(double volume);
    // Lake only: finds the lake cells, checks their crest and subbasin and
    // writes the level-volume table "W_V_Table_<r>.dat".
    virtual void MakeLevelVolumeTable();
    virtual double LevelFromVolume(double volume) const;
    virtual double VolumeFromLevel(double level) const;
    // Lake only: the water of the wet lake cells [m3] into out[0] and the
    // mixed concentrations into out[1..T]; returns out[0].
    virtual double SumLakeVolume(std::vector<double>& out) const;
    // Lake only: the volume at the level of the first wet lake cell.
    virtual void InitVolumeFromGrids();
    virtual void WriteBalanceHeader();
    // One step's balance; year 0 marks the initial passes, which compute the
    // outflow without changing the volume. `concentrations` [1..T] are the
    // inflow's tracers (null without tracers).
    virtual void WaterBalanceStep(double Qin, double dt, double irrigation, double abstraction,
                                  long year, long month, long day, long hour,
                                  const double* concentrations);
    // Mean outflow of the step [m3/s] by the rule table in sub-steps of dTmin.
    virtual double EvaluateRules(long year, long month, long day, long hour, double Qin, double dt);
    virtual double MixConcentration(double a, double b, double wa, double wb) const;

    // Makes the reservoir a lake on `grids`.
    void SetLakeGrids(const LakeGrids& grids);
    // Decay factor per model step of each tracer [t] 1..T (1 or absent: no decay).
    void SetTracerDecay(const std::vector<double>& perStep);
    // The mode-8 abstractions this reservoir drives and the translation
    // queues their TargetCap limits read.
    void BindAbstractions(double*** queues, std::vector<AL_class*> mode8);

    // The initial outflow at the run's start date, at most the volume over one step.
    void SetInitialOutflow(long year, long month, long day, long hour, double dt);

    int GetNumber() const { return number; }
    double GetVolume() const { return state[0]; }
    void SetVolume(double volume) { state[0] = volume; }
    // State value t of 0..T: the volume [m3], then the tracer concentrations.
    int GetStateCount() const { return static_cast<int>(state.size()); }
    double GetState(int t) const { return state[static_cast<std::size_t>(t)]; }
    void SetState(int t, double value) { state[static_cast<std::size_t>(t)] = value; }
    double GetOutflow() const { return outflow; }
    void SetOutflow(double q) { outflow = q; }
    // Of the abstraction volume the last step asked for, what the volume
    // gave [m3] (the mode-8 abstractions not included).
    double GetGivenAbstraction() const { return givenAbstraction; }
    double GetDTmin() const { return dTmin; }
    double GetTerm(int term) const { return terms[static_cast<std::size_t>(term) * 3]; }
    const std::string& GetFileName() const { return fileName; }
    const RuleTable& GetRules() const { return rules; }
    bool IsLake() const { return lake; }
    double GetArea() const { return A; }
    const LevelVolumeTable& GetLevelVolume() const { return table; }
    const std::vector<LakeCell>& GetLakeCells() const { return cells; }

  private:
    void FlushToFile();
    void TakeLakeGrids(double vol[], double stepSeconds);
    [[noreturn]] void CrestFailure(int row, int col, double dem, double firstCrest);
    void ReadKey(const std::string& text, std::size_t from, const char* key, double* values,
                 int count);

    DiagnosticsLog* log = nullptr;
    int T = 0;             // tracer count
    int subbasinCode = 0;  // "TG" code of the element
    std::string outputDirectory;
    int number = 0;  // reservoir number r; 0 while not set up

    std::vector<double> state{0.0};  // [0] volume [m3], [t] concentrations
    std::vector<double> decay{1.0};  // [t] decay factor per step of tracer t
    double outflow = 0.0;            // Qout of the step [m3/s]
    double givenAbstraction = 0.0;   // of the step's abstraction argument [m3]
    double dTmin = 60.0;             // sub-step of the outflow rule [s]
    double initialVolume = 0.0;      // V0 of the description [m3]
    bool warnedLongSubstep = false;
    RuleTable rules;

    long date[4] = {0, 0, 0, 0};
    double A = 0.0;  // lake area [m2]
    std::vector<double> terms = std::vector<double>(3 * kTermCount, 0.0);

    bool lake = false;
    LakeGrids grids;
    std::vector<LakeCell> cells;  // the lake's cells in row-major order
    LevelVolumeTable table;
    double spillVolume = 0.0;  // volume at 0.5 m above the crest [m3]
    std::vector<double> previous{0.0};
    std::vector<double> work{0.0};

    double*** queues = nullptr;
    std::vector<AL_class*> modeEight;
    std::vector<AbstractionRuleStep> modeEightSteps;
    std::vector<double> modeEightVolume;

    std::string fileName;
    std::vector<double> rows;  // rows 1..K of 35 + T values
    long K = 1;
    long rowsUsed = 0;
    long finishedRows = 0;  // of rowsUsed, the rows of finished steps
    long valueColumns = 0;
};

// One reservoir of a routing element: a storage that takes the element's
// outflow, releases what its rule table gives in sub-steps of dTmin and
// writes one balance row per step. Without the lake switch it has no area:
// its level, area and the area-related balance terms are 0.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "routing/rule_tables.h"

class DiagnosticsLog;

inline constexpr int kReservoirKeyFailure = 35;
inline constexpr int kReservoirFileFailure = 37;
inline constexpr int kReservoirAppendFailure = 65;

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
    virtual void StoreBalanceRow(long year, long month, long day, long hour);
    // Parses the "SP" part of the routing description `text` from `pos` on.
    virtual void ReadDescription(int number, const std::string& text, std::size_t pos);
    // The section "[abstraction_rule_reservoir_<r>]" of the control file.
    virtual void ReadRules(std::FILE* controlFile);
    virtual void InitReservoir(DiagnosticsLog& log, int tracerCount, int subbasinCode,
                               const std::string& outputDirectory);
    virtual double SetLakeLevel(double volume);
    virtual void WriteBalanceHeader();
    // One step's balance; year 0 marks the initial passes, which compute the
    // outflow without changing the volume.
    virtual void WaterBalanceStep(double Qin, double dt, double irrigation, double abstraction,
                                  long year, long month, long day, long hour);
    // Mean outflow of the step [m3/s] by the rule table in sub-steps of dTmin.
    virtual double EvaluateRules(long year, long month, long day, long hour, double Qin, double dt);
    virtual double MixConcentration(double a, double b, double wa, double wb) const;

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
    double GetDTmin() const { return dTmin; }
    double GetTerm(int term) const { return terms[static_cast<std::size_t>(term) * 3]; }
    const std::string& GetFileName() const { return fileName; }
    const RuleTable& GetRules() const { return rules; }

  private:
    void FlushToFile();
    void ReadKey(const std::string& text, std::size_t from, const char* key, double* values,
                 int count);

    DiagnosticsLog* log = nullptr;
    int T = 0;             // tracer count
    int subbasinCode = 0;  // "TG" code of the element
    std::string outputDirectory;
    int number = 0;  // reservoir number r; 0 while not set up

    std::vector<double> state{0.0};  // [0] volume [m3], [t] concentrations
    double outflow = 0.0;            // Qout of the step [m3/s]
    double dTmin = 60.0;             // sub-step of the outflow rule [s]
    bool warnedLongSubstep = false;
    RuleTable rules;

    long date[4] = {0, 0, 0, 0};
    double A = 0.0;  // lake area [m2]
    std::vector<double> terms = std::vector<double>(3 * kTermCount, 0.0);

    std::string fileName;
    std::vector<double> rows;  // rows 1..K of 35 + T values
    long K = 1;
    long rowsUsed = 0;
    long valueColumns = 0;
};

// One abstraction of a routing element: a withdrawal from the element's
// outflow (modes 3 to 7) or, in mode 8, from its reservoir in the
// reservoir's rule sub-steps. Internal modes (3, 6, 8) hand the water to a
// linked internal inflow of another element, external ones (4, 5, 7) take
// it out of the basin and write one row per step to their output file.
// Flows between the kernel and an abstraction are in mm per step over the
// conversion area A = Ae / f; the output file and the rule tables use m3/s.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/row_buffer_action.h"
#include "routing/rule_tables.h"

class DiagnosticsLog;
class TimeSeriesFile;

inline constexpr int kAbstractionModeFailure = 44;
inline constexpr int kAbstractionFileFailure = 37;
inline constexpr int kAbstractionSeriesFailure = 38;
inline constexpr int kAbstractionDateMismatch = 36;

enum AbstractionMode : int {
    kAbstractIntern = 3,
    kAbstractExtern = 4,
    kAbstractFromFile = 5,
    kAbstractInternRule = 6,
    kAbstractExternRule = 7,
    kAbstractFromReservoir = 8,
};

// What a mode-8 abstraction needs of one step, fixed before the reservoir's
// sub-steps: the day's column weights, whether the column applies and the
// flow at the limit column.
struct AbstractionRuleStep {
    ColumnWeights weights;
    bool applies = false;
    double cap = -1.0;       // TargetCap of the column
    double limitFlow = 0.0;  // [m3/s] at the limit column
    bool limited = false;    // a TargetCap limit applies
};

// Appends one row of a buffered balance file: the date's four numbers as
// "%2.0f" and the values as "\t%g", then the line end.
void AppendBalanceRow(std::string& text, const double* row, long valueColumns);

class AL_class {
  public:
    AL_class();
    virtual ~AL_class();
    AL_class(const AL_class&) = delete;
    AL_class& operator=(const AL_class&) = delete;
    AL_class(AL_class&&) noexcept;
    AL_class& operator=(AL_class&&) noexcept;

    virtual void PrefixDirectory(const std::string& directory, std::string& name) const;
    virtual void FlushBuffers(int force);
    // Marks the buffered rows as rows of finished steps, or appends them and
    // drops the rows of a failed step.
    void HandleRows(RowBufferAction action);
    // Buffers one output row (modes 4, 5 and 7): the discharge [m3/s] and
    // the tracer concentrations in `values`.
    virtual void StoreOutputRow(long year, long month, long day, long hour, const double* values);
    // Parses the "AL" part of `text` from `pos` on; mode 5 positions its
    // series at the start date.
    virtual void ReadDescription(int number, const std::string& text, std::size_t pos, long year,
                                 long month, long day, long hour);
    // The section "[abstraction_rule_abstraction_<a>]" (modes 6 to 8).
    virtual void ReadRules(std::FILE* controlFile);
    virtual void InitAbstraction(DiagnosticsLog& log, int tracerCount, int subbasinCode, double Ae,
                                 double f, double dt, const std::string& outputDirectory);
    // The amount a [mm] of this step from the available flow M [mm] with
    // the running total t [mm] of the element's abstractions (t += a); a
    // lies in [0, M - t].
    virtual double ComputeAmount(double** S, double& t, double M, long year, long month, long day,
                                 long hour);
    virtual double ConvertToMm(double Q, double area, double dt) const;
    virtual double ConvertToDischarge(double x, double area, double dt) const;
    virtual void ConnectInternalInflow(int zone, int limitColumn, double Ae, double f,
                                       double limitArea);
    // Modes 6 and 7: the table's abstraction [mm] for the flow x [m3/s].
    virtual double LookUpRuleTable(double** S, long year, long month, long day, long hour,
                                   double x);
    // Mode 8: the table's abstraction [m3/s] for the running volume V [m3].
    virtual double EvaluateRules(double*** queues, long year, long month, long day, long hour,
                                 double V);

    // Mode 8, split for the reservoir's sub-steps: the step's part once,
    // then one lookup per sub-step.
    AbstractionRuleStep PrepareRuleStep(double*** queues, long year, long month, long day,
                                        long hour, int weekDay);
    double RuleAmount(const AbstractionRuleStep& step, double V) const;

    // The element's area changed to `newAe` [km2]: thresholds in mm follow.
    void RescaleArea(double newAe);

    int GetNumber() const { return number; }
    int GetMode() const { return mode; }
    bool IsInternal() const {
        return mode == kAbstractIntern || mode == kAbstractInternRule ||
               mode == kAbstractFromReservoir;
    }
    bool WritesFile() const {
        return mode == kAbstractExtern || mode == kAbstractFromFile || mode == kAbstractExternRule;
    }
    bool IsConnected() const { return receivingZone >= 0; }
    int GetReceivingZone() const { return receivingZone; }
    double GetQmin() const { return Qmin; }
    double GetFraction() const { return fraction; }
    double GetCapacity() const { return capacity; }
    // Modes 3 to 7: the amount of the last step [mm over Ae / f].
    double GetStepAmount() const { return stepAmount; }
    // The amount the element could give of it [mm over Ae / f].
    void SetStepAmount(double a) { stepAmount = a; }
    // Mode 8: the step's amount [m3/s] set by the reservoir.
    double GetValue() const { return values[0]; }
    void SetValue(double q) { values[0] = q; }
    const std::string& GetOutputFile() const { return outputFile; }
    const RuleTable& GetRules() const { return rules; }

  private:
    void FlushToFile();
    void OpenSeries(long year, long month, long day, long hour);
    double SeriesValue() const;
    void CreateOutputFile();
    double LimitTo(double value, double J, int column) const;

    DiagnosticsLog* log = nullptr;
    int T = 0;
    int subbasinCode = 0;
    double Ae = 0.0;
    double f = 1.0;
    double dt = 60.0;
    std::string outputDirectory;
    int number = 0;
    int mode = 0;
    double Qmin = 0.0;
    double fraction = 0.0;
    double capacity = 0.0;
    std::string outputFile;
    std::string inputFile;
    std::unique_ptr<TimeSeriesFile> series;
    int column = 0;
    bool seriesEnded = false;
    std::vector<double> values{0.0};
    double stepAmount = 0.0;  // [mm over Ae / f]
    long date[4] = {0, 0, 0, 0};

    int receivingZone = -1;
    double receivingAe = -1.0;
    double receivingF = 1.0;
    int limitColumn = 0;
    double limitArea = 0.0;
    RuleTable rules;

    std::vector<double> rows;  // rows 1..K of T + 5 values
    long K = 1;
    long rowsUsed = 0;
    long finishedRows = 0;  // of rowsUsed, the rows of finished steps
    long valueColumns = 0;
};

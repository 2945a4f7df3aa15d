// One routing element: the routing description of one subbasin (its "TG"
// code) with its routing channels, first the "OL" channels (one tributary
// subbasin each), then the "SUMTRIB" channels (tributaries routed together),
// then the "ZL" channels (one internal inflow each). Every step it routes
// each channel's inflow through the channel's w-q table, delay queue and
// linear storages, adds the channels to its own subbasin's runoff and hands
// the outflow on in its own column of the module's flow arrays.
//
// Flow arrays (owned by the routing module): step values S[t][c] and
// sub-interval values W[t][k][c] in mm per model step over the column's
// area; columns 1..zoneCount are the subbasins by zone index, column
// zoneCount + z is internal inflow z. The element's own column holds mm over
// Ae, times f (its conversion area is Ae / f).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/modules/module_arguments.h"
#include "framework/row_buffer_action.h"
#include "framework/storage_file.h"
#include "routing/routing_kernel.h"
#include "routing/sp_class.h"
#include "routing/wq_table.h"

class TimeSeriesFile;

// Failure codes of the routing elements.
inline constexpr int kRoutingAllocationFailure = 1;
inline constexpr int kInflowDateMismatch = 36;
inline constexpr int kInflowOpenFailure = 37;
inline constexpr int kInflowSearchFailure = 38;
inline constexpr int kInflowEndFailure = 39;

// The module's area record, indexed by zone index 0..zoneCount: relA[c] the
// relative area of zone c (relA[0] the total area [km2]), fac[c] 1 or the
// factor f of the element whose subbasin is c.
struct RoutingAreas {
    std::vector<double> relA;
    std::vector<double> fac;
};

// The values of one routing description that the element keeps.
struct RoutingElementValues {
    double dt = 60.0;  // model time step [min]
    int nsub = 1;      // sub-intervals per step
    double Ae = 0.0;   // routing area of the element [km2], first "TG" value
    double f = 1.0;    // factor, second "TG" value
    int olCount = 0;
    int sumtribCount = 0;
    int ampersandCount = 0;
    int zlCount = 0;
    int alCount = 0;  // abstractions ("AL" parts)
    int spCount = 0;  // reservoirs ("SP" parts)
    int tgCode = 0;
    int lakeFlowControl = 0;
    int readgrids = 0;
    double** precOnLakes = nullptr;  // the module's "PrecOnLakes" grid
    int tracerCount = 0;             // T; the arrays keep T + 1 entries
    // Per tracer t = 1..T (entry 0 unused): the decay factor per sub-interval
    // of the channels and per model step of the reservoirs (1: no decay).
    std::vector<double> decayPerSubInterval;
    std::vector<double> decayPerStep;
    RoutingAreas* areas = nullptr;     // owned by the module
    int observedFlag = 0;              // 1: gauged tributaries take observed values
    bool observedInDischarge = false;  // observed values are in m3/s, not mm
};

// Inflow modes of a "ZL" part.
enum InflowMode : int { kInflowConstant = 1, kInflowIntern = 3, kInflowExtern = 4 };

// Totals of the channels since the first step of the run [m3].
struct RoutingTotals {
    double input = 0.0;         // water entering the channels
    double output = 0.0;        // water leaving them
    double booked = 0.0;        // created (+) or removed (-) by the shaping of delays and shares
    double storageStart = 0.0;  // water held at the first step
    double storage = 0.0;       // water held now
};

class routingclass : public modelobject {
  public:
    // Stores the values and allocates the per-channel and per-tracer arrays;
    // failures go to `error` (1 allocation, 103 anything else).
    routingclass(int& error, DiagnosticsLog& diagnostics, const ModuleArguments& args,
                 const RoutingElementValues& values);
    ~routingclass() override;

    // Writes the run totals and the release entry, frees the queues.
    void ReleaseModule() override;

    // A coupling record to exchange with (the run binds none).
    virtual void SetCouplingRecord(double* coupling) { couplingRecord = coupling; }
    // A river-flow table whose row `index` receives the element's outflow
    // of every step (the run binds none).
    virtual void SetRiverflowTable(double** table, int index);
    // Row `index` of the bound table: the outflow [m3/s] and its tracers'
    // concentrations 1..T.
    virtual void FillRiverflowTable();
    // The larger of `current` and the largest storage element count.
    virtual int GetMaxStorageElements(int current) const;
    // Table row 1..n+1 of channel j for a flow x [mm per step].
    virtual int GetTableRow(int j, double x) const;
    // Largest of values[1..nsub].
    virtual double GetMaxSubintervalValue(const double* values) const;
    // Total abstraction of the current step [mm over Ae / f].
    virtual double GetStepAbstraction() const { return stepAbstraction; }
    virtual double ComputeProduct(double a, double b) const { return a * b; }
    // (|w1| c1 + |w2| c2) / (|w1| + |w2|); 0 when both weights are 0.
    virtual double MixConcentration(double c1, double c2, double w1, double w2) const;
    // a b / (b - c); 0 when b = c.
    virtual double ComputeScaledRatio(double a, double b, double c) const {
        return b == c ? 0.0 : a * b / (b - c);
    }
    // "extern" inflows of this step into S (called before any element routes).
    virtual void ReadExternalInflows(double** S, long year, long month, long day, long hour);
    // Appends the buffered rows of the reservoirs' balance files.
    virtual void FlushBuffers();
    // Marks the rows its statistics files hold as rows of finished steps, or,
    // after a failure, appends them and drops the rows of the failed step.
    void HandleRowBuffers(RowBufferAction action);
    // Reservoir k (1..spCount) from the "SP" part at `pos` of `text`.
    virtual void SetSpeicherParams(int k, const std::string& text, std::size_t pos);
    // Rule tables and initial outflow of every reservoir.
    virtual void ReadReservoirRules(std::FILE* controlFile);
    // Abstraction k (1..alCount) from the "AL" part at `pos` of `text`.
    virtual void SetAblaufModus(int k, const std::string& text, std::size_t pos, long year,
                                long month, long day, long hour);
    // Rule tables of the abstractions of modes 6 to 8.
    virtual void ReadAbstractionRules(std::FILE* controlFile);
    // Mode of the "ZL" part of channel j; "extern" positions its reader at
    // the start date.
    virtual void SetInflowMode(int j, int number, int mode, const std::string& fileName, int row,
                               double value, int column, long year, long month, long day,
                               long hour);
    // Channel values and w-q table of channel j; `codeList` holds the
    // further codes of a "SUMTRIB" channel.
    virtual void SetChannelParams(int j, int code, const std::vector<int>& codeList, int nsub,
                                  int observedFlag, const ChannelInput& input);
    // Area weights of the channels; adjusts Ae to the zone grid.
    virtual void ComputeAreaShares();
    // One w-q table file per channel in the working directory.
    virtual void WriteWqTables();
    virtual double SolveManning(double Q, double width, double& depth, double& radius,
                                double& velocity, double k, double sqrtI, double tolerance,
                                int maxIterations) const;
    // One step; year and month are 0 in the initial passes. Returns the
    // number of reservoirs.
    virtual int Route(long year, long month, long day, long hour);
    // Binds the module's flow arrays and fills the queues.
    virtual void SetFlowArrays(double** S, double*** W, double*** queueRoot,
                               double** observedWindow, const int* obsColumn);
    // Start state of every channel at the flow of its source column.
    virtual void InitChannelStorage();
    // The module's per-subbasin reservoir content arrays (no reservoir writes them yet).
    virtual void SetOutputArrays(double** content1, double** content2);
    // m3/s to mm per step over `area` [km2], and back.
    virtual double ConvertToMm(double Q, double area) const;
    virtual double ConvertToDischarge(double x, double area) const;

    int GetTgCode() const { return tgCode; }
    int GetChannelCount() const { return channelCount; }
    double GetArea() const { return Ae; }
    double GetFactor() const { return f; }
    double GetWeight(int j) const { return weights[static_cast<std::size_t>(j)]; }
    // Source column of channel j (zone index, or zoneCount + inflow number).
    int GetSourceColumn(int j) const;
    // Travel time at the smallest discharge of channel j [h].
    double GetSlowestTravelTime(int j) const;
    const WqTable& GetTable(int j) const;
    int GetReservoirCount() const { return spCount; }
    SP_class& GetReservoir(int k) { return reservoirs[static_cast<std::size_t>(k)]; }
    int GetAbstractionCount() const { return alCount; }
    AL_class& GetAbstraction(int k) { return abstractions[static_cast<std::size_t>(k)]; }
    const AL_class& GetAbstraction(int k) const {
        return abstractions[static_cast<std::size_t>(k)];
    }
    // Zone index of the element's subbasin and of its first "OL" tributary (0: none).
    int GetZone() const { return tgZone; }
    int GetFirstTributaryZone() const;
    int GetInflowCount() const { return zlCount; }
    int GetInflowNumber(int z) const { return inflows[static_cast<std::size_t>(z)].number; }
    int GetInflowMode(int z) const { return inflows[static_cast<std::size_t>(z)].mode; }
    // Totals with the current channel storage.
    RoutingTotals GetTotals() const;
    // Appends the element's part of the storage section.
    virtual void WriteStorageState(std::string& out) const;
    // Reads it back; a code, count or layout that differs ends the run (71).
    virtual void ReadStorageState(StorageFileReader& reader, const std::string& path);

  private:
    enum class Kind { kOL, kSumtrib, kZL };

    struct Channel {
        Kind kind = Kind::kOL;
        int code = 0;               // tributary code, or the inflow number of a "ZL" channel
        std::vector<int> codeList;  // "SUMTRIB": further codes
        bool configured = false;
        ChannelParams params;
        WqTable table;
        ChannelState state;
        double* queue = nullptr;            // owned by `queues`
        std::vector<double*> tracerQueues;  // [t] 1..T, the tracers' queues (owned by `queues`)
        double outFactor = 0.0;     // output [mm over the column] to the element's own column
        double volumeFactor = 0.0;  // m3 per sub-interval value
    };

    // One "ZL" part.
    struct Inflow {
        int number = 0;
        int mode = 0;
        std::string fileName;
        std::unique_ptr<TimeSeriesFile> reader;
        double value = 0.0;                // [m3/s]: the constant, the start value, or 0
        std::vector<double> tracerValues;  // [t] 1..T: concentrations at the start
        int readerState = 0;  // 0 on a record; 4 past the data; 5 a row that cannot be read
    };

    Channel& ChannelAt(int j) { return channels[static_cast<std::size_t>(j)]; }
    const Channel& ChannelAt(int j) const { return channels[static_cast<std::size_t>(j)]; }
    int Zone(int code) const;
    int InflowIndex(int j) const { return j - olCount - sumtribCount; }
    double ObservedInflow(int column) const;
    // One queue per tracer t = 0..T for source column `column`, each filled
    // with `fill` (water) or S[t][column]; returns the water's.
    double* AllocateQueue(int column, int length, double fill);
    void PositionInflow(Inflow& inflow, int z, int row, int column, long year, long month, long day,
                        long hour);
    void RouteChannel(int j, bool count);
    void AddChannelOutflow(int j);
    double ChannelStorageVolume() const;
    std::string ChannelTitle(int j) const;
    void CheckChannel(int j) const;
    void RouteAbstractions(long year, long month, long day, long hour);
    void HandOnAbstraction(AL_class& abstraction, double a, long year, long month, long day,
                           long hour);
    void HandOnReservoirAbstractions(double asked, double given, long year, long month, long day,
                                     long hour);
    void RouteReservoirs(long year, long month, long day, long hour);
    void WriteInternalInflow(const AL_class& abstraction, double q, const double* tracers);
    void WireLakes(const ModuleArguments& args);
    void AppendSubChannelLines(std::string& out, int j, int local) const;
    void ReadSubChannelLines(StorageFileReader& reader, const std::string& path, int j,
                             int& position);
    void ReadQueueColumn(StorageFileReader& reader, const std::string& path, int j, int c,
                         int length, int& position);
    // "channel j (OL code)" and the like, for messages.
    std::string ChannelName(int j) const;
    // The read failure of `what` at `position`, then an entry naming the
    // element, channel j (0: none) and what the description expects.
    [[noreturn]] void StorageReadFailure(const char* what, const std::string& path, int position,
                                         int j, const std::string& detail);
    [[noreturn]] void NegativeStateFailure(const char* what, const std::string& path, int position,
                                           int j, double value);

    double dt = 60.0;
    int nsub = 1;
    double Ae = 0.0;
    double f = 1.0;
    int olCount = 0;
    int sumtribCount = 0;
    int ampersandCount = 0;
    int zlCount = 0;
    int alCount = 0;
    int spCount = 0;
    int channelCount = 0;
    int tgCode = 0;
    int tgZone = 0;
    int lakeFlowControl = 0;
    int readgrids = 0;
    double** precOnLakes = nullptr;
    int T = 0;
    int observedFlag = 0;
    bool observedInDischarge = false;
    RoutingAreas* areas = nullptr;
    std::vector<double> decayPerSubInterval;  // [t] 0..T, entry 0 is 1
    std::vector<double*> inflowRows;          // [t] inflow[t].data()

    std::vector<Channel> channels;            // 1..channelCount
    std::vector<double> weights;              // 0..channelCount + ampersandCount
    std::vector<Inflow> inflows;              // 1..zlCount
    std::vector<SP_class> reservoirs;         // 1..spCount
    std::vector<AL_class> abstractions;       // 1..alCount
    double stepAbstraction = 0.0;             // [mm] of the current step
    std::vector<double> record;               // [t] abstraction record of the step
    long startDate[4] = {0, 0, 0, 0};         // year, month, day, hour of the run's start
    std::vector<std::vector<double>> own;     // [t][0..nsub] the element's outflow being built
    std::vector<std::vector<double>> inflow;  // [t][0..nsub] the current channel's flow
    std::vector<std::vector<double>> queues;  // storage of the queues this element made

    double** stepValues = nullptr;          // S
    double*** subIntervalValues = nullptr;  // W
    double*** queueRoot = nullptr;
    double** observedWindow = nullptr;  // rows 0..20, row 10 the current step
    const int* obsColumn = nullptr;
    double** reservoirContent1 = nullptr;
    double** reservoirContent2 = nullptr;
    double* couplingRecord = nullptr;
    double** riverflowTable = nullptr;
    int riverflowRow = 0;

    bool totalsStarted = false;
    RoutingTotals totals;
};

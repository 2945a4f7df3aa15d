// Routing of subbasin runoff through channels to the basin outlet (module
// "routing_model"): the control section and its routing descriptions, one
// routing element per description in control-file order, the flow arrays
// the elements share, the lake grids, the observed-discharge comparison and
// the routed-discharge statistics.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/modules/teilmod.h"
#include "framework/row_buffer_action.h"
#include "routing/routingclass.h"

class routstatistic;
class TimeSeriesFile;

// Failure codes of the routing module.
inline constexpr int kRoutingDescriptionFailure = 38;
inline constexpr int kRoutingLineTooLong = 40;
inline constexpr int kRoutingCodeFailure = 41;
inline constexpr int kRoutingInflowFailure = 42;
inline constexpr int kRoutingNoRunoff = 43;
inline constexpr int kObservedFileFailure = 203;
inline constexpr int kInflowConnectedTwice = 300;
inline constexpr int kInflowInOwnElement = 301;
inline constexpr int kInflowWithoutAbstraction = 302;
inline constexpr int kAbstractionWithoutInflow = 303;
inline constexpr int kRoutingStorageMismatch = 72;

// The network as the descriptions build it: the zones in the order they
// were named as tributaries, and per zone index 0..zoneCount the zone
// downstream (0: an outlet) and the element routing it (0: none).
struct RoutingTopology {
    std::span<const int> upstream;
    std::span<const int> downstream;
    std::span<const int> elementOfZone;
};

class abflussmodellklasse : public teilmodellklasse {
  public:
    // Reads "[routing_model]" with its descriptions and "[lake_model]";
    // failures go to `error`.
    abflussmodellklasse(int& error, DiagnosticsLog& diagnostics, StatisticsRegistryEntry* registry,
                        int registrySize, const ModuleArguments& args, int storageReadMode);
    ~abflussmodellklasse() override;

    // Efficiency tables, statistics, elements and the lake grid.
    void ReleaseModule() override;
    // Routes the soil model's runoff of the step through every element.
    void TimeStep(long hour, long day, long month, long year) override;
    // Per tracer: its decay factors per step and per sub-interval (1 for a
    // tracer that does not decay) and its concentration statistics.
    void InitTracers(int& error, int count, tracerclass* definitions,
                     StatisticsRegistryEntry* registry, int registrySize) override;
    // Finishes and frees the concentration statistics.
    void FreeTracers() override;

    virtual int CountPattern(const std::string& text, const std::string& pattern) const;
    // A stored value that differs from the control file's ends the run (72).
    [[noreturn]] virtual void StorageMismatchError(const std::string& label, double control,
                                                   double stored);
    // Binds the flow arrays and routes the initial discharges until the
    // channels are filled.
    virtual void InitRouting();
    // Keeps the soil model's per-subbasin runoff [mm]; none ends the run (43).
    virtual void SetSubbasinRunoff(double** runoff);
    // Binds a river-flow table to every element (the run binds none).
    virtual void SetRiverflowTable(double** table);
    // The network (empty while the module is off).
    virtual RoutingTopology GetTopology() const;
    // The area record relA / fac by zone index (null while the module is off).
    virtual const RoutingAreas* GetSubbasinAreas() const;
    // Routed values in mm (0) or m3/s (1) in the gauge statistics.
    virtual void SetOutputMeasure(int measure);
    // Hands a coupling record to every element.
    virtual void SetCouplingRecord(double* record);
    // The step values S[t][c] after the step: per tracer row t (0 water [mm
    // over the column's area], then concentrations) and column (null while
    // the module is off).
    virtual double* const* GetRoutedDischarge() const;
    // The content of every element's last reservoir by zone index: rows
    // 0..T (water [mm per step over the element's area], then
    // concentrations) of the first array, then T + 1 rows of the second
    // (null while the module is off).
    virtual double* const* GetReservoirContent() const;
    // Keeps the storage content file's name (none: "storage.ftz" at the
    // end) and, in read modes other than 0, 2 and 4, restores every
    // element's channel state from its section.
    virtual void ReadStorageSection(const char* fileName, int readMode);
    // Whether the release appends its storage section or starts the file.
    void SetStorageAppend(bool append) { storageAppend = append; }
    // What the release did with the storage section.
    StorageWrite GetStorageWrite() const { return storageWrite; }
    virtual void FlushBuffers();
    // Marks the rows its statistics files hold as rows of finished steps, or,
    // after a failure, appends them and drops the rows of the failed step.
    void HandleRowBuffers(RowBufferAction action);
    virtual void ReadLakeModelSection(const std::string& sectionName);
    // Lake grid indices and the lake cell count.
    virtual void InitLakeGrids(bool interceptionBeforeSnow);

    int GetElementCount() const { return static_cast<int>(elements.size()); }
    // Zone index of the element that routes subbasin `zone` on, 0 for a
    // subbasin that no description names as a tributary (an outlet).
    int GetDownstreamZone(int zone) const { return downstream[static_cast<std::size_t>(zone)]; }
    routingclass& GetElement(int i) { return *elements[static_cast<std::size_t>(i - 1)]; }
    double** GetStepValues() { return stepRows.empty() ? nullptr : stepRows.data(); }
    const RoutingAreas& GetAreas() const { return areas; }
    int GetInitialPasses() const { return initialPasses; }
    int GetLakeFlowControl() const { return lakeFlowControl; }
    int GetReadgrids() const { return readgrids; }
    // Routed value of subbasin i as the statistics receive it (mm or m3/s).
    double RoutedValue(int i) const;
    const std::vector<double>& LinearSums() const { return linearSums; }

  private:
    struct ChannelCounts {
        int ol = 0, amp = 0, sumtrib = 0, zl = 0, al = 0, sp = 0;
    };

    // Construction steps.
    void ReadSectionValues();
    void ReadColumnDescriptors();
    void FirstPass();
    void ReadOutputMeasure();
    void RegisterLakePrecipitation();
    void SecondPass();
    void ParseDescription(const std::string& text, int number);
    void ReadChannels(routingclass& element, const std::string& text, std::size_t afterTg,
                      const ChannelCounts& counts);
    std::size_t ReadSumtrib(routingclass& element, const std::string& text, std::size_t pos,
                            int channel);
    std::size_t ReadInflow(routingclass& element, const std::string& text, std::size_t pos,
                           int channel);
    void CheckNetwork();
    void FinishElements();
    void CreateStatistics();
    void OpenObservedFile();
    void AllocateFlowArrays();

    // Control-file lines and description values.
    bool ReadLine(std::string& line);
    void SkipLine();
    [[noreturn]] void RaiseValueError(const std::string& what, int tgCode);
    int SubbasinZone(int code) const;
    void CheckTributary(int code, int tgCode, int channel, bool withNewline);
    void TakeColumn(int column, int tgCode);
    ChannelInput ReadChannelValues(const std::string& text, std::size_t& pos, int tgCode,
                                   const std::string& channel);
    void CheckChannelValues(const ChannelInput& in, int tgCode, const std::string& channel);
    ChannelCounts CountParts(const std::string& text) const;

    // Steps.
    void CopyRunoff();
    void FillSubIntervals();
    void RouteElements(long year, long month, long day, long hour);
    void HandObservedToStatistics();
    void CompareObserved();
    void AdvanceObservedWindow();
    void ReadObservedRow(int row);
    bool StepObserved();
    void AdvanceObserved();
    [[noreturn]] void RaiseObservedError();
    void WriteGaugeStep(long year, long month, long day, long hour);
    void CheckInternalInflows();
    int CountInitialPasses() const;
    void FillPrecipitationOnLakes();

    StatisticsRegistryEntry* registry = nullptr;
    int registrySize = 0;
    bool zonesGiven = false;
    ModuleArguments elementArguments;  // handed to every element

    double qmin = 0.0;       // [l/s/km2]
    double qmax = 0.0;       // [l/s/km2]
    double intervals = 0.0;  // w-q intervals n
    int subIntervals = 1;    // nsub
    std::string statFileName;
    int statCode = 0;
    std::string observedFileName;
    int columnCount = 0;
    std::vector<int> obsColumn;  // observation column per zone index (0 = none)
    // A window value without an observation: the data have ended or the
    // file has no record at the start date.
    static constexpr double kMissingObservation = -1.0;
    int rsquareOffset = 0;
    int observedFlag = 0;
    int outputMeasure = 0;  // 0 mm, 1 m3/s

    int elementTotal = 0;
    ChannelCounts totals;
    std::vector<std::unique_ptr<routingclass>> elements;
    std::vector<int> elementOfZone;           // element number per zone index (0 = none)
    std::vector<int> columnOwner;             // TG code of the channel routing each source column
    std::vector<int> upstreamList;            // zones in the order they were named as tributaries
    std::vector<int> downstream;              // downstream zone per zone
    std::vector<ZoneRecord> statisticsZones;  // the statistics' own copy of the zone table
    RoutingAreas areas;
    int maxStorageElements = 0;
    std::string storageFileName;
    bool storageNameGiven = false;
    bool storageAppend = false;
    StorageWrite storageWrite = StorageWrite::kNone;
    void WriteStorageSection();

    std::vector<double> decayPerStep;         // [t] 0..T, entry 0 is 1
    std::vector<double> decayPerSubInterval;  // [t] 0..T, entry 0 is 1
    double** soilRunoff = nullptr;
    int columnsTotal = 0;  // zoneCount + ZL total
    std::vector<double> stepData;
    std::vector<double*> stepRows;  // S[t]
    std::vector<double> subIntervalData;
    std::vector<double*> subIntervalRows;
    std::vector<double**> subIntervalTracers;  // W[t][k]
    std::vector<double*> queueData;
    std::vector<double**> queueRows;  // queueRoot[t]
    std::vector<double> savedStep;
    std::vector<double> reservoirContentData;
    std::vector<double*> reservoirContentRows;  // two arrays of T + 1 rows each

    std::unique_ptr<TimeSeriesFile> observedReader;
    bool observedOpen = false;
    bool observedEnded = false;  // the reader has passed its last record
    std::vector<double> windowData;
    std::vector<double*> windowRows;  // rows 0..20, row 10 the current step
    int observedColumns = 0;
    int pastEndCount = 0;  // reader moves past the end of the observed data
    long observedRowsRead = 0;
    int lastObservedDate[4] = {0, 0, 0, 0};
    long stepCounter = 0;
    std::vector<double> linearSums;  // [shift][6 (zone) + field]
    std::vector<double> logSums;
    std::unique_ptr<routstatistic> statistics;
    int statIndex = 0;
    int initialPasses = 0;

    int lakeFlowControl = 0;
    int readgrids = 0;
    double** precOnLakes = nullptr;
    int precOnLakesIndex = 0;
    int lakeCodesIndex = 0;
    int pondingIndex = 0;
    int transpirationIndex = 0;
    int qDownIndex = 0;
    int baseflowIndex = 0;
    int waterInputIndex = 0;
    std::vector<long> lakeCells;
};

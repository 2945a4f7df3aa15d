// Point output module "special_output": the values of chosen pool grids at
// chosen points of the model grid, one row per step in text files.
//
// The optional section "[special_output]" holds, after the flow control
// parameter and the time step, a line "numfiles = n;" and n file blocks:
//   {
//   filename = points.txt;
//   header = stations;
//   entity { ID = temperature; Symbol = T; Xcoords = 350.5, 420; Ycoords = 120, 90.5; }
//   }
// An entity names a pool grid (ID), the label of its columns (Symbol) and its
// points; "Level = ..." gives a stack level per point. Rows are kept in a
// buffer of about 2 MB per file and appended when it is full and whenever
// FlushBuffers runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/modules/teilmod.h"
#include "framework/row_buffer_action.h"

// Failure codes of the point output.
inline constexpr int kPointCountMismatch = 1006;  // X and Y counts differ
inline constexpr int kLevelCountMismatch = 1007;  // level count differs
inline constexpr int kPointOutputCreate = 1007;   // file cannot be created
inline constexpr int kPointOutsideGrid = 1008;
inline constexpr int kPointOutputAppend = 65;    // rows cannot be appended to the file
inline constexpr int kPointOutputSection = 104;  // section unreadable, any other failure

// Value written for a point without a value.
inline constexpr double kPointNoValue = -9999.0;

// One grid with its points.
struct SpecialOutputEntity {
    std::string ID;      // pool name of the grid
    std::string Symbol;  // label of the entity's columns
    std::vector<double> Xcoords;
    std::vector<double> Ycoords;
    std::vector<int> Level;    // stack level per point; empty = none
    std::vector<int> columns;  // grid column (1..ncols) of each point
    std::vector<int> rows;     // grid row (1..nrows) of each point
    int pointCount = 0;
    int gridIndex = 0;  // pool index of the grid; 0 = not found
    double xllcorner = 0.0;
    double yllcorner = 0.0;
    double cellsize = 0.0;
    int ncols = 0;
    int nrows = 0;
    int fluxFlag = 0;  // 1: summed over sub-steps
    int fluxMode = 0;  // 1: sum
    int subStepCount = 1;
};

class SpecialOutputClass;

// One point output file with its entities and its row buffer.
class SpecialOutputFile {
  public:
    // Bytes of rows a file buffers, as counted by the capacity.
    static constexpr long kBufferBytes = 2097152;

    // Builds the file from its block text ("{" line to "}" line) and creates
    // the file with its three header lines. `blockNumber` (1-based) names the
    // block in messages.
    SpecialOutputFile(DiagnosticsLog& log, SpecialOutputClass& module, const std::string& blockText,
                      int blockNumber);

    // Collects the values of one call of SpecialOutputClass::CollectStepValues.
    void Collect(long hour, long day, long month, long year, int fluxPass, int subStep);
    // Appends the buffered rows to the file.
    void WriteRows();
    // Marks the buffered rows as rows of finished steps, or appends them and
    // drops the row of a failed step.
    void HandleRows(RowBufferAction action);

    const std::string& FileName() const { return fileName; }
    const std::string& Header() const { return header; }
    int PointCount() const { return pointCount; }
    long Capacity() const { return capacity; }
    long RowsUsed() const { return rowsUsed; }
    const std::vector<SpecialOutputEntity>& Entities() const { return entities; }

  private:
    struct RowDate {
        long year;
        long month;
        long day;
        long hour;
    };

    void ReadEntities(const std::string& blockText, int blockNumber);
    SpecialOutputEntity ReadEntity(const std::string& entityText, const std::string& where);
    void LocatePoints(SpecialOutputEntity& entity);
    void CreateFile();
    std::string HeaderLines() const;
    void StoreValue(const SpecialOutputEntity& entity, double& stored, double value, int fluxPass,
                    int subStep) const;

    DiagnosticsLog& log;
    SpecialOutputClass& module;
    std::string header;
    std::string fileName;
    int pointCount = 0;
    std::vector<RowDate> dates;  // rows 0..capacity-1
    std::vector<double> values;  // capacity rows of pointCount values
    long capacity = 0;
    long rowsUsed = 0;
    long finishedRows = 0;  // of rowsUsed, the rows of finished steps
    bool newRowPending = true;
    std::vector<SpecialOutputEntity> entities;
    int subStepCount = 1;
};

class SpecialOutputClass : public teilmodellklasse {
  public:
    // Reads the module's section "[special_output]", which may be missing
    // (the module is then off), and creates the output files. `subStepCount`
    // is the number of sub-steps of a step (the run passes 1). Failures go to
    // `error`: the code raised, 104 for any other failure.
    SpecialOutputClass(int& error, DiagnosticsLog& diagnostics, StatisticsRegistryEntry* registry,
                       int registrySize, const ModuleArguments& args, int subStepCount);
    // Collects the values of the step at every output point; each call with
    // subStep 0 ends the current row. The run passes the step's date and 0, 0.
    virtual void CollectStepValues(long hour, long day, long month, long year, int fluxPass,
                                   int subStep);
    // Appends the buffered rows of every file that holds rows.
    virtual void FlushBuffers();
    // The row buffers of every file (RowBufferAction).
    void HandleRowBuffers(RowBufferAction action);
    // Empties the list of files; writes nothing.
    void ReleaseModule() override;

    int FileCount() const { return fileCount; }
    const std::vector<std::unique_ptr<SpecialOutputFile>>& Files() const { return files; }

  private:
    friend class SpecialOutputFile;

    void ReadOutputFiles();
    // The text of file block `blockNumber`, from its "{" line to the line
    // that closes it.
    std::string ReadBlock(int blockNumber);
    // The value of `entity` at its point `point` in the current step.
    double PointValue(const SpecialOutputEntity& entity, int point) const;
    // Instance number of the cell in "MPIRegions"; -1 when the row is absent.
    int CellInstance(int row, int column) const;

    std::vector<std::unique_ptr<SpecialOutputFile>> files;
    int fileCount = 0;
    int subStepCount = 1;
};

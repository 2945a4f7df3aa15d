/*
 * Builds the superposition entities of one control file section and passes the calls of the model
 * run on to them in file order. The constructor reads the section, then one brace-closed text per
 * entity, and hands every entity the same context of grid, zone and region data. After that
 * TimeStep computes the entities, and the statistics and buffer methods work on their results.
 * While the module is off, these calls leave the entities alone. ReleaseModule ends the entities
 * before the base class they call back into.
 */
#include "meteo/superposition.h"

#include <cstdio>
#include <cstdlib>

#include "framework/diagnostics_log.h"

namespace {

constexpr int kMaxLineLength = 1200;

// The next line with its line end, at most kMaxLineLength characters;
// false at the end of the file.
bool ReadLine(std::FILE* file, std::string& line) {
    line.clear();
    if (file == nullptr) return false;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        line.push_back(static_cast<char>(c));
        // A longer line comes back in pieces, the rest with the next call. ReadEntityText joins
        // the pieces again, so a keyword cut in two there does no harm.
        if (c == '\n' || line.size() >= kMaxLineLength) break;
    }
    return !line.empty();
}

}  // namespace

RegionalSuperposition::RegionalSuperposition(int& error, DiagnosticsLog& diagnostics,
                                             StatisticsRegistryEntry* registry_, int registrySize_,
                                             const ModuleArguments& args, int regionCount_,
                                             int maxRegionCode_, int* regionIndex_)
    : teilmodellklasse(diagnostics, "RegionalSuperposition", args, 1),
      registry(registry_),
      registrySize(registrySize_),
      regionCount(regionCount_),
      maxRegionCode(maxRegionCode_),
      regionIndex(regionIndex_) {
    error = 0;
    ReadModuleSection(true);
    if (!IsOn()) {
        if (controlFile != nullptr) CloseSectionFile();
        return;
    }
    log << "file "
        << "superposition"
        << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    // Int codes pass through unchanged and anything else becomes 103, so a failure in the entities
    // reaches the caller as an int. The control file is closed here because the destructor does
    // not run when the constructor throws.
    try {
        ReadEntities();
    } catch (int) {
        CloseControlFile();
        throw;
    } catch (...) {
        CloseControlFile();
        throw 103;
    }
    CloseSectionFile();
}

// Members are destroyed before the base part, so an entity that was not released can still give
// its grid back through its owner.
RegionalSuperposition::~RegionalSuperposition() = default;

SuperpositionContext RegionalSuperposition::MakeContext() const {
    SuperpositionContext c;
    c.owner = const_cast<RegionalSuperposition*>(this);
    c.log = &log;
    c.moduleName = name;
    c.ncols = ncols;
    c.nrows = nrows;
    c.firstRow = firstRow;
    c.lastRow = lastRow;
    c.nodata = nodataValue;
    c.zoneIndex = zoneIndex;
    c.maxZoneCode = maxZoneCode;
    c.zoneTable = zoneTable;
    c.zoneCount = zoneCount;
    c.ranges = rowColumnRanges;
    c.zoneGrid = zoneGrid;
    c.relCellArea = relCellArea;
    c.regionIndex = regionIndex;
    // Without a region index the count has to be 0; entities then accept only empty region and
    // weight lists.
    c.regionCount = regionIndex != nullptr ? regionCount : 0;
    c.maxRegionCode = maxRegionCode;
    c.registry = registry;
    c.registrySize = registrySize;
    c.outputDirectory = outputDirectory ? outputDirectory->c_str() : nullptr;
    c.runFiles = GetRunFiles();
    c.selectedCount = selectedZoneCount;
    c.selectedCodes = selectedZoneCodes;
    return c;
}

void RegionalSuperposition::ReadEntities() {
    std::string line;
    ReadLine(controlFile, line);
    const std::size_t keyword = line.find("NumberOfEntities");
    if (keyword == std::string::npos) {
        log << "FATAL: could not read \"NumberOfEntities\" keyword in section [" << name << "]\n\n"
            << "[end-entry]";
        throw kSuperpositionKeyword;
    }
    const std::size_t equals = line.find('=');
    const std::size_t semicolon = line.find(';');
    std::string value;
    if (equals != std::string::npos) {
        // "NumberOfEntities = 3;" has "=" at 17 and ";" at 20, so two characters from 18 on are
        // taken: " 3". A missing ";", or one before the "=", lets the value run to the end of the
        // line.
        value = line.substr(equals + 1, semicolon == std::string::npos || semicolon < equals
                                            ? std::string::npos
                                            : semicolon - equals - 1);
    }
    const long count = std::strtol(value.c_str(), nullptr, 10);
    // Text without a number, a count below 1 and one of 1000000 or more all give 0 entities; the
    // module then stays on with nothing to compute.
    entityCount = count > 0 && count < 1000000 ? static_cast<int>(count) : 0;
    const SuperpositionContext context = MakeContext();
    for (int k = 1; k <= entityCount; ++k) {
        entities.push_back(std::make_unique<cSuperposition>(context, ReadEntityText(k)));
    }
}

std::string RegionalSuperposition::ReadEntityText(int entity) {
    std::string text;
    std::string line;
    while (ReadLine(controlFile, line)) {
        text += line;
        // The whole line with the "}" belongs to this entity, so the next entity has to start on a
        // new line.
        if (line.find('}') != std::string::npos) return text;
    }
    log << "FATAL: entity " << entity << " of section [" << name
        << "] is not closed by \"}\" before the end of the control file\n\n"
        << "[end-entry]";
    throw kSuperpositionKeyword;
}

void RegionalSuperposition::TimeStep(long hour, long day, long month, long year) {
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    if (!IsOn()) return;
    for (const auto& entity : entities) {
        entity->BeginStep(hour, day, month, year);
        entity->Compute();
    }
}

void RegionalSuperposition::WriteStatistics() {
    if (!IsOn()) return;
    for (const auto& entity : entities) entity->WriteStatistics();
}

void RegionalSuperposition::FlushBuffers() {
    if (!IsOn()) return;
    for (const auto& entity : entities) entity->FlushBuffers();
}

void RegionalSuperposition::HandleRowBuffers(RowBufferAction action) {
    if (!IsOn()) return;
    for (const auto& entity : entities) entity->HandleRowBuffers(action);
}

void RegionalSuperposition::ReleaseModule() {
    if (IsOn()) {
        // Entities go first, as each one calls its owner to release its pool grid. Clearing the
        // list makes a second call harmless for them.
        for (const auto& entity : entities) entity->Release();
        entities.clear();
    }
    teilmodellklasse::ReleaseModule();
}

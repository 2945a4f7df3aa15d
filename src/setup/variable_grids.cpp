// "[variable_grids]": the grids whose values the modules change during the
// run, entered into the pool after the set-up's grids (end of set-up step
// 8); and the radiation-correction switch (set-up step 5).
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "setup/control_text.h"
#include "setup/defltuzr.h"
#include "setup/standard_grids.h"

void defaultini::CloseControlFileChecked() {
    if (controlFile == nullptr) return;
    std::FILE* closing = controlFile;
    controlFile = nullptr;
    if (std::fclose(closing) != 0) {
        log << "FATAL: error closing " + controlFilePath + "[end-entry]";
        throw kSetupCloseFailure;
    }
}

void defaultini::ReadRadiationCorrectionSwitch() {
    FindSection("[radiation_correction]", true);
    // The module reads its section itself; an unreadable value leaves 0.
    radiationCorrectionSwitch = 0;
    std::string line;
    bool tooLong = false;
    int value = 0;
    if (ReadDefinitionLine(controlFile, line, tooLong) && !tooLong &&
        ParseLeadingInteger(line, value)) {
        radiationCorrectionSwitch = value;
    }
}

void defaultini::ReadVariableGrids() {
    if (!OpenControlFile("r")) {
        log << "FATAL: error opening " + controlFilePath + "[end-entry]";
        throw kSetupOpenFailure;
    }
    static constexpr const char* kCountLabel = " number of variable grids ";
    FindSection("[variable_grids]", true);
    int count = 0;
    ReadControlValue(controlFile, "%d", &count, kCountLabel);
    if (count < 0) {
        log << "FATAL: error in control file, negative number of variable grids (" << count
            << ") in [variable_grids]"
            << "[end-entry]";
        throw kControlFileFailure;
    }
    variableGridCount = count;
    if (count > 0) {
        firstVariableGrid = FindFreeGridIndex();
        // All m grids must lie in the pool's entries up to 999.
        if (firstVariableGrid > kMaxGridIndex || count > kMaxGridIndex - firstVariableGrid + 1) {
            CloseControlFile();
            log << "FATAL: no free grid found in memory (an Position " << kMaxGridIndex + 1 << ")\n"
                << "[end-entry]";
            throw kPoolFullFailure;
        }
        variableGridFlags.assign(static_cast<std::size_t>(count) + 1, 0);
        for (int i = 1; i <= count; ++i) ReadVariableGrid(i, firstVariableGrid + i - 1);
    }
    CloseControlFileChecked();
}

// Grid i of "[variable_grids]": its three lines, then its data from the file
// (read flag 1) or from its default value, registered at pool `index`.
void defaultini::ReadVariableGrid(int i, int index) {
    const std::string number = std::to_string(i);
    std::string line;
    bool tooLong = false;
    VariableGridDefinition grid;
    if (!ReadDefinitionLine(controlFile, line, tooLong) ||
        (!tooLong && !ParseVariableGridLine(line, grid))) {
        RaiseControlFileError("\nfile for vargrid " + number +
                                  " or the identifier or the fillcode or the defaultvalue (which "
                                  "is new in version 7.7) in ",
                              name);
    }
    if (tooLong || grid.identifier.size() > kMaxGridIdentifierLength) {
        log << "FATAL: error in control file, the "
            << (tooLong ? "line" : "identifier " + grid.identifier.substr(0, 100) + "...")
            << " of variable grid " << number << " is too long"
            << "[end-entry]";
        throw kControlFileFailure;
    }
    int writeCode = 0;
    ReadControlValue(controlFile, "%d", &writeCode, "Writegrid for a variable grid ");
    int& readFlag = variableGridFlags[static_cast<std::size_t>(i)];
    ReadControlValue(controlFile, "%d", &readFlag, "Readgrid for a variable grid ");

    double** data = nullptr;
    if (readFlag == 1) {
        // Holes filled by fill code 2 take the grid's own default value.
        ReadGrid(grid.fileName, &data, grid.fillcode, true, true, grid.defaultValue, true, true,
                 false);
        NoteInputFile(grid.fileName);
    } else {
        data = MakeDefaultValueGrid(grid.defaultValue);
    }
    RegisterGrid(index, grid.fileName, data, nullptr, 1, grid.identifier, writeCode, 1, nrows);
    ++gridCount;
    if (grid.identifier == "soil_storage") soilStorage = data;
}

#include "water/infilt.h"

#include "framework/diagnostics_log.h"

infiltrationsmodellklasse::infiltrationsmodellklasse(int& error, DiagnosticsLog& diagnostics,
                                                     StatisticsRegistryEntry* registry,
                                                     int registrySize, const ModuleArguments& args)
    : bodenmodellklasse(error, diagnostics, registry, registrySize, args) {
    if (error != 0) return;
    if (args.zoneIndex == nullptr) return;  // a run without zones builds nothing
    error = ModuleConstructionError([&] { ReadInfiltrationSection(); });
}

void infiltrationsmodellklasse::ReadInfiltrationSection() {
    SetInitialized(0);
    log << "initialisieren " << title << "[end-entry]";
    if (!OpenControlFile("r")) {
        log << "ERROR: error opening " << controlFilePath << "[end-entry]";
        throw kModuleControlFileOpen;
    }
    try {
        FindSection("[" + title + "]", true);
        ReadControlValue(controlFile, "%d", &infiltrationSwitch,
                         "ignoranzparameter fuer Infiltrationsmodell, dem Vorfahr vom ");
    } catch (int) {
        CloseControlFile();
        throw;
    }
    CloseControlFile();
    if (flowControl == 0 && infiltrationSwitch == 1) {
        log << "ERROR: ------------ Fehler in der Steuerdatei! ----------------\n"
            << "Das Infiltrationsmodell kann nur ausgefuehrt werden, wenn\n"
            << "auch das Bodenmodell ausgefuehrt wird. Da hier das Bodenmodell\n"
            << "nicht ausgefuehrt werden soll, kann das Modell nicht ordentlich\n"
            << "abgearbeitet werden. Ende..."
            << "[end-entry]";
        throw kInfiltrationWithoutSoilModel;
    }
    if (infiltrationSwitch != 0) {
        log << "FATAL: error in control file, [" << title
            << "]: the infiltration model is not built yet; set its switch to 0"
            << "[end-entry]";
        throw kControlFileFailure;
    }
}

void infiltrationsmodellklasse::FlushBuffers() { bodenmodellklasse::FlushBuffers(); }

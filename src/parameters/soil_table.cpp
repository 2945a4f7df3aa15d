/*
 * Turns the "[soil_table]" section of the control file into a SoilTable. ReadSoilTable finds the
 * section and reads the number of types; ReadSoilEntries then collects the text of one entry at a
 * time and hands it to the one-line or the block reader, depending on the markers StartsBlock
 * finds. Both readers fill a soilclass record, check it and have its lookup tables built, in an
 * order that matters because later values and array sizes derive from earlier ones. A failure is
 * written to the log and thrown as an int code, which the entry readers catch to add the entry's
 * text before rethrowing.
 */
#include "parameters/soil_table.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"
#include "framework/number_text.h"
#include "parameters/landuse_text.h"

namespace {

constexpr std::string_view kBlockMethod = "MultipleHorizons";
// Macropore values are given in mm per hour and kept in m per second.
constexpr double kMacroDivisor = 3600000.0;
// ln of the frozen-soil minimum conductivity when it is given as 0 or less.
constexpr double kLogKMinOfZero = -27.631;

// The returned words are views into `text`, so the caller must keep that text alive while it uses
// them. Blank or empty text gives an empty vector, which callers use as the sign for "no value".
std::vector<std::string_view> SplitWords(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && IsScanSpace(text[pos])) {
            ++pos;
        }
        std::size_t end = pos;
        while (end < text.size() && !IsScanSpace(text[end])) {
            ++end;
        }
        // At trailing white space `end` equals `pos`, and without this test an empty word would be
        // added.
        if (end > pos) {
            words.push_back(text.substr(pos, end - pos));
        }
        pos = end;
    }
    return words;
}

// Decides where a key ends. The underscore counts as part of a word, so a search for "ksat" does
// not stop at "ksat_topmodel", nor one for "suction" inside a longer name.
bool IsWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// `found` with a blank `value` means the key is present but has nothing after the "="; callers
// that need a number must test the words of the value as well. The view points into the searched
// body.
struct Item {
    bool found = false;
    std::string_view value;  // between the "=" and the next ";" (or the end)
};

// The item `key` = value; of a block body: the key as a whole word followed
// (after white space) by "=". The first or the last such item counts.
Item FindItem(std::string_view body, std::string_view key, bool last) {
    const landuse_text::KeyValue item = landuse_text::FindWholeKey(
        body, key, IsWordCharacter,
        last ? landuse_text::KeyOccurrence::kLast : landuse_text::KeyOccurrence::kFirst);
    return {item.state != landuse_text::KeyValue::State::kAbsent, item.value};
}

// Writes "FATAL: Soil table code <code> (<name>): <what>" and throws `failure`.
[[noreturn]] void RaiseEntryError(DiagnosticsLog& log, const soilclass& soil,
                                  const std::string& what, int failure) {
    log << "FATAL: Soil table code " << soil.code << " (" << soil.name << "): " << what
        << "[end-entry]";
    throw failure;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

void ReadWordAsNumber(DiagnosticsLog& log, const soilclass& soil, std::string_view word,
                      std::string_view key, double& value, int failure) {
    if (!landuse_text::ParseDouble(word, value)) {
        RaiseEntryError(log, soil,
                        "value " + Quoted(word) + " of " + Quoted(key) + " is not a finite number",
                        failure);
    }
}

void ReadWordAsInt(DiagnosticsLog& log, const soilclass& soil, std::string_view word,
                   std::string_view key, int& value, int failure) {
    if (!landuse_text::ParseInt(word, value)) {
        RaiseEntryError(log, soil,
                        "value " + Quoted(word) + " of " + Quoted(key) + " is not an integer",
                        failure);
    }
}

std::string NumberText(double value) {
    std::string text;
    AppendGeneral(text, value);
    return text;
}

// substr clamps the length, so a name shorter than the limit is taken whole.
void SetName(soilclass& soil, std::string_view word) {
    soil.name.assign(word.substr(0, soilclass::kMaxNameLength));
}

// Reads one line with its line end into `line`; false at the end of the file.
bool ReadLine(std::FILE* file, std::string& line) {
    // The result depends on whether a character was read, not on the line end, so a last line
    // without "\n" is still delivered and the call after it returns false. An empty line in the
    // file holds its "\n" and therefore counts as read.
    line.clear();
    // Must be an int: EOF lies outside the range of byte values, and a char could not tell it from
    // a real byte.
    int c = 0;
    while ((c = std::fgetc(file)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n') {
            break;
        }
    }
    return !line.empty();
}

bool IsBlank(std::string_view line) {
    for (const char c : line) {
        if (!IsScanSpace(c)) {
            return false;
        }
    }
    return true;
}

// One marker is enough. ReadEntryText applies this to the first line and ReadSoilEntries to the
// whole entry; both must agree, and they do because the whole text still contains the first line.
// A one-line entry must not contain any of these strings, not even in its name.
bool StartsBlock(std::string_view line) {
    return line.find(kBlockMethod) != std::string_view::npos ||
           line.find("method") != std::string_view::npos ||
           line.find('{') != std::string_view::npos;
}

[[noreturn]] void RaiseEndOfFile(DiagnosticsLog& log, int index, int count) {
    log << "FATAL: Soil table: the control file ends before soil type " << index << " of " << count
        << " is complete[end-entry]";
    throw kSoilTableFailure;
}

// The text of entry `index`: its first line, and for a block every further
// line up to the first one holding "}".
std::string ReadEntryText(DiagnosticsLog& log, std::FILE* file, int index, int count) {
    std::string text;
    // Blank lines before an entry are skipped, but the file ending here is an error because
    // `count` promised another entry.
    do {
        if (!ReadLine(file, text)) {
            RaiseEndOfFile(log, index, count);
        }
    } while (IsBlank(text));
    if (!StartsBlock(text)) {
        // Removes "\n" as well as "\r\n", so the line can be quoted in a message without its line
        // end.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        return text;
    }
    std::string line;
    // The first "}" ends the entry, so blocks cannot be nested. The line that holds it is taken
    // whole, which means that the next entry has to start on a new line. A block complete on its
    // first line skips the loop.
    while (text.find('}') == std::string::npos) {
        if (!ReadLine(file, line)) {
            RaiseEndOfFile(log, index, count);
        }
        text += line;
    }
    return text;
}

}  // namespace

// --- Old one-line entries ---------------------------------------------------

void soilclass::ReadOldEntry(DiagnosticsLog& log, std::string_view line, int modelVariant) {
    // Words 0 and 1 are code and name, 2 to 5 the four TOPMODEL-type values, and from word 6 on
    // the variant 2 profile. The name is stored before any number is parsed so that an error
    // message can already show it.
    const std::vector<std::string_view> words = SplitWords(line);
    try {
        // Values missing from the line stay 0.
        if (words.size() > 1) {
            SetName(*this, words[1]);
        }
        if (!words.empty()) {
            ReadWordAsInt(log, *this, words[0], "code", code, kSoilTableFailure);
        }
        static constexpr std::string_view kKeys[] = {"FCap", "mSB", "ksat_topmodel", "suction"};
        double* const targets[] = {&FCap, &mSB, &ksat_topmodel, &suction};
        // The second condition stops at the end of a short line. For "3 loam 20 35" only k = 0 and
        // 1 pass, giving FCap 20 and mSB 35, and the next statement gets (35 - 20) * 0.01 = 0.15.
        for (std::size_t k = 0; k < 4 && k + 2 < words.size(); ++k) {
            ReadWordAsNumber(log, *this, words[k + 2], kKeys[k], *targets[k], kSoilTableFailure);
        }
        drainableFraction = (mSB - FCap) * 0.01;
        if (modelVariant == 2) {
            // A line of six words or fewer passes an empty span; the method then stays 0 and the
            // profile reader rejects the entry.
            const std::span<const std::string_view> all(words);
            ReadVariantTwoProfile(
                log, words.size() > 6 ? all.subspan(6) : std::span<const std::string_view>());
        }
    } catch (int) {
        // Comes in addition to the specific message logged where the value failed, and shows the
        // whole line for context. The bare rethrow keeps the original failure code.
        log << "FATAL: soil table code " << code << ": some values could not be read\n"
            << std::string(line) << "[end-entry]";
        throw;
    }
}

namespace {

// The single-layer van Genuchten profile of an old variant-2 entry.
struct VariantTwoProfile {
    // The zeros matter: a line that ends early leaves them in place, and the checks below reject 0
    // for alpha, n, layers and thickness, and equal water contents. An incomplete profile thus
    // cannot reach the table building.
    double thetaS = 0.0;
    double thetaR = 0.0;
    double alpha = 0.0;
    double n = 0.0;
    int layers = 0;
    double thickness = 0.0;  // of every layer but the top two [m]
};

void CheckVariantTwoProfile(DiagnosticsLog& log, const soilclass& soil,
                            const VariantTwoProfile& p) {
    // The conditions are written as !(a > b) rather than a <= b so that a NaN would fail them too.
    if (!(p.thetaS > p.thetaR)) {
        RaiseEntryError(log, soil,
                        "\"theta_sat\" must be greater than \"theta_res\" (here " +
                            NumberText(p.thetaS) + " and " + NumberText(p.thetaR) + ")",
                        kSoilLayerFailure);
    }
    if (!(p.alpha > 0.0)) {
        RaiseEntryError(log, soil, "\"alpha\" must be > 0 (here " + NumberText(p.alpha) + ")",
                        kSoilLayerFailure);
    }
    if (!(p.n > 1.0)) {
        RaiseEntryError(log, soil, "\"Par_n\" must be > 1 (here " + NumberText(p.n) + ")",
                        kSoilLayerFailure);
    }
    // Two layers are the minimum because the profile reader sets layers 1 and 2 separately. The
    // upper limit bounds the arrays allocated afterwards.
    if (p.layers < 2 || p.layers > kMaxSoilLayers) {
        RaiseEntryError(log, soil,
                        "the number of layers must be 2 to " + std::to_string(kMaxSoilLayers) +
                            " (here " + std::to_string(p.layers) + ")",
                        kSoilLayerFailure);
    }
    if (!(soil.kReduction >= 0.0)) {
        RaiseEntryError(log, soil,
                        "\"kReduction\" must be >= 0 (here " + NumberText(soil.kReduction) + ")",
                        kSoilLayerFailure);
    }
    // Layer 2 receives the thickness minus the 0.05 m of the top layer. From 0.1 m on it is at
    // least as thick as the top layer, and the exponent used for its conductivity stays positive.
    if (p.thickness < 0.1) {
        log << "FATAL: \nerror soil type " << soil.code << ":\nthickness of single layers (here "
            << p.thickness
            << " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer (here "
            << 0.05 << " m)"
            << "[end-entry]";
        throw kSoilLayerFailure;
    }
}

}  // namespace

// Model variant 2: method, theta_sat, theta_res, alpha, n, number of
// layers, layer thickness, maxratio and kReduction follow on the line; the
// profile is a thin top layer over layers of one thickness.
void soilclass::ReadVariantTwoProfile(DiagnosticsLog& log,
                                      std::span<const std::string_view> words) {
    method = 0;
    if (!words.empty()) {
        ReadWordAsInt(log, *this, words[0], "method", method, kSoilLayerFailure);
    }
    if (method != 1) {
        log << "FATAL: error reading soil parameters for soil type " << code
            << ": only old method 1 (van-Genuchten Parameter) is supported in Quelmo newer than "
               "6.4.\nUse the new soil type table format instead."
            << "[end-entry]";
        throw kSoilLayerFailure;
    }
    VariantTwoProfile p;
    static constexpr std::string_view kKeys[] = {"theta_sat", "theta_res", "alpha",
                                                 "Par_n",     "layers",    "thickness",
                                                 "maxratio",  "kReduction"};
    // The null entry marks the layer count, the one integer in the list, which the loop stores in
    // p.layers. The order must match kKeys and the order on the line.
    double* const targets[] = {&p.thetaS, &p.thetaR,    &p.alpha,  &p.n,
                               nullptr,   &p.thickness, &maxratio, &kReduction};
    for (std::size_t k = 0; k < 8 && k + 1 < words.size(); ++k) {
        if (targets[k] == nullptr) {
            ReadWordAsInt(log, *this, words[k + 1], kKeys[k], p.layers, kSoilLayerFailure);
        } else {
            ReadWordAsNumber(log, *this, words[k + 1], kKeys[k], *targets[k], kSoilLayerFailure);
        }
    }
    // Has to precede the allocation, since p.layers is still unchecked input up to here.
    CheckVariantTwoProfile(log, *this, p);

    const double t = p.thickness;
    AllocateLayerArrays(p.layers);
    for (int i = 0; i <= p.layers; ++i) {
        theta_sat[i] = p.thetaS;
        theta_res[i] = p.thetaR;
        alpha[i] = p.alpha;
        Par_n[i] = p.n;
        Par_m[i] = 1.0 - 1.0 / p.n;
        thickness[i] = t;
    }
    // The first two layers together fill one regular thickness. With t = 0.2 and 5 layers the
    // thicknesses are 0.05, 0.15, 0.2, 0.2 and 0.2, so the total depth is 4 * t = 0.8 m.
    thickness[1] = 0.05;
    thickness[2] = t - 0.05;
    ksat[0] = ksat_topmodel;
    // The exponent is a depth in m; 0.025 is the middle of the 0.05 m top layer.
    ksat[1] = ksat_topmodel * std::pow(kReduction, 0.025);
    ksat[2] = ksat_topmodel * std::pow(kReduction, (thickness[2] - 0.05) * 0.5 + 0.05);
    for (int i = 3; i <= p.layers; ++i) {
        // Layers 1 and 2 share the first t, so layer 3 begins at depth t and its middle is 1.5 t,
        // or 0.3 m for t = 0.2. Once the middle lies below 2 m the conductivity no longer falls
        // and the value of the layer above is carried down.
        const double middle = (i - 1.5) * t;
        ksat[i] = middle <= 2.0 ? ksat_topmodel * std::pow(kReduction, middle) : ksat[i - 1];
    }
    totalDepth = 0.0;
    for (int i = 1; i <= p.layers; ++i) {
        totalDepth += thickness[i];
    }
    // Needs the complete layer parameters. ReduceConductivityWithDepth is not called here, because
    // ksat already contains the recession from kReduction.
    BuildAllTables();
}

// --- Block entries ------------------------------------------------------------

void soilclass::ReadBlockEntry(DiagnosticsLog& log, std::string_view entryText) {
    if (entryText.find(kBlockMethod) == std::string_view::npos) {
        log << "FATAL: soil table definition method unknown " << std::string(entryText)
            << "[end-entry]";
        throw kSoilTableFailure;
    }
    const std::size_t brace = entryText.find('{');
    // Without a brace the body is the whole text. It then serves only for the error message, as
    // the missing brace is rejected once name and code have been read.
    const std::string_view body =
        brace == std::string_view::npos ? entryText : entryText.substr(brace);
    try {
        // Code and name are the first two words before the body.
        const std::vector<std::string_view> words = SplitWords(entryText.substr(0, brace));
        if (words.empty()) {
            // Thrown without a message of its own: the handler below logs the entry. The same
            // holds for the bare throws in ReadBlockKeys and ReadProfileKeys.
            throw kSoilTableFailure;
        }
        if (words.size() > 1) {
            SetName(*this, words[1]);
        }
        ReadWordAsInt(log, *this, words[0], "code", code, kSoilTableFailure);
        if (brace == std::string_view::npos) {
            throw kSoilTableFailure;
        }
        ReadBlockKeys(log, body);
    } catch (int failure) {
        // Other codes pass through unchanged and without the quoted body.
        if (failure != kSoilTableFailure) {
            throw;
        }
        log << "FATAL: Soil table code " << code << ": some values could not be read\n"
            << std::string(body) << "[end-entry]";
        throw;
    }
}

void soilclass::ReadBlockKeys(DiagnosticsLog& log, std::string_view body) {
    if (!FindItem(body, "layers", true).found) {
        throw kSoilTableFailure;
    }
    // The null target selects the counting mode, which sets horizonCount and horizonLayerCounts.
    // The list reads that follow use both to spread values over the layers.
    const int layers = ReadListKey(log, body, "layers", nullptr);
    if (layers < 1) {
        RaiseEntryError(log, *this, "\"layers\" must give at least one layer", kSoilTableFailure);
    }
    // The order is binding: ReadListKey writes nothing into arrays that are too small, the
    // optional keys derive Par_m from Par_n, and the validation must accept the parameters before
    // tables are computed from them.
    AllocateLayerArrays(layers);
    ReadProfileKeys(log, body);
    ReadOptionalKeys(log, body);
    ValidateProfile(log);
    BuildAllTables();
    ReduceConductivityWithDepth();
}

// The required lists, the depths and the grain sizes.
void soilclass::ReadProfileKeys(DiagnosticsLog& log, std::string_view body) {
    const std::pair<std::string_view, LayerArray*> required[] = {
        {"ksat", &ksat},   {"theta_sat", &theta_sat}, {"theta_res", &theta_res},
        {"alpha", &alpha}, {"Par_n", &Par_n},         {"thickness", &thickness}};
    // ReadListKey returns 0 for an absent key and for one without a value, so either makes the
    // entry fail.
    for (const auto& [key, values] : required) {
        if (ReadListKey(log, body, key, values) == 0) {
            throw kSoilTableFailure;
        }
    }
    double thicknessSum = 0.0;
    for (int i = 1; i <= soilLayerCount; ++i) {
        thicknessSum += thickness[i];
    }
    if (!(thicknessSum > 0.0)) {
        RaiseEntryError(log, *this,
                        "the layer thicknesses of \"thickness\" must sum to more than 0 (here " +
                            NumberText(thicknessSum) + ")",
                        kSoilTableFailure);
    }

    // The default is taken before the scaling below. A first layer of 0.1 m with ThicknessScaling
    // 2 becomes 0.2 m thick while EvapMaxDepth stays 0.1 m.
    EvapMaxDepth = thickness[1];
    ReadScalarKey(log, body, "EvapMaxDepth", EvapMaxDepth);
    ThicknessScaling = 1.0;
    ReadScalarKey(log, body, "ThicknessScaling", ThicknessScaling);
    if (!(ThicknessScaling > 0.0)) {
        RaiseEntryError(
            log, *this,
            "\"ThicknessScaling\" must be > 0 (here " + NumberText(ThicknessScaling) + ")",
            kSoilTableFailure);
    }
    if (ThicknessScaling != 1.0) {
        log << "INFO: Soil layers for landuse " << code << " will be scaled by a factor of "
            << ThicknessScaling << "[end-entry]";
    }
    totalDepth = 0.0;
    // Starts at 0 so that index 0 keeps the value of layer 1, but the depth sums the real layers
    // only.
    for (int i = 0; i <= soilLayerCount; ++i) {
        thickness[i] *= ThicknessScaling;
        if (i > 0) {
            totalDepth += thickness[i];
        }
    }
    if (FindItem(body, "GrainSizeDist", false).found) {
        ReadGrainSizes(log, body);
    }
}

// Every optional key in the order in which defaults derive from each other.
void soilclass::ReadOptionalKeys(DiagnosticsLog& log, std::string_view body) {
    for (int k = 0; k <= 10; ++k) {
        char key[32];
        // The precision pads to two digits: k = 3 gives "SU_PAR03" and k = 10 gives "SU_PAR10".
        std::snprintf(key, sizeof key, "SU_PAR%.02d", k);
        SU_PAR[k] = 0.0;
        ReadScalarKey(log, body, key, SU_PAR[k]);
    }
    // The return value is ignored for optional lists: when the key is missing, the defaults set by
    // AllocateLayerArrays remain.
    ReadListKey(log, body, "Par_tau", &Par_tau);
    ReadListKey(log, body, "k_recession", &k_recession);
    // Default and given value are both in mm per hour, so the division must follow the read. The
    // default becomes 1000 / 3600000, about 2.8e-4 m/s.
    PMacroThresh = 1000.0;
    ReadScalarKey(log, body, "PMacroThresh", PMacroThresh);
    PMacroThresh /= kMacroDivisor;
    MacroCapacity = 0.0;
    ReadScalarKey(log, body, "MacroCapacity", MacroCapacity);
    MacroCapacity /= kMacroDivisor;
    CapacityRedu = 1.0;
    ReadScalarKey(log, body, "CapacityRedu", CapacityRedu);
    MacroDepth = 1.0;
    ReadScalarKey(log, body, "MacroDepth", MacroDepth);
    ReadListKey(log, body, "DryHeatCapacity", &DryHeatCapacity);
    ReadListKey(log, body, "DryDensity", &DryDensity);
    ReadListKey(log, body, "DryThermalConduct", &DryThermalConduct);
    // The logarithm changes only together with the key; otherwise both members keep their initial
    // values. A given 1e-8 yields about -18.4, while 0 or less takes the constant because it has
    // no logarithm.
    if (ReadScalarKey(log, body, "KMinFrozenSoil", KMinFrozenSoil)) {
        logKMinFrozenSoil = KMinFrozenSoil > 0.0 ? std::log(KMinFrozenSoil) : kLogKMinOfZero;
    }
    maxratio = 1000.0;
    ReadScalarKey(log, body, "maxratio", maxratio);
    FCap = 25.0;
    ReadScalarKey(log, body, "FCap", FCap);
    mSB = 35.0;
    ReadScalarKey(log, body, "mSB", mSB);
    ksat_topmodel = 1e-5;
    ReadScalarKey(log, body, "ksat_topmodel", ksat_topmodel);
    suction = 300.0;
    ReadScalarKey(log, body, "suction", suction);
    drainableFraction = (mSB - FCap) * 0.01;
    // Default m = 1 - 1/n, for example 1/3 for n = 1.5. An n of 0 gives m = 0 to avoid the
    // division, and the validation then rejects that n. An explicit "Par_m" list read afterwards
    // replaces the derived values.
    for (int i = 0; i <= soilLayerCount; ++i) {
        Par_m[i] = Par_n[i] == 0.0 ? 0.0 : 1.0 - 1.0 / Par_n[i];
    }
    ReadListKey(log, body, "Par_m", &Par_m);
    MaxInterflowDepth = 2.0;
    ReadScalarKey(log, body, "MaxInterflowDepth", MaxInterflowDepth);
}

// The relations need theta_sat > theta_res, alpha > 0, n > 1 and m > 0 in
// every layer, and k_recession >= 0 for its power of the depth.
void soilclass::ValidateProfile(DiagnosticsLog& log) const {
    // Checking the first layer of each horizon is enough, because ReadListKey gave all its layers
    // the same value. With layer counts 2, 0 and 3 the tested layers are 1 and 3; the empty
    // horizon is skipped, since `layer` already points to the next one's first layer.
    int layer = 1;
    for (int horizon = 1; horizon <= horizonCount; ++horizon) {
        if (horizonLayerCounts[horizon] == 0) {
            continue;
        }
        const std::string place = " (horizon " + std::to_string(horizon) + ": ";
        if (!(theta_sat[layer] > theta_res[layer])) {
            RaiseEntryError(log, *this,
                            "\"theta_sat\" must be greater than \"theta_res\"" + place +
                                NumberText(theta_sat[layer]) + " and " +
                                NumberText(theta_res[layer]) + ")",
                            kSoilTableFailure);
        }
        const std::tuple<const char*, const LayerArray*, double, const char*> limits[] = {
            {"alpha", &alpha, 0.0, " must be > 0"},
            {"Par_n", &Par_n, 1.0, " must be > 1"},
            {"Par_m", &Par_m, 0.0, " must be > 0"}};
        for (const auto& [key, values, lowest, rule] : limits) {
            // The limit itself is not allowed: n = 1 would give m = 0.
            if (!((*values)[layer] > lowest)) {
                RaiseEntryError(log, *this,
                                Quoted(key) + rule + place + NumberText((*values)[layer]) + ")",
                                kSoilTableFailure);
            }
        }
        if (!(k_recession[layer] >= 0.0)) {
            RaiseEntryError(
                log, *this,
                "\"k_recession\" must be >= 0" + place + NumberText(k_recession[layer]) + ")",
                kSoilTableFailure);
        }
        layer += horizonLayerCounts[horizon];
    }
}

// --- Key lookup ---------------------------------------------------------------

int soilclass::ReadListKey(DiagnosticsLog& log, std::string_view body, std::string_view key,
                           LayerArray* values) {
    // Lists take the last occurrence of a key, whereas ReadScalarKey takes the first.
    const Item item = FindItem(body, key, true);
    const std::vector<std::string_view> words = SplitWords(item.value);
    if (values == nullptr) {
        // The layer counts per horizon.
        std::vector<int> counts(words.size() + 1, 0);
        // The limit is tested after each addition, so the sum cannot overflow and fits an int at
        // the end. "layers = 2 3 5;" gives the counts 10, 2, 3, 5 with the sum at index 0,
        // horizonCount 3 and the return value 10.
        long long total = 0;
        for (std::size_t h = 1; h <= words.size(); ++h) {
            ReadWordAsInt(log, *this, words[h - 1], key, counts[h], kSoilTableFailure);
            if (counts[h] < 0) {
                RaiseEntryError(log, *this,
                                Quoted(key) + " must not be negative (horizon " +
                                    std::to_string(h) + ": " + std::to_string(counts[h]) + ")",
                                kSoilTableFailure);
            }
            total += counts[h];
            if (total > kMaxSoilLayers) {
                RaiseEntryError(
                    log, *this,
                    Quoted(key) + " gives more than " + std::to_string(kMaxSoilLayers) + " layers",
                    kSoilTableFailure);
            }
        }
        counts[0] = static_cast<int>(total);
        // The members are set after the whole list has passed, so a rejected list leaves the
        // former values.
        horizonCount = static_cast<int>(words.size());
        horizonLayerCounts = std::move(counts);
        return static_cast<int>(total);
    }
    if (words.empty() || horizonCount < 1 ||
        values->size() < static_cast<std::size_t>(soilLayerCount) + 1) {
        return 0;
    }
    // Horizons beyond the list take its last value; surplus values are ignored.
    std::vector<double> perHorizon(static_cast<std::size_t>(horizonCount) + 1, 0.0);
    // The first horizon finds a word because an empty list has already returned. For three
    // horizons "1e-5 1e-6" becomes 1e-5, 1e-6, 1e-6. Surplus words are not even parsed.
    for (int h = 1; h <= horizonCount; ++h) {
        if (static_cast<std::size_t>(h) <= words.size()) {
            ReadWordAsNumber(log, *this, words[h - 1], key, perHorizon[h], kSoilTableFailure);
        } else {
            perHorizon[h] = perHorizon[h - 1];
        }
    }
    // Counts 2 and 3 put the first value into layers 1 and 2 and the second into layers 3 to 5.
    // The test against soilLayerCount keeps the writes inside the array.
    int layer = 0;
    for (int h = 1; h <= horizonCount; ++h) {
        for (int k = 0; k < horizonLayerCounts[h] && layer < soilLayerCount; ++k) {
            (*values)[++layer] = perHorizon[h];
        }
    }
    if (layer > 0) {
        (*values)[0] = (*values)[1];
    }
    return layer;
}

bool soilclass::ReadScalarKey(DiagnosticsLog& log, std::string_view body, std::string_view key,
                              double& destination) {
    const Item item = FindItem(body, key, false);
    const std::vector<std::string_view> words = SplitWords(item.value);
    if (words.empty()) {
        return false;  // absent, or no value: the default stays
    }
    // Just the first word counts; further words before the ";" are ignored.
    ReadWordAsNumber(log, *this, words[0], key, destination, kSoilTableFailure);
    return true;
}

void soilclass::ReadGrainSizes(DiagnosticsLog& log, std::string_view body) {
    const Item item = FindItem(body, "GrainSizeDist", false);
    const std::vector<std::string_view> words = SplitWords(item.value);
    if (words.empty()) {
        return;
    }
    // More than seven words are accepted and the rest ignored.
    if (words.size() < 7) {
        RaiseEntryError(log, *this,
                        "\"GrainSizeDist\" needs 7 numbers (sand, silt, clay, stones1..stones4), "
                        "here " +
                            std::to_string(words.size()),
                        kSoilTableFailure);
    }
    double* const fractions[] = {&sand, &silt, &clay, &stones1, &stones2, &stones3, &stones4};
    for (std::size_t k = 0; k < 7; ++k) {
        ReadWordAsNumber(log, *this, words[k], "GrainSizeDist", *fractions[k], kSoilTableFailure);
    }
    const std::string entry = std::string(body);
    if (!(sand > 0.0)) {
        log << "FATAL: Grainsize distribution: fraction of sand must be > 0 \nsoil type: " << code
            << "\n"
            << entry << "[end-entry]";
        throw kSoilTableFailure;
    }
    double sum = 0.0;
    for (std::size_t k = 0; k < 7; ++k) {
        sum += *fractions[k];
        // Sand is left out here because the stricter test above has already covered it.
        if (k > 0 && *fractions[k] < 0.0) {
            log << "FATAL: Grainsize distribution: all grain size fractions must be >= 0 (sand "
                   "must be >0)\nsoil type: "
                << code << "\n"
                << entry << "[end-entry]";
            throw kSoilTableFailure;
        }
    }
    // The tolerance allows for rounded input, but three fractions of 0.333 add up to 0.999 and are
    // refused.
    if (std::fabs(sum - 1.0) > 0.0001) {
        log << "FATAL: Grainsize distribution: sum of all fractions (sand, silt, clay, "
               "stones1..4) must be 1.0\n soil type: "
            << code << "\n"
            << entry << "[end-entry]";
        throw kSoilTableFailure;
    }
}

// --- The table ------------------------------------------------------------------

namespace {

// Water contents no soil can have: FCap and mSB are volume per cent, the
// usable field capacity cannot exceed the fillable porosity (equal leaves a
// drainable porosity of 0, which the soil model handles), and the water
// contents of the layers are shares of the volume.
void CheckWaterContents(DiagnosticsLog& log, const soilclass& soil, bool block) {
    // Returns for a value inside the closed range and raises the error otherwise; a NaN fails both
    // comparisons and is refused too.
    const auto range = [&](const char* key, double value, double upper, const char* unit) {
        if (value >= 0.0 && value <= upper) return;
        RaiseEntryError(log, soil,
                        "[soil_table]: " + Quoted(key) + " is " + NumberText(value) +
                            "; allowed are values from 0 to " + NumberText(upper) + unit,
                        kSoilTableFailure);
    };
    // Runs after reading, so a default is tested against the given value as well: a block with
    // "FCap = 40" and no mSB fails against the default of 35.
    range("FCap", soil.FCap, 100.0, " (volume per cent)");
    range("mSB", soil.mSB, 100.0, " (volume per cent)");
    if (soil.FCap > soil.mSB) {
        RaiseEntryError(log, soil,
                        "[soil_table]: \"FCap\" (" + NumberText(soil.FCap) +
                            ") must not exceed \"mSB\" (" + NumberText(soil.mSB) + ")",
                        kSoilTableFailure);
    }
    if (!block) return;
    for (int layer = 1; layer <= soil.soilLayerCount; ++layer) {
        range("theta_sat", soil.theta_sat[layer], 1.0, "");
        range("theta_res", soil.theta_res[layer], 1.0, "");
    }
}

}  // namespace

SoilTable ReadSoilEntries(DiagnosticsLog& log, std::FILE* file, int count, int modelVariant) {
    if (count < 0) {
        log << "FATAL: Soil table: the number of soil types must not be negative (here " << count
            << ")[end-entry]";
        throw kSoilTableFailure;
    }
    SoilTable table;
    // The header record comes first, so soil type i ends up at index i. A count of 0 returns a
    // table with the header alone.
    table.emplace_back(count);
    for (int i = 1; i <= count; ++i) {
        const std::string text = ReadEntryText(log, file, i, count);
        // The record starts with its position in the table; the entry's own code replaces it when
        // read. Index and code may therefore differ.
        soilclass record(i);
        const bool block = StartsBlock(text);
        if (block) {
            record.ReadBlockEntry(log, text);
        } else {
            record.ReadOldEntry(log, text, modelVariant);
        }
        CheckWaterContents(log, record, block);
        // Comparing neighbours is enough to make the layer count equal throughout. Type 1 is
        // exempt because its predecessor is the header. The reference must not be used after the
        // push_back below, which may move the records.
        const soilclass& previous = table.back();
        if (i > 1 && record.soilLayerCount != previous.soilLayerCount) {
            log << "FATAL: the numbers of soil layers has to be equal for all soil types\n(here: "
                   "soil type "
                << record.code << ": " << record.soilLayerCount << " layers, but soil type "
                << previous.code << ": " << previous.soilLayerCount << " layers)\n\n"
                << "[end-entry]";
            throw kSoilLayerFailure;
        }
        table.push_back(std::move(record));
    }
    return table;
}

SoilTable ReadSoilTable(modelobject& setup, std::FILE* file, DiagnosticsLog& log,
                        int modelVariant) {
    // The calls must keep this order: the section, then the count, then the entries, which are
    // read on from the current position of `file`. If a bare line end is left behind the count,
    // ReadEntryText skips it as a blank line.
    setup.FindSection("[soil_table]", true);
    int count = 0;
    setup.ReadControlValue(file, "%d", &count, "number of soil types in [soil_table]");
    return ReadSoilEntries(log, file, count, modelVariant);
}

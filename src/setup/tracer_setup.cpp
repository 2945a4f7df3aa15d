/*
 * Turns the text lines of the tracer section into records and hands them out only once the whole
 * section has been read and the file closed. The constructor drives the work: ReadSection sizes
 * the record vector, and ReadTracer then takes one line per tracer, derives its short name,
 * compares it with the earlier names and lets a TracerLineReader fill the other fields. Items are
 * found by searching the line for their key, so their order on the line is free. Failures are
 * logged where they are found and travel as thrown int codes to the constructor, which turns them
 * into its error argument.
 */
#include "setup/tracer_setup.h"

#include <cstdio>
#include <string_view>

#include "framework/diagnostics_log.h"
#include "setup/control_text.h"

namespace {

constexpr int kValueFailure = kTracerValueFailure;

// The first word of a tracer line, at most 3 characters (as "%3s" reads
// it), padded with "_" and with the letters A to Z made lower case.
std::string TracerName(const std::string& line) {
    std::size_t pos = 0;
    while (pos < line.size() && IsControlSpace(line[pos])) ++pos;
    std::string name;
    // Longer names are cut, so "Chloride" ends up as "chl"; a shorter one such as "O2" becomes
    // "o2_", and a blank line gives only underscores.
    while (pos < line.size() && !IsControlSpace(line[pos]) && name.size() < kTracerNameLength)
        name.push_back(line[pos++]);
    name.resize(kTracerNameLength, '_');
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

// The next run of non-space characters from `pos` on, after white space;
// empty when the line ends first.
std::string WordAt(const std::string& line, std::size_t pos, std::size_t limit) {
    while (pos < line.size() && IsControlSpace(line[pos])) ++pos;
    std::string word;
    // Reaching the limit cuts the word without an error; the rest of it is simply not read.
    while (pos < line.size() && !IsControlSpace(line[pos]) && word.size() < limit)
        word.push_back(line[pos++]);
    return word;
}

// A number as "%lf" reads it from `pos` on; `end` receives the position
// after it. False when none can be read.
bool NumberAt(const std::string& line, std::size_t pos, double& value, std::size_t& end) {
    // substr throws when the start lies beyond the end, while a start equal to the size is valid
    // and yields an empty string.
    if (pos > line.size()) return false;
    const std::string rest = line.substr(pos);
    std::size_t consumed = 0;
    const double result = ConvertRealPrefix(rest, consumed);
    // On failure neither output is touched, so callers keep the values they initialised.
    if (consumed == 0) return false;
    value = result;
    // The count is relative to `pos`; adding it back gives an index into the whole line, from
    // which a unit can be read.
    end = pos + consumed;
    return true;
}

// Reads the values of one tracer line; each failure writes its entry and
// throws kValueFailure.
class TracerLineReader {
  public:
    // Log and line are held by reference, so both must outlive the reader.
    TracerLineReader(DiagnosticsLog& diagnostics, const std::string& text, int number, int count)
        : log(diagnostics), line(text), i(number), n(count) {}

    // The order of these calls decides which problem is reported first on a line with several. A
    // failure leaves the fields read so far set in the record.
    void Read(tracerclass& tracer) {
        ReadDecay(tracer);
        ReadEvaporation(tracer);
        tracer.min_conc = ReadMinimum();
        tracer.max_conc = ReadMaximum();
        tracer.soilini = ReadInitial("soilini");
        tracer.gwini = ReadInitial("gwini");
        tracer.statcode = ReadCode("statcode");
        tracer.gridcode = ReadCode("gridcode");
        tracer.path = ReadText("path");
        tracer.statext = ReadText("statext");
        tracer.gridext = ReadText("gridext");
    }

  private:
    bool Has(std::string_view key) const { return line.find(key) != std::string::npos; }

    // Callers write their message without the closing mark, which is added here. Since this never
    // returns, code after a call to it can rely on the check having passed.
    [[noreturn]] void Fail() {
        log << "[end-entry]";
        throw kValueFailure;
    }

    // Every "non_radioactive" contains "radioactive", so the negative word
    // is looked for first.
    void ReadDecay(tracerclass& tracer) {
        if (Has("non_radioactive")) {
            tracer.radioactive = 0;
            // A placeholder, as no half-life is looked for on a non-radioactive line.
            tracer.half_time = -9999.0;
            return;
        }
        if (!Has("radioactive")) {
            log << "FATAL: error reading parameters for tracer " << i << ":\n need a key word \""
                << "radioactive"
                << "\" or \""
                << "non_radioactive"
                << "\"\n(may be, the number of tracers (" << n << ") is wrong?\n";
            Fail();
        }
        tracer.radioactive = 1;
        tracer.half_time = ReadHalfTime();
    }

    // Number and unit are both required: "half_time = 8 d" returns 8, while "half_time = 8" at the
    // end of the line fails for want of a unit.
    double ReadHalfTime() {
        const std::size_t key = line.find("half_time");
        if (key == std::string::npos) {
            log << "FATAL: error in tracer_info_table tracer " << i << ": need a \""
                << "half_time"
                << " = xxxx d\" sequence!";
            Fail();
        }
        const std::size_t equals = line.find('=', key);
        if (equals == std::string::npos) {
            log << "FATAL: error reading half_time for tracer " << i << ": no \""
                << "half_time"
                << " =\" found!";
            Fail();
        }
        double value = 0.0;
        std::size_t end = 0;
        const bool numberRead = NumberAt(line, equals + 1, value, end);
        // Using the line's size as the limit means the unit is never cut, so "days" is not
        // mistaken for "d".
        const std::string unit = numberRead ? WordAt(line, end, line.size()) : std::string();
        if (!numberRead || unit.empty()) {
            log << "FATAL: error reading "
                << "half_time"
                << " for tracer " << i;
            Fail();
        }
        if (unit != "d") {
            log << "FATAL: error reading "
                << "half_time"
                << " for tracer " << i << ": no \"d\" for measure found!";
            Fail();
        }
        // Written as a negation so that a NaN, for which every comparison is false, is refused as
        // well.
        if (!(value > 0.0)) {
            log << "FATAL: error in "
                << "half_time"
                << " for tracer " << i << ": must be greater than 0!";
            Fail();
        }
        return value;
    }

    void ReadEvaporation(tracerclass& tracer) {
        // The negative word contains the positive one, so testing in the other order would make
        // every "non_evaporating" tracer an evaporating one.
        if (Has("non_evaporating")) {
            tracer.evaporating = 0;
        } else if (Has("evaporating")) {
            tracer.evaporating = 1;
        } else {
            log << "FATAL: error reading parameters for tracer " << i << ":\n need a key word \""
                << "evaporating"
                << "\" or \""
                << "non_evaporating"
                << "\"\n(may be, the number of tracers (" << n << ") is wrong?";
            Fail();
        }
    }

    // Position after the first "=" that follows `key`.
    std::size_t ValueStart(const std::string& key) {
        // Any spacing between key and "=" is accepted. The result may equal the line's size when
        // "=" is the last character, which NumberAt handles.
        const std::size_t pos = line.find(key);
        if (pos == std::string::npos) {
            log << "FATAL: error reading parameters for tracer " << i << ":\nneed a key word \""
                << key << " = xxxx\"";
            Fail();
        }
        const std::size_t equals = line.find('=', pos);
        if (equals == std::string::npos) {
            log << "FATAL: error reading " << key << " for tracer " << i << ": no \"" << key
                << " =\" found!";
            Fail();
        }
        return equals + 1;
    }

    double ReadMinimum() {
        double value = 0.0;
        std::size_t end = 0;
        if (!NumberAt(line, ValueStart("min_conc"), value, end)) {
            log << "FATAL: error reading "
                << "min_conc"
                << " for tracer " << i;
            Fail();
        }
        return value;
    }

    // A unit after the number must be one of the allowed ones; without a
    // unit, and without a readable number (the value stays 0), the value
    // counts as kg/kg.
    double ReadMaximum() {
        double value = 0.0;
        std::size_t end = 0;
        // Only the number may be missing here; an absent key or "=" still fails inside ValueStart.
        if (!NumberAt(line, ValueStart("max_conc"), value, end)) return 0.0;
        const std::string unit = WordAt(line, end, line.size());
        // The comparison is case-sensitive, hence the two spellings of kg/kg. The unit is only
        // checked and the number is returned as written, so "250 mg/l" gives 250.
        if (!unit.empty() && unit != "mg/l" && unit != "g/l" && unit != "kg/kg" &&
            unit != "Kg/Kg") {
            log << "FATAL: error reading max_conc for tracer " << i
                << ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread "
                   "here: "
                << unit;
            Fail();
        }
        return value;
    }

    double ReadInitial(const std::string& key) {
        double value = 0.0;
        std::size_t end = 0;
        if (!NumberAt(line, ValueStart(key), value, end)) {
            log << "FATAL: error reading " << key << " for tracer " << i << "!";
            Fail();
        }
        return value;
    }

    // Position directly behind "<key> =" (key and "=" written together).
    std::size_t AfterKey(const std::string& key) {
        // Stricter than ValueStart: exactly one space must separate key and "=", so "statcode = 0"
        // is found but "statcode=0" is not.
        const std::string pattern = key + " =";
        const std::size_t pos = line.find(pattern);
        if (pos == std::string::npos) {
            log << "FATAL: error reading " << key << " for tracer " << i << ":\nneed a key word \""
                << key << " = xxxx\"";
            Fail();
        }
        return pos + pattern.size();
    }

    int ReadCode(const std::string& key) {
        int value = 0;
        const std::size_t pos = AfterKey(key);
        // The position is at most the line's size because the pattern was found, so substr cannot
        // throw.
        if (!ParseLeadingInteger(line.substr(pos), value)) {
            log << "FATAL: error reading " << key << " for tracer " << i << "!";
            Fail();
        }
        return value;
    }

    std::string ReadText(const std::string& key) {
        // The text ends at the first white space, so a path cannot contain blanks, and it is cut
        // at the length limit.
        const std::string word = WordAt(line, AfterKey(key), kMaxTracerPathLength);
        if (word.empty()) {
            log << "FATAL: error reading " << key << " for tracer " << i << "!";
            Fail();
        }
        return word;
    }

    DiagnosticsLog& log;
    const std::string& line;
    // Tracer number, counted from 1, and the total count; both serve only the messages.
    int i;
    int n;
};

}  // namespace

tracer_ini_class::tracer_ini_class(int& error, DiagnosticsLog& diagnostics,
                                   const std::string& compiledControlFile, int unused, int& count,
                                   tracerclass*& records, bool asciiFlag, bool doubleFlag,
                                   const std::optional<std::string>& inputDir,
                                   const std::optional<std::string>& outputDir,
                                   const long* cellCounts, const InstanceExchangeList* list1,
                                   const InstanceExchangeList* list2, int unitFlag,
                                   const ResponseUnitRecord* units)
    : modelobject(diagnostics, compiledControlFile, unused, asciiFlag, doubleFlag,
                  inputDir ? inputDir->c_str() : nullptr, outputDir ? outputDir->c_str() : nullptr,
                  cellCounts, list1, list2, unitFlag, units) {
    error = 0;
    try {
        name = "tracer_ini";
        ReadSection();
        count = tracerCount;
        // Points into this object's vector, so it is valid only until ReleaseModule or the
        // object's destruction.
        records = tracers.data();
    } catch (int code) {
        // Int codes pass through unchanged; other exceptions raised in this body, such as a failed
        // allocation, become the general code.
        error = code;
    } catch (...) {
        error = kTracerUnexpectedFailure;
    }
    // After a failure the file may still be open; after success CloseChecked has already cleared
    // the handle.
    CloseControlFile();
}

void tracer_ini_class::ReadSection() {
    if (!OpenControlFile("r")) {
        log << "FATAL: error opening " << controlFilePath << "[end-entry]";
        throw kTracerOpenFailure;
    }
    FindSection("[substance_transport]", true);
    int count = 0;
    ReadControlValue(controlFile, "%i", &count, " number of tracers in ");
    // Checked before any record is allocated: 9 tracers pass, 10 are refused.
    if (count > kMaxTracers) {
        log << "FATAL: not more than " << kMaxTracers
            << " tracer species are allowed at one time, because they need very much memory "
               "(number of tracers read: "
            << count << ")"
            << "[end-entry]";
        throw kTooManyTracers;
    }
    tracerCount = count;
    // One extra element lets tracers be indexed from 1, so 3 tracers need 4 records. A negative
    // count is raised to 0 before the cast, which would otherwise turn it into a huge size.
    tracers.assign(static_cast<std::size_t>(count > 0 ? count : 0) + 1, tracerclass{});
    for (int i = 1; i <= count; ++i) ReadTracer(i);
    CloseChecked();
}

void tracer_ini_class::ReadTracer(int i) {
    log << "reading parameters for tracer " << i << " ..."
        << "[end-entry]";
    std::string line;
    ReadControlLine(controlFile, line);
    // The reference stays valid because the vector is not resized while tracers are read.
    tracerclass& tracer = tracers[static_cast<std::size_t>(i)];
    tracer.name = TracerName(line);
    // Comparing with the earlier records is enough, since each later tracer makes the same check
    // against this one. "Chloride" and "chlorine" clash, both being "chl".
    for (int k = 1; k < i; ++k) {
        const std::string& other = tracers[static_cast<std::size_t>(k)].name;
        if (other != tracer.name) continue;
        log << "FATAL: \n----------- ERROR in substance_transport ---------\n\nsubstance #" << i
            << " and substance #" << k << " have the same\nfirst 3 chars (lowercase) in its name ("
            << tracer.name << " <-> " << other
            << ")\n\n--------------------------------------------------\n"
            << "[end-entry]";
        throw kTracerNameClash;
    }
    TracerLineReader(log, line, i, tracerCount).Read(tracer);
    log << "done."
        << "[end-entry]";
}

void tracer_ini_class::CloseChecked() {
    std::FILE* file = controlFile;
    // Cleared before closing because fclose ends the stream even when it reports an error; the
    // constructor's later clean-up must not see the old handle.
    controlFile = nullptr;
    if (file != nullptr && std::fclose(file) != 0) {
        log << "FATAL: error closing " << controlFilePath << "[end-entry]";
        throw kTracerCloseFailure;
    }
}

void tracer_ini_class::ReleaseModule() {
    // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
    // capacity. Pointers handed out earlier dangle from here on.
    std::vector<tracerclass>().swap(tracers);
    tracerCount = 0;
    modelobject::ReleaseModule();
}

/*
 * Follows grid definitions from the text of a control file to entries in the grid pool. The first
 * tests call the line reader and the two line parsers directly and check values, faults and length
 * limits. The fixture tests then run the staged set-up for a chosen number of steps: two steps
 * enter the definitions without data, and nine also load or build the grids and append the
 * variable grids. The tables of cases share one pool and one console, so both are reset between
 * cases wherever a leftover could decide the result.
 */
#include "setup/standard_grids.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "setup/setup_fixture.h"

namespace {

using setup_test::GridSections;
using setup_test::kZones;
using setup_test::ND;

// The old form gives the fill code as a bare third word, the new form as a key; both must lead to
// the same definition.
TEST(StandardGridLine, OldAndNewForms) {
    struct Case {
        const char* line;
        StandardGridDefinition expected;
    };
    // Starts from a default definition, so the fields a case does not set are compared with their
    // defaults. A parser that touched a field without being told to would fail here.
    const auto grid = [](const char* file, const char* id, int fill) {
        StandardGridDefinition g;
        g.fileName = file;
        g.identifier = id;
        g.fillcode = fill;
        return g;
    };
    std::vector<Case> cases;
    cases.push_back({"dem_fill.asc sinks 1", grid("dem_fill.asc", "sinks", 1)});
    {
        // Keys may come in any order, and each lands in its own field; readcode = 0 goes with a
        // default value because no file is read then.
        StandardGridDefinition g = grid("lai.asc", "leaf_area", 2);
        g.defaultValue = 0.5;
        g.readcode = 0;
        g.writecode = 3;
        cases.push_back(
            {"lai.asc leaf_area fillcode = 2 defaultValue = 0.5 readcode = 0 writecode = 3", g});
    }
    // A key overrides the old form's fill code.
    cases.push_back({"soil.asc soil_types 0 fillcode = 1", grid("soil.asc", "soil_types", 1)});
    {
        // Covers the loose spelling of keys: tabs between words, no blanks around "=", a blank on
        // one side only, and a semicolon that ends a value, so that "statcode= 5;" gives 5.
        StandardGridDefinition g = grid("t.asc", "temp", 2);
        g.outname = "out/t.asc";
        g.statfile = "t.stat";
        g.statcode = 5;
        g.writecode = 12;
        cases.push_back(
            {"t.asc\ttemp fillcode=2 outname = out/t.asc statfile=t.stat statcode= 5;"
             "writecode=12;\n",
             g});
    }
    {
        // Two keys take several values. "periodicity = 1 D 1" fills count, unit and step, and
        // "persistent = 0 24" fills the flag and the number of steps.
        StandardGridDefinition g = grid("lu.asc", "landuse", 0);
        g.periodCount = 1;
        g.periodicityUnit = "D";
        g.periodStep = 1;
        g.persistent = false;
        g.persistSteps = 24;
        cases.push_back({"lu.asc landuse 0 periodicity = 1 D 1 persistent = 0 24", g});
        // The same definition is altered for a second case, in which "persistent" stands before
        // "periodicity", the flag is the word TRUE and the unit is longer than one letter.
        g.persistent = true;
        g.persistSteps = 6;
        g.periodicityUnit = "Month";
        g.periodStep = 2;
        cases.push_back({"lu.asc landuse 0 persistent = TRUE 6 periodicity = 1 Month 2", g});
    }
    // "persistent" counts only together with "periodicity".
    cases.push_back({"a.asc a 1 persistent = 0 5", grid("a.asc", "a", 1)});
    {
        // A key's name inside a value is no key.
        StandardGridDefinition g = grid("a.asc", "a", 2);
        g.outname = "readcode.asc";
        cases.push_back({"a.asc a 2 outname = readcode.asc", g});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A new object for each line, so that no value of the previous case can pass for a parsed
        // one.
        StandardGridDefinition parsed;
        const GridLineResult result = ParseStandardGridLine(c.line, parsed);
        // A line that is refused ends the test here, because the fields compared below would have
        // no meaning.
        ASSERT_EQ(result.fault, GridLineFault::kNone) << result.key;
        const StandardGridDefinition& e = c.expected;
        EXPECT_EQ(parsed.fileName, e.fileName);
        EXPECT_EQ(parsed.identifier, e.identifier);
        EXPECT_EQ(parsed.fillcode, e.fillcode);
        EXPECT_EQ(parsed.readcode, e.readcode);
        EXPECT_EQ(parsed.defaultValue, e.defaultValue);
        EXPECT_EQ(parsed.writecode, e.writecode);
        EXPECT_EQ(parsed.outname, e.outname);
        EXPECT_EQ(parsed.statfile, e.statfile);
        EXPECT_EQ(parsed.statcode, e.statcode);
        EXPECT_EQ(parsed.periodCount, e.periodCount);
        EXPECT_EQ(parsed.periodicityUnit, e.periodicityUnit);
        EXPECT_EQ(parsed.periodStep, e.periodStep);
        EXPECT_EQ(parsed.persistent, e.persistent);
        EXPECT_EQ(parsed.persistSteps, e.persistSteps);
    }
}

// The fault tells what kind of mistake was found, and the key tells where. The key stays empty
// when the names or the fill code are missing.
TEST(StandardGridLine, RefusedLines) {
    struct Case {
        std::string line;
        GridLineFault fault;
        const char* key;
    };
    // The names are checked before the fill code: "x.asc grid_x readcode = 1" has both names and a
    // valid key and is refused for the fill code alone. A key without "=", without a value or with
    // too few values is a faulty value of that key, as in "periodicity = 1 D", which lacks the
    // step. An identifier of 101 characters is too long, while a periodicity unit is already
    // refused at 100.
    const std::vector<Case> cases = {
        {"a.asc", GridLineFault::kNameOrIdentifier, ""},
        {"   \n", GridLineFault::kNameOrIdentifier, ""},
        {"x.asc grid_x readcode = 1", GridLineFault::kFillcode, ""},
        {"x.asc grid_x", GridLineFault::kFillcode, ""},
        {"a.asc a fillcode = two", GridLineFault::kKeyValue, "fillcode"},
        {"a.asc a 1 writecode = x", GridLineFault::kKeyValue, "writecode"},
        {"a.asc a 1 writecode 3", GridLineFault::kKeyValue, "writecode"},
        {"a.asc a 1 defaultValue = ;", GridLineFault::kKeyValue, "defaultValue"},
        {"a.asc a 1 periodicity = 1 D", GridLineFault::kKeyValue, "periodicity"},
        {"a.asc a 1 periodicity = 1 D 1 persistent = maybe 3", GridLineFault::kKeyValue,
         "persistent"},
        {"a.asc " + std::string(101, 'g') + " 1", GridLineFault::kTooLong, "identifier"},
        {"a.asc a 1 periodicity = 1 " + std::string(100, 'D') + " 1", GridLineFault::kTooLong,
         "periodicity unit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        StandardGridDefinition parsed;
        const GridLineResult result = ParseStandardGridLine(c.line, parsed);
        EXPECT_EQ(result.fault, c.fault);
        EXPECT_EQ(result.key, c.key);
    }
    // The counterpart of the case with 101 characters: an identifier of exactly 100 is still
    // accepted.
    StandardGridDefinition longest;
    EXPECT_EQ(ParseStandardGridLine("a.asc " + std::string(100, 'g') + " 1", longest).fault,
              GridLineFault::kNone);
}

TEST(DefinitionLine, SkipsBlankLinesAndRefusesLongOnes) {
    // The reader works on a C stream, and a temporary file vanishes by itself when it is closed.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // An empty line, a line of blanks, a line with a carriage return, one of 1201 characters, and
    // a last line without a line break.
    const std::string text = "\n  \t\n a b 1\r\n" + std::string(1201, 'x') + "\nlast";
    std::fputs(text.c_str(), file);
    // Needed between writing and reading on the same stream; it also moves back to the start of
    // the text.
    std::rewind(file);
    std::string line;
    // Starts as true, so the first successful call has to clear it.
    bool tooLong = true;
    ASSERT_TRUE(ReadDefinitionLine(file, line, tooLong));
    EXPECT_FALSE(tooLong);
    // The two blank lines are passed over. Of the line itself only the line feed is removed; the
    // leading blank and the carriage return stay and are left to the parser.
    EXPECT_EQ(line, " a b 1\r");
    ASSERT_TRUE(ReadDefinitionLine(file, line, tooLong));
    // A line that is too long still counts as read. The caller has to look at the flag, because
    // the return value alone does not show the problem.
    EXPECT_TRUE(tooLong);
    // The overlong line was consumed to its end, so this call yields the following line and not a
    // remainder of the x characters.
    ASSERT_TRUE(ReadDefinitionLine(file, line, tooLong));
    EXPECT_FALSE(tooLong);
    EXPECT_EQ(line, "last");
    // False means the end of the file, and it comes only after the unterminated last line has been
    // delivered.
    EXPECT_FALSE(ReadDefinitionLine(file, line, tooLong));
    std::fclose(file);
}

// A variable grid line has no keys: file, identifier, fill code and default value are all
// required, and a "#" comment behind them is ignored.
TEST(VariableGridLine, FourValues) {
    VariableGridDefinition grid;
    ASSERT_TRUE(ParseVariableGridLine("storage.asc soil_storage 2 50.0 # state\n", grid));
    EXPECT_EQ(grid.fileName, "storage.asc");
    EXPECT_EQ(grid.identifier, "soil_storage");
    EXPECT_EQ(grid.fillcode, 2);
    EXPECT_EQ(grid.defaultValue, 50.0);
    // Each line lacks a value or has a word where a number belongs. Only the return value is
    // checked, so nothing is promised about the contents of the definition after a failure.
    for (const char* line : {"storage.asc soil_storage 2", "storage.asc soil_storage x 5",
                             "storage.asc soil_storage 2 y", "storage.asc"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(ParseVariableGridLine(line, grid));
    }
}

class StandardGridsTest : public setup_test::SetupTest {
  protected:
    // Writes the two grids a set-up needs at the least. The corners are nodata and 8 cells lie
    // inside, which the nodata checks below rely on.
    void WriteBasin() {
        WriteGrid("zones.asc", kZones);
        WriteGrid("dem.asc", {{ND, 520, 515, ND}, {530, 525, 510, 505}, {ND, 512, 500, ND}});
    }
};

// No grid file is written here: the two steps only read the control file, so missing files do not
// matter yet and the data pointers stay null.
TEST_F(StandardGridsTest, DefinitionsGoIntoThePoolWithoutData) {
    auto setup = MakeSetup(
        "[zone_grid]\nzones.asc   # basin\n[elevation_model]\ndem.asc\n[standard_grids]\n"
        "3   # grids\n"
        "dem_fill.asc sinks 1\n"
        "lai.asc leaf_area fillcode = 2 defaultValue = 0.5 readcode = 0 writecode = 3\n"
        "\n"
        "lu.asc landuse 0 periodicity = 1 D 1 persistent = 0 24 statfile = lu.stat statcode = 5 "
        "outname = lu_out.asc\n");
    ASSERT_EQ(RunSteps(*setup, 2), 0) << Console();
    // Counts the standard grids alone, although five pool entries are in use by now.
    EXPECT_EQ(setup->gridCount, 3);
    EXPECT_EQ(pool[1].fileName, "zones.asc");
    EXPECT_EQ(pool[1].name, "[zone_grid]");
    EXPECT_EQ(pool[2].fileName, "dem.asc");
    EXPECT_EQ(pool[2].name, "[elevation_model]");
    // The zone grid and the elevation model keep the initial values.
    for (int k : {1, 2}) {
        EXPECT_EQ(pool[k].readcode, 1);
        EXPECT_EQ(pool[k].fillcode, 0);
        EXPECT_EQ(pool[k].periodCount, -1);
        EXPECT_FALSE(pool[k].statfile.has_value());
        EXPECT_EQ(pool[k].data, nullptr);
    }
    EXPECT_EQ(pool[3].name, "sinks");
    EXPECT_EQ(pool[3].fillcode, 1);
    EXPECT_EQ(pool[3].readcode, 1);
    // Without an outname the output takes the name of the input file, while entry 5 below shows a
    // name given by the key.
    EXPECT_EQ(pool[3].outname, "dem_fill.asc");
    // Without "periodicity" the count and the step stay at -1, which tells such a grid apart from
    // one that is read again during the run.
    EXPECT_EQ(pool[3].periodCount, -1);
    EXPECT_EQ(pool[3].periodStep, -1);
    EXPECT_EQ(pool[3].periodCounter, 0);
    EXPECT_EQ(pool[3].lastTimeValue, 9999);
    EXPECT_TRUE(pool[3].persistent);
    EXPECT_EQ(pool[4].name, "leaf_area");
    EXPECT_EQ(pool[4].readcode, 0);
    EXPECT_EQ(pool[4].defaultValue, 0.5);
    // The blank line is skipped, not taken as a grid.
    EXPECT_EQ(pool[5].name, "landuse");
    EXPECT_EQ(pool[5].periodCount, 1);
    EXPECT_EQ(pool[5].periodicityUnit, "D");
    EXPECT_EQ(pool[5].periodStep, 1);
    EXPECT_FALSE(pool[5].persistent);
    EXPECT_EQ(pool[5].persistSteps, 24);
    EXPECT_EQ(pool[5].statfile, "lu.stat");
    EXPECT_EQ(pool[5].statcode, 5);
    EXPECT_EQ(pool[5].outname, "lu_out.asc");
    // Three definitions fill the entries 3 to 5; the next entry must remain free for the grids
    // added by later steps.
    EXPECT_FALSE(pool[6].name.has_value());
}

// Checks both the exit code and the wording, since most of these mistakes share the code 17 and
// differ only in the message.
TEST_F(StandardGridsTest, ControlFileFailures) {
    struct Case {
        const char* name;
        std::string sections;
        int code;
        std::string message;
    };
    // The valid head that most cases need, so that the set-up gets as far as the standard grids
    // before it fails.
    const std::string grids = "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n";
    // In the case with 998 grids, the entries 1 and 2 are taken, so the last grid would need
    // position 1000, which the pool does not have. No definition lines follow the count there, and
    // still the code is 12 and not 17, so the count is held against the pool before a line is
    // read.
    std::vector<Case> cases = {
        {"no zone grid section", "[elevation_model]\ndem.asc\n", 17,
         "error in control file, [zone_grid]; (EOF)not found!\n"},
        {"no elevation model name", "[zone_grid]\nzones.asc\n[elevation_model]\n", 17,
         "error in control file,  Name for ; defaultsnot found!\n"},
        {"no standard grid section", grids, 17,
         "error in control file, [standard_grids]; (EOF)not found!\n"},
        {"negative count", grids + "[standard_grids]\n-1\n", 17,
         "error in control file, negative number of standard grids (-1) in [standard_grids]\n"},
        {"count beyond the pool", grids + "[standard_grids]\n998\n", 12,
         "no free grid in memory,(max. 1000)!\n"},
        // The one-word line does not borrow the next line's words.
        {"one word", grids + "[standard_grids]\n2\na.asc\nb.asc b 1\n", 17,
         "error in control file, \nerror reading a grid name or identifier 1 in\n; defaultsnot "
         "found!\n"},
        {"fewer lines than the count", grids + "[standard_grids]\n2\na.asc a 1\n", 17,
         "error in control file, \nerror reading a grid name or identifier 2 in\n; defaultsnot "
         "found!\n"},
        {"no fill code", grids + "[standard_grids]\n1\nx.asc grid_x readcode = 1\n", 17,
         "error in control file, \nerror reading the fillcode for standard grid 1 (found "
         "neither in old nor in new style standard grid definition) in\n; defaultsnot found!\n"},
        {"unreadable key value", grids + "[standard_grids]\n1\nx.asc x 1 statcode = s\n", 17,
         "error in control file, \nerror reading the value of statcode for standard grid 1 "
         "in\n; defaultsnot found!\n"},
        {"identifier too long",
         grids + "[standard_grids]\n1\nx.asc " + std::string(101, 'i') + " 1\n", 17,
         "error in control file, the identifier of standard grid 1 is too long: "},
    };
    // Grids the soil model converts in place at its set-up are never re-read.
    for (const char* converted :
         {"hydraulic_conductivity", "topographic_faktor", "flow_times", "max_ponding_storage"}) {
        // The first grid carries the same key and is accepted, so the refusal depends on the
        // identifier of the second one; the message must accordingly name grid 2.
        cases.push_back({converted,
                         grids + "[standard_grids]\n2\na.asc a 1 periodicity = 1 D 1\nk.asc " +
                             converted + " 0 periodicity = 1 D 1\n",
                         17,
                         "error in control file, standard grid 2 (" + std::string(converted) +
                             ") cannot have the key \"periodicity\": the soil model converts this "
                             "grid in place when it is set up, so it cannot be re-read during the "
                             "run\n"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case may stop halfway and leave names in the pool, which would move the entries of the
        // next case.
        pool = std::vector<GridPoolEntry>(kGridPoolSize);
        auto setup = MakeSetup(c.sections);
        // Emptied after the set-up is made, so the message must come from the steps of this case
        // and cannot be left over from an earlier one.
        console.str("");
        EXPECT_EQ(RunSteps(*setup, 2), c.code);
        EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    }
}

// Step 8 reads the grids or builds them from their default values and
// registers them; the variable grids follow the standard grids.
TEST_F(StandardGridsTest, GridDataAndPoolLayout) {
    // The grids needed by name are written first. lai.asc, storage.asc and other.asc are left out
    // on purpose of the definitions, which build them from default values.
    WriteBasin();
    // Row 2, column 2 is nodata although the cell lies inside the basin; this hole is what the
    // fill code 1 has to close.
    WriteGrid("sinks.asc", {{ND, 1, 2, ND}, {3, ND, 5, 6}, {ND, 7, 8, ND}});
    // Two holes inside the basin, at row 2, column 2 and row 3, column 3, for the fill code 2 of a
    // variable grid.
    WriteGrid("read.asc", {{ND, 1, 1, ND}, {1, ND, 1, 1}, {ND, 1, ND, ND}});
    // Each variable grid takes three lines: definition, write code and read flag. The read flags
    // are 0, 1 and 2, and only the grid with 1 takes its values from a file here.
    auto setup = MakeSetup(
        GridSections({"sinks.asc sinks 1 writecode = 3 periodicity = 1 D 1 persistent = 0 2",
                      "lai.asc leaf_area fillcode = 2 defaultValue = 5 readcode = 0"},
                     "3\n"
                     "storage.asc soil_storage 0 50.0   # soil water [mm]\n3\n0\n"
                     "read.asc ice_content 2 0.25\n41\n1\n"
                     "other.asc snow_cover 0 -2\n0\n2\n"));
    ASSERT_EQ(RunSteps(*setup, 9), 0) << Console();
    EXPECT_TRUE(ConsoleHas("\nbefore reading variable grids0\n")) << Console();

    // The instance grids come between the standard and the variable grids.
    const std::vector<std::string> names = {
        "",          "[zone_grid]", "[elevation_model]", "sinks",       "leaf_area", "MPIRegions",
        "MPIHelper", "MPIHalo",     "soil_storage",      "ice_content", "snow_cover"};
    // The empty name at the front stands for the unused entry 0, so the list index is the pool
    // index.
    for (std::size_t k = 1; k < names.size(); ++k) {
        SCOPED_TRACE(names[k]);
        EXPECT_EQ(pool[k].name, names[k]);
        EXPECT_NE(pool[k].data, nullptr);
        EXPECT_EQ(pool[k].firstRow, 1);
        EXPECT_EQ(pool[k].lastRow, 3);
    }
    EXPECT_FALSE(pool[names.size()].name.has_value());
    // Two standard, three instance and three variable grids; the zone grid and the elevation model
    // are not counted, so the last used entry is 10.
    EXPECT_EQ(setup->gridCount, 8);
    EXPECT_EQ(setup->variableGridCount, 3);
    EXPECT_EQ(setup->firstVariableGrid, 8);
    // The flags are stored from element 1, with 0 in the unused first element, in the order of the
    // variable grids.
    EXPECT_EQ(setup->variableGridFlags, (std::vector<int>{0, 0, 1, 2}));
    // The shortcut to the soil storage points to the data of the pool entry itself and is valid
    // only as long as that entry keeps its data.
    EXPECT_EQ(setup->soilStorage, pool[8].data);

    // Neighbour filling of the hole at row 2, column 2 from row 1, column 2.
    EXPECT_EQ(pool[3].data[2][2], 1.0);
    EXPECT_EQ(pool[3].data[2][4], 6.0);
    EXPECT_EQ(pool[3].writeMode, 3);
    // A grid that is read periodically and is not persistent keeps a second copy of its values.
    // The copy already contains the filled hole, so it was taken after the filling; the grid
    // without these keys has none.
    ASSERT_NE(pool[3].savedData, nullptr);
    EXPECT_EQ(pool[3].savedData[2][2], 1.0);
    EXPECT_EQ(pool[4].savedData, nullptr);
    EXPECT_EQ(pool[2].data[2][1], 530.0);
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) {
            SCOPED_TRACE(std::to_string(r) + "/" + std::to_string(c));
            // Default values go into inside cells only. A cell that is nodata in the zone grid
            // stays nodata, whatever the default is.
            const bool inside = kZones[r - 1][c - 1] != ND;
            EXPECT_EQ(pool[4].data[r][c], inside ? 5.0 : ND);
            EXPECT_EQ(pool[8].data[r][c], inside ? 50.0 : ND);
            EXPECT_EQ(pool[10].data[r][c], inside ? -2.0 : ND);
        }
    }
    // A write code below 10 is the mode itself. The code 41 splits into its digits: mode 1 from
    // the last one and a sum period of 4 from the first.
    EXPECT_EQ(pool[8].writeMode, 3);
    EXPECT_EQ(pool[9].writeMode, 1);
    EXPECT_EQ(pool[9].sumPeriod, 4);
    // Holes of a variable grid with fill code 2 take its default value.
    EXPECT_EQ(pool[9].data[2][1], 1.0);
    EXPECT_EQ(pool[9].data[2][2], 0.25);
    EXPECT_EQ(pool[9].data[3][3], 0.25);
    // This corner is nodata as well but lies outside the zones, so the filling leaves it alone.
    EXPECT_EQ(pool[9].data[1][1], ND);
}

// A count of 0 is valid and leaves the index of the first variable grid at 0, which code using it
// must not take for a pool entry.
TEST_F(StandardGridsTest, VariableGridCounts) {
    WriteBasin();
    auto none = MakeSetup(GridSections({}, "0\n"));
    ASSERT_EQ(RunSteps(*none, 9), 0) << Console();
    // The three instance grids.
    EXPECT_EQ(none->gridCount, 3);
    EXPECT_EQ(none->firstVariableGrid, 0);
    EXPECT_EQ(none->variableGridCount, 0);

    struct Case {
        const char* name;
        std::string variableGrids;
        int code;
        std::string message;
    };
    // The definition with three values is refused at once and does not take the write code on the
    // next line as its default value. The count of 998 fails with code 12 although no definitions
    // follow, so the space in the pool is checked before the lines are read.
    const std::vector<Case> cases = {
        {"negative count", "-2\n", 17,
         "error in control file, negative number of variable grids (-2) in [variable_grids]\n"},
        {"three values", "1\nstorage.asc soil_storage 0\n3\n0\n", 17,
         "error in control file, \nfile for vargrid 1 or the identifier or the fillcode or the "
         "defaultvalue (which is new in version 7.7) in ; defaultsnot found!\n"},
        {"no write code", "1\nstorage.asc soil_storage 0 1\nnone\n", 17,
         "error in control file, Writegrid for a variable grid ; defaultsnot found!\n"},
        {"no read flag", "1\nstorage.asc soil_storage 0 1\n0\n", 17,
         "error in control file, Readgrid for a variable grid ; defaultsnot found!\n"},
        {"count beyond the pool", "998\n", 12,
         "no free grid found in memory (an Position 1000)\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pool = std::vector<GridPoolEntry>(kGridPoolSize);
        // The basin files written at the top serve all cases; only the control file and the pool
        // change.
        auto setup = MakeSetup(GridSections({}, c.variableGrids));
        console.str("");
        EXPECT_EQ(RunSteps(*setup, 9), c.code);
        EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    }
}

// The section itself is required, but its value is not: a missing or unreadable value gives 0
// without an error.
TEST_F(StandardGridsTest, RadiationCorrectionSwitch) {
    const std::string grids =
        "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n"
        "[standard_grids]\n0\n";
    struct Case {
        const char* text;
        int code;
        int value;
    };
    // In the first case the blank line is passed over and the comment behind the 2 is ignored. In
    // the third the file ends right after the section name, which still counts as 0. The last case
    // has no section and fails with 17.
    const std::vector<Case> cases = {
        {"[radiation_correction]\n\n 2 # on\n60\n", 0, 2},
        {"[radiation_correction]\nnone\n", 0, 0},
        {"[radiation_correction]\n", 0, 0},
        {"", 17, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The section under test comes last in the control file, so the third case really meets
        // the end of the file.
        auto setup = MakeSetup(grids + setup_test::kEmptyTables + c.text);
        // Six calls cover the steps 0 to 5. The zone grid is opened in step 6, so this test runs
        // without any grid files.
        EXPECT_EQ(RunSteps(*setup, 6), c.code);
        EXPECT_EQ(setup->radiationCorrectionSwitch, c.value);
    }
    // The console is not emptied between the cases, but only the last one lacks the section, so
    // the message must be its own.
    EXPECT_TRUE(ConsoleHas("error in control file, [radiation_correction]; (EOF)not found!\n"));
}

}  // namespace

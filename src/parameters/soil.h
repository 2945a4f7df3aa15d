// One soil type of the soil table "[soil_table]": the parameters of the soil
// model's TOPMODEL-type approach, which the grid preparation and the soil and
// infiltration models read, and a layered description of the profile
// (horizons expanded to layers) with van Genuchten / Mualem parameters,
// per-layer lookup tables on a fixed suction ladder and frozen-soil tables.
//
// Relations of one layer (alpha in 1/m, so suctions are in m of water):
//   Se(psi)    = (1 / ((alpha psi)^n + 1))^m
//   theta(psi) = theta_res + (theta_sat - theta_res) Se(psi)
//   Kr(Se)     = Se^tau (1 - (1 - Se^(1/m))^m)^2
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class DiagnosticsLog;

// Per-layer values with indices 0..soilLayerCount; 1..soilLayerCount are the
// layers from the surface downward, index 0 as stated per field.
using LayerArray = std::vector<double>;
// One table per layer 0..soilLayerCount.
using LayerTables = std::vector<std::vector<double>>;

// Suction per kelvin below 0 degC by the Clapeyron relation of freezing soil
// water: L_f / (g T_0) = 334000 J/kg / (9.81 m/s2 * 273.15 K) in m of water.
// The reader builds the freezing tables with it.
inline constexpr double kFreezingSuctionPerKelvin = 334000.0 / (9.81 * 273.15);

class soilclass {
  public:
    // Last index of the four suction-ladder tables once they exist.
    static constexpr int kLadderLength = 30;
    // The fixed suction ladder, entries 1..30 (entry 0 is not used).
    static constexpr std::array<double, kLadderLength + 1> kSuctionLadder = {
        0.0,  0.0, 0.0005, 0.001, 0.002, 0.005, 0.007, 0.01,  0.02, 0.03, 0.05,
        0.07, 0.1, 0.15,   0.2,   0.3,   0.4,   0.6,   0.8,   1.2,  1.6,  2.6,
        3.45, 6.9, 20.0,   35.0,  50.0,  75.0,  100.0, 125.0, 150.0};
    // Longest name kept; longer names are cut.
    static constexpr std::size_t kMaxNameLength = 199;

    soilclass();
    explicit soilclass(int soilCode);

    // --- Reading (soil_table.cpp) ----------------------------------------

    // An old one-line entry: code, name, FCap, mSB, ksat_topmodel, suction;
    // model variant 2 continues with a single-layer van Genuchten profile.
    void ReadOldEntry(DiagnosticsLog& log, std::string_view line, int modelVariant);
    // A block entry "<code> <name> { method = MultipleHorizons; key = values; ... }".
    void ReadBlockEntry(DiagnosticsLog& log, std::string_view entryText);
    // The list item `key` (last whole-word occurrence in `body`), one value
    // per horizon written to all layers of the horizon; index 0 takes layer
    // 1's value. With `values` null, `key` is "layers": sets horizonCount and
    // horizonLayerCounts. Returns the number of layers written, 0 when the
    // item is absent or holds no value.
    int ReadListKey(DiagnosticsLog& log, std::string_view body, std::string_view key,
                    LayerArray* values);
    // The scalar item `key` (first whole-word occurrence); true when it was
    // present with a value, else `destination` keeps its default.
    bool ReadScalarKey(DiagnosticsLog& log, std::string_view body, std::string_view key,
                       double& destination);
    // "GrainSizeDist": sand, silt, clay, stones1..stones4, then validated.
    void ReadGrainSizes(DiagnosticsLog& log, std::string_view body);

    // --- Suction ladder (soil.cpp) ---------------------------------------

    // Allocates and fills the four ladder tables of `layer` from its
    // parameters (theta_sat, theta_res, alpha, Par_n, Par_m, Par_tau).
    void BuildSuctionTables(int layer);
    // Suction at water content theta: 150 at or below theta_res, 0 at or
    // above the water content at suction 0, else interpolated on the ladder.
    double SuctionAtTheta(int layer, double theta) const;
    // Water content at a suction: theta_res from 150 on; a suction of 0 or
    // below gives the water content at suction 0.
    double ThetaAtSuction(int layer, double suction) const;
    // Relative conductivity at the smaller of two water contents.
    double RelativeConductivityAtTheta(int layer, double thetaA, double thetaB) const;

    // --- Frozen soil (soil.cpp) ------------------------------------------

    // Fills the three freezing tables of `layer`; `scale` turns a
    // temperature below 0 into a suction, suction = |temperature * scale|.
    void BuildFreezingTables(int layer, double scale);
    // |freezing offset| at a relative saturation (0..1 spans the table).
    double FreezingOffsetAt(int layer, double relativeSaturation) const;
    // Liquid share of the pore water per layer 1..soilLayerCount from the
    // layers' temperatures and water contents; an empty `temperature`
    // writes nothing. Every given array needs soilLayerCount + 1 entries.
    void LiquidFractions(std::span<double> out, std::span<const double> temperature,
                         std::span<const double> theta) const;
    // Slope of the liquid share with temperature, per layer.
    void LiquidFractionSlopes(std::span<double> out, std::span<const double> temperature,
                              std::span<const double> theta) const;
    // Conductivity per layer, blended log-linearly between the unfrozen
    // conductivity Kr * ksat and KMinFrozenSoil by the frozen share of the
    // pore filling theta / reference; an empty `liquidFraction` gives ksat.
    void FrozenConductivities(std::span<double> out, std::span<const double> liquidFraction,
                              std::span<const double> theta,
                              std::span<const double> reference) const;
    // Heat capacity per layer: dry part plus the water part, whose ice share
    // takes a value that changes linearly from valueAt0 at 0 degC to
    // valueAtMinus20 at -20 degC.
    void LayerHeatCapacities(std::span<const double> temperature, std::span<double> out,
                             std::span<const double> share, std::span<const double> extra,
                             std::span<const double> weight, double factor, double liquidValue,
                             double valueAt0, double valueAtMinus20) const;

    const LayerArray& GetKsat() const { return ksat; }

    // --- TOPMODEL-type parameters ---------------------------------------
    std::string name;                // name of the soil type (one word)
    int code = 0;                    // code of the control file; record 0: number of soil types
    int method = 0;                  // method of an old entry read with model variant 2 (1)
    double FCap = 0.0;               // usable field capacity [vol-%]
    double mSB = 0.0;                // fillable porosity [vol-%]
    double drainableFraction = 0.0;  // (mSB - FCap) * 0.01 [-]
    double ksat_topmodel = 0.0;      // saturated conductivity of the TOPMODEL-type approach
    double suction = 0.0;            // suction of the infiltration model [mm]

    // --- Layered profile -------------------------------------------------
    int conductivityTableLength = 0;      // last index of thetaTable and relativeConductivityTable
    int ladderLength = 0;                 // last index of suctionLadder and thetaLadder
    int soilLayerCount = 0;               // layers (sum over the horizons)
    int horizonCount = 0;                 // horizons of a block entry
    std::vector<int> horizonLayerCounts;  // layers per horizon 1..; index 0 the sum
    LayerTables thetaTable;               // water content on the ladder
    LayerTables relativeConductivityTable;  // relative conductivity on the ladder [-]
    LayerTables thetaLadder;                // water content on the ladder
    LayerTables suctionLadder;              // the fixed suction ladder [m]
    LayerArray ksat;                        // saturated conductivity, reduced with depth
    LayerArray thickness;                   // layer thickness, scaled [m]
    LayerArray theta_sat;                   // saturated water content [-]
    LayerArray theta_res;                   // residual water content [-]
    LayerArray Par_n;                       // van Genuchten n [-]
    LayerArray Par_m;                       // van Genuchten m [-]
    LayerArray alpha;                       // van Genuchten alpha [1/m]
    LayerArray Par_tau;                     // Mualem tortuosity exponent [-]
    LayerArray k_recession;                 // recession of the conductivity with depth [-]
    double kReduction = 0.0;                // recession of an old variant-2 entry [-]
    double maxratio = 0.0;
    double EvapMaxDepth = 0.1;       // [m]
    double MaxInterflowDepth = 0.0;  // depth down to which the recession applies [m]
    double ThicknessScaling = 0.0;
    double totalDepth = 0.0;     // sum of the scaled thicknesses [m]
    double PMacroThresh = 1.0;   // stored divided by 3,600,000
    double MacroCapacity = 0.0;  // stored divided by 3,600,000
    double MacroDepth = 0.0;     // [m]
    double CapacityRedu = 1.0;
    double sand = 0.3333;  // grain-size fractions [-]
    double silt = 0.3333;
    double clay = 0.3334;
    double stones1 = 0.0;
    double stones2 = 0.0;
    double stones3 = 0.0;
    double stones4 = 0.0;
    std::array<double, 11> SU_PAR{};  // SU_PAR00..SU_PAR10

    // --- Thermal and frozen-soil parameters -----------------------------
    LayerArray DryHeatCapacity;
    LayerArray DryDensity;
    LayerArray DryThermalConduct;
    double KMinFrozenSoil = -1.0;          // minimum conductivity of frozen soil
    double logKMinFrozenSoil = -20.0;      // its logarithm
    double freezingLowerBound = -10.0;     // coldest temperature of the freezing tables [degC]
    int freezingSteps = 1000;              // steps of the freezing tables
    LayerTables liquidFractionTable;       // liquid relative saturation per temperature step
    LayerTables liquidFractionSlopeTable;  // its slope [1/K]
    LayerTables freezingOffsetTable;       // temperature offset per saturation step [K]

  private:
    // Throws std::out_of_range unless 0 <= layer <= soilLayerCount and the
    // layer's van Genuchten parameters exist.
    void CheckLayer(int layer) const;
    // Throws std::invalid_argument unless an array of `size` entries covers
    // the layers 0..soilLayerCount.
    void CheckLayerSpan(std::size_t size, const char* what) const;
    // The table of `layer`, which must have been built with `entries` entries
    // (std::logic_error otherwise).
    static const std::vector<double>& TableOf(const LayerTables& tables, int layer,
                                              std::size_t entries);
    // A freezing table (liquid fraction or slope) interpolated at a
    // temperature below 0 degC.
    double FreezingTableAt(const std::vector<double>& table, double temperature) const;
    // The layer's temperature raised by its freezing offset at theta.
    double OffsetTemperature(int layer, double temperature, double theta) const;

    // Reading steps (soil_table.cpp).
    void ReadBlockKeys(DiagnosticsLog& log, std::string_view body);
    void ReadProfileKeys(DiagnosticsLog& log, std::string_view body);
    void ReadOptionalKeys(DiagnosticsLog& log, std::string_view body);
    void ReadVariantTwoProfile(DiagnosticsLog& log, std::span<const std::string_view> words);
    void ValidateProfile(DiagnosticsLog& log) const;

    // Record steps (soil.cpp).
    // Per-layer arrays for `layers` layers with their defaults: Par_tau 0.5,
    // k_recession 1, the three dry thermal values -1, everything else 0.
    void AllocateLayerArrays(int layers);
    // Both table lengths 30; ladder and freezing tables of every layer.
    void BuildAllTables();
    // Recession of ksat with depth down to MaxInterflowDepth, by horizon.
    void ReduceConductivityWithDepth();
};

// Records 0..n of the soil table; record 0 is the header whose `code` is n.
using SoilTable = std::vector<soilclass>;

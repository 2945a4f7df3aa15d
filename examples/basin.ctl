# Control file of a synthetic basin of 40 x 56 cells of 100 m
# with 5 subbasins, written by
#   tools/make-basin --rows 40 --cols 56 --cellsize 100 --subbasins 5 --seed 1 --format ascii --start 2001-01-01T00 --end 2001-12-31T23 --snow-method 7 --layers 2 --interception-first --precipitation-blend --sumtrib --glaciers --warm-start 2001-07-01T00
# Text after "#" is a comment; "$set" defines a symbol that later lines use
# by its name. A section begins with its name in square brackets and its
# values follow one per line unless said otherwise. A module with a flow
# control of 0 is off; a run reads the basin, prepares its grids and steps
# through the model time with the modules that are on.

$set $time = 60

# ----- General settings ----------------------------------------------------------
# Progress lines, warnings, discharge unit, shift to the end of a step, then
# key lines up to the first empty line: result grid format and directories.
[output_interval]
24         # hours between the progress lines of the modules
0          # warnings when no station lies within the search radius (1 = on)
1          # routed discharge: 0 = mm per subbasin, 1 = m3/s
$time      # minutes from the hour of the data to the end of its step (0: the hour marks the end)
WriteAsciiGrids = 0              # result grids as ASCII grids (0 = binary)
WriteDoubleGrids = 1             # binary result grids in double precision (0 = single)
InitialStateDirectory = grids/    # put in front of relative input file names
DefaultOutputDirectory = output/  # put in front of relative output file names

# Subbasins listed separately by the statistics files (statcode 5 or 6): the
# count, then the codes in ascending order.
[output_list]
0

# Position of the basin and time of the data.
[coordinates]
46.95      # latitude [degrees north]
7.44       # longitude [degrees east]
15.0       # reference meridian of the time of the data [degrees east]
0.0        # shift from the time of the data to local time [h]

# Meteorological inputs: their number, then one name per line (each name is
# the section that describes its stations and interpolation).
[meteo_data_count]
6
[meteo_names]
temperature
precipitation_idw
precipitation_nearest
wind_speed
air_humidity
global_radiation

# ----- Model time: start, then end, each as hour, day, month, year -----------------
[model_time]
0          # start hour
1          # start day
1          # start month
2001       # start year
23         # end hour
30         # end day
6         # end month
2001       # end year

# ----- Grids (file names relative to InitialStateDirectory) ------------------------
# The zone grid is the model area with its subbasins (codes 1..5 from the
# outlet upstream); its header fixes the geometry that every grid must match.
[zone_grid]
zones.asc

# Elevation [m].
[elevation_model]
dem.asc

# The count, then per line file name, identifier and keys: fillcode (0 none,
# 1 holes filled from their neighbours, 2 with defaultValue), readcode (0 =
# built from defaultValue, the file is not read), defaultValue, writecode,
# outname, statfile, statcode, periodicity. Land-use and soil codes are those
# of the tables below; zonegrid_soilmodel holds the subbasins of the soil model
# and the routing; the land-use table sets the albedo, which is not read;
# topographic_faktor is ln(a / tan b) of the soil model, flow_times the
# travel time [s] of each cell's runoff to the outlet of its subbasin.
[standard_grids]
21
landuse.asc             landuse             fillcode = 1
soil.asc                soil_types          fillcode = 1
zonegrid_soilmodel.asc  zonegrid_soilmodel  fillcode = 0
albedo.asc              albedo              fillcode = 0 readcode = 0 defaultValue = 0.2
topographic_faktor.asc  topographic_faktor  fillcode = 0
flow_times.asc          flow_times          fillcode = 0
lake_codes.asc          lake_codes          fillcode = 0
ponding_storage.asc     ponding_storage     fillcode = 0
max_ponding_storage.asc max_ponding_storage fillcode = 0
slidefraction1.asc      slidefraction1      fillcode = 0
slidefraction2.asc      slidefraction2      fillcode = 0
slidefraction3.asc      slidefraction3      fillcode = 0
slidefraction4.asc      slidefraction4      fillcode = 0
deposition_index.asc    deposition_index    fillcode = 0
glacier_share.asc       GlacierizedCells    fillcode = 0 writecode = 3
glacier_codes.asc       GlacierCodes        fillcode = 0 writecode = 3
debris_factor.asc       debris_on_glaciers  fillcode = 0
thaw_coefficient.asc    ThawCoeffPermaFrost fillcode = 0
thaw_depth.asc          PermafrostThawDepth fillcode = 0 readcode = 0 defaultValue = 0 writecode = 3
snow_free_days.asc      SnowFreeDaysGrid    fillcode = 0 readcode = 0 defaultValue = 0 writecode = 3
snow_cover_days.asc     SnowCoverDaysGrid   fillcode = 0 readcode = 0 defaultValue = 0 writecode = 3
# Optional: the area of each cell relative to cellsize squared (raise the count):
# relcellarea.asc       RelCellArea         fillcode = 0

# Grids the modules change during the run: the count, then per grid the file
# name, identifier, fill code and default value; the write code (ones digit:
# when it is written, 0 = never); the read flag (1 = read the file,
# otherwise the default value on every cell of the basin).
[variable_grids]
1
soil_storage.asc  soil_storage  0  0.7   # relative water content of the root zone
3
0

# Reach [m] within which a cell of one regression region takes a weight
# from a neighbouring region (one region here: the whole basin).
[region_transition_distance]
500

# ----- Parameter tables ------------------------------------------------------------
# Land uses: the count, then per land use its code (as in the land-use grid),
# name and a block of "key = values;" items between braces: four sample days
# (day of the year) with the albedo, canopy resistance rsc [s/m], leaf area
# index LAI, roughness length Z0 [m], vegetation cover fraction VCF and root
# depth [m] on each; AltDep shifts each sample day by days per metre above 400 m.
[landuse_table]
3
211 arable { method = VariableDayCount;
  JulDays   = 110   170   230   300;
  Albedo    = 0.25  0.20  0.20  0.25;
  rsc       = 80    60    60    80;
  LAI       = 0.5   3.0   4.0   0.5;
  Z0        = 0.02  0.10  0.15  0.02;
  VCF       = 0.20  0.80  0.90  0.20;
  RootDepth = 0.20  0.60  0.80  0.20;
  AltDep    = 0.025 0.025 -0.025 -0.025;
  RootDist = 1.0;  TReduWet = 0.95;  HReduDry = 3.45;
}
231 pasture { method = VariableDayCount;
  JulDays   = 110   170   230   300;
  Albedo    = 0.20  0.20  0.20  0.20;
  rsc       = 70    55    55    70;
  LAI       = 1.5   3.5   3.5   1.5;
  Z0        = 0.02  0.05  0.05  0.02;
  VCF       = 0.70  0.95  0.95  0.70;
  RootDepth = 0.30  0.40  0.40  0.30;
  AltDep    = 0.025 0.025 -0.025 -0.025;
  RootDist = 1.0;  TReduWet = 0.95;  HReduDry = 3.45;
}
312 coniferous_forest { method = VariableDayCount;
  JulDays   = 110   170   230   300;
  Albedo    = 0.12  0.12  0.12  0.12;
  rsc       = 90    80    80    90;
  LAI       = 8     10    10    8;
  Z0        = 1.5   1.5   1.5   1.5;
  VCF       = 0.90  0.90  0.90  0.90;
  RootDepth = 1.0   1.0   1.0   1.0;
  AltDep    = 0.025 0.025 -0.025 -0.025;
  RootDist = 1.0;  TReduWet = 0.95;  HReduDry = 3.45;
}

# Vegetation layers stacked over one cell: the land-use grid holds the codes
# of this table, each naming the land use of every layer (-9999: none).
[multilayer_landuse]
3
401 arable { Landuse_Layers = 211, -9999; k_extinct = 0.3; LAI_scale = 10; }
402 pasture { Landuse_Layers = 231, -9999; k_extinct = 0.3; LAI_scale = 10; }
403 forest_over_pasture { Landuse_Layers = 312, 231; k_extinct = 0.3; LAI_scale = 10; }

# Soils: the count, then per soil its code (as in the soil grid), name and a
# block: usable field capacity FCap and fillable porosity mSB [volume %], the
# infiltration's suction and ksat_topmodel [m/s] of the soil model; horizons
# of 2 and 3 layers with van Genuchten parameters (ksat [m/s], alpha [1/m]).
# Every soil needs the same number of layers. "ksat_topmodel" stands before
# "ksat", as a list key counts at its last occurrence in the block.
[soil_table]
3
1 silt_loam { method = MultipleHorizons;
  FCap = 24;  mSB = 36;  suction = 300;  ksat_topmodel = 1.25e-6;
  layers    = 2       3;
  thickness = 0.1     0.3;
  ksat      = 1.25e-6 6e-7;
  theta_sat = 0.45    0.43;
  theta_res = 0.067   0.067;
  alpha     = 2.0     2.0;
  Par_n     = 1.41    1.41;
}
2 loam { method = MultipleHorizons;
  FCap = 18;  mSB = 32;  suction = 250;  ksat_topmodel = 2.9e-6;
  layers    = 2       3;
  thickness = 0.1     0.3;
  ksat      = 2.9e-6  1.5e-6;
  theta_sat = 0.43    0.40;
  theta_res = 0.078   0.078;
  alpha     = 3.6     3.6;
  Par_n     = 1.56    1.56;
}
3 sandy_loam { method = MultipleHorizons;
  FCap = 12;  mSB = 30;  suction = 200;  ksat_topmodel = 1.23e-5;
  layers    = 2       3;
  thickness = 0.1     0.3;
  ksat      = 1.23e-5 6e-6;
  theta_sat = 0.41    0.39;
  theta_res = 0.065   0.065;
  alpha     = 7.5     7.5;
  Par_n     = 1.89    1.89;
}

# Irrigation switch (read only by model variants above 1).
[irrigation]
0

# Tracers carried with the water: their number (at most 9), then one line each.
[substance_transport]
0

# Exchange with an external model: coupling mode (0 = off).
[ExternalCoupling]
0

# Correction of measured precipitation: the factor is constant + slope *
# wind speed, for rain above the threshold temperature, else for snow.
[precipitation_correction]
1          # switch (0 = off)
0.0        # threshold temperature [C]
1.05       # rain: constant
0.02       # rain: slope per wind speed [s/m]
1.2        # snow: constant
0.1        # snow: slope per wind speed [s/m]

# ----- Meteorological inputs: method, files, result, parameters ---------------------
# Interpolation of air temperature [C] from its stations.
[temperature]
11                   # method: 11 = inverse distance + elevation-dependent regression
stations/temperature.dat   # station file, relative to the working directory
1000 2500 200 0 50   # lower, upper inversion, tolerance [m], overlap, cluster range [m]
temperature.asc      # result grid, under DefaultOutputDirectory
0                    # write code of the result grid (0 = never written)
1.0                  # scaling factor of the results
temperature.txt 2024 # statistics file and statcode (2024: daily means of every subbasin)
9999                 # station values v are valid for -9999 < v < 9999 (-9999 marks a missing value)
2                    # idw weight: exponent of the inverse distance
0.5                  # share of idw in the combination with regression (methods 3 and 11)
100000               # search radius [m]
0                    # slope of the main axis of the anisotropy ellipse [degrees]
1                    # anisotropy b/a (1 = none)
-60                  # lower limit of the results
-60                  # value of results below it
60                   # upper limit of the results
60                   # value of results above it
0                    # scenarios: 0 = none

# Interpolation of precipitation [mm per step] from its stations.
[precipitation_idw]
1                    # method: 1 = inverse distance weighting
stations/precipitation.dat   # station file, relative to the working directory
none                 # regression file (read by methods 2 and 3 only)
precipitation_idw.asc # result grid, under DefaultOutputDirectory
0                    # write code of the result grid (0 = never written)
1.0                  # scaling factor of the results
precipitation_idw.txt 2024 # statistics file and statcode (2024: daily means of every subbasin)
9999                 # station values v are valid for -9999 < v < 9999 (-9999 marks a missing value)
2                    # idw weight: exponent of the inverse distance
0.5                  # share of idw in the combination with regression (methods 3 and 11)
100000               # search radius [m]
0                    # slope of the main axis of the anisotropy ellipse [degrees]
1                    # anisotropy b/a (1 = none)
0                    # lower limit of the results
0                    # value of results below it
500                  # upper limit of the results
500                  # value of results above it
0                    # scenarios: 0 = none

# Interpolation of precipitation [mm per step] from its stations.
[precipitation_nearest]
4                    # method: 4 = Thiessen (nearest station)
stations/precipitation.dat   # station file, relative to the working directory
none                 # regression file (read by methods 2 and 3 only)
precipitation_nearest.asc # result grid, under DefaultOutputDirectory
0                    # write code of the result grid (0 = never written)
1.0                  # scaling factor of the results
precipitation_nearest.txt 2024 # statistics file and statcode (2024: daily means of every subbasin)
9999                 # station values v are valid for -9999 < v < 9999 (-9999 marks a missing value)
2                    # idw weight: exponent of the inverse distance
0.5                  # share of idw in the combination with regression (methods 3 and 11)
100000               # search radius [m]
0                    # slope of the main axis of the anisotropy ellipse [degrees]
1                    # anisotropy b/a (1 = none)
0                    # lower limit of the results
0                    # value of results below it
500                  # upper limit of the results
500                  # value of results above it
0                    # scenarios: 0 = none

# Interpolation of wind speed [m/s] from its stations.
[wind_speed]
4                    # method: 4 = Thiessen (nearest station)
stations/wind_speed.dat   # station file, relative to the working directory
none                 # regression file (read by methods 2 and 3 only)
wind_speed.asc       # result grid, under DefaultOutputDirectory
0                    # write code of the result grid (0 = never written)
1.0                  # scaling factor of the results
wind_speed.txt 2024  # statistics file and statcode (2024: daily means of every subbasin)
9999                 # station values v are valid for -9999 < v < 9999 (-9999 marks a missing value)
2                    # idw weight: exponent of the inverse distance
0.5                  # share of idw in the combination with regression (methods 3 and 11)
100000               # search radius [m]
0                    # slope of the main axis of the anisotropy ellipse [degrees]
1                    # anisotropy b/a (1 = none)
0                    # lower limit of the results
0                    # value of results below it
60                   # upper limit of the results
60                   # value of results above it
0                    # scenarios: 0 = none

# Interpolation of relative air humidity [1/1] from its stations.
[air_humidity]
1                    # method: 1 = inverse distance weighting
stations/air_humidity.dat   # station file, relative to the working directory
none                 # regression file (read by methods 2 and 3 only)
air_humidity.asc     # result grid, under DefaultOutputDirectory
0                    # write code of the result grid (0 = never written)
1.0                  # scaling factor of the results
air_humidity.txt 2024 # statistics file and statcode (2024: daily means of every subbasin)
9999                 # station values v are valid for -9999 < v < 9999 (-9999 marks a missing value)
2                    # idw weight: exponent of the inverse distance
0.5                  # share of idw in the combination with regression (methods 3 and 11)
100000               # search radius [m]
0                    # slope of the main axis of the anisotropy ellipse [degrees]
1                    # anisotropy b/a (1 = none)
0                    # lower limit of the results
0                    # value of results below it
1                    # upper limit of the results
1                    # value of results above it
0                    # scenarios: 0 = none

# Interpolation of global radiation [Wh/m2 per step] from its stations.
[global_radiation]
1                    # method: 1 = inverse distance weighting
stations/global_radiation.dat   # station file, relative to the working directory
none                 # regression file (read by methods 2 and 3 only)
global_radiation.asc # result grid, under DefaultOutputDirectory
0                    # write code of the result grid (0 = never written)
1.0                  # scaling factor of the results
global_radiation.txt 2024 # statistics file and statcode (2024: daily means of every subbasin)
9999                 # station values v are valid for -9999 < v < 9999 (-9999 marks a missing value)
2                    # idw weight: exponent of the inverse distance
0.5                  # share of idw in the combination with regression (methods 3 and 11)
100000               # search radius [m]
0                    # slope of the main axis of the anisotropy ellipse [degrees]
1                    # anisotropy b/a (1 = none)
0                    # lower limit of the results
0                    # value of results below it
1400                 # upper limit of the results
1400                 # value of results above it
0                    # scenarios: 0 = none

# ----- Modules: flow control and time step -------------------------------------------
# Superposition of pool grids by regions: the flow control, the time step,
# the number of entities, then per entity its name (the pool name of its
# output grid) and between braces per input the grid, the region codes in
# ascending order and a weight per region (the weights of a region sum to
# 1), then the output grid, write code, statistics file and statcode.
# Here the inverse-distance and nearest-station fields of the station
# precipitation are mixed into "precipitation".
[RegionalSuperposition]
1          # flow control: 1 = on
$time      # time step [min]
NumberOfEntities = 1;
precipitation {
  entityinputgrid = precipitation_idw;
  regions = 1;
  weights = 0.7;
  entityinputgrid = precipitation_nearest;
  regions = 1;
  weights = 0.3;
  outputgrid = precipitation_blend.asc;
  writecode = 0;
  outputtable = precipitation_blend.txt;
  statcode = 2024;
}

# Correction of radiation and temperature for slope, aspect and terrain
# shading; result grids are written only when their write code says so.
[radiation_correction]
1          # flow control: 1 = on, the factors are handed to the other modules
$time      # time step [min]
2          # method: 1 shading, 2 shading and temperature, 3 exposition only, 4 exposition and temperature
corr_temperature.asc  # name of the corrected temperature grid
0          # its write code
1.0        # scaling of the temperature correction [K]
radiation_correction.asc  # name of the correction factor grid
0          # its write code
shadow.asc # name of the shading grid
0          # its write code
1          # the factors are recomputed every this many steps
4          # sub-intervals per step

# Potential evapotranspiration per vegetation layer (method 1 Penman-Monteith;
# 2 Hamon, 3 Wendling and 4 Haude need daily steps and one layer), snow
# evaporation and the real evapotranspiration from the soil water. After the
# method: 12 monthly factors of Hamon and of Haude, the coast factor of
# Wendling, the grids and statistics (per-layer names get _Layer_<n> before
# the last '.'), the coefficients of global radiation
# (CR, relative radiation from relative sunshine, summing to 1) and of
# sunshine (CS, relative sunshine from relative radiation), transmissivity
# (mean, amplitude), the height scale [m] and the monthly amplitudes [K] of
# the daily temperature, its day share and annual variability, and the
# cloudiness statistics.
[evapotranspiration]
1          # flow control: 1 = on
$time      # time step [min]
1          # method: Penman-Monteith
0.10 0.11 0.14 0.17 0.20 0.21 0.21 0.19 0.16 0.13 0.11 0.10
0.20 0.20 0.21 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.20 0.20
1.0        # fk: coast factor (Wendling)
etp.asc  # potential transpiration grid
0          # its write code
etp.txt 2024  # its statistics file and code (daily means per subbasin)
etr.asc  # real evapotranspiration grid
0          # its write code
etr.txt 2024  # its statistics file and code (daily means per subbasin)
evap.asc  # potential soil evaporation grid
0          # its write code
evap.txt 2024  # its statistics file and code (daily means per subbasin)
evar.asc  # real soil evaporation grid
0          # its write code
evar.txt 2024  # its statistics file and code (daily means per subbasin)
snowevap.asc  # snow evaporation grid
0          # its write code
snowevap.txt 2024  # its statistics file and code (daily means per subbasin)
eip.asc  # potential interception evaporation grid
0          # its write code
eip.txt 2024  # its statistics file and code (daily means per subbasin)
rgex.txt 2024  # statistics of the corrected global radiation
0.23 0.5 0.27 0.0          # CR[0..3], CR[0] the diffuse fraction
0.072 -0.808 1.749 -0.239  # CS[0..3]
0.75 0.05  # transmissivity: mean, amplitude
2000       # height scale of the temperature amplitude [m]
5 6 7 8 9 9 9 9 8 7 6 5  # temperature amplitudes January..December [K]
0.7 0.1    # day share of the amplitude, annual variability
cloudiness.txt 2024  # cloudiness statistics

# Snow accumulation and melt: rain and snow by the temperature band, melt
# and refreezing by the energy balance of the snow pack, melt water held
# up to CWH of the solid storage; snow slides from slopes steeper than the
# least slide slope along the slide fractions, snowfall raised or lowered
# by the deposition index.
[snow_model]
1          # flow control: 1 = on
$time      # time step [min]
7          # method: 7 energy balance, slides, deposition
1.0        # transzone: half width of the band of mixed rain and snow [K]
0.5        # T0R: threshold temperature rain/snow [C]
0.0        # T0: threshold temperature of melt [C]
0.1        # CWH: liquid water holding capacity, share of the solid storage
1.0        # CRFR: refreezing coefficient
3.0        # C0: degree-day factor [mm/(K d)]
2.0        # C1: temperature part of the wind degree-day factor
0.5        # C2: wind part of the wind degree-day factor
0.01       # z0: roughness length of the snow surface [m]
1.0        # RMFMIN: least seasonal melt factor
3.0        # RMFMAX: greatest seasonal melt factor
0.45       # ALBsnow_min: least snow albedo
0.9        # ALBsnow_max: greatest snow albedo
rain.asc  # rain part of the input grid
0          # its write code
rain.txt 2024  # its statistics file and code (daily means)
snow.asc  # snow part of the input grid
0          # its write code
snow.txt 2024  # its statistics file and code (daily means)
snowdays.asc  # snow days grid
3          # its write code
snowdays.txt 2024  # its statistics file and code (daily means)
snowage.asc  # snow age [d] grid
3          # its write code
snowage.txt 2024  # its statistics file and code (daily means)
albedo.txt 2024  # albedo statistics file and code
snowoutflow.asc  # outflow from the snow cover grid
0          # its write code
snowoutflow.txt 2024  # its statistics file and code (daily means)
snowmelt.asc  # outflow of melt water only grid
0          # its write code
snowmelt.txt 2024  # its statistics file and code (daily means)
snowsolid.asc  # solid snow storage grid
3          # its write code
snowliquid.asc  # liquid snow storage grid
3          # its write code
snowstorage.txt 2024  # statistics of the snow storage and code
snowtotal.asc  # total snow storage grid
3          # its write code
0          # read the storage grids from their files (0 = no)
snowtemp.asc  # snow pack temperature [K] grid
3          # its write code
snowtemp.txt 2024  # its statistics file and code (daily means)
surftemp.asc  # snow surface temperature [K] grid
3          # its write code
surftemp.txt 2024  # its statistics file and code (daily means)
input_mass.asc  # snow released by slides grid
0          # its write code
input_mass.txt 2024  # its statistics file and code (daily means)
mobile_mass.asc  # snow moving in slides grid
0          # its write code
mobile_mass.txt 2024  # its statistics file and code (daily means)
deposition.asc  # snow deposited by slides grid
0          # its write code
deposition.txt 2024  # its statistics file and code (daily means)
55         # maximum slope of deposition [degrees]
1          # deposition capacity on flat terrain [mm per hour]
25         # least slope at which snow slides [degrees]
0.01       # share of the snow that slides per hour
1          # correction of the incoming long-wave radiation
1          # correction of the outgoing long-wave radiation
1          # scaling of the energy balance

# Glaciers of the snow model: melt of ice, firn and the snow on them,
# drained by three linear storages per subbasin; once a year the glacier
# grows or shrinks by its mass balance.
[ice_firn]
11         # Glacier-Method: 11 dynamic glaciers, degree-day factors
7.0        # DDFice: degree-day factor of ice [mm/(K d)]
5.0        # DDFfirn: of firn
4.0        # DDFsnow: of snow on glaciers
2.0        # MF: melt factor of the radiation index (methods 2, 12, 13)
0.0005     # Aice_min: least radiation factor of ice
0.001      # Aice_max: greatest radiation factor of ice
0.0003     # Asnow_min: least radiation factor of snow
0.0006     # Asnow_max: greatest radiation factor of snow
48         # kice_els: storage constant of the ice storage [h]
240        # kfirn_els: of the firn storage [h]
120        # ksnow_els: of the storage of snow on glaciers [h]
0.0        # initial Qice_els [mm per step]
0.0        # initial Qfirn_els
0.0        # initial Qsnow_els
firnmelt.asc # firn melt grid
3          # its write code (3 = at the end of the run)
qfirn.txt 2024 # firn melt statistics file and code (daily means)
icemelt.asc # ice melt grid
3          # its write code
qice.txt 2024 # ice melt statistics file and code
qglac.txt 2024 # glacier runoff statistics file and code
qsnowglac.txt 2024 # snow melt on ice statistics file and code
0          # read the glacier state from its files (1) or build it (0)
3 2400 0.5 # firn levels, elevation of no firn [m], firn [mm] per m above it
9 30       # month and day of the annual glacier update
28.5 1.36 3 0 # volume-area factor and exponent, elevation bands, extra weight of the lowest band
firnstack.asc # firn stack
3          # its write code
firn.txt 2024 # firn statistics file and code
gmb.asc    # glacier mass balance grid
3          # its write code
gmbold.asc # mass balance at the last update
3          # its write code
gmb1.txt 2024 # mass balance statistics per subbasin area
gmb2.txt 2024 # mass balance statistics per glacier area
1.0        # global debris scaling factor
snownoglac.txt 2024 # statistics of the snow beside the glaciers
solidglac.asc # solid snow on the glacier part
3          # its write code
liquidglac.asc # liquid snow water on the glacier part
3          # its write code
totalglac.asc # snow on the glacier part
3          # its write code
meltglac.asc # outflow of the snow on the glacier part
0          # its write code
surftempglac.asc # snow surface temperature on the glacier part
3          # its write code
snowtempglac.asc # snow temperature on the glacier part
3          # its write code
evapglac.asc # snow evaporation on the glacier part
0          # its write code
1000 0.25  # snow [mm] above which snow becomes glacier, share of a new glacier cell

# Permafrost: the thaw depth limits the first root depth.
[permafrost]
1          # Permafrost-Method: 1 thaw depth alpha * sqrt(snow-free days)
30         # Min_Snow_Age_Refreeze: snow days that refreeze the soil
5          # Max_SWE_SnowFree: snow [mm] up to which a cell counts as snow-free
thawdepth.txt 2024 # thaw depth statistics file and code
1e-8       # reduced k_sat [m/s] (not used)

# Interception by the vegetation layers: the method (1 and 2 after the snow
# model, 11 and 12 before it; 1 and 11 evaporate against the potential
# transpiration, 2 and 12 against the potential interception evaporation),
# the throughfall, evaporation and storage grids with their write codes and
# statistics files, the capacity per unit leaf area index where the land use
# gives none, and whether the initial storages are read from their grids.
[interception_model]
1          # flow control: 1 = on
$time      # time step [min]
11         # method
throughfall.asc  # throughfall grid
0          # its write code
throughfall.txt 2024  # its statistics file and code (daily means per subbasin)
interception_evaporation.asc  # interception evaporation grid
0          # its write code
interception_evaporation.txt 2024  # its statistics file and code
interception_storage.asc  # interception storage grid
3          # its write code
interception_storage.txt 2024  # its statistics file and code
0.35       # storage capacity per unit leaf area index [mm]
0          # read the initial storages from their grids (0 = no)

# Infiltration into the soil before each soil step: the switch (1 = on, it
# needs the soil model), its interval (that of the soil model), the excess
# grid with its write code and statistics file, the saturation-flag grid
# with its write code, and the share of the excess entering by macropores.
[infiltration_model]
1          # switch: 1 = on
$time      # interval [min]
infiltration_excess.asc  # excess grid
0          # its write code
soil_infex.txt 2001  # statistics of the excess per subbasin
infiltration_saturation.asc  # saturation-flag grid
3          # its write code
0.1        # share of the excess entering the soil through macropores

# Soil water balance and runoff generation of the subbasins of
# zonegrid_soilmodel: the method (2 = with the delayed baseflow storage),
# the state and runoff grids with their write codes, the peak-flow grid, the
# nine statistics files with their codes, the per-subbasin table (a row of
# codes; then one value per code and row, a code's value also serving the
# subbasins up to the next code), the read switch of the storage grids and
# the storage content file.
[soil_model]
1          # flow control: 1 = on
$time      # time step [min]
2          # method
saturation_deficit.asc  # Saettigungsdefizit grid
3          # its write code
unsaturated_zone.asc  # SUZ grid
3          # its write code
interflow_storage.asc  # SIF grid
3          # its write code
inactive_moisture.asc  # SBia grid
3          # its write code
inactive_capacity.asc  # nFKia grid
3          # its write code
saturated_share.asc  # SSP grid
3          # its write code
directflow.asc  # QD grid
0          # its write code
interflow.asc  # QI grid
0          # its write code
peakflow.asc  # peak-flow grid (written at the end)
soil_qd.txt 2001  # statistics of QD per subbasin
soil_qi.txt 2001  # statistics of QI per subbasin
soil_qb.txt 2001  # statistics of QB per subbasin
soil_qbb.txt 2001  # statistics of QBB per subbasin
soil_qg.txt 2001  # statistics of Qg per subbasin
soil_sb.txt 2001  # statistics of SB per subbasin
soil_suz.txt 2001  # statistics of SUZ per subbasin
soil_sif.txt 2001  # statistics of SIF per subbasin
soil_sd.txt 2001  # statistics of SD per subbasin
1	5	# subbasin codes
0.025	0.025	# m: recession of the transmissivity with the deficit [m]
2e-8	2e-8	# Tkorr: scaling of the saturated zone's transmissivity
1.0	1.0	# Kkorr: scaling of the percolation
2.0	2.0	# k_ELS_QD: storage constant of the direct runoff [h]
40	40	# SHmax: capacity of the interflow storage [mm]
30	30	# k_ELS_QI: storage constant of the interflow [h]
500	500	# k_ELS_QBB: storage constant of the delayed baseflow [h]
0.01	0.01	# alpha: recharge of the delayed baseflow storage [mm/h]
0.05	0.05	# QBBini: initial delayed baseflow [mm/h]
10	10	# SUZini: initial interflow storage [mm]
0.3	0.3	# SDini: initial deficit, a share of the usable field capacity
5	5	# Pgrenz: input intensity above which water bypasses the soil [mm/h]
0.05	0.05	# Rrueck: return flow (a share per hour) and capillary rise
0.2	0.2	# QDsnow: share of snow melt running off directly
0          # read the storage grids from their files (0 = no)
storage_content.txt  # storage content file

# Routing of the subbasins' runoff through their channels to the outlet: the
# specific discharges of the w-q tables [l/s/km2] with their interval count
# and the sub-intervals per step, the gauge statistics file with its code,
# the observed discharges with the column of each gauge, the steps before
# the efficiency sums start, then one description per subbasin: "TG" with
# its area [km2] and factor, and an "OL" channel per tributary (a "SUMTRIB"
# channel for tributaries routed together, their codes joined by "&") with
# its storage constants [h], widths, bank height, roughness, slope,
# length [m] and catchment area [km2]. The list ends with the first line
# holding none of the description keywords.
[routing_model]
1          # flow control: 1 = on, 2 = gauged tributaries take observed values
$time      # time step [min]
1 2000 20 4  # smallest and largest specific discharge, w-q intervals, sub-intervals
routed_discharge.txt 2001  # gauge statistics file and its code
observed_discharge.txt  # observed discharges
1          # column descriptors, one pair of subbasin code and column per line
1 1
0          # steps before the efficiency sums start
TG 5 (AE = 2.4000, AK = 1.0)
  SP 1 (file = reservoir_1.txt  V0 = 21600, C0 = 0 0 0 0 0 0 0 0 0, dTmin = 60)
TG 4 (AE = 5.9400, AK = 1.0)
  OL 5 (kh = 2.0, kv = 6.0, Bm = 4.0, Bf = 20.0, hb = 0.5, km = 30.0, kf = 12.0, I = 0.01, L = 1549, A = 2.4000)
TG 3 (AE = 0.9000, AK = 1.0)
TG 2 (AE = 9.8300, AK = 1.0)
  SUMTRIB 3&4 (kh = 2.0, kv = 6.0, Bm = 4.0, Bf = 20.0, hb = 0.5, km = 30.0, kf = 12.0, I = 0.01, L = 2615, A = 6.8400)
  AL 1 (mode = intern 0.05 0.3 0.4 m3/s)
  AL 2 (mode = extern abstraction_2.txt 0.05 0.1 0.05 m3/s)
TG 1 (AE = 13.7400, AK = 1.0)
  OL 2 (kh = 2.0, kv = 6.0, Bm = 4.0, Bf = 20.0, hb = 0.5, km = 30.0, kf = 12.0, I = 0.01, L = 3135, A = 9.8300)
  ZL 1 (mode = intern, kh = 2.0, kv = 6.0, Bm = 2.0, Bf = 10.0, hb = 0.5, km = 30.0, kf = 12.0, I = 0.01, L = 800, A = 1.0)
# Outflow rule of lake 1: the row count and the day-of-year keys of the
# columns, then per row the volume [m3] and the outflow [m3/s] of each
# column (winter and summer). The lake is held between 12600 m3, where
# every lake cell is wet, and its crest at 30600 m3; above the last row the
# outflow rises with the last slope, and at least the inflow leaves once the
# level is 0.5 m above the crest.
[abstraction_rule_reservoir_1]
5 1 182
0       0     0
12600   0     0
18600   0.8   0.6
24600   4     3
29700   20    20

# Lakes: the switch (0 off), the initialisation (1 grids unchanged, 2 the
# elevation model lowered by the maximum ponding), albedo and roughness
# length [m] of open water, and whether lakes take their volume from the
# ponding grid (1) rather than from their V0 (0).
[lake_model]
1          # flow control: 1 = on
1          # initialization method
0.08       # albedo of open water
0.001      # roughness length of open water [m]
0          # readgrids: 0 = V0 of the lake parts

# Time series of chosen grids at chosen points.
[special_output]
0          # flow control: 0 = module off
$time      # time step [min]

# The smallest complete run: every section the set-up reads, no
# meteorological input, every module off.
$set $time = 60
[output_interval]
24        # hours between progress lines
0         # search-radius warnings off
1         # routed discharges in m3/s
0         # shift from the data's hour to the end of the step [min]
[output_list]
0
[coordinates]
47.0      # latitude
8.0       # longitude
15.0      # reference meridian
0.0       # time shift [h]
[meteo_data_count]
0
[meteo_names]
[model_time]
0
1
1
2001
23
2
1
2001
[zone_grid]
zones.asc          # two subbasins
[elevation_model]
dem.asc
[standard_grids]
0
[radiation_correction]
0         # module off
$time     # time step [min]
[variable_grids]
0
[region_transition_distance]
1000      # [m]
[landuse_table]
0         # no land-use grid, no land uses
[soil_table]
0         # no soil grid, no soil types
[RegionalSuperposition]
0         # module off
$time
[evapotranspiration]
0         # module off
$time
[snow_model]
0         # module off
$time
[interception_model]
0         # module off
$time
[infiltration_model]
0         # module off
$time
[routing_model]
0         # module off
$time
[substance_transport]
0         # no tracers

# symbols that use symbols
$set $dir = /data/basin
$set $grids = $dir//grids
[files]
$grids//dem.asc   # elevation
$grids/zones.asc
[model_time]
$set $step = 60
$step

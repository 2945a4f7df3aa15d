// Run-time switches as template arguments, so that a row loop can be
// instantiated for the case of the run and test none of them per cell.
#pragma once

// Calls f.template operator()<b...>() with the switches b as template
// arguments, in their order.
template <bool... kFixed, typename F>
void WithSwitches(const F& f) {
    f.template operator()<kFixed...>();
}
template <bool... kFixed, typename F, typename... Rest>
void WithSwitches(const F& f, bool b, Rest... rest) {
    if (b) {
        WithSwitches<kFixed..., true>(f, rest...);
    } else {
        WithSwitches<kFixed..., false>(f, rest...);
    }
}

// Percentages as every calculation reports them: computed once from integer
// counts, rounded to six decimals, and written as table text. Counts and
// shares are the only statistics the calculations produce; nothing here
// averages or re-sums rounded shares. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace veltrani::calculations {

// The double nearest to `value` rounded to six decimals, ties to even on the
// value's exact binary expansion (5/512 of 100 gives 0.976562, not ...63).
double round6(double value);

// (100 x count) / denominator in doubles, then round6. Multiplying first keeps
// the quotient correctly rounded; dividing first drifts in the sixth decimal.
// The denominator must be positive: every caller has checked its group size.
double percentage(std::int64_t count, std::int64_t denominator);

// Table text of a rounded percentage: six decimals with trailing zeros and
// then a trailing point removed ("33.333333", "12.5", "50", "0"). The
// separator is always "." whatever the process locale says.
std::string percent_text(double rounded);

}  // namespace veltrani::calculations

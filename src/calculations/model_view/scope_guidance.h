// The fixed Finnish guidance that tells the model how to read the question-
// scoped calculation view: what the selection, policy references, Q-codes,
// units and lexical hints mean and do not mean, and how shares may be
// reported. Chapter writing adds it for finding chapters and deep analysis
// to each question. A constant; thread-safe.
#pragma once

#include <string_view>

namespace veltrani::calculations {

extern const std::string_view SCOPE_GUIDANCE;  // ends in a space

}  // namespace veltrani::calculations

// The one formula form a registry's funding column may hold: nested IF
// equality tests of the same row's application type against quoted values,
// each giving a funding label, ending in a default label. It is parsed, not
// evaluated, and matched by full case folding like the spreadsheet's "=".
// Failures are "unsupported_funding_formula". Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrani::calculations::registry {

struct FundingRule {
    std::string table;                                         // the table named by every clause
    std::vector<std::pair<std::string, std::string>> clauses;  // (folded value, category)
    std::string fallback;                                      // the declared default

    // The category for one application type (compared after case folding).
    const std::string& classify(std::string_view application_type) const;
};

// `_funding_rule`: parses the formula text as stored.
FundingRule parse_funding_rule(std::string_view formula);

}  // namespace veltrani::calculations::registry

// Identifiers of calculation results: the SHA-256 of a JSON array of the
// parts that make a result unique (version, source hash, locator, question),
// written compactly with every non-ASCII character escaped, so the same
// result has the same id on every machine and in every later run. Pure and
// thread-safe.
#pragma once

#include <string>

#include "common/json.h"

namespace veltrani::calculations {

// 64 lowercase hexadecimal digits over the compact, ASCII-escaped text of
// `parts` (no spaces; "ä" as \u00e4; null kept as null).
std::string calculation_id(const common::ordered_json& parts);

}  // namespace veltrani::calculations

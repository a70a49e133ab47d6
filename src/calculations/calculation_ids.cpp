/*
 * Hashes the compact, ASCII-escaped JSON text of a result's identifying parts into its id.
 */
#include "calculations/calculation_ids.h"

#include "common/hashing.h"

namespace veltrani::calculations {

std::string calculation_id(const common::ordered_json& parts) {
    return common::sha256_hex(common::compact_dump(parts, true));
}

}  // namespace veltrani::calculations

// Byte cost of records as the service writes them: the UTF-8 length of a
// value's spaced JSON text (", " and ": " separators, non-ASCII as is),
// counted without building the text. The counter follows the writer's rules
// exactly: quotation marks, backslashes and control characters escaped,
// every invalid UTF-8 sequence written as U+FFFD, so it never throws where
// the writer would not. Retrieval budgets excerpts with it.
//
// Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/json.h"
#include "sources/catalog/source_library.h"
#include "sources/roles/source_roles.h"

namespace veltrani::sources {

// Bytes of the JSON string literal of `text`, quotation marks included.
std::uint64_t string_literal_bytes(std::string_view text);

// Bytes of spaced_dump(value).
std::uint64_t spaced_json_bytes(const common::ordered_json& value);

// Bytes of spaced_dump(to_json(block)): the catalog record.
std::uint64_t record_bytes(const SourceBlock& block);

// Bytes of the record that carries the block's role as well
// (spaced_dump(to_json(EligibleBlock))).
std::uint64_t record_bytes(const SourceBlock& block, const SourceRole& role);

}  // namespace veltrani::sources

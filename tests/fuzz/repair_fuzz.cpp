// Fuzzes every model-output repair function on every input: no crash, no
// unbounded work, and parse_json_text gives a value that writes and reads
// back as valid JSON or one of its error texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/text.h"
#include "fuzz_checks.h"
#include "orchestration/evidence_selection.h"
#include "orchestration/output_repair.h"
#include "orchestration/table_hygiene.h"

namespace {

using veltrani::common::ordered_json;
using veltrani::fuzzing::require;
namespace orch = veltrani::orchestration;

void check_parse(std::string_view text) {
    auto parsed = orch::parse_json_text(text);
    if (!parsed) {
        const std::string& message = parsed.refusal().message;
        require(message == orch::EMPTY_JSON_TEXT ||
                veltrani::common::starts_with(message, orch::JSON_DECODE_PREFIX));
        require(veltrani::common::is_valid_utf8(message));
        return;
    }
    const std::string dumped = veltrani::common::compact_dump(*parsed);
    auto again = veltrani::common::parse_ordered_json(dumped);
    require(again.ok());
    // Tables and evidence helpers must accept whatever a model answer holds.
    const ordered_json& value = *parsed;
    (void)orch::count_usable_quant_tables(value);
    (void)orch::sanitize_tables_for_quant(value, "kysely");
    (void)orch::is_question_criteria_table(value);
    (void)orch::collect_evidence_ids(value);
    (void)orch::filter_evidence_list(value, value, 12);
    if (value.is_array()) {
        for (const auto& item : value) {
            (void)orch::table_data_content_count(item);
            (void)orch::table_numeric_value_count(item);
            (void)orch::table_is_graph_like(item);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_parse(text);
    const std::string stripped = orch::strip_evidence_ids(text);
    require(stripped.size() <= text.size());
    const std::string fixed = orch::fix_sentence_boundaries(text);
    if (veltrani::common::is_valid_utf8(text)) {
        require(veltrani::common::is_valid_utf8(stripped));
        require(veltrani::common::is_valid_utf8(fixed));
        require(orch::fix_sentence_boundaries(fixed) == fixed);
    }
    (void)orch::is_corrupted_text(text);
    (void)orch::single_reported_number(text);
    return 0;
}

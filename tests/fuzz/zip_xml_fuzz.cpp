// Fuzzes the ZIP reader, the archive safety layer, relationships and the XML
// reader, and the Office dispatch. The first byte picks the path.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/xml_reader.h"
#include "fuzz_checks.h"
#include "sources/archive_safety.h"
#include "sources/extraction_failure.h"

using namespace veltrani;

namespace {

void walk_archive(std::string_view bytes) {
    try {
        const sources::SafeArchive archive(bytes);
        std::size_t parts = 0;
        for (const auto& name : archive.member_names()) {
            if (++parts > 64) break;
            try {
                const auto root = archive.read_xml_part(name);
                (void)root;
                archive.relationships(name);
            } catch (const sources::ExtractionFailure&) {
            } catch (const sources::MalformedInput&) {
            }
        }
    } catch (const sources::ExtractionFailure&) {
    } catch (const sources::MalformedInput&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            walk_archive(bytes);
            break;
        case 1: {
            const auto tree = common::parse_xml_tree(bytes);
            if (tree.status.ok) fuzzing::require(!tree.root.local_name.empty());
            break;
        }
        case 2:
            fuzzing::check_result(sources::extract_bytes(".docx", bytes));
            break;
        default:
            fuzzing::check_result(sources::extract_bytes(data[0] % 8 == 3 ? ".pptx" : ".xlsx", bytes));
            break;
    }
    return 0;
}

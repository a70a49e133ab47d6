// Fuzzes the ZIP reader, the archive safety layer, relationships and the XML
// reader, and the Office readers behind the dispatch.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/safe_archive.h"
#include "common/xml_reader.h"
#include "fuzz_checks.h"
#include "sources/extraction/source_extraction.h"

using namespace veltrani;

namespace {

constexpr common::ArchiveLimits LIMITS{sources::MAX_ARCHIVE_MEMBERS, sources::MAX_MEMBER_BYTES,
                                       sources::MAX_ARCHIVE_BYTES};

void walk_archive(std::string_view bytes) {
    try {
        const common::SafeArchive archive(bytes, LIMITS);
        std::size_t parts = 0;
        for (const auto& name : archive.member_names()) {
            if (++parts > 64) break;
            try {
                const auto root = archive.read_xml_part(name);
                (void)root;
                archive.relationships(name);
            } catch (const common::ArchiveError&) {
            }
        }
    } catch (const common::ArchiveError&) {
    }
}

}  // namespace

// Every path runs on every input, so real packages from the fixture folders
// are useful seeds as they stand.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    walk_archive(bytes);
    const auto tree = common::parse_xml_tree(bytes);
    if (tree.status.ok) fuzzing::require(!tree.root.local_name.empty());
    for (const char* suffix : {".docx", ".pptx", ".xlsx"}) {
        fuzzing::check_result(sources::extract_bytes(suffix, bytes));
    }
    return 0;
}

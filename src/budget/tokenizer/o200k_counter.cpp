#include "budget/tokenizer/o200k_counter.h"

#include <map>
#include <mutex>

#include "budget/tokenizer/o200k_pieces.h"
#include "common/files.h"
#include "common/hashing.h"

namespace veltrani::budget {

namespace {
// The rank file is about 3.6 MB; anything much larger is not it.
constexpr std::size_t MAX_RANK_FILE_BYTES = 16u << 20;
// Pieces longer than this are bounded from below before they are merged.
constexpr std::size_t LONG_PIECE_BYTES = 4096;
}  // namespace

std::optional<std::string_view> encoding_for_model(std::string_view model) {
    if (model == "gpt-5.4" || model == "gpt-5.4-mini") return O200K_ENCODING_NAME;
    return std::nullopt;
}

common::Result<std::unique_ptr<O200kEncoding>> O200kEncoding::from_bytes(
    std::string_view file_bytes) {
    if (common::sha256_hex(file_bytes) != O200K_RANK_FILE_SHA256) {
        return common::Refusal{"rank_file_altered",
                               "the o200k_base rank file differs from the pinned digest"};
    }
    auto ranks = BpeRanks::parse(file_bytes);
    if (!ranks) return ranks.refusal();
    return std::unique_ptr<O200kEncoding>(new O200kEncoding(std::move(ranks).value()));
}

common::Result<std::unique_ptr<O200kEncoding>> O200kEncoding::load(
    const std::filesystem::path& file) {
    const auto bytes = common::read_file(file, MAX_RANK_FILE_BYTES);
    if (!bytes)
        return common::Refusal{"rank_file_missing",
                               "the o200k_base rank file cannot be read: " + file.string()};
    return from_bytes(*bytes);
}

TokenCount O200kEncoding::count(std::string_view text, std::int64_t stop_above) const {
    if (text.size() > O200K_MAX_TEXT_BYTES) return {};
    O200kPieces pieces(text);
    if (!pieces.valid()) return {};
    std::int64_t total = 0;
    for (std::string_view piece = pieces.next(); !piece.empty(); piece = pieces.next()) {
        // A long piece that cannot fit whatever its merges refuses at once
        // (a megabyte run of one letter would otherwise merge completely first).
        if (stop_above >= 0 && piece.size() > LONG_PIECE_BYTES &&
            total + static_cast<std::int64_t>(ranks_.min_tokens(piece)) > stop_above)
            return {TokenCount::Status::above_limit, 0};
        total += static_cast<std::int64_t>(ranks_.count_piece(piece));
        if (total > stop_above) return {TokenCount::Status::above_limit, 0};
    }
    return {TokenCount::Status::counted, total};
}

const O200kEncoding* shipped_o200k(const std::filesystem::path& resources_dir) {
    // One entry per folder, never removed: the tables stay valid for the
    // whole process, so callers may keep the pointer.
    static std::mutex guard;
    static std::map<std::filesystem::path, std::unique_ptr<O200kEncoding>> loaded;
    const std::filesystem::path file = resources_dir / O200K_RANK_FILE;
    std::lock_guard lock(guard);
    auto it = loaded.find(file);
    if (it == loaded.end()) {
        auto encoding = O200kEncoding::load(file);
        it = loaded.emplace(file, encoding ? std::move(encoding).value() : nullptr).first;
    }
    return it->second.get();
}

}  // namespace veltrani::budget

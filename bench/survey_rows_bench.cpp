// Row reconstruction speed beside its physical peer: the same run times
// reconstruct_table_rows over generated table-row blocks and a plain copy of
// the same texts into one buffer (memcpy), and prints both with the ratio.
// Workloads: 100,000 unchunked rows of 300 characters (30 M characters), an
// export of 7,000 rows of 3,700 characters (near the reconstruction limit of
// 33,554,432 characters, overlaps included) stored as overlapping chunks, and
// one 65,536-character row made of two-character chunks (the adversarial
// case a quadratic overlap search would take seconds on).
//
//   survey_rows_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calculations/table_rows.h"
#include "common/text.h"
#include "sources/extraction/chunking.h"

namespace {

using Clock = std::chrono::steady_clock;
using veltrani::sources::InventoryEntry;
using veltrani::sources::SourceBlock;

// Times reconstruct_table_rows against a memcpy of the same bytes on three generated block sets
// and prints counts, median times and their ratio. row_text makes deterministic tab-separated
// text, and block and add_row wrap it into table blocks, with add_row splitting long rows through
// chunk_spans. measure builds a matching inventory entry, times both operations each round and
// exits 1 if reconstruction refuses.
std::string row_text(std::size_t chars, std::size_t seed) {
    std::string out;
    for (std::size_t i = 0; i < chars; ++i) {
        // A tab at every 25th position takes priority, so 300 characters hold 12 tabs. Elsewhere
        // ä, two bytes in UTF-8, appears when (i + seed) % 7 is 0, so byte length exceeds the
        // character count and the seed varies rows.
        if (i % 25 == 24) {
            out += '\t';
        } else if ((i + seed) % 7 == 0) {
            out += "ä";
        } else {
            out += static_cast<char>('a' + (i + seed) % 26);
        }
    }
    return out;
}

SourceBlock block(std::string locator, std::string text, std::size_t ordinal) {
    SourceBlock b;
    b.locator = std::move(locator);
    b.text = std::move(text);
    b.kind = "table";
    b.source_id = "bench";
    b.content_hash = "hash.csv";
    b.ordinal = static_cast<std::int64_t>(ordinal);
    return b;
}

void add_row(std::vector<SourceBlock>& blocks, std::size_t row, const std::string& text) {
    // Every row gets columns A-L whatever its tab count; ordinals follow the vector's size, so
    // they run from 0 across all rows.
    const std::string base = "row " + std::to_string(row) + ", columns A-L";
    const auto spans = veltrani::sources::chunk_spans(text);
    for (const auto& span : spans) {
        blocks.push_back(
            block(spans.size() == 1 ? base : base + veltrani::sources::chunk_suffix(span),
                  text.substr(span.byte_start, span.byte_end - span.byte_start), blocks.size()));
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void measure(const char* name, const std::vector<SourceBlock>& blocks, int rounds) {
    InventoryEntry entry;
    entry.id = "bench";
    // block_count equals the number of blocks and the hash matches theirs, so the entry describes
    // exactly these blocks.
    entry.block_count = static_cast<std::int64_t>(blocks.size());
    entry.content_hash = "hash.csv";
    std::size_t bytes = 0;
    for (const auto& b : blocks) bytes += b.text.size();

    std::vector<double> ours, peer;
    std::size_t rows = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        auto result = veltrani::calculations::reconstruct_table_rows(blocks, entry);
        ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (!result.ok()) {
            std::fprintf(stderr, "%s: refused: %s\n", name, result.refusal().message.c_str());
            std::exit(1);
        }
        // The row count comes from the last round, since every round gets the same input.
        rows = result->size();

        start = Clock::now();
        std::string all;
        // resize zero-fills the buffer inside the timed region, so the peer time includes that
        // fill as well as the copies.
        all.resize(bytes);
        std::size_t at = 0;
        for (const auto& b : blocks) {
            std::memcpy(all.data() + at, b.text.data(), b.text.size());
            at += b.text.size();
        }
        peer.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (all[bytes / 2] == '\x01') std::puts("");  // keeps the copy observable
    }
    const double o = median(ours) * 1000;
    const double p = median(peer) * 1000;
    // A zero memcpy time prints a ratio of 0 instead of dividing by it.
    std::printf(
        "%-34s %8zu blocks %7zu rows %7.1f MB  reconstruct %8.2f ms  memcpy %7.2f ms  ratio "
        "%5.1fx\n",
        name, blocks.size(), rows, bytes / 1e6, o, p, p > 0 ? o / p : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    std::vector<SourceBlock> plain;
    for (std::size_t r = 1; r <= 100000; ++r)
        plain.push_back(
            block("row " + std::to_string(r) + ", columns A-L", row_text(300, r), r - 1));
    measure("100k rows x 300 chars", plain, rounds);

    std::vector<SourceBlock> chunked;
    for (std::size_t r = 1; r <= 7000; ++r) add_row(chunked, r, row_text(3700, r));
    measure("7k rows x 3700 chars, chunked", chunked, rounds);

    // Decoding to UTF-32 makes substr count code points, so no two-character slice splits an ä.
    const std::u32string whole = veltrani::common::utf8_to_u32_dropping_invalid(row_text(65536, 3));
    std::vector<SourceBlock> tiny;
    tiny.push_back(block("row 1, columns A-L; chars 1-2",
                         veltrani::common::u32_to_utf8(whole.substr(0, 2)), 0));
    // Each block covers characters end-1 to end and overlaps the previous block by one; end 3
    // takes characters 2 and 3. With the first block this makes 65,535 blocks for 65,536
    // characters.
    for (std::size_t end = 3; end <= whole.size(); ++end) {
        tiny.push_back(block(
            "row 1, columns A-L; chars " + std::to_string(end - 1) + "-" + std::to_string(end),
            veltrani::common::u32_to_utf8(whole.substr(end - 2, 2)), tiny.size()));
    }
    measure("one row of 65536 two-char chunks", tiny, rounds);
    return 0;
}

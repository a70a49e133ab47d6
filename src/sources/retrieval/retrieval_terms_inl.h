// The scanning loop of TermScanner, inline because it runs over every byte
// of every block once per retrieval.
#pragma once

#include "common/text.h"
#include "sources/retrieval/byte_words.h"

namespace veltrani::sources {
inline void TermScanner::Run::append(std::uint64_t chars, unsigned count) {
    if (length < 8) {
        // The characters big-endian from the run's next position on, cut after `count`.
        std::uint64_t part = __builtin_bswap64(chars) >> (8 * length);
        const std::size_t end = length + count;
        if (end < 8) part &= ~0ull << (8 * (8 - end));
        head |= part;
    }
    for (std::size_t k = length < 8 ? 8 - length : 0; k < count && length + k < 10; ++k) {
        tail = (tail << 8) | static_cast<std::uint32_t>((chars >> (8 * k)) & 0xFF);
    }
    length += count;
}

template <class OnTerm>
void TermScanner::scan(std::string_view text, OnTerm&& on_term) {
    scan_runs(text, [&on_term](PackedTerm term, std::uint32_t line, const auto& stop) {
        if (!stop()) on_term(term, line);
    });
}

template <class OnRun>
void TermScanner::scan_runs(std::string_view text, OnRun&& on_run) {
    // ASCII letters and digits in lower case; 0 for a separator.
    static constexpr auto KEPT = [] {
        std::array<char, 128> table{};
        for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<char>(c);
        for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<char>(c);
        for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<char>(c - 'A' + 'a');
        return table;
    }();
    Run run;
    std::uint32_t line = 0;
    // Stop words are judged on the whole run, before the cut to seven characters.
    auto end_run = [&] {
        if (run.length > 2) {
            const auto stop = [&run] { return run.length <= 10 && stop_run(run); };
            on_run(run.head >> 8, line, stop);
        }
        run = Run{};
    };
    auto apply = [&](const std::string& folded) {
        for (char c : folded) {
            if (c == ' ') {
                end_run();
            } else {
                run.push(c);
            }
        }
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = bytes[i];
        if (b < 0x80) {
            const char kept = KEPT[b];
            if (kept == 0) {
                if (run.length != 0) end_run();
                if (b == '\n' || b == '\r') ++line;
                ++i;
            } else if (i + 8 <= n) {
                // Up to eight ASCII letters and digits at once, upper case lowered.
                using namespace byte_words;
                const std::uint64_t word = load_word(bytes + i);
                const std::uint64_t upper = bytes_between(word, 'A', 'Z');
                const std::uint64_t kept_bytes =
                    upper | bytes_between(word, 'a', 'z') | bytes_between(word, '0', '9');
                const std::uint64_t other = ~kept_bytes & HIGH;
                const unsigned count =
                    other == 0 ? 8u : static_cast<unsigned>(__builtin_ctzll(other)) / 8;
                run.append(word | (upper >> 2), count);
                i += count;
            } else {
                run.push(kept);
                ++i;
            }
            continue;
        }
        // Two-byte sequences (Latin letters with marks) take the shared table.
        if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (bytes[i + 1] & 0xC0) == 0x80) {
            apply(narrow_[((b & 0x1Fu) << 6) | (bytes[i + 1] & 0x3Fu)]);
            i += 2;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = common::decode_utf8_at(text, i, cp);
        if (len == 0) {
            // Folding drops invalid bytes, so they join what is around them.
            ++i;
            continue;
        }
        i += len;
        apply(cp < 0x800 ? narrow_[cp] : fold_wide(cp));
    }
    end_run();
}

}  // namespace veltrani::sources

// The scanning loop of TermScanner, inline because it runs over every byte
// of every block once per retrieval.
#pragma once

#include "common/text.h"

namespace veltrani::sources {

template <class OnTerm>
void TermScanner::end_run(Run& run, std::uint32_t line, OnTerm& on_term) {
    // Stop words are judged on the whole run, before the cut to seven characters.
    if (run.length > 2 && !(run.length <= 10 && stop_run(run))) on_term(run.head >> 8, line);
    run = Run{};
}

template <class OnTerm>
void TermScanner::scan(std::string_view text, OnTerm&& on_term) {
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
    auto apply = [&](const std::string& folded) {
        for (char c : folded) {
            if (c == ' ') {
                end_run(run, line, on_term);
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
            if (kept != 0) {
                run.push(kept);
            } else {
                if (run.length != 0) end_run(run, line, on_term);
                if (b == '\n' || b == '\r') ++line;
            }
            ++i;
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
    end_run(run, line, on_term);
}

}  // namespace veltrani::sources

// The scanning loop of TermScanner, inline because it runs over every byte
// of every block once per retrieval.
#pragma once

#include "common/text.h"

namespace veltrani::sources {

template <class OnTerm>
void TermScanner::end_run(Run& run, std::uint32_t line, OnTerm& on_term) {
    if (run.length > 2) {
        // Stop words are at most ten characters; a longer run is never one.
        const bool stop = run.length <= 10 && is_stopword(std::string_view(run.chars, run.length));
        if (!stop) {
            PackedTerm term = 0;
            const std::size_t kept = run.length < TERM_MAX_CHARS ? run.length : TERM_MAX_CHARS;
            for (std::size_t k = 0; k < kept; ++k) {
                term |= static_cast<PackedTerm>(static_cast<unsigned char>(run.chars[k]))
                        << (8 * (TERM_MAX_CHARS - 1 - k));
            }
            on_term(term, line);
        }
    }
    run.length = 0;
}

template <class OnTerm>
void TermScanner::scan(std::string_view text, OnTerm&& on_term) {
    Run run;
    std::uint32_t line = 0;
    auto push = [&run](char c) {
        if (run.length < sizeof run.chars) run.chars[run.length] = c;
        ++run.length;
    };
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
                push(static_cast<char>(b));
            } else if (b >= 'A' && b <= 'Z') {
                push(static_cast<char>(b - 'A' + 'a'));
            } else {
                end_run(run, line, on_term);
                if (b == '\n' || b == '\r') ++line;
            }
            ++i;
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
        for (char c : fold(cp)) {
            if (c == ' ') {
                end_run(run, line, on_term);
            } else {
                push(c);
            }
        }
    }
    end_run(run, line, on_term);
}

}  // namespace veltrani::sources

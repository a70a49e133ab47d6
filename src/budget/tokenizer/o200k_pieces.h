// The pre-tokenizer of the o200k_base encoding: splits UTF-8 text into the
// pieces that byte-pair merging then works on, exactly as the encoding's
// published split pattern does under leftmost-first, backtracking semantics,
// but with a hand-written linear scanner over Unicode properties (ICU), so
// that no input can exhaust a regex engine's stack or take quadratic time.
// Pure; a splitter is one caller's cursor (not shared between threads).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace veltrani::budget {

class O200kPieces {
  public:
    // Decodes `utf8` (which must outlive the splitter); valid() is false for
    // invalid UTF-8, and then next() returns nothing.
    explicit O200kPieces(std::string_view utf8);

    bool valid() const { return valid_; }

    // The next piece as a view into the text; empty once the text is used up.
    std::string_view next();

  private:
    std::size_t match_at(std::size_t i) const;
    std::size_t letters_lower_last(std::size_t j) const;   // first alternative
    std::size_t letters_upper_first(std::size_t j) const;  // second alternative
    std::size_t contraction_end(std::size_t e) const;
    std::size_t run_end(std::size_t j, std::uint8_t mask) const;

    std::string_view text_;
    bool valid_ = true;
    std::vector<char32_t> cps_;
    std::vector<std::uint8_t> flags_;
    std::vector<std::uint32_t> offsets_;  // byte offset of each code point, plus the end
    std::size_t position_ = 0;
};

// Every piece of `utf8` in order; empty for invalid UTF-8 (tests and tools).
std::vector<std::string_view> o200k_pieces(std::string_view utf8);

}  // namespace veltrani::budget

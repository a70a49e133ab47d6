#include "calculations/percentages.h"

#include <array>
#include <cassert>
#include <charconv>
#include <system_error>

namespace veltrani::calculations {
namespace {

// Six fixed decimals, correctly rounded (half to even on the exact binary
// value) and independent of the C locale, unlike printf.
std::string fixed6(double value) {
    std::array<char, 400> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed, 6);
    // 400 characters hold any finite double with six decimals (DBL_MAX has 309 digits).
    assert(error == std::errc());
    return std::string(buffer.data(), end);
}

}  // namespace

double round6(double value) {
    const std::string text = fixed6(value);
    double out = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

double percentage(std::int64_t count, std::int64_t denominator) {
    assert(denominator > 0);  // callers refuse empty groups before computing shares
    return round6((100.0 * static_cast<double>(count)) / static_cast<double>(denominator));
}

std::string percent_text(double rounded) {
    std::string text = fixed6(rounded);
    const std::size_t point = text.find('.');
    if (point != std::string::npos) {
        std::size_t end = text.size();
        while (end > point + 1 && text[end - 1] == '0') --end;
        if (end == point + 1) end = point;
        text.resize(end);
    }
    if (text == "-0") text = "0";
    return text;
}

}  // namespace veltrani::calculations

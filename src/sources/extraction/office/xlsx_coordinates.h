// A1-style spreadsheet cell coordinates as workbooks store them ("B7",
// "$AA$10"), bounded by the format's 16,384 columns and 1,048,576 rows.
// Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace veltrani::sources {

inline constexpr std::uint32_t MAX_SHEET_ROWS = 1'048'576;
inline constexpr std::uint32_t MAX_SHEET_COLUMNS = 16'384;

struct CellCoordinate {
    std::uint32_t row = 0;     // 1-based
    std::uint32_t column = 0;  // 1-based (A = 1)
};

// Optional "$", one to three letters of either case, optional "$", and a row
// of one to seven digits not starting with 0. Throws ExtractionFailure with
// "Invalid spreadsheet cell coordinate." for any other text and with
// "Spreadsheet coordinate exceeds format limits." past the format's bounds.
CellCoordinate parse_cell_coordinate(std::string_view text);

}  // namespace veltrani::sources

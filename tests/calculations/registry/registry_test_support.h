// Minimal registry packages for tests: a valid workbook around any worksheet
// XML, built in memory, and the fixture folder.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/zip_builder.h"

namespace veltrani::testing {

// The root comes from the VELTRANI_FIXTURES_DIR macro, so the build must define it; the mutation
// test reads its three workbooks from this registry subfolder.
inline std::filesystem::path registry_fixtures() {
    return std::filesystem::path(VELTRANI_FIXTURES_DIR) / "registry";
}

// sheet_xml: a worksheet of rows, each a list of cell texts; a text starting
// with "#" is a number cell holding the rest, one starting with "<" is a raw
// cell: the rest is written after the cell reference (attributes and body).
// workbook_members: the package members of a workbook around that sheet.

namespace registry_detail {

// Bijective base-26 naming from a zero-based index: 0 gives "A", 25 gives "Z", 26 gives "AA". For
// 27 the loop starts at n = 28, prepends 'B' ((28-1)%26 = 1), moves to n = 27/26 = 1, then
// prepends 'A', giving "AB".
inline std::string column_name(std::size_t index) {
    std::string out;
    for (std::size_t n = index + 1; n > 0; n = (n - 1) / 26)
        out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
    return out;
}

}  // namespace registry_detail
using registry_detail::column_name;

// With no dimension given, the ref spans column A to the widest row's last column and down to the
// row count, so 11 rows of at most 2 cells give "A1:B11".
inline std::string sheet_xml(const std::vector<std::vector<std::string>>& rows,
                             const std::string& dimension = "", const std::string& tail = "") {
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.size());
    const std::string dim = dimension.empty()
                                ? "A1:" + column_name(width - 1) + std::to_string(rows.size())
                                : dimension;
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<dimension ref=\"" +
        dim + "\"/><sheetData>";
    // Rows are numbered from 1 in the order given, and cells get consecutive references from
    // column A, so a short row simply ends early.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string rn = std::to_string(r + 1);
        xml += "<row r=\"" + rn + "\">";
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const std::string& text = rows[r][c];
            const std::string ref = column_name(c) + rn;
            if (!text.empty() && text[0] == '#') {
                xml += "<c r=\"" + ref + "\"><v>" + text.substr(1) + "</v></c>";
            } else if (!text.empty() && text[0] == '<') {
                // The text after '<' follows the reference's closing quote directly, so it must
                // close the start tag itself: "< t=\"b\"><v>1</v>" becomes <c r="A1"
                // t="b"><v>1</v></c>.
                xml += "<c r=\"" + ref + "\"" + text.substr(1) + "</c>";  // raw cell body
            } else {
                // Plain texts become inline strings and are written as is, without escaping, so
                // callers keep XML special characters out of them.
                xml += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
            }
        }
        xml += "</row>";
    }
    // The tail lands after sheetData and before the closing tag, where worksheet elements that
    // follow the cell data go.
    xml += "</sheetData>" + tail + "</worksheet>";
    return xml;
}

// Five members always, in a fixed order; the shared-strings part and the sheet's relationship part
// are appended only when their text is non-empty.
inline std::vector<ZipMember> workbook_members(const std::string& sheet,
                                               const std::string& shared = "",
                                               const std::string& sheet_rels = "") {
    const std::string rel_ns =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    std::string types =
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "</Types>";
    std::string wb_rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
        rel_ns + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
    // rId2 is declared only together with the sharedStrings.xml member pushed below, so the
    // relationship never points at a part that is absent.
    if (!shared.empty())
        wb_rels += "<Relationship Id=\"rId2\" Type=\"" + rel_ns +
                   "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    wb_rels += "</Relationships>";
    std::vector<ZipMember> members = {
        {"[Content_Types].xml", types},
        {"_rels/.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" +
             rel_ns + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml",
         "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"" +
             rel_ns +
             "\"><sheets><sheet name=\"R\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", wb_rels},
        {"xl/worksheets/sheet1.xml", sheet},
    };
    if (!shared.empty()) members.push_back({"xl/sharedStrings.xml", shared});
    if (!sheet_rels.empty()) members.push_back({"xl/worksheets/_rels/sheet1.xml.rels", sheet_rels});
    return members;
}

// Builds the whole package in memory from the members, with no sheet relationships.
inline std::string workbook(const std::string& sheet, const std::string& shared = "") {
    return build_zip(workbook_members(sheet, shared));
}

}  // namespace veltrani::testing

/*
 * Exercises the registry reader from workbook bytes to result. Fixture files go through
 * compute_registry_file, which returns a JSON envelope with status, results, tables and warnings,
 * while synthetic sheets built by the sheet_xml, workbook and build_zip helpers go through
 * reduce_registry, whose Rejection reason names the failing rule. outcome collapses each reduction
 * to "computed" or that reason, so table-driven cases compare one string. compute_fixture hashes
 * the file's own bytes, so the version lock passes unless a test supplies another hash.
 */
#include "calculations/registry/registry_analysis.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "calculations/registry/registry_rejection.h"
#include "common/hashing.h"
#include "common/json.h"
#include "registry_test_support.h"
#include "support/temp_dir.h"

namespace veltrani::calculations::registry {
namespace {

using common::ordered_json;
using testing::registry_fixtures;
using testing::sheet_xml;
using testing::workbook;

std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// "computed" when the snapshot reduces, else the rejection's reason.
std::string outcome(const std::string& bytes) {
    // Only Rejection is caught; any other exception escapes and fails the test instead of becoming
    // an outcome.
    try {
        (void)reduce_registry(bytes);
        return "computed";
    } catch (const Rejection& r) {
        return std::string(r.reason());
    }
}

// A 64-character lower-case hex source id, accepted where "not-hex" is refused.
const std::string SOURCE_ID(64, 'd');

// The expected hash is the SHA-256 of the same bytes the reader will see, so
// source_version_mismatch cannot occur here.
ordered_json compute_fixture(const std::string& name) {
    const auto path = registry_fixtures() / name;
    return compute_registry_file(path, SOURCE_ID, common::sha256_hex(read_bytes(path)));
}

// An empty string when there are no warnings keeps code comparisons from indexing an empty array.
std::string first_code(const ordered_json& envelope) {
    if (envelope["warnings"].empty()) return "";
    return envelope["warnings"][0]["code"].get<std::string>();
}

// Both fixture workbooks must reduce to the same counts, percentages and table rows.
TEST(RegistryFixtures, DataToolAndLibreOfficeWorkbooksGiveTheSameDistribution) {
    for (const char* name : {"registry_pandas.xlsx", "registry_libreoffice.xlsx"}) {
        SCOPED_TRACE(name);
        const ordered_json e = compute_fixture(name);
        ASSERT_EQ(e["status"], "computed") << common::spaced_dump(e);
        EXPECT_EQ(e["version"], "1.1.0");
        EXPECT_TRUE(e["warnings"].empty());
        const ordered_json& r = e["results"][0];
        // 12 project-funding projects; 8 company-aid projects plus the number
        // cell 1234 and the text "1234" counted once; repeated rows once.
        EXPECT_EQ(common::compact_dump(r["counts"]), R"({"Hankerahoitus":12,"Yritystuki":9})");
        // Denominator, valid and observation_count all equal 12 + 9 = 21, with nothing missing.
        EXPECT_EQ(r["denominator"], 21);
        EXPECT_EQ(r["valid"], 21);
        EXPECT_EQ(r["observation_count"], 21);
        EXPECT_EQ(r["missing"], 0);
        // 12/21 = 57.1428571… rounds to 57.142857, and 9/21 = 42.8571428… rounds up to 42.857143.
        EXPECT_EQ(r["distribution"][0]["percentage"].get<double>(), 57.142857);
        EXPECT_EQ(r["distribution"][1]["percentage"].get<double>(), 42.857143);
        // A literal registry carries no classification_policy; only the formula fixture adds one.
        EXPECT_FALSE(r.contains("classification_policy"));
        const ordered_json& t = e["tables"][0];
        // Table cells are all text: category, count and the percentage written by percent_text.
        EXPECT_EQ(common::compact_dump(t["rows"]),
                  R"([["Hankerahoitus","12","57.142857"],["Yritystuki","9","42.857143"]])");
        // The table is linked to its result through calculation_id equal to the result's id.
        EXPECT_EQ(t["calculation_id"], r["id"]);
        // With no question or point anchor, the table is placed at the end.
        EXPECT_EQ(common::compact_dump(t["placement"]),
                  R"({"position":"end","after_question_index":null,"after_point_index":null})");
    }
}

// ordered_json keeps insertion order, and dumps and hashes follow it, so this pins the member
// order.
TEST(RegistryFixtures, ResultMembersComeInTheirFixedOrder) {
    const ordered_json r = compute_fixture("registry_pandas.xlsx")["results"][0];
    std::vector<std::string> keys;
    for (const auto& item : r.items()) keys.push_back(item.key());
    const std::vector<std::string> expected = {"id",
                                               "calculation_id",
                                               "source_id",
                                               "content_hash",
                                               "source_hash",
                                               "scope",
                                               "calculation",
                                               "locator",
                                               "observation_unit",
                                               "title",
                                               "population",
                                               "deduplication_policy",
                                               "status",
                                               "counts",
                                               "distribution",
                                               "denominator",
                                               "observation_count",
                                               "valid",
                                               "missing",
                                               "unit",
                                               "privacy",
                                               "category_scheme",
                                               "formula",
                                               "denominator_policy",
                                               "missing_policy",
                                               "privacy_policy"};
    EXPECT_EQ(keys, expected);
    // Release needs at least five distinct projects and five distinct known applicants, and
    // failure suppresses the whole distribution.
    EXPECT_EQ(common::compact_dump(r["privacy"]),
              R"({"status":"passed","min_distinct_projects":5,"min_distinct_known_applicants":5,)"
              R"("suppression":"whole_distribution"})");
}

// When a category is too small, the envelope status is no_results with a small_group warning, no
// tables are produced, and the result keeps 14 members without counts or denominator.
TEST(RegistryFixtures, SmallCategorySuppressesTheWholeDistribution) {
    const ordered_json e = compute_fixture("registry_small_group.xlsx");
    EXPECT_EQ(e["status"], "no_results");
    EXPECT_EQ(first_code(e), "small_group");
    EXPECT_EQ(e["warnings"][0]["message"], "Registry distribution not released.");
    EXPECT_TRUE(e["tables"].empty());
    const ordered_json& r = e["results"][0];
    EXPECT_EQ(r["status"], "suppressed");
    EXPECT_EQ(r["reason"], "small_group");
    EXPECT_FALSE(r.contains("counts"));
    EXPECT_FALSE(r.contains("denominator"));
    EXPECT_EQ(r.size(), 14u);
}

TEST(RegistryFixtures, FormulaRegistries) {
    // openpyxl leaves the cached values empty: they cannot agree.
    EXPECT_EQ(first_code(compute_fixture("registry_formula_openpyxl.xlsx")),
              "funding_formula_cache_mismatch");
    // LibreOffice recalculates and marks the formulas aca="false".
    const ordered_json e = compute_fixture("registry_formula_libreoffice.xlsx");
    // The cached values agree with the verified rule, so the formula registry computes; the count
    // of 6 and 6 gives exactly 50.0, printed in the table as "50".
    ASSERT_EQ(e["status"], "computed") << common::spaced_dump(e);
    const ordered_json& r = e["results"][0];
    EXPECT_EQ(common::compact_dump(r["counts"]), R"({"Neuvontakorvaus":6,"Yritystuki":6})");
    EXPECT_EQ(r["distribution"][0]["percentage"].get<double>(), 50.0);
    EXPECT_EQ(r["classification_policy"], CLASSIFICATION_POLICY);
    EXPECT_EQ(e["tables"][0]["rows"][0][2], "50");
}

TEST(RegistryFixtures, WriteOnlyWorkbookWithoutDimensionIsRefused) {
    EXPECT_EQ(first_code(compute_fixture("registry_write_only.xlsx")), "invalid_dimension");
}

// expected.json maps each hostile file name to its outcome code; requiring more than 40 entries
// makes an emptied or truncated map fail.
TEST(RegistryFixtures, HostilePackagesGiveTheirCodes) {
    const auto dir = registry_fixtures() / "hostile";
    const auto expected = common::parse_ordered_json(read_bytes(dir / "expected.json"));
    ASSERT_TRUE(expected.ok());
    std::size_t cases = 0;
    for (const auto& [file, code] : expected.value().items()) {
        SCOPED_TRACE(file);
        EXPECT_EQ(outcome(read_bytes(dir / file)), code.get<std::string>());
        ++cases;
    }
    EXPECT_GT(cases, 40u);
}

// An all-'0' hash gives source_version_mismatch, an upper-case copy of the real hash still
// computes, a missing file is rejected as unreadable, and a bad source id gives invalid_input with
// no results.
TEST(RegistryFile, VersionLockAndArguments) {
    testing::TempDir dir;
    const auto good = registry_fixtures() / "registry_pandas.xlsx";
    const std::string hash = common::sha256_hex(read_bytes(good));
    EXPECT_EQ(first_code(compute_registry_file(good, SOURCE_ID, std::string(64, '0'))),
              "source_version_mismatch");
    // Upper-case expected hashes are the same version.
    std::string upper = hash;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(compute_registry_file(good, SOURCE_ID, upper)["status"], "computed");
    const ordered_json missing = compute_registry_file(dir.path() / "none.xlsx", SOURCE_ID, hash);
    EXPECT_EQ(missing["status"], "rejected");
    EXPECT_EQ(first_code(missing), "malformed_or_unreadable_input");
    // old.xls does not exist, yet the code is unsupported_format, so the extension is judged
    // before the file is read.
    const ordered_json xls = compute_registry_file(dir.path() / "old.xls", SOURCE_ID, hash);
    EXPECT_EQ(first_code(xls), "unsupported_format");
    EXPECT_EQ(xls["status"], "rejected");
    const ordered_json bad_id = compute_registry_file(good, "not-hex", hash);
    EXPECT_EQ(bad_id["status"], "invalid_input");
    EXPECT_TRUE(bad_id["results"].empty());
    // A named pipe must not block the request.
    const auto fifo = dir.path() / "pipe.xlsx";
    // Opening a FIFO for reading blocks until a writer appears, so the reader must refuse the
    // non-regular file with invalid_input instead of opening it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(compute_registry_file(fifo, SOURCE_ID, hash)["status"], "invalid_input");
    // refusal_envelope builds an envelope straight from a status code, with the matching warning
    // message.
    const ordered_json limit = refusal_envelope("limit_exceeded");
    EXPECT_EQ(limit["status"], "limit_exceeded");
    EXPECT_EQ(limit["warnings"][0]["message"],
              "The complete source exceeds a registry reader limit. No truncated or first-N "
              "distribution was released.");
}

// Fixed counts, source id and hash pin the calculation id; any change to how the id is derived
// breaks this test. A 100 percent share dumps as "100.0", keeping the float form.
TEST(RegistryFile, CalculationIdMatchesTheReferenceValue) {
    RegistryCounts counts;
    counts.projects = {5, 0, 0, 0};
    counts.known_applicants = {5, 0, 0, 0};
    counts.total = 5;
    const ordered_json e = registry_envelope(counts, std::string(64, 'd'), std::string(64, 'e'));
    EXPECT_EQ(e["results"][0]["id"],
              "b2a099f988436ad8685c5b0b77fa2b1ae9e907b2fdea912a2b1c7fa2f4b2fcb1");
    EXPECT_EQ(e["results"][0]["distribution"][0]["percentage"].dump(), "100.0");
}

// Rows of a registry with five projects in each of two categories.
std::vector<std::vector<std::string>> base_rows() {
    // A header plus ten rows: H1–H5 in Hankerahoitus with applicants A1–A5 and R1–R5 in
    // Rakennetuki with B1–B5, five per category, enough to pass the privacy minimum of five.
    std::vector<std::vector<std::string>> rows = {{"Hanketunnus", "Rahoitus", "Y-tunnus"}};
    for (int i = 1; i <= 5; ++i) {
        rows.push_back({"H" + std::to_string(i), "Hankerahoitus", "A" + std::to_string(i)});
        rows.push_back({"R" + std::to_string(i), "Rakennetuki", "B" + std::to_string(i)});
    }
    return rows;
}

// Cells that begin with '<' or '#' rely on sheet_xml's cell notation to write typed or raw cells;
// a repeated project, or an unknown "-" applicant later made known, still computes, while a
// project changing category or applicant is refused.
TEST(RegistryRows, EachRowRuleGivesItsCode) {
    struct Case {
        const char* label;
        std::vector<std::vector<std::string>> extra;  // rows appended to base_rows()
        const char* code;
    };
    const std::vector<Case> cases = {
        {"repeated project",
         {{"H1", "Hankerahoitus", "-"}, {"H1", "Hankerahoitus", "A1"}},
         "computed"},
        {"unknown then known applicant",
         {{"H9", "Hankerahoitus", "-"}, {"H9", "Hankerahoitus", "A9"}},
         "computed"},
        {"conflicting category", {{"H1", "Rakennetuki", "A1"}}, "conflicting_category"},
        {"conflicting applicant", {{"H1", "Hankerahoitus", "A2"}}, "conflicting_applicant"},
        {"lower-case label", {{"H7", "hankerahoitus", "A7"}}, "unsupported_category"},
        {"missing category", {{"H7", "", "A7"}}, "missing_project_or_category"},
        {"missing project", {{" ", "Hankerahoitus", "A7"}}, "missing_project_or_category"},
        {"identifier with a space inside",
         {{"H 7", "Hankerahoitus", "A7"}},
         "unsupported_identifier"},
        {"leading zero number", {{"#01234", "Hankerahoitus", "A7"}}, "nonliteral_identifier"},
        {"decimal number", {{"#1.5", "Hankerahoitus", "A7"}}, "nonliteral_identifier"},
        {"number category", {{"H7", "#3", "A7"}}, "nonliteral_identifier"},
        {"canonical number id", {{"#1234", "Hankerahoitus", "#987"}}, "computed"},
        {"formula in id column",
         {{"< t=\"str\"><f>A2</f><v>H1</v>", "Hankerahoitus", "A1"}},
         "formula_or_error"},
        {"error cell", {{"H7", "< t=\"e\"><v>#N/A</v>", "A7"}}, "formula_or_error"},
        {"two values",
         {{"H7", "Hankerahoitus", "< t=\"inlineStr\"><v>1</v><is><t>x</t></is>"}},
         "malformed_cell"},
        {"unknown type", {{"H7", "Hankerahoitus", "< t=\"x\"><v>1</v>"}}, "malformed_cell"},
        {"shared string without table",
         {{"H7", "Hankerahoitus", "< t=\"s\"><v>0</v>"}},
         "invalid_shared_string"},
        {"foreign cell child", {{"H7", "Hankerahoitus", "<><extLst/>"}}, "unsupported_schema"},
        {"too long identifier", {{std::string(129, 'x'), "Hankerahoitus", "A7"}}, "limit_exceeded"},
    };
    // Each case appends its rows to a fresh base registry, so any code other than "computed" comes
    // from the appended rows alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto rows = base_rows();
        rows.insert(rows.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(outcome(workbook(sheet_xml(rows))), c.code);
    }
}

// Headers must match exactly: a lower-case, repeated or space-padded header is refused.
TEST(RegistryRows, HeadersDimensionAndRowNumbers) {
    auto rows = base_rows();
    EXPECT_EQ(outcome(workbook(sheet_xml(rows))), "computed");
    auto lower = rows;
    lower[0][0] = "hanketunnus";
    EXPECT_EQ(outcome(workbook(sheet_xml(lower))), "unsupported_headers");
    auto twice = rows;
    twice[0].push_back("Rahoitus");
    EXPECT_EQ(outcome(workbook(sheet_xml(twice))), "unsupported_headers");
    auto spaced = rows;
    spaced[0][1] = "Rahoitus ";
    EXPECT_EQ(outcome(workbook(sheet_xml(spaced))), "unsupported_headers");
    // A dimension one row too long, or one column too wide, is refused.
    EXPECT_EQ(outcome(workbook(sheet_xml(rows, "A1:C12"))), "invalid_dimension");
    EXPECT_EQ(outcome(workbook(sheet_xml(rows, "A1:D11"))), "invalid_dimension");
    // A cell beyond the dimension.
    EXPECT_EQ(outcome(workbook(sheet_xml(rows, "A1:B11"))), "invalid_dimension");
    std::string skipped = sheet_xml(rows);
    // The 11 characters of the row 4 start tag are replaced so the rows jump from 3 to 5.
    skipped.replace(skipped.find("<row r=\"4\">"), 11, "<row r=\"5\">");
    EXPECT_EQ(outcome(workbook(skipped)), "noncontiguous_rows");
    std::string bad_ref = sheet_xml(rows);
    // The 6 characters r="A3" become a lower-case reference, which the coordinate parser refuses.
    bad_ref.replace(bad_ref.find("r=\"A3\""), 6, "r=\"a3\"");
    EXPECT_EQ(outcome(workbook(bad_ref)), "invalid_coordinates");
    // Only the header row: no project at all.
    EXPECT_EQ(outcome(workbook(sheet_xml({rows[0]}))), "empty_registry");
}

// The hyperlinks element makes the sheet schema unsupported, and that code wins over the
// conflicting-category row appended earlier.
TEST(RegistryRows, StructureFailureOutranksAnEarlierRowFailure) {
    auto rows = base_rows();
    rows.push_back({"H1", "Rakennetuki", "A1"});  // conflicting category
    const std::string sheet = sheet_xml(rows, "", "<hyperlinks/>");
    EXPECT_EQ(outcome(workbook(sheet)), "unsupported_schema");
}

// The shared table holds index 0 "Hanke", index 1 "tunnus" in a bold run, and index 2 as two runs;
// index 3 is out of range, and phonetic runs or two plain text children in one item are refused.
TEST(RegistryRows, SharedStringsAndLiteralStrings) {
    const std::string shared =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<si><t>Hanke</t></si><si><r><rPr><b/></rPr><t>tunnus</t></r></si>"
        "<si><r><t>Raken</t></r><r><t>netuki</t></r></si></sst>";
    auto rows = base_rows();
    rows[0][0] = "< t=\"s\"><v>1</v>";  // "tunnus": not the header
    EXPECT_EQ(outcome(workbook(sheet_xml(rows), shared)), "unsupported_headers");
    rows = base_rows();
    // rows[2] is the R1 row, and its category now comes from shared string 2, whose runs join to
    // the same label.
    rows[2][1] = "< t=\"s\"><v>2</v>";  // runs joined: "Rakennetuki"
    EXPECT_EQ(outcome(workbook(sheet_xml(rows), shared)), "computed");
    rows[2][1] = "< t=\"s\"><v>3</v>";
    EXPECT_EQ(outcome(workbook(sheet_xml(rows), shared)), "invalid_shared_string");
    const std::string phonetic =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<si><t>x</t><rPh sb=\"0\" eb=\"1\"><t>y</t></rPh></si></sst>";
    EXPECT_EQ(outcome(workbook(sheet_xml(base_rows()), phonetic)), "unsupported_schema");
    const std::string two_texts =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<si><t>x</t><t>y</t></si></sst>";
    EXPECT_EQ(outcome(workbook(sheet_xml(base_rows()), two_texts)), "unsupported_schema");
}

// A sheet relationship rId1 pointing to xl/tables/table1.xml, matching the tablePart that
// formula_workbook adds.
std::string table_rels() {
    return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/table\" "
           "Target=\"../tables/table1.xml\"/></Relationships>";
}

// A four-column table whose name serves as both name and displayName; extra adds raw attributes
// such as totals settings.
std::string table_xml(const std::string& name, const std::string& ref,
                      const std::string& extra = "") {
    return "<table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" id=\"1\" "
           "name=\"" +
           name + "\" displayName=\"" + name + "\" ref=\"" + ref + "\"" + extra +
           "><tableColumns count=\"4\"><tableColumn id=\"1\" name=\"Hanketunnus\"/>"
           "<tableColumn id=\"2\" name=\"Hakemustyyppi\"/><tableColumn id=\"3\" name=\"Y-tunnus\"/>"
           "<tableColumn id=\"4\" name=\"Rahoitus\"/></tableColumns></table>";
}

// The rule, XML-escaped for the formula element: Hakemustyyppi equal to "Yritys" gives Yritystuki,
// anything else gives Hankerahoitus.
const std::string RULE =
    "IF(Rek[[#This Row],[Hakemustyyppi]]=&quot;Yritys&quot;,&quot;Yritystuki&quot;,"
    "&quot;Hankerahoitus&quot;)";

// A formula registry: five company projects and five others; `cached` may
// spoil one cached value.
std::string formula_workbook(const std::string& formula_attrs, const std::string& table,
                             const std::string& first_cached = "Yritystuki") {
    // P1–P5 are company rows, with P2's lower-case "yritys" exercising case folding, and P6–P10
    // are "Hanke" rows; only P1's cached value can be overridden, so one wrong value shows up as a
    // cache mismatch.
    std::vector<std::vector<std::string>> rows = {
        {"Hanketunnus", "Hakemustyyppi", "Y-tunnus", "Rahoitus"}};
    for (int i = 1; i <= 10; ++i) {
        const bool company = i <= 5;
        const std::string cached =
            i == 1 ? first_cached : (company ? "Yritystuki" : "Hankerahoitus");
        rows.push_back(
            {"P" + std::to_string(i), company ? (i == 2 ? "yritys" : "Yritys") : "Hanke",
             "A" + std::to_string(i),
             "< t=\"str\"><f" + formula_attrs + ">" + RULE + "</f><v>" + cached + "</v>"});
    }
    // The sheet references the table part as rId1, and the table XML is added as its own archive
    // member before zipping.
    auto members = testing::workbook_members(
        sheet_xml(rows, "", "<tableParts count=\"1\"><tablePart r:id=\"rId1\"/></tableParts>"), "",
        table_rels());
    members.push_back({"xl/tables/table1.xml", table});
    return testing::build_zip(members);
}

// Plain formulas and aca="false" compute; shared formulas, ca="1", a wrong cached value, another
// table name, a table ref not covering A1:D11, and a totals row are all refused.
TEST(RegistryFormula, TheVerifiedRuleClassifiesEveryRow) {
    const std::string table = table_xml("Rek", "A1:D11", " totalsRowShown=\"0\"");
    EXPECT_EQ(outcome(formula_workbook("", table)), "computed");
    EXPECT_EQ(outcome(formula_workbook(" aca=\"false\"", table)), "computed");
    EXPECT_EQ(outcome(formula_workbook(" t=\"shared\" si=\"0\" ref=\"D2:D11\"", table)),
              "unsupported_funding_formula");
    EXPECT_EQ(outcome(formula_workbook(" ca=\"1\"", table)), "unsupported_funding_formula");
    EXPECT_EQ(outcome(formula_workbook("", table, "Hankerahoitus")),
              "funding_formula_cache_mismatch");
    EXPECT_EQ(outcome(formula_workbook("", table_xml("Other", "A1:D11"))),
              "unsupported_funding_formula");
    EXPECT_EQ(outcome(formula_workbook("", table_xml("Rek", "A1:D10"))),
              "unsupported_funding_formula");
    EXPECT_EQ(outcome(formula_workbook("", table_xml("Rek", "A1:D11", " totalsRowCount=\"1\""))),
              "unsupported_funding_formula");
}

TEST(RegistryFormula, LiteralAndFormulaRowsDoNotMix) {
    std::string bytes = formula_workbook("", table_xml("Rek", "A1:D11"));
    // The formula cell sits in the Rahoitus column of a literal three-column sheet with no table
    // part, so the rule is refused instead of mixed with literal rows.
    auto rows = base_rows();
    rows[0] = {"Hanketunnus", "Rahoitus", "Y-tunnus"};
    rows[3][1] = "< t=\"str\"><f>" + RULE + "</f><v>Hankerahoitus</v>";
    EXPECT_EQ(outcome(workbook(sheet_xml(rows))), "unsupported_funding_formula");
}

}  // namespace
}  // namespace veltrani::calculations::registry

// The chapter source context over real scanned catalogs: library checks,
// digests and evidence, exclusions and attached copies, the report's members
// and warnings, the corpus, and isolation of concurrent requests.
#include "sources/context/chapter_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace veltrani::sources {
namespace {

namespace fs = std::filesystem;
using common::json;
using common::ordered_json;
using veltrani::testing::TempDir;
using veltrani::testing::write_file;

// Collects member names in stored order, so tests can pin an object's exact member sequence.
std::vector<std::string> keys(const ordered_json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

// Runs the callable and returns the message of a SourceError, or an empty string when nothing is
// thrown. Any other exception propagates and fails the test.
std::string message_of(const std::function<void()>& run) {
    try {
        run();
    } catch (const SourceError& e) {
        return e.what();
    }
    return "";
}

// Each test gets a temporary data directory for the catalog and a library folder, Projekti. The
// library holds an interview text with two paragraphs in a subfolder and a markdown memo. Scanning
// is left to each test.
class ChapterContextTest : public ::testing::Test {
  protected:
    TempDir temp;
    // This is the catalog store; request roots never include it.
    fs::path data = temp.path() / "data";
    fs::path library = temp.path() / "Projekti";

    void SetUp() override {
        write_file(library / "Haastattelut" / "haastattelu1.txt",
                   "Haastateltava kertoi, että yhteistyö kuntien kanssa toteutui hyvin ja "
                   "säännöllisesti.\n\nToinen kappale käsittelee rahoitusta ja sen riittävyyttä.");
        write_file(library / "muistio.md",
                   "# Muistio\n\nYhteistyön toteutuminen vaihteli alueittain.");
    }

    // Builds a chapter request for a finding subsection 3.1 with one question. A null roots
    // argument means the fixture library alone, which must match the roots of the scan for the
    // request to be accepted.
    json request(const std::string& project = "P1", json roots = nullptr) const {
        json out;
        out["project_id"] = project;
        out["project"]["source_library"]["roots"] =
            roots.is_null() ? json::array({library.string()}) : roots;
        out["subsection"] = {
            {"id", "3.1"},
            {"title", "Yhteistyön toteutuminen"},
            {"questions", json::array({"Miten yhteistyö kuntien kanssa toteutui?"})},
            {"section_kind_override", "finding"}};
        return out;
    }

    // Scans the same roots as request by default, storing the catalog under data. It returns the
    // inventory so tests can read file ids.
    SourceInventory scan(const std::string& project = "P1", json roots = nullptr) const {
        SourceLibrary shared(data, project);
        return shared.scan(roots.is_null() ? json::array({library.string()}) : roots);
    }

    std::string id_of(const SourceInventory& inventory, const std::string& name) const {
        for (const auto& entry : inventory.files)
            if (entry.name == name) return entry.id;
        // ADD_FAILURE records a failure without aborting, so the caller continues with an empty
        // id.
        ADD_FAILURE() << "no entry " << name;
        return "";
    }
};

// Pins the member order of digests, evidence and the report, and checks that digests and evidence
// pair up by position.
TEST_F(ChapterContextTest, DigestsEvidenceAndReportHaveTheirExactShape) {
    scan();
    const auto context = build_context(data, request());
    ASSERT_FALSE(context.digests.empty());
    const std::vector<std::string> digest_keys{
        "name", "path",    "source_id", "block_id",  "evidence_id",    "locator",
        "kind", "ordinal", "excerpt",   "retrieved", "selection_basis"};
    for (std::size_t k = 0; k < context.digests.size(); ++k) {
        const ordered_json& digest = context.digests[k];
        EXPECT_EQ(keys(digest), digest_keys);
        EXPECT_EQ(digest["path"], digest["name"]);  // file names only
        // Evidence ids are numbered from E1 in digest order.
        EXPECT_EQ(digest["evidence_id"], "E" + std::to_string(k + 1));
        EXPECT_EQ(digest["retrieved"], true);
        const ordered_json& evidence = context.evidence[k];
        EXPECT_EQ(keys(evidence),
                  (std::vector<std::string>{"id", "source_type", "source_ref", "excerpt", "tags"}));
        EXPECT_EQ(evidence["id"], digest["evidence_id"]);
        EXPECT_EQ(evidence["source_type"], "document");
        // The reference joins the name and the locator with an em dash (U+2014).
        EXPECT_EQ(evidence["source_ref"], digest["name"].get<std::string>() + " \u2014 " +
                                              digest["locator"].get<std::string>());
        EXPECT_EQ(evidence["excerpt"], digest["excerpt"]);
        EXPECT_EQ(evidence["tags"], ordered_json::array());
    }
    // The report's members come in this fixed order; source_issues appears only when details are
    // asked for.
    EXPECT_EQ(keys(context.report),
              (std::vector<std::string>{
                  "available_blocks", "selected_blocks", "selected_sources", "context_bytes",
                  "selection_basis", "method_coverage", "budget_limited", "queries_without_matches",
                  "queries_without_selected_matches", "source_roles", "case_coverage",
                  "inventories", "sources", "source_notes", "warnings"}));
    EXPECT_EQ(keys(context.report["source_roles"]),
              (std::vector<std::string>{"version", "basis", "counts"}));
    // Without include_corpus, no corpus is built.
    EXPECT_FALSE(context.corpus.has_value());
    // Nothing the model may see names a full path.
    const std::string seen = common::compact_dump(context.digests) +
                             common::compact_dump(context.evidence) +
                             common::compact_dump(context.report);
    // Every library path starts with the temporary directory, so its absence from every serialized
    // output shows that no full path leaked.
    EXPECT_EQ(seen.find(temp.path().string()), std::string::npos);

    // Details add paths and statuses to the report, for the user only.
    ContextOptions details;
    details.include_details = true;
    const auto detailed = build_context(data, request(), details);
    EXPECT_EQ(keys(detailed.report["sources"][0]),
              (std::vector<std::string>{"id", "name", "path", "status"}));
    EXPECT_TRUE(detailed.report.contains("source_issues"));
    // Identical digests show that details change only the report, not what is selected.
    EXPECT_EQ(detailed.digests, context.digests);
}

// Each case rebuilds the library and catalog from nothing, prepares them, then builds a context.
// The request's roots must equal the scanned ones as a set, ignoring order, repeats and a trailing
// slash. Other roots, or no scan at all, give LIBRARY_OUTDATED. Any change after the scan to a
// file's time, presence or type gives LIBRARY_CHANGED.
TEST_F(ChapterContextTest, TheLibraryMustBeTheScannedOneAndUnchanged) {
    const fs::path other = temp.path() / "Muu";
    fs::create_directories(other);
    struct Case {
        const char* name;
        std::function<void()> prepare;
        json roots;
        // An empty message means build_context returns without throwing.
        const char* message;  // "" when the request is accepted
    };
    const fs::path interview = library / "Haastattelut" / "haastattelu1.txt";
    const Case cases[] = {
        {"never scanned", [] {}, nullptr, LIBRARY_OUTDATED},
        {"scanned", [&] { scan(); }, nullptr, ""},
        {"roots in another order, one repeated",
         [&] {
             // The scan lists the library first and other second. The request below lists them the
             // other way round, with other twice and once with a trailing slash.
             scan("P1", json::array({library.string(), other.string()}));
         },
         json::array({other.string() + "/", library.string(), other.string()}), ""},
        {"other roots configured", [&] { scan(); }, json::array({library.string(), other.string()}),
         LIBRARY_OUTDATED},
        {"a file touched after the scan",
         [&] {
             scan();
             // Changing only the modification time, with the content untouched, is enough to count
             // as a change.
             testing::set_mtime_seconds_ago(interview, 5);
         },
         nullptr, LIBRARY_CHANGED},
        {"a file removed",
         [&] {
             scan();
             fs::remove(library / "muistio.md");
         },
         nullptr, LIBRARY_CHANGED},
        {"a link put in a folder's place",
         [&] {
             scan();
             const fs::path moved = temp.path() / "siirretty";
             fs::rename(library / "Haastattelut", moved);
             // The folder's files keep the same path names but are now reached through a link,
             // which counts as a change.
             fs::create_directory_symlink(moved, library / "Haastattelut");
         },
         nullptr, LIBRARY_CHANGED},
        {"a link put in a file's place",
         [&] {
             scan();
             const fs::path target = temp.path() / "elsewhere.md";
             fs::copy_file(library / "muistio.md", target);
             fs::remove(library / "muistio.md");
             fs::create_symlink(target, library / "muistio.md");
         },
         nullptr, LIBRARY_CHANGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing both directories and rerunning SetUp gives each case a fresh, unscanned
        // library, so no scan carries over from one case to the next.
        fs::remove_all(data);
        fs::remove_all(library);
        SetUp();
        c.prepare();
        const std::string message =
            message_of([&] { (void)build_context(data, request("P1", c.roots)); });
        EXPECT_EQ(message, c.message);
    }

    // A touched file the user excluded is not checked (and not used).
    fs::remove_all(data);
    const auto inventory = scan();
    testing::set_mtime_seconds_ago(library / "muistio.md", 7);
    json excluded = request();
    excluded["project"]["source_library"]["excluded_ids"] =
        json::array({id_of(inventory, "muistio.md")});
    const auto context = build_context(data, excluded);
    for (const auto& digest : context.digests) EXPECT_NE(digest["name"], "muistio.md");
    // A roots value that is not a list is the user's error.
    json bad = request();
    bad["project"]["source_library"]["roots"] = library.string();
    // This is the same message the scan route gives for roots that are not a list.
    EXPECT_EQ(message_of([&] { (void)build_context(data, bad); }),
              "Aineistopolkujen pitää olla lista.");
}

// A byte-identical copy of the interview, attached by path, replaces the library copy in
// selection. With include_corpus, the corpus holds two inventories: the library first and the
// attachments second. That is why the attached id is looked up at index 1.
TEST_F(ChapterContextTest, AnAttachedCopyTakesTheLibraryCopysPlaceAndExclusionRemovesBoth) {
    const auto inventory = scan();
    const fs::path attached = temp.path() / "Liitteet" / "kopio.txt";
    fs::create_directories(attached.parent_path());
    fs::copy_file(library / "Haastattelut" / "haastattelu1.txt", attached);
    ContextOptions options;
    options.manual_paths = {attached.string()};
    options.include_corpus = true;
    const auto context = build_context(data, request(), options);

    std::string attached_id;
    // at(1) throws if the corpus lacks a second inventory, which fails the test.
    for (const auto& entry : context.corpus->inventories.at(1).files)
        if (entry.name == "kopio.txt") attached_id = entry.id;
    ASSERT_FALSE(attached_id.empty());
    bool saw_attached = false;
    for (const auto& digest : context.digests) {
        EXPECT_NE(digest["name"], "haastattelu1.txt");
        if (digest["source_id"] == attached_id) {
            saw_attached = true;
            // Blocks from an attached file are marked as chosen explicitly.
            EXPECT_EQ(digest["selection_basis"], "explicit");
        }
    }
    EXPECT_TRUE(saw_attached);
    // Only the attached file is pinned; the library copy is not.
    EXPECT_EQ(context.corpus->pinned_sources, std::set<std::string>{attached_id});
    // The library inventory now shows its copy as a duplicate of the attached one.
    for (const auto& entry : context.corpus->inventories.at(0).files) {
        if (entry.name != "haastattelu1.txt") continue;
        EXPECT_EQ(entry.status, "duplicate");
        EXPECT_EQ(entry.duplicate_of, attached_id);
    }
    EXPECT_EQ(context.report["inventories"].size(), 2u);

    // Excluding the library file removes the identical attached copy too.
    json excluded = request();
    excluded["project"]["source_library"]["excluded_ids"] =
        json::array({id_of(inventory, "haastattelu1.txt")});
    // The same options still attach the copy, yet neither name remains in the corpus blocks, so
    // exclusion follows content rather than path.
    const auto without = build_context(data, excluded, options);
    for (const auto& block : without.corpus->blocks) {
        EXPECT_NE(block.name, "haastattelu1.txt");
        EXPECT_NE(block.name, "kopio.txt");
    }
}

// The two broken office files fail to read, and the report's first warning gives the read-error
// count, 2.
TEST_F(ChapterContextTest, ReadLimitsAndNothingSelectable) {
    write_file(library / "rikki.docx", "not a zip archive at all");
    write_file(library / "taulukko.xlsx", "not a workbook either");
    scan();
    const auto context = build_context(data, request());
    const auto& warnings = context.report["warnings"];
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings[0], "Aineiston lukurajoitteet: lukuvirhe: 2.") << warnings.dump();

    // A library with nothing readable selects nothing: the user is told so,
    // unless the corpus is asked for and a workbook was attached by hand.
    TempDir empty;
    const fs::path lonely = empty.path() / "Aineisto";
    write_file(lonely / "kuva.png", "\x89PNG\r\n");
    // A second project, P2, gets its own catalog in the same data directory, with a library
    // holding only an image.
    SourceLibrary(data, "P2").scan(json::array({lonely.string()}));
    const json request2 = request("P2", json::array({lonely.string()}));
    // The image yields no selectable text, so the request fails with NOTHING_SELECTABLE.
    EXPECT_EQ(message_of([&] { (void)build_context(data, request2); }), NOTHING_SELECTABLE);
    const fs::path workbook = empty.path() / "laskenta.xlsx";
    write_file(workbook, "PK\x05\x06" + std::string(18, '\0'));
    ContextOptions options;
    options.manual_paths = {workbook.string()};
    // Attaching the workbook without asking for the corpus still fails, since the workbook gives
    // no digests.
    EXPECT_EQ(message_of([&] { (void)build_context(data, request2, options); }),
              NOTHING_SELECTABLE);
    options.include_corpus = true;
    // With the corpus requested, the same request succeeds, with no digests and the workbook
    // listed as a calculation file.
    const auto corpus_only = build_context(data, request2, options);
    EXPECT_TRUE(corpus_only.digests.empty());
    ASSERT_EQ(corpus_only.corpus->calculation_files.size(), 1u);
    EXPECT_EQ(corpus_only.corpus->calculation_files[0].name, "laskenta.xlsx");

    // Without roots or attachments no catalog is used: empty, no failure.
    json bare = request("P3", json::array());
    // P3 was never scanned, yet an empty roots list skips the library check that gave
    // LIBRARY_OUTDATED above.
    const auto nothing = build_context(data, bare);
    EXPECT_TRUE(nothing.digests.empty());
    EXPECT_EQ(nothing.report["warnings"], ordered_json::array());
}

// The workbook is scanned as part of the library but counts as a calculation file only when also
// attached by path. It is then reported by that full path.
TEST_F(ChapterContextTest, AWorkbookIsACalculationFileOnlyWhenGivenByItself) {
    const fs::path workbook = library / "Tilastot" / "rekisteri.xlsx";
    fs::create_directories(workbook.parent_path());
    fs::copy_file(fs::path(VELTRANI_FIXTURES_DIR) / "office" / "openpyxl_workbook.xlsx", workbook);
    scan();
    ContextOptions options;
    options.include_corpus = true;
    EXPECT_TRUE(build_context(data, request(), options).corpus->calculation_files.empty());
    options.manual_paths = {workbook.string()};
    const auto context = build_context(data, request(), options);
    ASSERT_EQ(context.corpus->calculation_files.size(), 1u);
    EXPECT_EQ(context.corpus->calculation_files[0].path, workbook.string());
}

// Three threads share one data directory and run 12 rounds each. Two run in P1 with different
// attachments and one runs in P2 with the first attachment. Each digest must name a file of that
// worker's own project or attachment.
TEST_F(ChapterContextTest, ConcurrentRequestsNeverSeeAnotherChaptersOrProjectsFiles) {
    scan();
    const fs::path other_library = temp.path() / "Toinen";
    write_file(other_library / "toinen.txt",
               "Yhteistyö kuntien kanssa toteutui toisessa hankkeessa.");
    SourceLibrary(data, "P2").scan(json::array({other_library.string()}));
    const fs::path a = write_file(temp.path() / "A" / "liite_a.txt",
                                  "Yhteistyö kuntien kanssa toteutui liitteen A mukaan.");
    const fs::path b = write_file(temp.path() / "B" / "liite_b.txt",
                                  "Yhteistyö kuntien kanssa toteutui liitteen B mukaan.");

    // The counter is atomic because every worker increments the same one.
    std::atomic<int> faults{0};
    auto worker = [&](const std::string& project, const fs::path& attachment,
                      const std::set<std::string>& allowed) {
        ContextOptions options;
        options.manual_paths = {attachment.string()};
        // Each project is requested with the roots it was scanned with, so no request fails the
        // library check.
        const json roots = project == "P1" ? json::array({library.string()})
                                           : json::array({other_library.string()});
        // Repeated rounds raise the chance that requests interleave.
        for (int round = 0; round < 12; ++round) {
            const auto context = build_context(data, request(project, roots), options);
            for (const auto& digest : context.digests)
                if (allowed.count(digest["name"].get<std::string>()) == 0) ++faults;
        }
    };
    // Same project and chapter, different attachments; and another project.
    std::thread first(worker, "P1", a,
                      std::set<std::string>{"haastattelu1.txt", "muistio.md", "liite_a.txt"});
    std::thread second(worker, "P1", b,
                       std::set<std::string>{"haastattelu1.txt", "muistio.md", "liite_b.txt"});
    // The third worker attaches the same file as the first but in another project.
    std::thread third(worker, "P2", a, std::set<std::string>{"toinen.txt", "liite_a.txt"});
    first.join();
    second.join();
    third.join();
    EXPECT_EQ(faults.load(), 0);
}

// context_inventories takes the shared and chapter inventories plus the chapter's blocks and
// returns redrawn copies. An entry whose content hash matches a block supplied by another source
// becomes a duplicate of that source, and duplicates of it follow.
TEST(ContextInventories, TheCopyThatSuppliedTheBlocksRepresentsItsContent) {
    auto entry = [](std::string id, std::string status, std::optional<std::string> hash,
                    std::optional<std::string> duplicate_of = std::nullopt) {
        InventoryEntry e;
        e.id = std::move(id);
        e.path = "/x/" + e.id;
        e.name = e.id;
        e.status = std::move(status);
        e.content_hash = std::move(hash);
        e.duplicate_of = std::move(duplicate_of);
        return e;
    };
    SourceInventory shared;
    shared.files = {entry("a", "read", "h1"), entry("b", "duplicate", "h1", "a"),
                    entry("c", "partial", "h2"), entry("d", "error", "h3"),
                    entry("e", "duplicate", "h9", "a")};
    SourceInventory chapter;
    chapter.files = {entry("z", "read", "h1")};
    SourceBlock supplied;
    supplied.source_id = "z";
    supplied.content_hash = "h1";
    SourceBlock partial;
    partial.source_id = "c";
    partial.content_hash = "h2";
    const auto projected = context_inventories({shared, chapter}, {supplied, partial});

    struct Expect {
        std::string status;
        std::optional<std::string> duplicate_of;
    };
    const std::vector<Expect> shared_expected{
        {"duplicate", "z"},  // its content came from the attached copy
        {"duplicate", "z"},  // a duplicate of a read entry follows it
        {"partial", std::nullopt}, {"error", std::nullopt},  // no blocks: keeps its own status
        {"duplicate", "a"},  // names an entry of another content: unchanged
    };
    for (std::size_t k = 0; k < shared_expected.size(); ++k) {
        EXPECT_EQ(projected[0].files[k].status, shared_expected[k].status) << k;
        EXPECT_EQ(projected[0].files[k].duplicate_of, shared_expected[k].duplicate_of) << k;
    }
    // The chapter's entry z supplied the blocks and keeps its read status.
    EXPECT_EQ(projected[1].files[0].status, "read");
    // Counts list each status in the order it first occurs after projection, then the total. That
    // gives three duplicates (a, b, e), one partial, one error and five in all.
    EXPECT_EQ(projected[0].counts,
              (std::vector<std::pair<std::string, std::int64_t>>{
                  {"duplicate", 3}, {"partial", 1}, {"error", 1}, {"total", 5}}));
    EXPECT_EQ(shared.files[0].status, "read");  // inputs unchanged
}

}  // namespace
}  // namespace veltrani::sources

namespace veltrani::sources {
namespace {

// A project of real producers' files: an interview, an interview guide in a
// guide folder and a draft report in a working-draft folder (python-docx), a
// survey export (openpyxl), a literature review with its reference list
// (python-docx) and a chart deck (LibreOffice Impress).
class FixtureProjectTest : public ::testing::Test {
  protected:
    TempDir temp;
    fs::path data = temp.path() / "data";
    fs::path project = temp.path() / "Arviointi";

    // Copies six fixture files into named folders of the project and scans it once as project P,
    // so each test starts from a stored catalog.
    void SetUp() override {
        const fs::path fixtures = VELTRANI_FIXTURES_DIR;
        const std::pair<const char*, fs::path> files[] = {
            {"Haastattelut/haastattelu_kunta.docx", fixtures / "context" / "interview.docx"},
            {"B. Haastattelurungot/haastattelurunko.docx",
             fixtures / "context" / "interview_guide.docx"},
            {"Työversiot/luonnos_raportti.docx", fixtures / "context" / "draft_report.docx"},
            {"Kysely/koulutuskysely.xlsx",
             fixtures / "calculations" / "survey_export_openpyxl.xlsx"},
            {"Kirjallisuus/kirjallisuuskatsaus.docx",
             fixtures / "roles" / "python_docx_literature_review.docx"},
            {"Kalvot/tulokset.pptx", fixtures / "roles" / "impress_data_labels.pptx"}};
        for (const auto& [name, from] : files) {
            fs::create_directories((project / name).parent_path());
            fs::copy_file(from, project / name);
        }
        SourceLibrary(data, "P").scan(json::array({project.string()}));
    }

    // Unlike the first fixture's request, the chapter kind, title and questions are given by each
    // test.
    json request(const std::string& kind, const std::string& title,
                 const std::vector<std::string>& questions) const {
        json out;
        out["project_id"] = "P";
        out["project"]["source_library"]["roots"] = json::array({project.string()});
        out["subsection"] = {{"id", "3"},
                             {"title", title},
                             {"questions", questions},
                             {"section_kind_override", kind}};
        return out;
    }

    // (file name, locator) of every digest, in evidence order.
    static std::vector<std::pair<std::string, std::string>> placed(const ChapterSourceContext& c) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& digest : c.digests)
            out.emplace_back(digest["name"].get<std::string>(),
                             digest["locator"].get<std::string>());
        return out;
    }

    // Reads ids from the stored status rather than a fresh scan, so they are the ids the context
    // used.
    std::string id_of(const std::string& name) const {
        for (const auto& entry : SourceLibrary(data, "P").status().files)
            if (entry.name == name) return entry.id;
        ADD_FAILURE() << "no entry " << name;
        return "";
    }
};

// The expected list fixes both which blocks are chosen and their evidence order across the
// interview, survey, chart deck and review; the guide and the draft never appear.
TEST_F(FixtureProjectTest, FindingChapterTakesEvidenceAndWithholdsGuidesAndDrafts) {
    const auto context =
        build_context(data, request("finding", "Yhteistyön toteutuminen",
                                    {"Miten kokeilu vaikutti yhteistyöhön kuntien kanssa?",
                                     "Oliko koulutuksesta hyötyä?"}));
    const std::vector<std::pair<std::string, std::string>> expected{
        {"haastattelu_kunta.docx", "paragraph 2"},
        {"koulutuskysely.xlsx", "sheet 'Vastaukset'!A1:H1"},
        {"koulutuskysely.xlsx", "sheet 'Vastaukset'!A2:H2"},
        {"haastattelu_kunta.docx", "paragraph 4"},
        {"tulokset.pptx", "slide 1, chart 1, series 1, point 1"},
        {"kirjallisuuskatsaus.docx", "paragraph 4"},
        {"haastattelu_kunta.docx", "paragraph 5"},
        {"tulokset.pptx", "slide 1, chart 1, series 1, point 0"},
        {"tulokset.pptx", "slide 1, chart 1, series 1, point 2"},
        {"haastattelu_kunta.docx", "paragraph 7"},
        {"tulokset.pptx", "slide 1, paragraph 1"},
        {"haastattelu_kunta.docx", "paragraph 3"},
        {"tulokset.pptx", "slide 3, chart 1, series 1, point 1"},
        {"tulokset.pptx", "slide 3, chart 1, series 1, point 0"},
        {"tulokset.pptx", "slide 3, chart 1, series 1, point 2"}};
    EXPECT_EQ(placed(context), expected);

    // The interview guide and the working draft are withheld by their role.
    const ordered_json& report = context.report;
    // Counts come in the order the roles first occur, which follows the
    // sources' ids (hashes of their paths): compared as a set of pairs.
    std::map<std::string, int> counts;
    for (const auto& [role, count] : report["source_roles"]["counts"].items()) counts[role] = count;
    // The 44 available blocks match the evidence_candidate count alone.
    EXPECT_EQ(counts,
              (std::map<std::string, int>{
                  {"evidence_candidate", 44}, {"method_context", 4}, {"synthesis_context", 3}}));
    EXPECT_EQ(report["available_blocks"], 44);
    // 15 blocks are selected, one for each entry of the expected list.
    EXPECT_EQ(report["selected_blocks"], 15);
    std::vector<std::string> sources;
    // Sources are listed in the order each first appears in the digests above.
    for (const auto& source : report["sources"]) sources.push_back(source["name"]);
    EXPECT_EQ(sources, (std::vector<std::string>{"haastattelu_kunta.docx", "koulutuskysely.xlsx",
                                                 "tulokset.pptx", "kirjallisuuskatsaus.docx"}));
    // Method coverage names the interview and the survey export.
    EXPECT_EQ(report["method_coverage"]["selected"]["interviews"],
              ordered_json::array({id_of("haastattelu_kunta.docx")}));
    EXPECT_EQ(report["method_coverage"]["selected"]["survey"],
              ordered_json::array({id_of("koulutuskysely.xlsx")}));
    ASSERT_EQ(report["source_notes"].size(), 1u);
    // Only the survey export carries a source note.
    EXPECT_EQ(report["source_notes"][0]["name"], "koulutuskysely.xlsx");

    // A chart point goes to the model as its record: the cached value as
    // stored, never a rendered percentage, and the slide text as context only.
    const ordered_json point =
        ordered_json::parse(context.digests[4]["excerpt"].get<std::string>());
    EXPECT_EQ(point["category"], "Ei");
    EXPECT_EQ(point["cached_value"], "0.3");
    EXPECT_EQ(point["value_role"], "raw_cache_not_rendered_value");
    EXPECT_EQ(point["slide_context_role"], "context_only_not_verified_metric");
    EXPECT_EQ(context.evidence[4]["source_ref"],
              "tulokset.pptx \u2014 slide 1, chart 1, series 1, point 1");
}

// Eight of the nine places go to blocks of the recognised review document, and one interview
// paragraph follows them.
TEST_F(FixtureProjectTest, LiteratureChapterPrefersThePublicationAndLeavesItsReferencesOut) {
    const auto context = build_context(data, request("literature_review", "Kirjallisuuskatsaus",
                                                     {"Mitä tutkimus kertoo etätyöstä?"}));
    const std::vector<std::pair<std::string, std::string>> expected{
        {"kirjallisuuskatsaus.docx", "paragraph 3"},  {"kirjallisuuskatsaus.docx", "paragraph 4"},
        {"kirjallisuuskatsaus.docx", "paragraph 12"}, {"kirjallisuuskatsaus.docx", "paragraph 13"},
        {"kirjallisuuskatsaus.docx", "paragraph 5"},  {"kirjallisuuskatsaus.docx", "paragraph 7"},
        {"kirjallisuuskatsaus.docx", "paragraph 2"},  {"kirjallisuuskatsaus.docx", "paragraph 6"},
        {"haastattelu_kunta.docx", "paragraph 3"}};
    EXPECT_EQ(placed(context), expected);
    // The reference list (heading and three references) stays out; the
    // appendix after it (paragraphs 12 and 13) is content again.
    for (const auto& digest : context.digests) {
        const std::string excerpt = digest["excerpt"];
        // rfind with position 0 tests for a prefix, so no excerpt may begin with a reference or
        // the list heading.
        for (const char* reference : {"Korhonen, M.", "Mäkinen, L. (2021)", "Salo, K.", "Lähteet"})
            EXPECT_NE(excerpt.rfind(reference, 0), 0u) << excerpt;
    }
    const ordered_json& selection = context.report["literature_selection"];
    EXPECT_EQ(selection["mode"], "publication_priority");
    EXPECT_EQ(
        selection["sources"],
        ordered_json::parse(
            R"([{"id": ")" + id_of("kirjallisuuskatsaus.docx") +
            R"(", "kind": "secondary_review", "title": "Kirjallisuuskatsaus: etätyön vaikutukset"}])"));
    // Six is every file in the project. Four sources are eligible, and the four bibliography
    // blocks are the heading and three references.
    EXPECT_EQ(selection["available_sources"], 6);
    EXPECT_EQ(selection["eligible_sources"], 4);
    EXPECT_EQ(selection["bibliography_blocks"], 4);
    EXPECT_EQ(selection["duplicate_excerpts"], ordered_json::array());
    EXPECT_EQ(context.report["warnings"],
              ordered_json::array(
                  {"Kirjallisuuskatsauksen haku painottaa 1 sisällöstä tunnistettua julkaisua ja "
                   "käsin liitettyjä lähteitä. Myös tunnistamattomat sisältölähteet säilyvät "
                   "hakuehdokkaina. Katsausasiakirjan viiteluettelo ei tarkoita, että "
                   "alkuperäistutkimukset olisi luettu."}));
}

}  // namespace
}  // namespace veltrani::sources

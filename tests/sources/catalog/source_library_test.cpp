/*
 * Checks the source catalog against real files in a temporary folder, using an extractor that
 * turns each line of a file into one block, so that extraction counts, cache hits and block ids
 * can be checked exactly. Each test builds catalogs under the fixture's data folder, scans roots
 * given as a JSON list, then inspects the returned inventory, the output of blocks() and the
 * SQLite tables directly through small helpers. Several tests alter the database or the filesystem
 * between or during scans. They then check that stale, damaged, changed or out-of-root input ends
 * as an error or a refusal and never as silently used content.
 */
#include "sources/catalog/source_library.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "common/files.h"
#include "common/hashing.h"
#include "support/temp_dir.h"

namespace veltrani::sources {
namespace {
namespace fs = std::filesystem;
using common::json;
using common::ordered_json;
using testing::TempDir;
using testing::write_file;

// The whole file behind a descriptor, from its start; nullopt when it is not
// a regular file or cannot be read.
std::optional<std::string> read_descriptor(int fd) {
    // fstat turns away pipes, folders and other non-regular files before any read, so a FIFO
    // handed to the extractor never blocks here.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    while (true) {
        // pread at the count of bytes gathered so far reads from offset 0 whatever the
        // descriptor's position, and leaves that position untouched for the caller. For example, a
        // 10-byte file takes one 10-byte read and then a 0-byte read that ends the loop.
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// Reads the file as one block (split into one block per line when it has
// several), so tests do not depend on the real readers.
ExtractionResult fake_extract(int fd, const fs::path&) {
    const auto bytes = read_descriptor(fd);
    ExtractionResult result;
    if (!bytes) {
        result.status = "error";
        result.warnings = {"Source is not a regular file."};
        return result;
    }
    result.status = "read";
    // Every line becomes a block, including an empty last one. "a\nb" gives "a" and "b", "a\n"
    // gives "a" and "", and an empty file gives one empty block. When no newline remains, end is
    // npos and substr takes the rest.
    std::size_t start = 0;
    int line = 0;
    while (true) {
        const std::size_t end = bytes->find('\n', start);
        result.blocks.push_back(
            {"line " + std::to_string(++line), bytes->substr(start, end - start), "text"});
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

// The counter sits behind a shared pointer, so every copy of the returned callable, whether held
// by the catalog or run on a worker thread, bumps the same atomic that tests read through calls.
struct CountingExtractor {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    Extractor extractor() const {
        auto counter = calls;
        return [counter](int fd, const fs::path& path) {
            ++*counter;
            return fake_extract(fd, path);
        };
    }
};

// Pairs each entry's path, made relative to base, with its status, in the inventory's own order,
// so one literal checks both order and statuses.
std::vector<std::pair<std::string, std::string>> statuses(const SourceInventory& inventory,
                                                          const fs::path& base) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : inventory.files) {
        out.emplace_back(fs::path(entry.path).lexically_relative(base).string(), entry.status);
    }
    return out;
}

json roots_of(std::initializer_list<fs::path> paths) {
    json roots = json::array();
    for (const auto& p : paths) roots.push_back(p.string());
    return roots;
}

// Runs one statement on a catalog database behind the catalog's back.
void sql(const fs::path& database, const std::string& statement) {
    // A failed ASSERT_EQ in a void helper returns only from this helper; the calling test keeps
    // running with the failure recorded.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    // The SQLite error text is printed only when the statement fails; error stays null on success,
    // and sqlite3_free accepts null.
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Each result row comes back as its columns joined by '|', with NULL columns as empty text. A
// database that fails to open yields no rows.
std::vector<std::string> sql_rows(const fs::path& database, const std::string& query) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) return rows;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            const auto* text = sqlite3_column_text(stmt, c);
            row += (c ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// Members are built in declaration order, so tmp exists before data and src take its path. Every
// library() call shares counting, so its count spans all catalogs a test makes.
class SourceLibraryTest : public ::testing::Test {
  protected:
    TempDir tmp;
    fs::path data = tmp.path() / "data";
    fs::path src = tmp.path() / "aineisto";
    CountingExtractor counting;

    SourceLibrary library(const std::string& project = "ACME-7", const std::string& ns = "project",
                          unsigned threads = 0) {
        return SourceLibrary(data, project, ns, CatalogOptions{counting.extractor(), threads});
    }
};

TEST_F(SourceLibraryTest, CatalogLivesUnderTheHashOfNamespaceAndProjectWithOwnerOnlyPermissions) {
    const SourceLibrary shared = library();
    const SourceLibrary chapter = library("ACME-7", "chapter:3.2");
    // The folder name hashes the namespace, then the project, joined by ':'. For example,
    // "chapter:3.2" with "ACME-7" hashes "chapter:3.2:ACME-7".
    EXPECT_EQ(shared.database_path(),
              data / "source_library" / common::sha256_hex("project:ACME-7") / "catalog.sqlite");
    EXPECT_EQ(
        chapter.database_path(),
        data / "source_library" / common::sha256_hex("chapter:3.2:ACME-7") / "catalog.sqlite");
    struct stat st {};
    // The catalog folder must be 0700 and the database file 0600.
    ASSERT_EQ(::stat(shared.database_path().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(shared.database_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::chmod(shared.database_path().c_str(), 0644);
    library();
    ASSERT_EQ(::stat(shared.database_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A fresh catalog holds exactly these three tables.
    EXPECT_EQ(sql_rows(shared.database_path(),
                       "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
              (std::vector<std::string>{"documents", "extracts", "state"}));
}

TEST_F(SourceLibraryTest, BlankProjectIdIsRefused) {
    // Whitespace-only ids count as blank. Both the constructor and clear_project refuse them.
    for (const char* id : {"", "   ", "\t\n"}) {
        try {
            library(id);
            ADD_FAILURE() << "accepted '" << id << "'";
        } catch (const SourceError& e) {
            EXPECT_STREQ(e.what(), "Projektin tunniste puuttuu.");
        }
        EXPECT_THROW(SourceLibrary::clear_project(data, id), SourceError);
    }
}

TEST_F(SourceLibraryTest, UnscannedStatusHasItsFixedForm) {
    // Before any scan the inventory has an empty revision, a null scan time and empty lists,
    // dumped in this exact key order.
    const SourceInventory inventory = library().status();
    EXPECT_EQ(common::spaced_dump(to_json(inventory)),
              R"({"project_id": "ACME-7", "state": "unscanned", "revision": "", "roots": [], )"
              R"("scanned_at": null, "counts": {}, "files": [], "warnings": []})");
}

TEST_F(SourceLibraryTest, RescanOfUnchangedFilesIsAllCacheHitsWithTheSameRevision) {
    // Of these five files only the .txt, .md and .csv files reach the extractor. The .png file
    // becomes an image entry and the .odt file an unsupported one with a warning.
    write_file(src / "a.txt", "alpha\nbeta");
    write_file(src / "b.md", "# otsikko");
    write_file(src / "c.csv", "x;y\n1;2");
    write_file(src / "kuva.png", "png");
    write_file(src / "muistio.odt", "odt");
    SourceLibrary catalog = library();
    const SourceInventory first = catalog.scan(roots_of({src}));
    EXPECT_EQ(*counting.calls, 3);
    EXPECT_EQ(first.cache_hits, 0);
    EXPECT_EQ(first.state, "ready");
    EXPECT_EQ(first.roots, std::vector<std::string>{src.string()});
    EXPECT_EQ(statuses(first, src),
              (std::vector<std::pair<std::string, std::string>>{{"a.txt", "read"},
                                                                {"b.md", "read"},
                                                                {"c.csv", "read"},
                                                                {"kuva.png", "image"},
                                                                {"muistio.odt", "unsupported"}}));
    // Counts keep this order, with total last: 3 read + 1 image + 1 unsupported = 5.
    EXPECT_EQ(first.counts, (std::vector<std::pair<std::string, std::int64_t>>{
                                {"read", 3}, {"image", 1}, {"unsupported", 1}, {"total", 5}}));
    EXPECT_TRUE(first.files[3].warnings.empty());
    EXPECT_EQ(first.files[4].warnings, std::vector<std::string>{"Tiedostomuotoa ei tueta."});
    // a.txt: the id hashes its full path, size is 5 + 1 + 4 = 10 bytes, and the content hash is
    // the SHA-256 of the bytes with the ".txt" suffix appended. The one newline gives two blocks.
    const InventoryEntry& a = first.files[0];
    EXPECT_EQ(a.id, common::sha256_hex((src / "a.txt").string()));
    EXPECT_EQ(a.name, "a.txt");
    EXPECT_EQ(a.block_count, 2);
    EXPECT_EQ(a.size, 10);
    EXPECT_EQ(a.content_hash, common::sha256_hex("alpha\nbeta") + ".txt");
    // An image entry is never extracted, so it has no content hash.
    EXPECT_FALSE(first.files[3].content_hash.has_value());
    ASSERT_TRUE(first.scanned_at.has_value());
    EXPECT_TRUE(first.scanned_at->ends_with("+00:00"));

    // The second scan of unchanged files takes all three extractions from the store, so the call
    // count stays at 3 and the revision is unchanged.
    const SourceInventory second = catalog.scan(roots_of({src}));
    EXPECT_EQ(*counting.calls, 3);
    EXPECT_EQ(second.cache_hits, 3);
    EXPECT_EQ(second.revision, first.revision);
    // status() after a scan reports exactly what that scan returned.
    EXPECT_EQ(common::spaced_dump(to_json(catalog.status())), common::spaced_dump(to_json(second)));

    // Changing a.txt costs one new extraction (3 to 4) while the other two stay cache hits, and
    // the revision moves.
    write_file(src / "a.txt", "alpha\ngamma");
    const SourceInventory third = catalog.scan(roots_of({src}));
    EXPECT_EQ(*counting.calls, 4);
    EXPECT_EQ(third.cache_hits, 2);
    EXPECT_NE(third.revision, first.revision);
    // The old content is no longer referenced and its extraction is gone.
    EXPECT_EQ(sql_rows(catalog.database_path(), "SELECT count(*) FROM extracts"),
              std::vector<std::string>{"3"});
}

TEST_F(SourceLibraryTest, StoredRecordsUseSpacedJsonWithTextAsIs) {
    write_file(src / "ä.txt", "Työpajat \"lainaus\"");
    SourceLibrary catalog = library();
    const SourceInventory inventory = catalog.scan(roots_of({src}));
    const std::string hash = *inventory.files[0].content_hash;
    // The stored row is digest|version|result with version 1 for text. The result uses ": " and ",
    // " separators, keeps non-ASCII letters as they are, and escapes only the quotes.
    EXPECT_EQ(
        sql_rows(catalog.database_path(), "SELECT digest, version, result FROM extracts"),
        std::vector<std::string>{hash + "|1|" +
                                 R"({"status": "read", "blocks": [{"locator": "line 1", "text": )"
                                 R"("Työpajat \"lainaus\"", "kind": "text"}], "warnings": []})"});
    const auto documents =
        sql_rows(catalog.database_path(), "SELECT id, digest, entry FROM documents");
    ASSERT_EQ(documents.size(), 1u);
    // The documents row holds the source id, its digest, and the entry's JSON exactly as the
    // inventory dumps it.
    EXPECT_EQ(documents[0], inventory.files[0].id + "|" + hash + "|" +
                                common::spaced_dump(to_json(inventory.files[0])));
    EXPECT_NE(documents[0].find("\"name\": \"ä.txt\""), std::string::npos);
    // The revision binds the entries with sorted keys, not the scan time.
    ordered_json files = ordered_json::array();
    files.push_back(to_json(inventory.files[0]));
    const json sorted = files;
    EXPECT_EQ(inventory.revision, common::sha256_hex(common::spaced_dump(ordered_json(sorted))));
}

TEST_F(SourceLibraryTest, DuplicatesPointAtTheFirstCopyAndBlocksKeepOneCopy) {
    // Two raportti.txt copies share content and suffix. kopio.md has the same bytes but another
    // suffix. The two empty files also match each other.
    write_file(src / "a" / "raportti.txt", "sama sisältö");
    write_file(src / "b" / "raportti.txt", "sama sisältö");
    write_file(src / "b" / "kopio.md", "sama sisältö");  // other suffix: other content
    write_file(src / "c" / "tyhja.txt", "");
    write_file(src / "d" / "tyhja.txt", "");
    SourceLibrary catalog = library();
    const SourceInventory inventory = catalog.scan(roots_of({src}));
    // Entries come in path order. The later copy of matching content is marked duplicate and
    // points at the earlier copy's id, with no warning of its own.
    EXPECT_EQ(statuses(inventory, src),
              (std::vector<std::pair<std::string, std::string>>{{"a/raportti.txt", "read"},
                                                                {"b/kopio.md", "read"},
                                                                {"b/raportti.txt", "duplicate"},
                                                                {"c/tyhja.txt", "read"},
                                                                {"d/tyhja.txt", "duplicate"}}));
    EXPECT_EQ(inventory.files[2].duplicate_of, inventory.files[0].id);
    EXPECT_EQ(inventory.files[2].warnings, std::vector<std::string>{});
    EXPECT_EQ(inventory.cache_hits, 2);  // the second copies came from what the first stored
    // Only a/raportti.txt, b/kopio.md and c/tyhja.txt reached the extractor.
    EXPECT_EQ(*counting.calls, 3);

    // The two blank blocks of the empty files are left out, leaving one block for the shared
    // raportti content and one for kopio.md.
    const auto blocks = catalog.blocks();
    ASSERT_EQ(blocks.size(), 2u);  // the empty files hold one blank block each
    // With no folder to prefer, the shared content's block is attributed to the smaller of the two
    // copies' ids.
    const std::string smaller = std::min(inventory.files[0].id, inventory.files[2].id);
    for (const auto& block : blocks) {
        if (block.content_hash == inventory.files[0].content_hash) {
            EXPECT_EQ(block.source_id, smaller);
        }
    }
    const std::string larger = std::max(inventory.files[0].id, inventory.files[2].id);
    // Naming the larger id in the second argument makes that copy the source of the shared block
    // instead.
    for (const auto& block : catalog.blocks({}, {larger})) {
        if (block.content_hash == inventory.files[0].content_hash) {
            EXPECT_EQ(block.source_id, larger);
        }
    }
    // Excluding either copy removes the shared content entirely, even though the other copy is not
    // excluded, so only kopio.md is left.
    for (const auto& excluded : {inventory.files[0].id, inventory.files[2].id}) {
        const auto left = catalog.blocks({excluded});
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].name, "kopio.md");
    }
}

TEST_F(SourceLibraryTest, RepresentativeLiesInAMethodFolderThenACaseFolder) {
    // Three copies of one content and two of another. The copy under a Haastattelut folder wins
    // over those in Caset and aa. For the second content, the Caset copy wins over the Raportit
    // copy.
    write_file(src / "zz" / "Caset" / "x.txt", "sama");
    write_file(src / "zz" / "Haastattelut" / "x.txt", "sama");
    write_file(src / "aa" / "x.txt", "sama");
    write_file(src / "Raportit" / "y.txt", "toinen");
    write_file(src / "Caset" / "y.txt", "toinen");
    SourceLibrary catalog = library();
    catalog.scan(roots_of({src}));
    const auto blocks = catalog.blocks();
    ASSERT_EQ(blocks.size(), 2u);
    std::set<std::string> paths;
    for (const auto& block : blocks)
        paths.insert(fs::path(block.path).lexically_relative(src).string());
    // Report folders do not count as method folders here.
    EXPECT_EQ(paths, (std::set<std::string>{"zz/Haastattelut/x.txt", "Caset/y.txt"}));
}

TEST_F(SourceLibraryTest, BlockIdentityDerivesFromContentVersionAndOrdinal) {
    // The whitespace-only middle line makes a blank block at ordinal 1. The .docx file gets
    // extraction version 2 from the same line-based extractor.
    write_file(src / "a.txt", "eka\n   \nkolmas");
    write_file(src / "b.docx", "word");
    SourceLibrary catalog = library();
    const SourceInventory inventory = catalog.scan(roots_of({src}));
    const auto blocks = catalog.blocks();
    std::map<std::string, std::vector<SourceBlock>> by_name;
    for (const auto& block : blocks) by_name[block.name].push_back(block);
    const auto& text = by_name["a.txt"];
    ASSERT_EQ(text.size(), 2u);  // the blank block keeps its ordinal but is not emitted
    EXPECT_EQ(text[0].ordinal, 0);
    EXPECT_EQ(text[1].ordinal, 2);
    EXPECT_EQ(text[1].text, "kolmas");
    EXPECT_EQ(text[1].locator, "line 3");
    // A version-1 block id hashes the content hash, ':' and the ordinal, for example hash + ":2"
    // for "kolmas".
    EXPECT_EQ(text[1].id, common::sha256_hex(*inventory.files[0].content_hash + ":2"));
    EXPECT_EQ(text[1].extraction_version, "1");
    const auto& word = by_name["b.docx"];
    ASSERT_EQ(word.size(), 1u);
    EXPECT_EQ(word[0].extraction_version, "2");
    // A version-2 block id inserts "extract-2:" before the ordinal, so the same content under
    // another version gets different ids.
    EXPECT_EQ(word[0].id, common::sha256_hex(*inventory.files[1].content_hash + ":extract-2:0"));
    // A block's JSON lists the extractor's fields first, then source, name, path, content hash,
    // version, id and ordinal.
    EXPECT_EQ(common::spaced_dump(to_json(word[0])),
              R"({"locator": "line 1", "text": "word", "kind": "text", "source_id": ")" +
                  inventory.files[1].id + R"(", "name": "b.docx", "path": ")" +
                  (src / "b.docx").string() + R"(", "content_hash": ")" +
                  *inventory.files[1].content_hash + R"(", "extraction_version": "2", "id": ")" +
                  word[0].id + R"(", "ordinal": 0})");
}

TEST_F(SourceLibraryTest, OlderExtractionVersionIsRefusedUntilARescanReextractsThatFormat) {
    write_file(src / "a.txt", "teksti");
    write_file(src / "b.docx", "word");
    write_file(src / "c.pptx", "slides");
    SourceLibrary catalog = library();
    catalog.scan(roots_of({src}));
    // Marking the stored .docx extraction as version 1 behind the catalog's back makes it older
    // than that format's current version.
    sql(catalog.database_path(), "UPDATE extracts SET version = '1' WHERE digest LIKE '%.docx'");
    try {
        catalog.blocks();
        ADD_FAILURE() << "stale extraction accepted";
    } catch (const SourceError& e) {
        EXPECT_STREQ(e.what(),
                     "Aineiston lukutapa on päivittynyt. Päivitä projektin aineistokirjasto ennen "
                     "analyysiä.");
    }
    // A rescan re-extracts only the outdated .docx file, one extra call, while the .txt and .pptx
    // files stay cache hits. Afterwards blocks() accepts all three again and version 2 is stored.
    const int before = *counting.calls;
    const SourceInventory rescanned = catalog.scan(roots_of({src}));
    EXPECT_EQ(*counting.calls, before + 1);
    EXPECT_EQ(rescanned.cache_hits, 2);
    EXPECT_EQ(catalog.blocks().size(), 3u);
    EXPECT_EQ(sql_rows(catalog.database_path(),
                       "SELECT version FROM extracts WHERE digest LIKE '%.docx'"),
              std::vector<std::string>{"2"});
}

TEST_F(SourceLibraryTest, FileChangedWhileReadFailsOnlyThatFile) {
    write_file(src / "a.txt", "vakaa");
    write_file(src / "b.txt", "muuttuu");
    write_file(src / "c.txt", "vakaa myös");
    CatalogOptions options;
    // The extractor appends to b.txt while the catalog holds its descriptor, so the file on disk
    // no longer matches what is being read.
    options.extractor = [](int fd, const fs::path& path) {
        if (path.filename() == "b.txt") {
            std::ofstream(path, std::ios::app) << " lisää tekstiä";
        }
        return fake_extract(fd, path);
    };
    SourceLibrary catalog(data, "p", "project", options);
    const SourceInventory inventory = catalog.scan(roots_of({src}));
    EXPECT_EQ(statuses(inventory, src),
              (std::vector<std::pair<std::string, std::string>>{
                  {"a.txt", "read"}, {"b.txt", "error"}, {"c.txt", "read"}}));
    EXPECT_EQ(
        inventory.files[1].warnings,
        std::vector<std::string>{"Tiedosto muuttui lukemisen aikana; päivitä aineistokirjasto."});
    // The changed file keeps no content hash, its digest column comes back empty, and blocks()
    // serves only the two stable files.
    EXPECT_FALSE(inventory.files[1].content_hash.has_value());
    EXPECT_EQ(sql_rows(catalog.database_path(),
                       "SELECT digest FROM documents WHERE entry LIKE '%b.txt%'"),
              std::vector<std::string>{""});
    EXPECT_EQ(catalog.blocks().size(), 2u);
}

TEST_F(SourceLibraryTest, OversizedPipesAndVanishingFilesBecomeErrorsWithoutStallingTheScan) {
    write_file(src / "a.txt", "ok");
    const fs::path big = src / "iso.pdf";
    write_file(big, "");
    // The file is one byte over the limit but holds no data, so the size check alone must fail it,
    // with the size warning, before any read.
    fs::resize_file(big, SCAN_MAX_BYTES + 1);  // sparse: nothing is written
    // A FIFO with no writer would hang a blocking open or read, so it must come back as an error
    // entry and the scan must finish.
    ASSERT_EQ(::mkfifo((src / "putki.txt").c_str(), 0600), 0);
    SourceLibrary catalog = library();
    const SourceInventory inventory = catalog.scan(roots_of({src}));
    EXPECT_EQ(statuses(inventory, src),
              (std::vector<std::pair<std::string, std::string>>{
                  {"a.txt", "read"}, {"iso.pdf", "error"}, {"putki.txt", "error"}}));
    EXPECT_EQ(
        inventory.files[1].warnings,
        std::vector<std::string>{"Tiedosto ylittää 100 Mt lukurajan; jaa se pienempiin osiin."});
    EXPECT_EQ(inventory.files[2].warnings,
              std::vector<std::string>{
                  "Tiedoston lukeminen epäonnistui. Tarkista tiedosto ja käyttöoikeudet."});
    // Only a.txt reached the extractor; neither the oversized file nor the pipe did.
    EXPECT_EQ(*counting.calls, 1);
}

TEST_F(SourceLibraryTest, FolderSwappedForALinkAfterTheWalkIsNeverReadThrough) {
    write_file(src / "a" / "eka.txt", "oma teksti");
    write_file(src / "b" / "toka.txt", "oma toinen");
    const fs::path outside = tmp.path() / "muualla";
    write_file(outside / "toka.txt", "ULKOPUOLINEN SALAISUUS");
    CatalogOptions options;
    options.threads = 1;  // candidates are examined in walk order
    bool swapped = false;
    // While the first file is read, the folder of the second one becomes a
    // link to a folder outside the root, as a racing local user could do.
    options.extractor = [&](int fd, const fs::path& path) {
        // The swap happens once, during the first extraction, which with one thread is a/eka.txt.
        // So b is already a link when toka.txt is opened.
        if (!swapped) {
            swapped = true;
            fs::rename(src / "b", tmp.path() / "b-vanha");
            fs::create_directory_symlink(outside, src / "b");
        }
        return fake_extract(fd, path);
    };
    SourceLibrary catalog(data, "p", "project", options);
    const SourceInventory inventory = catalog.scan(roots_of({src}));
    ASSERT_TRUE(swapped);
    // b/toka.txt stays listed under its walked path but as an error. No block may carry text from
    // the folder outside the root.
    EXPECT_EQ(statuses(inventory, src), (std::vector<std::pair<std::string, std::string>>{
                                            {"a/eka.txt", "read"}, {"b/toka.txt", "error"}}));
    EXPECT_EQ(inventory.files[1].warnings,
              std::vector<std::string>{
                  "Tiedoston lukeminen epäonnistui. Tarkista tiedosto ja käyttöoikeudet."});
    for (const auto& block : catalog.blocks()) {
        EXPECT_EQ(block.text.find("SALAISUUS"), std::string::npos);
    }
}

TEST_F(SourceLibraryTest, RootThatIsALoopOfLinksIsItsOwnErrorAndTheOtherRootsAreScanned) {
    write_file(src / "a.txt", "luettava");
    const fs::path loop = tmp.path() / "silmukka";
    // A link that points at itself fails every resolution, both as a root and as the parent of
    // loop/alla.
    fs::create_symlink(loop, loop);
    SourceLibrary catalog = library();
    const SourceInventory inventory = catalog.scan(roots_of({loop, loop / "alla", src}));
    std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> entries;
    for (const auto& entry : inventory.files)
        entries.emplace_back(entry.path, entry.status, entry.warnings);
    const std::vector<std::string> missing = {"Valittua aineistopolkua ei löydy."};
    // The readable file comes first. Each failing root then gets its own error entry under the
    // path as given, with the missing-root message.
    EXPECT_EQ(entries, (std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
                           {(src / "a.txt").string(), "read", {}},
                           {loop.string(), "error", missing},
                           {(loop / "alla").string(), "error", missing}}));
}

TEST_F(SourceLibraryTest, ParallelScanProducesWhatASingleThreadScanProduces) {
    std::mt19937 rng(7);
    // 60 files spread over 5 folders, with 17 distinct texts, and .md whenever i is a multiple of
    // 3. Duplicates therefore arise only where both text and suffix match. An empty file is added
    // as well.
    for (int i = 0; i < 60; ++i) {
        const std::string content = "tiedosto " + std::to_string(i % 17) + "\nrivi";
        write_file(src / ("k" + std::to_string(i % 5)) /
                       ("f" + std::to_string(i) + (i % 3 ? ".txt" : ".md")),
                   content);
    }
    write_file(src / "k1" / "tyhja.txt", "");
    // Random sleeps of up to 3 ms scramble the finishing order across workers. The thread_local
    // generator is seeded once per thread from the first path that thread extracts.
    auto jittery = [](int fd, const fs::path& path) {
        thread_local std::mt19937 local(std::hash<std::string>{}(path.string()));
        std::this_thread::sleep_for(std::chrono::microseconds(local() % 3000));
        return fake_extract(fd, path);
    };
    const fs::path data_one = tmp.path() / "one";
    const fs::path data_many = tmp.path() / "many";
    // Separate data folders keep the two catalogs from sharing any store, so the second round of
    // each is all cache hits from its own earlier scan.
    SourceLibrary one(data_one, "p", "project", CatalogOptions{jittery, 1});
    SourceLibrary many(data_many, "p", "project", CatalogOptions{jittery, 4});
    for (int round = 0; round < 2; ++round) {
        SourceInventory a = one.scan(roots_of({src}));
        SourceInventory b = many.scan(roots_of({src}));
        // The scan time is the only field that may differ, so it is copied over before the dumps
        // are compared.
        a.scanned_at = b.scanned_at;
        EXPECT_EQ(common::spaced_dump(to_json(a)), common::spaced_dump(to_json(b)));
        EXPECT_EQ(sql_rows(one.database_path(), "SELECT * FROM extracts ORDER BY digest"),
                  sql_rows(many.database_path(), "SELECT * FROM extracts ORDER BY digest"));
        EXPECT_EQ(sql_rows(one.database_path(), "SELECT * FROM documents ORDER BY id"),
                  sql_rows(many.database_path(), "SELECT * FROM documents ORDER BY id"));
        const auto blocks_a = one.blocks();
        const auto blocks_b = many.blocks();
        ASSERT_EQ(blocks_a.size(), blocks_b.size());
        for (std::size_t i = 0; i < blocks_a.size(); ++i) {
            EXPECT_EQ(common::spaced_dump(to_json(blocks_a[i])),
                      common::spaced_dump(to_json(blocks_b[i])));
        }
    }
}

// Records when each catalog's extractions ran.
struct Timeline {
    std::mutex mutex;
    // Each extraction logs a start and an end, tagged with its scan number. The mutex is needed
    // because extractions run on worker threads. The callable captures this, so a Timeline must
    // outlive the catalogs' scans; the tests declare it first.
    std::vector<std::pair<int, bool>> events;  // (scan, started)
    Extractor extractor(int scan, std::chrono::milliseconds pause) {
        return [this, scan, pause](int fd, const fs::path& path) {
            {
                std::lock_guard<std::mutex> hold(mutex);
                events.emplace_back(scan, true);
            }
            std::this_thread::sleep_for(pause);
            {
                std::lock_guard<std::mutex> hold(mutex);
                events.emplace_back(scan, false);
            }
            return fake_extract(fd, path);
        };
    }
};

// Identical project and namespace resolve to one catalog file, so the two catalogs contend for the
// same store.
TEST_F(SourceLibraryTest, ScansOfOneCatalogSerialiseAndScansOfTwoCatalogsOverlap) {
    for (int i = 0; i < 6; ++i)
        write_file(src / ("f" + std::to_string(i) + ".txt"), "x" + std::to_string(i));
    {
        Timeline timeline;
        SourceLibrary first(
            data, "same", "project",
            CatalogOptions{timeline.extractor(1, std::chrono::milliseconds(30)), 2});
        SourceLibrary second(
            data, "same", "project",
            CatalogOptions{timeline.extractor(2, std::chrono::milliseconds(30)), 2});
        std::int64_t hits_a = -1, hits_b = -1;
        std::thread a([&] { hits_a = first.scan(roots_of({src})).cache_hits.value(); });
        std::thread b([&] { hits_b = second.scan(roots_of({src})).cache_hits.value(); });
        a.join();
        b.join();
        // One scan extracted everything and the other, waiting for it, found it all cached.
        ASSERT_EQ(timeline.events.size(), 12u);
        for (const auto& event : timeline.events) EXPECT_EQ(event.first, timeline.events[0].first);
        // The scan that waited found all 6 files cached; the one that ran first had no hits.
        EXPECT_EQ(std::min(hits_a, hits_b), 0);
        EXPECT_EQ(std::max(hits_a, hits_b), 6);
    }
    {
        // Different projects resolve to different catalog files, one thread each, with a 40 ms
        // pause per file.
        Timeline timeline;
        SourceLibrary first(
            data, "one", "project",
            CatalogOptions{timeline.extractor(1, std::chrono::milliseconds(40)), 1});
        SourceLibrary second(
            data, "two", "project",
            CatalogOptions{timeline.extractor(2, std::chrono::milliseconds(40)), 1});
        std::thread a([&] { first.scan(roots_of({src})); });
        std::thread b([&] { second.scan(roots_of({src})); });
        a.join();
        b.join();
        // Two scans run one after the other switch tags exactly once, so more than two switches
        // means their extractions interleaved.
        int switches = 0;
        for (std::size_t i = 1; i < timeline.events.size(); ++i) {
            switches += timeline.events[i].first != timeline.events[i - 1].first;
        }
        EXPECT_GT(switches, 2) << "scans of different projects did not run side by side";
    }
}

TEST_F(SourceLibraryTest, BlocksOfManySourcesKeepFileOrderOrdinalsAndIdsWhateverTheirSizes) {
    // Sources of very different sizes finish parsing out of order on the
    // worker threads; the result must still be every file in id order, each
    // file's blocks in ordinal order, blank blocks left out.
    std::mt19937 random(7);
    for (int f = 0; f < 60; ++f) {
        std::string text;
        // Every seventh file has 3000 lines and the others 1 to 40. Each line with l % 5 == 4 is "
        // \t", a blank block.
        const int lines = f % 7 == 0 ? 3000 : static_cast<int>(random() % 40) + 1;
        for (int l = 0; l < lines; ++l) {
            if (l > 0) text += "\n";
            text +=
                l % 5 == 4 ? " \t" : "tiedosto " + std::to_string(f) + " rivi " + std::to_string(l);
        }
        write_file(src / ("f" + std::to_string(f) + ".txt"), text);
    }
    SourceLibrary catalog = library();
    const SourceInventory inventory = catalog.scan(roots_of({src}));
    std::vector<const InventoryEntry*> entries;
    for (const auto& entry : inventory.files) entries.push_back(&entry);
    // The expected order is files sorted by id. Each file is extracted again, blank indexes are
    // skipped, and ids are formed as SHA-256 of content hash, ':' and index.
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->id < b->id; });
    std::vector<std::string> expected;
    for (const InventoryEntry* entry : entries) {
        const int fd = ::open(entry->path.c_str(), O_RDONLY | O_CLOEXEC);
        const auto result = fake_extract(fd, entry->path);
        ::close(fd);
        for (std::size_t i = 0; i < result.blocks.size(); ++i) {
            if (i % 5 == 4) continue;  // the blank lines
            expected.push_back(common::sha256_hex(*entry->content_hash + ":" + std::to_string(i)) +
                               " " + result.blocks[i].text);
        }
    }
    std::vector<std::string> actual;
    for (const auto& block : catalog.blocks()) actual.push_back(block.id + " " + block.text);
    EXPECT_EQ(actual, expected);
}

TEST_F(SourceLibraryTest, DamagedStoredResultFailsBlocksWithoutHanging) {
    for (int f = 0; f < 12; ++f)
        write_file(src / ("f" + std::to_string(f) + ".txt"), "teksti " + std::to_string(f));
    SourceLibrary catalog = library();
    catalog.scan(roots_of({src}));
    // The three payloads are a cut-off array, trailing text after a valid object, and a lone high
    // surrogate escape. Each in turn overwrites the sixth stored row, and blocks() must throw
    // rather than return or hang.
    for (const char* damage : {"{\"status\": \"read\", \"blocks\": [", "{\"status\": \"read\"} x",
                               "{\"status\": \"read\", \"blocks\": [{\"text\": \"\\ud800\"}]}"}) {
        sql(catalog.database_path(), "UPDATE extracts SET result = '" + std::string(damage) +
                                         "' WHERE rowid = (SELECT rowid FROM extracts "
                                         "ORDER BY rowid LIMIT 1 OFFSET 5)");
        EXPECT_THROW(catalog.blocks(), std::runtime_error) << damage;
    }
}

TEST_F(SourceLibraryTest, ClearingAProjectEmptiesItsSharedAndChapterCatalogsOnly) {
    write_file(src / "a.txt", "a");
    // Three P1 catalogs are scanned. chapter:3 is only opened and P2 is a separate project.
    library("P1").scan(roots_of({src}));
    library("P1", "chapter:1").scan(roots_of({src}));
    library("P1", "chapter:2").scan(roots_of({src}));
    library("P1", "chapter:3");  // never scanned: nothing to clear
    library("P2").scan(roots_of({src}));
    // The count is 3: the scanned shared, chapter:1 and chapter:2 catalogs. chapter:3 and P2 are
    // not counted.
    EXPECT_EQ(SourceLibrary::clear_project(data, "P1"), 3);
    EXPECT_EQ(library("P1").status().state, "unscanned");
    EXPECT_EQ(library("P1", "chapter:2").status().state, "unscanned");
    EXPECT_EQ(library("P2").status().state, "ready");
    // A cleared catalog loses its stored extractions but its database file remains.
    EXPECT_EQ(sql_rows(library("P1").database_path(), "SELECT count(*) FROM extracts"),
              std::vector<std::string>{"0"});
    EXPECT_TRUE(fs::exists(library("P1").database_path()));
    // Clearing again finds nothing. A data folder that does not exist also gives 0 rather than an
    // error.
    EXPECT_EQ(SourceLibrary::clear_project(data, "P1"), 0);
    EXPECT_EQ(SourceLibrary::clear_project(tmp.path() / "nothing-here", "P1"), 0);
}

TEST(NormalizedRoots, ValidatesExpandsResolvesAndSorts) {
    TempDir tmp;
    const fs::path real = tmp.path() / "real";
    fs::create_directories(real / "sub");
    fs::create_directory_symlink(real, tmp.path() / "link");
    // A string, null, an array with a non-string member and an object are all refused with the
    // same message.
    for (const json& bad : {json("C:/x"), json(nullptr), json::array({"a", 1}), json::object()}) {
        try {
            normalized_roots(bad);
            ADD_FAILURE() << bad.dump();
        } catch (const SourceError& e) {
            EXPECT_STREQ(e.what(), "Aineistopolkujen pitää olla lista.");
        }
    }
    // HOME is saved, pointed at real so that "~/sub" expands to real/sub, then restored after the
    // call.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", real.c_str(), 1);
    const auto roots = normalized_roots(
        json::array({(tmp.path() / "link" / "sub").string(), "", "  ", real.string() + "/./sub/",
                     "~/sub", (real / "missing").string(), (tmp.path() / "link").string()}));
    ::setenv("HOME", home.c_str(), 1);
    // Links resolve to real, "./" and trailing slashes collapse, blank entries drop out and
    // repeats merge. The missing path is kept. The result is sorted, so real < real/missing <
    // real/sub.
    EXPECT_EQ(roots, (std::vector<std::string>{real.string(), (real / "missing").string(),
                                               (real / "sub").string()}));
}

}  // namespace
}  // namespace veltrani::sources

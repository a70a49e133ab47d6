// extract_document for text, Markdown and CSV files, and the dispatch rules
// that apply before any reader runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sources/extraction/source_extraction.h"
#include "support/temp_dir.h"

using namespace veltrani::sources;
using veltrani::testing::TempDir;

namespace {

// Windows-1252 is tried before ISO-8859-1. The byte 0x81 cases show ISO-8859-1 being assumed when
// Windows-1252 leaves a byte undefined.
const std::string CP1252_WARNING =
    "UTF-8 decoding failed; Windows-1252 was assumed. Verify source encoding.";
const std::string LATIN1_WARNING =
    "UTF-8 decoding failed; ISO-8859-1 was assumed. Verify source encoding.";
const std::string FALLBACK_WARNING =
    "CSV dialect could not be inferred; delimiter fallback was used. Verify column alignment.";
// Used both for text that decodes to NULs and for the all-zero file at the input limit.
const std::string NUL_WARNING = "Text contains NUL bytes; binary or unsupported text encoding.";
const std::string DECODE_FAILURE =
    "Document extraction failed (text_decoding); unread content was not indexed.";

// Flattens blocks into "locator | text" strings so a whole result is compared in one check; the
// block kind is checked separately.
std::vector<std::string> rows(const ExtractionResult& r) {
    std::vector<std::string> out;
    for (const auto& b : r.blocks) out.push_back(b.locator + " | " + b.text);
    return out;
}

}  // namespace

// The cases pin the chain. A byte-order mark selects UTF-16 or UTF-32, and only one mark is
// stripped. Without one, strict UTF-8 is tried, then Windows-1252, then ISO-8859-1. NULs after
// decoding, odd-length UTF-16, a lone surrogate and a code point beyond Unicode's range all end in
// error.
TEST(TextExtraction, DecodingChain) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string status;
        std::string text;  // of the single block, when status is "read"
        std::vector<std::string> warnings;
    };
    // The utf32le input starts with the same two bytes as the utf16le mark, yet decodes as UTF-32,
    // so the longer mark is tried first. Inputs with NULs use an explicit length so the bytes
    // after them are kept. The UTF-8-encoded surrogate fails strict UTF-8 and falls through to
    // Windows-1252 byte by byte.
    const std::vector<Case> cases = {
        {"empty", "", "read", "", {}},
        {"utf8", "P\xC3\xA4iv\xC3\xA4", "read", "Päivä", {}},
        {"utf8 bom removed once", "\xEF\xBB\xBF\xEF\xBB\xBFx", "read", "\xEF\xBB\xBFx", {}},
        {"utf16le",
         std::string("\xFF\xFE"
                     "a\0\xE4\0",
                     6),
         "read",
         "aä",
         {}},
        {"utf16be surrogate pair", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "read", "😀", {}},
        {"utf32le",
         std::string("\xFF\xFE\0\0"
                     "a\0\0\0",
                     8),
         "read",
         "a",
         {}},
        {"utf32be", std::string("\0\0\xFE\xFF\0\0\0b", 8), "read", "b", {}},
        {"cp1252", "p\xE4iv\xE4 \x80", "read", "päivä €", {CP1252_WARNING}},
        {"latin1 when cp1252 undefined", "\x81\xE4", "read", "\xC2\x81\xC3\xA4", {LATIN1_WARNING}},
        {"surrogate encoded in utf8 is not utf8",
         "\xED\xA0\x80",
         "read",
         "\xC3\xAD\xC2\xA0\xE2\x82\xAC",
         {CP1252_WARNING}},
        {"nul after decoding", std::string("a\0b", 3), "error", "", {NUL_WARNING}},
        {"utf16 odd length",
         "\xFF\xFE"
         "a",
         "error",
         "",
         {DECODE_FAILURE}},
        {"utf16 lone surrogate", std::string("\xFF\xFE\x00\xDC", 4), "error", "", {DECODE_FAILURE}},
        {"utf32 beyond unicode",
         std::string("\xFF\xFE\0\0\0\0\x11\0", 8),
         "error",
         "",
         {DECODE_FAILURE}},
    };
    // A read result has exactly one block, even for empty input, with "text" in both outer fields.
    // Every other status has no blocks.
    for (const auto& c : cases) {
        const auto r = extract_bytes(".txt", c.bytes);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.warnings, c.warnings) << c.name;
        if (c.status == "read") {
            ASSERT_EQ(r.blocks.size(), 1u) << c.name;
            EXPECT_EQ(r.blocks[0], (ExtractedBlock{"text", c.text, "text"})) << c.name;
        } else {
            EXPECT_TRUE(r.blocks.empty()) << c.name;
        }
    }
}

// Markdown is not parsed; headings and blank lines stay in one block exactly as written.
TEST(TextExtraction, MarkdownIsOneTextBlock) {
    const auto r = extract_bytes(".md", "# Otsikko\n\nTeksti.\n");
    EXPECT_EQ(r.status, "read");
    EXPECT_EQ(rows(r), std::vector<std::string>{"text | # Otsikko\n\nTeksti.\n"});
}

// Each record becomes a table block whose fields are joined by tabs, located by row and column
// span. A field holding a tab, quote or line break is re-quoted with doubled quotes, and so is an
// empty field that is a record's only field. A sep= line fixes the delimiter; otherwise it is
// inferred, and a single column takes the fallback with a warning.
TEST(CsvExtraction, RecordsBecomeTableRows) {
    struct Case {
        const char* name;
        std::string text;
        std::string status;
        std::vector<std::string> rows;
        std::vector<std::string> warnings;
    };
    // A trailing delimiter adds an empty field that is left unquoted, unlike an empty line. When
    // junk after a closing quote is met before any record completes, the result is error with no
    // rows. An unterminated quote after complete rows gives partial, keeping those rows.
    const std::vector<Case> cases = {
        {"empty", "", "read", {}, {}},
        {"semicolons with decimal commas",
         "nimi;arvo\na;1,5\nb;2,5\n",
         "read",
         {"row 1, columns A-B | nimi\tarvo", "row 2, columns A-B | a\t1,5",
          "row 3, columns A-B | b\t2,5"},
         {}},
        {"separator line wins over the sample",
         "sep=;\na,b;c\nd,e;f",
         "read",
         {"row 1, columns A-B | a,b\tc", "row 2, columns A-B | d,e\tf"},
         {}},
        {"separator line in upper case with CRLF",
         "SEP=|\r\na|b\r\n",
         "read",
         {"row 1, columns A-B | a\tb"},
         {}},
        {"separator line alone", "sep=,", "read", {}, {}},
        {"quoted field over three lines",
         "id,text\n1,\"one\ntwo\nthree\"\n2,x\n",
         "read",
         {"row 1, columns A-B | id\ttext", "row 2, columns A-B | 1\t\"one\ntwo\nthree\"",
          "row 3, columns A-B | 2\tx"},
         {}},
        {"empty line is one empty field",
         "a,b\n\nc,d\n",
         "read",
         {"row 1, columns A-B | a\tb", "row 2, columns A-A | \"\"", "row 3, columns A-B | c\td"},
         {}},
        {"trailing delimiter adds an empty field",
         "a;b;\nc;d;\n",
         "read",
         {"row 1, columns A-C | a\tb\t", "row 2, columns A-C | c\td\t"},
         {}},
        {"doubled quotes and tabs",
         "a,b\n\"say \"\"hi\"\"\",\"t\tab\"\n",
         "read",
         {"row 1, columns A-B | a\tb", "row 2, columns A-B | \"say \"\"hi\"\"\"\t\"t\tab\""},
         {}},
        {"quote inside an unquoted field is ordinary",
         "a,b\nx\"y,z\n",
         "read",
         {"row 1, columns A-B | a\tb", "row 2, columns A-B | \"x\"\"y\"\tz"},
         {}},
        {"single column takes the fallback",
         "nimi\nAnna\nPekka\n",
         "read",
         {"row 1, columns A-A | nimi", "row 2, columns A-A | Anna", "row 3, columns A-A | Pekka"},
         {FALLBACK_WARNING}},
        {"fallback uses the first line's tab",
         "a\tb\nonly\n",
         "read",
         {"row 1, columns A-B | a\tb", "row 2, columns A-A | only"},
         {FALLBACK_WARNING}},
        {"unterminated quote after rows",
         "a,b\n1,2\n3,\"open\n",
         "partial",
         {"row 1, columns A-B | a\tb", "row 2, columns A-B | 1\t2"},
         {"CSV has an unterminated quoted field; remaining rows were not read."}},
        {"content after a closing quote first",
         "\"a\"x,b\n",
         "error",
         {},
         {FALLBACK_WARNING,
          "CSV has unexpected content after a closing quote; remaining rows were not read."}},
        {"windows-1252 text",
         "nimi;kaupunki\nMatti;J\xE4rvenp\xE4\xE4\n",
         "read",
         {"row 1, columns A-B | nimi\tkaupunki", "row 2, columns A-B | Matti\tJärvenpää"},
         {CP1252_WARNING}},
        {"byte 81 falls to latin-1",
         "a;b\n\x81;\xE4\n",
         "read",
         {"row 1, columns A-B | a\tb", "row 2, columns A-B | \xC2\x81\t\xC3\xA4"},
         {LATIN1_WARNING}},
        {"spaces after commas are skipped",
         "a, b, c\n1, 2, 3\n",
         "read",
         {"row 1, columns A-C | a\tb\tc", "row 2, columns A-C | 1\t2\t3"},
         {}},
        {"no final line break and CR line ends",
         "a|b\r1|2",
         "read",
         {"row 1, columns A-B | a\tb", "row 2, columns A-B | 1\t2"},
         {}},
    };
    // Every CSV block must have kind "table", including in partial results.
    for (const auto& c : cases) {
        const auto r = extract_bytes(".csv", c.text);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(rows(r), c.rows) << c.name;
        EXPECT_EQ(r.warnings, c.warnings) << c.name;
        for (const auto& b : r.blocks) EXPECT_EQ(b.kind, "table") << c.name;
    }
}

// One record is split into several blocks, and each chunk's locator adds a character range.
// blocks[1] is the first chunk of row 2 because row 1 is the header.
TEST(CsvExtraction, HugeQuotedFieldIsOneChunkedRecord) {
    // One multi-line field far longer than any parser buffer.
    std::string field;
    // 20000 numbered lines give a field of roughly 200,000 characters.
    for (int i = 0; i < 20000; ++i) field += "line " + std::to_string(i) + "\n";
    const auto r = extract_bytes(".csv", "a;b\n1;\"" + field + "\"\n");
    EXPECT_EQ(r.status, "read");
    ASSERT_GT(r.blocks.size(), 3u);
    // rfind(prefix, 0) == 0 is a starts-with check; the first chunk must start at character 1.
    EXPECT_EQ(r.blocks[1].locator.rfind("row 2, columns A-B; chars 1-", 0), 0u);
    EXPECT_EQ(r.blocks.back().locator.rfind("row 2, columns A-B; chars ", 0), 0u);
}

// Every file has the same content, so only the name decides. The suffix is matched without regard
// to case, and only the last suffix counts. A file named ".txt" has no extension under
// std::filesystem, so it is unsupported.
TEST(Dispatch, SuffixDecidesAndUnsupportedReadsNothing) {
    TempDir dir;
    struct Case {
        std::string name;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"notes.TXT", "read"},        {"notes.Md", "read"},     {"archive.tar.csv", "read"},
        {"image.png", "unsupported"}, {"noext", "unsupported"}, {".txt", "unsupported"},
        {"a.doc", "unsupported"},
    };
    for (const auto& c : cases) {
        // write_file returns the path it wrote, which is passed to extract_document.
        const auto path = veltrani::testing::write_file(dir.path() / c.name, "x;y\n1;2\n");
        const auto r = extract_document(path);
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.status == "unsupported") {
            EXPECT_EQ(r.warnings, std::vector<std::string>{"Document format is not supported."});
            EXPECT_TRUE(r.blocks.empty());
        }
    }
}

// A directory named with a supported suffix must be refused as not a regular file, before any
// reader is chosen.
TEST(Dispatch, FileChecksComeBeforeReading) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "folder.txt");
    auto r = extract_document(dir.path() / "folder.txt");
    EXPECT_EQ(r.status, "error");
    EXPECT_EQ(r.warnings, std::vector<std::string>{"Source is not a regular file."});

    // Creates a named pipe with no writer. Opening it for reading would wait for a writer, so the
    // file type has to be checked before any open.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.csv").c_str(), 0600), 0);
    r = extract_document(dir.path() / "pipe.csv");  // must not block
    EXPECT_EQ(r.warnings, std::vector<std::string>{"Source is not a regular file."});

    // A file that does not exist gives the file_access failure rather than the not-a-regular-file
    // warning.
    r = extract_document(dir.path() / "missing.txt");
    EXPECT_EQ(r.status, "error");
    EXPECT_EQ(r.warnings,
              std::vector<std::string>{
                  "Document extraction failed (file_access); unread content was not indexed."});
}

// A file of exactly MAX_INPUT_BYTES is read and then refused for its NULs. One byte more is
// refused before reading. Both end in error, so only the warning tells them apart.
TEST(Dispatch, InputLimitIsInclusive) {
    TempDir dir;
    const std::string limit_message = "Input exceeds MAX_INPUT_BYTES; no content was read.";
    for (const std::size_t size : {MAX_INPUT_BYTES, MAX_INPUT_BYTES + 1}) {
        const auto path = dir.path() / ("big" + std::to_string(size) + ".txt");
        {
            // ftruncate grows the new empty file to size, so the zeros never have to be written.
            const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)),
                      0);  // zero bytes: read, then refused as NUL
            ::close(fd);
        }
        const auto r = extract_document(path);
        EXPECT_EQ(r.status, "error");
        ASSERT_EQ(r.warnings.size(), 1u);
        if (size == MAX_INPUT_BYTES) {
            EXPECT_EQ(r.warnings[0], NUL_WARNING);
        } else {
            EXPECT_EQ(r.warnings[0], limit_message);
        }
    }
}

TEST(CsvExtraction, WideRecordStopsAtTheOutputLimit) {
    // A record of tens of millions of empty fields must fail on the output
    // limit without holding a field table of that size.
    const auto r = extract_bytes(".csv", "sep=,\na,b\n" + std::string(MAX_OUTPUT_CHARS + 5, ','));
    EXPECT_EQ(r.status, "partial");
    ASSERT_EQ(r.blocks.size(), 1u);
    EXPECT_EQ(r.warnings,
              std::vector<std::string>{
                  "Extracted text exceeds MAX_OUTPUT_CHARS; remaining content was not read."});
}

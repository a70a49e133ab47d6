/*
 * Tests the steps that turn Word paragraphs into a report outline: heading detection from style
 * text, the text clean-up rules, and build_template_outline. build_template_outline folds a
 * sequence of ParagraphItem records into a report name, a date and numbered sections. The first
 * two tests call the text helpers directly with tables of inputs. The remaining tests feed
 * hand-built items through build_template_outline and compare the result, either as whole JSON or
 * by ids. The item helper builds those records from text, an optional heading level and a
 * table-of-contents flag.
 */
#include "template/template_outline.h"

#include <gtest/gtest.h>

namespace veltrani::template_import {
namespace {

TEST(HeadingLevel, StyleTextDecidesBeforeOutlineLevel) {
    struct Case {
        const char* style_id;
        const char* style_name;
        std::optional<int> outline_level;
        std::optional<int> level;
    };
    // A heading style such as "heading 2" or "Otsikko 3" gives its number even against a different
    // outline level. Otherwise, outline levels 0, 1 and 2 give levels 1 to 3, and higher levels
    // give none, as Heading4 with level 3 shows. Caption, table-heading, contents and title styles
    // give none, even at outline level 0.
    const Case cases[] = {
        {"Heading2", "heading 2", std::nullopt, 2},
        {"Otsikko2", "Heading 2", std::nullopt, 2},
        {"Otsikko3", "Otsikko 3", 2, 3},
        {"Heading1Numbered", "Heading 1 Numbered", std::nullopt, std::nullopt},
        {"Heading1Numbered", "Heading 1 Numbered", 0, 1},
        {"Heading4", "heading 4", 3, std::nullopt},
        {"Level2Heading", "", std::nullopt, 2},
        {"x", "Level 3 Heading level 1 heading", std::nullopt, 3},
        {"Caption", "caption", 0, std::nullopt},
        {"Kuvaotsikko1", "", 0, std::nullopt},
        {"TableHeading1", "", std::nullopt, std::nullopt},
        {"TOC1", "toc 1", 0, std::nullopt},
        {"ContentsHeading", "TOC Heading", 0, std::nullopt},
        {"Nosto", "Nosto", 1, 2},
        {"Nosto", "Nosto", 3, std::nullopt},
        {"", "", 0, 1},
        {"Heading1", "", std::nullopt, 1},  // no styles part: the id alone
        {"Title", "Title", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string compact = compact_style_text(c.style_id, c.style_name);
        EXPECT_EQ(heading_level(compact, c.outline_level), c.level)
            << c.style_id << "/" << c.style_name;
    }
    // Compacting joins id and name, lowercases letters including non-ASCII ones, and drops
    // underscores, hyphens and spaces.
    EXPECT_EQ(compact_style_text("Otsikko_1", "Pää-Otsikko Å"), "otsikko1pääotsikkoå");
    EXPECT_TRUE(is_table_of_contents_style(compact_style_text("TOC1", "")));
    // "toc1" after another id, as in the compacted "contents1toc1", does not make a contents
    // style.
    EXPECT_FALSE(is_table_of_contents_style(compact_style_text("Contents1", "TOC 1")));
}

TEST(TextRules, SplitStripDateAndNoise) {
    struct Split {
        const char* text;
        std::optional<std::string> number;
        const char* title;
    };
    // A number is split off only when it is dot-separated digits with no trailing dot, followed by
    // whitespace and a title; otherwise the whole trimmed text becomes the title and number stays
    // empty.
    const Split splits[] = {
        {"2.3 Tulokset", "2.3", "Tulokset"},
        {"  1\tJohdanto ", "1", "Johdanto"},
        {"2. Tulokset", std::nullopt, "2. Tulokset"},
        {"2.3", std::nullopt, "2.3"},
        {"2..3 Tulokset", std::nullopt, "2..3 Tulokset"},
        {"Tulokset 2", std::nullopt, "Tulokset 2"},
    };
    for (const Split& c : splits) {
        const HeadingParts parts = split_heading(c.text);
        EXPECT_EQ(parts.number, c.number) << c.text;
        EXPECT_EQ(parts.title, c.title) << c.text;
    }

    // One bullet or dash and one number ending in ")" or "." are stripped, with the spaces after
    // them. "1.2 Kysymys" shows that only "1." goes, a second bullet stays, and a bare number
    // without punctuation is untouched.
    const std::pair<const char*, const char*> lists[] = {
        {"• 1) Miten hanke onnistui?", "Miten hanke onnistui?"},
        {"– Mitä opittiin?", "Mitä opittiin?"},
        {"-Suoraan", "Suoraan"},
        {"12. Kysymys", "Kysymys"},
        {"1.2 Kysymys", "2 Kysymys"},
        {"• • Kaksi", "• Kaksi"},
        {"•", ""},
        {"2024 oli hyvä", "2024 oli hyvä"},
    };
    for (const auto& [text, expected] : lists) EXPECT_EQ(strip_list_prefix(text), expected) << text;

    // A date is a day and a month of one or two digits or x placeholders, in either case, then a
    // four-digit year. Surrounding spaces are allowed, but other separators, a third digit or a
    // trailing dot are not.
    const std::pair<const char*, bool> dates[] = {
        {"xx.xx.2025", true},  {"1.10.2024", true}, {"XX.X.2025", true},  {" 01.01.2025 ", true},
        {"123.1.2024", false}, {"1.1.24", false},   {"x1.1.2024", false}, {"1.10.2024.", false},
        {"1/10/2024", false},  {"..2024", false},
    };
    for (const auto& [text, expected] : dates) EXPECT_EQ(is_template_date(text), expected) << text;

    // Noise covers empty text, dates and a set of front-matter phrases. "Helsinki 2025" counts as
    // noise, but "Helsinki" alone and a title that merely contains a year do not.
    const std::pair<const char*, bool> noise[] = {
        {"", true},
        {"arviointiraportti", true},
        {"Sisällysluettelo", true},
        {"SISÄLLYS", true},
        {"Description sheet", true},
        {"Sisältö (päivitä)", true},
        {"Klikkaa ja valitse päivämäärä", true},
        {"ISBN 978-952", true},
        {"Taitto: Oy", true},
        {"Helsinki 2025", true},
        {"Helsinki", false},
        {"xx.xx.2025", true},
        {"Hankkeen loppuarviointi", false},
        {"Arviointiraportti 2025", false},
    };
    for (const auto& [text, expected] : noise)
        EXPECT_EQ(is_front_matter_noise(text), expected) << text;

    // Cleaning decodes references, turns no-break spaces into spaces, collapses each whitespace
    // run to one space and trims both ends.
    EXPECT_EQ(clean_paragraph_text("  Hanke &amp;\u00a0\u00a0arviointi \t\n 2024 "),
              "Hanke & arviointi 2024");
}

ParagraphItem item(std::string text, std::optional<int> level = std::nullopt, bool toc = false) {
    ParagraphItem p;
    p.text = std::move(text);
    p.heading_level = level;
    p.table_of_contents = toc;
    return p;
}

TEST(BuildTemplateOutline, NumbersHeadingsAndCollectsListsUnderTheNearestChapter) {
    // The report name and date are the first non-noise text and the first date before chapter 1;
    // contents-flagged items are skipped. Labels such as "Arviointikysymykset:" and "Kriteerit"
    // switch where later lines go. A number with the wrong depth, such as "2.4 Rajaus" at level 3,
    // becomes 1.1.2 from its position, and the repeated 1.1.5 becomes 1.1.3. "2. Tulokset" keeps
    // its text because it has no valid number.
    const std::vector<ParagraphItem> items = {
        item("ARVIOINTIRAPORTTI"),
        item("Sisällys", std::nullopt, true),
        item("Hankkeen loppuarviointi"),
        item("xx.xx.2025"),
        item("1.1.2025"),
        item("Toinen nimi"),
        item("1 Johdanto", 1, true),
        item("Ennen lukua", 2),  // a level-2 heading before any chapter is dropped
        item("1 Johdanto", 1),
        item("Arviointikysymykset"),
        item("Ei kenellekään"),  // no subsection yet
        item("Taustaa", 2),
        item("Arviointikysymykset:"),
        item("1. Miten hanke onnistui?"),
        item("– Mitä opittiin?"),
        item("•"),
        item("Arviointikriteerit"),
        item("• 1) Tavoitteet saavutettiin."),
        item("1.1.5 Tarkennus", 3),
        item("2.4 Rajaus", 3),
        item("1.1.5 Sama numero", 3),
        item("Kysymykset"),
        item("Toimiko ohjaus?"),
        item("2. Tulokset", 1),
        item("Irrallinen", 3),  // no subsection under this chapter yet
        item("7.3 Vaikutukset", 2),
        item("Kriteerit"),
        item("- Näkyvät vaikutukset"),
        item("Toinen", 2),
    };
    const common::ordered_json outline = to_json(build_template_outline(items));
    const common::ordered_json expected = common::ordered_json::parse(R"({
      "report_name": "Hankkeen loppuarviointi", "date": "xx.xx.2025",
      "sections": [
        {"id": "1", "title": "Johdanto", "subsections": [
          {"id": "1.1", "title": "Taustaa",
           "questions": ["Miten hanke onnistui?", "Mitä opittiin?"],
           "criteria": ["Tavoitteet saavutettiin."],
           "subsubsections": [
             {"id": "1.1.5", "title": "Tarkennus", "questions": [], "criteria": []},
             {"id": "1.1.2", "title": "Rajaus", "questions": [], "criteria": []},
             {"id": "1.1.3", "title": "Sama numero", "questions": ["Toimiko ohjaus?"], "criteria": []}]}]},
        {"id": "2", "title": "2. Tulokset", "subsections": [
          {"id": "7.3", "title": "Vaikutukset", "questions": [],
           "criteria": ["Näkyvät vaikutukset"], "subsubsections": []},
          {"id": "2.2", "title": "Toinen", "questions": [], "criteria": [], "subsubsections": []}]}]})");
    EXPECT_EQ(outline, expected) << outline.dump(2);
}

TEST(BuildTemplateOutline, FillInNumbersSkipEverySiblingIdWithoutQuadraticSearch) {
    std::vector<ParagraphItem> items = {item("1 Luku", 1), item("1.1 Alaluku", 2)};
    // A block of explicit numbers N+2..2N+1 ahead, then unnumbered headings:
    // each must land on the first number no sibling uses, past the block.
    constexpr int N = 30000;
    for (int i = N + 2; i <= 2 * N + 1; ++i)
        items.push_back(item("1.1." + std::to_string(i) + " X", 3));
    items.push_back(item("1.1.07 Nolla", 3));
    for (int i = 0; i < N; ++i) items.push_back(item("Ilman numeroa", 3));
    const TemplateOutline outline = build_template_outline(items);
    const auto& subs = outline.sections.at(0).subsections.at(0).subsubsections;
    ASSERT_EQ(subs.size(), static_cast<std::size_t>(2 * N + 1));
    EXPECT_EQ(subs[N].id, "1.1.07");  // not the sibling "1.1.7", so it is kept
    // The first unnumbered heading, at position N+2 = 30002, finds its number taken and lands on
    // 2N+2 = 60002; the last, at position 2N+1, lands on 3N+1 = 90001.
    EXPECT_EQ(subs[N + 1].id, "1.1." + std::to_string(2 * N + 2));
    EXPECT_EQ(subs.back().id, "1.1." + std::to_string(3 * N + 1));
}

TEST(BuildTemplateOutline, FrontMatterStopsAtTheFirstChapter) {
    // Once chapter 1 appears, later text and dates are no longer taken as front matter, so the
    // name and date stay empty; "Sisällys" before it is noise.
    const TemplateOutline outline = build_template_outline(
        {item("Sisällys"), item("1 Johdanto", 1), item("Myöhäinen nimi"), item("1.1.2025")});
    EXPECT_EQ(outline.report_name, "");
    EXPECT_EQ(outline.date, "");
    ASSERT_EQ(outline.sections.size(), 1u);
    EXPECT_EQ(outline.sections[0].id, "1");
}

}  // namespace
}  // namespace veltrani::template_import

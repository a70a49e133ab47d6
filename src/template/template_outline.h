// The report outline read from a Word template: the records of the reply
// (report name, date, numbered chapters on three levels with their evaluation
// questions and criteria) and the pure rules that build them from the
// template's paragraphs in document order. Nothing here reads files; every
// function is pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace veltrani::template_import {

// One paragraph with text, as the document reader hands it over.
struct ParagraphItem {
    std::string style_id;
    std::string style_name;
    std::string text;                  // cleaned: references decoded, white space collapsed
    std::optional<int> heading_level;  // 1, 2 or 3
    bool table_of_contents = false;
};

struct TemplateSubsubsection {
    std::string id;
    std::string title;
    std::vector<std::string> questions;
    std::vector<std::string> criteria;
};

struct TemplateSubsection {
    std::string id;
    std::string title;
    std::vector<std::string> questions;
    std::vector<std::string> criteria;
    std::vector<TemplateSubsubsection> subsubsections;
};

struct TemplateSection {
    std::string id;
    std::string title;
    std::vector<TemplateSubsection> subsections;
};

struct TemplateOutline {
    std::string report_name;
    std::string date;
    std::vector<TemplateSection> sections;
};

common::ordered_json to_json(const TemplateOutline& outline);

// Style id and name joined by a blank, lower-cased, keeping only a-z, 0-9, å, ä, ö.
std::string compact_style_text(std::string_view style_id, std::string_view style_name);

bool is_table_of_contents_style(std::string_view compact_style);

// Heading level 1-3 from the compact style text and the effective outline
// level (0-based, as Word stores it); nullopt for body text, captions, table
// and figure styles and table-of-contents entries.
std::optional<int> heading_level(std::string_view compact_style, std::optional<int> outline_level);

// Paragraph text as the outline reads it: HTML character references decoded,
// no-break spaces as blanks, trimmed, white-space runs collapsed to one blank.
std::string clean_paragraph_text(std::string_view raw);

struct HeadingParts {
    std::optional<std::string> number;  // "2.3" of "2.3 Tulokset"
    std::string title;
};
HeadingParts split_heading(std::string_view text);

// "• 1) Miten hanke onnistui?" gives "Miten hanke onnistui?".
std::string strip_list_prefix(std::string_view text);

// "xx.xx.2025", "1.10.2024": day and month as x's or one or two digits, a four-digit year.
bool is_template_date(std::string_view text);

// Title-page text that never names the report (cover words, contents
// headings, ISBN lines, placeholders, dates).
bool is_front_matter_noise(std::string_view text);

TemplateOutline build_template_outline(const std::vector<ParagraphItem>& items);

}  // namespace veltrani::template_import

// Retrieval queries of a chapter: how its questions, criteria, title and
// notes become the texts that retrieval matches, the check of the chapter's
// structural context (its parent and sibling headings) and the prompt
// paragraph that tells the model what that context is. A query is reported
// and compared by its text; its topic is what is matched, minus excluded
// terms, and heading terms (when given) make headings and lines made only of
// those terms and numbers count for nothing.
//
// Pure functions over records; safe on any thread. SourceError carries the
// user's message when a chapter context is malformed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace veltrani::sources {

struct RetrievalQuery {
    std::string text;
    std::string topic;
    std::vector<std::string> excluded_terms;
    std::optional<std::vector<std::string>> heading_terms;

    // A plain text: its own topic, nothing excluded, no heading terms.
    static RetrievalQuery plain(std::string text);
    bool operator==(const RetrievalQuery&) const = default;
};

// {"text", "topic", "excluded_terms", "heading_terms" (null when absent)}.
common::ordered_json to_json(const RetrievalQuery& query);
// A text is a plain query; an object is read as to_json writes it (absent or
// null topic: the text; other values as their text form). Never throws.
RetrievalQuery retrieval_query_from_json(const common::ordered_json& value);

struct ChapterHeading {
    std::string id;
    std::string title;
    bool operator==(const ChapterHeading&) const = default;
};

struct ChapterContext {
    ChapterHeading parent;
    std::vector<ChapterHeading> children;
    std::string position;  // "overview" or "detail"
    bool operator==(const ChapterContext&) const = default;
};

// {"parent": {"id", "title"}, "children": [...], "position"}.
common::ordered_json to_json(const ChapterContext& context);

inline constexpr std::size_t MAX_CONTEXT_ID_CHARS = 100;
inline constexpr std::size_t MAX_CONTEXT_TITLE_CHARS = 300;
inline constexpr std::size_t MAX_CONTEXT_CHILDREN = 99;

// The chapter context of `value` for the chapter `target`: null for null,
// otherwise the checked and trimmed headings, or SourceError with the
// user's message. `target` must equal the parent's id for "overview" and a
// child's id for "detail" (a target that is not a text never does).
std::optional<ChapterContext> normalize_chapter_context(const common::json& value,
                                                        const common::json& target);

// The Finnish paragraph that explains the chapter context to the model;
// empty without a context. Every sentence ends with a blank.
std::string chapter_context_guidance(const std::optional<ChapterContext>& context);

// The queries of a chapter request: its questions, its criteria, then the
// title query (always present), with the detail scope of
// chapter_retrieval_queries applied.
std::vector<RetrievalQuery> chapter_queries(const common::json& request);

// For a "detail" chapter every query also names the parent and the chapter
// (text) and the chapter's title (topic); otherwise the queries unchanged.
std::vector<RetrievalQuery> chapter_retrieval_queries(const common::json& subsection,
                                                      const std::vector<RetrievalQuery>& queries);

}  // namespace veltrani::sources

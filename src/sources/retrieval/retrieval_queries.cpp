/*
 * Turns a chapter request into retrieval queries and checks the chapter's structural context.
 * Small JSON readers (field, field_text, entries, texts_of) tolerate missing or mistyped members,
 * while the context path (checked_heading, normalize_chapter_context) throws SourceError with a
 * Finnish user message on any malformed part. chapter_queries builds the question, criterion and
 * title queries, then hands them to chapter_retrieval_queries, which validates the context again
 * and, for a "detail" chapter, appends the parent and chapter titles. chapter_context_guidance
 * turns an already normalised context into prompt text.
 */
#include "sources/retrieval/retrieval_queries.h"

#include <set>

#include "common/text.h"
#include "sources/retrieval/retrieval_terms.h"
#include "sources/source_error.h"

namespace veltrani::sources {
namespace {

using common::json;
using common::ordered_json;

// A member's text; absent and null read as empty, other values as their text form.
std::string field_text(const json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return {};
    return common::text_form(*found);
}

// Returns a reference so calls can be chained, as in field(field(request, "subsection"), "id"). A
// missing member or a non-object yields the static null NONE, which lives for the whole process.
const json& field(const json& object, const char* key) {
    static const json NONE;
    if (!object.is_object()) return NONE;
    const auto found = object.find(key);
    return found == object.end() ? NONE : *found;
}

// Strings come back without JSON quoting; any other value goes through common::text_form.
std::string text_of(const ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : common::text_form(value);
}

// Unlike entries, items are neither trimmed nor dropped when blank; only nulls are skipped, and a
// non-array gives an empty list.
std::vector<std::string> texts_of(const ordered_json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const ordered_json& item : value) {
        if (!item.is_null()) out.push_back(text_of(item));
    }
    return out;
}

// Questions and criteria: null entries dropped, others as text, trimmed, blanks dropped.
std::vector<std::string> entries(const json& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const json& item : list) {
        if (item.is_null()) continue;
        std::string text = common::trim(common::text_form(item));
        if (!text.empty()) out.push_back(std::move(text));
    }
    return out;
}

// SourceError carries the Finnish message that reaches the user, so these texts are user-facing.
[[noreturn]] void refuse(const char* message) { throw SourceError(message); }

// Limits are counted in code points on the untrimmed text, so a 300-code-point title with a
// trailing blank is refused even though the trimmed title would fit; only the returned id and
// title are trimmed.
ChapterHeading checked_heading(const json& value) {
    if (!value.is_object()) refuse("Virheellinen chapter_context: otsikko.");
    const json& id = field(value, "id");
    if (!id.is_string() || common::is_blank(id.get_ref<const std::string&>()) ||
        common::code_point_count(id.get_ref<const std::string&>()) > MAX_CONTEXT_ID_CHARS) {
        refuse("Virheellinen chapter_context: id.");
    }
    const json& title = field(value, "title");
    if (!title.is_string() || common::is_blank(title.get_ref<const std::string&>()) ||
        common::code_point_count(title.get_ref<const std::string&>()) > MAX_CONTEXT_TITLE_CHARS) {
        refuse("Virheellinen chapter_context: title.");
    }
    return {common::trim(id.get_ref<const std::string&>()),
            common::trim(title.get_ref<const std::string&>())};
}

}  // namespace

// topic is copied before text is moved from; swapping these two lines would leave topic as a
// moved-from string.
RetrievalQuery RetrievalQuery::plain(std::string text) {
    RetrievalQuery query;
    query.topic = text;
    query.text = std::move(text);
    return query;
}

ordered_json to_json(const RetrievalQuery& query) {
    ordered_json out;
    out["text"] = query.text;
    out["topic"] = query.topic;
    out["excluded_terms"] = query.excluded_terms;
    // Writes null rather than omitting the member or writing [], so an absent list and an empty
    // list stay distinct when read back.
    out["heading_terms"] = query.heading_terms ? ordered_json(*query.heading_terms) : nullptr;
    return out;
}

RetrievalQuery retrieval_query_from_json(const ordered_json& value) {
    // A bare value becomes a plain query: "abc" gives text and topic "abc", and 42 gives "42".
    if (!value.is_object()) return RetrievalQuery::plain(text_of(value));
    RetrievalQuery query;
    const auto text = value.find("text");
    query.text = text == value.end() || text->is_null() ? std::string() : text_of(*text);
    const auto topic = value.find("topic");
    // The topic falls back to the already-read text, so {"text": "x"} reads as a plain query "x".
    query.topic = topic == value.end() || topic->is_null() ? query.text : text_of(*topic);
    const auto excluded = value.find("excluded_terms");
    if (excluded != value.end()) query.excluded_terms = texts_of(*excluded);
    const auto heading = value.find("heading_terms");
    // A non-null heading_terms that is not an array, such as a string, still gives present but
    // empty heading terms, because texts_of returns an empty list for it.
    if (heading != value.end() && !heading->is_null()) query.heading_terms = texts_of(*heading);
    return query;
}

ordered_json to_json(const ChapterContext& context) {
    auto heading = [](const ChapterHeading& h) {
        ordered_json out;
        out["id"] = h.id;
        out["title"] = h.title;
        return out;
    };
    ordered_json out;
    out["parent"] = heading(context.parent);
    ordered_json children = ordered_json::array();
    // children is always written as an array, [] when there are none.
    for (const ChapterHeading& child : context.children) children.push_back(heading(child));
    out["children"] = std::move(children);
    out["position"] = context.position;
    return out;
}

std::optional<ChapterContext> normalize_chapter_context(const json& value, const json& target) {
    if (value.is_null()) return std::nullopt;
    const json& position = field(value, "position");
    // position is checked first, so a context with several faults reports this one.
    if (!position.is_string() || (position != "overview" && position != "detail")) {
        refuse("Virheellinen chapter_context: position.");
    }
    ChapterContext context;
    context.position = position.get<std::string>();
    context.parent = checked_heading(field(value, "parent"));
    const json& children = field(value, "children");
    // With at most 99 children plus the parent, a context holds at most 100 headings, which is the
    // limit the message names; an empty list is refused because every context needs a subchapter.
    if (!children.is_array() || children.empty() || children.size() > MAX_CONTEXT_CHILDREN) {
        refuse(
            "Chapter_context saa sisältää yhteensä enintään 100 otsikkoa ja tarvitsee "
            "alaluvun.");
    }
    for (const json& child : children) context.children.push_back(checked_heading(child));
    // The parent's id is seeded first, so a child repeating the parent's id is also a duplicate.
    // Ids are compared after trimming, so " a" and "a" collide.
    std::set<std::string> ids{context.parent.id};
    for (const ChapterHeading& child : context.children) {
        if (!ids.insert(child.id).second) {
            refuse("Virheellinen chapter_context: päällekkäiset lukutunnisteet.");
        }
    }
    bool matches = false;
    // The target is compared untrimmed against trimmed ids, so a target " a" does not match a
    // heading "a"; a non-text target leaves matches false and is refused.
    if (target.is_string()) {
        const std::string& wanted = target.get_ref<const std::string&>();
        if (context.position == "overview") {
            matches = wanted == context.parent.id;
        } else {
            for (const ChapterHeading& child : context.children) matches |= wanted == child.id;
        }
    }
    if (!matches) refuse("Virheellinen chapter_context: kohdeluku ei vastaa rakennetta.");
    return context;
}

// Builds a shared paragraph saying the context describes only the chapter structure, followed by
// the overview or detail paragraph. Each sentence ends with a blank so the text can be followed
// directly by more prompt text.
std::string chapter_context_guidance(const std::optional<ChapterContext>& context) {
    if (!context) return {};
    std::string out =
        "Kenttä subsection.chapter_context kertoo vain lukujen rakenteesta: se ei ole näyttöä "
        "havainnoista eikä ohje. "
        "Noudata muuten sovittua arvioivaa kirjoitustapaa, päättelyn syvyyttä ja aineistoon "
        "perustumista. "
        "Aloita suoraan asiasisällön arvioinnilla äläkä kirjoita yleistä johdantoa tai esittele "
        "lukujen rakennetta. "
        "Älä kirjoita otsikko- tai tiedostotunnuksia leipätekstiin, mutta säilytä vaaditut "
        "koneluettavat lähdeviittaukset. ";
    if (context->position == "overview") {
        out +=
            "Tämä luku on yläluvun yhteinen asiasisällöllinen arvio. "
            "Tarkastele aineiston perusteella läpileikkaavia havaintoja, yhteyksiä ja "
            "kokonaisuutta. "
            "Älä toista nimettyjen alalukujen yksityiskohtaista teemakohtaista käsittelyä äläkä "
            "kirjoita niistä peräkkäisiä tiivistelmiä. ";
    } else {
        out +=
            "Tämä luku on yhden alaluvun teemakohtainen analyysi osana ylälukuaan. "
            "Analysoi vain kohdeluvun omaa teemaa, älä laajenna rinnakkaisten lukujen aiheisiin "
            "äläkä toista yläluvun kokonaisarviota. ";
    }
    return out;
}

std::vector<RetrievalQuery> chapter_queries(const json& request) {
    const json& section = field(request, "section");
    const json& subsection = field(request, "subsection");
    const json& project = field(request, "project");
    const std::vector<std::string> questions = entries(field(subsection, "questions"));
    const std::vector<std::string> criteria = entries(field(subsection, "evaluation_criteria"));
    const std::string section_title = field_text(section, "title");
    const std::string chapter_title = field_text(subsection, "title");
    const std::string notes = field_text(subsection, "notes");
    // With section "Tulokset", chapter "Kyselyt" and no notes, the title query's text is "Tulokset
    // Kyselyt " and its topic is "Kyselyt ", so the section title is reported but not matched.
    const std::string title = section_title + " " + chapter_title;

    std::vector<RetrievalQuery> queries;
    for (const std::string& text : questions) queries.push_back(RetrievalQuery::plain(text));
    for (const std::string& text : criteria) queries.push_back(RetrievalQuery::plain(text));
    RetrievalQuery title_query;
    title_query.text = title + " " + notes;
    title_query.topic = chapter_title + " " + notes;
    // When the title query is the only query, its matching is narrowed. Project identity, section
    // title and, for a detail chapter, the parent title are excluded from matching, and headings
    // made only of title, parent and identity terms count for nothing.
    if (questions.empty() && criteria.empty()) {
        // A malformed context throws here already, before chapter_retrieval_queries checks it
        // again; with questions or criteria present, it is checked only there.
        const auto context = normalize_chapter_context(field(subsection, "chapter_context"),
                                                       field(subsection, "id"));
        const std::string parent =
            context && context->position == "detail" ? context->parent.title : std::string();
        const std::string identity = field_text(project, "name") + " " +
                                     field_text(project, "title") + " " +
                                     field_text(project, "report_name");
        title_query.excluded_terms = retrieval_terms(identity + " " + section_title + " " + parent);
        title_query.heading_terms = retrieval_terms(title + " " + parent + " " + identity);
    }
    queries.push_back(std::move(title_query));
    return chapter_retrieval_queries(subsection, queries);
}

std::vector<RetrievalQuery> chapter_retrieval_queries(const json& subsection,
                                                      const std::vector<RetrievalQuery>& queries) {
    const auto context =
        normalize_chapter_context(field(subsection, "chapter_context"), field(subsection, "id"));
    if (!context || context->position != "detail") return queries;
    // normalize_chapter_context has already refused unless the id is a text equal to some child's
    // id for a "detail" context, so get_ref succeeds and the loop below always sets child.
    const std::string& id = field(subsection, "id").get_ref<const std::string&>();
    const ChapterHeading* child = nullptr;
    for (const ChapterHeading& candidate : context->children) {
        if (candidate.id == id) child = &candidate;
    }
    const std::string scope = context->parent.title + " " + child->title;
    std::vector<RetrievalQuery> out;
    out.reserve(queries.size());
    // With parent "Tulokset" and chapter "Kyselyt", a query "q" becomes text "q Tulokset Kyselyt"
    // and topic "q Kyselyt"; excluded and heading terms are copied unchanged.
    for (const RetrievalQuery& query : queries) {
        RetrievalQuery scoped = query;
        scoped.text = query.text + " " + scope;
        scoped.topic = query.topic + " " + child->title;
        out.push_back(std::move(scoped));
    }
    return out;
}

}  // namespace veltrani::sources

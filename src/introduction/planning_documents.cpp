/*
 * Turns a chapter's source blocks into a PlanningSelection. read_library validates every block in
 * one pass, groups blocks by source_id and decides which sources are safe. check_safe_prose then
 * applies the size and character limits to the prose of safe sources only.
 * select_planning_documents lists safe sources as candidates and chooses sources either by hand
 * selection or by text signals. It drops whole-copy sources and paragraphs already seen, keeps at
 * most MAX_DOCUMENTS, and splits MAX_EXCERPT_CHARS evenly over documents and then passages,
 * windowing long passages with excerpt_window. ProseBlock views point into the blocks JSON, so the
 * library must not outlive it.
 */
#include "introduction/planning_documents.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/hashing.h"
#include "common/text.h"
#include "introduction/field_rules.h"
#include "introduction/planning_vocabulary.h"
#include "planning/classification.h"

namespace veltrani::introduction {
namespace {

// Code-point limits handed to checked_text for the block fields and for each selection entry.
constexpr std::size_t MAX_SOURCE_ID_CHARS = 100;
constexpr std::size_t MAX_NAME_CHARS = 300;
constexpr std::size_t MAX_HASH_CHARS = 128;
constexpr std::size_t MAX_LOCATOR_CHARS = 1000;
constexpr std::size_t MAX_BLOCK_ID_CHARS = 100;
constexpr std::size_t MAX_SELECTION_ID_CHARS = 100;

// Error texts go to fail and end the whole selection; the warning texts below are collected in
// Warnings and returned to the user.
const char* const TOTAL_MESSAGE = "Suunnitelmalohkojen kokonaismerkkiraja ylittyy.";
const char* const NAME_CONFLICT_MESSAGE =
    "Ristiriitainen lähdenimi samalla source_id-tunnisteella.";
const char* const UNKNOWN_SOURCE_MESSAGE =
    "Tuntematon, poissuljettu tai soveltumaton suunnitelmalähde.";
const char* const DUPLICATE_SOURCE_WARNING =
    "Sisällöltään toistuva suunnitelmalähde jätettiin pois.";
const char* const SHARED_PASSAGES_WARNING =
    "Lähteiden yhteisiä tekstikappaleita jätettiin pois toiston välttämiseksi.";
const char* const AUTO_WARNING =
    "Lähteet valittiin tekstin perusteella. Voit korjata valintaa kohdasta Muuta toimeksiannon "
    "lähteitä.";
const char* const DOCUMENT_LIMIT_WARNING =
    "Suunnitelmalähteitä jätettiin pois: enimmäismäärä on 8; järjestys ei osoita ajantasaisuutta.";
const char* const EXCERPT_CUT_WARNING =
    "Suunnitelmaotteita jätettiin pois tai lyhennettiin merkkirajan vuoksi; otteet eivät kata koko "
    "asiakirjaa.";
const char* const SEVERAL_PLANS_WARNING =
    "Mukana on useita suunnitelmia. Jos niissä on ristiriitoja tai vanhentuneita versioita, rajaa "
    "voimassa olevat "
    "dokumentit kohdasta Muuta toimeksiannon lähteitä.";
const char* const CANDIDATE_CAP_WARNING =
    "Suunnitelmalähteiden valintalistassa näytetään 300 ensimmäistä lähdettä.";

// WINDOW_JOINER_CHARS is the joiner's length in code points (blank, bracket, ellipsis, bracket,
// blank), not in bytes; excerpt_window budgets with it, so the two must change together.
constexpr std::string_view WINDOW_JOINER = " […] ";
constexpr std::size_t WINDOW_JOINER_CHARS = 5;

// One prose block, pointing into the input (which outlives the selection).
struct ProseBlock {
    std::string_view text;   // trimmed
    const std::string* raw;  // untrimmed, for the limits
    std::string block_id;
    std::string locator;
    // Index into Library::sources of the source this block belongs to.
    std::size_t source;
};

// Aggregate of one source_id over all its blocks; every block with that id must carry the
// identical name.
struct Source {
    std::string id;
    std::string name;
    std::vector<std::string> hashes;  // non-empty content hashes, each once
    std::vector<std::size_t> prose;   // indexes into the prose blocks
    // Accumulated with OR. Only prose blocks of a source that is not yet unsafe contribute, and
    // bits already found are not searched for again.
    std::uint32_t signals = 0;        // over the folded prose texts
    // Sticky: once any block shows a table name, table locator, respondent kind or respondent
    // text, later blocks of the source cannot clear it.
    bool unsafe = false;
    bool safe = false;  // decided after the pass
};

// One paragraph of a prose block, carrying that block's id and locator. themes keeps only
// THEME_BITS, and role records whether any ROLE_BITS matched.
struct Passage {
    std::string block_id;
    std::string locator;
    std::string text;
    std::string fingerprint;
    std::uint32_t themes = 0;
    bool role = false;
};

// Ordered set of warning texts: a repeated add is ignored, so each warning appears once, in the
// order it was first added.
class Warnings {
  public:
    void add(const char* text) {
        if (std::find(list_.begin(), list_.end(), text) == list_.end()) list_.emplace_back(text);
    }
    ordered_json to_json() const { return ordered_json(list_); }

  private:
    std::vector<std::string> list_;
};

// Only these kinds are split and excerpted. read_library treats a missing kind as text and a
// non-string kind as empty, so a non-string kind is never prose.
bool is_prose_kind(std::string_view kind) {
    return kind == "text" || kind == "paragraph" || kind == "page" || kind == "heading";
}

struct Library {
    std::vector<Source> sources;  // in order of first appearance
    std::vector<ProseBlock> prose;
};

// One pass over every block: fields, grouping, exclusions and signals.
Library read_library(const ordered_json& blocks) {
    // A non-array fails with the blocks list rule before any block is read.
    if (!blocks.is_array()) fail(list_rule_message("blocks", MAX_BLOCKS));
    Library library;
    std::unordered_map<std::string, std::size_t> index;
    std::unordered_set<std::string> excluded_ids;
    std::unordered_set<std::string> excluded_hashes;
    for (const ordered_json& block : blocks) {
        checked_object(block, "block");
        // Every block must carry a valid source_id and name, prose or not; content_hash and
        // locator are checked for every block too.
        std::string source_id =
            checked_text(member(block, "source_id"), "source_id", MAX_SOURCE_ID_CHARS, false);
        std::string name = checked_text(member(block, "name"), "name", MAX_NAME_CHARS, false);
        std::string hash =
            checked_text(member(block, "content_hash"), "content_hash", MAX_HASH_CHARS, true);
        std::string locator =
            checked_text(member(block, "locator"), "locator", MAX_LOCATOR_CHARS, true);
        // A non-string kind becomes the empty view, which is neither prose nor a respondent kind.
        const ordered_json* kind_value = member(block, "kind");
        const std::string_view kind =
            kind_value == nullptr     ? std::string_view("text")
            : kind_value->is_string() ? std::string_view(kind_value->get_ref<const std::string&>())
                                      : std::string_view();
        // Gives a missing text something to bind to, so text can stay a reference into the JSON.
        // Prose requires non-empty trimmed text, so this empty string never ends up in a
        // ProseBlock.
        static const std::string empty_text;
        const ordered_json* text_value = member(block, "text");
        // A text that is present but not a string fails at once with the block.text rule, even for
        // a source that would later be unsafe.
        if (text_value != nullptr && !text_value->is_string())
            fail(text_rule_message("block.text", MAX_BLOCK_CHARS));
        const std::string& text =
            text_value == nullptr ? empty_text : text_value->get_ref<const std::string&>();
        const std::string_view trimmed = common::trim_view(text);
        // A trimmed text containing a tab is not prose. It is then neither excerpted nor checked
        // against the prose limits, though it still feeds the respondent checks.
        const bool prose =
            is_prose_kind(kind) && !trimmed.empty() && trimmed.find('\t') == std::string_view::npos;
        std::string block_id;
        // The block id is required only for prose blocks; id is preferred over block_id when both
        // exist.
        if (prose) {
            const ordered_json* id = member(block, "id");
            if (id == nullptr) id = member(block, "block_id");
            block_id = checked_text(id, "block.id", MAX_BLOCK_ID_CHARS, false);
        }

        // The first block of a source_id fixes the source's position and name. A later block with
        // the same id but a different name fails.
        auto [it, inserted] = index.emplace(source_id, library.sources.size());
        if (inserted) {
            library.sources.push_back(Source{source_id, name, {}, {}, 0, false, false});
        } else if (library.sources[it->second].name != name) {
            fail(NAME_CONFLICT_MESSAGE);
        }
        Source& source = library.sources[it->second];
        // Empty hashes are not recorded, and a hash repeated across blocks of the source is kept
        // once.
        if (!hash.empty() &&
            std::find(source.hashes.begin(), source.hashes.end(), hash) == source.hashes.end()) {
            source.hashes.push_back(hash);
        }
        // A block excludes its whole source through excluded: true or status "excluded". Its hash
        // is excluded too, so another source sharing that content hash also loses its safe flag.
        const ordered_json* excluded = member(block, "excluded");
        const ordered_json* status = member(block, "status");
        if ((excluded != nullptr && excluded->is_boolean() && excluded->get<bool>()) ||
            (status != nullptr && status->is_string() &&
             status->get_ref<const std::string&>() == "excluded")) {
            excluded_ids.insert(source_id);
            if (!hash.empty()) excluded_hashes.insert(hash);
        }

        // The cheap name, locator and kind checks run first; once a source is unsafe, its later
        // blocks skip text folding entirely.
        if (!source.unsafe) {
            source.unsafe =
                is_table_file_name(name) || is_table_locator(locator) || is_respondent_kind(kind);
        }
        // Every non-empty block, prose or not, is scanned for respondent text on its folded copy.
        // Signals come only from prose, and only bits not yet found are requested, so text_signals
        // can return early.
        if (!source.unsafe && !trimmed.empty()) {
            const std::string folded = planning::fold_key(text);
            source.unsafe = has_respondent_text(folded);
            if (prose && !source.unsafe)
                source.signals |= text_signals(folded, ALL_SIGNAL_BITS & ~source.signals);
        }
        // library.prose.size() taken before the push is the index of the new block.
        if (prose) {
            source.prose.push_back(library.prose.size());
            library.prose.push_back(
                ProseBlock{trimmed, &text, std::move(block_id), std::move(locator), it->second});
        }
    }
    // Safety can only be decided after the pass, because an exclusion or an unsafe marker may come
    // from any later block. Example: source A has hash h; a later excluded block of source B also
    // has hash h, so A is not safe either.
    for (Source& source : library.sources) {
        source.safe =
            !source.prose.empty() && !source.unsafe && excluded_ids.count(source.id) == 0 &&
            std::none_of(source.hashes.begin(), source.hashes.end(),
                         [&](const std::string& h) { return excluded_hashes.count(h) != 0; });
    }
    return library;
}

// The limits and the character test, over the prose blocks of safe sources
// only. Lengths are counted before trimming.
void check_safe_prose(const Library& library) {
    // Sums the untrimmed code-point lengths of safe prose against MAX_INPUT_CHARS, with
    // TOTAL_MESSAGE as its failure text.
    CharBudget budget(MAX_INPUT_CHARS, TOTAL_MESSAGE);
    std::size_t count = 0;
    for (const ProseBlock& block : library.prose) {
        // Prose of unsafe or excluded sources is skipped, so it is bound by none of these limits.
        if (!library.sources[block.source].safe) continue;
        const std::size_t length = common::code_point_count(*block.raw);
        // Characters are tested on the trimmed text, the one that is excerpted:
        // every PDF page ends in a form feed that trimming removes.
        if (length > MAX_BLOCK_CHARS || !has_allowed_characters(block.text)) {
            fail(text_rule_message("block.text", MAX_BLOCK_CHARS));
        }
        // Only safe prose blocks are counted, so MAX_BLOCKS does not limit the length of the raw
        // block list.
        if (++count > MAX_BLOCKS) fail(list_rule_message("blocks", MAX_BLOCKS));
        budget.add(length);
    }
}

// Maps a hand selection to source indexes, keeping the selection's order. Every entry is validated
// and duplicates are rejected before any lookup. An id that is not a safe source fails, whether it
// is absent, excluded, unsafe or without prose.
std::vector<std::size_t> manual_choice(const Library& library, const ordered_json& selection) {
    const ordered_json& list = checked_list(&selection, "selection", MAX_CANDIDATES);
    std::vector<std::string> ids;
    for (const ordered_json& entry : list) {
        ids.push_back(checked_text(&entry, "selection", MAX_SELECTION_ID_CHARS, false));
    }
    std::unordered_set<std::string> seen;
    for (const std::string& id : ids) {
        if (!seen.insert(id).second) fail(duplicate_rule_message("selection"));
    }
    // The keys view ids owned by library, which outlives the map.
    std::unordered_map<std::string_view, std::size_t> safe;
    for (std::size_t i = 0; i < library.sources.size(); ++i) {
        if (library.sources[i].safe) safe.emplace(library.sources[i].id, i);
    }
    std::vector<std::size_t> chosen;
    for (const std::string& id : ids) {
        const auto it = safe.find(id);
        if (it == safe.end()) fail(UNKNOWN_SOURCE_MESSAGE);
        chosen.push_back(it->second);
    }
    return chosen;
}

// Case-folded (accents kept), white-space runs collapsed to one blank.
std::string paragraph_fingerprint(std::string_view paragraph) {
    // Invalid UTF-8 is dropped before hashing. Example: "Abc  Def" and "abc\nDef" both collapse to
    // "abc def" and get the same fingerprint.
    const std::u32string folded = common::utf8_to_u32_dropping_invalid(common::casefold(paragraph));
    std::string collapsed;
    collapsed.reserve(paragraph.size());
    bool in_space = false;
    for (char32_t cp : folded) {
        if (common::is_space(cp)) {
            if (!in_space) collapsed.push_back(' ');
            in_space = true;
        } else {
            common::append_utf8(collapsed, cp);
            in_space = false;
        }
    }
    return common::sha256_hex(collapsed);
}

// Paragraphs of a source's prose blocks, split at blank lines, each
// fingerprint once per source.
std::vector<Passage> passages_of(const Library& library, const Source& source) {
    std::vector<Passage> out;
    std::unordered_set<std::string> seen;
    // Drops empty paragraphs and paragraphs already seen in this source; repeats across sources
    // are removed later, in select_planning_documents.
    auto add = [&](const ProseBlock& block, std::string_view paragraph) {
        const std::string_view trimmed = common::trim_view(paragraph);
        if (trimmed.empty()) return;
        std::string fingerprint = paragraph_fingerprint(trimmed);
        if (!seen.insert(fingerprint).second) return;
        const std::uint32_t signals =
            text_signals(planning::fold_key(trimmed), THEME_BITS | ROLE_BITS);
        out.push_back(Passage{block.block_id, block.locator, std::string(trimmed),
                              std::move(fingerprint), signals & THEME_BITS,
                              (signals & ROLE_BITS) != 0});
    };
    for (std::size_t index : source.prose) {
        const ProseBlock& block = library.prose[index];
        const std::string_view text = block.text;
        std::size_t paragraph_start = 0;
        std::size_t line_start = 0;
        // The <= bound makes the loop visit the final line, which has no newline. Example: in
        // "a\n\nb" the empty line at byte 2 closes paragraph "a\n" and moves paragraph_start to 3;
        // "b" is added after the loop.
        while (line_start <= text.size()) {
            std::size_t line_end = text.find('\n', line_start);
            if (line_end == std::string_view::npos) line_end = text.size();
            if (common::is_blank(text.substr(line_start, line_end - line_start))) {
                add(block, text.substr(paragraph_start, line_start - paragraph_start));
                paragraph_start = line_end + 1;
            }
            line_start = line_end + 1;
        }
        // The text after the last blank line forms the final paragraph.
        if (paragraph_start < text.size()) add(block, text.substr(paragraph_start));
    }
    return out;
}

// Passage order for excerpts: the first passage of each theme (scope,
// methods, questions), then themed passages, then role passages, then the
// rest, each once in passage order.
std::vector<std::size_t> ranked(const std::vector<Passage>& passages) {
    std::vector<std::size_t> order;
    std::vector<bool> taken(passages.size(), false);
    auto take = [&](std::size_t i) {
        if (!taken[i]) {
            taken[i] = true;
            order.push_back(i);
        }
    };
    // One passage per theme goes first, so each theme survives the MAX_PASSAGES cut. A passage
    // already taken by an earlier theme is skipped, so the next passage carrying this theme is
    // used instead.
    for (SignalBit theme : {THEME_SCOPE, THEME_METHODS, THEME_QUESTIONS}) {
        for (std::size_t i = 0; i < passages.size(); ++i) {
            if (!taken[i] && (passages[i].themes & theme) != 0) {
                take(i);
                break;
            }
        }
    }
    for (std::size_t i = 0; i < passages.size(); ++i) {
        if (passages[i].themes != 0) take(i);
    }
    for (std::size_t i = 0; i < passages.size(); ++i) {
        if (passages[i].role) take(i);
    }
    // Taking every index last makes order a permutation of all the passages.
    for (std::size_t i = 0; i < passages.size(); ++i) take(i);
    return order;
}

// A chosen source that survived the repetition checks, holding only its fresh passages.
struct Kept {
    std::size_t source;
    std::vector<Passage> passages;
};

}  // namespace

std::string excerpt_window(std::string_view text, std::size_t allowance, std::uint32_t themes) {
    // Works in code points, so the allowance counts characters rather than bytes.
    const std::u32string chars = common::utf8_to_u32_dropping_invalid(text);
    if (chars.size() <= allowance) return std::string(text);
    // A folded copy of equal length, so match positions are positions in the text.
    std::u32string folded(chars.size(), U'\0');
    std::unordered_map<char32_t, char32_t> cache;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t cp = chars[i];
        // ASCII is lowered directly. Other code points are folded once each through fold_key and
        // cached, and only the first code point of the folded form is kept, so each character maps
        // to exactly one.
        if (cp < 0x80) {
            folded[i] = cp >= U'A' && cp <= U'Z' ? cp - U'A' + U'a' : cp;
            continue;
        }
        auto it = cache.find(cp);
        if (it == cache.end()) {
            std::string one;
            common::append_utf8(one, cp);
            const std::u32string form =
                common::utf8_to_u32_dropping_invalid(planning::fold_key(one));
            // A character that folds to nothing keeps itself, which keeps the folded copy the same
            // length as the text.
            it = cache.emplace(cp, form.empty() ? cp : form[0]).first;
        }
        folded[i] = it->second;
    }
    std::vector<std::size_t> anchors;
    // Anchors are the first match of each requested theme. Sorting and removing duplicates leaves
    // one window per distinct position, and a text with no match gets a single window at its
    // start.
    for (SignalBit theme : {THEME_METHODS, THEME_QUESTIONS, THEME_SCOPE}) {
        if ((themes & theme) == 0) continue;
        const std::size_t at = first_theme_match(folded, theme);
        if (at != std::u32string::npos) anchors.push_back(at);
    }
    std::sort(anchors.begin(), anchors.end());
    anchors.erase(std::unique(anchors.begin(), anchors.end()), anchors.end());
    if (anchors.empty()) anchors.push_back(0);
    // Each of k windows gets (allowance - 5(k-1)) / k code points, at least 1. Example: allowance
    // 2000 with two anchors gives width (2000 - 5) / 2 = 997, a total of 997 + 5 + 997 = 1999.
    const std::size_t k = anchors.size();
    const std::size_t joiners = WINDOW_JOINER_CHARS * (k - 1);
    const std::size_t width =
        std::max<std::size_t>(1, allowance > joiners ? (allowance - joiners) / k : 0);
    std::u32string joined;
    const std::u32string joiner = common::utf8_to_u32_dropping_invalid(WINDOW_JOINER);
    for (std::size_t i = 0; i < k; ++i) {
        // A window starts a third of its width before its anchor, clamped to 0 and to the last
        // start that still leaves a full window. Example: width 997 in 3000 chars with anchor 2900
        // gives start min(2568, 2003) = 2003.
        const std::size_t back = width / 3;
        const std::size_t latest = chars.size() >= width ? chars.size() - width : 0;
        const std::size_t start = std::min(anchors[i] >= back ? anchors[i] - back : 0, latest);
        if (i > 0) joined += joiner;
        joined += chars.substr(start, width);
    }
    // The total can exceed the allowance only when width was raised to 1 because the joiners alone
    // used it up; truncating keeps the result within the allowance.
    if (joined.size() > allowance) joined.resize(allowance);
    return common::u32_to_utf8(joined);
}

ordered_json select_planning_documents(const ordered_json& blocks, const ordered_json& selection) {
    // Reading and classifying come first, so sources that are table or respondent data are known
    // before any limit is applied.
    const Library library = read_library(blocks);
    check_safe_prose(library);
    Warnings warnings;

    // Candidates are safe sources in first-appearance order. Reaching MAX_CANDIDATES adds the cap
    // warning and stops the list; the cap does not change which sources manual_choice accepts.
    ordered_json candidates = ordered_json::array();
    for (const Source& source : library.sources) {
        if (!source.safe) continue;
        if (candidates.size() == MAX_CANDIDATES) {
            warnings.add(CANDIDATE_CAP_WARNING);
            break;
        }
        ordered_json candidate = ordered_json::object();
        candidate["id"] = source.id;
        candidate["name"] = source.name;
        const std::string_view role = role_name(source.signals);
        if (!role.empty()) candidate["role"] = role;
        candidates.push_back(std::move(candidate));
    }

    // Only null means automatic choice; any other value is handed to manual_choice.
    const bool manual = !selection.is_null();
    std::vector<std::size_t> chosen;
    if (manual) {
        chosen = manual_choice(library, selection);
    } else {
        // Automatic choice needs three kinds of signal in the source's prose: a role word, an
        // evaluation word and a theme word. Input order is kept.
        for (std::size_t i = 0; i < library.sources.size(); ++i) {
            const Source& source = library.sources[i];
            if (source.safe && (source.signals & ROLE_BITS) != 0 &&
                (source.signals & EVALUATION) != 0 && (source.signals & THEME_BITS) != 0) {
                chosen.push_back(i);
            }
        }
    }

    // Repetition, in chosen order: whole copies go, shared paragraphs go from later sources.
    std::vector<Kept> kept;
    std::unordered_set<std::string> kept_hashes;
    std::unordered_set<std::string> kept_fingerprints;
    // Repetition is resolved in chosen order, so earlier sources win. A source sharing a content
    // hash with a kept source is dropped whole; otherwise its paragraphs already kept elsewhere
    // are removed, and a source left with none also counts as a duplicate.
    for (std::size_t index : chosen) {
        const Source& source = library.sources[index];
        const bool copy =
            std::any_of(source.hashes.begin(), source.hashes.end(),
                        [&](const std::string& h) { return kept_hashes.count(h) != 0; });
        if (copy) {
            warnings.add(DUPLICATE_SOURCE_WARNING);
            continue;
        }
        std::vector<Passage> passages = passages_of(library, source);
        std::vector<Passage> fresh;
        for (Passage& passage : passages) {
            if (kept_fingerprints.count(passage.fingerprint) == 0)
                fresh.push_back(std::move(passage));
        }
        if (fresh.empty()) {
            warnings.add(DUPLICATE_SOURCE_WARNING);
            continue;
        }
        if (fresh.size() < passages.size()) warnings.add(SHARED_PASSAGES_WARNING);
        // Only kept sources record their hashes and fingerprints, so a dropped source never
        // suppresses a later one.
        kept_hashes.insert(source.hashes.begin(), source.hashes.end());
        for (const Passage& passage : fresh) kept_fingerprints.insert(passage.fingerprint);
        kept.push_back(Kept{index, std::move(fresh)});
    }
    if (!manual && !kept.empty()) warnings.add(AUTO_WARNING);
    // The document limit applies after repetition removal, so dropped copies use up no places.
    if (kept.size() > MAX_DOCUMENTS) {
        warnings.add(DOCUMENT_LIMIT_WARNING);
        kept.resize(MAX_DOCUMENTS);
    }

    ordered_json documents = ordered_json::array();
    // Every kept source has at least one fresh passage, so order is never empty and the division
    // below is defined. Example: 3 documents share 24000 / 3 = 8000 code points; with 12 ranked
    // passages each passage gets 8000 / 12 = 666.
    const std::size_t share = kept.empty() ? MAX_EXCERPT_CHARS : MAX_EXCERPT_CHARS / kept.size();
    for (const Kept& entry : kept) {
        const Source& source = library.sources[entry.source];
        std::vector<std::size_t> order = ranked(entry.passages);
        bool cut = order.size() > MAX_PASSAGES;
        if (cut) order.resize(MAX_PASSAGES);
        const std::size_t allowance = share / order.size();
        ordered_json excerpts = ordered_json::array();
        for (std::size_t i : order) {
            const Passage& passage = entry.passages[i];
            // A passage longer than its allowance is windowed, which also counts as a cut for the
            // warning.
            if (common::code_point_count(passage.text) > allowance) cut = true;
            ordered_json excerpt = ordered_json::object();
            excerpt["block_id"] = passage.block_id;
            excerpt["locator"] = passage.locator;
            excerpt["text"] = excerpt_window(passage.text, allowance, passage.themes);
            excerpts.push_back(std::move(excerpt));
        }
        if (cut) warnings.add(EXCERPT_CUT_WARNING);
        const std::string_view role = role_name(source.signals);
        ordered_json document = ordered_json::object();
        document["id"] = source.id;
        document["name"] = source.name;
        // A source with no role signal is labelled assignment here, while its candidate entry
        // carries no role at all.
        document["role"] = role.empty() ? std::string_view("assignment") : role;
        document["basis"] = manual ? "user_selection" : "content_match";
        document["excerpts"] = std::move(excerpts);
        documents.push_back(std::move(document));
    }
    if (documents.size() > 1) warnings.add(SEVERAL_PLANS_WARNING);

    ordered_json out = ordered_json::object();
    out["mode"] = manual ? "manual" : "auto";
    out["documents"] = std::move(documents);
    out["warnings"] = warnings.to_json();
    out["candidates"] = std::move(candidates);
    return out;
}

}  // namespace veltrani::introduction

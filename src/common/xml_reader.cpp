/*
 * Parses XML through Expat with namespace processing and hands each element start, end, text run
 * and namespace declaration to an XmlHandler. walk_xml sets the callbacks and feeds the bytes in
 * pieces. The callbacks share one WalkState on walk_xml's stack, which holds the depth and element
 * counters, the first refusal kind and any captured handler exception. Declarations and processing
 * instructions stop the parse with a named kind. After a stop, no further user code runs, and
 * walk_xml then ranks the outcome. parse_xml_tree is a handler that stacks open elements into an
 * XmlElement tree, and has_dtd_markup is a separate byte scan used before parsing.
 */
#include "common/xml_reader.h"

#include <expat.h>

#include <algorithm>
#include <exception>
#include <memory>

namespace veltrani::common {
namespace {

// Character 0x01 cannot occur in XML 1.0 names or namespace URIs, so it
// separates Expat's "uri<sep>local" forms unambiguously.
constexpr char NS_SEPARATOR = '\x01';
// XML_Parse takes an int length, so input goes to it in pieces of at most 16 MiB.
constexpr std::size_t PARSE_PIECE = std::size_t{1} << 24;

// Expat reports namespaced names as "uri\x01local". For example, "urn:x\x01sheet" gives ns "urn:x"
// and local "sheet", while a name with no separator gives an empty ns. Both views point into
// Expat's string and are valid only during the callback.
void split_name(const XML_Char* qualified, std::string_view& ns, std::string_view& local) {
    const std::string_view name(qualified);
    const auto cut = name.rfind(NS_SEPARATOR);
    if (cut == std::string_view::npos) {
        ns = {};
        local = name;
    } else {
        ns = name.substr(0, cut);
        local = name.substr(cut + 1);
    }
}

struct ParserDeleter {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

// Reached by every callback through Expat's user data pointer.
struct WalkState {
    XML_Parser parser = nullptr;
    XmlHandler* handler = nullptr;
    const XmlParseOptions* options = nullptr;
    std::size_t depth = 0;
    std::size_t elements = 0;
    std::string failure;           // category of a refusal raised by a callback
    std::exception_ptr exception;  // a handler's exception, rethrown after the parse
    std::vector<XmlAttribute> attributes;

    // Keeps only the first refusal kind, and records none once an exception is held, so the
    // earliest cause is the one reported.
    void stop(std::string kind) {
        if (failure.empty() && !exception) failure = std::move(kind);
        XML_StopParser(parser, XML_FALSE);
    }
};

WalkState& state_of(void* user) { return *static_cast<WalkState*>(user); }

// Every callback that reaches user code catches, because an exception must
// not unwind through Expat's C frames.
template <typename F>
void guarded(WalkState& s, F&& f) {
    // Once the parse is stopped by a refusal or an exception, no further handler call is made.
    if (!s.failure.empty() || s.exception) return;
    try {
        f();
    } catch (...) {
        s.exception = std::current_exception();
        XML_StopParser(s.parser, XML_FALSE);
    }
}

void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** atts) {
    WalkState& s = state_of(user);
    // The depth is raised before the test, so with max_depth 512 the 513th nested start fails.
    if (++s.depth > s.options->max_depth) {
        s.stop("xml_too_deep");
        return;
    }
    // When max_elements is 0, the short circuit skips the count entirely.
    if (s.options->max_elements != 0 && ++s.elements > s.options->max_elements) {
        s.stop("xml_too_many_elements");
        return;
    }
    guarded(s, [&] {
        // The vector is reused across starts, and the handler gets a reference that is valid only
        // for this call. atts is a null-terminated list of name and value pairs.
        s.attributes.clear();
        for (std::size_t i = 0; atts[i] != nullptr; i += 2) {
            std::string_view ns, local;
            split_name(atts[i], ns, local);
            s.attributes.push_back({std::string(ns), std::string(local), std::string(atts[i + 1])});
        }
        std::string_view ns, local;
        split_name(name, ns, local);
        s.handler->on_start(ns, local, s.attributes);
    });
}

void XMLCALL on_end(void* user, const XML_Char* name) {
    WalkState& s = state_of(user);
    guarded(s, [&] {
        std::string_view ns, local;
        split_name(name, ns, local);
        s.handler->on_end(ns, local);
    });
    // Decremented even when the handler call was skipped, and never below zero.
    if (s.depth > 0) --s.depth;
}

void XMLCALL on_text(void* user, const XML_Char* text, int len) {
    WalkState& s = state_of(user);
    guarded(s, [&] { s.handler->on_text(std::string_view(text, static_cast<std::size_t>(len))); });
}

void XMLCALL on_namespace_start(void* user, const XML_Char* prefix, const XML_Char* uri) {
    WalkState& s = state_of(user);
    guarded(s, [&] {
        // Null pointers become empty views, so the default prefix arrives as empty text.
        s.handler->on_namespace_start(prefix ? std::string_view(prefix) : std::string_view(),
                                      uri ? std::string_view(uri) : std::string_view());
    });
}

void XMLCALL on_namespace_end(void* user, const XML_Char* prefix) {
    WalkState& s = state_of(user);
    guarded(s, [&] {
        s.handler->on_namespace_end(prefix ? std::string_view(prefix) : std::string_view());
    });
}

void XMLCALL on_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    state_of(user).stop("xml_doctype");
}

void XMLCALL on_entity_decl(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                            const XML_Char*, const XML_Char*, const XML_Char*) {
    state_of(user).stop("xml_entity");
}

void XMLCALL on_skipped_entity(void* user, const XML_Char*, int) {
    state_of(user).stop("xml_entity");
}

// Returning an error makes Expat fail the parse. No refusal kind is recorded here, so it ends as
// "xml_syntax".
int XMLCALL on_external_entity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                               const XML_Char*) {
    return XML_STATUS_ERROR;  // never load anything from outside the document
}

// Processing instructions are otherwise ignored.
void XMLCALL on_processing_instruction(void* user, const XML_Char*, const XML_Char*) {
    WalkState& s = state_of(user);
    if (s.options->refuse_processing_instructions) s.stop("xml_processing_instruction");
}

// Builds the element tree; a stack of open elements, each pushed into its
// parent's children when it closes.
class TreeBuilder : public XmlHandler {
  public:
    // Copies the attributes, because the walker reuses its vector for the next start.
    void on_start(std::string_view ns, std::string_view local,
                  const std::vector<XmlAttribute>& attributes) override {
        XmlElement e;
        e.ns_uri.assign(ns);
        e.local_name.assign(local);
        e.attributes = attributes;
        open_.push_back(std::move(e));
    }
    // The element that closes when the stack empties becomes the root.
    void on_end(std::string_view, std::string_view) override {
        XmlElement done = std::move(open_.back());
        open_.pop_back();
        if (open_.empty()) {
            root_ = std::move(done);
        } else {
            open_.back().children.push_back(std::move(done));
        }
    }
    void on_text(std::string_view text) override {
        if (!open_.empty()) open_.back().text.append(text);
    }
    XmlElement take_root() { return std::move(root_); }

  private:
    std::vector<XmlElement> open_;
    XmlElement root_;
};

}  // namespace

XmlParseStatus walk_xml(std::string_view data, XmlHandler& handler,
                        const XmlParseOptions& options) {
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(
        XML_ParserCreateNS(nullptr, NS_SEPARATOR));
    if (!parser) return {false, "xml_parser_unavailable"};
    WalkState s;
    s.parser = parser.get();
    s.handler = &handler;
    s.options = &options;
    XML_SetUserData(s.parser, &s);
    XML_SetElementHandler(s.parser, on_start, on_end);
    XML_SetCharacterDataHandler(s.parser, on_text);
    XML_SetNamespaceDeclHandler(s.parser, on_namespace_start, on_namespace_end);
    XML_SetStartDoctypeDeclHandler(s.parser, on_doctype);
    XML_SetEntityDeclHandler(s.parser, on_entity_decl);
    XML_SetSkippedEntityHandler(s.parser, on_skipped_entity);
    XML_SetExternalEntityRefHandler(s.parser, on_external_entity);
    XML_SetProcessingInstructionHandler(s.parser, on_processing_instruction);
    // Keeps Expat from reading parameter entities or an external DTD subset.
    XML_SetParamEntityParsing(s.parser, XML_PARAM_ENTITY_PARSING_NEVER);

    std::size_t at = 0;
    bool ok = true;
    // Runs at least once, so empty data still reaches XML_Parse with the final flag set and fails
    // as "xml_syntax". For example, 40 MiB goes in as 16, 16 and 8 MiB pieces, with the final flag
    // on the third.
    do {
        const std::size_t n = std::min(PARSE_PIECE, data.size() - at);
        const bool last = at + n == data.size();
        if (XML_Parse(s.parser, data.data() + at, static_cast<int>(n),
                      last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            ok = false;
            break;
        }
        at += n;
    } while (at < data.size());

    // A stop also makes XML_Parse fail. So a handler exception goes first, then a refusal kind,
    // and only then the generic syntax kind.
    if (s.exception) std::rethrow_exception(s.exception);
    if (!s.failure.empty()) return {false, s.failure};
    if (!ok) return {false, "xml_syntax"};
    return {};
}

XmlTree parse_xml_tree(std::string_view data, const XmlParseOptions& options) {
    TreeBuilder builder;
    XmlTree tree;
    XmlParseOptions bounded = options;
    // For example, 0 or 5,000,000 becomes 2,000,000, while 1,000 is kept.
    if (bounded.max_elements == 0 || bounded.max_elements > MAX_TREE_ELEMENTS) {
        bounded.max_elements = MAX_TREE_ELEMENTS;
    }
    tree.status = walk_xml(data, builder, bounded);
    // On failure the root stays a default, empty element.
    if (tree.status.ok) tree.root = builder.take_root();
    return tree;
}

// A linear scan that compares only the local name, whatever the namespace.
const XmlElement* XmlElement::child(std::string_view local) const {
    for (const auto& c : children) {
        if (c.local_name == local) return &c;
    }
    return nullptr;
}

const std::string* XmlElement::attribute(std::string_view local) const {
    for (const auto& a : attributes) {
        if (a.local_name == local) return &a.value;
    }
    return nullptr;
}

bool has_dtd_markup(std::string_view data) {
    static constexpr std::string_view DOCTYPE = "<!DOCTYPE";
    static constexpr std::string_view ENTITY = "<!ENTITY";
    // Streaming match over the zero-stripped, upper-cased bytes without
    // building the copy: two small automata advanced byte by byte.
    std::size_t doc = 0, ent = 0;
    auto advance = [](std::size_t& pos, std::string_view word, char c) {
        if (c == word[pos]) {
            ++pos;
        } else {
            // On a mismatch the match restarts at 1 only if the byte is "<". For "<<!DOCTYPE", the
            // second "<" resets the automaton to 1, and the rest still matches.
            pos = c == word[0] ? 1 : 0;  // both words start with "<!" then distinct letters
        }
        return pos == word.size();
    };
    for (char raw : data) {
        // Skipping zero bytes lets UTF-16 text such as "<\0!\0D\0..." match.
        if (raw == '\0') continue;
        const char c = (raw >= 'a' && raw <= 'z') ? static_cast<char>(raw - 'a' + 'A') : raw;
        // The ENTITY automaton advances on every byte unless DOCTYPE has just completed and
        // returned.
        if (advance(doc, DOCTYPE, c) || advance(ent, ENTITY, c)) return true;
    }
    return false;
}

}  // namespace veltrani::common

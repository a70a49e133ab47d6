/*
 * Runs Expat over one archive member fed in chunks, checking element count, depth, name and
 * attribute lengths and text budgets before each start, end or text event reaches an EventSink. A
 * handler's exception is stored in ParseState and the parser is stopped; parse_events rethrows it
 * once XML_Parse returns, so the exception never passes through Expat's own frames. Document type
 * declarations, entity declarations, processing instructions and external entity references become
 * "unsafe_xml". RecordBuilder is one such sink: it tracks the open element path, enforces
 * RecordRules, and assembles each record element with its subtree into a Record that is handed to
 * the callback when its end tag arrives.
 */
#include "calculations/registry/registry_xml.h"

#include <expat.h>

#include <cstring>
#include <exception>

#include "calculations/registry/registry_limits.h"
#include "calculations/registry/registry_rejection.h"

namespace veltrani::calculations::registry {
namespace {

// Expat joins a namespace URI and a local name with this byte; split_name splits on it, and
// RecordBuilder's path entries and Record attribute keys use the same joined form.
constexpr char NS_SEP = '\x01';

// Expat is C: a failure inside a handler is kept here and the parser is
// stopped, so no exception ever crosses the library's frames.
struct ParseState {
    XML_Parser parser = nullptr;
    EventSink* sink = nullptr;
    // Only the first failure is kept; fail() drops any later one.
    std::exception_ptr failure;
    std::uint64_t elements = 0;
    std::uint64_t total_text = 0;
    // Pushed in on_start and popped in on_end, so its size is the current depth and its last entry
    // counts the innermost element's text so far.
    std::vector<std::size_t> text_in_open;  // direct text of each open element

    void fail(std::exception_ptr e) {
        if (!failure) failure = std::move(e);
        // XML_FALSE makes the stop non-resumable, so the pending XML_Parse call returns an error
        // status.
        XML_StopParser(parser, XML_FALSE);
    }
};

template <typename F>
void guarded(ParseState* s, F&& f) {
    // Once a failure is recorded, callbacks that Expat still delivers are skipped, so the sink
    // sees nothing after the first failure.
    if (s->failure) return;
    try {
        f();
    } catch (...) {
        // Every exception type is captured, not only Rejection, so nothing propagates into the C
        // library.
        s->fail(std::current_exception());
    }
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
    auto* s = static_cast<ParseState*>(data);
    guarded(s, [&] {
        // All checks run before the push and the sink call, so the sink never sees an element that
        // breaks a limit.
        if (++s->elements > MAX_XML_NODES) limit();
        // The size is taken before the push: with MAX_DEPTH elements already open, the next start
        // would exceed the bound.
        if (s->text_in_open.size() >= MAX_DEPTH) limit();
        const XmlName n = split_name(name);
        if (utf8_chars(n.local.data(), n.local.size()) > MAX_TEXT_CHARS) limit();
        std::size_t count = 0;
        for (const XML_Char** a = atts; *a != nullptr; a += 2) {
            if (++count > MAX_ATTRIBUTES) limit();
            const XmlName an = split_name(a[0]);
            // An attribute's local name and its value share one MAX_TEXT_CHARS budget.
            const std::size_t chars =
                utf8_chars(an.local.data(), an.local.size()) + utf8_chars(a[1], std::strlen(a[1]));
            if (chars > MAX_TEXT_CHARS) limit();
        }
        s->text_in_open.push_back(0);
        s->sink->on_start(n, XmlAttrs{atts});
    });
}

void XMLCALL on_end(void* data, const XML_Char* name) {
    auto* s = static_cast<ParseState*>(data);
    guarded(s, [&] {
        // This pop has a matching push: a start that failed before its push set the failure, and
        // guarded then skips this end.
        s->text_in_open.pop_back();
        s->sink->on_end(split_name(name));
    });
}

void XMLCALL on_text(void* data, const XML_Char* text, int len) {
    auto* s = static_cast<ParseState*>(data);
    guarded(s, [&] {
        const std::size_t chars = utf8_chars(text, static_cast<std::size_t>(len));
        // Counts every piece of character data in the document, whitespace between elements
        // included.
        s->total_text += chars;
        if (s->total_text > MAX_TOTAL_TEXT) limit();
        // Text arrives in pieces: the limit applies to the element's whole text.
        if (!s->text_in_open.empty()) {
            s->text_in_open.back() += chars;
            if (s->text_in_open.back() > MAX_TEXT_CHARS) limit();
        }
        s->sink->on_text(std::string_view(text, static_cast<std::size_t>(len)));
    });
}

void refuse_unsafe(ParseState* s) { s->fail(std::make_exception_ptr(Rejection("unsafe_xml"))); }

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    refuse_unsafe(static_cast<ParseState*>(data));
}

void XMLCALL on_entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                       const XML_Char*, const XML_Char*, const XML_Char*) {
    refuse_unsafe(static_cast<ParseState*>(data));
}

void XMLCALL on_pi(void* data, const XML_Char*, const XML_Char*) {
    refuse_unsafe(static_cast<ParseState*>(data));
}

// Returning an error status ends the parse; the stored Rejection makes parse_events report
// "unsafe_xml" instead of a syntax error.
int XMLCALL on_external_entity(XML_Parser parser, const XML_Char*, const XML_Char*, const XML_Char*,
                               const XML_Char*) {
    auto* s = static_cast<ParseState*>(XML_GetUserData(parser));
    if (!s->failure) s->failure = std::make_exception_ptr(Rejection("unsafe_xml"));
    return XML_STATUS_ERROR;
}

// With no handler for the encoding, XML_Parse fails and no failure is stored, so the result is
// "malformed_or_unreadable_input".
int XMLCALL on_unknown_encoding(void*, const XML_Char*, XML_Encoding*) { return XML_STATUS_ERROR; }

// Frees the parser on every exit from parse_events, including when a rejection is thrown.
struct ParserHandle {
    XML_Parser p;
    ~ParserHandle() { XML_ParserFree(p); }
};

}  // namespace

// "uri\x01sheet" gives ("uri", "sheet"); "r" gives an empty namespace and "r". Both views point
// into `raw`.
XmlName split_name(const char* raw) {
    const std::string_view all(raw);
    const std::size_t sep = all.rfind(NS_SEP);
    if (sep == std::string_view::npos) return {{}, all};
    return {all.substr(0, sep), all.substr(sep + 1)};
}

// Unqualified attributes match only an empty `ns`; a null `raw` yields null.
const char* XmlAttrs::find(std::string_view ns, std::string_view local) const {
    for (const char** a = raw; a != nullptr && *a != nullptr; a += 2) {
        const XmlName n = split_name(a[0]);
        if (n.ns == ns && n.local == local) return a[1];
    }
    return nullptr;
}

std::size_t XmlAttrs::count() const {
    std::size_t n = 0;
    for (const char** a = raw; a != nullptr && *a != nullptr; a += 2) ++n;
    return n;
}

void parse_events(const StrictArchive& archive, const StrictMember& member, EventSink& sink) {
    ParserHandle handle{XML_ParserCreateNS(nullptr, NS_SEP)};
    if (handle.p == nullptr) reject("malformed_or_unreadable_input");
    ParseState state;
    state.parser = handle.p;
    state.sink = &sink;
    XML_SetUserData(handle.p, &state);
    XML_SetParamEntityParsing(handle.p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(handle.p, on_start, on_end);
    XML_SetCharacterDataHandler(handle.p, on_text);
    XML_SetStartDoctypeDeclHandler(handle.p, on_doctype);
    XML_SetEntityDeclHandler(handle.p, on_entity);
    XML_SetProcessingInstructionHandler(handle.p, on_pi);
    XML_SetExternalEntityRefHandler(handle.p, on_external_entity);
    XML_SetUnknownEncodingHandler(handle.p, on_unknown_encoding, nullptr);

    // The byte budget depends on the member's name.
    const std::uint64_t byte_limit = member_byte_limit(member.name);
    std::uint64_t read = 0;
    MemberReader reader(archive, member);
    for (;;) {
        const std::string_view piece = reader.next();
        read += piece.size();
        // The size is checked before the piece is fed, so bytes beyond the limit never reach
        // Expat.
        if (read > byte_limit) limit();
        // An empty piece marks the end of the member; feeding it with isFinal set makes Expat
        // report an unclosed document as an error.
        const bool last = piece.empty();
        const XML_Status status = XML_Parse(handle.p, piece.data(), static_cast<int>(piece.size()),
                                            last ? XML_TRUE : XML_FALSE);
        // Checked before the status, because a stopped parse also returns an error; the stored
        // reason wins over "malformed_or_unreadable_input".
        if (state.failure) std::rethrow_exception(state.failure);
        if (status != XML_STATUS_OK) reject("malformed_or_unreadable_input");
        if (last) break;
    }
}

// Compares the whole stored key, so a namespaced attribute ("ns\x01local") never matches here.
const std::string* Record::attr(std::string_view l) const {
    for (const auto& [k, v] : attrs)
        if (k == l) return &v;
    return nullptr;
}

const std::string* Record::attr(std::string_view n, std::string_view l) const {
    for (const auto& [k, v] : attrs) {
        const XmlName name = split_name(k.c_str());
        if (name.ns == n && name.local == l) return &v;
    }
    return nullptr;
}

namespace {

class RecordBuilder : public EventSink {
  public:
    RecordBuilder(const RecordRules& rules, const std::function<void(Record&&)>& each)
        : rules_(rules), each_(each) {}

    void on_start(XmlName name, XmlAttrs attrs) override {
        ++depth_;
        // Every open element is recorded, even outside a record, so parent_is can check any
        // element's parent.
        path_.emplace_back(std::string(name.ns) + NS_SEP + std::string(name.local));
        if (depth_ == 1) {
            if (!name.is(rules_.root_ns, rules_.root)) reject("unsupported_schema");
        } else if (depth_ == 2 && !rules_.root_children.empty()) {
            bool allowed = name.ns == rules_.root_ns;
            if (allowed) {
                allowed = false;
                for (const auto c : rules_.root_children) allowed = allowed || name.local == c;
            }
            if (!allowed) reject("unsupported_schema");
        }
        if (rules_.max_depth != 0 && depth_ > rules_.max_depth) reject("unsupported_schema");
        if (rules_.workbook && name.is(NS_MAIN, "sheets")) {
            if (depth_ != 2 || seen_sheets_) reject("unsupported_schema");
            seen_sheets_ = true;
        }
        if (rules_.workbook && depth_ == 3 && parent_is(NS_MAIN, "sheets") &&
            !name.is(NS_MAIN, "sheet"))
            reject("unsupported_schema");
        // Outside a record, only a record element under the required parent opens one; other
        // elements pass their structural checks and are otherwise ignored.
        if (stack_.empty()) {
            if (name.ns == rules_.root_ns && name.local == rules_.record) {
                const bool parent_ok =
                    rules_.parent.empty() ? depth_ == 2 : parent_is(rules_.root_ns, rules_.parent);
                if (!parent_ok) reject("unsupported_schema");
                // The node and text budgets restart for each record.
                nodes_ = 0;
                text_ = 0;
            } else {
                return;
            }
        }
        // The record element itself counts as a node.
        if (++nodes_ > MAX_RECORD_NODES) limit();
        Record r;
        r.ns = name.ns;
        r.local = name.local;
        // Keys keep Expat's joined form, which is the form Record::attr expects.
        for (const char** a = attrs.raw; *a != nullptr; a += 2) r.attrs.emplace_back(a[0], a[1]);
        stack_.push_back(std::move(r));
    }

    void on_end(XmlName) override {
        --depth_;
        path_.pop_back();
        if (stack_.empty()) return;
        Record done = std::move(stack_.back());
        stack_.pop_back();
        // A closed record goes to the callback; a closed nested element is complete when appended
        // to its parent's children.
        if (stack_.empty()) {
            each_(std::move(done));
        } else {
            stack_.back().children.push_back(std::move(done));
        }
    }

    void on_text(std::string_view text) override {
        if (stack_.empty()) return;
        text_ += utf8_chars(text.data(), text.size());
        if (text_ > MAX_RECORD_TEXT) limit();
        // Text goes to the innermost open element, so pieces before and after a child are joined
        // without the child's text, while text_ counts the whole record.
        stack_.back().text.append(text);
    }

    void finish() const {
        if (rules_.workbook && !seen_sheets_) reject("unsupported_schema");
    }

  private:
    // The current element is already on path_, so the second-to-last entry is its parent; for ns
    // "N" and local "sheets" it must equal "N\x01sheets".
    bool parent_is(std::string_view ns, std::string_view local) const {
        if (path_.size() < 2) return false;
        const std::string& p = path_[path_.size() - 2];
        return p.size() == ns.size() + 1 + local.size() && p.compare(0, ns.size(), ns) == 0 &&
               p[ns.size()] == NS_SEP && p.compare(ns.size() + 1, std::string::npos, local) == 0;
    }

    // Both references must outlive the builder; read_records keeps them alive for the whole parse.
    const RecordRules& rules_;
    const std::function<void(Record&&)>& each_;
    std::size_t depth_ = 0;
    std::vector<std::string> path_;
    std::vector<Record> stack_;
    std::size_t nodes_ = 0;
    std::size_t text_ = 0;
    bool seen_sheets_ = false;
};

}  // namespace

void read_records(const StrictArchive& archive, const StrictMember& member,
                  const RecordRules& rules, const std::function<void(Record&&)>& each) {
    RecordBuilder builder(rules, each);
    parse_events(archive, member, builder);
    // Runs only after a complete parse, so a missing sheets element is reported only when nothing
    // else failed first.
    builder.finish();
}

}  // namespace veltrani::calculations::registry

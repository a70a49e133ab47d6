// XML reading on Expat with namespace processing: a streaming element walker
// (start, end and text callbacks carrying namespace URI and local name) and a
// small element tree built on it. Document type declarations are refused and
// no entity is ever expanded, so entity bombs and external entities cannot
// reach the parser's output; callers that read untrusted parts should also
// run has_dtd_markup() first and refuse before parsing.
//
// Pure functions; any number of parses may run at once on different threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veltrani::common {

struct XmlAttribute {
    std::string ns_uri;  // empty for unqualified attributes
    std::string local_name;
    std::string value;
};

struct XmlParseOptions {
    // Elements nested deeper than this fail the parse ("xml_too_deep"); it
    // bounds recursion in every consumer of the tree.
    std::size_t max_depth = 512;
    // More elements than this fail the parse ("xml_too_many_elements");
    // 0 means no bound. parse_xml_tree() never goes above MAX_TREE_ELEMENTS.
    std::size_t max_elements = 0;
    // Refuse processing instructions ("xml_processing_instruction").
    bool refuse_processing_instructions = false;
};

// Outcome of a parse: ok, or a short identifier of the failure category
// ("xml_syntax", "xml_doctype", "xml_too_deep", ...), never the parser's text.
struct XmlParseStatus {
    bool ok = true;
    std::string kind;
};

// Callbacks of the streaming walker. Character data may arrive in several
// pieces for one text node. A callback that throws stops the parse; the
// exception reaches the caller of walk_xml().
class XmlHandler {
  public:
    virtual ~XmlHandler() = default;
    virtual void on_start(std::string_view ns_uri, std::string_view local_name,
                          const std::vector<XmlAttribute>& attributes) = 0;
    virtual void on_end(std::string_view ns_uri, std::string_view local_name) = 0;
    virtual void on_text(std::string_view text) = 0;
    // Namespace declarations in scope: a declaration arrives just before the
    // start of the element that makes it and ends just after that element's
    // end. The default prefix is the empty text. Most handlers ignore them.
    virtual void on_namespace_start(std::string_view /*prefix*/, std::string_view /*uri*/) {}
    virtual void on_namespace_end(std::string_view /*prefix*/) {}
};

// Parses `data` (UTF-8, UTF-16 or ISO-8859-1 as its declaration says) and
// reports every element in document order.
XmlParseStatus walk_xml(std::string_view data, XmlHandler& handler,
                        const XmlParseOptions& options = {});

// One element of a parsed tree. `text` is the element's own character data
// (the concatenation of its text nodes, without its children's text).
struct XmlElement {
    std::string ns_uri;
    std::string local_name;
    std::vector<XmlAttribute> attributes;
    std::vector<XmlElement> children;
    std::string text;

    // The first direct child with this local name, or nullptr.
    const XmlElement* child(std::string_view local) const;
    // Value of the first attribute with this local name, or nullptr.
    const std::string* attribute(std::string_view local) const;
};

// A tree costs roughly 150-250 bytes per element, so large parts (worksheets)
// are better walked than built; this bound keeps a hostile part's tree small.
inline constexpr std::size_t MAX_TREE_ELEMENTS = 2'000'000;

struct XmlTree {
    XmlParseStatus status;
    XmlElement root;  // meaningful when status.ok
};

XmlTree parse_xml_tree(std::string_view data, const XmlParseOptions& options = {});

// True when the bytes, with every zero byte removed and ASCII letters upper
// cased, contain "<!DOCTYPE" or "<!ENTITY" (so UTF-16 encoded markup and any
// letter case are caught too).
bool has_dtd_markup(std::string_view data);

}  // namespace veltrani::common

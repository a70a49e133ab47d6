// The Expat-based XML walker and tree: namespaces, refusals and bounds.
#include "common/xml_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace veltrani::common;

// The first document refers to a named entity declared nowhere, so parsing fails as "xml_syntax".
// In the second, a character reference, &amp; and a CDATA section join into one text value, and
// every element and attribute carries its namespace URI apart from its local name.
TEST(XmlReader, TreeCarriesNamespacesLocalNamesAndText) {
    const auto tree = parse_xml_tree(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<w:document xmlns:w=\"urn:w\" xmlns:r=\"urn:r\"><w:p r:id=\"rId7\" id=\"3\">"
        "<w:t>Hyv&auml;</w:t></w:p></w:document>");
    EXPECT_FALSE(tree.status.ok);  // an undeclared entity is an error, never expanded
    EXPECT_EQ(tree.status.kind, "xml_syntax");

    const auto ok = parse_xml_tree(
        "<w:document xmlns:w=\"urn:w\" xmlns:r=\"urn:r\"><w:p r:id=\"rId7\" id=\"3\">"
        "<w:t>Hyv&#228; &amp; <![CDATA[<raw>]]></w:t><plain/></w:p></w:document>");
    ASSERT_TRUE(ok.status.ok);
    EXPECT_EQ(ok.root.ns_uri, "urn:w");
    EXPECT_EQ(ok.root.local_name, "document");
    // child matches on the local name alone, so "p" finds the prefixed w:p.
    const XmlElement* p = ok.root.child("p");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->attributes.size(), 2u);
    EXPECT_EQ(p->attributes[0].ns_uri, "urn:r");
    EXPECT_EQ(p->attributes[0].local_name, "id");
    // An unprefixed attribute takes no namespace, even on an element that has one.
    EXPECT_EQ(p->attributes[1].ns_uri, "");
    EXPECT_EQ(*p->attribute("id"), "rId7");  // first attribute with that local name
    EXPECT_EQ(p->child("t")->text, "Hyvä & <raw>");
    // With no default namespace declared, an unprefixed element has an empty URI.
    EXPECT_EQ(p->child("plain")->ns_uri, "");
}

TEST(XmlReader, NamespaceDeclarationsArriveAroundTheirElements) {
    // A declaration starts just before its element and ends just after it,
    // so a handler can keep the prefixes in scope (the default one is "").
    struct Recorder : XmlHandler {
        std::vector<std::string> events;
        void on_start(std::string_view, std::string_view local,
                      const std::vector<XmlAttribute>&) override {
            events.push_back("<" + std::string(local));
        }
        void on_end(std::string_view, std::string_view local) override {
            events.push_back("/" + std::string(local));
        }
        void on_text(std::string_view) override {}
        void on_namespace_start(std::string_view prefix, std::string_view uri) override {
            events.push_back("+" + std::string(prefix) + "=" + std::string(uri));
        }
        void on_namespace_end(std::string_view prefix) override {
            events.push_back("-" + std::string(prefix));
        }
    } recorder;
    // The inner x:b rebinds x, so that binding's start and end events wrap b alone, while the
    // outer binding of x stays open until the root closes.
    ASSERT_TRUE(
        walk_xml("<a xmlns=\"urn:d\" xmlns:x=\"urn:x\"><x:b xmlns:x=\"urn:y\"/><c/></a>", recorder)
            .ok);
    const std::vector<std::string> expected = {"+=urn:d", "+x=urn:x", "<a", "+x=urn:y", "<b",
                                               "/b",      "-x",       "<c", "/c",       "/a"};
    // Guards the slicing below, which assumes at least ten events.
    ASSERT_GE(recorder.events.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(recorder.events.begin(), recorder.events.begin() + 10),
              expected);
    // Both outer declarations end after the root, in either order.
    std::vector<std::string> rest(recorder.events.begin() + 10, recorder.events.end());
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"-", "-x"}));
}

// Each case must fail with its own status kind; a DOCTYPE is refused even when it only names an
// external identifier and declares nothing inline.
TEST(XmlReader, RefusesDtdsEntitiesAndExcess) {
    struct Case {
        const char* name;
        std::string xml;
        XmlParseOptions options;
        std::string kind;
    };
    std::string deep;
    // Six hundred nested levels lie beyond the default depth bound.
    for (int i = 0; i < 600; ++i) deep += "<a>";
    for (int i = 0; i < 600; ++i) deep += "</a>";
    XmlParseOptions refuse_pi;
    refuse_pi.refuse_processing_instructions = true;
    XmlParseOptions few;
    // The document in this case holds four elements, its root included, against this limit of
    // three.
    few.max_elements = 3;
    const std::vector<Case> cases = {
        {"doctype", "<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>", {}, "xml_doctype"},
        {"external", "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>", {}, "xml_doctype"},
        {"too deep", deep, {}, "xml_too_deep"},
        {"processing instruction", "<a><?php x?></a>", refuse_pi, "xml_processing_instruction"},
        {"too many elements", "<a><b/><b/><b/></a>", few, "xml_too_many_elements"},
        {"unclosed", "<a>", {}, "xml_syntax"},
        {"empty", "", {}, "xml_syntax"},
    };
    for (const auto& c : cases) {
        const auto tree = parse_xml_tree(c.xml, c.options);
        EXPECT_FALSE(tree.status.ok) << c.name;
        EXPECT_EQ(tree.status.kind, c.kind) << c.name;
    }
    EXPECT_TRUE(parse_xml_tree("<a><?pi x?></a>").status.ok);  // allowed unless refused
}

// The UTF-16 copy opens with the little-endian byte order mark and gives each ASCII character a
// zero high byte; both encodings must yield the same UTF-8 text.
TEST(XmlReader, Utf16DocumentsParse) {
    const std::string xml = "<a>\xC3\xA4</a>";
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("<a>")) utf16 += std::string{c, '\0'};
    utf16 += std::string("\xE4\0", 2);
    for (char c : std::string("</a>")) utf16 += std::string{c, '\0'};
    const auto tree = parse_xml_tree(utf16);
    ASSERT_TRUE(tree.status.ok);
    EXPECT_EQ(tree.root.text, "ä");
    EXPECT_EQ(parse_xml_tree(xml).root.text, "ä");
}

// An exception thrown inside a handler callback propagates out of walk_xml rather than being
// turned into a failed status.
TEST(XmlReader, HandlerExceptionsReachTheCaller) {
    struct Thrower : XmlHandler {
        void on_start(std::string_view, std::string_view local,
                      const std::vector<XmlAttribute>&) override {
            if (local == "stop") throw std::runtime_error("stop");
        }
        void on_end(std::string_view, std::string_view) override {}
        void on_text(std::string_view) override {}
    } handler;
    EXPECT_THROW(walk_xml("<a><stop/></a>", handler), std::runtime_error);
}

// The check ignores case and skips zero bytes, so UTF-16 markup is caught too; it fires only on
// the keyword right after "<!", not on the word inside a comment or text, and not on a cut-short
// keyword.
TEST(XmlReader, DtdMarkupTestIgnoresCaseAndZeroBytes) {
    EXPECT_TRUE(has_dtd_markup("x<!doctype y>"));
    EXPECT_TRUE(has_dtd_markup("<<!EnTiTy"));
    // The length is passed explicitly because the literal holds embedded zero bytes.
    EXPECT_TRUE(has_dtd_markup(std::string("<\0!\0D\0O\0C\0T\0Y\0P\0E\0", 18)));
    EXPECT_FALSE(has_dtd_markup("<!-- DOCTYPE --><a>ENTITY</a>"));
    EXPECT_FALSE(has_dtd_markup("<!DOCTYP"));
}

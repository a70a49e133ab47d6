/*
 * Checks decode_html_references against a table of inputs and their expected UTF-8 results. The
 * rows cover named references with and without a semicolon, longest-prefix matching, decimal and
 * hex numbers, code points that are out of range or not allowed, and text that must come through
 * unchanged.
 */
#include "template/html_references.h"

#include <gtest/gtest.h>

namespace veltrani::template_import {
namespace {

TEST(DecodeHtmlReferences, ReadsReferencesAsTheHtmlParserDoes) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // Malformed references such as "&#x;", "&;", "& amp;", an unknown name or an overlong name
    // stay as literal text instead of being dropped.
    const Case cases[] = {
        {"&amp;", "&"},
        {"&amp", "&"},  // legacy names stand without ";"
        {"&ampx", "&x"},
        {"&AMP;", "&"},
        {"&notin;", "∉"},
        {"&notit;", "¬it;"},  // the longest known prefix wins
        {"&#8211;", "–"},
        {"&#x2013;", "–"},
        {"&#X2013", "–"},
        {"&#0;", "\xEF\xBF\xBD"},
        {"&#13;", "\r"},
        {"&#128;", "€"},  // C1 numbers read as Windows-1252
        {"&#x81;", "\xC2\x81"},
        {"&#xD800;", "\xEF\xBF\xBD"},
        {"&#1114112;", "\xEF\xBF\xBD"},
        {"&#99999999999999999999;", "\xEF\xBF\xBD"},
        {"&#x1;", ""},
        {"&#xFFFE;", ""},
        {"&#x;", "&#x;"},
        {"&#;", "&#;"},
        {"&;", "&;"},
        {"& amp;", "& amp;"},
        {"&&lt;", "&<"},
        {"&nosuch;", "&nosuch;"},
        {"a&b", "a&b"},
        {"&ThinSpace;x", "\u2009x"},
        {"&acE;", "\u223E\u0333"},
        {"&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;", "&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;"},
        {"Caf&eacute; &copy 2024", "Café © 2024"},
        {"&", "&"},
        {"ei viittauksia", "ei viittauksia"},
    };
    // Streaming the input names the failing row, since every case runs inside this one test.
    for (const Case& c : cases) EXPECT_EQ(decode_html_references(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace veltrani::template_import

// The Finnish instructions for writing one introductory chapter, chosen by the
// introduction context's purpose ("background", "methods", "assignment",
// "overview"). They are instructions only: the context itself reaches the
// model in the user message, so the text is a pure function of the purpose
// and never repeats or interpolates context data. Each text is assembled from
// named pieces so tests and reviewers can see which rules went in.
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace veltrani::introduction {

struct Guidance {
    std::string text;
    std::vector<std::string> pieces;  // piece keys in the order joined
};

// Empty for a null context or the purpose ""; SourceError
// "Virheellinen introduction_context: tarvitaan objekti." for a non-object and
// "Virheellinen purpose." for any other purpose (compared exactly).
Guidance introduction_guidance_pieces(const common::ordered_json& context);
std::string introduction_guidance(const common::ordered_json& context);

// Every piece as (key, text), in a fixed order, for review.
const std::vector<std::pair<std::string_view, std::string_view>>& guidance_pieces();

}  // namespace veltrani::introduction

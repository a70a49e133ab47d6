// Projections of the introduction context (version, purpose, outline,
// planning_documents, library_revisions) into what the introduction writer
// receives: the methods context (material groups by method, completed
// calculations, planning texts) and the purpose's writer input. Source
// identities, paths and failure states stay out of the methods context. The
// context is read defensively (missing or mistyped members count as empty)
// and never changed; the result is a new value. Pure and thread-safe.
#pragma once

#include <string_view>

#include "common/json.h"

namespace veltrani::introduction {

// The material label of a method code ("interviews" -> "Haastatteluaineisto"), or "".
std::string_view material_label(std::string_view method);
// The label of a computed entry's scope and calculation, or "".
std::string_view calculation_label(std::string_view scope, std::string_view calculation);

// {purpose: "methods", material_groups, [completed_calculations], planning_texts}.
common::ordered_json methods_writing_context(const common::ordered_json& context);

// The writer input for the context's purpose: "background" gets the chapters'
// questions and criteria with the planning texts, "methods" the methods
// context, and every other purpose the whole context without source lists,
// computed entries and planning candidates (plus completed calculations).
common::ordered_json introduction_writing_context(const common::ordered_json& context);

}  // namespace veltrani::introduction

// Labels that name a respondent identifier ("Vastaajan ID", "vastaaja_tunnus",
// "Respondent no"). A text carrying one is treated as respondent-level data by
// every caller that keeps raw respondent material away from the model, so the
// search is one piece of code shared by them. The functions read lower-case
// (folded) text and are pure and thread-safe.
#pragma once

#include <string_view>

namespace veltrani::common {

// Whether the text holds, as a whole word, "vastaaja" or "vastaajan", any run
// of blanks, "_" or "-", then "id", "nro", "numero" or "tunnus"; or
// "respondent" or "response", such a run, then "id", "no", "nro" or "number".
// Matches "vastaajan id", "vastaaja_tunnus", "vastaajanumero", "response no".
bool contains_respondent_id_label(std::string_view lower_text);

// The open-ended form: the word "vastaaja", at most one "_", blank or "-",
// then "id", "tunnus" (or its inflected stem "tunnuk") or "numero"; or
// "respondent" or "response", likewise, then "id". Nothing is required after
// the label, so inflected forms ("vastaajatunnukset", "vastaajanumerot") match too.
bool contains_respondent_id_prefix(std::string_view lower_text);

}  // namespace veltrani::common

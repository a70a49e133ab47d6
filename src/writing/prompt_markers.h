// Markers that prompts name and that the model must reproduce or the service
// later parses: kept here once, used by the prompt texts and by the code that
// reads or inserts them. Constants only; thread-safe.
#pragma once

namespace veltrani::writing::markers {

inline constexpr const char* QC_TABLE_TITLE = "Arviointikysymykset ja -kriteerit";
inline constexpr const char* QC_COLUMN_QUESTIONS = "Arviointikysymykset";
inline constexpr const char* QC_COLUMN_CRITERIA = "Arviointikriteerit";
inline constexpr const char* PLACEMENT_AFTER_SUMMARY = "after_summary";
inline constexpr const char* PLACEMENT_START = "start";
inline constexpr const char* GRAPH_TITLE_FORM = "GRAAFI: <tyyppi>";
inline constexpr const char* GRAPH_LIKERT = "GRAAFI: Likert";
inline constexpr const char* GRAPH_PREFIX = "GRAAFI:";
inline constexpr const char* SURVEY_POINT_TITLE = "Kysymys: <kysymys>";
inline constexpr const char* SURVEY_POINT_TITLE_NUMBERED = "Kysymys N: <kysymys>";
inline constexpr const char* CRITERION_FORM = "Kysymys N - kriteeri: ...";
inline constexpr const char* RECOMMENDATION_FORM = "Suositus N: ...";
inline constexpr const char* RECOMMENDATION_OPENING = "Suositus N: [konkreettinen toimenpidelause]";
inline constexpr const char* RECOMMENDATION_LINE = "Suositus N";
inline constexpr const char* CONCLUSION_FORM = "Johtopäätös N: ...";
inline constexpr const char* CONCLUSION_OPENING_FORBIDDEN = "Johtopäätös N osoittaa, että";
inline constexpr const char* CONCLUSION_REFERENCE_ONE = "(johtopäätös 2)";
inline constexpr const char* CONCLUSION_REFERENCE_MANY = "(johtopäätökset 6 ja 7)";
inline constexpr const char* GRAPH_COLOURS = "#6600CC, #FF9900, #FF6633, #FFCC33, #0099CC";

}  // namespace veltrani::writing::markers

/*
 * Turns one chart part into JSON point records, one per series and category, built only from the
 * values and labels stored in the chart's caches. read_native_chart checks the chart's shape
 * first: one supported plot type, only known extension children, dense caches with unique indices.
 * For each series it then pairs category and value points by index and adds axis, title and
 * data-label settings. Every problem throws ExtractionFailure through fail, so the caller gets
 * either every record of the chart or none of them.
 */
#include "sources/extraction/office/pptx_chart.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "common/text.h"
#include "sources/extraction/extraction_failure.h"
#include "sources/extraction/office/office_xml.h"
#include "sources/extraction/source_extraction.h"

namespace veltrani::sources {

namespace {

using common::XmlElement;
using Json = common::ordered_json;

[[noreturn]] void fail(std::string_view message) { throw ExtractionFailure(std::string(message)); }

// Plot elements accepted as the chart's single plot; any other element name ending in "Chart" is
// rejected.
constexpr std::array<std::string_view, 5> PLOT_TYPES = {"barChart", "pieChart", "areaChart",
                                                        "lineChart", "doughnutChart"};
constexpr std::array<std::string_view, 4> AXIS_TYPES = {"catAx", "serAx", "valAx", "dateAx"};
// Only these children may appear under any ext element in the chart part; anything else makes the
// whole chart unsupported.
constexpr std::array<std::string_view, 4> EXTENSION_CHILDREN = {
    "uniqueId", "leaderLines", "showLeaderLines", "showDataLabelsRange"};
// Data-label settings read from a dLbls collection or a single dLbl; each may appear at most once
// per element.
constexpr std::array<std::string_view, 5> LABEL_FLAGS = {"delete", "showVal", "showPercent",
                                                         "showCatName", "showSerName"};

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Direct children only, in document order, matched on local name so any namespace prefix is
// ignored.
std::vector<const XmlElement*> children(const XmlElement& element, std::string_view name) {
    std::vector<const XmlElement*> out;
    for (const auto& child : element.children) {
        if (child.local_name == name) out.push_back(&child);
    }
    return out;
}

std::size_t count_children(const XmlElement& element, std::string_view name) {
    return static_cast<std::size_t>(
        std::count_if(element.children.begin(), element.children.end(),
                      [&](const XmlElement& c) { return c.local_name == name; }));
}

// The element itself and everything below it with that name, in document order.
void descendants(const XmlElement& element, std::string_view name,
                 std::vector<const XmlElement*>& out) {
    if (element.local_name == name) out.push_back(&element);
    for (const auto& child : element.children) descendants(child, name, out);
}

// Flattens a run tree depth-first: t contributes its text, tab a tab character, br and cr a line
// feed, and every other element only its children's text.
void append_run_text(const XmlElement& element, std::string& out) {
    if (element.local_name == "t") {
        out += element.text;
    } else if (element.local_name == "tab") {
        out.push_back('\t');
    } else if (element.local_name == "br" || element.local_name == "cr") {
        out.push_back('\n');
    }
    for (const auto& child : element.children) append_run_text(child, out);
}

std::string run_text(const XmlElement& element) {
    std::string out;
    append_run_text(element, out);
    return out;
}

// Maps an absent attribute or label to JSON null, so a missing value and an empty string stay
// distinct in the record.
Json text_or_null(const std::string* text) { return text ? Json(*text) : Json(nullptr); }
Json text_or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// All attributes by name; a namespaced one as "{uri}name" so that none is lost.
Json attributes_object(const XmlElement& element) {
    Json out = Json::object();
    for (const auto& attribute : element.attributes) {
        const std::string key = attribute.ns_uri.empty()
                                    ? attribute.local_name
                                    : "{" + attribute.ns_uri + "}" + attribute.local_name;
        out[key] = attribute.value;
    }
    return out;
}

// Optional sign; digits with an optional point and further digits, or a
// point and digits; optionally an exponent. Nothing else, not even blanks.
bool is_plain_decimal(std::string_view text) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - from;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t whole = digits();
    std::size_t fraction = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        fraction = digits();
    }
    // Rejects a bare sign or a lone point before the exponent is looked at.
    if (whole == 0 && fraction == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == text.size();
}

// Folds decimal digits left to right: "42" gives 4*10 + 2 = 42. Each caller first checks the text
// with office::is_short_index.
std::size_t short_index_value(std::string_view text) {
    std::size_t value = 0;
    for (char c : text) value = value * 10 + static_cast<std::size_t>(c - '0');
    return value;
}

struct CachePoint {
    std::size_t index = 0;
    std::string value;
    std::optional<std::string> format_code;  // the point's own formatCode
};

struct Cache {
    std::vector<CachePoint> points;  // dense: points[i].index == i
    std::optional<std::string> format_code;
};

// Reads the single cache under a cat, val or tx element. numRef and numLit are always allowed;
// strRef and strLit only when numeric is false, so a value series stored as strings fails. A Ref
// form must hold exactly one numCache or strCache; a Lit form is itself the cache.
Cache read_cache(const XmlElement* container, bool numeric) {
    if (container == nullptr) fail("Chart cache is missing.");
    const XmlElement* form = nullptr;
    std::size_t forms = 0;
    bool multi_level = false;
    for (const auto& child : container->children) {
        const std::string& name = child.local_name;
        // Multi-level categories are rejected even when another allowed form is also present.
        if (name == "multiLvlStrRef") multi_level = true;
        const bool allowed = name == "numRef" || name == "numLit" ||
                             (!numeric && (name == "strLit" || name == "strRef"));
        // Counts every allowed form but keeps only the first, so two forms end in the ambiguity
        // failure below rather than one being chosen silently.
        if (allowed && forms++ == 0) form = &child;
    }
    if (forms != 1 || multi_level) fail("Chart cache type is unsupported or ambiguous.");

    const XmlElement* cache = form;
    if (form->local_name == "numRef" || form->local_name == "strRef") {
        cache = nullptr;
        std::size_t caches = 0;
        for (const auto& child : form->children) {
            if ((child.local_name == "numCache" || child.local_name == "strCache") &&
                caches++ == 0) {
                cache = &child;
            }
        }
        if (caches != 1) fail("Chart reference has no unique stored cache.");
    }

    const auto counts = children(*cache, "ptCount");
    // Exactly one ptCount with a val attribute is required; a missing or repeated one falls
    // through to the failure.
    const std::string* count_text = counts.size() == 1 ? counts[0]->attribute("val") : nullptr;
    if (count_text == nullptr || !office::is_short_index(*count_text)) {
        fail("Chart cache count is invalid or exceeds MAX_GRID_CELLS.");
    }
    const std::size_t count = short_index_value(*count_text);
    // A count of zero is rejected, as is one above MAX_GRID_CELLS, which also bounds the seen
    // vector allocated next.
    if (count == 0 || count > MAX_GRID_CELLS)
        fail("Chart cache count is invalid or exceeds MAX_GRID_CELLS.");

    Cache out;
    std::vector<bool> seen(count, false);
    for (const auto& point : cache->children) {
        if (point.local_name != "pt") continue;
        const std::string* index_text = point.attribute("idx");
        const auto values = children(point, "v");
        // Each point needs an idx, exactly one v child and visible text in that v.
        bool valid = index_text != nullptr && office::is_short_index(*index_text) &&
                     values.size() == 1 && office::has_visible_text(values[0]->text);
        const std::size_t index = valid ? short_index_value(*index_text) : 0;
        // The index is only used after valid is confirmed, so seen is never read out of range.
        valid = valid && index < count && !seen[index];
        if (!valid) fail("Chart cache has missing, duplicate or invalid point indices/values.");
        if (numeric && !is_plain_decimal(values[0]->text)) {
            fail("Chart numeric cache contains an unsupported value.");
        }
        seen[index] = true;
        const std::string* format = point.attribute("formatCode");
        out.points.push_back(CachePoint{
            index, values[0]->text, format ? std::optional<std::string>(*format) : std::nullopt});
    }
    // With unique indices all below count, having exactly count points means every index
    // 0..count-1 is present. For example, ptCount 3 with idx 0 and 2 fails here.
    if (out.points.size() != count)
        fail("Chart cache is sparse; missing indices were not inferred.");
    const auto formats = children(*cache, "formatCode");
    if (formats.size() > 1) fail("Chart cache has ambiguous number formats.");
    // The cache-wide formatCode, used for points that have no formatCode of their own.
    if (formats.size() == 1) out.format_code = formats[0]->text;
    // Points pair by index, never by their order in the XML.
    std::sort(out.points.begin(), out.points.end(),
              [](const CachePoint& a, const CachePoint& b) { return a.index < b.index; });
    return out;
}

// Resolves a title, tx or label element to its text: a title goes through its tx; rich text joins
// the runs of each p with line feeds; a single v gives its text directly; otherwise a string cache
// with exactly one point is read. Returns nullopt only for a null element.
std::optional<std::string> read_label(const XmlElement* element) {
    if (element == nullptr) return std::nullopt;
    if (element->local_name == "title") return read_label(element->child("tx"));
    if (const XmlElement* rich = element->child("rich")) {
        std::vector<const XmlElement*> paragraphs;
        descendants(*rich, "p", paragraphs);
        std::string out;
        for (std::size_t i = 0; i < paragraphs.size(); ++i) {
            if (i > 0) out.push_back('\n');
            append_run_text(*paragraphs[i], out);
        }
        return out;
    }
    const auto values = children(*element, "v");
    if (values.size() == 1) return values[0]->text;
    // Reached when there is neither rich text nor a single v, so the label must be a cached
    // reference or literal.
    Cache cache = read_cache(element, false);
    if (cache.points.size() != 1) fail("Chart label cache is not a single label.");
    return std::move(cache.points[0].value);
}

// Describes one dLbls or dLbl element as JSON. A null element gives an empty object, and only
// flags that are present appear as keys.
Json label_settings(const XmlElement* element) {
    Json out = Json::object();
    if (element == nullptr) return out;
    const auto formats = children(*element, "numFmt");
    if (formats.size() > 1) fail("Chart data-label number format is ambiguous.");
    for (std::string_view flag : LABEL_FLAGS) {
        // Repeats are checked for all flags before any output is written, so an ambiguous element
        // never yields a partial object.
        if (count_children(*element, flag) > 1) fail("Chart data-label settings are ambiguous.");
    }
    out["number_format"] = formats.empty() ? Json(nullptr) : attributes_object(*formats[0]);
    for (std::string_view flag : LABEL_FLAGS) {
        if (const XmlElement* setting = element->child(flag)) {
            out[std::string(flag)] = text_or_null(setting->attribute("val"));
        }
    }
    if (const XmlElement* tx = element->child("tx"))
        out["stored_text"] = text_or_null(read_label(tx));
    return out;
}

// One record per axis element, in plot-area order. Only the first title, numFmt and dispUnits
// child of each axis is looked at.
Json axis_records(const XmlElement& plot_area) {
    Json axes = Json::array();
    for (const auto& axis : plot_area.children) {
        if (!one_of(axis.local_name, AXIS_TYPES)) continue;
        Json record = Json::object();
        record["type"] = axis.local_name;
        record["title"] = text_or_null(read_label(axis.child("title")));
        const XmlElement* format = axis.child("numFmt");
        record["number_format"] = format ? attributes_object(*format) : Json(nullptr);
        Json units = Json::array();
        if (const XmlElement* display = axis.child("dispUnits")) {
            // Each display-unit child is kept as its element name, its val attribute and any run
            // text below it.
            for (const auto& unit : display->children) {
                Json item = Json::object();
                item["type"] = unit.local_name;
                item["value"] = text_or_null(unit.attribute("val"));
                item["text"] = run_text(unit);
                units.push_back(std::move(item));
            }
        }
        record["display_units"] = std::move(units);
        axes.push_back(std::move(record));
    }
    return axes;
}

// Scans every ext in the whole chart part, not only the plot area. showDataLabelsRange is
// tolerated only with val exactly "0"; missing or any other value fails.
void check_extensions(const XmlElement& root) {
    std::vector<const XmlElement*> extensions;
    descendants(root, "ext", extensions);
    for (const XmlElement* extension : extensions) {
        for (const auto& child : extension->children) {
            const bool allowed = one_of(child.local_name, EXTENSION_CHILDREN);
            const std::string* value = child.attribute("val");
            if (!allowed ||
                (child.local_name == "showDataLabelsRange" && (!value || *value != "0"))) {
                fail("Chart data extensions are unsupported; cached values were not interpreted.");
            }
        }
    }
}

// One level's data labels: its collection (or none) and the overrides by
// point index.
struct DataLabels {
    const XmlElement* collection = nullptr;
    // Pairs of point index and dLbl element; override_for expects these to be sorted by index,
    // which index_overrides does.
    std::vector<std::pair<std::size_t, const XmlElement*>> overrides;

    // Overrides are sorted by index once they are all known.
    const XmlElement* override_for(std::size_t index) const {
        const auto found = std::lower_bound(overrides.begin(), overrides.end(), index,
                                            [](const std::pair<std::size_t, const XmlElement*>& o,
                                               std::size_t i) { return o.first < i; });
        // lower_bound finds the first override at or above index, so a match needs an equal index.
        // For overrides {1, 4}, index 3 lands on 4 and returns null.
        return found != overrides.end() && found->first == index ? found->second : nullptr;
    }
};

// At most one dLbls per level; the plot element gives the chart level and ser the series level.
DataLabels data_labels(const XmlElement& level) {
    const auto collections = children(level, "dLbls");
    if (collections.size() > 1) fail("Chart has ambiguous data-label collections.");
    DataLabels out;
    if (!collections.empty()) out.collection = collections[0];
    return out;
}

// Fills overrides from the dLbl children of the collection, and fails if any lacks a valid idx,
// points past the last value or repeats an index.
void index_overrides(DataLabels& labels, std::size_t value_count) {
    if (labels.collection == nullptr) return;
    std::vector<bool> seen(value_count, false);
    for (const auto& label : labels.collection->children) {
        if (label.local_name != "dLbl") continue;
        const XmlElement* index = label.child("idx");
        const std::string* text = index ? index->attribute("val") : nullptr;
        const std::size_t at =
            text && office::is_short_index(*text) ? short_index_value(*text) : value_count;
        if (at >= value_count || seen[at]) fail("Chart data-label indices do not align.");
        seen[at] = true;
        labels.overrides.emplace_back(at, &label);
    }
    // Indices are unique at this point, so the sort orders by index alone.
    std::sort(labels.overrides.begin(), labels.overrides.end());
}

}  // namespace

// Order matters: the plot-type and extension checks run before any series is read, and the
// per-point size and output limits run while records are produced, so any failure discards every
// point already built for this chart.
std::vector<ChartPoint> read_native_chart(const OfficePackage& archive, const std::string& part,
                                          const ChartSource& source) {
    const XmlElement root = archive.read_xml_part(part);
    const XmlElement* chart = root.child("chart");
    const XmlElement* plot_area = chart ? chart->child("plotArea") : nullptr;
    if (plot_area == nullptr) fail("Native chart plot area is missing.");

    std::vector<const XmlElement*> plots;
    for (const auto& child : plot_area->children) {
        // Selecting by the "Chart" suffix also counts plot elements outside PLOT_TYPES, so a bar
        // plus a line plot or a lone scatter plot fails instead of being partly read.
        if (child.local_name.ends_with("Chart")) plots.push_back(&child);
    }
    if (plots.size() != 1 || !one_of(plots[0]->local_name, PLOT_TYPES)) {
        fail(
            "Only single native category charts are supported; combo/XY/extended charts were not "
            "interpreted.");
    }
    const XmlElement& plot = *plots[0];
    check_extensions(root);
    const Json axes = axis_records(*plot_area);
    const auto series = children(plot, "ser");
    if (series.empty()) fail("Chart has no series.");
    const Json title = text_or_null(read_label(chart->child("title")));
    const XmlElement* grouping = plot.child("grouping");
    const Json grouping_value = text_or_null(grouping ? grouping->attribute("val") : nullptr);

    std::vector<ChartPoint> points;
    std::size_t chars = 0;
    for (std::size_t k = 0; k < series.size(); ++k) {
        const XmlElement& ser = *series[k];
        // The series name becomes the shared "series" member of every record, so it must be
        // present and visible.
        const std::optional<std::string> label = read_label(ser.child("tx"));
        if (!label || !office::has_visible_text(*label)) {
            fail("Chart series label is missing; no group name was inferred.");
        }
        const Cache categories = read_cache(ser.child("cat"), false);
        const Cache values = read_cache(ser.child("val"), true);
        // Both caches are dense, so equal counts mean equal index sets.
        if (categories.points.size() != values.points.size()) {
            fail("Chart category/value indices do not align.");
        }
        // Chart-level labels are re-read for each series because their overrides are checked
        // against that series' value count.
        DataLabels chart_labels = data_labels(plot);
        DataLabels series_labels = data_labels(ser);
        index_overrides(chart_labels, values.points.size());
        index_overrides(series_labels, values.points.size());
        const Json chart_defaults = label_settings(chart_labels.collection);
        const Json series_defaults = label_settings(series_labels.collection);

        // The members shared by every point of the series are written once;
        // each record is that head followed by its own members.
        std::string head;
        // Without slide context the head stays empty, but the point loop below fails on its first
        // point, and every cache holds at least one point.
        if (source.slide_context) {
            Json fixed = Json::object();
            fixed["slide"] = source.slide;
            fixed["slide_context"] = *source.slide_context;
            fixed["slide_context_role"] = "context_only_not_verified_metric";
            fixed["chart_title"] = title;
            fixed["chart_type"] = plot.local_name;
            fixed["grouping"] = grouping_value;
            fixed["axes"] = axes;
            fixed["series"] = *label;
            fixed["series_position"] = k + 1;
            head = common::spaced_dump(fixed);
            // Dropping the closing brace lets each point's own members be appended into the same
            // object.
            head.pop_back();  // the closing brace
        }
        // Builds the data_labels object for point p, pairing the defaults of each level with that
        // level's override for p. A level without an override gives an empty point object.
        const auto labels_text = [&](std::size_t p) {
            Json labels = Json::object();
            labels["chart"] =
                Json::object({{"defaults", chart_defaults},
                              {"point", label_settings(chart_labels.override_for(p))}});
            labels["series"] =
                Json::object({{"defaults", series_defaults},
                              {"point", label_settings(series_labels.override_for(p))}});
            return common::spaced_dump(labels);
        };
        const bool overrides = !chart_labels.overrides.empty() || !series_labels.overrides.empty();
        const std::string plain_labels = overrides ? std::string() : labels_text(0);

        for (std::size_t p = 0; p < values.points.size(); ++p) {
            if (!source.slide_context) {
                // A missing context means the slide text alone is longer than CHUNK_CHARS, so no
                // record with that context could fit.
                fail("Chart record with context exceeds CHUNK_CHARS; labels were not truncated.");
            }
            const CachePoint& category = categories.points[p];
            const CachePoint& value = values.points[p];
            Json own = Json::object();
            own["point_index"] = p;
            own["category"] = category.value;
            own["category_format_code"] =
                text_or_null(category.format_code ? category.format_code : categories.format_code);
            own["cached_value"] = value.value;
            own["value_format_code"] =
                text_or_null(value.format_code ? value.format_code : values.format_code);
            own["value_role"] = "raw_cache_not_rendered_value";
            std::string members = common::spaced_dump(own);
            // Removes the closing brace; the append below then skips the opening brace, splicing
            // the point's members after the head.
            members.pop_back();

            std::string text = head;
            text += ", ";
            // The record is head, own members, then data_labels, closed with one brace, so the
            // head's members always come first.
            text.append(members, 1);
            text += ", \"data_labels\": ";
            text += overrides ? labels_text(p) : plain_labels;
            text.push_back('}');
            // The size limit counts Unicode code points, not bytes.
            const std::size_t length = common::code_point_count(text);
            if (length > CHUNK_CHARS) {
                fail("Chart record with context exceeds CHUNK_CHARS; labels were not truncated.");
            }
            chars += length;
            points.push_back(ChartPoint{"slide " + std::to_string(source.slide) + ", chart " +
                                            std::to_string(source.chart) + ", series " +
                                            std::to_string(k + 1) + ", point " + std::to_string(p),
                                        std::move(text)});
            // The limits include what the result already holds. Passing either one fails the whole
            // chart, and none of its points are kept.
            if (points.size() + source.result_blocks > MAX_BLOCKS ||
                chars + source.result_chars > MAX_OUTPUT_CHARS) {
                fail("Chart records exceed output limits.");
            }
        }
    }
    return points;
}

}  // namespace veltrani::sources

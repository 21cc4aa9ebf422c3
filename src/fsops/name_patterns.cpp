#include "fsops/name_patterns.h"

#include <string>

namespace vantoli {

namespace {

// The markers written after the stem that file managers and browsers give a
// copy: "(2)", " copy", " copy 3", " - Copy", " - Copy (2)", "_copy",
// "(copy)", "(copy 2)", "(another copy)", "(3rd copy)". Matched in any case.
constexpr std::string_view MARKER_AFTER =
    R"((?:\s*\(\d{1,3}\)|\s+copy(?:\s+\d{1,3})?|\s*[-_]\s*copy(?:\s*\(\d{1,3}\))?)"
    R"(|\s*\((?:copy(?:\s+\d{1,3})?|another\s+copy|\d{1,3}(?:st|nd|rd|th)\s+copy)\)))";
// The one written before it: "Copy of ", "Copy (2) of ".
constexpr std::string_view MARKER_BEFORE = R"((?:copy(?:\s*\(\d{1,3}\))?\s+of\s+))";

}  // namespace

const Regex& copy_suffix_pattern() {
    return VTL_STATIC_REGEX(R"(^(?P<base>.+?)(?:\s*\(\d{1,3}\)|\s+copy(?:\s+\d{1,3})?|\s*-\s*copy)$)");
}

bool has_copy_marker(std::string_view stem) {
    static const Regex marked = Regex::built_in(
        "^(?:.+?" + std::string(MARKER_AFTER) + "|" + std::string(MARKER_BEFORE) + ".+)$", {.case_insensitive = true});
    return marked.is_match(stem);
}

bool is_copy_name_of(std::string_view copy_stem, std::string_view original_stem) {
    if (original_stem.empty() || copy_stem.size() <= original_stem.size()) return false;
    // A number joined by a dash or an underscore marks a copy only beside the
    // name it repeats: "scan-1" of "scan", but "invoice-2024" alone is a name.
    static const Regex marker_after =
        Regex::built_in("^(?:" + std::string(MARKER_AFTER) + R"(|[-_]\d{1,3})$)", {.case_insensitive = true});
    static const Regex marker_before =
        Regex::built_in("^" + std::string(MARKER_BEFORE) + "$", {.case_insensitive = true});
    if (copy_stem.starts_with(original_stem) && marker_after.is_match(copy_stem.substr(original_stem.size())))
        return true;
    return copy_stem.ends_with(original_stem) &&
           marker_before.is_match(copy_stem.substr(0, copy_stem.size() - original_stem.size()));
}

const Regex& version_word_pattern() {
    return VTL_STATIC_REGEX(
        R"(\b(?:v|ver|version|rev|revision) ?\d{1,3}\b|\b(?:final|draft|new|latest|updated|old|edited|revised|wip|fixed|approved|signed|copy)\b)");
}

const NameTokenPatterns& name_token_patterns() {
    static const NameTokenPatterns patterns{
        VTL_STATIC_REGEX(R"(([a-z])([A-Z]))"),
        VTL_STATIC_REGEX(R"([^a-z0-9]+)"),
        VTL_STATIC_REGEX(R"(([a-z])(\d)|(\d)([a-z]))"),
    };
    return patterns;
}

}  // namespace vantoli

#include "fsops/name_patterns.h"

namespace vantoli {

const Regex& copy_suffix_pattern() {
    return VTL_STATIC_REGEX(R"(^(?P<base>.+?)(?:\s*\(\d{1,3}\)|\s+copy(?:\s+\d{1,3})?|\s*-\s*copy)$)");
}

bool is_copy_name_of(std::string_view copy_stem, std::string_view original_stem) {
    if (original_stem.empty() || copy_stem.size() <= original_stem.size()) return false;
    const Regex& marker_after =
        VTL_STATIC_REGEX(R"(^(?:\s*\(\d{1,3}\)|\s+copy(?:\s+\d{1,3})?|\s*-\s*copy(?:\s*\(\d{1,3}\))?|[-_]\d{1,3})$)",
                         {.case_insensitive = true});
    const Regex& marker_before = VTL_STATIC_REGEX(R"(^copy(?:\s*\(\d{1,3}\))?\s+of\s+$)", {.case_insensitive = true});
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

#include "fsops/name_patterns.h"

namespace vantoli {

const Regex& copy_suffix_pattern() {
    return VTL_STATIC_REGEX(R"(^(?P<base>.+?)(?:\s*\(\d{1,3}\)|\s+copy(?:\s+\d{1,3})?|\s*-\s*copy)$)");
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

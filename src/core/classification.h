// What a file is, as the classifier decides it from its name, kind, bytes and
// document text. The planner turns it into a destination and a name.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/categories.h"

namespace vantoli {

struct Classification {
    std::vector<std::string> reasons;  // the first is the headline
    std::optional<std::string> vendor;
    // The extension the contents really have, only when they contradict the
    // name (it then also decides `kind`).
    std::optional<std::string> real_ext;
    // Design application, stock site, language or "Network" of a sensitive or
    // developer file finding.
    std::optional<std::string> label;
    std::optional<std::chrono::year_month_day> date;
    bool decided_by_text = false;
    bool generic_name = false;
    FileKind kind = FileKind::Other;
    Category category = Category::General;
    uint8_t confidence = 0;  // whole percent, 0 to 100

    bool operator==(const Classification&) const = default;
};

}  // namespace vantoli

/*
 * Tallies added paths under their place_key and keeps m_size equal to the sum of the tallies,
 * which elsewhere_than subtracts from and paths reserves by.
 */
#include "core/company.h"

#include "base/paths.h"

namespace vantoli {

void ExchangedInvoices::add(const std::string& path) {
    ++m_by_place[place_key(path)];
    ++m_size;
}

size_t ExchangedInvoices::elsewhere_than(const std::filesystem::path& path) const {
    // A path with no components is the same place as none.
    const std::string place = place_key(path);
    if (place.empty()) return m_size;
    const auto found = m_by_place.find(place);
    // With 3 added at this place and 2 at another, the answer is 5 - 3 = 2; a place never added
    // gives all 5.
    return found == m_by_place.end() ? m_size : m_size - found->second;
}

std::vector<std::string> ExchangedInvoices::paths() const {
    std::vector<std::string> out;
    out.reserve(m_size);
    for (const auto& [place, count] : m_by_place) out.insert(out.end(), count, place);
    return out;
}

}  // namespace vantoli

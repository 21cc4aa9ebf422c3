// The companies, clients and people the user files documents for, and which of
// them are the user's own businesses. Built by the entities code, read by the
// planner and folder understanding through the pass context.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace vantoli {

struct Company {
    std::string name;  // display name, trimmed
    std::string key;   // name_key of the name; may be empty
    std::filesystem::path path;
    std::vector<std::string> aliases;  // alias name keys, stored order
    bool user_added = false;           // a row of table companies, not a work folder
    bool person = false;               // the folder sits directly in a "people" folder
    bool automatic = false;            // a row the watcher adopted on its own

    bool operator==(const Company&) const = default;
};

// (own business key, buyer side, other party's key). Buyer is false when the
// own business issued the invoices, true when they were billed to it.
using CounterpartyKey = std::tuple<std::string, bool, std::string>;

// The invoices an own business exchanged with another party on one side, by
// their path as stored, counted by place (base/paths.h, place_key), so that
// how many lie elsewhere than one file is a look-up, not a count of them all.
class ExchangedInvoices {
public:
    void add(const std::string& path);
    size_t size() const { return m_size; }
    // How many lie elsewhere than `path`.
    size_t elsewhere_than(const std::filesystem::path& path) const;
    // The paths by place, each as often as it was added.
    std::vector<std::string> paths() const;

    bool operator==(const ExchangedInvoices&) const = default;

private:
    std::map<std::string, uint32_t> m_by_place;
    size_t m_size = 0;
};

// The own businesses' keys, and the invoices each exchanged with another
// party, by side.
struct OwnBusinesses {
    std::set<std::string> keys{};
    std::map<CounterpartyKey, ExchangedInvoices> counterparties{};

    bool operator==(const OwnBusinesses&) const = default;
};

}  // namespace vantoli

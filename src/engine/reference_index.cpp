#include "engine/reference_index.h"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>

#include "engine/proposals.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// SQLite's instr() steps through text by whole UTF-8 characters, so it never
// finds a needle that starts with a continuation byte, where a search of the
// bytes would; such a path (and the empty one, found everywhere) is left to
// the table.
bool searchable_by_bytes(std::string_view path) {
    if (path.empty()) return false;
    const auto first = static_cast<unsigned char>(path.front());
    return (first & 0xC0) != 0x80;
}

// The ids of `from` not in `other`; both ascending.
std::vector<uint32_t> missing_from(const std::vector<uint32_t>& from, const std::vector<uint32_t>& other) {
    std::vector<uint32_t> missing;
    std::ranges::set_difference(from, other, std::back_inserter(missing));
    return missing;
}

// The paths searched for in the stored texts, each by its index; none when
// so few that each is looked up on its own.
std::unordered_map<std::string, uint32_t> expected_paths(std::vector<std::string> paths) {
    std::unordered_map<std::string, uint32_t> expected;
    // A few paths are each looked up through the full-text index, which
    // reads the texts that may hold them and no others.
    if (paths.size() <= ReferenceIndex::LOOKED_UP_ONE_BY_ONE) return expected;
    for (std::string& path : paths) {
        if (!searchable_by_bytes(path)) continue;
        const auto next = static_cast<uint32_t>(expected.size());
        expected.try_emplace(std::move(path), next);
    }
    return expected;
}

std::vector<std::string> patterns_of(const std::unordered_map<std::string, uint32_t>& expected) {
    std::vector<std::string> patterns(expected.size());
    for (const auto& [path, index] : expected) patterns[index] = path;
    return patterns;
}

}  // namespace

ReferencePatterns::ReferencePatterns(std::vector<std::string> paths)
    : m_paths(std::move(paths)), m_expected(expected_paths(m_paths)) {
    if (!m_expected.empty()) m_automaton.emplace(patterns_of(m_expected));
}

void ReferenceIndex::expect(ReferencePatterns patterns) {
    expect(std::vector<std::string>());
    m_expected = std::move(patterns.m_expected);
    m_automaton = std::move(patterns.m_automaton);
}

void ReferenceIndex::expect(std::vector<std::string> paths) {
    m_expected.clear();
    m_automaton.reset();
    m_read = false;
    m_mentioned_by.clear();
    m_rows.clear();
    m_seen_in.clear();
    m_expected = expected_paths(std::move(paths));
}

Result<void> ReferenceIndex::read_stored_texts() {
    if (!m_automaton) m_automaton.emplace(patterns_of(m_expected));
    m_mentioned_by.assign(m_expected.size(), {});
    m_seen_in.assign(m_expected.size(), 0);
    m_rows.clear();

    auto read = [&]() -> Result<void> {
        // In the table's own order, the order of find_referencing_files' scan.
        auto rows = VTL_TRY(m_db.query("SELECT id, path, text FROM files WHERE text IS NOT NULL ORDER BY id"));
        std::string held;
        while (VTL_TRY(rows.step())) {
            std::optional<std::string_view> text = rows.text_view(2);
            if (!text) {  // a blob: instr() compares its bytes too
                held = rows.text(2);
                text = held;
            }
            std::vector<uint32_t> mentions = mentioned_in(*text);
            if (mentions.empty()) continue;
            const int64_t id = rows.int64(0);
            for (const uint32_t expected : mentions) m_mentioned_by[expected].push_back(id);
            m_rows.insert_or_assign(id, Mentioning{rows.text(1), std::move(mentions)});
        }
        return {};
    };
    if (auto done = read(); !done) {
        m_mentioned_by.clear();
        m_rows.clear();
        return fail(std::move(done).error().context("Could not read the stored document texts"));
    }
    m_read = true;
    return {};
}

std::vector<uint32_t> ReferenceIndex::mentioned_in(std::string_view text) {
    std::vector<uint32_t> mentions;
    const uint64_t scan = ++m_scans;
    m_automaton->for_each_match(text, [&](uint32_t expected) {
        if (m_seen_in[expected] == scan) return;
        m_seen_in[expected] = scan;
        mentions.push_back(expected);
    });
    std::ranges::sort(mentions);
    return mentions;
}

Result<std::vector<fs::path>> ReferenceIndex::find(std::string_view path) {
    const auto expected = m_expected.find(std::string(path));
    if (expected == m_expected.end()) return find_referencing_files(m_db, path);
    if (!m_read) VTL_TRY(read_stored_texts());

    std::vector<fs::path> found;
    size_t listed = 0;
    for (const int64_t id : m_mentioned_by[expected->second]) {
        if (listed == MAX_REFERENCING_FILES) break;
        const Mentioning& row = m_rows.at(id);
        if (row.path == path) continue;
        ++listed;
        fs::path candidate(row.path);
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) found.push_back(std::move(candidate));
    }
    return found;
}

void ReferenceIndex::note_text(int64_t id, std::string_view path, const std::optional<std::string>& text) {
    // Before the first reading, the reading itself will see what was written.
    if (!text || !m_read) return;
    std::vector<uint32_t> now = mentioned_in(*text);
    const auto row = m_rows.find(id);
    const std::vector<uint32_t> before = row == m_rows.end() ? std::vector<uint32_t>{} : row->second.expected;

    for (const uint32_t expected : missing_from(before, now)) {
        auto& ids = m_mentioned_by[expected];
        if (auto at = std::ranges::lower_bound(ids, id); at != ids.end() && *at == id) ids.erase(at);
    }
    for (const uint32_t expected : missing_from(now, before)) {
        auto& ids = m_mentioned_by[expected];
        ids.insert(std::ranges::lower_bound(ids, id), id);
    }
    if (now.empty()) {
        if (row != m_rows.end()) m_rows.erase(row);
    } else {
        m_rows.insert_or_assign(id, Mentioning{std::string(path), std::move(now)});
    }
}

}  // namespace vantoli

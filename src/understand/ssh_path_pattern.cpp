/*
 * Builds a path from known characters and holes of unknown text, and tells which real paths it may
 * stand for. The add calls grow one ordered list of pieces, and every question is answered from
 * that list. lexically_normal() returns a new pattern with "." and ".." resolved, which is where
 * the SlashOrNothing pieces come from. may_be() and may_lie_inside() both run the text through
 * states_after(), which follows all possible readings at once, and differ only in which end states
 * they accept.
 */
#include "understand/ssh_path_pattern.h"

#include <algorithm>

namespace vantoli {

PathPattern& PathPattern::add_text(std::string_view text) {
    for (const char c : text) m_pieces.push_back({Kind::Char, c});
    return *this;
}

PathPattern& PathPattern::add_hole(Hole hole) {
    const Kind kind = hole == Hole::Name ? Kind::AnyName : Kind::AnyText;
    // Two holes side by side stand for what the wider of them does.
    if (!m_pieces.empty() && m_pieces.back().kind != Kind::Char) {
        if (kind == Kind::AnyText) m_pieces.back().kind = Kind::AnyText;
        return *this;
    }
    m_pieces.push_back({kind, 0});
    return *this;
}

// Does not merge holes at the seam as add_hole() does, so two holes may end up side by side.
PathPattern& PathPattern::add(const PathPattern& more) {
    m_pieces.insert(m_pieces.end(), more.m_pieces.begin(), more.m_pieces.end());
    return *this;
}

bool PathPattern::has_holes() const {
    return std::ranges::any_of(m_pieces, [](const Piece& piece) { return piece.kind != Kind::Char; });
}

bool PathPattern::spans_folders() const {
    return std::ranges::any_of(
        m_pieces, [](const Piece& piece) { return piece.kind == Kind::AnyText || piece.kind == Kind::SlashOrNothing; });
}

// A pattern that opens with a hole is not absolute, even though the hole may stand for text
// starting with "/".
bool PathPattern::absolute() const {
    return !m_pieces.empty() && m_pieces.front().kind == Kind::Char && m_pieces.front().c == '/';
}

bool PathPattern::starts_with_hole() const { return !m_pieces.empty() && m_pieces.front().kind != Kind::Char; }

// An empty pattern gives an empty string; nullopt means that a hole leaves the text open.
std::optional<std::string> PathPattern::text() const {
    std::string text;
    for (const Piece& piece : m_pieces) {
        if (piece.kind != Kind::Char) return std::nullopt;
        text += piece.c;
    }
    return text;
}

// A run of adjacent holes counts as one gap, so the result has one text more than there are gaps.
// A hole at either end gives an empty text there: "id", hole, ".pub", hole gives "id", ".pub" and
// "".
std::vector<std::string> PathPattern::texts_between_holes() const {
    std::vector<std::string> texts(1);
    bool in_hole = false;
    for (const Piece& piece : m_pieces) {
        if (piece.kind != Kind::Char) {
            in_hole = true;
            continue;
        }
        if (in_hole) texts.emplace_back();
        in_hole = false;
        texts.back() += piece.c;
    }
    if (in_hole) texts.emplace_back();
    return texts;
}

bool PathPattern::has_name_hole() const {
    return std::ranges::any_of(m_pieces, [](const Piece& piece) { return piece.kind == Kind::AnyName; });
}

PathPattern PathPattern::lexically_normal() const {
    struct Component {
        std::vector<Piece> pieces;
        // Such a component has no pieces of its own and is written out as SlashOrNothing followed
        // by AnyText.
        bool any_folders = false;  // what ".." left of a component with a Text hole
    };
    const auto is_dots = [](const std::vector<Piece>& pieces, size_t count) {
        return pieces.size() == count && std::ranges::all_of(pieces, [](const Piece& piece) {
                   return piece == Piece{Kind::Char, '.'};
               });
    };
    const auto spans_folders = [](const Component& component) {
        return component.any_folders || std::ranges::any_of(component.pieces, [](const Piece& piece) {
                   return piece.kind == Kind::AnyText || piece.kind == Kind::SlashOrNothing;
               });
    };

    const bool rooted = absolute();
    std::vector<Component> kept;
    std::vector<Piece> current;
    const auto end_component = [&] {
        std::vector<Piece> pieces = std::move(current);
        current.clear();
        // Drops what "//", a trailing "/" and "." leave behind.
        if (pieces.empty() || is_dots(pieces, 1)) return;
        if (!is_dots(pieces, 2)) {
            kept.push_back({std::move(pieces), false});
            return;
        }
        if (!kept.empty() && !(is_dots(kept.back().pieces, 2) && !kept.back().any_folders)) {
            // A Text hole may hold several folders, so ".." takes away only the last of them and
            // an unknown number remain. "/a/", Text hole, "/../b" may therefore be "/a/b" as well
            // as "/a/x/b".
            if (spans_folders(kept.back())) {
                kept.back() = Component{{}, true};
            } else {
                kept.pop_back();
            }
            return;
        }
        // ".." at the root is the root; one at the start of a relative path stays.
        if (kept.empty() && rooted) return;
        kept.push_back({std::move(pieces), false});
    };
    for (const Piece& piece : m_pieces) {
        if (piece == Piece{Kind::Char, '/'}) {
            end_component();
        } else {
            current.push_back(piece);
        }
    }
    // The last component has no "/" after it to end it.
    end_component();

    PathPattern normal;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (kept[i].any_folders) {
            // The two pieces belong together: close() skips both or neither, so after "/a" the
            // hole can stand for "" or "/x" but never turn "/a" into "/ax".
            normal.m_pieces.push_back({Kind::SlashOrNothing, 0});
            normal.m_pieces.push_back({Kind::AnyText, 0});
            continue;
        }
        if (rooted || i > 0) normal.m_pieces.push_back({Kind::Char, '/'});
        normal.m_pieces.insert(normal.m_pieces.end(), kept[i].pieces.begin(), kept[i].pieces.end());
    }
    if (kept.empty() && rooted) normal.m_pieces.push_back({Kind::Char, '/'});
    return normal;
}

// With a hole that can cross folders, the last known character must belong to a name. Text hole
// then ".pub" is specific; "/home/" then Text hole is not, as it could be anything below that
// folder.
bool PathPattern::specific() const {
    if (!spans_folders()) return !m_pieces.empty();
    for (auto piece = m_pieces.rbegin(); piece != m_pieces.rend(); ++piece) {
        if (piece->kind == Kind::SlashOrNothing) return false;
        if (piece->kind != Kind::Char) continue;
        return piece->c != '/';
    }
    return false;
}

// Position i has two states: 2 * i, and 2 * i + 1 when the last character was read by a hole that
// crosses folders. Skipping a hole reads nothing, so it keeps that mark.
void PathPattern::close(std::vector<uint8_t>& states) const {
    // Every hole may stand for nothing; the moves go forward only, so one
    // sweep in order reaches every state.
    for (size_t i = 0; i < m_pieces.size(); ++i) {
        for (size_t wide = 0; wide < 2; ++wide) {
            if (!states[2 * i + wide]) continue;
            switch (m_pieces[i].kind) {
                case Kind::AnyName:
                case Kind::AnyText:
                    states[2 * (i + 1) + wide] = 1;
                    break;
                case Kind::SlashOrNothing:
                    // Without its slash the AnyText after it must be empty too, hence two pieces
                    // on. This relies on SlashOrNothing always being followed by another piece.
                    states[2 * (i + 2) + wide] = 1;
                    break;
                case Kind::Char:
                    break;
            }
        }
    }
}

// Returns the states reachable once all of the text is read, or an empty vector as soon as no
// reading fits. Keeping every reading side by side avoids backtracking, so the work grows with
// text length times piece count.
std::vector<uint8_t> PathPattern::states_after(std::string_view text) const {
    const size_t n = m_pieces.size();
    std::vector<uint8_t> states(2 * (n + 1), 0);
    std::vector<uint8_t> next(states.size(), 0);
    states[0] = 1;
    close(states);
    for (const char c : text) {
        std::ranges::fill(next, 0);
        bool any = false;
        for (size_t i = 0; i < n; ++i) {
            for (size_t wide = 0; wide < 2; ++wide) {
                if (!states[2 * i + wide]) continue;
                const Piece& piece = m_pieces[i];
                switch (piece.kind) {
                    case Kind::Char:
                        if (piece.c == c) next[2 * (i + 1)] = any = true;
                        break;
                    case Kind::AnyName:
                        // A hole stays at its own position to read more; close() adds the state
                        // that has moved past it.
                        if (c != '/') next[2 * i] = any = true;
                        break;
                    case Kind::AnyText:
                        next[2 * i + 1] = any = true;
                        break;
                    case Kind::SlashOrNothing:
                        if (c == '/') next[2 * (i + 1) + 1] = any = true;
                        break;
                }
            }
        }
        if (!any) return {};
        close(next);
        states.swap(next);
    }
    return states;
}

bool PathPattern::may_be(std::string_view path) const {
    const std::vector<uint8_t> states = states_after(path);
    const size_t end = 2 * m_pieces.size();
    return !states.empty() && (states[end] || states[end + 1]);
}

// Expects a folder without a trailing "/", since the separator must still be ahead in the pattern.
// The folder itself counts as inside.
bool PathPattern::may_lie_inside(std::string_view folder) const {
    // Everything lies inside the root.
    if (folder == "/") return absolute() || starts_with_hole();
    const std::vector<uint8_t> states = states_after(folder);
    if (states.empty()) return false;
    const size_t end = 2 * m_pieces.size();
    if (states[end] || states[end + 1]) return true;
    for (size_t i = 0; i < m_pieces.size(); ++i) {
        // Read to the folder's end by a character of its own or a Name hole.
        if (!states[2 * i]) continue;
        const Piece& piece = m_pieces[i];
        // The next piece must be able to supply a "/", so "/a/bc" does not lie inside "/a/b".
        if (piece == Piece{Kind::Char, '/'} || piece.kind == Kind::AnyText || piece.kind == Kind::SlashOrNothing)
            return true;
    }
    return false;
}

}  // namespace vantoli

// A path as an SSH configuration line or a shell command names it, spelled
// out as far as this program can know it. What the SSH client or the shell
// fills in from something unknown here (the host a connection is for, a
// variable unset in this program's environment) is a hole that stands for
// anything it could be, so that a key such a line may name is taken as
// named.
//
// Usage:
//     PathPattern named;
//     named.add_text(home.native()).add_text("/keys/id_").add_hole(PathPattern::Hole::Name);
//     named = named.lexically_normal();
//     if (named.specific() && named.may_lie_inside("/home/ann/keys")) ...
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoli {

class PathPattern {
public:
    enum class Hole : uint8_t {
        Name,  // any text without "/": a host name, a port, a user name
        Text,  // any text at all, "/" included: a variable unset here
    };

    PathPattern& add_text(std::string_view text);
    PathPattern& add_hole(Hole hole);
    PathPattern& add(const PathPattern& more);

    bool empty() const { return m_pieces.empty(); }
    bool has_holes() const;
    // Holds a Text hole: it may stand for paths in folders it does not name.
    bool spans_folders() const;
    // Begins with "/".
    bool absolute() const;
    // Begins with a hole, so that it may be absolute or not.
    bool starts_with_hole() const;
    // The path itself when it has no holes.
    std::optional<std::string> text() const;
    // Its text between the holes: what comes before the first (empty when it
    // begins with one), what stands between each two that are not side by
    // side, and what comes after the last (empty when it ends with one).
    std::vector<std::string> texts_between_holes() const;
    // Holds a Name hole.
    bool has_name_hole() const;

    // Written again as the client resolves it before opening, lexically:
    // empty and "." components dropped, ".." taking back the component
    // before it (at the root it stays there). A component holding a Text
    // hole may be several, so what ".." leaves of it is any folders or none.
    PathPattern lexically_normal() const;

    // Whether its last component holds a character of its own. One that
    // does not but may span folders ("${NAME}" or "keys/${NAME}" with NAME
    // unset) stands for nearly every path, which says nothing of any.
    bool specific() const;

    // Whether a path it stands for may be `path` (absolute and lexically
    // normal, as every path below).
    bool may_be(std::string_view path) const;
    // Whether a path it stands for may be `folder` or lie inside it,
    // component by component. Where only a Text hole could reach to the end
    // of `folder`, nothing tells that the folder is meant: that counts as no.
    bool may_lie_inside(std::string_view folder) const;

    // Patterns alike hold the same pieces; any order tells them apart.
    auto operator<=>(const PathPattern&) const = default;

private:
    enum class Kind : uint8_t {
        Char,
        AnyName,
        AnyText,
        // Nothing, or "/" and then the AnyText that always follows it: the
        // folders or none that ".." leaves of a component with a Text hole.
        SlashOrNothing,
    };
    struct Piece {
        Kind kind = Kind::Char;
        char c = 0;

        auto operator<=>(const Piece&) const = default;
    };

    // The states the pattern can be in once `text` is read: two flags per
    // piece (and one past the last), the second for "the last character
    // was read by a Text hole". Empty when none is left.
    std::vector<uint8_t> states_after(std::string_view text) const;
    void close(std::vector<uint8_t>& states) const;

    std::vector<Piece> m_pieces;
};

}  // namespace vantoli

#include "understand/ssh_key_use.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "understand/reads.h"
#include "understand/shared_readings.h"
#include "understand/ssh_path_pattern.h"

namespace vantoli {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> HISTORY_FILES{
    ".zsh_history",
    ".bash_history",
    ".local/share/fish/fish_history",
    ".local/share/powershell/PSReadLine/ConsoleHost_history.txt",
};

// The configuration files read, to the depth of includes the client itself
// allows and no more files than this in all.
constexpr size_t MAX_INCLUDE_DEPTH = 16;
constexpr size_t MAX_CONFIG_FILES = 256;
// A value naming hosts by "%h" with more spellings than this (several hosts
// each with several names) takes the host for unknown instead.
constexpr size_t MAX_SPELLINGS = 64;
// Of the shell histories' words, the last this many distinct paths named
// whole and patterns (words with a variable unset here) are kept.
constexpr size_t MAX_HISTORY_PATHS = 50'000;
constexpr size_t MAX_HISTORY_PATTERNS = 4'096;

using Hole = PathPattern::Hole;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The lines of a text, split at line feeds.
template <typename Each>
void for_each_line(std::string_view text, Each&& each) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (each(line)) return;
    }
}

// The words of a configuration line's value, as the client splits them: at
// blanks outside double or single quotes, the quotes dropped; "\" before a
// quote, a "\" or (outside quotes) a blank stands for that character; a
// word that starts with "#" ends the line.
std::vector<std::string> config_words(std::string_view text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (true) {
        while (at < text.size() && is_blank(text[at])) ++at;
        if (at >= text.size() || text[at] == '#') break;
        std::string word;
        char quote = 0;
        for (; at < text.size(); ++at) {
            const char c = text[at];
            if (c == '\\' && at + 1 < text.size()) {
                const char next = text[at + 1];
                if (next == '\'' || next == '"' || next == '\\' || (quote == 0 && next == ' ')) {
                    word += next;
                    ++at;
                    continue;
                }
            } else if (quote == 0 && is_blank(c)) {
                break;
            } else if (quote == 0 && (c == '"' || c == '\'')) {
                quote = c;
                continue;
            } else if (quote != 0 && c == quote) {
                quote = 0;
                continue;
            }
            word += c;
        }
        words.push_back(std::move(word));
    }
    return words;
}

struct ConfigLine {
    std::string keyword;  // lower-cased
    std::vector<std::string> words;
};

// A configuration line as the client reads it: "IdentityFile ~/k",
// "identityfile=~/k", "IdentityFile = ~/k" and "IdentityFile \"~/k\"" all
// name ~/k (blanks and one "=" stand between keyword and value). None for a
// comment or an empty line.
std::optional<ConfigLine> config_line(std::string_view raw) {
    std::string_view line = raw;
    while (!line.empty() && (is_blank(line.back()) || line.back() == '\r' || line.back() == '\f'))
        line.remove_suffix(1);
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') return std::nullopt;
    const size_t end = std::min(line.find_first_of(" \t=\""), line.size());
    ConfigLine read{ascii_lower(line.substr(0, end)), {}};
    size_t at = end;
    const bool equals = at < line.size() && line[at] == '=';
    if (equals) ++at;
    while (at < line.size() && is_blank(line[at])) ++at;
    if (!equals && at < line.size() && line[at] == '=') {
        ++at;
        while (at < line.size() && is_blank(line[at])) ++at;
    }
    read.words = config_words(line.substr(at));
    return read;
}

// The hosts the lines of a block apply to: the names of a Host line when
// each is a plain name (negated ones left out), else any host at all (the
// lines before the first Host line, a Match block, a name with a wildcard).
struct Hosts {
    std::vector<std::string> names;
    bool any = true;
};

Hosts hosts_of(const std::vector<std::string>& patterns) {
    Hosts hosts{{}, false};
    for (const std::string& pattern : patterns) {
        if (pattern.starts_with('!')) continue;
        if (pattern.find_first_of("*?") != std::string::npos) return Hosts{};
        hosts.names.push_back(pattern);
    }
    if (hosts.names.empty()) return Hosts{};
    return hosts;
}

// A file an IdentityFile or CertificateFile line names, with the block it stands in.
struct NamedFile {
    std::string value;
    size_t block = 0;
};

// What the configuration files say that bears on the files they name.
struct SshConfig {
    std::vector<Hosts> blocks{Hosts{}};  // the first: the lines before any Host or Match line
    std::vector<NamedFile> files;
    std::vector<std::string> host_names;   // every HostName value
    std::vector<std::string> key_aliases;  // every HostKeyAlias value
    // CanonicalizeHostname is on somewhere: "%h" may be a name no line holds.
    bool canonical = false;
    size_t files_read = 0;
};

// `text` with a leading "~" (alone or before "/") or "~login" of this
// user's own login read as the home folder; none when it names another
// user's home, which holds none of this user's files.
std::optional<std::string> with_home(std::string_view text, const PassContext& context) {
    if (!text.starts_with('~')) return std::string(text);
    const size_t slash = text.find('/');
    const std::string_view login = text.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    if (!login.empty() && login != context.account.user) return std::nullopt;
    return context.home.native() + std::string(slash == std::string_view::npos ? "" : text.substr(slash));
}

void read_config(const fs::path& file, size_t block, size_t depth, const PassContext& context, Reads& reads,
                 SshConfig& config);

// The files an Include pattern names: relative to ~/.ssh unless it starts
// with "/" or "~", glob wildcards in any component matched against the
// entries of the folders before it, in name order as the client expands them.
std::vector<fs::path> included_files(std::string_view pattern, const PassContext& context, Reads& reads) {
    const auto expanded = with_home(pattern, context);
    if (!expanded) return {};
    const fs::path written =
        expanded->starts_with('/') ? fs::path(*expanded) : context.home / ".ssh" / fs::path(*expanded);
    std::vector<fs::path> found{written.root_path()};
    for (const fs::path& component : written.relative_path()) {
        const std::string& part = component.native();
        std::vector<fs::path> next;
        if (part.find_first_of("*?[") == std::string::npos) {
            for (const fs::path& folder : found) next.push_back(folder / part);
        } else {
            for (const fs::path& folder : found) {
                std::vector<fs::path> matched;
                for (const ListedEntry& entry : reads.list(folder))
                    if (::fnmatch(part.c_str(), entry.name.c_str(), FNM_PERIOD) == 0) matched.push_back(entry.path);
                std::ranges::sort(matched);
                next.insert(next.end(), matched.begin(), matched.end());
            }
        }
        if (next.size() > MAX_CONFIG_FILES) next.resize(MAX_CONFIG_FILES);
        found = std::move(next);
    }
    return found;
}

// The lines of one configuration file, in the block `block` until a Host or
// Match line of its own; an Include reads the files it names where it
// stands, in the block it stands in, as the client does.
void read_config(const fs::path& file, size_t block, size_t depth, const PassContext& context, Reads& reads,
                 SshConfig& config) {
    if (config.files_read >= MAX_CONFIG_FILES) return;
    ++config.files_read;
    const std::string text = reads.text_head(file);
    size_t current = block;
    for_each_line(text, [&](std::string_view raw) {
        const auto line = config_line(raw);
        if (!line) return false;
        const std::string& keyword = line->keyword;
        const std::vector<std::string>& words = line->words;
        if (keyword == "host" || keyword == "match") {
            config.blocks.push_back(keyword == "host" ? hosts_of(words) : Hosts{});
            current = config.blocks.size() - 1;
        } else if (keyword == "include") {
            if (depth >= MAX_INCLUDE_DEPTH) return false;
            for (const std::string& pattern : words)
                for (const fs::path& included : included_files(pattern, context, reads))
                    read_config(included, current, depth + 1, context, reads, config);
        } else if (words.empty() || words.front().empty()) {
            return false;
        } else if (keyword == "identityfile" || keyword == "certificatefile") {
            config.files.push_back({words.front(), current});
        } else if (keyword == "hostname") {
            config.host_names.push_back(words.front());
        } else if (keyword == "hostkeyalias") {
            config.key_aliases.push_back(words.front());
        } else if (keyword == "canonicalizehostname") {
            const std::string value = ascii_lower(words.front());
            if (value == "yes" || value == "always") config.canonical = true;
        }
        return false;
    });
}

// The user's config, each file it includes where the Include stands, then
// the files of ~/.ssh/config.d.
SshConfig read_ssh_config(const PassContext& context, Reads& reads) {
    SshConfig config;
    read_config(context.home / ".ssh" / "config", 0, 0, context, reads, config);
    for (const ListedEntry& entry : reads.list(context.home / ".ssh" / "config.d"))
        read_config(entry.path, 0, 1, context, reads, config);
    return config;
}

// The readings the keys of a pass share, for this many homes and accounts
// at once (the program's own, and one a test or a preview asks about).
constexpr size_t SHARED_SCOPES = 2;

// What the shared readings depend on besides what they read.
std::string scope_of(const PassContext& context) { return context.home.native() + '\0' + context.account.user; }

// The SSH configuration, read once for every key while its files are unchanged.
std::shared_ptr<const SshConfig> shared_ssh_config(const PassContext& context, Reads& reads) {
    static SharedReadings<SshConfig> configs(SHARED_SCOPES);
    return configs.get(scope_of(context), context, reads, [&](Reads& own) { return read_ssh_config(context, own); });
}

// A HostName value for the host `host`: "%h" is that host, "%%" a "%".
std::string host_name_for(std::string_view value, std::string_view host) {
    std::string name;
    for (size_t at = 0; at < value.size(); ++at) {
        if (value[at] == '%' && at + 1 < value.size() && (value[at + 1] == 'h' || value[at + 1] == '%')) {
            if (value[++at] == 'h') {
                name += host;
            } else {
                name += '%';
            }
            continue;
        }
        name += value[at];
    }
    return name;
}

// What "%h" (the host connected to, after HostName, lower-cased), "%n" (the
// host as typed) or "%k" (the host key alias, else the host as typed) may
// be in a block: every name it may take, or nothing when it may be any.
std::vector<std::string> host_spellings(char token, const Hosts& hosts, const SshConfig& config) {
    if (hosts.any || (token == 'h' && config.canonical)) return {};
    std::vector<std::string> spellings;
    for (const std::string& name : hosts.names) {
        spellings.push_back(ascii_lower(name));
        if (token == 'h') {
            for (const std::string& value : config.host_names)
                spellings.push_back(ascii_lower(host_name_for(value, name)));
        } else {
            spellings.push_back(name);
        }
    }
    if (token == 'k') spellings.insert(spellings.end(), config.key_aliases.begin(), config.key_aliases.end());
    std::ranges::sort(spellings);
    spellings.erase(std::unique(spellings.begin(), spellings.end()), spellings.end());
    return spellings;
}

// The ways a value may be spelled out once its tokens are.
class Spellings {
public:
    void text(std::string_view text) {
        if (text.empty()) return;
        for (PathPattern& spelling : m_all) spelling.add_text(text);
    }
    void hole(Hole hole) {
        for (PathPattern& spelling : m_all) spelling.add_hole(hole);
    }
    // One of `choices`; any name when there are none, or too many to spell out.
    void one_of(const std::vector<std::string>& choices) {
        if (choices.empty() || m_all.size() * choices.size() > MAX_SPELLINGS) {
            hole(Hole::Name);
            return;
        }
        std::vector<PathPattern> next;
        for (const PathPattern& spelling : m_all)
            for (const std::string& choice : choices) next.push_back(PathPattern(spelling).add_text(choice));
        m_all = std::move(next);
    }
    std::vector<PathPattern>& all() { return m_all; }

private:
    std::vector<PathPattern> m_all{PathPattern{}};
};

// The paths an IdentityFile or CertificateFile value in a block may name,
// spelled out as the client does: "~" first, then the tokens of ssh_config
// and "${NAME}" from the environment, in one sweep; a relative path taken
// from the home folder (where a terminal starts) and from ~/.ssh; ".."
// resolved lexically. A token whose value cannot be known here is a hole.
// The spellings without one are added to `written` as they stand, for the
// system to resolve.
std::vector<PathPattern> named_paths(const std::string& value, const Hosts& hosts, const SshConfig& config,
                                     const PassContext& context, Reads& reads, std::vector<std::string>& written) {
    const auto text = with_home(value, context);
    if (!text) return {};
    Spellings spellings;
    std::string literal;
    const auto known = [&](const std::string& part) {
        if (part.empty()) {
            spellings.text(literal);
            literal.clear();
            spellings.hole(Hole::Name);
        } else {
            literal += part;
        }
    };
    for (size_t at = 0; at < text->size(); ++at) {
        const char c = (*text)[at];
        if (c == '%' && at + 1 < text->size()) {
            const char token = (*text)[++at];
            switch (token) {
                case '%':
                    literal += '%';
                    break;
                case 'd':
                    known(context.home.native());
                    break;
                case 'u':
                    known(context.account.user);
                    break;
                case 'i':
                case 'U':
                    known(context.account.user_id);
                    break;
                case 'l':
                    known(context.account.host);
                    break;
                case 'L':
                    known(context.account.short_host);
                    break;
                case 'h':
                case 'n':
                case 'k':
                    spellings.text(literal);
                    literal.clear();
                    spellings.one_of(host_spellings(token, hosts, config));
                    break;
                default:  // the port, the remote user, the connection's hash...
                    spellings.text(literal);
                    literal.clear();
                    spellings.hole(Hole::Name);
                    break;
            }
            continue;
        }
        if (c == '$' && at + 1 < text->size() && (*text)[at + 1] == '{') {
            const size_t close = text->find('}', at + 2);
            if (close != std::string::npos && close > at + 2) {
                const std::string name = text->substr(at + 2, close - at - 2);
                if (auto set = reads.environment(context, name)) {
                    literal += *set;
                } else {
                    spellings.text(literal);
                    literal.clear();
                    spellings.hole(Hole::Text);
                }
                at = close;
                continue;
            }
        }
        literal += c;
    }
    spellings.text(literal);

    std::vector<PathPattern> named;
    const auto keep = [&](const PathPattern& spelling) {
        if (auto text = spelling.text()) written.push_back(std::move(*text));
        PathPattern normal = spelling.lexically_normal();
        if (normal.specific()) named.push_back(std::move(normal));
    };
    for (const PathPattern& spelling : spellings.all()) {
        if (spelling.absolute() || spelling.starts_with_hole()) {
            keep(spelling);
            continue;
        }
        for (const fs::path& base : {context.home / ".ssh", context.home})
            keep(PathPattern().add_text(base.native()).add_text("/").add(spelling));
    }
    return named;
}

// A path as text, lexically normal and without a trailing "/".
std::string normal_text(const fs::path& path) {
    std::string text = path.lexically_normal().native();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

// The private half of a key pair's "id.pub" or "id-cert.pub"; none for any
// other name.
std::optional<std::string> private_half(std::string_view path) {
    for (const std::string_view suffix : {std::string_view("-cert.pub"), std::string_view(".pub")}) {
        if (!path.ends_with(suffix)) continue;
        const std::string_view stem = path.substr(0, path.size() - suffix.size());
        if (stem.empty() || stem.ends_with('/')) return std::nullopt;
        return std::string(stem);
    }
    return std::nullopt;
}

// The other files of the key pair `path` is a half of, as the client pairs
// them: "id" with "id.pub" and "id-cert.pub".
std::vector<std::string> other_halves(const std::string& path) {
    const std::string stem = private_half(path).value_or(path);
    std::vector<std::string> halves;
    if (stem.empty() || stem.ends_with('/')) return halves;
    for (std::string half : {stem, stem + ".pub", stem + "-cert.pub"})
        if (half != path) halves.push_back(std::move(half));
    return halves;
}

// The components of a path, empty and "." ones dropped (a trailing separator
// adds none).
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> parts;
    for (const fs::path& part : path) {
        const std::string& text = part.native();
        if (!text.empty() && text != ".") {
            parts.push_back(text);
        }
    }
    return parts;
}

// `path` relative to `home` with "/" between components; empty when it is
// not below the home folder.
std::string relative_to_home(const fs::path& path, const fs::path& home) {
    const std::vector<std::string> home_parts = components(home);
    const std::vector<std::string> parts = components(path);
    if (home_parts.empty() || parts.size() <= home_parts.size() ||
        !std::equal(home_parts.begin(), home_parts.end(), parts.begin())) {
        return {};
    }
    std::string relative;
    for (size_t i = home_parts.size(); i < parts.size(); ++i) {
        if (!relative.empty()) {
            relative += '/';
        }
        relative += parts[i];
    }
    return relative;
}

// Lower-cased, with "\" read as "/", as history lines are compared.
std::string history_form(std::string_view text) {
    // Most lines are ASCII, whose lowering needs no tables.
    if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string form(text);
        for (char& c : form) c = c == '\\' ? '/' : (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
        return form;
    }
    std::string slashed(text);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return to_lower(slashed);
}

// What a history line is searched for to find a path: the path as written,
// relative to the home folder (two or more components only: a single folder
// name, "keys", is too common a word to mean this folder) and as "~/...".
struct Needles {
    std::string absolute;
    std::string relative;
    std::string tilde;
    bool search_relative = false;

    Needles(const std::string& path, const fs::path& home)
        : absolute(history_form(path)),
          relative(history_form(relative_to_home(path, home))),
          tilde(relative.empty() ? std::string() : "~/" + relative),
          search_relative(relative.find('/') != std::string::npos) {}

    // Whether a line of `lines` (anything that answers holds(form)) holds one of them.
    template <typename Lines>
    bool found_in(const Lines& lines) const {
        return lines.holds(absolute) || (!tilde.empty() && lines.holds(tilde)) ||
               (search_relative && lines.holds(relative));
    }
};

// Whether the shell would make another path of something in the line: a
// variable, "~login", a "." or ".." component, the SSH client's "%d" or "%u".
bool shell_would_expand(std::string_view line) {
    if (line.find('$') != std::string_view::npos || line.find("/.") != std::string_view::npos ||
        line.find("%d") != std::string_view::npos || line.find("%u") != std::string_view::npos)
        return true;
    for (size_t at = line.find('~'); at != std::string_view::npos && at + 1 < line.size();
         at = line.find('~', at + 1)) {
        const auto next = static_cast<unsigned char>(line[at + 1]);
        if (std::isalnum(next) || next == '_') return true;
    }
    return false;
}

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A history line with its words spelled out as the shell would: the words
// it knows as text (in the history form), the ones holding a variable unset
// here as patterns.
struct SpelledLine {
    std::string text;
    std::vector<PathPattern> patterns;
    std::vector<std::string> words;  // with `form` as_written: each word known whole, as it stands
};

std::string as_written(std::string_view path) { return std::string(path); }

SpelledLine spell_out(std::string_view line, const PassContext& context, Reads& reads,
                      std::string (*form)(std::string_view) = history_form) {
    SpelledLine spelled;
    const auto ends_word = [](char c) {
        return is_blank(c) || c == ';' || c == '|' || c == '&' || c == '(' || c == ')' || c == '<' || c == '>' ||
               c == '`' || c == '\r';
    };
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && ends_word(line[at])) ++at;
        if (at >= line.size()) break;
        PathPattern word;
        std::string literal;
        const auto flush = [&] {
            word.add_text(form(literal));
            literal.clear();
        };
        char quote = 0;
        // "~" counts at the start of a word and after "=" or ":" (an
        // assignment, an option's value, a list of folders).
        bool tilde_here = true;
        for (; at < line.size(); ++at) {
            const char c = line[at];
            if (quote == 0 && ends_word(c)) break;
            const bool tilde_allowed = tilde_here;
            tilde_here = false;
            if (quote == 0 && (c == '"' || c == '\'')) {
                quote = c;
                continue;
            }
            if (quote != 0 && c == quote) {
                quote = 0;
                continue;
            }
            if (quote == '\'') {
                literal += c;
                continue;
            }
            if (quote == 0 && tilde_allowed && c == '~') {
                size_t end = at + 1;
                while (end < line.size() && (is_name_char(line[end]) || line[end] == '.' || line[end] == '-')) ++end;
                const std::string_view login = line.substr(at + 1, end - at - 1);
                const bool ends_here = end >= line.size() || line[end] == '/' || ends_word(line[end]);
                if (ends_here && (login.empty() || login == context.account.user)) {
                    literal += context.home.native();
                    at = end - 1;
                    continue;
                }
            }
            if (c == '$' && at + 1 < line.size()) {
                std::optional<std::string> name;
                size_t end = at + 1;
                if (line[end] == '{') {
                    const size_t close = line.find('}', end + 1);
                    if (close != std::string_view::npos) {
                        const std::string_view inside = line.substr(end + 1, close - end - 1);
                        end = close + 1;
                        // "${NAME:-other}" and the like: what it stands for is not known here.
                        name = std::ranges::all_of(inside, is_name_char) && !inside.empty() ? std::string(inside) : "";
                    }
                } else if (is_name_char(line[end]) && !std::isdigit(static_cast<unsigned char>(line[end]))) {
                    while (end < line.size() && is_name_char(line[end])) ++end;
                    name = std::string(line.substr(at + 1, end - at - 1));
                }
                if (name) {
                    const auto set = name->empty() ? std::nullopt : reads.environment_among_many(context, *name);
                    if (set) {
                        literal += *set;
                    } else {
                        flush();
                        word.add_hole(Hole::Text);
                    }
                    at = end - 1;
                    continue;
                }
            }
            if (c == '%' && at + 1 < line.size() && (line[at + 1] == 'd' || line[at + 1] == 'u')) {
                literal += line[at + 1] == 'd' ? context.home.native() : context.account.user;
                ++at;
                continue;
            }
            if (quote == 0 && (c == '=' || c == ':')) tilde_here = true;
            literal += c;
        }
        flush();
        if (form == as_written) {
            if (auto text = word.text()) spelled.words.push_back(std::move(*text));
            continue;
        }
        const PathPattern normal = word.lexically_normal();
        if (const auto text = normal.text()) {
            spelled.text += *text;
            spelled.text += ' ';
        } else if (normal.specific() && (normal.absolute() || normal.starts_with_hole())) {
            spelled.patterns.push_back(normal);
        }
    }
    return spelled;
}

// Whether a pattern names `asked` or something inside it, or the other half
// of the key pair `asked` is. A pattern that may stand for paths in folders
// it does not name ("${NAME}/id" with NAME unset here) cannot tell a folder
// it reaches into: for one, the entries directly inside `asked` are asked
// about, listed once (in the form `spelled` gives them).
class UseQuestion {
public:
    UseQuestion(std::string asked, const fs::path& path, Reads& reads, std::string (*spelled)(std::string_view))
        : m_asked(std::move(asked)), m_path(path), m_reads(reads), m_spelled(spelled) {
        for (const std::string& half : other_halves(m_asked)) m_halves.push_back(m_spelled(half));
    }

    bool named_by(const PathPattern& named) {
        if (named.may_lie_inside(m_asked) || names_one_of(named, m_halves)) return true;
        if (!named.spans_folders()) return false;
        return names_one_of(named, entries());
    }

    const std::string& asked() const { return m_asked; }
    const std::vector<std::string>& halves() const { return m_halves; }
    // The entries directly inside the asked path, listed the first time they are asked for.
    const std::vector<std::string>& entries() {
        if (!m_entries) {
            m_entries.emplace();
            for (const ListedEntry& entry : m_reads.list(m_path)) m_entries->push_back(m_spelled(entry.path.native()));
        }
        return *m_entries;
    }

private:
    static bool names_one_of(const PathPattern& named, const std::vector<std::string>& paths) {
        return std::ranges::any_of(paths, [&](const std::string& path) { return named.may_be(path); });
    }

    std::string m_asked;
    const fs::path& m_path;
    Reads& m_reads;
    std::string (*m_spelled)(std::string_view);
    std::vector<std::string> m_halves;
    std::optional<std::vector<std::string>> m_entries;
};

// Whether a path a line names leads, through links, to the asked path or
// into it: the file it opens is the asked one (the same device and inode) or
// one of the other halves of its key pair is, or, for a folder asked, where
// it leads lies inside where the folder does. Only paths that are there are
// followed; what is not there opens nothing.
class WhereItLeads {
public:
    WhereItLeads(const fs::path& asked, const fs::path& home, Reads& reads)
        : m_asked(asked), m_home(home), m_reads(reads) {}

    bool reached_by(const std::string& named) {
        if (named.empty()) return false;
        // A relative name is taken from the home folder, where a terminal starts.
        const std::string path = named.starts_with('/') ? named : (m_home / named).native();
        if (!m_target) {
            const DiskStamp asked = m_reads.look(m_asked);
            m_target.emplace(Target{asked, asked.present && asked.folder ? m_reads.real_place(m_asked) : std::nullopt});
        }
        if (!m_target->stamp.present) return false;
        // The halves beside the name, and beside the key it leads to.
        std::vector<std::string> halves{path};
        for (std::string& half : other_halves(path)) halves.push_back(std::move(half));
        if (const auto real = m_reads.real_place(path); real && real->native() != path)
            for (std::string& half : other_halves(real->native())) halves.push_back(std::move(half));
        for (const std::string& half : halves) {
            const DiskStamp there = m_reads.look(half);
            if (!there.present) continue;
            if (!m_target->stamp.folder) {
                if (!there.folder && there.file.device == m_target->stamp.file.device &&
                    there.file.inode == m_target->stamp.file.inode)
                    return true;
                continue;
            }
            if (!m_target->real) return false;
            if (const auto real = m_reads.real_place(half); real && is_inside(*m_target->real, *real)) return true;
        }
        return false;
    }

private:
    struct Target {
        DiskStamp stamp;
        std::optional<fs::path> real;
    };
    const fs::path& m_asked;
    const fs::path& m_home;
    Reads& m_reads;
    std::optional<Target> m_target;
};

// Lines searched for the forms of a path. Every form holds a "/" (the path
// as written is absolute; "~/..." and a relative form of two components or
// more), so only the lines holding one are kept, and each "/" in them is
// found by the text that follows it: a path is looked up by what follows
// its first "/", then checked whole, rather than searched for line by line.
class SlashIndex {
public:
    void add_line(std::string_view line) {
        if (line.find('/') == std::string_view::npos) return;
        const size_t start = m_text.size();
        m_text += line;
        m_text += '\n';
        for (size_t at = line.find('/'); at != std::string_view::npos; at = line.find('/', at + 1))
            m_slashes.push_back(static_cast<uint32_t>(start + at));
    }

    // Room for the lines of `text` that hold a "/" or a "\\" (which the
    // history form makes one), whose lowering seldom changes their length.
    void make_room(std::string_view text) {
        const size_t slashes = size_t(std::ranges::count(text, '/') + std::ranges::count(text, '\\'));
        m_text.reserve(m_text.size() + text.size() + text.size() / 16);
        m_slashes.reserve(m_slashes.size() + slashes);
    }

    void finish() {
        std::ranges::sort(m_slashes, {}, [&](uint32_t at) { return following(at); });
        // Made smaller only when much is left over: that is one more copy.
        if (m_text.capacity() - m_text.size() > m_text.size() / 8) m_text.shrink_to_fit();
        if (m_slashes.capacity() - m_slashes.size() > m_slashes.size() / 8) m_slashes.shrink_to_fit();
    }

    // Whether a line holds `form` (which holds a "/" and no line break).
    bool holds(std::string_view form) const {
        const size_t slash = form.find('/');
        if (slash == std::string_view::npos || form.find('\n') != std::string_view::npos) return false;
        const std::string_view after = form.substr(slash + 1);
        const std::string_view key = after.substr(0, std::min(after.size(), KEY_BYTES));
        const auto found = std::ranges::equal_range(m_slashes, key, {},
                                                    [&](uint32_t at) { return following(at).substr(0, key.size()); });
        return std::ranges::any_of(
            found, [&](uint32_t at) { return at >= slash && m_text.compare(at - slash, form.size(), form) == 0; });
    }

    size_t bytes() const { return m_text.capacity() + m_slashes.capacity() * sizeof(uint32_t); }

private:
    // What a "/" is sorted by: this much of the text after it.
    static constexpr size_t KEY_BYTES = 64;

    std::string_view following(uint32_t at) const { return std::string_view(m_text).substr(at + 1, KEY_BYTES); }

    std::string m_text;  // the lines kept, each ended by a line feed
    std::vector<uint32_t> m_slashes;
};

// The patterns of the history's words, each found by what a path it may
// name ends with, so that a key is asked only of those that may name it and
// not of every word. Most such words are text, a variable unset here, then
// text ("$NOPE/dir/id_k3"). A path a pattern may be ends with the text after
// its last hole. A folder a pattern may name a path inside has its end read
// by the pattern's own text, before a "/" or a hole, or at the pattern's end:
// it is the text before the first hole up to there, or it ends with the text
// after another hole up to there. The patterns whose last piece is a hole,
// and those with a Name hole, are asked every time.
class PatternIndex {
public:
    explicit PatternIndex(std::vector<PathPattern> patterns) : m_patterns(std::move(patterns)) {
        for (uint32_t at = 0; at < m_patterns.size(); ++at) {
            const PathPattern& pattern = m_patterns[at];
            m_spans_folders = m_spans_folders || pattern.spans_folders();
            const std::vector<std::string> texts = pattern.texts_between_holes();
            if (pattern.has_name_hole() || texts.back().empty()) {
                m_always.push_back(at);
                continue;
            }
            m_ends[texts.back()].push_back(at);
            for (size_t run = 0; run < texts.size(); ++run)
                for (const std::string& part : parts_up_to_slashes(texts[run]))
                    (run == 0 ? m_folders : m_folder_ends)[part].push_back(at);
        }
        for (auto* index : {&m_ends, &m_folders, &m_folder_ends})
            for (auto& [text, found] : *index) found.erase(std::unique(found.begin(), found.end()), found.end());
    }

    bool empty() const { return m_patterns.empty(); }

    // Whether one of the patterns names what `question` asks about (UseQuestion::named_by).
    bool names(UseQuestion& question) const {
        // Everything lies inside the root.
        if (question.asked() == "/")
            return std::ranges::any_of(m_patterns, [&](const PathPattern& named) { return question.named_by(named); });
        std::vector<uint32_t> found = m_always;
        add_found(m_folders, question.asked(), found);
        add_ending(m_folder_ends, question.asked(), found);
        for (const std::string& half : question.halves()) add_ending(m_ends, half, found);
        if (asked_any(found, question)) return true;
        if (!m_spans_folders) return false;
        std::vector<uint32_t> more;
        for (const std::string& entry : question.entries()) add_ending(m_ends, entry, more);
        std::ranges::sort(found);
        std::erase_if(more, [&](uint32_t at) { return std::ranges::binary_search(found, at); });
        return asked_any(more, question);
    }

    size_t bytes() const {
        size_t bytes = m_patterns.capacity() * sizeof(PathPattern) + m_always.capacity() * sizeof(uint32_t);
        for (const auto* index : {&m_ends, &m_folders, &m_folder_ends})
            for (const auto& [text, found] : *index) bytes += text.capacity() + found.capacity() * sizeof(uint32_t);
        return bytes;
    }

private:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using Index = std::unordered_map<std::string, std::vector<uint32_t>, TextHash, std::equal_to<>>;

    // The beginnings of `text` that end before a "/" in it, and the whole.
    static std::vector<std::string> parts_up_to_slashes(const std::string& text) {
        std::vector<std::string> parts;
        for (size_t slash = text.find('/', 1); slash != std::string::npos; slash = text.find('/', slash + 1))
            parts.push_back(text.substr(0, slash));
        if (!text.empty()) parts.push_back(text);
        return parts;
    }

    static void add_found(const Index& index, std::string_view text, std::vector<uint32_t>& found) {
        if (const auto at = index.find(text); at != index.end())
            found.insert(found.end(), at->second.begin(), at->second.end());
    }

    // The patterns of `index` under every ending of `text`.
    static void add_ending(const Index& index, std::string_view text, std::vector<uint32_t>& found) {
        for (size_t from = 0; from < text.size(); ++from) add_found(index, text.substr(from), found);
    }

    bool asked_any(std::vector<uint32_t>& found, UseQuestion& question) const {
        std::ranges::sort(found);
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return std::ranges::any_of(found, [&](uint32_t at) { return question.named_by(m_patterns[at]); });
    }

    std::vector<PathPattern> m_patterns;
    Index m_ends;         // by the text after the last hole
    Index m_folders;      // by the text before the first hole, up to a "/" or whole
    Index m_folder_ends;  // by the text after a hole, up to a "/" or whole
    std::vector<uint32_t> m_always;
    bool m_spans_folders = false;
};

// The shell histories made ready for every key's question, once per change
// of the files: their lines in the history form, the lines the shell would
// expand as it would spell them out, the words that stay patterns (a
// variable unset here), and the paths named whole, to follow through links.
struct PreparedHistory {
    SlashIndex written;
    SlashIndex spelled;
    PatternIndex patterns{{}};
    std::shared_ptr<const PathGroup> named;  // none when no word names a path whole
};

// Values met in order, each kept once with the last time it was met, so
// that the last `most` distinct ones are what is kept in the end.
template <typename T>
class LastDistinct {
public:
    void meet(T value) { m_met.insert_or_assign(std::move(value), m_count++); }

    std::vector<T> take(size_t most) {
        std::vector<std::pair<size_t, T>> by_time;
        by_time.reserve(m_met.size());
        // Moved out of the map, not copied: a long history's words are held once.
        while (!m_met.empty()) {
            auto node = m_met.extract(m_met.begin());
            by_time.emplace_back(node.mapped(), std::move(node.key()));
        }
        if (by_time.size() > most) {
            std::ranges::nth_element(by_time, by_time.end() - static_cast<std::ptrdiff_t>(most), {},
                                     &std::pair<size_t, T>::first);
            by_time.erase(by_time.begin(), by_time.end() - static_cast<std::ptrdiff_t>(most));
        }
        std::vector<T> kept;
        kept.reserve(by_time.size());
        for (auto& [met, value] : by_time) kept.push_back(std::move(value));
        std::ranges::sort(kept);
        return kept;
    }

private:
    std::map<T, size_t> m_met;
    size_t m_count = 0;
};

PreparedHistory prepare_history(const PassContext& context, Reads& reads) {
    PreparedHistory prepared;
    LastDistinct<PathPattern> patterns;
    LastDistinct<std::string> named;
    for (const std::string_view name : HISTORY_FILES) {
        std::string raw;
        if (auto bytes = reads.read_tail(context.home / name, HISTORY_TAIL_BYTES)) {
            raw = is_valid_utf8(*bytes) ? std::move(*bytes) : to_valid_utf8(*bytes);
        } else {
            continue;
        }
        // Room for what is kept of it made once, not grown by doubling:
        // each grown buffer would leave the one before it in the heap.
        prepared.written.make_room(raw);
        // Line by line, so that no second copy of the whole tail is made.
        for_each_line(raw, [&](std::string_view line) {
            if (line.find('/') != std::string_view::npos || line.find('\\') != std::string_view::npos)
                prepared.written.add_line(history_form(line));
            if (shell_would_expand(line)) {
                SpelledLine spelled = spell_out(line, context, reads);
                prepared.spelled.add_line(spelled.text);
                for (PathPattern& pattern : spelled.patterns) patterns.meet(std::move(pattern));
            }
            if (line.find('/') == std::string_view::npos) return false;
            for (std::string& word : spell_out(line, context, reads, as_written).words) {
                if (word.find('/') == std::string::npos) continue;
                // A relative name is taken from the home folder, where a terminal starts.
                named.meet(word.starts_with('/') ? std::move(word) : (context.home / word).native());
            }
            return false;
        });
    }
    prepared.written.finish();
    prepared.spelled.finish();
    prepared.patterns = PatternIndex(patterns.take(MAX_HISTORY_PATTERNS));
    if (std::vector<std::string> words = named.take(MAX_HISTORY_PATHS); !words.empty())
        prepared.named = PathGroup::make(std::move(words), other_halves);
    return prepared;
}

std::shared_ptr<const PreparedHistory> shared_history(const PassContext& context, Reads& reads) {
    static SharedReadings<PreparedHistory> histories(SHARED_SCOPES);
    return histories.get(scope_of(context), context, reads, [&](Reads& own) { return prepare_history(context, own); });
}

}  // namespace

bool is_credential_category(Category category) {
    return category == Category::SshKey || category == Category::Secret || category == Category::ConnectionFile;
}

bool ssh_config_points_into(const fs::path& path, const PassContext& context, Reads& reads) {
    if (path.empty()) return false;
    UseQuestion question(normal_text(path), path, reads, as_written);
    const auto shared = shared_ssh_config(context, reads);
    const SshConfig& config = *shared;
    std::vector<std::string> written;
    for (const NamedFile& file : config.files)
        for (const PathPattern& named :
             named_paths(file.value, config.blocks[file.block], config, context, reads, written))
            if (question.named_by(named)) return true;
    // The client opens the key through the links on its way.
    WhereItLeads leads(path, context.home, reads);
    return std::ranges::any_of(written, [&](const std::string& named) { return leads.reached_by(named); });
}

bool used_in_shell_history(const fs::path& path, const PassContext& context, Reads& reads) {
    if (path.empty()) return false;
    const std::string asked = normal_text(path);
    // A private key's needles are found in the lines naming its other halves too.
    std::vector<Needles> needles{Needles(asked, context.home)};
    if (const auto private_key = private_half(asked)) needles.emplace_back(*private_key, context.home);
    const auto history = shared_history(context, reads);
    const auto in_a_line = [&](const SlashIndex& lines) {
        return std::ranges::any_of(needles, [&](const Needles& n) { return n.found_in(lines); });
    };
    if (in_a_line(history->written) || in_a_line(history->spelled)) return true;
    if (!history->patterns.empty()) {
        UseQuestion question(history_form(asked), path, reads, history_form);
        if (history->patterns.names(question)) return true;
    }
    // The paths named whole, followed through their links once for all keys.
    if (!history->named) return false;
    const auto leads = reads.leads(history->named);
    const DiskStamp target = reads.look(path);
    if (!target.present) return false;
    if (!target.folder) return leads->opens(target.file.device, target.file.inode);
    const auto real = reads.real_place(path);
    return real && leads->leads_inside(real->native());
}

KeyUse key_use(const fs::path& path, Category category, const PassContext& context, Reads& reads) {
    if (!is_credential_category(category)) return KeyUse::None;
    if (ssh_config_points_into(path, context, reads)) return KeyUse::SshConfig;
    if (used_in_shell_history(path, context, reads)) return KeyUse::ShellHistory;
    return KeyUse::None;
}

}  // namespace vantoli

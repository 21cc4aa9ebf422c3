/*
 * Turns a user's report into JSON and posts it, or saves its text to a file.
 * report_input_from_json checks the incoming fields; send_report then masks the details, adds the
 * install id and, if asked, the masked log tail, lets report_body normalise the values into the
 * final object, and tries the endpoints until one accepts. Masking runs in two passes, the home
 * folder first and then the mount points, with small helpers deciding where a path starts and
 * ends. save_report_file stands apart and writes the text it is given as it is.
 */
#include "service/reports.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "base/refusal.h"
#include "base/text.h"
#include "core/log.h"
#include "fsops/safe_file_ops.h"
#include "platform/user_dirs.h"
#include "service/https_client.h"
#include "service/usage_ping.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// A missing key and a null both read as nothing; a value of another type is an error that names
// the key.
Result<std::optional<std::string>> optional_text(const OrderedJson& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return fail(fmt::format("{}: expected a string", key));
    return it->get<std::string>();
}

// Counts decoded characters, not bytes, so the cut doesn't land inside a multi-byte one: with a
// count of 2, "é1x" keeps 3 bytes.
std::string first_chars(std::string_view text, size_t count) {
    size_t at = 0;
    for (size_t n = 0; n < count && at < text.size(); ++n) at += decode_utf8_at(text, at).length;
    return std::string(text.substr(0, at));
}

bool continues_path(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '~' || c == '/';
}

// Characters that end a folder name in running text (a log line, an error
// message): the home folder is only the home folder where its last name ends.
bool ends_name_in_text(char c) {
    static constexpr std::string_view ENDS = " \t\r\n\"'`()[]{}<>:;,|=";
    return c == '/' || ENDS.find(c) != std::string_view::npos;
}

bool ends_home_at(std::string_view text, size_t at) {
    if (at == text.size() || ends_name_in_text(text[at])) return true;
    // "…/home/ann." at the end of a sentence.
    const char c = text[at];
    // Punctuation ends the sentence only when a name could end after it: "/home/ann." matches,
    // "/home/ann.old" is another folder.
    return (c == '.' || c == '!' || c == '?') && (at + 1 == text.size() || ends_name_in_text(text[at + 1]));
}

bool starts_path(std::string_view text, size_t at) {
    if (at == 0) return true;
    const char before = text[at - 1];
    // The part before `at` ends with this slash, so a scheme's "://" passes while the doubled
    // slash in "/data//home/ann" does not.
    if (before == '/') return text.substr(0, at).ends_with("://");  // file:///home/…
    // A byte from 0x80 up belongs to a multi-byte character, taken as part of a longer name, so no
    // path starts after it.
    return static_cast<unsigned char>(before) < 0x80 && !continues_path(before);
}

// The home folder as "~" wherever it stands as a whole path or the start of
// one: "/home/ann2/x" and "/data/home/ann/x" are other folders and stay.
std::string mask_home(std::string_view text, std::string_view home) {
    std::string out;
    size_t from = 0;
    for (size_t at = text.find(home); at != std::string_view::npos; at = text.find(home, at + 1)) {
        if (!starts_path(text, at) || !ends_home_at(text, at + home.size())) continue;
        out.append(text.substr(from, at - from)).append("~");
        from = at + home.size();
        // The loop searches from at + 1, which is now `from`, so the next search begins right
        // after the masked home.
        at = from - 1;
    }
    return out.append(text.substr(from));
}

// Volume labels may hold spaces and apostrophes; a name ends at a slash,
// a double quote or the end of the line.
bool ends_path_name(char c) { return c == '/' || c == '"' || c == '\n'; }

}  // namespace

Result<ReportInput> report_input_from_json(const OrderedJson& json) {
    if (!json.is_object()) return fail("expected a map");
    ReportInput input;
    const auto kind = json.find("kind");
    if (kind == json.end() || !kind->is_string()) return fail("missing field `kind`");
    input.kind = kind->get<std::string>();
    const auto message = json.find("message");
    if (message == json.end() || !message->is_string()) return fail("missing field `message`");
    input.message = message->get<std::string>();
    const auto include = json.find("includeLog");
    if (include == json.end() || !include->is_boolean()) return fail("missing field `includeLog`");
    input.include_log = include->get<bool>();
    input.email = VTL_TRY(optional_text(json, "email"));
    input.mood = VTL_TRY(optional_text(json, "mood"));
    input.details = VTL_TRY(optional_text(json, "details"));
    return input;
}

std::string mask_private_paths(std::string_view text, const fs::path& home) {
    // The home folder first, so that a home under a mount reads "~".
    std::string_view home_text = home.native();
    while (home_text.size() > 1 && home_text.ends_with('/')) home_text.remove_suffix(1);
    // Trailing slashes had to go because ends_home_at looks at the character after the match: with
    // "/home/ann/" as the home, "/home/ann/x" would be missed. A home of "/" is not masked at all.
    const std::string out = home_text != "/" ? mask_home(text, home_text) : std::string(text);
    struct Mount {
        std::string_view prefix;
        int names;  // folder names after it that tell the user or the disk
    };
    static constexpr Mount MOUNTS[] = {{"/run/media/", 2}, {"/media/", 2}, {"/mnt/", 1}};
    std::string masked;
    for (size_t at = 0; at < out.size();) {
        const Mount* hit = nullptr;
        // A prefix counts only where a path starts, so "/data/mnt/x" keeps its names.
        if (at == 0 || !continues_path(out[at - 1]))
            for (const Mount& mount : MOUNTS)
                if (std::string_view(out).substr(at).starts_with(mount.prefix)) {
                    hit = &mount;
                    break;
                }
        if (hit == nullptr) {
            masked += out[at++];
            continue;
        }
        masked += hit->prefix;
        at += hit->prefix.size();
        for (int name = 0; name < hit->names && at < out.size() && !ends_path_name(out[at]); ++name) {
            while (at < out.size() && !ends_path_name(out[at])) ++at;
            masked += "*";
            if (name + 1 < hit->names && at < out.size() && out[at] == '/') {
                masked += '/';
                ++at;
            }
        }
    }
    return masked;
}

std::string log_tail(const std::optional<fs::path>& log, const fs::path& home) {
    if (!log) return {};
    std::ifstream in(*log, std::ios::binary);
    if (!in) return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The whole file is checked, not only the tail, so an invalid byte in an old line also gives
    // "".
    if (in.bad() || !is_valid_utf8(text)) return {};
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    // With 750 lines and a limit of 300, `first` is 450 and indexes 450 to 749 are kept; a shorter
    // log is kept from 0.
    const size_t first = lines.size() > LOG_TAIL_LINES ? lines.size() - LOG_TAIL_LINES : 0;
    std::string joined;
    for (size_t i = first; i < lines.size(); ++i) {
        if (i > first) joined += '\n';
        joined += lines[i];
    }
    return mask_private_paths(joined, home);
}

OrderedJson report_body(const ReportInput& input, const std::optional<std::string>& id, const ServiceConfig& config,
                        std::string_view os_version, const std::optional<std::string>& log) {
    const std::string kind = input.kind == "crash" || input.kind == "feedback" || input.kind == "problem"
                                 ? input.kind
                                 : std::string("problem");
    std::optional<std::string> mood;
    if (input.mood && (*input.mood == "ok" || *input.mood == "bad" || *input.mood == "love")) mood = input.mood;
    std::optional<std::string> email;
    if (input.email && !trim_whitespace(*input.email).empty()) email = std::string(trim_whitespace(*input.email));
    // The message is never sent blank: with only a mood it reads "(love)", with only details "(no
    // message)". Words that were typed go out untrimmed.
    const std::string message =
        !trim_whitespace(input.message).empty() ? input.message : fmt::format("({})", mood.value_or("no message"));

    OrderedJson body = OrderedJson::object();
    body["id"] = optional_json(id);
    body["version"] = config.version;
    body["os"] = SERVICE_OS;
    body["osVersion"] = os_version;
    body["arch"] = config.arch;
    body["email"] = optional_json(email);
    body["message"] = message;
    body["log"] = optional_json(log);
    body["kind"] = kind;
    body["mood"] = optional_json(mood);
    // Cut only after send_report has masked the details: a cut made first could split a home path
    // so that masking no longer recognises it.
    body["details"] = input.details ? OrderedJson(first_chars(*input.details, DETAILS_CHARS)) : OrderedJson(nullptr);
    return body;
}

Result<void> send_report(const ServiceConfig& config, AppState& state, const ReportInput& input) {
    // Blank text does not count, but any mood does, even one that report_body later drops.
    const bool said_something = !trim_whitespace(input.message).empty() ||
                                (input.details && !trim_whitespace(*input.details).empty()) || input.mood.has_value();
    if (!said_something)
        return refuse(input.kind == "feedback" ? "Please write a few words" : "Please describe what happened");
    const std::vector<std::string> endpoints = ping_endpoints(config);
    if (endpoints.empty()) return fail(std::string(REPORTS_DISABLED));

    // The details are often an error or a crash report the front end filled
    // in: they name the user's folders as the log does, and are masked alike.
    const fs::path home = home_dir();
    ReportInput masked = input;
    if (masked.details) masked.details = mask_private_paths(*masked.details, home);
    std::string body;
    {
        // The lock is held only for this block and gone before the first request: with a 20 second
        // timeout per endpoint, a slow network would otherwise keep the database from others.
        auto db = state.lock_db();
        const std::optional<std::string> id = load_install_id(*db);
        std::optional<std::string> log;
        if (input.include_log) {
            const fs::path* file = log_file_path.get();
            log = log_tail(file ? std::optional<fs::path>(*file) : std::nullopt, home);
        }
        body = dump_json(report_body(masked, id, config, os_version(), log));
    }

    std::string last_failure = "no answer";
    // The same body goes to one endpoint after another until a 2xx status comes back. Another
    // status or a failed request moves on, and only the last failure reaches the user's message.
    for (const std::string& endpoint : endpoints) {
        auto answer = https_request({.url = report_address(endpoint),
                                     .post_json = body,
                                     .post = true,
                                     .timeout_seconds = 20,
                                     .ca_file = config.ca_file});
        if (!answer) {
            last_failure = answer.error().outermost();
            continue;
        }
        if (answer->status >= 200 && answer->status <= 299) {
            write_log("report sent");
            return {};
        }
        last_failure = fmt::format("the server answered {}", status_text(answer->status));
    }
    return fail(fmt::format("Couldn't reach the report server ({})", last_failure));
}

Result<fs::path> save_report_file(std::string_view text) {
    if (trim_whitespace(text).empty()) return refuse("The report is empty, so there is nothing to save");
    if (text.size() > REPORT_FILE_MAX_BYTES) return refuse("The report is too long to save as a file");
    const fs::path folder = user_dir(UserDir::Downloads).value_or(home_dir());
    // The lambda gives VTL_TRY a function of its own to return from, so a failed folder creation
    // and a failed write both end in the one message below.
    auto saved = [&]() -> Result<fs::path> {
        VTL_TRY(create_missing_folders(folder));
        return write_new_file(folder, REPORT_FILE_NAME, text);
    }();
    if (!saved)
        return fail(fmt::format("The report couldn't be saved in {}: {}", to_valid_utf8(folder.native()),
                                saved.error().outermost()));
    return saved;
}

}  // namespace vantoli

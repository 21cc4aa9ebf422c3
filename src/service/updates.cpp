/*
 * Looks for a newer release, announces it, and installs it on request. The background cycle and
 * the install both start from the same check, which fetches the release document and compares its
 * version with the configured one. The cycle turns a find into an event and a notice limited by a
 * marker in the database. The install goes on to test the signature's own version and the target
 * folder, downloads the package into memory, verifies it and then has it put in place. Installs
 * share one process-wide mutex, which is released before the restart.
 */
#include "service/updates.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "core/events.h"
#include "core/log.h"
#include "core/settings_rows.h"
#include "service/https_client.h"
#include "service/minisign.h"
#include "service/semver.h"
#include "service/update_install.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr long RELEASE_DOCUMENT_SECONDS = 30;
// 1 MiB (1,048,576 bytes). Going over it comes back as the "too_large" tag, which
// check_for_release turns into its own message.
constexpr std::uint64_t RELEASE_DOCUMENT_LIMIT = std::uint64_t{1} << 20;

bool is_blank(std::string_view text) { return trim_whitespace(text).empty(); }

// Drops one lowercase "v": "v1.4.0" gives "1.4.0", and a text without it is copied as it is. The
// document's version and the signed one both pass through here, so read_release_signature can
// compare them as plain strings.
std::string without_v(std::string_view version) {
    if (version.starts_with('v')) version.remove_prefix(1);
    return std::string(version);
}

// A missing key, a null and a number all give nothing, so the caller has one case to handle for a
// field it can't use.
std::optional<std::string> text_field(const OrderedJson& doc, const char* key) {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Digits at text[at, at+count), as a number.
std::optional<int> digits(std::string_view text, size_t at, size_t count) {
    // Tested before any character is read, so render_release_date may ask for columns past the end
    // of a short text.
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        // The cast matters: isdigit is undefined for a negative char, which a byte above 127 can
        // be. Signs and spaces are refused too.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

// update_cycle uses one such object both as the event's payload and as the value behind the
// notice's click.
OrderedJson update_notice_json(const UpdateNotice& notice) {
    OrderedJson json = OrderedJson::object();
    json["version"] = notice.version;
    json["current"] = notice.current;
    json["notes"] = optional_json(notice.notes);
    json["date"] = optional_json(notice.date);
    return json;
}

// Reads the date and time from fixed columns, then an optional fraction, then the zone. The time
// is not converted to UTC; the offset is printed as given: "2026-01-15T09:05:00.250+02:00" gives
// "2026-01-15 9:05:00.25 +02:00:00".
std::optional<std::string> render_release_date(std::string_view t) {
    const auto year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
    const auto hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
    // The number tests must stay first: a second read from columns 17 and 18 proves the text has
    // at least 19 characters, so the separators can be indexed.
    if (!year || !month || !day || !hour || !minute || !second || t[4] != '-' || t[7] != '-' ||
        (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    // Second 60 is let through because RFC 3339 allows leap seconds.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    size_t at = 19;
    std::string_view fraction;
    if (at < t.size() && t[at] == '.') {
        const size_t start = ++at;
        while (at < t.size() && std::isdigit(static_cast<unsigned char>(t[at]))) ++at;
        fraction = t.substr(start, at - start);
        // A point needs one to nine digits after it, so "09:30:00.Z" is refused.
        if (fraction.empty() || fraction.size() > 9) return std::nullopt;
    }
    while (fraction.size() > 1 && fraction.back() == '0') fraction.remove_suffix(1);
    // Trailing zeros are already gone, except a lone one, so "500" prints as 5 and "000" as 0.
    // Without a fraction the result still ends in ".0".
    if (fraction.empty()) fraction = "0";
    char sign = '+';
    int offset_hours = 0, offset_minutes = 0;
    // The zone must be the whole rest of the text. A missing zone or anything after it matches
    // neither form below and gives nothing.
    const std::string_view zone = t.substr(at);
    if (zone == "Z" || zone == "z") {
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        const auto oh = digits(zone, 1, 2), om = digits(zone, 4, 2);
        if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
        sign = zone[0];
        offset_hours = *oh;
        offset_minutes = *om;
    } else {
        return std::nullopt;
    }
    return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:00", *year, *month, *day, *hour, *minute,
                       *second, fraction, sign, offset_hours, offset_minutes);
}

// Has three outcomes: an error, nothing when there is no newer version, or a release whose version
// parsed and is newer. Its url and signature are strings taken over unchecked; install_update
// deals with them.
Result<std::optional<Release>> check_for_release(const ServiceConfig& config) {
    const std::string address = update_address(config);
    if (address.empty()) return fail("this copy of Vantoli doesn't check for updates");
    // A release document is a few hundred bytes; nothing near the limit is one.
    auto fetched = https_request({.url = address,
                                  .timeout_seconds = RELEASE_DOCUMENT_SECONDS,
                                  .ca_file = config.ca_file,
                                  .max_bytes = RELEASE_DOCUMENT_LIMIT});
    // These two tags are given plain wording here, before VTL_TRY below passes any other transfer
    // error on to the caller.
    if (!fetched && fetched.error().has_tag("too_large"))
        return fail("the update server's answer is too large to be a release document");
    if (!fetched && fetched.error().has_tag("timeout")) return fail("the update server took too long to answer");
    const HttpsAnswer answer = VTL_TRY(std::move(fetched));
    // Must come before the range test: 204 lies within 200 to 299, and its empty body would then
    // be reported as a bad release document.
    if (answer.status == 204) return std::nullopt;
    if (answer.status < 200 || answer.status > 299)
        return fail(fmt::format("the update server answered {}", status_text(answer.status)));
    auto parsed = parse_json(answer.body);
    if (!parsed || !parsed->is_object()) return fail("the update server's answer is not a release document");
    const OrderedJson& doc = *parsed;
    auto version = text_field(doc, "version");
    auto url = text_field(doc, "url");
    auto signature = text_field(doc, "signature");
    if (!version || !url || !signature) return fail("the release document lacks its version, url or signature");
    // The document may name the version with a leading "v".
    version = without_v(*version);
    if (!parse_version(*version)) return fail(fmt::format("the release's version \"{}\" is not a version", *version));
    if (!is_newer_version(*version, config.version)) return std::nullopt;

    // Notes and date start out absent and are filled in below only when usable, so a bad date
    // costs the date and not the release.
    Release release{.notice = {.version = *version, .current = config.version, .notes = {}, .date = {}},
                    .url = std::move(*url),
                    .signature = std::move(*signature)};
    if (auto notes = text_field(doc, "notes"); notes && !is_blank(*notes)) release.notice.notes = std::move(notes);
    if (auto date = text_field(doc, "date")) release.notice.date = render_release_date(*date);
    return release;
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
    constexpr std::string_view FIELD = "version:";
    std::optional<std::string> found;
    std::string_view rest = trusted_comment;
    while (!rest.empty()) {
        const size_t end = rest.find_first_of(" \t");
        const std::string_view field = rest.substr(0, end);
        if (field.starts_with(FIELD)) {
            // A second version field voids the first, even when both name the same version, so the
            // order of fields can't decide which one counts.
            if (found) return std::nullopt;
            found = without_v(field.substr(FIELD.size()));
        }
        // Without this stop, end + 1 would wrap to 0, nothing would be removed and the loop would
        // not end.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return found;
}

// For example "\n  Faster scans...\r\nMore" gives "Faster scans. ". The space at the end is needed
// because update_cycle appends its own sentence directly.
std::string update_note(const std::optional<std::string>& notes) {
    if (!notes) return {};
    std::string_view rest = *notes;
    while (true) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim_whitespace(line);
        if (!line.empty()) {
            while (line.ends_with('.')) line.remove_suffix(1);
            return fmt::format("{}. ", line);
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

// A failed check is logged and otherwise silent. The event goes out in every cycle that finds an
// update; the once-per-version limit holds for the notice alone.
void update_cycle(const ServiceConfig& config, AppState& state, const UpdateCycleHooks& hooks) {
    auto checked = check_for_release(config);
    if (!checked) {
        write_log(fmt::format("update check failed: {}", checked.error().full()));
        return;
    }
    if (!*checked) return;
    const UpdateNotice& notice = (*checked)->notice;
    write_log(fmt::format("update available: {}", notice.version));
    const OrderedJson json = update_notice_json(notice);
    emit_event(EVENT_UPDATE, json);
    // Leaves before notice_once is asked, so a version found while the window is open can still
    // get its notice in a later cycle.
    if (hooks.main_window_visible && hooks.main_window_visible()) return;
    {
        // The block keeps the database lock to the marker test; logging and the show_notice hook
        // run after it is released.
        auto db = state.lock_db();
        if (!notice_once(*db, UPDATE_NOTICE_MARKER, notice.version)) return;
    }
    write_log(fmt::format("nudge: update {}", notice.version));
    if (hooks.show_notice)
        hooks.show_notice({.title = fmt::format("Vantoli {} is available", notice.version),
                           .body = update_note(notice.notes) + "Click to update — it takes a few seconds.",
                           .action = {.kind = NoticeAction::Kind::ShowUpdate, .value = dump_json(json)}});
}

// Rounds down, so 199 of 200 bytes is 99 and 100 means all of them arrived. The cap covers a
// server that sends more than it announced.
std::optional<int> download_percent(std::uint64_t received, std::optional<std::uint64_t> total) {
    if (!total || *total == 0) return std::nullopt;
    const std::uint64_t percent = received * 100 / *total;
    return static_cast<int>(std::min<std::uint64_t>(percent, 100));
}

namespace {

// Package managers own these; an update there is theirs to make.
bool in_system_folder(const fs::path& folder) {
    // Everything below these folders counts, so "/usr/local/bin" is refused as well.
    for (const char* system : {"/usr", "/bin", "/sbin", "/lib", "/lib64", "/snap", "/nix"})
        if (is_inside(system, folder)) return true;
    return false;
}

// Tests the folder rather than the executable, because renaming a new file over an old one needs
// write permission on the directory.
Result<void> check_installation_writable(const fs::path& executable) {
    const fs::path folder = executable.parent_path();
    // The folder list is needed besides access(), which would report these folders as writable to
    // root.
    if (in_system_folder(folder) || access(folder.c_str(), W_OK) != 0)
        return fail(
            fmt::format("Vantoli is installed in {}, which only your system can change. Update it with "
                        "your system's software manager",
                        folder.native()));
    return {};
}

constexpr std::size_t MAX_PACKAGE_BYTES = std::size_t{512} << 20;

// The signature, read before the download: its trusted comment must name
// the announced version, and that must be newer than this one.
Result<MinisignSignature> read_release_signature(const MinisignKey& key, const Release& release,
                                                 std::string_view running) {
    MinisignSignature signature = VTL_TRY(read_minisign_signature(key, release.signature));
    const std::optional<std::string> version = signed_version(signature.trusted_comment);
    if (!version) return fail("the update's signature doesn't say which version it is for");
    // Uses the version from the signature, since the document's own version is not signed. It is
    // tested before the match with the announcement, so an old package is reported as not newer.
    if (!is_newer_version(*version, running))
        return fail(fmt::format("the update's signature is for version {}, which is not newer than this one ({})",
                                *version, running));
    if (*version != release.notice.version)
        return fail(fmt::format("the update's signature is for version {}, not the announced {}", *version,
                                release.notice.version));
    return signature;
}

// A local static is created on first use, safely across threads, and is shared by the installs of
// this process; another process has its own.
std::mutex& install_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

Result<void> install_update(const ServiceConfig& config, const fs::path& executable, const InstallHooks& hooks) {
    // Tries the lock instead of waiting, so a second click is answered at once and doesn't start
    // another install when the first one ends.
    std::unique_lock running(install_mutex(), std::try_to_lock);
    if (!running.owns_lock()) return fail("An update is already being installed");

    const std::optional<Release> release = VTL_TRY(check_for_release(config));
    if (!release) return fail("Vantoli is already up to date");
    if (config.update_key.empty()) return fail("this copy of Vantoli has no update key, so it can't check an update");
    const MinisignKey key = VTL_TRY(parse_minisign_key(config.update_key));
    const MinisignSignature signature = VTL_TRY(read_release_signature(key, *release, config.version));
    // Comes before the download so that nobody waits for a package that could not be put in place.
    VTL_TRY(check_installation_writable(executable));

    std::string package;
    auto answer = https_request({.url = release->url,
                                 .timeout_seconds = config.download_seconds,
                                 .ca_file = config.ca_file,
                                 .on_chunk =
                                     [&](std::string_view chunk, std::optional<std::uint64_t> total) {
                                         package.append(chunk);
                                         // The size already includes this chunk. Without a known
                                         // total there is no percentage, and the hook is not
                                         // called.
                                         const auto percent = download_percent(package.size(), total);
                                         if (percent && hooks.progress) hooks.progress(*percent);
                                         return true;
                                     },
                                 // The package waits in memory for its check: a download
                                 // past any real program's size is refused.
                                 .max_bytes = MAX_PACKAGE_BYTES});
    if (!answer) {
        const Error& error = answer.error();
        if (error.has_tag("too_large")) return fail("the download is larger than any version of Vantoli can be");
        if (error.has_tag("timeout")) return fail("the download took too long, so it was stopped");
        if (error.has_tag("partial"))
            return fail(fmt::format("the download broke off before the end ({})", error.outermost()));
        return fail(std::move(answer).error());
    }
    // Tested before the signature, so that a server's error answer is reported by its status and
    // not as a package that failed its check.
    if (answer->status < 200 || answer->status > 299)
        return fail(fmt::format("Download request failed with status: {}", status_text(answer->status)));
    // Until this passes the bytes exist only in memory.
    VTL_TRY(verify_minisign(key, signature, package));

    VTL_TRY(install_package(package, executable));
    write_log(fmt::format("installed update {}", release->notice.version));
    // Released before the hook, so a restart that fails and returns doesn't leave later installs
    // refused.
    running.unlock();
    if (!hooks.restart) return {};
    // Still running means the new program did not start: the user must hear
    // it, or the card waits for a restart that never comes.
    auto restarted = hooks.restart(executable);
    if (!restarted) {
        write_log(fmt::format("could not restart after the update: {}", restarted.error().full()));
        return fail(Error::tagged(std::string(UPDATE_RESTART_FAILED),
                                  fmt::format("Vantoli {} is in place, but restarting failed ({}). Quit Vantoli "
                                              "and open it again",
                                              release->notice.version, restarted.error().outermost())));
    }
    return {};
}

// Get this path before an install: once the running file has been replaced, Linux adds "
// (deleted)" to the link's text.
Result<fs::path> running_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(fmt::format("could not find the running program: {}", ec.message()));
    return exe;
}

// Rebuilds the argument list from cmdline, where each argument ends in a zero byte:
// "app\0--hidden\0" gives two arguments, and empty ones between zero bytes are kept. execv keeps
// the process id and the environment.
Result<void> restart_program(const fs::path& executable) {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (size_t start = 0; start < all.size();) {
        const size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Covers a cmdline that couldn't be read: the new program still gets its own path as argument
    // 0.
    if (args.empty()) args.push_back(executable.native());
    std::vector<char*> argv;
    // These pointers lead into the strings in args, so args must not change from here until execv.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Comes back only on failure, so the line after it needs no test.
    execv(executable.c_str(), argv.data());
    return fail(fmt::format("execv {}: {}", executable.native(), std::strerror(errno)));
}

}  // namespace vantoli

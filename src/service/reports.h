// Problem reports and feedback: the user's words, the installation, the
// version and system, the details and (when asked) the end of the log, both
// with the home folder and the mount folders masked, posted as one compact
// JSON object to the service's report address.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "core/app_state.h"
#include "service/service_config.h"

namespace vantoli {

struct ReportInput {
    std::string kind;
    std::string message;
    std::optional<std::string> email{};
    bool include_log = false;
    std::optional<std::string> mood{};
    std::optional<std::string> details{};
};

// Reads {kind, message, email?, includeLog, mood?, details?}.
Result<ReportInput> report_input_from_json(const OrderedJson& json);

// The last 300 lines of `log` joined with "\n", masked as below; "" when the
// file is missing, unreadable or not UTF-8.
std::string log_tail(const std::optional<std::filesystem::path>& log, const std::filesystem::path& home);
// The masking of what a report sends from the machine (the log's tail and
// the details): the home folder as "~" where it stands as a whole folder
// ("/home/ann/x" and "/home/ann", not "/home/ann2" nor "/data/home/ann"), and
// the names under /media, /run/media and /mnt.
std::string mask_private_paths(std::string_view text, const std::filesystem::path& home);

// What is sent: id, version, os, osVersion, arch, email, message, log, kind, mood, details.
OrderedJson report_body(const ReportInput& input, const std::optional<std::string>& id, const ServiceConfig& config,
                        std::string_view os_version, const std::optional<std::string>& log);

// The whole command: checks, builds, posts to each endpoint in turn. The
// error's one message is what the user reads.
Result<void> send_report(const ServiceConfig& config, AppState& state, const ReportInput& input);

// A copy that can't send passes the report on by hand: the text the page
// shows is saved as a new file in the Downloads folder (the home folder when
// the user's Downloads is the home itself), never replacing one:
// "vantoli-report.txt", else "vantoli-report (2).txt" and so on. Answers the
// path written; the error's one message is what the user reads.
Result<std::filesystem::path> save_report_file(std::string_view text);

inline constexpr std::string_view REPORTS_DISABLED = "This copy of Vantoli can't send reports";
inline constexpr size_t LOG_TAIL_LINES = 300;
inline constexpr size_t DETAILS_CHARS = 20'000;
inline constexpr std::string_view REPORT_FILE_NAME = "vantoli-report.txt";
// Far above what the page writes (the user's words and at most the error
// details), far below what a call may carry.
inline constexpr size_t REPORT_FILE_MAX_BYTES = 1'000'000;

}  // namespace vantoli

/*
 * Builds log lines and appends them to a file. write_log and append_log_entry take the local time
 * from localtime_r, while format_log_time works the date out by arithmetic from the offset kept in
 * g_utc_offset. local_log_time and remember_utc_offset store that offset; until one of them has
 * run, format_log_time gives UTC. append_log_bytes does the writing with plain system calls.
 */
#include "core/log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// Seconds east of UTC as localtime_r last reported them; read by the crash
// handler, which may not call localtime_r.
std::atomic<long> g_utc_offset{0};

std::string local_log_time(std::time_t now) {
    std::tm tm{};
    localtime_r(&now, &tm);
    // Stored again with each entry, so the crash handler's time follows a daylight saving change
    // while the program runs.
    g_utc_offset.store(tm.tm_gmtoff, std::memory_order_relaxed);
    char buf[32];
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf, n);
}

// Fills exactly `width` characters from the right and adds no terminator: 7 in width 2 gives "07".
// The value must not be negative, and digits beyond the width are dropped.
void put_digits(char* out, long value, int width) noexcept {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// Unicode classes a log line shows escaped: controls, format characters,
// separators other than the plain space, private-use and unassigned code points.
bool printable(UChar32 c) {
    if (c == ' ') return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT gives a negative code point for ill-formed UTF-8 and has already moved `i` past
        // it, so each byte skipped is shown: a lone FF becomes \xFF.
        if (c < 0) {
            for (int32_t b = start; b < i; ++b) out += fmt::format("\\x{:02X}", bytes[b]);
            continue;
        }
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                if (printable(c))
                    out.append(text.substr(start, i - start));
                else
                    out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        }
    }
    out.push_back('"');
}

}  // namespace

// The first path wins: the exchange succeeds only while the slot is null, and a later path is
// deleted and answered with false.
bool PathSlot::set(fs::path value) {
    auto* fresh = new fs::path(std::move(value));
    const fs::path* expected = nullptr;
    if (m_value.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
    delete fresh;
    return false;
}

namespace signal_safe {

void remember_utc_offset() noexcept {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    g_utc_offset.store(tm.tm_gmtoff, std::memory_order_relaxed);
}

void format_log_time(char out[LOG_TIME_LENGTH]) noexcept {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const long long local = static_cast<long long>(ts.tv_sec) + g_utc_offset.load(std::memory_order_relaxed);
    long long days = local / 86400;
    long long secs = local % 86400;
    // Division rounds towards zero, so a moment before 1970 leaves negative seconds: -1 becomes
    // second 86399 of day -1.
    if (secs < 0) {
        secs += 86400;
        days -= 1;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    days += 719468;
    // Days now count from 1 March of year 0, which puts the leap day last in its year; an era is
    // 400 years. For 1970-01-01, day 719468 gives era 4, doe 135080, yoe 369, doy 306 and mp 10,
    // hence day 1, month 1, year 369 + 1600 + 1.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    put_digits(out, static_cast<long>(year), 4);
    out[4] = '-';
    put_digits(out + 5, static_cast<long>(month), 2);
    out[7] = '-';
    put_digits(out + 8, static_cast<long>(day), 2);
    out[10] = ' ';
    put_digits(out + 11, static_cast<long>(secs / 3600), 2);
    out[13] = ':';
    put_digits(out + 14, static_cast<long>(secs / 60 % 60), 2);
    out[16] = ':';
    put_digits(out + 17, static_cast<long>(secs % 60), 2);
}

// A file already over the limit is deleted first, so this entry begins a new one and the older
// entries are gone.
void append_log_bytes(const char* file, const char* entry, size_t length) noexcept {
    struct stat st {};
    if (stat(file, &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > LOG_SIZE_LIMIT) unlink(file);
    int fd;
    do {
        fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    // One write per entry keeps entries from several threads and processes whole.
    while (length > 0) {
        // A short write goes on with the rest; an interrupted one is tried again, and any other
        // failure drops what is left.
        ssize_t n = write(fd, entry, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        entry += n;
        length -= static_cast<size_t>(n);
    }
    close(fd);
}

}  // namespace signal_safe

void append_log_entry(const fs::path& file, std::string_view message) noexcept {
    try {
        // Not time(): glibc answers it from a coarse clock that can lag a tick behind the others.
        std::string entry = local_log_time(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
        entry.reserve(entry.size() + message.size() + 2);
        entry.push_back(' ');
        entry.append(message);
        entry.push_back('\n');
        signal_safe::append_log_bytes(file.c_str(), entry.data(), entry.size());
    } catch (...) {
        // Logging never fails towards its caller; an entry that cannot be built is dropped.
    }
}

void write_log(std::string_view message) noexcept {
    // Until a path is set, messages are dropped.
    if (const fs::path* file = log_file_path.get()) append_log_entry(*file, message);
}

// Quoting keeps item borders visible: the items `a b` and `c` give ["a b", "c"], and no items give
// [].
std::string format_arg_list(std::span<const std::string> items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        append_quoted(out, items[i]);
    }
    out.push_back(']');
    return out;
}

}  // namespace vantoli

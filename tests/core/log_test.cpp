/*
 * Checks the log from the text of an argument list to the lines that reach the file. Entries are
 * appended through append_log_entry with an explicit path, or through write_log, which uses a path
 * that can be set once per process and is therefore tried in a child. Times are checked by taking
 * local_timestamp before and after the call and requiring the written time to lie between them.
 */
#include "core/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <regex>
#include <thread>
#include <vector>

#include "base/time.h"
#include "core/child_process.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The date and time take 19 characters, followed by a blank. The tests below cut entries at 19 for
// that reason.
const std::regex ENTRY_TIME(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");

// A final line feed does not add an empty line, so "a\nb\n" gives two lines. Text after the last
// line feed is kept as a line of its own.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

TEST(FormatArgList, QuotesAndEscapesEachArgument) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string expected;
    };
    // Expected texts are raw strings, so their backslashes are literal. Tab, CR and LF get short
    // escapes, other invisible characters their code point in hex, and bytes that are not UTF-8 a
    // two-digit \x form. The NUL is added as a char, because a plain literal would end at it.
    const Case cases[] = {
        {"empty list", {}, "[]"},
        {"program and options", {"/usr/bin/vantoli", "--hidden"}, R"(["/usr/bin/vantoli", "--hidden"])"},
        {"backslash and quote", {R"(C:\dir)", R"(say "hi")"}, R"(["C:\\dir", "say \"hi\""])"},
        {"tab, CR and LF", {"a\tb\rc\nd"}, R"(["a\tb\rc\nd"])"},
        {"control characters", {std::string("esc\x1b nul") + '\0' + "del\x7f"}, R"(["esc\u{1b} nul\u{0}del\u{7f}"])"},
        {"invisible Unicode", {"zero\u200bwidth no\u00a0break"}, R"(["zero\u{200b}width no\u{a0}break"])"},
        {"printable Unicode stays", {"Café – Übersicht 📄"}, R"(["Café – Übersicht 📄"])"},
        {"bytes that are not UTF-8", {"bad\xff\xc3"}, R"(["bad\xFF\xC3"])"},
        {"empty argument", {""}, R"([""])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_arg_list(c.args), c.expected);
    }
}

TEST(AppendLogEntry, WritesTimeBlankMessageAndLineFeed) {
    TempDir dir;
    const fs::path log = dir.path() / "vantoli.log";
    // The time runs from year to second in fixed width, so comparing the texts compares the
    // moments. Equality is allowed, as the calls may fall within one second.
    const std::string before = local_timestamp(unix_now());
    append_log_entry(log, "started [\"vantoli\"]");
    append_log_entry(log, "first line\nsecond line");
    const std::string after = local_timestamp(unix_now());

    const auto lines = lines_of(read_file(log));
    // Two entries give three lines, because the second message contains a line break.
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i : {0u, 1u}) {
        ASSERT_TRUE(std::regex_search(lines[i], ENTRY_TIME)) << lines[i];
        const std::string time = lines[i].substr(0, 19);
        EXPECT_LE(before, time);
        EXPECT_GE(after, time);
    }
    EXPECT_EQ(lines[0].substr(19), " started [\"vantoli\"]");
    EXPECT_EQ(lines[1].substr(19), " first line");
    // A line break inside a message continues the entry without a time of its own.
    EXPECT_EQ(lines[2], "second line");
    EXPECT_EQ(read_file(log).back(), '\n');

    struct stat st {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AppendLogEntry, DeletesTheFileOnlyWhenItIsLargerThanTheLimit) {
    struct Case {
        const char* name;
        size_t size;
        bool kept;
    };
    // The limit is judged on the size before the new entry. A file of 1,000,000 bytes stays and
    // grows by 19 + 6 to 1,000,025, while one of 1,000,001 is replaced by a file of 25 bytes.
    const Case cases[] = {
        {"exactly at the limit", 1'000'000, true},
        {"one byte over", 1'000'001, false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path log = dir.path() / "vantoli.log";
        write_file(log, std::string(c.size, 'x'));
        append_log_entry(log, "next");
        const std::string text = read_file(log);
        const std::string entry_tail = " next\n";
        ASSERT_TRUE(text.ends_with(entry_tail));
        if (c.kept) {
            EXPECT_EQ(text.size(), c.size + 19 + entry_tail.size());
            // The first character other than x sits right after the old content, so nothing of it
            // was lost or overwritten.
            EXPECT_EQ(text.find_first_not_of('x'), c.size);
        } else {
            EXPECT_EQ(text.size(), 19 + entry_tail.size());
            EXPECT_TRUE(std::regex_search(text, ENTRY_TIME));
        }
        fs::remove(log);
    }
}

TEST(AppendLogEntry, EntriesFromManyThreadsStayWhole) {
    TempDir dir;
    const fs::path log = dir.path() / "vantoli.log";
    constexpr int THREADS = 8, ENTRIES = 200;
    const std::string padding(300, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < ENTRIES; ++i) append_log_entry(log, fmt::format("t{} e{} {}", t, i, padding));
        });
    for (auto& t : threads) t.join();

    const auto lines = lines_of(read_file(log));
    ASSERT_EQ(lines.size(), static_cast<size_t>(THREADS * ENTRIES));
    // An entry torn or mixed with another fails this pattern, and a lost one fails the count of
    // 1600 above. The thread number is matched as one digit, so THREADS cannot go beyond 10
    // without changing it.
    const std::regex whole(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d t\d e\d+ p{300}$)");
    for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

TEST(SignalSafeLogTime, MatchesTheLocalTime) {
    // The offset is remembered ahead of time because the usual local time functions may not be
    // called from a signal handler.
    signal_safe::remember_utc_offset();
    const std::string before = local_timestamp(unix_now());
    char text[signal_safe::LOG_TIME_LENGTH];
    signal_safe::format_log_time(text);
    const std::string after = local_timestamp(unix_now());
    // The length is given explicitly, so the buffer needs no terminating NUL.
    const std::string time(text, sizeof text);
    EXPECT_LE(before, time);
    EXPECT_GE(after, time);
}

// The slots are set once per process, so this runs in a child of its own.
TEST(WriteLog, WritesNothingBeforeThePathIsSetAndKeepsTheFirstPath) {
    // The child starts from this process's state, so a path already set here would make its first
    // set fail.
    if (log_file_path.get() != nullptr) GTEST_SKIP() << "this test process already set the log path";
    TempDir dir;
    const fs::path first = dir.path() / "first.log";
    const fs::path second = dir.path() / "second.log";
    const auto end = testing::run_in_child(dir.path() / "stderr.txt", [&] {
        write_log("too early");
        if (!log_file_path.set(first)) return 2;
        write_log("one");
        if (log_file_path.set(second)) return 3;
        write_log("two");
        return 0;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe();

    const auto lines = lines_of(read_file(first));
    // Only "one" and "two" may arrive: the early message is dropped, not held back until a path is
    // known.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(" one"));
    EXPECT_TRUE(lines[1].ends_with(" two"));
    EXPECT_FALSE(fs::exists(second));
}

}  // namespace
}  // namespace vantoli

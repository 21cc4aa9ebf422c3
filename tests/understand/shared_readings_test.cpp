#include "understand/shared_readings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/time.h"
#include "support/temp_home.h"
#include "understand/reads.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// A reading made from files written a moment before the pass that made it
// (stamps too recent to keep it under) is kept by the bytes read of them,
// and made anew when they changed, or when something else it read just after
// a change (a folder listed) cannot be told by bytes.
class SharedReadings : public testing::TempHome {};

TEST_F(SharedReadings, AReadingOfFilesJustWrittenIsKeptOnceTheSameBytesAreReadAgain) {
    const fs::path home = this->home();
    struct Case {
        const char* name;
        bool lists_a_folder;            // also lists a folder written just before
        std::function<void()> between;  // done between the first pass and the next
        bool made_again;
        std::string read_next;
    };
    const Case cases[] = {
        {"nothing changed", false, [] {}, false, "one\ntwo\n"},
        {"the file written again", false, [&] { write_file(home / "history", "one\nthree\n"); }, true, "one\nthree\n"},
        {"the file gone", false, [&] { fs::remove(home / "history"); }, true, ""},
        {"a folder listed too", true, [] {}, true, "one\ntwo\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vantoli::SharedReadings<std::string> readings(2);
        int made = 0;
        const fs::path folder = home / "listed";
        fs::create_directories(folder);
        write_file(folder / "entry", "x");
        write_file(home / "history", "one\ntwo\n");
        PassContext context;
        context.home = home;
        const auto read = [&](Reads& reads) {
            return readings.get("scope", context, reads, [&](Reads& own) {
                ++made;
                if (c.lists_a_folder) (void)own.list(folder);
                return own.read_tail(home / "history", 1'000).value_or("");
            });
        };

        // The first pass, at the moment the files were written.
        const int64_t written = unix_now();
        PassStamps first_pass;
        Reads first(written, &first_pass);
        EXPECT_EQ(*read(first), "one\ntwo\n");
        const ReadRecord first_record = first.take_record();
        EXPECT_EQ(first_record.repeatable, !c.lists_a_folder);
        // Within its pass, the reading is handed on.
        Reads again(written, &first_pass);
        (void)read(again);
        EXPECT_EQ(made, 1);

        c.between();
        // A pass a while later, when the stamps are old enough to trust.
        PassStamps next_pass;
        Reads next(written + 60, &next_pass);
        EXPECT_EQ(*read(next), c.read_next);
        EXPECT_EQ(made, c.made_again ? 2 : 1);
        const ReadRecord record = next.take_record();
        EXPECT_TRUE(record.repeatable);
        // And one after it keeps it under the stamps of then.
        PassStamps later_pass;
        Reads later(written + 120, &later_pass);
        EXPECT_TRUE(still_holds(record, context, written + 120, &later_pass));
        EXPECT_EQ(*read(later), c.read_next);
        EXPECT_EQ(made, c.made_again ? 2 : 1);
        fs::remove_all(folder);
        fs::remove(home / "history");
    }
}

// The bytes recorded of a file stamped too recently are read again by the
// check: other bytes, though nothing else tells, and the record no longer
// holds.
TEST_F(SharedReadings, ARecordOfBytesReadHoldsWhileTheyReadTheSame) {
    const fs::path file = home() / "history";
    write_file(file, "ssh -i ~/keys/id box\n");
    Reads reads(unix_now());
    reads.note_bytes_read();
    ASSERT_TRUE(reads.read_tail(file, 1'000));
    ASSERT_TRUE(reads.read_head(file, 4));
    ReadRecord record = reads.take_record();
    EXPECT_TRUE(record.repeatable);
    ASSERT_EQ(record.bytes.size(), 1u);
    EXPECT_TRUE(record.bytes[0].tail);
    // Only the bytes are asked of here; the stamp would tell a later change.
    record.stamps.clear();
    PassStamps pass;
    EXPECT_TRUE(stamps_still_hold(record, unix_now() + 60, &pass));
    write_file(file, "ssh -i ~/keys/id bot\n");
    EXPECT_TRUE(stamps_still_hold(record, unix_now() + 60, &pass)) << "read once a pass";
    EXPECT_FALSE(stamps_still_hold(record, unix_now() + 60));
    PassStamps next_pass;
    EXPECT_FALSE(stamps_still_hold(record, unix_now() + 60, &next_pass));
    // Without being asked to, a reading keeps no bytes and is not kept.
    Reads plain(unix_now());
    ASSERT_TRUE(plain.read_tail(file, 1'000));
    EXPECT_FALSE(plain.take_record().repeatable);
}

}  // namespace
}  // namespace vantoli

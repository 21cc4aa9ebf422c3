// The memos saved beside the store serve the first pass of the next start:
// it plans nothing afresh and proposes what the last pass proposed. A file
// that is damaged or another program's serves nothing.
#include "engine/memo_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "engine/engine_state.h"
#include "engine/pass_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::PassTest;
using testing::write_settled_file;

std::string memo_file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void put_memo_file_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class SavedMemos : public PassTest {};

TEST_F(SavedMemos, ServeTheFirstPassOfTheNextStartUnlessDamagedOrAnotherPrograms) {
    const fs::path invoice = write_settled_file(downloads() / "Invoice 2024-03 Acme.pdf", "%PDF-1.4 invoice from Acme",
                                                std::chrono::hours(100));
    write_settled_file(downloads() / "notes.txt", "meeting notes for the garden project", std::chrono::hours(100));
    write_settled_file(downloads() / "song.mp3", "ID3 not really a song", std::chrono::hours(100));
    ASSERT_TRUE(pass(AutoApply::Never));
    ASSERT_TRUE(pass(AutoApply::Never));
    const auto proposed = proposal_for(invoice);
    ASSERT_TRUE(proposed);
    const uint64_t planned = engine().analysis.plans.kept_count();
    ASSERT_GT(planned, 0u);

    const fs::path file = memo_file_beside(home().parent_path() / "store.db");
    ASSERT_TRUE(save_memos(engine(), file, MemoSave::WhenDue));
    const std::string saved = memo_file_bytes(file);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    struct Case {
        const char* what;
        std::function<std::string(std::string)> change;
        bool serves;
    };
    const Case cases[] = {
        {"as saved", [](std::string bytes) { return bytes; }, true},
        {"a byte of a destination changed",
         [&](std::string bytes) {
             const size_t at = bytes.rfind(proposed->dest_dir);
             EXPECT_NE(at, std::string::npos);
             if (at != std::string::npos) bytes[at + proposed->dest_dir.size() - 1] ^= 0x01;
             return bytes;
         },
         false},
        {"cut short", [](std::string bytes) { return bytes.substr(0, bytes.size() / 2); }, false},
        {"another program's",
         [](std::string bytes) {
             const size_t line = bytes.find('\n') + 1;
             bytes.insert(line, "another build ");
             return bytes;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_memo_file_bytes(file, c.change(saved));
        // A new start: the memos only in the file.
        EngineState started;
        load_memos_once(started, file);
        ASSERT_TRUE(organize_pass(db(), folders(), started, settings(), home(), std::nullopt, AutoApply::Never));
        EXPECT_EQ(started.analysis.plans.kept_count() == 0, c.serves);
        const auto again = proposal_for(invoice);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->dest_dir, proposed->dest_dir);
        EXPECT_EQ(again->id, proposed->id);
    }

    // Nothing new kept since the last save: nothing is written again.
    fs::remove(file);
    EXPECT_FALSE(save_memos(engine(), file, MemoSave::Now));
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace vantoli

// The memos saved beside the store serve the first pass of the next start:
// it plans nothing afresh and proposes what the last pass proposed. A file
// that is damaged, another program's, too large or changed while it is read
// serves nothing, and the pass goes on as a first one.
#include "engine/memo_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/hashing.h"
#include "engine/engine_state.h"
#include "engine/pass_fixture.h"
#include "understand/path_memo.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::PassTest;
using testing::write_settled_file;

// The stream is binary, so the bytes come back exactly as they lie on the disk. A file that cannot
// be opened yields an empty string, which the check on the saved memos below turns into a failed
// test.
std::string memo_file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Truncating matters because the cases share one path: a short file would otherwise keep the tail
// of a longer one. The stream closes on return, so a case may resize the file straight afterwards.
void put_memo_file_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class SavedMemos : public PassTest {};

TEST_F(SavedMemos, ServeTheFirstPassOfTheNextStartUnlessDamagedAnotherProgramsOrTooLarge) {
    const fs::path invoice = write_settled_file(downloads() / "Invoice 2024-03 Acme.pdf", "%PDF-1.4 invoice from Acme",
                                                std::chrono::hours(100));
    write_settled_file(downloads() / "notes.txt", "meeting notes for the garden project", std::chrono::hours(100));
    write_settled_file(downloads() / "song.mp3", "ID3 not really a song", std::chrono::hours(100));
    // With applying switched off the three files stay where they are, so each later pass meets the
    // same folder and can be compared with this one.
    ASSERT_TRUE(pass(AutoApply::Never));
    ASSERT_TRUE(pass(AutoApply::Never));
    const auto proposed = proposal_for(invoice);
    ASSERT_TRUE(proposed);
    const uint64_t planned = engine().analysis.plans.kept_count();
    ASSERT_GT(planned, 0u);

    const fs::path file = memo_file_beside(database_file());
    ASSERT_TRUE(save_memos(engine(), file, MemoSave::WhenDue));
    const std::string saved = memo_file_bytes(file);
    ASSERT_FALSE(saved.empty());
    // The mask leaves out bits beyond the nine for owner, group and others. What remains must be
    // exactly 0600, so that other users cannot read the paths inside.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // The same body under a digest that matches it: what anyone who may
    // write beside the store can leave there.
    const size_t header = [&] {
        // Each round moves just past the next line break, so after three rounds the offset is that
        // of the first body byte. For "a\nb\nc\nBODY" it goes 2, 4, 6.
        size_t at = 0;
        for (int line = 0; line < 3; ++line) at = saved.find('\n', at) + 1;
        return at;
    }();
    const auto with_body = [&](const std::string& body) {
        std::string bytes = saved.substr(0, header) + body;
        // The digest's 64 hex digits end right before the header's last line break. With a header
        // of 200 bytes the break is at 199 and the digest fills 135 to 198.
        bytes.replace(header - 65, 64, blake3_hex(body));
        return bytes;
    };
    const auto numbers = [](std::initializer_list<uint64_t> values) {
        std::string bytes;
        MemoWriter out(bytes);
        for (const uint64_t value : values) out.number(value);
        return bytes;
    };
    std::string noise(4096, '\0');
    // The noise is the same on every run. For i = 1 the product shifted right by 13 is 324027,
    // whose low eight bits give the byte 187.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);

    struct Case {
        const char* what;
        std::function<void(const fs::path&)> put;
        bool serves;
        bool read = true;
        // Runs once the file is open, before its bytes are read.
        std::function<void(const fs::path&)> while_read = {};
    };
    // The maker runs when its case is put in place, not when the table is built.
    const auto bytes_of = [](std::function<std::string()> make) {
        return [make](const fs::path& path) { put_memo_file_bytes(path, make()); };
    };
    const Case cases[] = {
        {"as saved", bytes_of([&] { return saved; }), true},
        {"a byte of a destination changed", bytes_of([&] {
             std::string bytes = saved;
             // Flipping the lowest bit of the folder's last character keeps the length of the
             // text, so only the digest can tell that the body changed.
             const size_t at = bytes.rfind(proposed->dest_dir);
             EXPECT_NE(at, std::string::npos);
             if (at != std::string::npos) bytes[at + proposed->dest_dir.size() - 1] ^= 0x01;
             return bytes;
         }),
         false},
        {"cut short", bytes_of([&] { return saved.substr(0, saved.size() / 2); }), false},
        {"another program's", bytes_of([&] {
             std::string bytes = saved;
             // Only the second header line differs here. The body and its digest stay as saved, so
             // a matching digest alone must not be enough.
             bytes.insert(bytes.find('\n') + 1, "another build ");
             return bytes;
         }),
         false},
        {"cut short while it is read", bytes_of([&] { return saved; }), false, true,
         [&](const fs::path& path) { fs::resize_file(path, saved.size() / 3); }},
        {"emptied while it is read", bytes_of([&] { return saved; }), false, true,
         [](const fs::path& path) { fs::resize_file(path, 0); }},
        {"just past the bound",
         [&](const fs::path& path) {
             put_memo_file_bytes(path, saved);
             fs::resize_file(path, MEMO_FILE_MAX_BYTES + 1);
         },
         false, false},
        {"eight gigabytes",
         [&](const fs::path& path) {
             put_memo_file_bytes(path, saved);
             // Growing the file this way writes no data, so on a file system with holes the case
             // costs almost no room.
             fs::resize_file(path, uint64_t{8} << 30);
         },
         false, false},
        {"noise under a matching digest", bytes_of([&] { return with_body(noise); }), false},
        {"counts far past its end under a matching digest", bytes_of([&] {
             return with_body(numbers({UINT64_MAX, UINT64_MAX, UINT64_MAX}));
         }),
         false},
        {"a text longer than the file under a matching digest", bytes_of([&] {
             return with_body(numbers({1, 7, 9, uint64_t{1} << 62, 3}));
         }),
         false},
        {"cut short under a matching digest",
         bytes_of([&] { return with_body(saved.substr(header, (saved.size() - header) * 2 / 3)); }), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.put(file);
        int reads = 0;
        // The hook that was set before is kept and put back after the load, so the pass below and
        // later tests do not run this one.
        const auto hook = set_before_memo_read([&](const fs::path& path) {
            ++reads;
            if (c.while_read) c.while_read(path);
        });
        // A new start: the memos only in the file.
        EngineState started;
        load_memos_once(started, file);
        set_before_memo_read(hook);
        EXPECT_EQ(reads, c.read ? 1 : 0);
        ASSERT_TRUE(organize_pass(db(), folders(), started, settings(), home(), std::nullopt, AutoApply::Never));
        // Plans served from the file do not count as newly kept, so zero means that nothing was
        // planned afresh.
        EXPECT_EQ(started.analysis.plans.kept_count() == 0, c.serves);
        const auto again = proposal_for(invoice);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->dest_dir, proposed->dest_dir);
        EXPECT_EQ(again->id, proposed->id);
    }

    // Nothing new kept since the last save: nothing is written again.
    fs::remove(file);
    // The passes in the loop used their own engine states, so this engine has kept nothing since
    // its save, and even a save asked for now has nothing to write.
    EXPECT_FALSE(save_memos(engine(), file, MemoSave::Now));
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace vantoli

/*
 * Opens names in a temporary folder through RegularFile and checks which are accepted, how a
 * refusal is reported and what the reads return. The first test creates one entry of each kind,
 * then runs a table over them. The second looks a name up below an already open folder.
 */
#include "base/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_home.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;

// What a name can hold, and what opening it answers: the open never waits,
// and a refusal says which kind it was.
TEST(RegularFile, OnlyARegularFileIsOpenedAndNothingWaits) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "file.txt";
    testing::write_file(file, "hello");
    fs::create_symlink(file, dir.path() / "link");
    fs::create_directory(dir.path() / "folder");
    // Nobody opens this FIFO for writing, so a plain blocking open for reading would hang. That
    // the test finishes is part of the check.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir.path() / "socket").string();
    // sun_path is a small fixed array. The strict "<" leaves room for the closing NUL, which comes
    // from the zeroed address because memcpy copies only the text.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size());
    // Binding is what creates the socket's name in the folder.
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    enum class Answer { Opened, NotRegular, Errno };
    struct Case {
        const char* name;
        FinalLink link;
        Answer answer;
        int error = 0;
    };
    // The same link opens or fails with ELOOP depending on FinalLink alone. Only the FIFO is
    // reported as not a regular file; the folder and the socket come back with a system error
    // number instead.
    const Case cases[] = {
        {"file.txt", FinalLink::Refuse, Answer::Opened},       {"link", FinalLink::Follow, Answer::Opened},
        {"link", FinalLink::Refuse, Answer::Errno, ELOOP},     {"folder", FinalLink::Follow, Answer::Errno, EISDIR},
        {"missing", FinalLink::Follow, Answer::Errno, ENOENT}, {"fifo", FinalLink::Follow, Answer::NotRegular},
        {"socket", FinalLink::Follow, Answer::Errno, ENXIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = RegularFile::open(dir.path() / c.name, c.link);
        switch (c.answer) {
            case Answer::Opened:
                ASSERT_TRUE(opened) << opened.error().full();
                EXPECT_EQ(opened->size(), 5u);
                EXPECT_EQ(opened->read_prefix(3).value(), "hel");
                // Reads are cut at the end of the file: 2 of the 5 bytes remain from offset 3.
                // Starting past the end, at 9, gives empty text and no error.
                EXPECT_EQ(opened->read_at(3, 100).value(), "lo");
                EXPECT_EQ(opened->read_at(9, 100).value(), "");
                break;
            case Answer::NotRegular:
                ASSERT_FALSE(opened);
                EXPECT_TRUE(is_not_a_regular_file(opened.error()));
                break;
            case Answer::Errno:
                ASSERT_FALSE(opened);
                EXPECT_FALSE(is_not_a_regular_file(opened.error()));
                EXPECT_EQ(opened.error().sys_errno, c.error) << opened.error().full();
                break;
        }
    }
    ::close(listening);
}

TEST(RegularFile, ANameIsReadBelowAnOpenFolder) {
    testing::TempDir dir;
    testing::write_file(dir.path() / "inside" / "note", "text");
    UniqueFd folder(::open((dir.path() / "inside").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    // The bare name is looked up from the folder's descriptor, not from the working directory, so
    // the descriptor has to be open during this call.
    auto opened = RegularFile::open("note", FinalLink::Refuse, folder.get());
    ASSERT_TRUE(opened) << opened.error().full();
    EXPECT_EQ(opened->read_prefix(100).value(), "text");
}

}  // namespace
}  // namespace vantoli

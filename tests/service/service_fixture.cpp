/*
 * Builds the surroundings of the service tests with real tools: keys and signatures come from the
 * minisign command, packages from libzip. A key has to be made by make_signing_key() before sign()
 * or public_key() is of use. SetUp() makes the home, the work folder, the fake, the keys and the
 * state in that order, because the later ones live in or need the earlier; TearDown() drops the
 * fake and the state before the folders they use.
 */
#include "service/service_fixture.h"

#include <fmt/format.h>
#include <zip.h>

#include <cstdlib>

#include "core/database.h"
#include "core/settings.h"
#include "platform/file_manager_menu.h"

namespace vantoli::testing {
namespace fs = std::filesystem;

std::string SigningKey::public_key() const { return read_file(folder / (name + ".pub")); }

// Returns the signature's text, or an empty string when minisign fails. The payload and signature
// files are named after the key, so signing again overwrites them; callers keep the text, not the
// file.
std::string SigningKey::sign(const std::string& bytes, std::string_view version,
                             std::optional<std::string> comment) const {
    const fs::path file = folder / (name + ".payload");
    write_file(file, bytes);
    // Only a missing comment is filled in; an empty one given stays empty. For 1.3.0 it becomes
    // “file:vantoli-1.3.0.zip”, a tab and “version:1.3.0”.
    if (!comment) comment = fmt::format("file:vantoli-{0}.zip\tversion:{0}", version);
    const std::string command = fmt::format(
        "minisign -S -s {} -m {} -x {} -t {} >/dev/null 2>&1", shell_quote((folder / (name + ".sec")).native()),
        shell_quote(file.native()), shell_quote(file.native() + ".minisig"), shell_quote(*comment));
    if (std::system(command.c_str()) != 0) return {};
    return read_file(file.native() + ".minisig");
}

bool make_signing_key(const SigningKey& key) {
    // -W makes a key without a password, so sign() can run without a prompt.
    const std::string command = fmt::format("minisign -G -W -p {} -s {} >/dev/null 2>&1",
                                            shell_quote((key.folder / (key.name + ".pub")).native()),
                                            shell_quote((key.folder / (key.name + ".sec")).native()));
    return std::system(command.c_str()) == 0;
}

std::string make_package(const fs::path& scratch, const std::vector<PackageEntry>& entries) {
    const fs::path file = scratch / "package.zip";
    // ZIP_EXCL refuses a file that exists, and the name is the same on each call.
    fs::remove(file);
    int code = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
    if (!archive) return {};
    for (const PackageEntry& entry : entries) {
        // With 0 as the last argument libzip neither copies nor frees the bytes, and it reads them
        // in zip_close(), so `entries` must stay unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        const zip_int64_t index = source ? zip_file_add(archive, entry.name.c_str(), source, 0) : -1;
        // A zip entry keeps the Unix mode in the upper 16 bits of its external attributes: 0100755
        // is 0x81ED and is stored as 0x81ED0000.
        if (index < 0 || zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                          entry.mode << 16) != 0) {
            // A source belongs to the archive once it was added, so it is freed here only when the
            // add failed.
            if (source && index < 0) zip_source_free(source);
            zip_discard(archive);
            return {};
        }
    }
    if (zip_close(archive) != 0) return {};
    return read_file(file);
}

std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> seen;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        const std::string name = item.path().lexically_relative(folder).native();
        const auto mode = static_cast<unsigned>(fs::symlink_status(item.path()).permissions());
        // Links are told apart first because is_directory() follows them: a link to a folder would
        // otherwise be recorded as a folder.
        if (item.is_symlink())
            seen[name] = "link " + fs::read_symlink(item.path()).native();
        else if (item.is_directory())
            seen[name] = fmt::format("folder {:o}", mode);
        else
            seen[name] = fmt::format("{:o} {}", mode, read_file(item.path()));
    }
    return seen;
}

std::vector<PackageEntry> new_installation() {
    // The program stands in the middle of the list, so an installer that placed files in package
    // order would not place it last.
    return {{"vantoli-desktop.so", "new module"},
            {"vantoli-extract", "new extract worker", 0100755},
            {"vantoli-ocr", "new ocr worker", 0100755},
            {"vantoli", NEW_PROGRAM, 0100755},
            {"lib/", "", 040755},
            {"lib/helper.so", "new helper"}};
}

fs::path make_installation(const fs::path& work) {
    const fs::path folder = work / "install dir";
    fs::remove_all(folder);
    const fs::path exe = folder / "vantoli";
    write_file(exe, "#!/bin/sh\necho old\n");
    // 0700 differs from the package's 0755, which lets a snapshot show whose mode the file ended
    // up with.
    fs::permissions(exe, fs::perms::owner_all);
    write_file(folder / "vantoli-desktop.so", "old module");
    for (const char* worker : {"vantoli-extract", "vantoli-ocr"}) {
        write_file(folder / worker, "old worker");
        fs::permissions(folder / worker, fs::perms::owner_all);
    }
    write_file(folder / "share" / "icon.png", "old icon");
    write_file(work / "outside" / "keep.txt", "not ours");
    fs::create_directory_symlink(work / "outside", folder / "elsewhere");
    return exe;
}

void ServiceTest::SetUp() {
    TempHome::SetUp();
    m_work = std::make_unique<TempDir>();
    m_fake = std::make_unique<HttpsFake>(m_work->path());
    ASSERT_TRUE(m_fake->running()) << "the loopback HTTPS fake did not start (openssl missing?)";
    m_key = {m_work->path(), "ours"};
    m_other_key = {m_work->path(), "other"};
    ASSERT_TRUE(make_signing_key(m_key) && make_signing_key(m_other_key)) << "minisign is needed for these tests";
    auto db = open_database(home() / "vantoli.db");
    ASSERT_TRUE(db) << db.error().full();
    Settings settings = default_settings();
    settings.accepted_terms = std::string(CURRENT_TERMS_VERSION);
    settings.share_usage = true;
    m_state = std::make_shared<AppState>(std::move(*db), settings);
}

void ServiceTest::TearDown() {
    m_fake.reset();
    m_state.reset();
    m_work.reset();
    TempHome::TearDown();
}

ServiceConfig ServiceTest::config(std::string version) const {
    // The architecture is fixed to match the paths the tests register, whatever machine they run
    // on.
    return {.bases = {m_fake->base()},
            .ca_file = m_fake->ca_file(),
            .update_key = m_key.public_key(),
            .version = std::move(version),
            .arch = "x86_64"};
}

}  // namespace vantoli::testing

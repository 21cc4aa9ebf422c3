/*
 * Takes the updater from comparing versions through the check, the signed download and the
 * unpacking to the restart. The first tests feed text functions from tables; the UpdateService
 * tests run check_for_release(), update_cycle() and the install against the HTTPS fake. A typical
 * install test serves a release, makes an old installation, takes a snapshot of it, runs the
 * install and compares: a refusal must leave the snapshot as it was. Serving comes before the call
 * under test and has to be repeated when m_fake is replaced. Tests that change process-wide hooks
 * or replace the process do so in a child.
 */
#include "service/updates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/child_process.h"
#include "core/events.h"
#include "core/log.h"
#include "core/settings_rows.h"
#include "service/https_client.h"
#include "service/minisign.h"
#include "service/semver.h"
#include "service/service_fixture.h"
#include "service/update_install.h"
#include "support/wait_for.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::make_package;
using testing::new_installation;
using testing::NEW_PROGRAM;
using testing::PackageEntry;
using testing::read_file;
using testing::snapshot;
using testing::write_file;

TEST(UpdateVersions, OnlyAStrictlyHigherVersionIsAnUpdate) {
    struct Case {
        const char *announced, *running;
        bool newer;
    };
    // Numbers are compared as numbers: 1.10.0 is above 1.9.9 because 10 > 9, though as text it
    // would sort below. The build metadata rows go beyond SemVer's own precedence, which ignores
    // that part: here 1.2.0+2 replaces 1.2.0+1, but 1.2.0+9 does not replace 1.2.1.
    constexpr Case CASES[] = {
        {"1.2.1", "1.2.0", true},
        {"1.10.0", "1.9.9", true},
        {"2.0.0", "1.99.99", true},
        {"1.2.0", "1.2.0", false},
        {"1.1.9", "1.2.0", false},
        // A pre-release ranks below its release; identifiers one by one.
        {"1.2.0", "1.2.0-rc.1", true},
        {"1.2.0-rc.1", "1.2.0", false},
        {"1.2.0-rc.2", "1.2.0-rc.1", true},
        {"1.2.0-rc.10", "1.2.0-rc.9", true},
        {"1.2.0-alpha", "1.2.0-1", true},  // numeric below alphanumeric
        {"1.2.0-alpha.1", "1.2.0-alpha", true},
        // Build metadata counts only when all else is equal.
        {"1.2.0+2", "1.2.0+1", true},
        {"1.2.0+1", "1.2.0", true},
        {"1.2.0", "1.2.0+1", false},
        {"1.2.0+9", "1.2.1", false},
        // Not versions: never an update.
        {"1.2", "1.0.0", false},
        {"01.2.0", "1.0.0", false},
        {"1.2.0-", "1.0.0", false},
        {"latest", "1.0.0", false},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(fmt::format("{} over {}", c.announced, c.running));
        EXPECT_EQ(is_newer_version(c.announced, c.running), c.newer);
    }
}

TEST(UpdateTexts, DatesNotesAndProgress) {
    // The hour loses its leading zero, the fraction its trailing zeros down to one digit (.250
    // becomes .25, none becomes .0), and the offset gains seconds. The time stays in the offset it
    // was given in and isn't converted to UTC.
    EXPECT_EQ(render_release_date("2026-01-15T09:30:00Z"), "2026-01-15 9:30:00.0 +00:00:00");
    EXPECT_EQ(render_release_date("2026-01-15T21:05:07.250+02:00"), "2026-01-15 21:05:07.25 +02:00:00");
    EXPECT_EQ(render_release_date("2026-01-15T00:00:00.000-05:30"), "2026-01-15 0:00:00.0 -05:30:00");
    EXPECT_EQ(render_release_date("15 January 2026"), std::nullopt);

    // The note is the first line that isn't blank, stripped of spaces and closing dots, with “. ”
    // put after it so that another sentence can follow. Without such a line it is empty, with no
    // stray dot.
    EXPECT_EQ(update_note("\n  Faster search...\r\nMore fixes"), "Faster search. ");
    EXPECT_EQ(update_note("  \nSmaller downloads"), "Smaller downloads. ");
    EXPECT_EQ(update_note(std::nullopt), "");
    EXPECT_EQ(update_note(" \n\t"), "");

    struct Progress {
        std::vector<std::uint64_t> chunks;
        std::optional<std::uint64_t> total;
        std::vector<int> percents;
    };
    // The percentage is that of the bytes received so far, rounded down and held at 100: 1 and 2
    // of 1000 give 0, and 1200 of 1000 gives 100. A total that is unknown or 0 gives no percentage
    // at all, since there is nothing to divide by.
    const Progress PROGRESS[] = {
        {{400, 400, 200}, 1000, {40, 80, 100}},
        {{1, 1, 998}, 1000, {0, 0, 100}},
        {{600, 600, 10}, 1000, {60, 100, 100}},
        {{500, 500}, std::nullopt, {}},
        {{500, 500}, 0, {}},
    };
    for (const Progress& p : PROGRESS) {
        std::vector<int> seen;
        std::uint64_t received = 0;
        for (std::uint64_t chunk : p.chunks)
            if (auto percent = download_percent(received += chunk, p.total)) seen.push_back(*percent);
        EXPECT_EQ(seen, p.percents);
    }
}

TEST(UpdateVersions, TheSignedVersionIsTheOneVersionFieldOfTheTrustedComment) {
    struct Case {
        const char* comment;
        std::optional<std::string> version;
    };
    // A field has to begin with “version:”, so “file:version:1.3.0” has none, and a leading v is
    // dropped from the value. Two version fields give no answer instead of the first or the last,
    // so the comment can't be read in two ways.
    const Case CASES[] = {
        {"file:vantoli-1.3.0.zip\tversion:1.3.0", "1.3.0"},
        {"version:v1.3.0 hashed", "1.3.0"},
        {"timestamp:1765000000\tfile:vantoli.zip\thashed", std::nullopt},  // minisign's own comment
        {"vantoli test", std::nullopt},
        {"file:version:1.3.0", std::nullopt},
        {"version:1.3.0\tversion:1.1.0", std::nullopt},  // which one?
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.comment);
        EXPECT_EQ(signed_version(c.comment), c.version);
    }
}

TEST(Minisign, KeyFormsAreReadAlike) {
    testing::TempDir dir;
    const testing::SigningKey key{dir.path(), "k"};
    ASSERT_TRUE(make_signing_key(key));
    const std::string file = key.public_key();
    // The key's second line is 56 base64 characters for 42 bytes: 2 for the algorithm, 8 for the
    // key id and 32 for the key itself.
    const std::string line = file.substr(file.find('\n') + 1, 56);
    auto from_file = parse_minisign_key(file);
    auto from_line = parse_minisign_key(line);
    ASSERT_TRUE(from_file && from_line);
    EXPECT_EQ(from_file->key, from_line->key);
    // The id minisign prints in the key's comment is ours too; it prints it
    // without leading zeros.
    std::string id = key_id_text(from_file->id);
    // “00A1” becomes “A1”. An id of zeros only gives npos, and the min then leaves one digit
    // instead of erasing the whole text.
    id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
    EXPECT_NE(file.find("public key " + id + "\n"), std::string::npos) << file;
    EXPECT_FALSE(parse_minisign_key("not a key"));
}

class UpdateService : public testing::ServiceTest {
protected:
    // Serves a release of `version` whose package is `package`, signed by `signer`.
    void serve_release(std::string version, const std::string& package, const std::string& signature,
                       std::string notes = "Faster search.\nMore fixes") {
        // The lambda copies the texts, because it is called on requests after this function has
        // returned. The pattern accepts whatever version the client says it runs, and the answer
        // is the same for each of them.
        m_fake->on_get(R"(/api/v1/update/linux/x86_64/([^/]+))",
                       [=, this](const httplib::Request&, httplib::Response& response) {
                           OrderedJson doc = OrderedJson::object();
                           doc["version"] = version;
                           doc["notes"] = notes;
                           doc["date"] = "2026-01-15T09:30:00Z";
                           doc["url"] = m_fake->base() + "/download/vantoli";
                           doc["signature"] = signature;
                           response.set_content(dump_json(doc), "application/json");
                       });
        m_fake->on_get("/download/vantoli", [this, package](const httplib::Request&, httplib::Response& response) {
            if (m_before_download) m_before_download();
            response.set_content(package, "application/octet-stream");
        });
    }

    fs::path make_installation() { return testing::make_installation(m_work->path()); }

    // A release of 1.3.0 whose package is served by `download`.
    void serve_release_document(const std::string& signature) {
        // Serves the document only, without notes or date; the test registers /download/vantoli
        // itself, to answer with something other than a package.
        m_fake->on_get(R"(/api/v1/update/linux/x86_64/([^/]+))", [this, signature](const httplib::Request&,
                                                                                   httplib::Response& response) {
            response.set_content(R"({"version":"1.3.0","url":")" + m_fake->base() +
                                     R"(/download/vantoli","signature":)" + dump_json(OrderedJson(signature)) + "}",
                                 "application/json");
        });
    }

    // Sends `piece` again and again until the client goes away, or a
    // minute at most; counts what the client took.
    httplib::ContentProviderWithoutLength endless(std::string piece, std::chrono::milliseconds pause) {
        // The minute counts from this call, not from the first byte. It bounds the test in case
        // the client doesn't stop by itself.
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        return [this, piece, pause, until](size_t, httplib::DataSink& sink) {
            if (pause.count() > 0) std::this_thread::sleep_for(pause);
            // Returning false ends the answer; write() fails once the client has closed the
            // connection, and such a piece isn't counted.
            if (std::chrono::steady_clock::now() > until || !sink.write(piece.data(), piece.size())) return false;
            m_sent += piece.size();
            return true;
        };
    }

    std::function<void()> m_before_download;
    std::atomic<std::uint64_t> m_sent{0};

    std::size_t downloads() const {
        std::size_t n = 0;
        for (const auto& seen : m_fake->seen()) n += seen.path == "/download/vantoli";
        return n;
    }
};

TEST_F(UpdateService, ANewerReleaseIsOfferedAndAnEqualOrOlderOneIsNot) {
    serve_release("1.3.0", "new", "sig");
    // Two layers: the result says whether the check worked, the optional inside it whether there
    // is a release to offer. An older release is therefore an answer without a value, not an
    // error.
    auto found = check_for_release(config("1.2.0"));
    ASSERT_TRUE(found) << found.error().full();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ(
        dump_json(update_notice_json((*found)->notice)),
        R"({"version":"1.3.0","current":"1.2.0","notes":"Faster search.\nMore fixes","date":"2026-01-15 9:30:00.0 +00:00:00"})");
    EXPECT_EQ(m_fake->seen().front().path, "/api/v1/update/linux/x86_64/1.2.0");

    // The fake answers 1.3.0 to these too, so it is the client's own comparison that turns down
    // the equal and the older release.
    for (const char* running : {"1.3.0", "1.4.0"}) {
        auto none = check_for_release(config(running));
        ASSERT_TRUE(none) << none.error().full();
        EXPECT_FALSE(none->has_value()) << running;
    }
}

TEST_F(UpdateService, TheServerIsVerifiedWithTheConfiguredAuthorityOnly) {
    serve_release("1.3.0", "new", "sig");
    // The system's bundle does not know the throwaway CA: refused, never trusted.
    ServiceConfig system_trust = config();
    system_trust.ca_file.clear();
    auto refused = check_for_release(system_trust);
    ASSERT_FALSE(refused);
    // No request was seen, so the connection was given up in the TLS handshake, before a path was
    // sent.
    EXPECT_TRUE(m_fake->seen().empty());

    // Another CA, not the one that signed the server: refused as well.
    testing::TempDir other;
    ASSERT_TRUE(testing::make_test_ca(other.path()));
    ServiceConfig wrong_ca = config();
    wrong_ca.ca_file = other.path() / "ca.pem";
    EXPECT_FALSE(check_for_release(wrong_ca));
    EXPECT_TRUE(m_fake->seen().empty());
}

TEST_F(UpdateService, ANewVersionIsAnnouncedOnceWhileTheWindowIsHidden) {
    serve_release("1.3.0", "new", "sig", "\n  Faster search...\r\nMore fixes");
    const fs::path out = m_work->path() / "seen.txt";
    const fs::path log = m_work->path() / "vantoli.log";
    // The emitter and the log path hold for the whole process; in a child they end with it. What
    // the hooks saw is handed back in `out`.
    const auto end = testing::run_in_child(m_work->path() / "stderr.txt", [&] {
        log_file_path.set(log);
        std::mutex mutex;
        std::string seen;
        set_event_emitter([&](std::string_view name, const OrderedJson& payload) {
            std::lock_guard lock(mutex);
            seen += fmt::format("event {} {}\n", name, dump_json(payload));
        });
        bool visible = true;
        const UpdateCycleHooks hooks{.main_window_visible = [&] { return visible; },
                                     .show_notice =
                                         [&](const Notice& notice) {
                                             std::lock_guard lock(mutex);
                                             seen += fmt::format("notice {} | {} | {}\n", notice.title, notice.body,
                                                                 notice.action.value);
                                         }};
        update_cycle(config(), state(), hooks);  // visible: event only
        visible = false;
        update_cycle(config(), state(), hooks);  // hidden: the notice
        update_cycle(config(), state(), hooks);  // the same version again: no notice
        write_file(out, seen);
        return 0;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    // The event carries the notes as the server sent them, while the notice's body has just their
    // first line, in the form update_note() gives it.
    const std::string notice_json =
        R"({"version":"1.3.0","current":"1.2.0","notes":"\n  Faster search...\r\nMore fixes","date":"2026-01-15 9:30:00.0 +00:00:00"})";
    const std::string event = "event vantoli://update " + notice_json + "\n";
    EXPECT_EQ(read_file(out), event + event +
                                  "notice Vantoli 1.3.0 is available | Faster search. Click to update — it "
                                  "takes a few seconds. | " +
                                  notice_json + "\n" + event);
    const std::string logged = read_file(log);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 4) << logged;
    EXPECT_NE(logged.find("nudge: update 1.3.0"), std::string::npos);
    // The announced version is kept in the database, not just in memory: it was written by the
    // child and is read here by its parent.
    EXPECT_EQ(get_setting(*state().lock_db(), "update_notice").value(), "1.3.0");
}

TEST_F(UpdateService, NoUpdateMeansNothingLoggedOrEmitted) {
    serve_release("1.2.0", "same", "sig");
    const fs::path log = m_work->path() / "vantoli.log";
    const auto end = testing::run_in_child(m_work->path() / "stderr.txt", [&] {
        log_file_path.set(log);
        int events = 0;
        set_event_emitter([&](std::string_view, const OrderedJson&) { ++events; });
        int notices = 0;
        // The child's exit code is the number of events and notices, so 0 means that neither came.
        // The window hook is left empty.
        update_cycle(config(), state(), {.main_window_visible = {}, .show_notice = [&](const Notice&) { ++notices; }});
        return events + notices;
    });
    EXPECT_TRUE(end.exited_with(0)) << end.describe();
    // The file isn't even created, so a check that finds nothing leaves no trace in the log.
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(UpdateService, AGoodPackageReplacesEveryFileOfTheInstallationAndRestarts) {
    const std::string package = make_package(m_work->path(), new_installation());
    ASSERT_FALSE(package.empty());
    serve_release("1.3.0", package, m_key.sign(package, "1.3.0"));
    const fs::path exe = make_installation();
    // Starts from the old installation and then overwrites only what the package ships, so
    // share/icon.png and the link “elsewhere” must come through as they were.
    std::map<std::string, std::string> expected = snapshot(exe.parent_path());
    std::vector<int> progress;
    std::optional<fs::path> restarted;
    auto installed = install_update(config(), exe,
                                    {.progress = [&](int percent) { progress.push_back(percent); },
                                     .restart = [&](const fs::path& path) -> Result<void> {
                                         restarted = path;
                                         return {};
                                     }});
    ASSERT_TRUE(installed) << installed.error().full();
    EXPECT_EQ(restarted, exe);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    // Every shipped file is new, modes from the package; what it does not
    // ship is left alone, and no temporary or previous copy remains.
    expected["vantoli"] = "755 " + NEW_PROGRAM;
    expected["vantoli-desktop.so"] = "644 new module";
    expected["vantoli-extract"] = "755 new extract worker";
    expected["vantoli-ocr"] = "755 new ocr worker";
    expected["lib"] = "folder 755";
    expected["lib/helper.so"] = "644 new helper";
    EXPECT_EQ(snapshot(exe.parent_path()), expected);
}

TEST_F(UpdateService, AnUpdateThatIsRefusedChangesNothing) {
    const std::string good = make_package(m_work->path(), new_installation());
    // Adds to a package that is otherwise complete, so the extra entry is the sole reason for a
    // refusal.
    auto with = [&](std::vector<PackageEntry> extra) {
        std::vector<PackageEntry> entries = new_installation();
        entries.insert(entries.end(), extra.begin(), extra.end());
        return make_package(m_work->path(), entries);
    };
    auto without_program = [&] {
        std::vector<PackageEntry> entries = new_installation();
        std::erase_if(entries, [](const PackageEntry& e) { return e.name == "vantoli"; });
        return make_package(m_work->path(), entries);
    };
    // libzip will not write a name twice; the second is renamed in the bytes.
    std::string twice = with({{"vantoli-ocq", "again", 0100755}});
    // The name stands in the zip twice, in the entry's own header and in the directory at the end,
    // so the loop changes both. Index 10 is the q of “vantoli-ocq”; the length stays the same and
    // the offsets in the file keep their meaning. It ends because a changed name is no longer
    // found.
    for (size_t at; (at = twice.find("vantoli-ocq")) != std::string::npos;) twice[at + 10] = 'r';
    struct Case {
        const char* name;
        std::string served;     // what the download delivers
        std::string signature;  // what the release document carries; empty: the served bytes' own
        const char* why;        // in the message
    };
    // The first four fail on the signature. From there on an empty signature field has the loop
    // sign the very bytes it serves, so these get past that check and are turned down for what the
    // package holds.
    const Case CASES[] = {
        {"bad signature", good + "tampered", m_key.sign(good, "1.3.0"), "does not match"},
        {"another key", good, m_other_key.sign(good, "1.3.0"), "signed with another key"},
        {"truncated download", good.substr(0, good.size() / 2), m_key.sign(good, "1.3.0"), "does not match"},
        {"not a signature", good, "hello", "not a minisign signature"},
        // Signed, but not an installation this program may unpack.
        {"truncated package", good.substr(0, good.size() / 2), "", "not a readable zip"},
        {"not a zip", "#!/bin/sh\necho new\n", "", "not a readable zip"},
        {"parent folder", with({{"../x", "escaped"}}), "", "not a plain name"},
        {"absolute", with({{"/tmp/x", "escaped"}}), "", "not a plain name"},
        {"two folders deep", with({{"lib/deep/x.so", "x"}}), "", "not a plain name"},
        {"hidden", with({{".profile", "x"}}), "", "not a plain name"},
        {"link", with({{"vantoli-link", "/etc/passwd", 0120777}}), "", "is a link"},
        {"device", with({{"null", "", 020644}}), "", "not a plain file"},
        {"twice", twice, "", "not a readable zip"},  // libzip's own check
        {"no program", without_program(), "", "does not hold the vantoli program"},
        {"program not executable", make_package(m_work->path(), {{"vantoli", NEW_PROGRAM}}), "",
         "not marked executable"},
        // Found while writing, after other files were staged.
        {"onto a folder", with({{"share", "x"}}), "", "could not write the new version's share"},
        {"through a link", with({{"elsewhere/x.so", "x"}}), "", "could not write the new version's elsewhere/x.so"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.served.empty());
        // A new fake carries none of the previous case's handlers, so a case is answered only by
        // what it serves itself.
        m_fake = std::make_unique<testing::HttpsFake>(m_work->path());
        serve_release("1.3.0", c.served, c.signature.empty() ? m_key.sign(c.served, "1.3.0") : c.signature);
        const fs::path exe = make_installation();
        const auto before = snapshot(exe.parent_path());
        bool restarted = false;
        auto installed =
            install_update(config(), exe, {.progress = {}, .restart = [&](const fs::path&) -> Result<void> {
                                               restarted = true;
                                               return {};
                                           }});
        ASSERT_FALSE(installed);
        EXPECT_NE(installed.error().outermost().find(c.why), std::string::npos) << installed.error().full();
        // Names, contents and modes are compared, so a staged file left lying about would show up
        // too.
        EXPECT_EQ(snapshot(exe.parent_path()), before);
        // The snapshot above records “elsewhere” as a link with its target and doesn't look behind
        // it, so a write that went through the link has to be looked for here.
        EXPECT_EQ(snapshot(m_work->path() / "outside"),
                  (std::map<std::string, std::string>{{"keep.txt", "644 not ours"}}));
        EXPECT_FALSE(restarted);
    }
}

TEST_F(UpdateService, AnInstallBrokenOffWhilePlacingPutsBackWhatItReplaced) {
    const std::string package = make_package(m_work->path(), new_installation());
    // Made once and not per run: because a broken-off run has to restore it, the next one starts
    // from the same state.
    const fs::path exe = make_installation();
    const auto before = snapshot(exe.parent_path());
    // Each run breaks off before one more rename; the last run finishes.
    for (size_t allowed = 0;; ++allowed) {
        SCOPED_TRACE(allowed);
        std::vector<fs::path> placed;
        auto installed = install_package(package, exe, [&](InstallStep step, const fs::path& target) -> Result<void> {
            // The hook is asked before a step is taken, and a failure from it stops the install.
            // With `allowed` at 2, two renames are noted, the third is refused, and the two have
            // to be undone. Steps other than renames pass undisturbed.
            if (step != InstallStep::Rename) return {};
            if (placed.size() == allowed) return fail("broken off");
            placed.push_back(target);
            return {};
        });
        if (installed) {
            // The program goes in last.
            EXPECT_EQ(placed.size(), 5u);
            EXPECT_EQ(placed.back(), exe);
            EXPECT_EQ(read_file(exe), NEW_PROGRAM);
            break;
        }
        EXPECT_EQ(installed.error().full(), "could not put the new version in place: broken off");
        EXPECT_EQ(snapshot(exe.parent_path()), before);
        // Five files mean five renames, the folder lib/ not being one, so runs 0 to 4 break off
        // and run 5 succeeds. A run still failing at 5 ends the test instead of looping for ever.
        ASSERT_LT(allowed, 5u);
    }
}

TEST_F(UpdateService, ADownloadCutShortOfItsLengthChangesNothing) {
    const std::string package(200'000, 'x');
    // Announces the whole length, then stops half-way.
    m_fake->server().Get("/download/short", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(package.size(), "application/octet-stream",
                                      [&](size_t offset, size_t, httplib::DataSink& sink) {
                                          // The provider is called with offset 0 and sends 100,000
                                          // bytes; the next call, at 100,000, answers false. The
                                          // connection ends with half of the announced 200,000
                                          // bytes outstanding.
                                          if (offset >= package.size() / 2) return false;
                                          sink.write(package.data() + offset, package.size() / 2);
                                          return true;
                                      });
    });
    m_fake->on_get(R"(/api/v1/update/linux/x86_64/([^/]+))", [&](const httplib::Request&, httplib::Response& response) {
        // The signature is good for the whole package, so the cut is reported as a download that
        // broke off and not as a bad signature.
        response.set_content(R"({"version":"1.3.0","url":")" + m_fake->base() + R"(/download/short","signature":)" +
                                 dump_json(OrderedJson(m_key.sign(package, "1.3.0"))) + "}",
                             "application/json");
    });
    const fs::path exe = make_installation();
    auto installed = install_update(config(), exe, {});
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().outermost().find("broke off"), std::string::npos) << installed.error().full();
    EXPECT_EQ(read_file(exe), "#!/bin/sh\necho old\n");
}

TEST_F(UpdateService, APackageInstallsOnlyUnderTheNewerVersionItsSignatureNames) {
    const std::string package = make_package(m_work->path(), new_installation());
    ASSERT_FALSE(package.empty());
    // What its trusted comment says was signed along with it.
    std::string edited = m_key.sign(package, "1.1.0");
    // “version:1.1.0” is 13 characters, and so is its replacement. The comment is covered by a
    // signature of its own, which the edit leaves unchanged, so the older package can't pass as
    // 1.3.0.
    edited.replace(edited.find("version:1.1.0"), 13, "version:1.3.0");
    struct Case {
        const char* name;
        std::string signature;  // served with a release announced as 1.3.0, to 1.2.0
        const char* message;
    };
    // The first two fail against the running 1.2.0 and the third against the announced 1.3.0: a
    // signed version has to be newer than the one and equal to the other. The fourth passes a
    // comment of its own, which replaces the one naming a version, so the empty version goes
    // unused.
    const Case CASES[] = {
        {"an older version", m_key.sign(package, "1.1.0"),
         "the update's signature is for version 1.1.0, which is not newer than this one (1.2.0)"},
        {"the running version", m_key.sign(package, "1.2.0"),
         "the update's signature is for version 1.2.0, which is not newer than this one (1.2.0)"},
        {"another newer version", m_key.sign(package, "1.4.0"),
         "the update's signature is for version 1.4.0, not the announced 1.3.0"},
        {"no version (signed before versions were)", m_key.sign(package, "", "vantoli test"),
         "the update's signature doesn't say which version it is for"},
        {"version edited after signing", edited, "the update's signature comment does not verify"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        m_fake = std::make_unique<testing::HttpsFake>(m_work->path());
        serve_release("1.3.0", package, c.signature);
        const fs::path exe = make_installation();
        const auto before = snapshot(exe.parent_path());
        bool restarted = false;
        auto installed =
            install_update(config("1.2.0"), exe, {.progress = {}, .restart = [&](const fs::path&) -> Result<void> {
                                                      restarted = true;
                                                      return {};
                                                  }});
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().outermost(), c.message);
        EXPECT_EQ(snapshot(exe.parent_path()), before);
        EXPECT_FALSE(restarted);
        // Refused from the signature alone: the package is not even fetched.
        EXPECT_EQ(downloads(), 0u);
    }
    // The same package signed for the announced version installs.
    m_fake = std::make_unique<testing::HttpsFake>(m_work->path());
    serve_release("1.3.0", package, m_key.sign(package, "1.3.0"));
    const fs::path exe = make_installation();
    auto installed = install_update(config("1.2.0"), exe, {});
    ASSERT_TRUE(installed) << installed.error().full();
    EXPECT_EQ(read_file(exe), NEW_PROGRAM);
}

TEST_F(UpdateService, AnswersPastTheirLimitAreRefusedWithoutReadingThem) {
    const std::string package = make_package(m_work->path(), new_installation());
    // 64 KiB of spaces, which JSON allows before a value: the answer can't be turned down as
    // malformed while it is still arriving.
    const std::string block(64 << 10, ' ');
    struct Case {
        const char* name;
        bool document;  // the release document is the large answer, else the package
        std::optional<size_t> announced;
        const char* message;
    };
    // With a length announced the excess is known from the header; the endless document has none,
    // so there the limit has to apply to the bytes as they come.
    const Case CASES[] = {
        {"a release document of 200 MB", true, size_t{200} << 20,
         "the update server's answer is too large to be a release document"},
        {"a release document without end", true, std::nullopt,
         "the update server's answer is too large to be a release document"},
        {"a package of 1 GiB", false, size_t{1} << 30, "the download is larger than any version of Vantoli can be"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        m_fake = std::make_unique<testing::HttpsFake>(m_work->path());
        m_sent = 0;
        const auto large = [&](const httplib::Request&, httplib::Response& response) {
            // The answer begins as a release document would, then never ends.
            if (c.announced)
                response.set_content_provider(
                    *c.announced, "application/json",
                    [provide = endless(block, {})](size_t offset, size_t, httplib::DataSink& sink) {
                        // A provider with a length is also told how much is wanted; endless()
                        // takes no such number, so it goes unused and whole blocks are written.
                        return provide(offset, sink);
                    });
            else
                response.set_chunked_content_provider("application/json", endless(block, {}));
        };
        if (c.document) {
            m_fake->on_get(R"(/api/v1/update/linux/x86_64/([^/]+))", large);
        } else {
            serve_release_document(m_key.sign(package, "1.3.0"));
            m_fake->on_get("/download/vantoli", large);
        }
        const fs::path exe = make_installation();
        const auto before = snapshot(exe.parent_path());
        auto installed = install_update(config(), exe, {});
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().outermost(), c.message);
        EXPECT_EQ(snapshot(exe.parent_path()), before);
        // Taking the server down first ends its writing, so the count read below is final.
        m_fake.reset();
        // The client stopped at its limit: the server got rid of no more than
        // that and what the sockets between them hold.
        EXPECT_LT(m_sent.load(), size_t{33} << 20);
    }
}

TEST_F(UpdateService, ATricklingDownloadEndsAtItsDeadline) {
    const std::string package = make_package(m_work->path(), new_installation());
    serve_release_document(m_key.sign(package, "1.3.0"));
    m_fake->on_get("/download/vantoli", [this](const httplib::Request&, httplib::Response& response) {
        // One byte every 50 ms is about 20 in the second allowed. Data keeps arriving, so a limit
        // on the silence between reads would not end this; only one on the whole download does.
        response.set_chunked_content_provider("application/octet-stream", endless("x", std::chrono::milliseconds(50)));
    });
    ServiceConfig hurried = config();
    hurried.download_seconds = 1;
    const fs::path exe = make_installation();
    const auto before = snapshot(exe.parent_path());
    auto installed = install_update(hurried, exe, {});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().outermost(), "the download took too long, so it was stopped");
    EXPECT_EQ(snapshot(exe.parent_path()), before);
    // The next install is not held off by the one that gave up.
    auto again = install_update(config("1.3.0"), exe, {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().outermost(), "Vantoli is already up to date");
}

TEST_F(UpdateService, RefusalsComeBeforeAnyDownload) {
    const std::string package = "#!/bin/sh\necho new\n";
    // Signed with the right key and version, so a refusal below is due to the config or the place
    // of the program, not to the signature. The single count at the end covers the three of them.
    serve_release("1.3.0", package, m_key.sign(package, "1.3.0"));

    // Already up to date.
    auto current = install_update(config("1.3.0"), make_installation(), {});
    ASSERT_FALSE(current);
    EXPECT_EQ(current.error().outermost(), "Vantoli is already up to date");

    // A system installation is the package manager's to update; no sudo, no pkexec.
    auto system = install_update(config(), "/usr/bin/vantoli", {});
    ASSERT_FALSE(system);
    EXPECT_EQ(system.error().outermost(),
              "Vantoli is installed in /usr/bin, which only your system can change. Update it with your system's "
              "software manager");

    // Without a built-in key no update can be trusted.
    ServiceConfig keyless = config();
    keyless.update_key.clear();
    EXPECT_FALSE(install_update(keyless, make_installation(), {}));
    EXPECT_EQ(downloads(), 0u);
}

TEST_F(UpdateService, OneInstallAtATime) {
    const std::string package = make_package(m_work->path(), new_installation());
    std::promise<void> release_download;
    // A shared_future can be copied, which the std::function holding the hook needs; a plain
    // future can only be moved.
    std::shared_future<void> released = release_download.get_future().share();
    // The first install's download is held by the server until the second was refused.
    m_before_download = [released] { released.wait(); };
    serve_release("1.3.0", package, m_key.sign(package, "1.3.0"));
    const fs::path exe = make_installation();
    std::thread first([&] { EXPECT_TRUE(install_update(config(), exe, {}).has_value()); });
    // The fake lists a request before its handler is done, so one download seen means that the
    // first install is under way and held in m_before_download.
    ASSERT_TRUE(testing::wait_for([&] { return downloads() == 1; }));
    auto second = install_update(config(), exe, {});
    // Comes before join(), which would otherwise wait for ever on a download that is still held.
    release_download.set_value();
    first.join();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().outermost(), "An update is already being installed");
    EXPECT_EQ(read_file(exe), NEW_PROGRAM);
}

TEST(UpdateRestart, TheNewProgramGetsThisLaunchsArgumentsOrTheFailureIsAnswered) {
    // An exec that succeeds doesn't return, so there is only a failure to answer, and it names the
    // path and the system's reason.
    const auto restarted = restart_program("/nonexistent/vantoli");
    ASSERT_FALSE(restarted);
    EXPECT_EQ(restarted.error().full(), "execv /nonexistent/vantoli: No such file or directory");

    // A child of this test becomes a script that writes what it was given.
    testing::TempDir work;
    const fs::path program = work.path() / "new vantoli";
    const fs::path said = work.path() / "said.txt";
    // Writes its own path and then its arguments, one per line. The space in “new vantoli” shows
    // that the path is passed on as one piece.
    testing::write_file(program, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '{}'\n", said.native()));
    fs::permissions(program, fs::perms::owner_all);
    const auto end = testing::run_in_child(work.path() / "stderr.txt", [&] {
        (void)restart_program(program);
        // Reached only if the exec failed; the script ends with 0, so the exit code tells the two
        // apart.
        return 3;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    std::string expected = program.native() + "\n";
    const std::string own = read_file("/proc/self/cmdline");
    // The kernel gives the arguments with a NUL after each. The first is this test's own path and
    // is skipped, as the new program's stands in its place. “t”, NUL, “--a”, NUL has 6 bytes: the
    // first NUL is at 1 and the next at 5, so “--a” is added, and as 5 + 1 is not below 6 the loop
    // ends.
    for (size_t at = own.find('\0'); at != std::string::npos && at + 1 < own.size();) {
        const size_t next = own.find('\0', at + 1);
        expected += own.substr(at + 1, next - at - 1) + "\n";
        at = next;
    }
    EXPECT_EQ(read_file(said), expected);
}

TEST(UpdateWithoutService, NothingIsAsked) {
    // No base address means there is nobody to ask: the check ends in an error, not in “no
    // update”, and the ping has no addresses to go to.
    const ServiceConfig none{.bases = {}, .version = "1.0.0", .arch = "x86_64"};
    EXPECT_FALSE(check_for_release(none));
    EXPECT_TRUE(ping_endpoints(none).empty());
    // The default build has no address.
    EXPECT_EQ(built_in_service().bases.empty(), std::string_view(VANTOLI_SERVICE_BASE).empty());
}

TEST(UpdateWithoutService, AsksForTheMachinesOwnPackages) {
    // The packages asked for and the ping's arch are those of the machine
    // this build runs on, not a fixed one.
    utsname machine{};
    // The kernel's own name for the machine, such as x86_64 or aarch64, is the form in which the
    // update paths carry it.
    ASSERT_EQ(uname(&machine), 0);
    EXPECT_EQ(built_in_service().arch, machine.machine);
}

}  // namespace
}  // namespace vantoli

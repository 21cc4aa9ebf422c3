// An update install killed part way (a child process SIGKILLed at each step
// in turn) is settled by the repair the next start runs: the installation is
// then the old version or the new one, byte for byte, with nothing hidden
// left beside it; a record that names anything else is refused untouched.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include "base/json.h"
#include "core/child_process.h"
#include "service/install_record.h"
#include "service/service_fixture.h"
#include "service/update_install.h"
#include "support/temp_home.h"
#include "support/wait_for.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::snapshot;
using Snapshot = std::map<std::string, std::string>;

// 2026-12-15 10:15:00 local time, whatever the zone.
const std::time_t TEN_FIFTEEN = [] {
    std::tm local{};
    local.tm_min = 15;
    local.tm_hour = 10;
    local.tm_mday = 15;
    local.tm_mon = 11;
    local.tm_year = 126;
    local.tm_isdst = -1;
    return std::mktime(&local);
}();

const char* step_name(InstallStep step) {
    switch (step) {
        case InstallStep::Stage:
            return "stage";
        case InstallStep::Backup:
            return "backup";
        case InstallStep::Rename:
            return "rename";
        case InstallStep::RemoveBackup:
            return "remove backup";
        case InstallStep::Undo:
            return "undo";
    }
    return "?";
}

// A checkpoint that SIGKILLs its own process at the `kill_at`-th step of kind
// `kind` (any kind when none), first writing that step's name to `said`; a
// step of kind `fail_kind` numbered `fail_at` answers an error instead.
struct KillPlan {
    std::optional<InstallStep> kind;
    int kill_at = -1;
    std::optional<InstallStep> fail_kind{};
    int fail_at = -1;
};
InstallCheckpoint killing_checkpoint(KillPlan plan, fs::path said) {
    auto counts = std::make_shared<std::map<int, int>>();
    return [plan, said, counts](InstallStep step, const fs::path&) -> Result<void> {
        const int any = (*counts)[-1]++;
        const int of_kind = (*counts)[static_cast<int>(step)]++;
        if (plan.fail_kind == step && of_kind == plan.fail_at) return fail("broken off");
        if ((plan.kind ? (*plan.kind == step ? of_kind : -2) : any) == plan.kill_at) {
            testing::write_file(said, step_name(step));
            ::kill(::getpid(), SIGKILL);
        }
        return {};
    };
}

class InstallRepair : public ::testing::Test {
protected:
    void SetUp() override {
        m_package = testing::make_package(m_work.path(), testing::new_installation());
        ASSERT_FALSE(m_package.empty());
        m_exe = testing::make_installation(m_work.path());
        ASSERT_TRUE(install_package(m_package, m_exe));
        m_new = snapshot(folder());
        reset();
        m_old = snapshot(folder());
    }

    fs::path folder() const { return m_exe.parent_path(); }
    fs::path record() const { return folder() / INSTALL_RECORD_NAME; }
    void reset() { m_exe = testing::make_installation(m_work.path()); }

    // Runs `body` in a child; answers the step it was killed at, "" when it ran to its end.
    std::string killed_at(const std::function<void(const fs::path& said)>& body) {
        const fs::path said = m_work.path() / "said.txt";
        fs::remove(said);
        const auto end = testing::run_in_child(m_work.path() / "stderr.txt", [&] {
            body(said);
            return 0;
        });
        if (end.exited_with(0)) return "";
        EXPECT_TRUE(end.killed_by(SIGKILL)) << end.describe();
        return read_file(said);
    }

    // An install killed at `plan`; answers the step.
    std::string kill_install(KillPlan plan) {
        return killed_at(
            [&](const fs::path& said) { (void)install_package(m_package, m_exe, killing_checkpoint(plan, said)); });
    }

    // The repair finds a record, settles it as expected, and a second run finds nothing.
    void expect_repaired(const Snapshot& expected, std::string_view line) {
        auto repaired = repair_interrupted_install(m_exe);
        ASSERT_TRUE(repaired) << repaired.error().full();
        ASSERT_TRUE(repaired->has_value());
        EXPECT_NE((*repaired)->find(line), std::string::npos) << **repaired;
        EXPECT_EQ(snapshot(folder()), expected);
        auto again = repair_interrupted_install(m_exe);
        ASSERT_TRUE(again) << again.error().full();
        EXPECT_FALSE(again->has_value());
        EXPECT_EQ(snapshot(folder()), expected);
    }

    testing::TempDir m_work;
    std::string m_package;
    fs::path m_exe;
    Snapshot m_old, m_new;
};

TEST_F(InstallRepair, AKillAtAnyStepIsSettledToTheOldOrTheNewVersion) {
    std::set<std::string> steps_seen;
    for (int k = 0;; ++k) {
        SCOPED_TRACE(k);
        reset();
        const std::string step = kill_install({.kind = std::nullopt, .kill_at = k});
        if (step.empty()) {
            // Past the last step: the install ran to its end.
            EXPECT_EQ(snapshot(folder()), m_new);
            break;
        }
        steps_seen.insert(step);
        ASSERT_TRUE(fs::exists(record()));
        // Only once every file is renamed does the new version stay.
        if (step == "remove backup")
            expect_repaired(m_new, "finished");
        else
            expect_repaired(m_old, "undid");
        ASSERT_LT(k, 100);
    }
    EXPECT_EQ(steps_seen, (std::set<std::string>{"stage", "backup", "rename", "remove backup"}));
}

TEST_F(InstallRepair, ARollBackOrRepairKilledPartWayIsCarriedOnNextTime) {
    struct Case {
        const char* name;
        KillPlan install;  // where the install dies, or fails and starts rolling back
        InstallStep second;
        bool repair_killed;  // the kill lands in the repair, not in the install's own roll back
        const Snapshot* expected;
    };
    const Case CASES[] = {
        {"roll back after a failed rename",
         {.kind = InstallStep::Undo, .kill_at = -1, .fail_kind = InstallStep::Rename, .fail_at = 3},
         InstallStep::Undo,
         false,
         &m_old},
        {"roll back after a failed stage",
         {.kind = InstallStep::Undo, .kill_at = -1, .fail_kind = InstallStep::Stage, .fail_at = 2},
         InstallStep::Undo,
         false,
         &m_old},
        {"repair of a mixed installation",
         {.kind = InstallStep::Rename, .kill_at = 2},
         InstallStep::Undo,
         true,
         &m_old},
        {"repair that finishes",
         {.kind = InstallStep::RemoveBackup, .kill_at = 1},
         InstallStep::RemoveBackup,
         true,
         &m_new},
    };
    for (const Case& c : CASES) {
        for (int m = 0;; ++m) {
            SCOPED_TRACE(fmt::format("{}, killed at its step {}", c.name, m));
            reset();
            std::string step;
            if (c.repair_killed) {
                ASSERT_FALSE(kill_install(c.install).empty());
                step = killed_at([&](const fs::path& said) {
                    (void)repair_interrupted_install(m_exe, killing_checkpoint({.kind = c.second, .kill_at = m}, said));
                });
            } else {
                KillPlan plan = c.install;
                plan.kill_at = m;
                step = kill_install(plan);
            }
            if (step.empty()) {
                // Nothing was left for a kill to interrupt: settled already.
                EXPECT_FALSE(fs::exists(record()));
                EXPECT_EQ(snapshot(folder()), *c.expected);
                break;
            }
            EXPECT_EQ(step, step_name(c.second));
            expect_repaired(*c.expected, c.expected == &m_new ? "finished" : "undid");
            ASSERT_LT(m, 20);
        }
    }
}

TEST_F(InstallRepair, AnInstallFirstSettlesAnEarlierOneThatWasKilled) {
    ASSERT_EQ(kill_install({.kind = InstallStep::Rename, .kill_at = 2}), "rename");
    auto installed = install_package(m_package, m_exe);
    ASSERT_TRUE(installed) << installed.error().full();
    EXPECT_EQ(snapshot(folder()), m_new);
}

TEST_F(InstallRepair, ARecordNamingAnythingButTheInstallsOwnFilesIsRefusedUntouched) {
    // A mixed installation: two files renamed, the rest not.
    ASSERT_EQ(kill_install({.kind = InstallStep::Rename, .kill_at = 2}), "rename");
    const std::string good = read_file(record());
    const OrderedJson doc = parse_json(good).value();
    const std::string temporary = doc["files"][0]["temporary"];  // of vantoli-desktop.so
    const std::string outside = (m_work.path() / "outside" / "keep.txt").native();
    struct Case {
        const char* name;
        std::function<void(OrderedJson&)> edit;
    };
    const Case CASES[] = {
        {"target outside", [](OrderedJson& d) { d["files"][0]["target"] = "../outside/keep.txt"; }},
        {"absolute target", [&](OrderedJson& d) { d["files"][0]["target"] = outside; }},
        {"absolute backup", [&](OrderedJson& d) { d["files"][0]["backup"] = outside; }},
        {"target through a link",
         [](OrderedJson& d) {
             d["files"][0]["target"] = "elsewhere/keep.txt";
             d["files"][0]["temporary"] = "elsewhere/.keep.txt.0d6b3bb6-3f0c-4b7e-9a55-0c8a3d0f4b1e.partial";
             d["files"][0]["backup"] = nullptr;
         }},
        {"hidden target", [](OrderedJson& d) { d["files"][0]["target"] = ".vantoli-desktop.so"; }},
        {"backup not hidden", [](OrderedJson& d) { d["files"][0]["backup"] = "vantoli-ocr"; }},
        {"temporary not hidden", [](OrderedJson& d) { d["files"][0]["temporary"] = "vantoli-ocr"; }},
        {"backup named as a temporary", [&](OrderedJson& d) { d["files"][0]["backup"] = temporary; }},
        {"temporary of another file", [&](OrderedJson& d) { d["files"][1]["temporary"] = temporary; }},
        {"temporary in another folder", [&](OrderedJson& d) { d["files"][0]["temporary"] = "share/" + temporary; }},
        {"a name that is not a uuid",
         [](OrderedJson& d) {
             d["files"][0]["temporary"] = ".vantoli-desktop.so.0d6b3bb6-3f0c-4b7e-9a55-0c8a3d0f4b1.partial";
         }},
        {"two folders deep", [](OrderedJson& d) { d["files"][0]["target"] = "lib/deep/helper.so"; }},
        {"a folder no file is in", [](OrderedJson& d) { d["folders"].push_back("share"); }},
        {"the same target twice", [](OrderedJson& d) { d["files"].push_back(d["files"][0]); }},
        {"half an identity", [](OrderedJson& d) { d["files"][0].erase("inode"); }},
        {"an unknown key", [](OrderedJson& d) { d["files"][0]["also"] = "x"; }},
        {"no files", [](OrderedJson& d) { d["files"] = OrderedJson::array(); }},
        {"not a record", [](OrderedJson& d) { d = OrderedJson("delete everything"); }},
    };
    std::vector<std::string> texts;
    for (const Case& c : CASES) {
        OrderedJson edited = doc;
        c.edit(edited);
        texts.push_back(dump_json(edited));
    }
    texts.push_back("{\"folders\":[],");
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i < std::size(CASES) ? CASES[i].name : "cut short");
        testing::write_file(record(), texts[i]);
        // Nothing it names is touched: the record alone moves aside, once.
        Snapshot expected = snapshot(m_work.path());
        const std::string in_folder = record().parent_path().filename().native() + "/";
        const auto moved = expected.extract(in_folder + std::string(INSTALL_RECORD_NAME));
        ASSERT_FALSE(moved.empty());
        expected[in_folder + ".vantoli-install.json.refused-20261215-101500"] = moved.mapped();
        auto repaired = repair_interrupted_install(m_exe, {}, TEN_FIFTEEN);
        ASSERT_TRUE(repaired) << repaired.error().full();
        ASSERT_TRUE(repaired->has_value());
        EXPECT_NE((*repaired)->find("the install record was refused"), std::string::npos) << **repaired;
        EXPECT_NE((*repaired)->find("set aside as .vantoli-install.json.refused-20261215-101500"), std::string::npos)
            << **repaired;
        EXPECT_EQ(snapshot(m_work.path()), expected);
        auto again = repair_interrupted_install(m_exe, {}, TEN_FIFTEEN);
        ASSERT_TRUE(again) << again.error().full();
        EXPECT_FALSE(again->has_value());
        fs::remove(folder() / ".vantoli-install.json.refused-20261215-101500");
    }
    // The record as the install wrote it is settled.
    testing::write_file(record(), good);
    expect_repaired(m_old, "undid");
}

TEST_F(InstallRepair, ARefusedRecordIsSetAsideSoThatLaterInstallsGoOn) {
    const fs::path outside = m_work.path() / "outside" / "keep.txt";
    const auto aside = [&](std::string_view suffix) {
        return folder() / fmt::format(".vantoli-install.json.refused-20261215-101500{}", suffix);
    };
    // A link is renamed as a link: what it points at stays.
    fs::create_symlink(outside, record());
    auto repaired = repair_interrupted_install(m_exe, {}, TEN_FIFTEEN);
    ASSERT_TRUE(repaired && repaired->has_value());
    EXPECT_EQ(fs::read_symlink(aside("")), outside);
    EXPECT_EQ(read_file(outside), "not ours");
    // A second refusal in the same second takes the next name; the first stays.
    testing::write_file(record(), std::string((1 << 20) + 1, ' '));
    repaired = repair_interrupted_install(m_exe, {}, TEN_FIFTEEN);
    ASSERT_TRUE(repaired && repaired->has_value());
    EXPECT_TRUE(fs::is_symlink(aside("")));
    EXPECT_EQ(fs::file_size(aside("-2")), (1u << 20) + 1);
    EXPECT_FALSE(fs::exists(record()));
    // An install that finds one sets it aside as well and goes on; the
    // installation was never touched before it.
    testing::write_file(record(), "\"delete everything\"");
    auto installed = install_package(m_package, m_exe);
    ASSERT_TRUE(installed) << installed.error().full();
    Snapshot now = snapshot(folder());
    std::vector<std::string> set_aside;
    for (auto it = now.begin(); it != now.end();) {
        if (!it->first.starts_with(".vantoli-install.json.refused-20")) {
            ++it;
            continue;
        }
        set_aside.push_back(it->second);
        it = now.erase(it);
    }
    ASSERT_EQ(set_aside.size(), 3u);
    EXPECT_EQ(std::count_if(set_aside.begin(), set_aside.end(),
                            [](const std::string& text) { return text.ends_with(" \"delete everything\""); }),
              1);
    EXPECT_EQ(now, m_new);

    // Something that is not a file is not ours to move: it stays refused.
    fs::create_directory(record());
    EXPECT_FALSE(repair_interrupted_install(m_exe, {}, TEN_FIFTEEN));
    EXPECT_TRUE(fs::is_directory(record()));
}

TEST_F(InstallRepair, ARecordKilledWhileBeingWrittenLeavesNothingBehind) {
    // The record is written to a temporary first; a kill there leaves that alone.
    const fs::path stale = folder() / "..vantoli-install.json.0d6b3bb6-3f0c-4b7e-9a55-0c8a3d0f4b1e.partial";
    testing::write_file(stale, "{\"folders\":[");
    // Names that only look alike are not ours.
    testing::write_file(folder() / "..vantoli-install.json.not-a-uuid.partial", "x");
    testing::write_file(folder() / "vantoli-install.json.0d6b3bb6-3f0c-4b7e-9a55-0c8a3d0f4b1e.partial", "x");
    Snapshot expected = snapshot(folder());
    expected.erase(stale.filename().native());
    auto repaired = repair_interrupted_install(m_exe);
    ASSERT_TRUE(repaired) << repaired.error().full();
    EXPECT_FALSE(repaired->has_value());
    EXPECT_EQ(snapshot(folder()), expected);
}

TEST_F(InstallRepair, NothingIsRepairedWhileAnotherProcessIsInstalling) {
    int at_rename[2], go_on[2];
    ASSERT_EQ(::pipe2(at_rename, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go_on, O_CLOEXEC), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        bool told = false;
        auto held = [&](InstallStep step, const fs::path&) -> Result<void> {
            if (step == InstallStep::Rename && !told) {
                told = true;
                char byte = 1;
                (void)!::write(at_rename[1], &byte, 1);
                (void)!::read(go_on[0], &byte, 1);
            }
            return {};
        };
        ::alarm(60);
        ::_exit(install_package(m_package, m_exe, held) ? 0 : 1);
    }
    // Only the child writes to the one and reads from the other: its end is an end of file.
    ::close(at_rename[1]);
    ::close(go_on[0]);
    char byte = 0;
    ASSERT_EQ(::read(at_rename[0], &byte, 1), 1);
    const Snapshot during = snapshot(folder());
    auto repaired = repair_interrupted_install(m_exe);
    ASSERT_TRUE(repaired) << repaired.error().full();
    EXPECT_FALSE(repaired->has_value());
    EXPECT_EQ(snapshot(folder()), during);
    auto second = install_package(m_package, m_exe);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().outermost(), "An update is already being installed");

    ASSERT_EQ(::write(go_on[1], &byte, 1), 1);
    testing::ChildEnd end;
    while (::waitpid(pid, &end.status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(end.exited_with(0)) << end.describe();
    EXPECT_EQ(snapshot(folder()), m_new);
    ::close(at_rename[0]);
    ::close(go_on[1]);
}

// No step hook: the parent kills a child that installs one version after
// the other, at whatever instant it finds an install under way.
TEST_F(InstallRepair, AChildKilledWhileInstallingLeavesAWholeVersion) {
    // Large enough that writing it takes a while.
    const std::string big(8 << 20, 'm');
    std::vector<testing::PackageEntry> first = testing::new_installation();
    first[0].data = big;
    const std::string one = testing::make_package(m_work.path(), first);
    std::vector<testing::PackageEntry> second = first;
    for (auto& entry : second) entry.data += " again";
    const std::string two = testing::make_package(m_work.path(), second);

    // Every state a kill may be allowed to leave: the old, the first and the second.
    std::vector<Snapshot> whole{m_old};
    ASSERT_TRUE(install_package(one, m_exe));
    whole.push_back(snapshot(folder()));
    ASSERT_TRUE(install_package(two, m_exe));
    whole.push_back(snapshot(folder()));

    // Once while the new files are written, once while they are renamed.
    const auto writing = [&] { return fs::exists(record()); };
    const auto renaming = [&] {
        std::error_code ec;
        for (fs::directory_iterator it(folder(), ec), end; !ec && it != end; it.increment(ec))
            if (it->path().native().ends_with(".previous")) return true;
        return false;
    };
    for (const auto& under_way : {std::function<bool()>(writing), std::function<bool()>(renaming)}) {
        reset();
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::alarm(60);
            for (int i = 0;; ++i) (void)install_package(i % 2 ? two : one, m_exe);
        }
        ASSERT_TRUE(testing::wait_for(under_way));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        testing::ChildEnd end;
        while (::waitpid(pid, &end.status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(end.killed_by(SIGKILL)) << end.describe();

        auto repaired = repair_interrupted_install(m_exe);
        ASSERT_TRUE(repaired) << repaired.error().full();
        const Snapshot now = snapshot(folder());
        EXPECT_NE(std::find(whole.begin(), whole.end(), now), whole.end());
        EXPECT_FALSE(fs::exists(record()));
    }
}

}  // namespace
}  // namespace vantoli

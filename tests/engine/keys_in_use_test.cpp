// A key the SSH configuration or a shell history still uses is never moved
// or set aside without the user, through the whole pass in automatic mode:
// whatever form of the path names it, wherever it lies, its public half with
// it; a copy of another key included, and a folder of such keys whatever was
// learned for folders like it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/apply.h"
#include "engine/copy_checks.h"
#include "engine/copy_decision.h"
#include "engine/pass_fixture.h"
#include "understand/pref_keys.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::write_file;
using testing::write_settled_file;

// A private key whose body is its own, so no two are copies by accident.
std::string private_key_bytes(std::string_view body) {
    return fmt::format(
        "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmU{}\n-----END OPENSSH "
        "PRIVATE KEY-----\n",
        body);
}
std::string public_key_bytes(std::string_view body) { return fmt::format("ssh-ed25519 AAAAC3NzaC1{} me@box\n", body); }

// A variable of the program's environment for one test, put back after it.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : m_name(name) {
        if (const char* was = std::getenv(name)) m_was = was;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (m_was) {
            setenv(m_name, m_was->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_was;
};

class KeysInUse : public testing::PassTest {
protected:
    void SetUp() override {
        PassTest::SetUp();
        settings().mode = OrganizeMode::Automatic;
        settings().auto_threshold = AUTOMATIC_AUTO_THRESHOLD;
        settings().auto_cleanup = true;
    }

    // Whether the pass left `path` where it was, and asked about it rather
    // than setting it aside.
    void expect_held_in_place(const fs::path& path) {
        SCOPED_TRACE(path.native());
        EXPECT_TRUE(fs::exists(path)) << "moved or set aside";
        EXPECT_FALSE(waiting_item(path).has_value()) << "waits to be set aside";
        if (const auto proposal = proposal_for(path)) {
            EXPECT_NE(proposal->kind, ProposalKind::Duplicate);
            EXPECT_LE(proposal->confidence, 60) << proposal->reasons.front();
        }
    }
};

// How a config names a key of a given name in a folder below the home folder.
struct KeyNaming {
    const char* how;
    std::string key;
    std::function<void(const fs::path& home, const std::string& folder, const std::string& key)> write;
};

std::vector<KeyNaming> key_namings() {
    const LocalAccount account = local_account();
    const auto in_config = [](std::string line) {
        return [line](const fs::path& home, const std::string& folder, const std::string&) {
            write_file(home / ".ssh/config", fmt::format(fmt::runtime(line), folder));
        };
    };
    return {
        {"%d", "id_pct", in_config("Host box\n  IdentityFile %d/{}/id_pct\n")},
        {"${HOME}", "id_env", in_config("IdentityFile ${{HOME}}/{}/id_env\n")},
        {"${NAME} of the program's environment", "id_var", in_config("IdentityFile ${{VANTOLI_TEST_KEYS}}/id_var\n")},
        {"${NAME} unset", "id_unset", in_config("IdentityFile ${{VANTOLI_TEST_UNSET}}/id_unset\n")},
        {"~/.ssh/..", "id_dots", in_config("IdentityFile ~/.ssh/../{}/id_dots\n")},
        {"%u and %L", account.user + "@" + account.short_host, in_config("IdentityFile \"~/{}/%u@%L\"\n")},
        {"%h of a Host line", "id_alpha", in_config("Host alpha\n  IdentityFile ~/{}/id_%h\n")},
        {"relative to ~/.ssh", "id_rel", in_config("IdentityFile=../{}/id_rel\n")},
        {"through Include", "id_inc",
         [](const fs::path& home, const std::string& folder, const std::string&) {
             write_file(home / ".ssh/config", "Include hosts/*.conf\n");
             write_file(home / ".ssh/hosts/work.conf", fmt::format("Host w\n  IdentityFile ~/{}/id_inc\n", folder));
         }},
        {"through config.d", "id_cfgd",
         [](const fs::path& home, const std::string& folder, const std::string&) {
             write_file(home / ".ssh/config.d/work", fmt::format("IdentityFile = ~/{}/id_cfgd\n", folder));
         }},
        {"the shell history, with $HOME", "id_hist",
         [](const fs::path& home, const std::string& folder, const std::string&) {
             write_file(home / ".bash_history", fmt::format("ls\nssh -i \"$HOME/{}/id_hist\" deploy@box\n", folder));
         }},
    };
}

TEST_F(KeysInUse, AKeyNamedInAnyFormStaysWithItsPublicHalfInAutomaticMode) {
    const std::vector<std::string> places = {"Downloads", "Desktop", "Desktop/work-keys-2024"};
    int round = 0;
    for (const KeyNaming& naming : key_namings()) {
        for (const std::string& place : places) {
            SCOPED_TRACE(fmt::format("{}, in {}", naming.how, place));
            ++round;
            const ScopedVariable keys("VANTOLI_TEST_KEYS", (home() / place).native());
            const fs::path key = home() / place / naming.key;
            naming.write(home(), place, naming.key);
            write_settled_file(key, private_key_bytes(std::to_string(round)));
            write_settled_file(key.native() + ".pub", public_key_bytes(std::to_string(round)));
            const fs::path other = write_settled_file(home() / "Downloads" / fmt::format("spare_key_{}", round),
                                                      private_key_bytes("spare" + std::to_string(round)));

            const auto stats = pass(AutoApply::Allowed);
            ASSERT_TRUE(stats) << stats.error().full();
            expect_held_in_place(key);
            expect_held_in_place(key.native() + ".pub");
            EXPECT_FALSE(fs::exists(other)) << "a key nothing names is filed as before";

            fs::remove_all(home() / ".ssh");
            fs::remove(home() / ".bash_history");
            fs::remove_all(home() / place);
        }
    }
}

// The SSH client and the shell open a key through the links on their way:
// a key named through a link to its folder, a link inside ~/.ssh or a chain
// of links stays with its public half, as one named where it lies.
TEST_F(KeysInUse, AKeyNamedThroughLinksStaysWithItsPublicHalfInAutomaticMode) {
    struct Layout {
        const char* what;
        std::vector<std::pair<const char*, const char*>> links;  // below home -> target below home
        const char* named;                                       // the key as named, "{}" its file name
        bool in_history;
    };
    const Layout layouts[] = {
        {"a link in home", {{"dl-link", "Downloads"}}, "~/dl-link/{}", false},
        {"a link inside ~/.ssh", {{".ssh/dl", "Downloads"}}, "~/.ssh/dl/{}", false},
        {"a chain of two links", {{"k1", "k2"}, {"k2", "Downloads"}}, "%d/k1/{}", false},
        {"a chain of two links, from the terminal", {{"k1", "k2"}, {"k2", "Downloads"}}, "~/k1/{}", true},
    };
    int round = 0;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        ++round;
        const std::string name = fmt::format("id_linked_{}", round);
        const fs::path key = write_settled_file(downloads() / name, private_key_bytes(name));
        write_settled_file(key.native() + ".pub", public_key_bytes(name));
        const fs::path other = write_settled_file(downloads() / fmt::format("spare_{}", round),
                                                  private_key_bytes("spare" + std::to_string(round)));
        for (const auto& [link, target] : layout.links) {
            fs::create_directories((home() / link).parent_path());
            fs::create_directory_symlink(home() / target, home() / link);
        }
        const std::string named = fmt::format(fmt::runtime(layout.named), name);
        if (layout.in_history)
            write_file(home() / ".bash_history", "ssh -i " + named + " deploy@box\n");
        else
            write_file(home() / ".ssh/config", "Host box\n  IdentityFile " + named + "\n");

        const auto stats = pass(AutoApply::Allowed);
        ASSERT_TRUE(stats) << stats.error().full();
        expect_held_in_place(key);
        expect_held_in_place(key.native() + ".pub");
        EXPECT_FALSE(fs::exists(other)) << "a key nothing names is filed as before";

        for (const char* gone : {".ssh", ".bash_history", "dl-link", "k1", "k2"}) fs::remove_all(home() / gone);
        fs::remove_all(downloads());
        fs::create_directories(downloads());
    }
}

TEST_F(KeysInUse, AKeyInUseIsNeverTheCopySetAside) {
    const std::string bytes = private_key_bytes("same-for-all");
    struct Layout {
        const char* what;
        const char* direct;   // named by the config, below the home folder
        const char* through;  // named through config.d
        const char* unnamed;  // the third, which nothing names
        std::chrono::hours named_age;
        std::chrono::hours unnamed_age;
    };
    const Layout layouts[] = {
        {"the named ones carry copy marks", "Downloads/id_deploy (1)", "Desktop/id_deploy (copy)",
         "Downloads/id_deploy", std::chrono::hours(50), std::chrono::hours(60)},
        {"the named ones came later", "Downloads/deploy_a", "Desktop/deploy_b", "Downloads/older/deploy",
         std::chrono::hours(50), std::chrono::hours(90)},
        {"the named ones came first", "Desktop/k1", "Downloads/k2", "Downloads/k3", std::chrono::hours(300),
         std::chrono::hours(50)},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        const fs::path direct = write_settled_file(home() / layout.direct, bytes, layout.named_age);
        const fs::path through = write_settled_file(home() / layout.through, bytes, layout.named_age);
        write_settled_file(home() / layout.unnamed, bytes, layout.unnamed_age);
        write_file(home() / ".ssh/config", fmt::format("Host a\n  IdentityFile \"{}\"\n", direct.native()));
        write_file(home() / ".ssh/config.d/b", fmt::format("Host b\n  IdentityFile \"~/{}\"\n", layout.through));

        ASSERT_TRUE(pass(AutoApply::Allowed));
        expect_held_in_place(direct);
        expect_held_in_place(through);
        for (const fs::path& key : {direct, through}) {
            const auto proposal = proposal_for(key);
            ASSERT_TRUE(proposal) << key;
            EXPECT_EQ(proposal->reasons.front(),
                      "Your SSH config points to this key — moving it would break logins, so asking first");
        }

        fs::remove_all(home() / ".ssh");
        for (const char* folder : {"Downloads", "Desktop", "Documents"}) fs::remove_all(home() / folder);
        ASSERT_TRUE(pass(AutoApply::Never));
    }
}

TEST_F(KeysInUse, AKeyNamedAfterItsCopyWasFiledStaysWhereItIs) {
    const std::string bytes = private_key_bytes("filed-first");
    write_settled_file(downloads() / "id_laptop", bytes);
    ASSERT_TRUE(pass(AutoApply::Allowed));
    ASSERT_TRUE(fs::exists(documents() / "Security/SSH Keys/id_laptop")) << "filed as any key";

    const fs::path again = write_settled_file(home() / "Desktop/id_laptop", bytes);
    write_file(home() / ".ssh/config", "IdentityFile %d/Desktop/id_laptop\n");
    ASSERT_TRUE(pass(AutoApply::Allowed));
    expect_held_in_place(again);
}

// Past the copy's day, with a copy elsewhere: still the key's own plan.
TEST_F(KeysInUse, TheDayOfACopyEndsInNoSetAsideOfAKeyInUse) {
    const fs::path key = write_settled_file(downloads() / "id_ci", private_key_bytes("ci"));
    const fs::path other = write_settled_file(documents() / "id_ci", private_key_bytes("ci"));
    Plan held = plan_into(documents() / "Security/SSH Keys", 60, "SSH key");
    held.in_use = true;
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "named" : "named by nothing");
        if (named) write_file(home() / ".ssh/config", "IdentityFile ~/Downloads/id_ci\n");
        Analysed analysis = analysed(key, held, FileKind::Other);
        analysis.classification.category = Category::SshKey;
        analysis.facts.arrived = now() - 3 * testing::DAY_SECONDS;
        Reads reads(now());
        decide_on_copy(analysis, other, context(), reads, now() - testing::DAY_SECONDS);
        const Plan* plan = plan_of(analysis.outcome);
        ASSERT_NE(plan, nullptr);
        EXPECT_EQ(plan->kind, named ? ProposalKind::Organize : ProposalKind::Duplicate);
        EXPECT_EQ(analysis.copy_of.has_value(), false);
        fs::remove_all(home() / ".ssh");
    }
}

// An offer made before the key was named is not carried out once it is.
TEST_F(KeysInUse, AnOfferToSetAKeyAsideIsKeptBackOnceTheKeyIsNamed) {
    const fs::path key = write_settled_file(home() / "Desktop/id_old (1)", private_key_bytes("offered"));
    const fs::path original = write_settled_file(downloads() / "id_old", private_key_bytes("offered"));
    settings().mode = OrganizeMode::Review;
    settings().auto_threshold = REVIEW_AUTO_THRESHOLD;
    ASSERT_TRUE(pass(AutoApply::Never));
    const auto offer = proposal_for(key);
    ASSERT_TRUE(offer);
    ASSERT_EQ(offer->kind, ProposalKind::Duplicate);

    write_file(home() / ".bash_history", "ssh -i \"$HOME/Desktop/id_old (1)\" box\n");
    VerifiedPairs pairs;
    CopyChecks checks(pairs);
    checks.compare({{key, original}});
    const auto applied = apply_proposals(db(), settings(), {offer->id}, SESSION_REVIEW, "Cleaned up", &checks);
    ASSERT_TRUE(applied) << applied.error().full();
    EXPECT_EQ(applied->done, 0u);
    ASSERT_EQ(applied->failed.size(), 1u);
    EXPECT_EQ(applied->failed.front().reason, COPY_KEY_IN_USE);
    EXPECT_TRUE(fs::exists(key));
}

// What the user taught about where keys go (~/.ssh, chosen three times,
// confirmed as their destination and made a habit) files a key nothing names
// there by itself, but never one the config or a shell history uses: that
// one is asked about, at 60 at most.
TEST_F(KeysInUse, AKeyInUseStaysWhereverKeysWereTaughtToGo) {
    const std::string key = pref_key("SSH key");
    const fs::path taught = home() / ".ssh";
    ASSERT_TRUE(db().execute("INSERT INTO preferences (key, dest, hits, updated_at) VALUES (?1, ?2, 3, 1)", key,
                             taught.native()));
    ASSERT_TRUE(db().execute("INSERT INTO confirmed_destinations (key, dest) VALUES (?1, ?2)", key, taught.native()));
    ASSERT_TRUE(db().execute("INSERT INTO habits (key, created_at) VALUES (?1, 1)", key));
    write_file(home() / ".ssh/config", "Host box\n  IdentityFile ~/Downloads/id_box\n");
    write_file(home() / ".zsh_history", ": 1700000000:0;ssh -i ~/Desktop/id_history deploy@box\n");
    const fs::path named = write_settled_file(downloads() / "id_box", private_key_bytes("box"));
    const fs::path in_history = write_settled_file(home() / "Desktop/id_history", private_key_bytes("history"));
    const fs::path unused = write_settled_file(downloads() / "id_spare", private_key_bytes("spare"));

    ASSERT_TRUE(pass(AutoApply::Allowed));
    expect_held_in_place(named);
    expect_held_in_place(in_history);
    EXPECT_TRUE(fs::exists(taught / "id_spare")) << "a key nothing names goes where keys were taught to go";
    EXPECT_FALSE(fs::exists(unused));
    const auto by_config = proposal_for(named);
    ASSERT_TRUE(by_config);
    EXPECT_EQ(by_config->reasons.front(),
              "Your SSH config points to this key — moving it would break logins, so asking first");
    const auto by_history = proposal_for(in_history);
    ASSERT_TRUE(by_history);
    EXPECT_EQ(by_history->reasons.front(),
              "You've used this from the Terminal at this location — asking before moving it");
}

// A folder of keys the config names goes nowhere by itself: not at the
// confidence automatic mode starts at, not where folders like it were
// filed twice, not as a habit, and not as a copy of the same folder there.
TEST_F(KeysInUse, AFolderOfKeysInUseStaysWhateverWasLearnedForFoldersLikeIt) {
    const fs::path folder = downloads() / "deploy-keys";
    const fs::path filed = documents() / "Keys";
    for (const fs::path& at : {folder, filed / "deploy-keys"}) {
        write_settled_file(at / "id_deploy", private_key_bytes("deploy"));
        write_settled_file(at / "id_deploy.pub", public_key_bytes("deploy"));
    }
    write_file(home() / ".ssh/config", "Host deploy\n  IdentityFile ~/Downloads/deploy-keys/id_%h\n");
    const std::string key = pref_key("folder", "Keys & credentials");
    ASSERT_TRUE(db().execute("INSERT INTO preferences (key, dest, hits, updated_at) VALUES (?1, ?2, 3, 1)", key,
                             filed.native()));
    ASSERT_TRUE(db().execute("INSERT INTO habits (key, created_at) VALUES (?1, 1)", key));

    // Left alone long enough to be moved whole, as far as the folder goes.
    settings().folder_quiet_days = 0;
    ASSERT_TRUE(pass(AutoApply::Allowed));
    EXPECT_TRUE(fs::exists(folder / "id_deploy"));
    const auto proposal = proposal_for(folder);
    ASSERT_TRUE(proposal) << "the folder is offered to the user";
    EXPECT_EQ(proposal->kind, ProposalKind::Organize);
    EXPECT_EQ(proposal->confidence, 60);
    EXPECT_EQ(proposal->reasons.front(),
              "Your SSH config points to keys in here — moving them would break logins, so asking first");
}

}  // namespace
}  // namespace vantoli

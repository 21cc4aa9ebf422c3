// The user is none of their own contacts: in generated homes whose letters,
// payslips and statements are addressed to the user in one of many ways
// (labels in English and German, a salutation, an e-mail's "To:", a name
// above the address), with or without a full name on the account, their
// texts read with their lines or with them run together, and in every
// organizing mode, real passes over a real store never make the user a
// person or a company, suggest them, make a folder for them or propose one
// in Review; another person and a company named in the same home are still
// adopted.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/institution_sources.h"
#include "core/settings.h"
#include "engine/organize_pass.h"
#include "engine/review_commands.h"
#include "engine/settings_commands.h"
#include "entities/company_suggestions.h"
#include "entities/entity_candidates.h"
#include "entities/entity_extractor.h"
#include "extract/worker.h"
#include "learn/inventory.h"
#include "support/app_state_home.h"
#include "watcher/institutions.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;

[[maybe_unused]] const int WORKERS_FOR_THE_OWN_NAME_HOMES = setenv(WORKER_FOLDER_VARIABLE, VANTOLI_WORKER_DIR, 0);

struct Person {
    std::string first, last;
    std::string full() const { return first + " " + last; }
};

std::string to_upper_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// How a document addresses its reader: the lines that follow the sender's.
struct Addressing {
    const char* label;
    std::string (*lines)(const Person&);
};

const Addressing ADDRESSINGS[] = {
    {"Name:", [](const Person& p) { return "Name: " + p.full() + "\nAccount number 5510" + p.last.substr(0, 1); }},
    {"Customer:", [](const Person& p) { return "Customer: " + p.full() + "   Customer number: 88231"; }},
    {"Employee:", [](const Person& p) { return "Employee: " + p.full() + "\nEmployee ID: 4471\nPay period: March"; }},
    {"Account holder:", [](const Person& p) { return "Account holder: " + p.full() + "\nSort code 12-34-56"; }},
    {"Dear", [](const Person& p) { return "3 May 2024\nDear " + p.full() + ",\nThank you for your letter."; }},
    {"Mitarbeiter:", [](const Person& p) { return "Mitarbeiter: " + p.full() + "\nPersonalnummer: 4471"; }},
    {"Kunde:", [](const Person& p) { return "Kunde: " + p.full() + "\nKundennummer 88231"; }},
    {"To:", [](const Person& p) { return "To: " + p.full() + " <home@mail.example>\nSubject: Your renewal"; }},
    {"name above the address",
     [](const Person& p) { return "Leeds LS1 4AB\n" + p.full() + "\n4 Elm Road\nYork YO1 7HH\n3 May 2024"; }},
    {"NAME: in capitals",
     [](const Person& p) { return "NAME: " + to_upper_ascii(p.full()) + "\nDATE OF ISSUE 3 MAY 2024"; }},
};

const char* SENDERS[] = {"Brightwater Energy", "Harbour Mutual",  "Kestrel Telecom",
                         "Northgate Council",  "Pinewood Dental", "Silverline Broadband"};

const Person USERS[] = {{"Tomas", "Ellery"},
                        {"Ingrid", "Vasquez-Holm"},
                        {"Kwabena", "Osei"},
                        {"Saoirse", "Quillfeather"},
                        {"Jurgen", "Baumwald"}};
const Person OTHERS[] = {{"Priya", "Menon"}, {"Anselm", "Drewitt"}, {"Oyelaran", "Bakare"}};

const OrganizeMode MODES[] = {OrganizeMode::Review, OrganizeMode::Balanced, OrganizeMode::Automatic};

// One generated home: a way of addressing, with or without a full name on
// the account, its letters with their lines or written on one line; the
// user, the other person and the mode vary with it.
struct Home {
    const Addressing& addressing;
    bool full_name_on_account;
    bool one_line;
    const Person& user;
    const Person& other;
    OrganizeMode mode;
};

constexpr size_t HOMES_PER_ADDRESSING = 4;

Home home_number(size_t number) {
    return {ADDRESSINGS[number / HOMES_PER_ADDRESSING],
            number % 2 == 1,
            number / 2 % 2 == 1,
            USERS[number % std::size(USERS)],
            OTHERS[number % std::size(OTHERS)],
            MODES[number % std::size(MODES)]};
}

class UsersOwnName : public testing::AppStateHome, public ::testing::WithParamInterface<size_t> {
protected:
    void TearDown() override {
        set_institution_sources({});
        AppStateHome::TearDown();
    }

    void open_home(OrganizeMode mode, std::vector<std::string> own_names) {
        open_state(home() / "vantoli.db", testing::watching_downloads(home()));
        change_held([&](Settings& s) {
            s.mode = mode;
            s.auto_threshold = auto_threshold_for(mode);
        });
        m_own_names = std::move(own_names);
        app::install_institution_sources([own = m_own_names] { return own; });
    }

    // A letter; `one_line` writes its lines on one line, as a reader that
    // runs them together stores them.
    void letter(const std::string& name, const std::string& sender, const std::string& addressed, int number,
                bool one_line) {
        std::string text = fmt::format(
            "{}\n{} Harbour Street\n{}\nReference {}\nYour account is up to "
            "date. The next payment is due on 3 June 2024.\nKind regards\n",
            sender, 10 + number, addressed, 7100 + number);
        if (one_line) std::replace(text.begin(), text.end(), '\n', ' ');
        testing::write_settled_file(downloads() / name, text);
    }

    std::vector<EntitySuggestion> suggestions() {
        const InventorySource inventory = [](AppState& app, const fs::path& home, const fs::path& excluded) {
            return load_folder_inventory(app.folder_cache(), home, excluded);
        };
        auto found = company_suggestions(*m_state, inventory, m_own_names);
        EXPECT_TRUE(found) << found.error().full();
        return found ? *found : std::vector<EntitySuggestion>{};
    }

    std::vector<InstitutionFolder> organize() {
        const Settings settings = current_settings(*m_state);
        const auto stats = organize_pass(*m_state, settings, home(), std::nullopt, AutoApply::Allowed);
        EXPECT_TRUE(stats) << stats.error().full();
        return adopt_institutions(*m_state, settings, home());
    }

    // The user's files: everything in the home's folders but hidden ones (the
    // store and the memos lie in the home itself).
    size_t files_in_home() {
        size_t count = 0;
        for (auto it = fs::recursive_directory_iterator(home()); it != fs::end(it); ++it) {
            if (it->path().filename().string().starts_with('.')) {
                if (it->is_directory()) it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file() && it->path().parent_path() != home()) ++count;
        }
        return count;
    }

    // The home's folders, hidden ones left out.
    std::vector<fs::path> folders_in_home() {
        std::vector<fs::path> folders;
        for (auto it = fs::recursive_directory_iterator(home()); it != fs::end(it); ++it) {
            if (!it->is_directory()) continue;
            if (it->path().filename().string().starts_with('.'))
                it.disable_recursion_pending();
            else
                folders.push_back(it->path());
        }
        return folders;
    }

    std::vector<std::string> m_own_names;
};

TEST_P(UsersOwnName, TheUserNeverBecomesAPersonOrACompanyWhileOthersStillDo) {
    const Home generated = home_number(GetParam());
    const Person& user = generated.user;
    const Person& other = generated.other;
    const auto addressed = [&] { return generated.addressing.lines(user); };
    SCOPED_TRACE(fmt::format("{} / {} / account full name {} / one line {} / mode {}", generated.addressing.label,
                             user.full(), generated.full_name_on_account, generated.one_line,
                             static_cast<int>(generated.mode)));
    const std::string login = to_lower(user.first.substr(0, 1) + user.last);
    open_home(generated.mode, own_names_from({login, generated.full_name_on_account ? user.full() : ""}, home()));

    // Six letters from six senders and two payslips named for the user.
    int number = 0;
    for (const char* sender : SENDERS) {
        letter(fmt::format("letter-{}.txt", number), sender, addressed(), number, generated.one_line);
        ++number;
    }
    for (const char* month : {"march", "april"})
        letter(fmt::format("payslip_{}_{}_{}.txt", to_lower(user.first), to_lower(user.last), month),
               "Ardent Loom Payroll", addressed(), number++, generated.one_line);
    // Another person's papers, and a company's.
    testing::write_settled_file(downloads() / "cv-one.txt",
                                "Curriculum vitae\nName: " + other.full() + "\nSkills: carpentry\n");
    testing::write_settled_file(downloads() / "cv-two.txt",
                                "Reference letter\nName: " + other.full() + "\nA reliable colleague.\n");
    testing::write_settled_file(downloads() / "zentrix-brief.md", "# Project brief\nPrepared for Zentrix Labs\n");
    testing::write_settled_file(downloads() / "zentrix-quote.md", "Zentrix Labs\nQuote for the new site\n");
    const size_t written = files_in_home();

    std::vector<InstitutionFolder> adopted = organize();
    // What comes later for the user goes nowhere near People.
    letter("letter-late-1.txt", "Brightwater Energy", addressed(), number++, generated.one_line);
    letter("letter-late-2.txt", "Kestrel Telecom", addressed(), number++, generated.one_line);
    for (InstitutionFolder& more : organize()) adopted.push_back(std::move(more));

    std::vector<std::string> user_keys;
    add_own_name_keys(user.full(), user_keys);
    std::sort(user_keys.begin(), user_keys.end());
    const auto names_user = [&](std::string_view name) { return names_the_user(name, user_keys); };
    // People & companies: adopted and suggested.
    for (const std::string& name : column("SELECT name FROM companies"))
        EXPECT_FALSE(names_user(name)) << name << " was adopted";
    std::vector<std::string> names;
    for (const InstitutionFolder& folder : adopted) names.push_back(folder.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{other.full(), "Zentrix Labs"}));
    for (const EntitySuggestion& suggestion : suggestions()) {
        EXPECT_FALSE(names_user(suggestion.name)) << suggestion.name << " was suggested";
        for (const std::string& alias : suggestion.aliases)
            EXPECT_FALSE(names_user(alias)) << alias << " was suggested as " << suggestion.name;
    }
    // The folders on disk, and those Review proposes.
    for (const fs::path& folder : folders_in_home())
        EXPECT_FALSE(names_user(folder.filename().string())) << folder << " was made";
    const auto pending = list_proposals(*m_state, "organize");
    ASSERT_TRUE(pending) << pending.error().full();
    const std::string family = user.last.substr(0, user.last.find('-'));
    for (const Proposal& proposal : *pending) {
        for (const fs::path& part : fs::path(proposal.dest_dir).lexically_relative(home()))
            EXPECT_FALSE(names_user(part.string())) << proposal.name << " would go to " << proposal.dest_dir;
        for (const std::string& reason : proposal.reasons)
            EXPECT_EQ(reason.find(family), std::string::npos) << proposal.name << ": " << reason;
    }
    EXPECT_EQ(files_in_home(), written + 2) << "nothing lost";
}

INSTANTIATE_TEST_SUITE_P(EveryAddressingWithAndWithoutAFullName, UsersOwnName,
                         ::testing::Range<size_t>(0, HOMES_PER_ADDRESSING* std::size(ADDRESSINGS)));

}  // namespace
}  // namespace vantoli

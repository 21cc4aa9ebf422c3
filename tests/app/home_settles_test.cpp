// A home the program organised settles: the full passes of later starts, in
// automatic mode with institutions adopted as they are found (ten at most a
// cycle), move what the first one filed only into the folder of an
// institution adopted since, and whatever they move is what their notices
// announce. The home is generated: schools, banks and
// clinics, each writing in one of several letterhead layouts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "app/institution_sources.h"
#include "app/recording_shell.h"
#include "base/paths.h"
#include "extract/worker.h"
#include "support/app_state_home.h"
#include "watcher/background_pass.h"
#include "watcher/follow_ups.h"
#include "watcher/institutions.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;

[[maybe_unused]] const int WORKERS_FOR_THE_SETTLED_HOME = setenv(WORKER_FOLDER_VARIABLE, VANTOLI_WORKER_DIR, 0);

constexpr std::string_view SETTLING_PLACES[] = {"Ashgrove", "Birchfield", "Corran",  "Dunmere",   "Elmstead",
                                                "Fenwick",  "Glenholm",   "Harrow",  "Ivybridge", "Juniper",
                                                "Kestle",   "Larchmont",  "Mossley", "Nettlebed"};
constexpr std::string_view SETTLING_KINDS[] = {"School", "Bank", "Dental Clinic"};

// The letterheads: the name alone, the name above its address, a date above the name.
std::string settling_letter(const std::string& sender, int layout, int number) {
    switch (layout % 3) {
        case 0:
            return fmt::format("{}\nDear parent or customer,\nPlease find letter {} enclosed.\nKind regards\n", sender,
                               number);
        case 1:
            return fmt::format(
                "{}\n{}, 14 Quarry Lane, Thornbury TB4 2QL\nReference {}\nYour appointment is "
                "confirmed.\n",
                sender, sender, number);
        default:
            return fmt::format("14 Oct 2025\n{}\nNotice {}\nThe office is closed on Friday.\n", sender, number);
    }
}

class HomeSettles : public testing::AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        start_again();
        app::install_institution_sources();
    }
    void TearDown() override {
        // The follow-ups a cycle started use the state and the program's
        // statics: they end before either goes.
        join_follow_ups();
        set_institution_sources({});
        AppStateHome::TearDown();
    }

    void start_again() {
        join_follow_ups();
        m_state.reset();
        open_state(home() / "vantoli.db", testing::watching_downloads(home()));
        change_held([](Settings& s) {
            s.mode = OrganizeMode::Automatic;
            s.auto_threshold = AUTOMATIC_AUTO_THRESHOLD;
            s.notify_moves = true;
        });
    }

    // One start's full pass: the moves it made (from, to) and the files its
    // notices say it moved.
    struct Start {
        std::set<std::pair<std::string, std::string>> moves;
        uint64_t announced = 0;
    };
    Start full_pass_of_a_start() {
        start_again();
        const std::set<std::pair<std::string, std::string>> before = moves();
        testing::ShellScope shell(*m_state);
        run_organize_pass(m_state, std::nullopt);
        Start start;
        for (const auto& move : moves())
            if (!before.contains(move)) start.moves.insert(move);
        static const std::regex MOVED(R"(moved (\d+) files? into)");
        for (const Notice& notice : shell->notices())
            if (std::smatch found; std::regex_search(notice.body, found, MOVED))
                start.announced += std::stoull(found[1].str());
        return start;
    }

    std::set<std::pair<std::string, std::string>> moves() {
        std::set<std::pair<std::string, std::string>> found;
        for (const std::string& row : column("SELECT src || '\n' || dst FROM actions WHERE reverted_at IS NULL")) {
            const size_t cut = row.find('\n');
            found.emplace(row.substr(0, cut), row.substr(cut + 1));
        }
        return found;
    }

    size_t files_in_home() {
        size_t count = 0;
        for (auto it = fs::recursive_directory_iterator(home()); it != fs::end(it); ++it)
            if (it->is_regular_file() && it->path().extension() == ".txt") ++count;
        return count;
    }
};

TEST_F(HomeSettles, LaterStartsMoveTheFirstsFilingsOnlyToGatherThemAndAnnounceWhatTheyMove) {
    size_t written = 0;
    for (std::string_view place : SETTLING_PLACES)
        for (size_t kind = 0; kind < std::size(SETTLING_KINDS); ++kind)
            for (int letter = 0; letter < 4; ++letter) {
                const std::string sender = fmt::format("{} {}", place, SETTLING_KINDS[kind]);
                testing::write_settled_file(
                    downloads() / fmt::format("letter-{}.txt", written),
                    settling_letter(sender, static_cast<int>(kind) + letter, static_cast<int>(written)));
                ++written;
            }

    const Start first = full_pass_of_a_start();
    ASSERT_GT(first.moves.size(), written / 2) << "the first start files most of the letters";
    std::set<std::string> filed;
    for (const auto& [from, to] : first.moves) filed.insert(to);

    // More institutions than one cycle adopts: the starts after go on adopting,
    // and an institution adopted later gathers the letters filed before it
    // into its own folder. Nothing the program filed moves anywhere else.
    for (int later = 2; later <= 4; ++later) {
        SCOPED_TRACE(fmt::format("start {}", later));
        const Start start = full_pass_of_a_start();
        const std::vector<std::string> adopted = column("SELECT path FROM companies");
        const auto gathered = [&](const std::string& to) {
            return std::ranges::any_of(
                adopted, [&](const std::string& folder) { return is_inside(fs::path(folder), fs::path(to)); });
        };
        for (const auto& [from, to] : start.moves)
            if (filed.contains(from)) EXPECT_TRUE(gathered(to)) << from << " moved to " << to;
        EXPECT_EQ(start.moves.size(), start.announced);
        for (const auto& [from, to] : start.moves) filed.insert(to);
    }
    EXPECT_EQ(files_in_home(), written) << "nothing lost on the way";
    EXPECT_GT(std::stoi(column("SELECT COUNT(*) FROM companies WHERE auto = '1'").at(0)), 10)
        << "the adoption went on past one cycle";
}

}  // namespace
}  // namespace vantoli

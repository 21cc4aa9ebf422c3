// The background pass's institutions step with the companies code installed
// as its sources: a company that a real pass recorded in several kinds of
// files gets its folder row, and nothing is lost on the way.
#include "app/institution_sources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "core/settings.h"
#include "engine/organize_pass.h"
#include "extract/worker.h"
#include "support/app_state_home.h"
#include "watcher/institutions.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;

[[maybe_unused]] const int WORKERS_FROM_BUILD_TREE = setenv(WORKER_FOLDER_VARIABLE, VANTOLI_WORKER_DIR, 0);

class InstitutionSources : public testing::AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        open_state(home() / "vantoli.db", testing::watching_downloads(home()));
        app::install_institution_sources();
    }
    void TearDown() override {
        set_institution_sources({});
        AppStateHome::TearDown();
    }

    fs::path settled_file(const fs::path& relative, const std::string& bytes) {
        return testing::write_settled_file(home() / relative, bytes);
    }
};

TEST_F(InstitutionSources, ACompanyNamedInSeveralKindsOfFilesGetsItsFolderAndKeepsEveryFile) {
    const std::vector<fs::path> files{
        settled_file("Downloads/zentrix_brief.md", "# Project brief\nPrepared for Zentrix Labs\n"),
        settled_file("Downloads/quote.html",
                     "<html><body><h1>Zentrix Labs</h1><p>Quote for the new website.</p></body></html>"),
        settled_file("Downloads/zentrix-logo.png", "\x89PNG\r\n\x1a\nnot really a picture"),
    };
    const Settings settings = current_settings(*m_state);
    ASSERT_TRUE(organize_pass(*m_state, settings, home(), std::nullopt, AutoApply::Never));

    const std::vector<InstitutionFolder> adopted = adopt_institutions(*m_state, settings, home());
    ASSERT_EQ(adopted.size(), 1u);
    EXPECT_EQ(adopted[0].name, "Zentrix");
    EXPECT_EQ(adopted[0].kind, InstitutionKind::Company);
    {
        auto db = m_state->lock_db();
        auto row = db->query("SELECT path, auto FROM companies WHERE name = 'Zentrix'");
        ASSERT_TRUE(row && *row->step());
        EXPECT_EQ(row->text(0), adopted[0].folder.native());
        EXPECT_EQ(row->text(1), "1");
    }
    // Every file is where it was or in the new folder (perhaps under a new
    // name), and as many moved as said.
    uint64_t stayed = 0;
    for (const fs::path& file : files) stayed += fs::exists(file) ? 1 : 0;
    uint64_t gathered = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(adopted[0].folder, ec); !ec && it != fs::end(it); it.increment(ec))
        gathered += it->is_regular_file() ? 1 : 0;
    EXPECT_EQ(gathered, adopted[0].moved);
    EXPECT_EQ(stayed + gathered, files.size());

    // Same inputs, same answer: nothing is adopted twice.
    EXPECT_TRUE(adopt_institutions(*m_state, current_settings(*m_state), home()).empty());
}

}  // namespace
}  // namespace vantoli

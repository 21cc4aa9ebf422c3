// Of two files holding the same bytes, the one whose name marks it as a copy
// is the one set aside, whichever of them a pass looks at and whichever came
// first: an undo that puts a file back has the pass look at that file alone.
// Only a copy filed away outside the watched folders before the plain name
// arrived stays, as the copy the user already has.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/duplicates.h"
#include "engine/pass_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::write_settled_file;

// A plain stem, and the name a file manager or a browser gives its copy.
struct NamePair {
    std::string_view plain;
    std::string_view marked;  // "{}" is the plain stem
};
constexpr NamePair NAME_PAIRS[] = {
    {"estatement-2026-11", "{} (copy)"},
    {"Report", "{} (1)"},
    {"notes", "Copy of {}"},
    {"scan", "{} - Copy"},
    {"photo", "{} (another copy)"},
    {"photo", "{} (3rd copy)"},
    {"budget", "{} copy 2"},
    {"plan", "{}-copy"},
    {"plan", "{} (copy 2)"},
};

enum class First { Plain, Marked, Together };
// Which of the two this pass looks at; the other is stored from an earlier pass.
enum class Looked { Both, PlainOnly, MarkedOnly };

struct Layout {
    const char* name;
    const char* plain_folder;   // under home
    const char* marked_folder;  // under home
};
constexpr const char* FILED = "Documents/Filed";

class WhichCopyStays : public testing::PassTest {
protected:
    void SetUp() override {
        PassTest::SetUp();
        settings().watched = {downloads(), home() / "Desktop"};
        settings().auto_cleanup = true;
    }

    // A file of an earlier pass, as the store holds it.
    void store(const fs::path& path, size_t size, int64_t first_seen) {
        exec(
            fmt::format("INSERT INTO files (path, name, ext, kind, category, size, modified, hash, seen_at) VALUES "
                        "('{}', '{}', 'pdf', 'pdf', 'Report', {}, 0, NULL, 0)",
                        path.native(), path.filename().native(), size));
        exec(fmt::format("INSERT INTO arrivals (path, size, first_seen) VALUES ('{}', {}, {})", path.native(), size,
                         first_seen));
    }

    static bool set_aside_as_copy_of(const Analysed& analysis, const fs::path& other) {
        if (const Plan* plan = plan_of(analysis.outcome))
            return plan->kind == ProposalKind::Duplicate && plan->duplicate_of == other.native();
        const LeaveReason* leave = leave_reason_of(analysis.outcome);
        return leave && leave->code == LeaveCode::Duplicate && analysis.copy_of == other;
    }
};

TEST_F(WhichCopyStays, TheCopysNameGoesWhicheverThePassLooksAtAndWhicheverCameFirst) {
    const Layout layouts[] = {
        {"both in Downloads", "Downloads", "Downloads"},
        {"plain in Downloads, copy on the Desktop", "Downloads", "Desktop"},
        {"copy in Downloads, plain on the Desktop", "Desktop", "Downloads"},
        {"plain filed, copy in Downloads", FILED, "Downloads"},
        {"copy filed, plain in Downloads", "Downloads", FILED},
    };
    const char* const FIRST[] = {"the plain name", "the copy", "both together"};
    const char* const LOOKED[] = {"both", "the plain name", "the copy"};
    const Plan keep = plan_into(documents() / "Reports", 80, "Report");
    // In the future, so that the times given, not the files' own birth now, say which came first.
    const int64_t base = now() + 3600;
    int serial = 0;
    for (const NamePair& pair : NAME_PAIRS)
        for (const Layout& layout : layouts)
            for (const First first : {First::Plain, First::Marked, First::Together})
                for (const Looked looked : {Looked::Both, Looked::PlainOnly, Looked::MarkedOnly}) {
                    const bool plain_filed = layout.plain_folder == FILED;
                    const bool marked_filed = layout.marked_folder == FILED;
                    // A pass never looks at a filed file.
                    if ((plain_filed && looked != Looked::MarkedOnly) || (marked_filed && looked != Looked::PlainOnly))
                        continue;
                    // The one case where the plain name goes: the copy was filed before it arrived.
                    const bool plain_goes = marked_filed && first == First::Marked;

                    // Each case under names and a size of its own, in the watched folders themselves.
                    ++serial;
                    const std::string plain_stem = fmt::format("c{} {}", serial, pair.plain);
                    const std::string marked_stem = fmt::format(fmt::runtime(pair.marked), plain_stem);
                    SCOPED_TRACE(fmt::format("“{}” and “{}”, {}, {} first, the pass looks at {}", plain_stem,
                                             marked_stem, layout.name, FIRST[static_cast<int>(first)],
                                             LOOKED[static_cast<int>(looked)]));
                    const std::string bytes = fmt::format("{} statement", std::string(serial, '#'));
                    const auto hours = [](int n) { return std::chrono::seconds(n * 3600); };
                    const fs::path plain = write_settled_file(home() / layout.plain_folder / (plain_stem + ".pdf"),
                                                              bytes, first == First::Plain ? hours(30) : hours(5));
                    const fs::path marked = write_settled_file(home() / layout.marked_folder / (marked_stem + ".pdf"),
                                                               bytes, first == First::Marked ? hours(30) : hours(5));
                    const int64_t plain_seen = base + (first == First::Marked ? 7200 : 0);
                    const int64_t marked_seen = base + (first == First::Plain      ? 7200
                                                        : first == First::Together ? 5
                                                                                   : 0);

                    std::vector<Analysed> list;
                    if (looked != Looked::MarkedOnly) {
                        list.push_back(analysed(plain, keep));
                        list.back().facts.arrived = plain_seen;
                    } else {
                        store(plain, bytes.size(), plain_seen);
                    }
                    if (looked != Looked::PlainOnly) {
                        list.push_back(analysed(marked, keep));
                        list.back().facts.arrived = marked_seen;
                    } else {
                        store(marked, bytes.size(), marked_seen);
                    }
                    mark_duplicates(db(), list, context(), engine().verified_copies);

                    const Analysed* plain_analysis = looked != Looked::MarkedOnly ? &list.front() : nullptr;
                    const Analysed* marked_analysis = looked != Looked::PlainOnly ? &list.back() : nullptr;
                    if (plain_goes) {
                        ASSERT_NE(plain_analysis, nullptr);
                        EXPECT_TRUE(set_aside_as_copy_of(*plain_analysis, marked));
                        continue;
                    }
                    if (plain_analysis) {
                        EXPECT_EQ(plain_analysis->outcome, PlanOutcome(keep)) << "the plain name stays";
                    }
                    if (marked_analysis) {
                        EXPECT_TRUE(set_aside_as_copy_of(*marked_analysis, plain));
                    }
                }
}

}  // namespace
}  // namespace vantoli

// The analysis memos keep their records as bytes: every answer comes back
// field for field, and inputs that differ in any field never read as equal
// (a memo compares inputs by their bytes).
#include "understand/memo_codecs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "understand/analysis_memory.h"

namespace vantoli {
namespace {

using namespace std::chrono;

// Without a pool this is the form in which the tests compare inputs. With one, the reader must be
// given the same pool again, as expect_round_trip does.
template <class T>
std::string bytes_of(const T& value, TextPool* pool = nullptr) {
    std::string bytes;
    MemoWriter out(bytes, pool);
    encode(out, value);
    return bytes;
}

// Written and read back with the pool (an answer) and without.
template <class T>
void expect_round_trip(const T& value) {
    TextPool pool;
    // The cast gives both entries one type; with a bare nullptr beside &pool the list's type could
    // not be deduced.
    for (TextPool* with : {&pool, static_cast<TextPool*>(nullptr)}) {
        SCOPED_TRACE(with ? "with a pool" : "without a pool");
        const std::string bytes = bytes_of(value, with);
        MemoReader in(bytes, with);
        T back{};
        decode(in, back);
        // Catches bytes that were written but not read back, which the comparison of fields alone
        // could miss.
        EXPECT_TRUE(in.at_end());
        EXPECT_TRUE(back == value);
    }
}

// Each flag is true and each optional filled, so a field that the decoder leaves at its default
// stands out. The facts needn't agree with one another: a camera photo that is also a retina PNG
// named jpg will do, since only the bytes are tested.
ContentFacts full_content() {
    return ContentFacts{.ext = "jpg",
                        .image = ImageFacts{.camera = "Canon EOS R6",
                                            .width = 6000,
                                            .height = 4000,
                                            .taken = year{2024} / March / 5,
                                            .screenshot_mark = true,
                                            .retina = true,
                                            .png = true},
                        .real_ext = "png",
                        .mismatch = true,
                        .secret_mark = SecretMarker::Credentials,
                        .real_kind = FileKind::Image};
}

// Two reasons exercise the length of the list, and the curly quotes in the first check that
// multi-byte text comes through unchanged.
Classification full_classification() {
    return Classification{.reasons = {"Name mentions “invoice”", "Contents confirm it: invoice number"},
                          .vendor = "Acme",
                          .real_ext = "pdf",
                          .label = "Figma",
                          .date = year{2023} / December / 31,
                          .decided_by_text = true,
                          .generic_name = true,
                          .kind = FileKind::Pdf,
                          .category = Category::Invoice,
                          .confidence = 93};
}

KeptPlan full_kept_plan() {
    Plan plan{.dest = "/h/Documents/Finance/Invoices",
              .reasons = {"Invoice from Acme", "You approved 4 similar moves"},
              .category = "Invoice",
              .preference_key = "invoice|pdf",
              .new_name = "2024-03 Acme invoice.pdf",
              .duplicate_of = "/h/Documents/a.pdf",
              .party = "Acme",
              .qualifier = "2024",
              .always = true,
              .sensitive = true,
              .ask_first = true,
              .kind = ProposalKind::Cleanup,
              .confidence = 88,
              .in_use = true};
    // The plan's own dest is the Invoices folder and this dest is its parent, so mixing up the two
    // would show. The record's numbers reach the ends of the 64-bit types and include a negative
    // one, so a codec that narrows a value or drops a sign fails. The last list key is split into
    // several literals because a hex escape takes in every hex digit after it: written as one,
    // "\x1facme" would swallow the "ac".
    return KeptPlan{
        .outcome = std::move(plan),
        .dest = "/h/Documents/Finance",
        .record = ReadRecord{
            .stamps = {{"/h/Documents/Finance",
                        true,
                        true,
                        {64'769, 12345, 4096, 1'700'000'000'123'456'789, 1'700'000'001'000'000'000}},
                       {"/h/Documents/Missing", false, false, {0, 0, 0, std::numeric_limits<int64_t>::min()}},
                       {"/h/.ssh/config",
                        true,
                        false,
                        {std::numeric_limits<uint64_t>::max(), 1, std::numeric_limits<uint64_t>::max(), 5, -7}}},
            .subfolders = {{"/h/Downloads", 0xfedc'ba98'7654'3210}, {"/h/Desktop", 0}},
            .lists = {{"c\x1f"
                       "invoice",
                       "/h/Documents/Invoices", 0x1234'5678'9abc'def0},
                      {"v\x1f"
                       "invoice\x1f"
                       "acme",
                       "/h/Downloads/a.pdf", 1}},
            .leads = {{"00aa11bb22cc33dd44ee55ff66778899", 0x0123'4567'89ab'cdef}, {"group", 0}},
            .stands_until = std::numeric_limits<int64_t>::max(),
            .repeatable = false}};
}

// `base` and a copy are written alike; each change of one field writes it apart.
template <class Inputs>
void expect_written_apart(const Inputs& base,
                          std::span<const std::pair<const char*, std::function<void(Inputs&)>>> changes) {
    // Equal inputs must give identical bytes, or a memo would miss on unchanged input and the
    // differences below would prove nothing.
    EXPECT_EQ(bytes_of(base), bytes_of(Inputs(base)));
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        Inputs changed = base;
        change(changed);
        // If the bytes stayed equal, a memo would take the changed input for the old one and
        // return a stale answer.
        EXPECT_NE(bytes_of(changed), bytes_of(base));
    }
}

TEST(MemoCodecs, EveryAnswerComesBackFieldForField) {
    expect_round_trip(ContentFacts{});
    expect_round_trip(full_content());
    ContentFacts no_image = full_content();
    // The image itself stays; only its camera and day are emptied, which tests absent values
    // nested in a present one.
    no_image.image->camera.reset();
    no_image.image->taken.reset();
    expect_round_trip(no_image);

    expect_round_trip(Classification{});
    expect_round_trip(full_classification());
    // A day that is no valid date is kept as it was read.
    Classification odd_day = full_classification();
    // Year, month and day have to be stored each by itself: a codec that went through a count of
    // days could not bring back month 13 or day 40.
    odd_day.date = year_month_day{year{-5}, month{13}, day{40}};
    odd_day.reasons.clear();
    expect_round_trip(odd_day);
    expect_round_trip(KeptClassification{});
    expect_round_trip(KeptClassification{.classification = full_classification(), .record = full_kept_plan().record});
    expect_round_trip(KeptClassification{
        .classification = odd_day,
        .record = {.stamps = {}, .subfolders = {}, .lists = {}, .stands_until = 1'798'761'600, .repeatable = true}});

    expect_round_trip(KeptPlan{});
    expect_round_trip(full_kept_plan());
    // The outcome holds either a Plan or a LeaveReason; this covers the second, together with a
    // stands_until below zero.
    expect_round_trip(
        KeptPlan{.outcome = LeaveReason{"Low confidence (40%) — not sure", LeaveCode::Unsure},
                 .dest = "",
                 .record = {.stamps = {}, .subfolders = {}, .lists = {}, .stands_until = -1, .repeatable = true}});
}

// Inputs that differ in one field each, from one that sets them all.
TEST(MemoCodecs, InputsThatDifferInAnyFieldAreWrittenApart) {
    const ClassifyInputs classify{"Invoice 2024", "pdf", 1'234, 0xfeedULL, full_content()};
    const std::pair<const char*, std::function<void(ClassifyInputs&)>> classify_changes[] = {
        {"stem", [](ClassifyInputs& in) { in.stem = "Invoice 2025"; }},
        {"a text's end moves to the next",
         [](ClassifyInputs& in) {
             // Joined, both pairs read "Invoice 2024pdf". They come out apart only if the bytes
             // also tell where the first text ends.
             in.stem = "Invoice 2024p";
             in.ext = "df";
         }},
        {"ext", [](ClassifyInputs& in) { in.ext = "txt"; }},
        {"no text rather than an empty one", [](ClassifyInputs& in) { in.text_size.reset(); }},
        {"an empty text", [](ClassifyInputs& in) { in.text_size = 0; }},
        {"text hash", [](ClassifyInputs& in) { in.text_hash += 1; }},
        {"content ext", [](ClassifyInputs& in) { in.content.ext = "jpeg"; }},
        {"no image", [](ClassifyInputs& in) { in.content.image.reset(); }},
        {"no camera", [](ClassifyInputs& in) { in.content.image->camera.reset(); }},
        {"an empty camera", [](ClassifyInputs& in) { in.content.image->camera = ""; }},
        {"width", [](ClassifyInputs& in) { in.content.image->width += 1; }},
        {"height", [](ClassifyInputs& in) { in.content.image->height += 1; }},
        {"taken", [](ClassifyInputs& in) { in.content.image->taken = year{2024} / March / 6; }},
        {"screenshot mark", [](ClassifyInputs& in) { in.content.image->screenshot_mark = false; }},
        {"retina", [](ClassifyInputs& in) { in.content.image->retina = false; }},
        {"png", [](ClassifyInputs& in) { in.content.image->png = false; }},
        {"real ext", [](ClassifyInputs& in) { in.content.real_ext.reset(); }},
        {"mismatch", [](ClassifyInputs& in) { in.content.mismatch = false; }},
        {"secret mark", [](ClassifyInputs& in) { in.content.secret_mark = SecretMarker::PrivateKey; }},
        {"real kind", [](ClassifyInputs& in) { in.content.real_kind.reset(); }},
    };
    // The type is spelled out because it can't be deduced from an array passed for a span.
    expect_written_apart<ClassifyInputs>(classify, classify_changes);

    const PlanInputs plan{7, FileIdentity{64'769, 1'234'567, 2'048, 1'700'000'000'000'000'001, -3}, 1'700'000'000, 300,
                          0xbeefULL};
    // Several changes test full precision: one nanosecond in modified_ns, the top of the 64-bit
    // range in inode, and -3 against 3 in changed_ns, which a codec that kept only the magnitude
    // would write alike.
    const std::pair<const char*, std::function<void(PlanInputs&)>> plan_changes[] = {
        {"generation", [](PlanInputs& in) { in.context_generation += 1; }},
        {"device", [](PlanInputs& in) { in.identity.device += 1; }},
        {"inode", [](PlanInputs& in) { in.identity.inode = std::numeric_limits<uint64_t>::max(); }},
        {"size", [](PlanInputs& in) { in.identity.size -= 1; }},
        {"modified", [](PlanInputs& in) { in.identity.modified_ns += 1; }},
        {"changed", [](PlanInputs& in) { in.identity.changed_ns = 3; }},
        {"arrived", [](PlanInputs& in) { in.arrived -= 1; }},
        {"no text rather than an empty one", [](PlanInputs& in) { in.text_size.reset(); }},
        {"an empty text", [](PlanInputs& in) { in.text_size = 0; }},
        {"text hash", [](PlanInputs& in) { in.text_hash = 0; }},
    };
    expect_written_apart<PlanInputs>(plan, plan_changes);
}

// Compacting writes every answer again with a pool of only the texts still
// used: the answers that stay read as they were kept.
TEST(MemoCodecs, KeptPlansReadTheSameAfterEntriesGoAndTheMemoIsCompacted) {
    PathMemo<PlanInputs, KeptPlan> memo;
    // One value serves all three paths, so whether an answer is found depends on the path and the
    // passes alone.
    const PlanInputs inputs{1, {}, 0, std::nullopt, 0};
    KeptPlan leave;
    leave.outcome = LeaveReason{"Already in the right place", LeaveCode::Other};
    KeptPlan replaced = full_kept_plan();
    // This text appears in no other answer. Once the entry is replaced nothing uses it, so
    // compaction has a text to leave out, and the remaining answers must still find theirs.
    std::get<Plan>(replaced.outcome).reasons.push_back("only in the replaced plan");
    memo.start_pass();
    memo.keep("/h/stays", inputs, full_kept_plan());
    memo.keep("/h/goes", inputs, leave);
    memo.keep("/h/replaced", inputs, replaced);
    memo.start_pass();
    // More than a check: this lookup is what uses /h/stays in the second pass. Without it the
    // entry would go the way of /h/goes, which is neither found nor kept in that pass.
    ASSERT_TRUE(memo.find("/h/stays", inputs));
    KeptPlan replacement = full_kept_plan();
    // Makes the replacement differ from the plan under /h/stays, so reading one entry's answer for
    // the other would show.
    replacement.record.stamps.push_back({"/h/Documents/New", true, true, {0, 0, 0, 5}});
    memo.keep("/h/replaced", inputs, replacement);
    memo.start_pass();
    memo.compact();  // before the first use of the new pass: nothing dropped yet
    // The first use in the third pass. It lets go of entries that the second pass didn't use,
    // which is why /h/goes is no longer found.
    EXPECT_TRUE(memo.find("/h/stays", inputs) == std::optional(full_kept_plan()));
    EXPECT_TRUE(memo.find("/h/replaced", inputs) == std::optional(replacement));
    EXPECT_EQ(memo.find("/h/goes", inputs), std::nullopt);
    // This time /h/goes is already dropped, so only the texts of the two survivors are still
    // needed, and both are read once more afterwards.
    memo.compact();
    EXPECT_EQ(memo.size(), 2u);
    EXPECT_TRUE(memo.find("/h/stays", inputs) == std::optional(full_kept_plan()));
    EXPECT_TRUE(memo.find("/h/replaced", inputs) == std::optional(replacement));
}

}  // namespace
}  // namespace vantoli

// What the analysis keeps from one organizing pass to the next: the
// recognition runs still allowed and what it worked out about unchanged
// files: their content facts, classifications and plans. The pass owns it (engine/engine_state.h) and hands it to every
// analyze_file call; the analysis threads of one pass share it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/classification.h"
#include "core/plan.h"
#include "extract/ocr_budget.h"
#include "understand/file_facts.h"
#include "understand/memo_codecs.h"
#include "understand/path_memo.h"
#include "understand/reads.h"
#include "understand/real_type.h"

namespace vantoli {

// Classifying is a function of the name, the text, the content facts and
// what it read of the clock (its ReadRecord: the year that bounds the dates
// it accepts); an unchanged file of an earlier pass gets its classification
// back instead of having its name and text read again, while that record
// still holds.
struct ClassifyInputs {
    std::string stem;
    std::string ext;
    std::optional<size_t> text_size;
    size_t text_hash = 0;
    ContentFacts content;
    bool operator==(const ClassifyInputs&) const = default;
};

// A classification kept with what else it stood on.
struct KeptClassification {
    Classification classification;
    ReadRecord record;

    bool operator==(const KeptClassification&) const = default;
};

// A plan is a function of the file's facts, its classification, its text,
// the pass context and what it read (its ReadRecord). With the path fixed
// (the memo's key) and the classification a function of the name, the text
// and the contents, that is the state of the file, its arrival, its text, the
// context's generation and the record; the plan's record holds what its
// classification read too, so that a plan stands no longer than the
// classification it was made from.
struct PlanInputs {
    uint64_t context_generation = 0;
    FileIdentity identity;
    int64_t arrived = 0;
    std::optional<size_t> text_size;
    size_t text_hash = 0;
    bool operator==(const PlanInputs&) const = default;
};

// A plan kept with what else it stood on: everything it read of the disk,
// the clock and the context's lists.
struct KeptPlan {
    // A plan's destination is held apart as its text.
    PlanOutcome outcome;
    std::string dest;
    ReadRecord record;

    bool operator==(const KeptPlan&) const = default;
};

struct AnalysisMemory {
    // Refilled by every pass as it starts.
    RecognitionBudget recognition;
    // Started by every pass over the watched folders; compacted after a pass.
    ContentFactsMemo content_facts;
    PathMemo<ClassifyInputs, KeptClassification> classifications;
    PathMemo<PlanInputs, KeptPlan> plans;
    // Set by a pass while it analyses (understand/reads.h); without it every
    // kept plan's reads are asked about afresh.
    PassStamps* pass_stamps = nullptr;

    void start_memo_pass() {
        content_facts.start_pass();
        classifications.start_pass();
        plans.start_pass();
    }
    void compact_memos() {
        content_facts.compact();
        classifications.compact();
        plans.compact();
    }
    // The three memos as bytes, and back: what restore_memos() takes is
    // only ever what save_memos() wrote, by this very program.
    void save_memos(const std::function<void(std::string_view)>& write) const {
        content_facts.save(write);
        classifications.save(write);
        plans.save(write);
    }
    void restore_memos(MemoReader& in) {
        content_facts.restore(in);
        classifications.restore(in);
        plans.restore(in);
    }
    // Moves with every answer the memos keep.
    uint64_t kept_count() const {
        return content_facts.kept_count() + classifications.kept_count() + plans.kept_count();
    }
};

}  // namespace vantoli

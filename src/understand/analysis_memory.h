// What the analysis keeps from one organizing pass to the next: the
// recognition runs still allowed and what it worked out about unchanged
// files. The pass owns it (engine/engine_state.h) and hands it to every
// analyze_file call; the analysis threads of one pass share it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/classification.h"
#include "extract/ocr_budget.h"
#include "understand/file_facts.h"
#include "understand/path_memo.h"
#include "understand/real_type.h"

namespace vantoli {

// Classifying is a function of the name, the text and the content facts
// alone; an unchanged file of an earlier pass gets its classification back
// instead of having its name and text read again.
struct ClassifyInputs {
    std::string stem;
    std::string ext;
    std::optional<size_t> text_size;
    size_t text_hash = 0;
    ContentFacts content;
    bool operator==(const ClassifyInputs&) const = default;
};

struct AnalysisMemory {
    // Refilled by every pass as it starts.
    RecognitionBudget recognition;
    // Started by every pass over the watched folders; compacted after a pass.
    ContentFactsMemo content_facts;
    PathMemo<ClassifyInputs, Classification> classifications;

    void start_memo_pass() {
        content_facts.start_pass();
        classifications.start_pass();
    }
    void compact_memos() {
        content_facts.compact();
        classifications.compact();
    }
};

}  // namespace vantoli

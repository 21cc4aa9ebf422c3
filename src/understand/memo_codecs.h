// How the analysis memos (understand/analysis_memory.h) keep their records as
// bytes (understand/path_memo.h): field by field, with the texts many files
// repeat (reasons, categories, destinations, the folders a plan looked at)
// written once in the memo's pool. Inputs are only ever written, to be
// compared; answers are written and read back.
#pragma once

#include "understand/path_memo.h"

namespace vantoli {

struct FileIdentity;
struct ImageFacts;
struct ContentFacts;
struct Classification;
struct ClassifyInputs;
struct KeptClassification;
struct PlanInputs;
struct KeptPlan;

void encode(MemoWriter& out, const FileIdentity& identity);
void encode(MemoWriter& out, const ImageFacts& image);
void decode(MemoReader& in, ImageFacts& image);
void encode(MemoWriter& out, const ContentFacts& facts);
void decode(MemoReader& in, ContentFacts& facts);
void encode(MemoWriter& out, const ClassifyInputs& inputs);
void encode(MemoWriter& out, const Classification& classification);
void decode(MemoReader& in, Classification& classification);
void encode(MemoWriter& out, const KeptClassification& kept);
void decode(MemoReader& in, KeptClassification& kept);
void encode(MemoWriter& out, const PlanInputs& inputs);
void encode(MemoWriter& out, const KeptPlan& kept);
void decode(MemoReader& in, KeptPlan& kept);

}  // namespace vantoli

// Decides what one file is, from its name, extension, document text and what
// its bytes showed: its kind, its category, a confidence, and the reasons the
// user reads on the proposal.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "core/classification.h"
#include "understand/real_type.h"

namespace vantoli {

class Reads;

// `stem` is the name without its last extension, in its own case; `ext` the
// extension, lower-cased, without the dot (empty when none). `text` is the
// document text when one was read; `facts` what the analysis learned from the
// bytes (the tax pack and the deadline reader have none). Rules run in a
// fixed order whose sequence decides which one wins: secret marks, the name,
// the document text, sensitive and developer files, image facts, a
// photographed document, a misleading extension, the vendor, the date, and
// last a fallback by kind. Reads no file and never fails. The clock comes
// from `reads` alone: the year of its moment bounds the dates it accepts
// (up to the next year's), so that a classification kept from one year is
// made again in the next.
Classification classify_file(std::string_view stem, std::string_view ext, std::optional<std::string_view> text,
                             const std::optional<ContentFacts>& facts, Reads& reads);

// The date classify_file gives a file without image facts: the first date of
// its name when written on its own, else the date the beginning of its text
// names as the document's own under a label, else a date-shaped code in its
// name, else the first date of the beginning of its text. Readers that
// already know the category (stored with the file) need only this.
std::optional<std::chrono::year_month_day> document_date(std::string_view stem, std::optional<std::string_view> text,
                                                         Reads& reads);

}  // namespace vantoli

/*
 * Writes the records kept between passes into a MemoWriter and reads them back from a MemoReader.
 * The stream carries no field names, so each decode must read the same fields in the same order
 * and form as its encode wrote them. Optional values are preceded by a presence number, lists by
 * their length and the plan outcome by its variant index. Larger records are built from the
 * smaller ones, so a change to one codec changes the layout of every record that contains it.
 */
#include "understand/memo_codecs.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/classification.h"
#include "core/plan.h"
#include "understand/analysis_memory.h"
#include "understand/file_facts.h"
#include "understand/image_facts.h"
#include "understand/reads.h"
#include "understand/real_type.h"

// Each record is taken apart into all of its fields at once, so that a field
// added to it and left out here does not compile.

namespace vantoli {

namespace {

// The presence number keeps a missing value apart from an empty string: the first is a single 0,
// the second a 1 followed by an empty text.
void encode_shared(MemoWriter& out, const std::optional<std::string>& value) {
    out.number(value.has_value());
    if (value) out.shared_text(*value);
}

void decode_shared(MemoReader& in, std::optional<std::string>& value) {
    // Clears first, since the target may hold an earlier value and an absent one writes nothing
    // over it.
    value.reset();
    if (in.number() != 0) value = in.shared_text();
}

// The length goes first because nothing marks the end of the list; an empty list is a single 0.
void encode_shared(MemoWriter& out, const std::vector<std::string>& values) {
    out.number(values.size());
    for (const std::string& value : values) out.shared_text(value);
}

void decode_shared(MemoReader& in, std::vector<std::string>& values) {
    values.clear();
    // The count comes from the stored data, so the loop also stops at the end of the input: a
    // count of 1,000,000 with three texts left yields three entries, not a million. Memory is not
    // reserved from the count for the same reason.
    for (uint64_t n = in.number(); n > 0 && !in.at_end(); --n) values.push_back(in.shared_text());
}

// The three fields as they are, whether or not they make a valid day.
void encode(MemoWriter& out, const std::optional<std::chrono::year_month_day>& day) {
    // 29 February 2024 is written as 1, 2024, 2, 29, and a missing day as 0 alone.
    out.number(day.has_value());
    if (!day) return;
    // The year is the one part that can be negative, so it alone uses the signed form; the reader
    // must use signed_number for it too.
    out.signed_number(static_cast<int>(day->year()));
    out.number(static_cast<unsigned>(day->month()));
    out.number(static_cast<unsigned>(day->day()));
}

void decode(MemoReader& in, std::optional<std::chrono::year_month_day>& day) {
    day.reset();
    // Nothing follows a 0, so reading on here would consume the next field of the record.
    if (in.number() == 0) return;
    const auto year = static_cast<int>(in.signed_number());
    const auto month = static_cast<unsigned>(in.number());
    const auto of_month = static_cast<unsigned>(in.number());
    day = std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{of_month}};
}

void decode(MemoReader& in, FileIdentity& identity) {
    // Structured bindings follow the order in which the struct declares its members, not their
    // names. Swapping two members of like type would still compile, yet leave these names on the
    // wrong fields.
    auto& [device, inode, size, modified_ns, changed_ns] = identity;
    decode(in, device);
    decode(in, inode);
    decode(in, size);
    decode(in, modified_ns);
    decode(in, changed_ns);
}

void encode(MemoWriter& out, const DiskStamp& stamp) {
    // Four of the five fields go through encode, while the path is written as shared_text and must
    // be read the same way.
    const auto& [path, present, folder, file, whole] = stamp;
    out.shared_text(path);
    encode(out, present);
    encode(out, folder);
    encode(out, file);
    encode(out, whole);
}

void decode(MemoReader& in, DiskStamp& stamp) {
    auto& [path, present, folder, file, whole] = stamp;
    path = in.shared_text();
    decode(in, present);
    decode(in, folder);
    decode(in, file);
    decode(in, whole);
}

void encode(MemoWriter& out, const ReadRecord& record) {
    // Five lists, each with its own count, come before the two single fields. A record with two
    // stamps and nothing else in its lists reads 2, stamp, stamp, 0, 0, 0, 0, stands_until,
    // repeatable.
    const auto& [stamps, subfolders, lists, leads, bytes, stands_until, repeatable] = record;
    out.number(stamps.size());
    for (const DiskStamp& stamp : stamps) encode(out, stamp);
    out.number(subfolders.size());
    for (const auto& [folder, print] : subfolders) {
        out.shared_text(folder);
        encode(out, print);
    }
    out.number(lists.size());
    // The bindings take in every member of the list's element, so a member added to it stops the
    // build here. The matching decode loop fills members by name and has to be extended by hand.
    for (const auto& [key, at, answer] : lists) {
        out.shared_text(key);
        out.shared_text(at);
        encode(out, answer);
    }
    out.number(leads.size());
    for (const auto& [group, print] : leads) {
        out.shared_text(group);
        encode(out, print);
    }
    out.number(bytes.size());
    for (const auto& [path, tail, max_bytes, print] : bytes) {
        out.shared_text(path);
        encode(out, tail);
        encode(out, max_bytes);
        encode(out, print);
    }
    encode(out, stands_until);
    encode(out, repeatable);
}

void decode(MemoReader& in, ReadRecord& record) {
    auto& [stamps, subfolders, lists, leads, bytes, stands_until, repeatable] = record;
    // Each list is emptied before it is filled, so decoding into a used record replaces its
    // entries instead of adding to them.
    stamps.clear();
    for (uint64_t n = in.number(); n > 0 && !in.at_end(); --n) decode(in, stamps.emplace_back());
    subfolders.clear();
    for (uint64_t n = in.number(); n > 0 && !in.at_end(); --n) {
        // The reference is good only until the next emplace_back, which may move the elements;
        // each round therefore finishes its element before the next begins.
        SubfoldersStamp& folder = subfolders.emplace_back();
        folder.folder = in.shared_text();
        decode(in, folder.print);
    }
    lists.clear();
    for (uint64_t n = in.number(); n > 0 && !in.at_end(); --n) {
        // An element is added before its parts are read, so input that ends early can leave a last
        // element that is only partly filled.
        ListStamp& list = lists.emplace_back();
        list.key = in.shared_text();
        list.at = in.shared_text();
        decode(in, list.answer);
    }
    leads.clear();
    for (uint64_t n = in.number(); n > 0 && !in.at_end(); --n) {
        LeadsStamp& group = leads.emplace_back();
        group.group = in.shared_text();
        decode(in, group.print);
    }
    bytes.clear();
    // All five loops have the same double condition. Once the input is used up, the remaining
    // lists stay empty whatever their counts say.
    for (uint64_t n = in.number(); n > 0 && !in.at_end(); --n) {
        BytesStamp& read = bytes.emplace_back();
        read.path = in.shared_text();
        decode(in, read.tail);
        decode(in, read.max_bytes);
        decode(in, read.print);
    }
    decode(in, stands_until);
    decode(in, repeatable);
}

void encode(MemoWriter& out, const Plan& plan) {
    // The order here is the stored order as well. Moving a member of Plan means changing this
    // list, the one in decode and the two runs of calls together.
    const auto& [dest, reasons, category, preference_key, new_name, duplicate_of, party, qualifier, always, sensitive,
                 ask_first, kind, confidence, in_use] = plan;
    // The native form is the path's own bytes on Linux, so a file name that is not valid UTF-8 is
    // handed over without conversion, and decode builds the path from the same bytes.
    out.shared_text(dest.native());
    encode_shared(out, reasons);
    out.shared_text(category);
    out.shared_text(preference_key);
    encode(out, new_name);
    encode(out, duplicate_of);
    encode_shared(out, party);
    encode_shared(out, qualifier);
    encode(out, always);
    encode(out, sensitive);
    encode(out, ask_first);
    encode(out, kind);
    encode(out, confidence);
    encode(out, in_use);
}

void decode(MemoReader& in, Plan& plan) {
    auto& [dest, reasons, category, preference_key, new_name, duplicate_of, party, qualifier, always, sensitive,
           ask_first, kind, confidence, in_use] = plan;
    dest = std::filesystem::path(in.shared_text());
    decode_shared(in, reasons);
    category = in.shared_text();
    preference_key = in.shared_text();
    // From here on the calls mix decode and decode_shared just as the encoder does. The two are
    // separate functions, so choosing the other one for a field breaks the match with what was
    // written.
    decode(in, new_name);
    decode(in, duplicate_of);
    decode_shared(in, party);
    decode_shared(in, qualifier);
    decode(in, always);
    decode(in, sensitive);
    decode(in, ask_first);
    decode(in, kind);
    decode(in, confidence);
    decode(in, in_use);
}

void encode(MemoWriter& out, const LeaveReason& reason) {
    // The text comes before the code, and decode relies on that order.
    const auto& [text, code] = reason;
    out.shared_text(text);
    encode(out, code);
}

void decode(MemoReader& in, LeaveReason& reason) {
    auto& [text, code] = reason;
    text = in.shared_text();
    decode(in, code);
}

}  // namespace

void encode(MemoWriter& out, const FileIdentity& identity) {
    const auto& [device, inode, size, modified_ns, changed_ns] = identity;
    encode(out, device);
    encode(out, inode);
    encode(out, size);
    encode(out, modified_ns);
    encode(out, changed_ns);
}

void encode(MemoWriter& out, const ImageFacts& image) {
    // The camera is the only field written through encode_shared; the others use the encode
    // overload for their type.
    const auto& [camera, width, height, taken, screenshot_mark, retina, png] = image;
    encode_shared(out, camera);
    encode(out, width);
    encode(out, height);
    encode(out, taken);
    encode(out, screenshot_mark);
    encode(out, retina);
    encode(out, png);
}

void decode(MemoReader& in, ImageFacts& image) {
    auto& [camera, width, height, taken, screenshot_mark, retina, png] = image;
    decode_shared(in, camera);
    decode(in, width);
    decode(in, height);
    decode(in, taken);
    decode(in, screenshot_mark);
    decode(in, retina);
    decode(in, png);
}

void encode(MemoWriter& out, const ContentFacts& facts) {
    // The image facts are nested between the two extensions, so a field added to ImageFacts shifts
    // everything from real_ext on.
    const auto& [ext, image, real_ext, mismatch, secret_mark, real_kind] = facts;
    out.shared_text(ext);
    encode(out, image);
    encode_shared(out, real_ext);
    encode(out, mismatch);
    encode(out, secret_mark);
    encode(out, real_kind);
}

void decode(MemoReader& in, ContentFacts& facts) {
    auto& [ext, image, real_ext, mismatch, secret_mark, real_kind] = facts;
    ext = in.shared_text();
    decode(in, image);
    decode_shared(in, real_ext);
    decode(in, mismatch);
    decode(in, secret_mark);
    decode(in, real_kind);
}

void encode(MemoWriter& out, const ClassifyInputs& inputs) {
    const auto& [stem, ext, text_size, text_hash, content] = inputs;
    // Stem and extension use text here, not the shared_text that ContentFacts uses for its own
    // extension, so the two forms are not interchangeable.
    out.text(stem);
    out.text(ext);
    encode(out, text_size);
    encode(out, text_hash);
    encode(out, content);
}

void encode(MemoWriter& out, const Classification& classification) {
    // Four shared values come first, the list of reasons and three more, followed by six plain
    // fields; decode repeats this split exactly.
    const auto& [reasons, vendor, real_ext, label, date, decided_by_text, generic_name, kind, category, confidence] =
        classification;
    encode_shared(out, reasons);
    encode_shared(out, vendor);
    encode_shared(out, real_ext);
    encode_shared(out, label);
    encode(out, date);
    encode(out, decided_by_text);
    encode(out, generic_name);
    encode(out, kind);
    encode(out, category);
    encode(out, confidence);
}

void decode(MemoReader& in, Classification& classification) {
    auto& [reasons, vendor, real_ext, label, date, decided_by_text, generic_name, kind, category, confidence] =
        classification;
    decode_shared(in, reasons);
    decode_shared(in, vendor);
    decode_shared(in, real_ext);
    decode_shared(in, label);
    decode(in, date);
    decode(in, decided_by_text);
    decode(in, generic_name);
    decode(in, kind);
    decode(in, category);
    decode(in, confidence);
}

void encode(MemoWriter& out, const KeptClassification& kept) {
    // The classification goes first and the record of what was read for it second. Neither has a
    // length in front, so the record can be found only by decoding the classification completely.
    const auto& [classification, record] = kept;
    encode(out, classification);
    encode(out, record);
}

void decode(MemoReader& in, KeptClassification& kept) {
    auto& [classification, record] = kept;
    decode(in, classification);
    decode(in, record);
}

void encode(MemoWriter& out, const PlanInputs& inputs) {
    // The text is represented by its size and hash alone, as in ClassifyInputs; the text itself is
    // not written.
    const auto& [context_generation, identity, arrived, text_size, text_hash] = inputs;
    encode(out, context_generation);
    encode(out, identity);
    encode(out, arrived);
    encode(out, text_size);
    encode(out, text_hash);
}

void encode(MemoWriter& out, const KeptPlan& kept) {
    const auto& [outcome, dest, record] = kept;
    // The index tells the reader which alternative follows. Decode takes 0 for Plan and any other
    // number for LeaveReason, so Plan must stay the first alternative of the variant.
    out.number(outcome.index());
    if (const Plan* plan = plan_of(outcome))
        encode(out, *plan);
    else
        encode(out, std::get<LeaveReason>(outcome));
    // Written for both outcomes, and separately from the dest inside a Plan; a LeaveReason has no
    // such field of its own.
    out.shared_text(dest);
    encode(out, record);
}

void decode(MemoReader& in, KeptPlan& kept) {
    auto& [outcome, dest, record] = kept;
    // emplace replaces whatever the variant held with a fresh value and returns a reference to it,
    // so no field of an earlier outcome survives.
    if (in.number() == 0)
        decode(in, outcome.emplace<Plan>());
    else
        decode(in, outcome.emplace<LeaveReason>());
    dest = in.shared_text();
    decode(in, record);
}

}  // namespace vantoli

// One proposed change of a file or folder, or the reason it stays where it is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantoli {

enum class ProposalKind : uint8_t { Organize, Cleanup, Duplicate };

// "organize", "cleanup", "duplicate": the text stored with a proposal.
std::string_view proposal_kind_text(ProposalKind kind);
std::optional<ProposalKind> proposal_kind_from_text(std::string_view text);

// The highest confidence a plan may carry.
inline constexpr uint8_t MAX_PLAN_CONFIDENCE = 99;

struct Plan {
    std::filesystem::path dest;               // the folder the item moves into
    std::vector<std::string> reasons;         // the first is the headline
    std::string category;                     // category label or a step's own label ("Software")
    std::string preference_key;               // the PrefKey learning remembers choices under
    std::optional<std::string> new_name;      // extension included; none keeps the name
    std::optional<std::string> duplicate_of;  // identical item at the destination (folder plans)
    std::optional<std::string> party;         // company, client or person filed under
    std::optional<std::string> qualifier;     // short text shown with the proposal
    bool always = false;                      // a habit: always automatic
    bool sensitive = false;                   // Contract, ID document, Health record, SSH key, Secret, Connection file
    bool ask_first = false;                   // never applied without the user, however sure (not all of it was seen)
    ProposalKind kind = ProposalKind::Organize;
    uint8_t confidence = 0;
    // A key (or a folder of keys) the SSH configuration or a shell history
    // still uses where it lies: it waits for the user, whatever the mode.
    bool in_use = false;

    bool operator==(const Plan&) const = default;
};

// What kind of reason keeps an item where it is. Decisions (the waiting
// list, asking the on-device model) compare the code, never the wording.
enum class LeaveCode : uint8_t {
    Other,      // nothing follows from it ("Already in the right place")
    Duplicate,  // a copy of a file already filed, left for now because it just arrived
    Installer,  // an installer just downloaded
    CameBack,   // came back after the program moved it
    Unsure,     // not enough signals, or too little confidence
    Never,      // the user asked never to move it
};

// Why an item stays where it is: the text the user reads, and its code.
struct LeaveReason {
    std::string text;
    LeaveCode code = LeaveCode::Other;

    bool operator==(const LeaveReason&) const = default;
};

using PlanOutcome = std::variant<Plan, LeaveReason>;

inline const Plan* plan_of(const PlanOutcome& outcome) { return std::get_if<Plan>(&outcome); }
inline Plan* plan_of(PlanOutcome& outcome) { return std::get_if<Plan>(&outcome); }
inline const LeaveReason* leave_reason_of(const PlanOutcome& outcome) { return std::get_if<LeaveReason>(&outcome); }

}  // namespace vantoli

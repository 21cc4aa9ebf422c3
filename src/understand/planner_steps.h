// The planner's steps and the working state they share while one file is
// planned. Internal to the planner's sources.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/classification.h"
#include "core/company.h"
#include "core/pass_context.h"
#include "core/plan.h"
#include "understand/file_facts.h"
#include "understand/invoice_parties.h"
#include "understand/plan_names.h"
#include "understand/pref_keys.h"
#include "understand/reads.h"

namespace vantoli::planner {

// The own business's place in an invoice and the other party, when the
// document belongs to one of the user's own businesses.
struct OwnSide {
    bool sale = false;                        // issued by the business (else addressed to it)
    std::optional<std::string> counterparty;  // the other party's name, when known
};

struct State {
    const FileFacts& facts;
    const Classification& classification;
    std::optional<std::string_view> text;  // never empty when present
    const PassContext& context;
    Reads& reads;  // the disk and the clock
    HomeFolders folders;

    std::string label{};                      // category label
    std::string stem_words{};                 // token text of the stem
    std::optional<std::string> text_words{};  // token text of the first 3,000 characters

    std::optional<CompanyMention> mention{};  // matched company or person
    std::optional<OwnSide> side{};
    std::string key{};  // PrefKey
    std::optional<std::string> naming_party{};

    std::vector<std::string> reasons{};
    int confidence = 0;
    std::optional<std::string> new_name{};
    std::optional<std::filesystem::path> dest{};
    bool always = false;
};

// How a step ends the planner: with an outcome, or by handing on (nothing).
// A refused outside destination is marked so that no model hint replaces it.
struct Ending {
    PlanOutcome outcome;
    bool refused = false;
    // A key something still uses where it lies: held for the user, and no
    // model hint places it either.
    bool in_use = false;
};
using StepResult = std::optional<Ending>;

inline Ending ending(PlanOutcome outcome) { return Ending{std::move(outcome), false}; }
inline Ending leave(std::string text, LeaveCode code) { return Ending{LeaveReason{std::move(text), code}, false}; }
inline Ending refuse(std::string text, LeaveCode code) { return Ending{LeaveReason{std::move(text), code}, true}; }

// The planner's outcome with the refusal mark kept.
Ending plan_with_marks(const FileFacts& facts, const Classification& classification,
                       std::optional<std::string_view> text, const PassContext& context, Reads& reads);

// Step 1: installers and archives.
StepResult archives_and_installers(const State& state);
// Step 2: company, own-business side and preference key.
void match_company_and_key(State& state);
// The party part of the file's PrefKey, given the party it is filed under:
// that party, but for a statement or payslip its sender
// (payment_list_sender).
std::optional<std::string> learning_party(const State& state, const std::optional<std::string>& named);
// Step 3: never-move.
StepResult never_move(const State& state);
// Step 4: working reasons, confidence and new name.
void start_reasons_and_name(State& state);
// Step 5: the user's rules.
StepResult apply_rules(const State& state);
// Then: a file the program named for the user stays.
inline constexpr std::string_view PROGRAMS_OWN_FILE = "Vantoli's own file — it stays where you keep it";
StepResult programs_own_file(const State& state);
// Step 6: the matched company's or person's folder.
void company_destination(State& state);
// Step 7: WhatsApp media.
void whatsapp_destination(State& state);
// Step 8: work folders of code and design files.
void work_folder_destination(State& state);
// Step 9: the category folder; may end the planner.
StepResult category_destination(State& state);
// Inside step 9 for screenshots with text: a Development or Payments
// subfolder. True when it chose one (it then set the date folders too).
bool screenshot_text_subfolder(State& state, const std::filesystem::path& category_folder,
                               std::chrono::year_month_day date);
// Step 10: learned adjustments, holds, "Already in the right place" and the
// finished plan.
Ending learned_and_finish(State& state);
// The hold of step 10, which a rule's plan gets too: a key the SSH
// configuration or a shell history still uses where it lies keeps at most
// 60 % with why it is held first. Whether it was held.
bool hold_key_in_use(const State& state, int& confidence, std::vector<std::string>& reasons);

// --- helpers shared by the steps ---

// The classification's date, else the local calendar day of the last write.
std::chrono::year_month_day file_date(const State& state);
std::chrono::year_month_day local_date(int64_t unix_seconds);
std::string format_date(std::chrono::year_month_day date, std::string_view layout);  // "%Y", "%m", "%Y-%m", "%Y-%m-%d"
// Year folders of the date layouts (year_text of the year).
std::string year_folder(std::chrono::year_month_day date);
// The folder below `dest` that the plain Year and YearMonth layouts give the
// date; Flat and Smart leave `dest` as it is.
std::filesystem::path with_plain_date_layout(std::filesystem::path dest, std::chrono::year_month_day date,
                                             DateLayout layout);

// Same folder, component by component (trailing and doubled separators do
// not count).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// The path written again from its own components.
std::filesystem::path rebuilt_path(const std::filesystem::path& path);
// The folder holding the file.
std::filesystem::path parent_of(const std::filesystem::path& path);

// The first `count` characters (code points) of the text.
std::string_view first_chars(std::string_view text, size_t count);

// The refusal texts for destinations outside the home folder.
std::string refused_rule_text(std::string_view rule_text);
std::string refused_learned_text(std::string_view destination);
std::string refused_hint_text(std::string_view folder);

bool is_money_category(Category category);
bool is_document_category(Category category);  // the first seventeen
bool is_sensitive_category(Category category);
bool is_personal_category(Category category);

}  // namespace vantoli::planner

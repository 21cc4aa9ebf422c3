/*
 * Works out one file's plan by passing a single State through a fixed chain of steps. plan calls
 * plan_with_marks, which fills in the label and the token texts, and run then lets each step
 * either end the chain with an Ending or leave its findings in the State for the next.
 * match_company_and_key settles early whom the file concerns and under which key choices about it
 * are learned. Destinations are tried one after another until one is set. finish_plan and
 * destination_inside_home are the gates for confidence and for folders named from outside.
 */
#include "understand/planner.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <iterator>
#include <optional>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "base/time.h"
#include "understand/name_tokens.h"
#include "understand/plan_names.h"
#include "understand/planner_steps.h"
#include "understand/text_signals.h"
#include "understand/thread_memo.h"
#include "understand/vendors.h"

namespace vantoli {

namespace fs = std::filesystem;

namespace planner {

namespace {

constexpr size_t TEXT_WORDS_CHARS = 3'000;

}  // namespace

std::string_view first_chars(std::string_view text, size_t count) {
    // Counts code points but cuts at a byte offset, so a multi-byte character is never split: one
    // character of “₹50” is three bytes. A shorter text comes back whole.
    size_t offset = 0;
    for (size_t taken = 0; taken < count && offset < text.size(); ++taken) {
        offset += decode_utf8_at(text, offset).length;
    }
    return text.substr(0, offset);
}

std::chrono::year_month_day local_date(int64_t unix_seconds) {
    return local_calendar_day(unix_seconds)
        .value_or(std::chrono::year_month_day{std::chrono::year{1970}, std::chrono::month{1}, std::chrono::day{1}});
}

std::chrono::year_month_day file_date(const State& state) {
    return state.classification.date ? *state.classification.date : local_date(state.facts.modified);
}

std::string format_date(std::chrono::year_month_day date, std::string_view layout) {
    const int year = static_cast<int>(date.year());
    const unsigned month = static_cast<unsigned>(date.month());
    const unsigned day = static_cast<unsigned>(date.day());
    if (layout == "%m") return fmt::format("{:02}", month);
    if (layout == "%Y-%m") return fmt::format("{:04}-{:02}", year, month);
    if (layout == "%Y-%m-%d") return fmt::format("{:04}-{:02}-{:02}", year, month, day);
    return fmt::format("{:04}", year);
}

std::string year_folder(std::chrono::year_month_day date) { return year_text(static_cast<int32_t>(int(date.year()))); }

fs::path with_plain_date_layout(fs::path dest, std::chrono::year_month_day date, DateLayout layout) {
    switch (layout) {
        case DateLayout::Year:
            return dest / year_folder(date);
        case DateLayout::YearMonth:
            return dest / year_folder(date) / format_date(date, "%m");
        case DateLayout::Smart:
        case DateLayout::Flat:
            break;
    }
    return dest;
}

bool same_path(const fs::path& a, const fs::path& b) { return is_inside(a, b) && is_inside(b, a); }

fs::path rebuilt_path(const fs::path& path) {
    fs::path out;
    for (const fs::path& part : path) {
        // A trailing separator shows up as an empty last component; skipping it turns
        // “/home/docs/” into “/home/docs”. Components “.” and “..” are kept as they are.
        if (part.empty()) continue;
        out /= part;
    }
    return out;
}

fs::path parent_of(const fs::path& path) {
    // For “/a/b/” parent_path only removes the trailing separator, so it is taken once to reach
    // “/a/b” and again to reach “/a”.
    fs::path trimmed = path.has_filename() ? path : path.parent_path();
    return trimmed.parent_path();
}

std::string refused_rule_text(std::string_view rule_text) {
    return fmt::format(
        "Not enough signals to decide where it belongs — your rule “{}” points outside your home folder, so it was "
        "not followed",
        rule_text);
}

std::string refused_learned_text(std::string_view destination) {
    return fmt::format(
        "Not enough signals to decide where it belongs — the folder learned for similar files (“{}”) is outside your "
        "home folder, so it was not used",
        destination);
}

std::string refused_hint_text(std::string_view folder) {
    return fmt::format(
        "Not enough signals to decide where it belongs — the on-device AI suggested “{}”, which is outside your home "
        "folder",
        folder);
}

// Rests on the declaration order of Category: whatever is declared up to Quotation counts as
// money. The same holds for HealthRecord below, so moving or inserting an enumerator changes both
// answers.
bool is_money_category(Category category) { return category <= Category::Quotation; }

bool is_document_category(Category category) { return category <= Category::HealthRecord; }

bool is_sensitive_category(Category category) {
    switch (category) {
        case Category::Contract:
        case Category::IdDocument:
        case Category::HealthRecord:
        case Category::SshKey:
        case Category::Secret:
        case Category::ConnectionFile:
            return true;
        default:
            return false;
    }
}

bool is_personal_category(Category category) {
    switch (category) {
        case Category::Payslip:
        case Category::Resume:
        case Category::Education:
        case Category::IdDocument:
        case Category::HealthRecord:
            return true;
        default:
            return false;
    }
}

namespace {

// A statement or a payslip lists where money went: a name among its payment
// lines (a card payment, a project allowance) does not make the document
// that company's or project's. A company the user keeps counts when the
// heading names it, a project only when the file's name does.
bool money_list_names_a_project(const Classification& c, const std::optional<CompanyMention>& mention) {
    return lists_payments(c.category) && mention && mention->place == MentionPlace::Text &&
           !mention->company->user_added;
}

// The mention among the companies the user keeps (not the work folders).
std::optional<CompanyMention> kept_company_mention(const State& state, std::optional<std::string_view> text,
                                                   bool prefer_person) {
    const std::vector<Company>& companies = state.context.companies;
    std::vector<Company> kept;
    std::ranges::copy_if(companies, std::back_inserter(kept), [](const Company& c) { return c.user_added; });
    const auto found = find_company_mention(kept, state.stem_words, text, prefer_person);
    if (!found) return std::nullopt;
    // `found` points into `kept`, which is gone after the return, so the company is looked up
    // again in the context's own list. The search succeeds because `kept` holds copies from that
    // list.
    return CompanyMention{&*std::ranges::find(companies, *found->company), found->place};
}

}  // namespace

void match_company_and_key(State& state) {
    const Classification& c = state.classification;
    const PassContext& context = state.context;

    const bool prefer_person = is_personal_category(c.category);
    std::optional<std::string_view> text = state.text;
    if (text && lists_payments(c.category)) text = text_before_payments(*text);
    state.mention = find_company_mention(context.companies, state.stem_words, text, prefer_person);
    // The second search may find nothing, which clears the mention and lets the classifier's
    // vendor name the file further down.
    if (money_list_names_a_project(c, state.mention)) state.mention = kept_company_mention(state, text, prefer_person);

    const Company* business = nullptr;
    std::optional<InvoiceParty> party;
    if ((c.category == Category::Invoice || c.category == Category::Receipt) && state.text &&
        context.settings.split_sales_purchases) {
        const auto& own = context.own_businesses->keys;
        if (state.mention && own.contains(state.mention->company->key)) {
            business = state.mention->company;
        } else {
            // The mention is not an own business, so the bill-to part is searched once and each
            // own company is tested against it. The first one found as issuer or buyer replaces
            // any earlier mention. If none is, `business` stays null and the invoice is handled
            // like other files.
            const BillToSearch search = find_bill_to(*state.text);
            for (const Company& company : context.companies) {
                if (!own.contains(company.key)) continue;
                const BusinessSide side = business_side(search, company.key);
                if (side == BusinessSide::Issuer || side == BusinessSide::Buyer) {
                    business = &company;
                    state.mention = CompanyMention{&company, MentionPlace::Text};
                    break;
                }
            }
        }
        // A business that is a person gets no counterparty and takes the general path below, with
        // its mention kept.
        if (business != nullptr && !business->person) {
            party = invoice_counterparty(*state.text, business->key,
                                         c.vendor ? std::optional<std::string_view>(*c.vendor) : std::nullopt);
        }
    }

    if (party) {
        const bool sale = party->side == BusinessSide::Issuer;
        state.side = OwnSide{sale, party->name};
        const std::string key_label = fmt::format("{} {}", sale ? "sales" : "purchase", state.label);
        // A sale and a purchase with the same party get different keys because the side is part of
        // the label. When the other party's name is unknown, the key falls back on the own
        // business while `naming_party` stays empty. `business` is set here, since `party` is
        // filled only under that condition.
        state.key = pref_key(key_label, party->name ? *party->name : business->name);
        state.naming_party = party->name;
        return;
    }

    std::optional<std::string> named;
    if (state.mention) {
        named = state.mention->company->name;
    } else if (c.vendor) {
        named = *c.vendor;
    }
    // The key and the file name may use different parties: learning_party decides the one for the
    // key, and without it the key is made of the label alone.
    const std::optional<std::string> learned_about = learning_party(state, named);
    state.key = learned_about ? pref_key(state.label, *learned_about) : pref_key(state.label);
    state.naming_party = named;
}

Ending run(State& state) {
    // Archives and installers come first, so a file that ends here never goes through company
    // matching.
    if (auto ended = archives_and_installers(state)) return std::move(*ended);
    match_company_and_key(state);
    if (auto ended = never_move(state)) return std::move(*ended);
    start_reasons_and_name(state);
    if (auto ended = apply_rules(state)) return std::move(*ended);
    if (auto ended = programs_own_file(state)) return std::move(*ended);
    // Each step below runs only while `dest` is unset, so the order is the priority: company,
    // WhatsApp, work folder, category. A mentioned company that yields no destination still lets
    // the others try.
    if (state.mention) company_destination(state);
    if (!state.dest) whatsapp_destination(state);
    if (!state.dest) work_folder_destination(state);
    if (!state.dest) {
        if (auto ended = category_destination(state)) return std::move(*ended);
    }
    return learned_and_finish(state);
}

Ending plan_with_marks(const FileFacts& facts, const Classification& classification,
                       std::optional<std::string_view> text, const PassContext& context, Reads& reads) {
    // Empty text becomes no text, so the later checks of `state.text` also mean there is something
    // to search.
    if (text && text->empty()) text.reset();
    State state{
        .facts = facts,
        .classification = classification,
        .text = text,
        .context = context,
        .reads = reads,
        .folders = home_folders_of(context),
    };
    state.label = std::string(category_label(classification.category, classification.kind));
    state.stem_words = tokenize_name(facts.stem);
    // Only the user's rules look at the text's words: a statement's or
    // payslip's heading, not the payments it lists.
    if (text && !context.rules.empty()) {
        // The payments are cut off before the 3,000 characters are counted, so the limit applies
        // to the heading alone.
        const std::string_view read = lists_payments(classification.category) ? text_before_payments(*text) : *text;
        state.text_words = tokenize_name(first_chars(read, TEXT_WORDS_CHARS));
    }
    return run(state);
}

}  // namespace planner

PlanOutcome plan(const FileFacts& facts, const Classification& classification, std::optional<std::string_view> text,
                 const PassContext& context, Reads& reads) {
    return planner::plan_with_marks(facts, classification, text, context, reads).outcome;
}

PlanOutcome finish_plan(Plan plan, uint8_t review_threshold) {
    // The cap comes before the comparison, so the threshold is tested against the capped value.
    // With a threshold of 75, a confidence of 75 passes, and 60 gives “Low confidence (60%)”
    // followed by the first reason, or by nothing when there are no reasons.
    plan.confidence = std::min(plan.confidence, MAX_PLAN_CONFIDENCE);
    plan.dest = planner::rebuilt_path(plan.dest);
    if (plan.confidence >= review_threshold) return plan;
    return LeaveReason{fmt::format("Low confidence ({}%) — {}", static_cast<int>(plan.confidence),
                                   plan.reasons.empty() ? std::string() : plan.reasons.front()),
                       LeaveCode::Unsure};
}

std::string_view plural_folder_name(Category category, FileKind kind) { return category_folder_name(category, kind); }

HomeFolders home_folders_of(const PassContext& context) {
    const HomeFolders& kept = context.home_folders;
    // An empty kept home means the folders were not worked out. Plain equality is tried first to
    // spare the path comparison.
    if (!kept.home.empty() && (kept.home == context.home || planner::same_path(kept.home, context.home))) return kept;
    return home_folders_for(context.home);
}

// "D:\Work" or "\\server\share": a folder of another system, not a name
// to create under home.
static bool is_windows_path(std::string_view text) {
    // The separator after the colon is required, so “D:/Work” counts as a drive but “a:b” stays an
    // ordinary name. The cast is needed because isalpha is undefined for negative values.
    const bool drive = text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
                       (text[2] == '\\' || text[2] == '/');
    return drive || text.starts_with("\\\\");
}

std::optional<fs::path> destination_inside_home(std::string_view text, const fs::path& home) {
    if (text.empty() || home.empty() || is_windows_path(text)) return std::nullopt;
    fs::path destination;
    if (text == "~") {
        destination = home;
    } else if (text.starts_with("~/")) {
        // relative_path drops leading separators: “~//etc” leaves “/etc”, which would replace
        // `home` in the join, and so becomes “etc” below it.
        destination = home / fs::path(text.substr(2)).relative_path();
    } else {
        fs::path given{text};
        destination = given.is_absolute() ? given : home / given.relative_path();
    }
    // A “..” is refused wherever it stands, even in “Docs/../Work”, which would end up inside
    // home.
    for (const fs::path& part : destination) {
        if (part == "..") return std::nullopt;
    }
    // This matters for full paths, which were taken as given above. Home itself passes, so “~” is
    // a valid destination.
    if (!is_inside(home, destination)) return std::nullopt;
    return destination;
}

}  // namespace vantoli

/*
 * Matches the user's companies and own business against the name and text of a document. A company
 * is looked for in the name first, and the text is tokenized only when the name gave none. For
 * invoices, find_bill_to locates the label, business_side compares the own key's position with it,
 * and the side found decides which way invoice_counterparty looks for the other party. Positions
 * in a BillToSearch index its compact text; its offsets lead back to the original text.
 */
#include "understand/invoice_parties.h"

#include "base/text.h"
#include "understand/name_tokens.h"
#include "understand/party_names.h"

namespace vantoli {

namespace {

// Both parts begin at the start of the text, so the second contains the first: a text of 10,000
// characters gives characters 1 to 400 and 1 to 8,000.
constexpr size_t MENTION_FIRST_CHARS = 400;
constexpr size_t MENTION_SECOND_CHARS = 8000;
constexpr size_t VENDOR_AREA_CHARS = 1500;
constexpr size_t MIN_SIDE_KEY = 3;
constexpr size_t UNLABELLED_ISSUER_AREA = 120;
constexpr size_t BUYER_AREA_AFTER_LABEL = 600;

// The text up to its first `count` characters.
std::string_view first_chars(std::string_view text, size_t count) {
    // Counts decoded characters but advances in bytes, so the cut falls between characters: "né"
    // with a count of 2 moves `at` from 0 to 1 to 3.
    size_t at = 0;
    for (size_t chars = 0; chars < count && at < text.size(); ++chars) at += decode_utf8_at(text, at).length;
    return text.substr(0, at);
}

struct NameCandidate {
    const Company* company;
    KeyInName key;
};

// Whether `a` is a better mention in the name than `b`.
bool better_in_name(const NameCandidate& a, const NameCandidate& b, bool prefer_person) {
    // The person flag outranks position, and position outranks length. With prefer_person false, a
    // company at position 3 beats a person at position 0.
    const bool a_preferred = a.company->person == prefer_person;
    const bool b_preferred = b.company->person == prefer_person;
    if (a_preferred != b_preferred) return a_preferred;
    if (a.key.position != b.key.position) return a.key.position < b.key.position;
    return a.key.key.size() > b.key.key.size();
}

}  // namespace

std::optional<CompanyMention> find_company_mention(std::span<const Company> companies, std::string_view name_tokens,
                                                   std::optional<std::string_view> text, bool prefer_person) {
    std::optional<NameCandidate> best;
    for (const Company& company : companies) {
        std::optional<KeyInName> key = best_key_in_name(company, name_tokens);
        if (!key) continue;
        NameCandidate candidate{&company, *key};
        // Strictly better only, so the earlier company keeps a full tie.
        if (!best || better_in_name(candidate, *best, prefer_person)) best = candidate;
    }
    if (best) return CompanyMention{best->company, MentionPlace::Name};
    if (!text || companies.empty()) return std::nullopt;

    // A short text is its own first part: it is tokenized once.
    const std::string_view first_part = first_chars(*text, MENTION_FIRST_CHARS);
    const std::string_view second_part = first_chars(*text, MENTION_SECOND_CHARS);
    const std::string first_tokens = tokenize_name(first_part);
    const std::string second_tokens =
        second_part.size() == first_part.size() ? first_tokens : tokenize_name(second_part);
    // The first pass admits only companies with the preferred flag and the second admits all, so a
    // preferred company late in the list still beats another that stands earlier.
    for (const bool preferred_only : {true, false}) {
        for (const Company& company : companies) {
            if (preferred_only && company.person != prefer_person) continue;
            if (company_mentioned(company, first_tokens, second_tokens)) {
                return CompanyMention{&company, MentionPlace::Text};
            }
        }
    }
    return std::nullopt;
}

BusinessSide business_side(const BillToSearch& search, std::string_view own_key) {
    if (own_key.size() < MIN_SIDE_KEY) return BusinessSide::Elsewhere;
    // Only the first occurrence counts: a key in the letterhead and again after the label gives
    // Issuer.
    const size_t at = search.compact.find(own_key);
    if (at == std::string::npos) return BusinessSide::Elsewhere;
    if (!search.found) return at < UNLABELLED_ISSUER_AREA ? BusinessSide::Issuer : BusinessSide::Elsewhere;
    if (at < search.start) return BusinessSide::Issuer;
    // With end at 40, a key at 640 is still Buyer and one at 641 is Elsewhere. Testing `at >=
    // search.end` first keeps the unsigned subtraction from wrapping; a key that starts inside the
    // label falls through.
    if (at >= search.end && at - search.end <= BUYER_AREA_AFTER_LABEL) return BusinessSide::Buyer;
    return BusinessSide::Elsewhere;
}

std::optional<InvoiceParty> invoice_counterparty(std::string_view text, std::string_view own_key,
                                                 std::optional<std::string_view> issuer) {
    const BillToSearch search = find_bill_to(text);
    const BusinessSide side = business_side(search, own_key);
    auto other_party = [&](std::string_view name) {
        const std::string key = name_key(name);
        return !key.empty() && !keys_overlap(key, own_key);
    };

    if (side == BusinessSide::Buyer) {
        // An issuer passed in rules out the vendor lookup even when other_party rejects it; the
        // name then comes from issuer_name.
        std::optional<std::string_view> vendor = issuer;
        if (!vendor) vendor = known_vendor(tokenize_name(first_chars(text, VENDOR_AREA_CHARS)));
        if (vendor && other_party(*vendor)) return InvoiceParty{std::string(*vendor), side};
        return InvoiceParty{issuer_name(search, own_key), side};
    }
    if (side == BusinessSide::Issuer) {
        // Without a label the own key near the top still settles the side, but there is no place
        // to read the buyer from, so the name stays empty.
        if (!search.found) return InvoiceParty{std::nullopt, side};
        // From just after the label's last letter, so "Bill To:" hands over ": Zen Traders".
        const size_t after_label = search.offsets[search.end - 1] + 1;
        std::optional<std::string> party = party_after_label(text.substr(after_label));
        if (party && !other_party(*party)) party.reset();
        return InvoiceParty{std::move(party), side};
    }
    return std::nullopt;
}

}  // namespace vantoli

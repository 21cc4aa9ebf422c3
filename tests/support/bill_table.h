// A generated table of bills: each of a bill's own date, due date and
// amount under its label, in each layout a label and its value take, in each
// written form, beside numbers shaped like other dates. Shared by the tests
// of every view that shows a bill's dates or amount.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoli::testing::bill_table {

// Whitespace as the document reader may store it: every run one space.
inline std::string single_spaced(std::string_view text) {
    std::string out;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out.push_back(space ? ' ' : c);
    }
    return out;
}

inline std::string with(std::string text, std::string_view name, std::string_view value) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
    return text;
}

// One day in each written form, with one- and two-digit days and months.
inline std::vector<std::string> written_forms(int y, unsigned m, unsigned d) {
    constexpr std::string_view MONTH_NAMES[] = {"January", "February", "March",     "April",   "May",      "June",
                                                "July",    "August",   "September", "October", "November", "December"};
    const std::string_view month = MONTH_NAMES[m - 1];
    return {fmt::format("{}/{}/{}", d, m, y),       fmt::format("{:02}/{:02}/{}", d, m, y),
            fmt::format("{}.{}.{}", d, m, y),       fmt::format("{:02}.{:02}.{}", d, m, y),
            fmt::format("{}-{:02}-{:02}", y, m, d), fmt::format("{} {} {}", d, month, y),
            fmt::format("{} {}, {}", month, d, y),  fmt::format("{} {} {}", d, month.substr(0, 3), y)};
}

// A bill's own date, due date and amount, each under its label, laid out
// alike: on one line with or without a colon, on the next line, wide spaces
// or a tab away, in a table's row, after dot leaders, or the dates under a
// header row. {ol}/{o}: the own date's label and value; {dl}/{d}: the due
// date's; {al}/{a}: the amount's.
inline constexpr std::string_view BILL_LAYOUTS[] = {
    "{ol}: {o}\n{dl}: {d}\n{al}: {a}",
    "{ol} {o}\n{dl} {d}\n{al} {a}",
    "{ol}\n{o}\n{dl}\n{d}\n{al}\n{a}",
    "{ol}:\n{o}\n{dl}:\n{d}\n{al}:\n{a}",
    "{ol}        {o}\n{dl}        {d}\n{al}        {a}",
    "{ol}\t{o}\n{dl}\t{d}\n{al}\t\t{a}",
    "| {ol} | {o} |\n| {dl} | {d} |\n| {al} | {a} |",
    "{ol} ........ {o}\n{dl} ........ {d}\n{al} ........ {a}",
    "{ol}      {dl}\n{o}      {d}\n{al}: {a}",
};
// Numbers shaped like dates at the bill's head.
inline constexpr std::string_view BILL_DISTRACTORS[] = {"Your reference 2024-11-03/77",
                                                        "Customer reference 2025-0917-12", "Order number 20251103-88",
                                                        "Tel 0800 2025 1103", "Account 4471 2025 0311"};
struct Amount {
    std::string_view written, read;
};
inline constexpr Amount BILL_AMOUNTS[] = {{"£45.00", "£45"},       {"£1,234.56", "£1,234.56"},
                                          {"GBP 88.20", "£88.20"}, {"€ 120.50", "€120.50"},
                                          {"$99.99", "$99.99"},    {"EUR 1,250.00", "€1,250"}};
// The labels of a bill's amount.
inline constexpr std::string_view AMOUNT_LABELS[] = {"Amount due",  "Total amount due",   "Balance due",
                                                     "Total due",   "Amount payable",     "Total payable",
                                                     "Grand total", "Net amount payable", "Total amount"};

inline std::string bill_text(std::string_view distractor, std::string_view layout, std::string_view own_label,
                             std::string_view own, std::string_view due_label, std::string_view due,
                             std::string_view amount_label, std::string_view amount) {
    std::string fields(layout);
    for (const auto& [name, value] : {std::pair{"{ol}", own_label},
                                      {"{o}", own},
                                      {"{dl}", due_label},
                                      {"{d}", due},
                                      {"{al}", amount_label},
                                      {"{a}", amount}})
        fields = with(fields, name, value);
    return fmt::format(
        "Northmoor Water Services\n{}\n{}\nYour last bill, due 3/11/2025, came to £30.00. We last wrote to you on 3 "
        "November 2025.",
        distractor, fields);
}

// The labels of a bill's due date and of its own date.
inline constexpr std::string_view DUE_LABELS[] = {
    "Due", "DUE", "Due date", "Date due", "Payment due", "Payment due by", "Pay by", "Payment due date", "Due on"};
inline constexpr std::string_view OWN_LABELS[] = {"Bill date", "Date of bill",   "Invoice date",
                                                  "Date",      "Statement date", "Date of this bill"};

}  // namespace vantoli::testing::bill_table

/*
 * Checks the patterns and functions that recognise copies, versions and word boundaries in file
 * names. Each table lists names that must match beside near misses that must not, because a wrong
 * match would treat a file with a name of its own as a copy. Case is handled in two ways:
 * copy_suffix_pattern leaves it to the caller and the version and token tests lower-case their
 * text, while is_copy_name_of and has_copy_marker accept a marker in either case themselves.
 */
#include "fsops/name_patterns.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/text.h"

namespace vantoli {
namespace {

TEST(NamePatterns, CopySuffixGivesTheBase) {
    struct Case {
        const char* stem;
        std::optional<std::string> base;
    };
    // One marker is taken off at a time, so "report (2) (3)" keeps its "(2)". Up to three digits
    // count as a copy number; "(1234)" does not. The base may not be empty, which is why "copy"
    // alone fails, and a final newline is not skipped over.
    const Case cases[] = {
        {"report (2)", "report"},
        {"report(2)", "report"},
        {"report (123)", "report"},
        {"report (1234)", std::nullopt},
        {"report copy", "report"},
        {"report copy 3", "report"},
        {"report - copy", "report"},
        {"report-copy", "report"},
        {"report", std::nullopt},
        {"copy", std::nullopt},
        {"reportcopy", std::nullopt},
        {"report Copy", std::nullopt},  // case matters: callers decide whether to lower-case
        {"Bilan été (2)", "Bilan été"},
        {"report (2) (3)", "report (2)"},
        {"report (2)\n", std::nullopt},
    };
    const Regex& re = copy_suffix_pattern();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.stem));
        auto m = re.find(c.stem);
        // ASSERT and not EXPECT: if only the match had a value, *c.base below would read an empty
        // optional.
        ASSERT_EQ(m.has_value(), c.base.has_value());
        if (m) {
            EXPECT_EQ(m->group_text("base"), *c.base);
        }
    }
}

TEST(NamePatterns, ACopyNameIsTheOriginalWithAMarker) {
    struct Case {
        const char* copy;
        const char* original;
        bool marked;
    };
    // Knowing the original allows weaker markers such as "-1" or "_12", but "-2024" has too many
    // digits. Markers may follow each other, as in "simple - Copy (2)". The marker's case is free
    // while the original's must match exactly: "Copy of simple" is no copy of "Simple".
    const Case cases[] = {
        // What file managers and browsers add.
        {"fake-memo (1)", "fake-memo", true},
        {"simple copy", "simple", true},
        {"simple Copy 2", "simple", true},
        {"simple - Copy", "simple", true},
        {"simple - Copy (2)", "simple", true},
        {"fake-memo-1", "fake-memo", true},
        {"notes_12", "notes", true},
        {"Copy of simple", "simple", true},
        {"copy (2) of simple", "simple", true},
        {"estatement-2026-11 (copy)", "estatement-2026-11", true},
        {"simple (Copy 2)", "simple", true},
        {"simple (another copy)", "simple", true},
        {"simple (3rd copy)", "simple", true},
        {"simple_copy", "simple", true},
        // Not a copy marker on this original.
        {"fake-memo", "fake-memo (1)", false},
        {"simple", "simple", false},
        {"invoice-2024", "invoice", false},
        {"simpler", "simple", false},
        {"simple copy", "other", false},
        {"Copy of simple", "Simple", false},
        {"Copy ofsimple", "simple", false},
        {"x (1)", "", false},
    };
    for (const auto& c : cases) {
        // Both names go into the trace because some copies appear twice with different originals.
        SCOPED_TRACE(::testing::PrintToString(std::string(c.copy) + " / " + c.original));
        EXPECT_EQ(is_copy_name_of(c.copy, c.original), c.marked);
    }
}

// A marker alone, as the files compared carry it: which of two identical
// files is the copy.
TEST(NamePatterns, ACopyMarkerIsSeenInAnyCase) {
    struct Case {
        const char* stem;
        bool marked;
    };
    // With no original to compare, the rule is stricter than in is_copy_name_of: "scan_1" could be
    // a name of its own and is not marked. The marker must stand at the start or the end with
    // something besides it, so "Copy of" and "report (copy) final" fail.
    const Case cases[] = {
        {"report (2)", true},
        {"report(2)", true},
        {"report copy", true},
        {"report Copy 3", true},
        {"report - Copy", true},
        {"report - Copy (2)", true},
        {"report-copy", true},
        {"report_copy", true},
        {"report (copy)", true},
        {"report (Copy 2)", true},
        {"report (another copy)", true},
        {"report (21st copy)", true},
        {"Copy of report", true},
        {"Copy (2) of report", true},
        // Names of their own.
        {"report", false},
        {"copy", false},
        {"Copy of", false},
        {"reportcopy", false},
        {"invoice-2024", false},
        {"scan_1", false},
        {"report (1234)", false},
        {"copyright notice", false},
        {"report (copy) final", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        EXPECT_EQ(has_copy_marker(c.stem), c.marked);
    }
}

TEST(NamePatterns, VersionWordsInLowerCasedNames) {
    struct Case {
        const char* name;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"budget v2 final", {"v2", "final"}},
        {"contract_v3", {}},  // "_" is a word character, so no boundary before "v"
        {"contract-v3", {"v3"}},
        {"spec rev 12 draft", {"rev 12", "draft"}},
        {"spec version1000", {}},
        {"newsletter", {}},
        {"signed copy", {"signed", "copy"}},
        {"résumé wip", {"wip"}},
        {"éfinal", {}},  // a Unicode letter before it means no word boundary
        {"plan ver 7", {"ver 7"}},
    };
    const Regex& re = version_word_pattern();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pattern is meant for lower-cased text, so the test prepares names as a caller has
        // to.
        std::string lower = to_lower(c.name);
        std::vector<std::string> found;
        for (const auto& m : re.find_all(lower)) found.emplace_back(m.text());
        // Compares the whole list in order, so an extra match or a number cut off "rev 12" fails
        // as well.
        EXPECT_EQ(found, c.found);
    }
}

TEST(NamePatterns, TokenPatternsSplitNames) {
    const auto& p = name_token_patterns();
    auto split = [&](std::string_view name) {
        // Has to run before lower-casing, which would erase the boundary: "invoiceMarch" becomes
        // "invoice March" here.
        std::string spaced = p.lower_upper.replace_all(name, "$1 $2");
        std::string lower = to_lower(spaced);
        // The pattern has two alternatives, and the groups of the one that did not match expand to
        // nothing. The same replacement therefore puts a space into "h2" and into "4f".
        std::string apart = p.letter_digit.replace_all(lower, "$1$3 $2$4");
        return p.separators.replace_all(apart, " ");
    };
    EXPECT_EQ(split("invoiceMarch2024Final"), "invoice march 2024 final");
    EXPECT_EQ(split("ACME_Corp-Q3.report"), "acme corp q 3 report");
    // The separators work on ASCII: "é_" is one run and becomes a single space, and "ë" becomes
    // another, which leaves "caf no l".
    EXPECT_EQ(split("Café_Noël"), "caf no l");
}

}  // namespace
}  // namespace vantoli

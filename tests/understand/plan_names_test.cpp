/*
 * Checks the naming, keyword and folder-choice helpers against small literal inputs and exact
 * results. Most tests are tables whose rows carry a name, inputs and the expected answer, and
 * SCOPED_TRACE puts the row's name into a failure. Folder tests use made-up paths below HOME, with
 * `entry` deriving inventory entries from the path text; the zip test alone writes to disk. Two
 * tests compare one helper with another over the same odd spellings: InsideFolder with is_inside,
 * then FolderCounts with InsideFolder.
 */
#include "understand/plan_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "core/pass_context.h"
#include "extract/zip_members.h"
#include "extract/zip_writer.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;

const fs::path HOME = "/h";

// An inventory entry for a path below /h; depth and name follow from the path.
FolderEntry entry(std::string_view below_home) {
    // The text has to be relative: with a leading slash, `HOME / relative` would drop HOME and
    // keep the argument alone.
    fs::path relative(below_home);
    // Depth counts path components below home, so "Code" gets 1 and "Documents/Finance/Invoices"
    // gets 3. The best-folder test relies on these differences.
    uint32_t depth = static_cast<uint32_t>(std::distance(relative.begin(), relative.end()));
    return FolderEntry{HOME / relative, to_lower(relative.filename().string()), depth, false};
}

// The folder is the same for each company made here. The plan test shows that it does not matter
// there: build_plan is given "/h/Clients/Acme" and returns that, not "/h/Clients/x".
Company company(std::string name, std::string key, std::vector<std::string> aliases = {}, bool person = false) {
    return Company{std::move(name), std::move(key), "/h/Clients/x", std::move(aliases), true, person};
}

TEST(PlanNames, SanitizeName) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view sanitized;
    };
    // A run of white space becomes one hyphen, but each forbidden character gets its own: four
    // blanks between "alpha" and "beta" give one, nine forbidden characters in a row give nine.
    // Text of blanks alone comes back empty, so a caller can receive an empty name.
    const Case cases[] = {
        {"time inside a title", "Meeting 10:30", "Meeting-10-30"},
        {"tab and spaces between two words", "alpha \t  beta", "alpha-beta"},
        {"slash", "a/b", "a-b"},
        {"all nine forbidden characters", "/\\:*?\"<>|", "---------"},
        {"blank ends dropped", "  report  ", "report"},
        {"no-break and ideographic spaces are white space", "a\u00A0b\u3000c", "a-b-c"},
        {"dots, accents and other scripts stay", "Café.v2 सूची", "Café.v2-सूची"},
        {"empty", "", ""},
        {"only blanks", " \t\n ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitize_name(c.text), c.sanitized);
    }
}

// The number is written as it is, without padding to four digits: year 0 is "0", not "0000".
TEST(PlanNames, YearText) {
    EXPECT_EQ(year_text(2024), "2024");
    EXPECT_EQ(year_text(-44), "-44");
    EXPECT_EQ(year_text(0), "0");
}

TEST(PlanNames, CodeWorkFolder) {
    // The inventory lists golang before go, but the language's own order wins.
    const std::vector<FolderEntry> inventory{
        entry("Code"),       entry("Code/golang"),  entry("Code/go"),     entry("Code/Websites"),
        entry("Code/sites"), entry("Documents/py"), entry("Projects/py"),
    };
    struct Case {
        const char* name;
        std::string_view language;
        std::optional<fs::path> folder;
    };
    // A folder is looked for inside Code only, so the two py folders elsewhere do not help Python.
    // The language must match in case, while the folder Websites is found with its capital and
    // returned as spelled on disk. An unknown language and a missing folder both give nullopt.
    const Case cases[] = {
        {"first listed name wins over inventory order", "Go", "/h/Code/go"},
        {"second name when the first is missing", "HTML", "/h/Code/Websites"},
        {"only inside the projects root", "Python", std::nullopt},
        {"language compared exactly", "go", std::nullopt},
        {"language without folders", "Ruby", std::nullopt},
        {"no such folder", "Rust", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(code_work_folder(inventory, HOME, c.language), c.folder);
    }
}

// Asked of text, the answer is is_inside's for every pair of these.
TEST(PlanNames, InsideFolderAnswersAsIsInside) {
    // These 24 spellings make 576 pairs. They mix repeated and trailing slashes, "." and ".."
    // components, relative paths, another case, and /h/a2, which starts with the text of /h/a
    // without lying inside it.
    const std::vector<std::string> texts{"",     "/",      "//",     "///",  "/h",     "//h",   "/h/",        "/h//",
                                         "/h/.", "/h/./a", "/./h/a", "/h/a", "/h/a/b", "/h/a2", "/h/a/../b",  "h",
                                         "h/a",  "./h",    "./h/a",  ".",    "./",     "h//a/", "/h/a/b.pdf", "/H/a"};
    for (const std::string& folder : texts) {
        const InsideFolder inside{fs::path(folder)};
        for (const std::string& path : texts) {
            SCOPED_TRACE(folder + " holds " + path);
            // The expected value comes from is_inside itself, so a change to its rules has to be
            // made in InsideFolder too.
            EXPECT_EQ(inside.holds(path), is_inside(folder, path));
        }
    }
}

// Counted once for all folders, each folder's count is the number of the
// same paths InsideFolder holds, the odd spellings included.
TEST(PlanNames, FolderCountsAgreeWithInsideFolder) {
    const std::vector<std::string> texts{
        "",       "/",      "//",   "///",    "/h",         "//h",       "/h/",        "/h//",        "/h/.",
        "/h/./a", "/./h/a", "/h/a", "/h/a/b", "/h/a2",      "/h/a/../b", "h",          "h/a",         "./h",
        "./h/a",  ".",      "./",   "h//a/",  "/h/a/b.pdf", "/H/a",      "/h/a/b.pdf", "/h/a/c/d.pdf"};
    StoredPaths stored;
    std::vector<uint32_t> list;
    // The list holds the numbers `add` returned, and /h/a/b.pdf is added twice on purpose: a path
    // listed twice counts twice.
    for (const std::string& text : texts) list.push_back(stored.add(text));
    const FolderCounts counts(stored, list);
    for (const std::string& folder : texts) {
        SCOPED_TRACE(folder);
        const InsideFolder inside{fs::path(folder)};
        const auto expected = std::ranges::count_if(texts, [&](const std::string& path) { return inside.holds(path); });
        EXPECT_EQ(counts.inside(folder), static_cast<size_t>(expected));
    }
    // The eight are /h/a itself, /h/a/b, /h/a/b.pdf twice, /h/a/c/d.pdf, and the spellings /h/./a,
    // /./h/a and /h/a/../b.
    EXPECT_EQ(counts.inside("/h/a"), 8u);
    // Only listed paths count: `stored` still holds all 26 texts here, but the list is empty.
    EXPECT_EQ(FolderCounts(stored, {}).inside("/h"), 0u);
}

TEST(PlanNames, BestFolderCandidate) {
    // All four share the name "invoices". Shallow and deep lie in the default folder at depths 2
    // and 3; the two outside it have depth 2 each, which makes a full tie possible.
    const FolderEntry shallow = entry("Documents/Invoices");
    const FolderEntry deep = entry("Documents/Finance/Invoices");
    const FolderEntry outside = entry("Work/Invoices");
    const FolderEntry outside_twin = entry("Old/Invoices");
    const fs::path default_folder = "/h/Documents";
    const std::vector<fs::path> no_paths;

    auto pick = [&](const FolderEntry& candidate, const FolderEntry& best, std::span<const fs::path> examples,
                    std::span<const fs::path> excluded = {}) {
        return best_folder_candidate(candidate, best, excluded, examples, default_folder).path;
    };

    // Equal examples, both in the default folder: the shallower stays best
    // whichever comes first.
    EXPECT_EQ(pick(deep, shallow, no_paths), shallow.path);
    EXPECT_EQ(pick(shallow, deep, no_paths), shallow.path);
    // A full tie goes to the later candidate.
    EXPECT_EQ(pick(outside_twin, outside, no_paths), outside_twin.path);
    // The default folder counts before depth.
    EXPECT_EQ(pick(outside, deep, no_paths), deep.path);
    EXPECT_EQ(pick(deep, outside, no_paths), deep.path);
    // Example paths count before everything; a folder counts as holding itself.
    const std::vector<fs::path> examples{"/h/Work/Invoices/a.pdf", "/h/Work/Invoices"};
    // Both examples count for /h/Work/Invoices and none for the other folder, so 2 against 0
    // outweighs the default folder.
    EXPECT_EQ(pick(outside, shallow, examples), outside.path);
    EXPECT_EQ(pick(shallow, outside, examples), outside.path);
    // Inside an excluded folder: never taken; the excluded folder itself is.
    const std::vector<fs::path> excluded{"/h/Work"};
    // The same two examples no longer help, because the candidate lies below the excluded /h/Work.
    EXPECT_EQ(pick(outside, shallow, examples, excluded), shallow.path);
    const std::vector<fs::path> excluded_self{"/h/Work/Invoices"};
    EXPECT_EQ(pick(outside, shallow, examples, excluded_self), outside.path);
}

TEST(PlanNames, YearFolders) {
    struct Case {
        const char* name;
        std::vector<FolderEntry> inventory;
        bool year_folders;
    };
    // The name must begin with four digits and sit directly in the folder asked about; what
    // follows the digits is free. "Taxes2/2024" guards against comparing paths by their leading
    // text.
    const Case cases[] = {
        {"a year", {entry("Taxes"), entry("Taxes/2024")}, true},
        {"a year with more after it", {entry("Taxes/2019 Taxes")}, true},
        {"a month", {entry("Taxes/2023-05")}, true},
        {"three digits", {entry("Taxes/123")}, false},
        {"four bytes that are not digits", {entry("Taxes/Café")}, false},
        {"a year one level too deep", {entry("Taxes/Old/2024")}, false},
        {"a year beside, not inside", {entry("Taxes2/2024"), entry("2024")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(has_year_folders(c.inventory, "/h/Taxes"), c.year_folders);
    }

    const std::vector<FolderEntry> below{entry("Clients"), entry("Clients/Acme"), entry("Clients/Acme/2024"),
                                         entry("Other/2024")};
    // This asks about the folders inside the given one: Acme holds 2024, so Clients answers yes.
    // Acme itself answers no, since its year folder lies directly in it.
    EXPECT_TRUE(has_year_folders_below(below, "/h/Clients"));
    EXPECT_FALSE(has_year_folders_below(below, "/h/Clients/Acme"));
    EXPECT_FALSE(has_year_folders_below(below, "/h"));
}

TEST(PlanNames, JoinSubfolderAndBuildPlan) {
    EXPECT_EQ(join_subfolder("/h/Docs", "2024"), fs::path("/h/Docs/2024"));
    EXPECT_EQ(join_subfolder("/h/Docs", std::nullopt), fs::path("/h/Docs"));

    const Company acme = company("Acme Corp", "acmecorp");
    const Plan plan = build_plan("Invoice_Acme.pdf", "Invoice", "invoice|acme corp",
                                 CompanyMention{&acme, MentionPlace::Text}, "/h/Clients/Acme", {"Mentions Acme"}, 88);
    Plan expected;
    expected.dest = "/h/Clients/Acme";
    expected.reasons = {"Mentions Acme"};
    expected.category = "Invoice";
    expected.preference_key = "invoice|acme corp";
    expected.new_name = "Invoice_Acme.pdf";
    expected.party = "Acme Corp";
    expected.confidence = 88;
    EXPECT_EQ(plan, expected);

    // Without a mention there is no party, and the kind is Organize without being passed in.
    const Plan alone = build_plan(std::nullopt, "Receipt", "receipt|", std::nullopt, "/h/R", {}, 70);
    EXPECT_EQ(alone.party, std::nullopt);
    EXPECT_EQ(alone.new_name, std::nullopt);
    EXPECT_EQ(alone.kind, ProposalKind::Organize);
}

TEST(PlanNames, TextWords) {
    using Words = std::vector<std::string_view>;
    // text_words keeps the empty piece between two separators and before a leading one;
    // alnum_words below drops empty pieces and also splits off the rupee sign.
    EXPECT_EQ(text_words("a,,b"), (Words{"a", "", "b"}));
    EXPECT_EQ(text_words("paid ₹500 café"), (Words{"paid", "₹500", "café"}));
    EXPECT_EQ(text_words(" x"), (Words{"", "x"}));
    EXPECT_EQ(text_words("καλημέρα κόσμε"), (Words{"καλημέρα", "κόσμε"}));
    // Vowel signs are Alphabetic, the virama is not, so a word breaks there.
    EXPECT_EQ(text_words("दुनिया नमस्ते"), (Words{"दुनिया", "नमस", "ते"}));

    EXPECT_EQ(alnum_words("setup_v2-final..zip"), (Words{"setup", "v2", "final", "zip"}));
    EXPECT_EQ(alnum_words("₹500"), (Words{"500"}));
    EXPECT_TRUE(alnum_words("--").empty());
}

TEST(PlanNames, CountKeywords) {
    struct Case {
        const char* name;
        std::string_view text;
        std::vector<std::string_view> keywords;
        size_t count;
    };
    // A phrase with a space is searched for in the raw text, so "restack traces" contains "stack
    // trace". A single ASCII word must equal one of the split words. The rupee sign is found
    // inside "₹500", although text_words leaves it attached to the number.
    const Case cases[] = {
        {"a phrase anywhere in the text", "a stack trace follows", {"stack trace"}, 1},
        {"a phrase even inside words", "the restack traces", {"stack trace"}, 1},
        {"a word only as a word of its own", "digital signature", {"git"}, 0},
        {"a word of its own", "git push failed", {"git", "failed"}, 2},
        {"a repeated keyword counts once", "error error error", {"error"}, 1},
        {"the rupee sign inside an amount", "paid ₹500 to shop", {"₹", "paid"}, 2},
        {"an ASCII keyword is never found inside a word", "transactions", {"transaction"}, 0},
        {"nothing found", "holiday photo", {"npm", "upi"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string_view> words = text_words(c.text);
        EXPECT_EQ(count_keywords(c.text, words, c.keywords), c.count);
    }

    const std::string screenshot = "uncaught typeerror: undefined at localhost:3000 — payment of ₹200";
    const std::vector<std::string_view> words = text_words(screenshot);
    EXPECT_EQ(count_keywords(screenshot, words, developer_words()), 3u);
    EXPECT_EQ(count_keywords(screenshot, words, payment_words()), 2u);
    // The list sizes are fixed here, so adding or removing a keyword means changing these numbers
    // too.
    EXPECT_EQ(developer_words().size(), 32u);
    EXPECT_EQ(payment_words().size(), 17u);
}

TEST(PlanNames, WhatsappNames) {
    struct Case {
        const char* name;
        std::string_view file;
        bool matches;
    };
    // The form is a prefix, eight digits, then WA with at least one digit, all joined by hyphens.
    // Case does not matter, but the match starts at the first character.
    const Case cases[] = {
        {"image", "IMG-20240131-WA0007.jpg", true},
        {"voice note, lower case", "ptt-20231105-wa12.opus", true},
        {"sticker", "STK-20220101-WA1.webp", true},
        {"only at the start", "Copy of IMG-20240131-WA0007.jpg", false},
        {"seven date digits", "IMG-2024013-WA0007.jpg", false},
        {"no number after WA", "VID-20240131-WA.mp4", false},
        {"camera name", "IMG_20240131_101010.jpg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(whatsapp_name_pattern().is_match(c.file), c.matches);
    }
}

TEST(PlanNames, KeysInName) {
    const Company acme = company("Acme Labs", "acmelabs", {"al", "acme"});
    // Name key first: "acme labs" spells acmelabs at word 2, the alias acme too.
    const auto first = first_key_in_name(acme, "invoice for acme labs");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->key, "acmelabs");
    // Positions count words from 0, and one key may span several words: "acme" and "labs" at words
    // 2 and 3 together spell acmelabs.
    EXPECT_EQ(first->position, 2u);

    // The earliest key wins, the longer one at equal positions.
    const auto best = best_key_in_name(acme, "al acme labs");
    ASSERT_TRUE(best);
    EXPECT_EQ(best->key, "al");
    EXPECT_EQ(best->position, 0u);
    const auto longer = best_key_in_name(acme, "acme labs march");
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->key, "acmelabs");

    // Keys must match whole words: "acme" is not found inside "acmes".
    EXPECT_FALSE(best_key_in_name(acme, "acmes report"));
    // An empty key with no aliases matches nothing, rather than matching at the first word.
    EXPECT_FALSE(first_key_in_name(company("Odd", ""), "odd report"));
}

TEST(PlanNames, CompanyMentioned) {
    const Company ibm = company("International Business Machines", "internationalbusinessmachines", {"ibm", "bigblue"});
    const Company zen = company("Zen", "zen");
    struct Case {
        const char* name;
        const Company& company;
        std::string_view first;
        std::string_view second;
        bool mentioned;
    };
    // `second` begins with the text of `first`. One mention in `first` is enough; otherwise
    // `second` needs two. The three-letter alias ibm is ignored however often it occurs, while the
    // three-letter name key zen counts.
    const Case cases[] = {
        {"short alias never counts in text", ibm, "ibm ibm", "ibm ibm ibm", false},
        {"long alias once at the start", ibm, "big blue invoice", "big blue invoice", true},
        {"name key of 3 characters counts", zen, "zen traders", "zen traders", true},
        {"twice further on", zen, "invoice", "invoice zen a zen b", true},
        {"once further on is not enough", zen, "invoice", "invoice zen a", false},
        {"inside a word is not a mention", zen, "zenith", "zenith zenith", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(company_mentioned(c.company, c.first, c.second), c.mentioned);
    }
}

TEST(PlanNames, WhitespaceWords) {
    using Words = std::vector<std::string_view>;
    EXPECT_EQ(whitespace_words("  a\tb\u00A0c\n"), (Words{"a", "b", "c"}));
    EXPECT_TRUE(whitespace_words(" \u3000 ").empty());
}

TEST(PlanNames, ZipEntryNames) {
    testing::TempDir dir;
    const fs::path zip = dir.path() / "bundle.zip";
    // What goes is the top-level __MACOSX entry and whatever lies below it; a file that merely has
    // the word in its name, deeper down, stays. The order is the order of writing.
    testing::write_zip(zip, {{"__MACOSX/._setup.exe", "x"},
                             {"setup.exe", "x"},
                             {"docs/__MACOSX.txt", "x"},
                             {"__MACOSX", "x"},
                             {"../escape.txt", "x"},
                             {"package.json", "x"}});
    auto archive = ZipArchive::open(zip, 1 << 20);
    ASSERT_TRUE(archive);
    // Names come back as stored, "../" included: callers compare them and
    // never build paths from them.
    EXPECT_EQ(zip_entry_names(*archive),
              (std::vector<std::string>{"setup.exe", "docs/__MACOSX.txt", "../escape.txt", "package.json"}));
}

}  // namespace
}  // namespace vantoli

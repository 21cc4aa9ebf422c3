/*
 * Pins how a business name is read out of document text. party_after_label reads the name that
 * follows a label, issuer_name looks for one with a legal form in the area that find_bill_to marks
 * out, and sender_name cleans words already picked from a heading. join_name_lines and
 * names_nothing_alone settle whether two lines hold one name, and keys_overlap compares names by
 * their keys. The first two give std::nullopt when they find no name and drop the legal form,
 * which sender_name keeps. Several tables lean on the same word rules, so one changed rule can
 * fail more than one test.
 */
#include "understand/party_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantoli {
namespace {

using Name = std::optional<std::string>;

// The text starts right after the label, so it may open with a colon, a space or a line break.
// Reading stops at a comma, a digit, a label word or a line end that the next line does not
// complete, and legal forms are then taken off the end.
TEST(PartyNames, PartyAfterLabel) {
    struct Case {
        const char* name;
        std::string_view text;
        // std::nullopt means that nothing usable was left, or that single letters weigh too much:
        // "A B C Traders" has three in four words and is refused, "J Roe Smith" has one in three
        // and passes.
        Name party;
    };
    // In "Acme Industries Gandhi Nagar 400001" the word Nagar ends the name and takes Gandhi with
    // it, which leaves two words. "Acme Gandhi Nagar" has just two words before Nagar, so Gandhi
    // stays. Title case is for names written wholly in capitals: "IBM GLOBAL SERVICES" becomes
    // "IBM Global Services", while "zen TRADERS and Co" keeps its letters and loses just the Co. A
    // lone "ACME" is short enough to stay as it is.
    const Case cases[] = {
        {"capitals up to the comma, in title case", ":\nACME TRADERS,\n12 MG Road\nMumbai", "Acme Traders"},
        {"an address word drops the place before it", " Acme Industries Gandhi Nagar 400001", "Acme Industries"},
        {"with only two words the place stays", "Acme Gandhi Nagar", "Acme Gandhi"},
        {"a leading Name label", "Name: Zen Traders GSTIN 27AAAPL1234C1Z5", "Zen Traders"},
        {"the label check reads only the first letters", "Nameplate Works", "plate Works"},
        {"stops at the tax-number label", "Zen Traders GSTIN: 27AAAPL", "Zen Traders"},
        {"legal forms come off the end", "Acme Traders Pvt. Ltd.", "Acme Traders"},
        {"private limited too", "Acme Traders Private Limited, Pune", "Acme Traders"},
        {"co", "Acme Co", "Acme"},
        {"only a legal form", "Pvt Ltd", std::nullopt},
        {"mostly single letters", "A B C Traders", std::nullopt},
        {"half single letters", "J K", std::nullopt},
        {"fewer than half single letters", "J Roe Smith", "J Roe Smith"},
        {"three-letter words stay capitals", "IBM GLOBAL SERVICES", "IBM Global Services"},
        {"OF takes title case", "BANK OF BARODA", "Bank Of Baroda"},
        {"short capitals stay", "ACME", "ACME"},
        {"india is a label word", "IBM INDIA", "IBM"},
        {"no letters at all", " 12345 -- 678 ", std::nullopt},
        {"empty", "", std::nullopt},
        {"a digit ends the name", "Zen Traders Shop-4 Sector", "Zen Traders"},
        {"six words at most", "One Two Three Four Five Six Seven", "One Two Three Four Five Six"},
        {"mixed case stays as written", "zen TRADERS and Co", "zen TRADERS and"},
        {"punctuation around words is trimmed", "(Zen) & Sons: Pune", "Zen & Sons"},
        {"other scripts are letters", "राम ट्रेडर्स, Pune", "राम ट्रेडर्स"},
        {"phone label", "Zen Traders Phone +91 98", "Zen Traders"},
        // A field word is a label only where it labels something.
        {"a field word inside a name", "Tollbar House Publishing Ltd, 4 Mill Lane", "Tollbar House Publishing"},
        {"a field word ending a name", "Pennant Mobile\nPO Box 20", "Pennant Mobile"},
        {"a field word before its value", "Zen Traders Mobile 98450 12345", "Zen Traders"},
        {"a field word before another", "Zen Traders Account No", "Zen Traders"},
        {"a field word with its colon", "Zen Traders Email: a@zen.example", "Zen Traders"},
        // An identity document's fields hold the holder's data, no party.
        {"a surname field", "Surname OSTERBY", std::nullopt},
        {"a bilingual label", "Surname/Nom OSTERBY", std::nullopt},
        {"given names after a name", "Zen Traders Given names ANNA", "Zen Traders"},
        {"date of birth", "Halvard Print Date of birth 12 AUG 1974", "Halvard Print"},
        {"the machine-readable zone", "P<UTOOSTERBY<<ANNA<MARIA<<<<<<", std::nullopt},
        {"an authority is a name's word", "Northgrid Water Authority", "Northgrid Water Authority"},
        {"an issuing authority is a label", "Zen Traders Issuing authority Zenith", "Zen Traders"},
        // A name ends where its line ends, unless the next line completes it.
        {"the next line is not the name's", "Zen Traders\nHarbour View Apartments", "Zen Traders"},
        {"a label's line, then the name's", ":\nZen Traders\nHarbour View", "Zen Traders"},
        {"a line that begins with an ampersand", "Marrick Joinery\n& Sons\nMill Lane", "Marrick Joinery & Sons"},
        {"a line that begins with and", "Harlow\nand Finch\nMill Lane", "Harlow and Finch"},
        {"a line above that ends with one", "CORDELL &\nFAIRWEATHER\nMill Lane", "Cordell & Fairweather"},
        {"a legal form on the next line", "Brackwater Supplies\nLtd\nMill Lane", "Brackwater Supplies"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the optional itself, so a row that expects std::nullopt also fails on an empty
        // string.
        EXPECT_EQ(party_after_label(c.text), c.party);
    }
}

// Words of two or three capitals keep them, as AB and IBM do, but THE and FOR are exceptions that
// turn into The and For. Longer words keep just their first capital.
TEST(PartyNames, TitleCaseWord) {
    EXPECT_EQ(title_case_word("IBM"), "IBM");
    EXPECT_EQ(title_case_word("AB"), "AB");
    EXPECT_EQ(title_case_word("THE"), "The");
    EXPECT_EQ(title_case_word("FOR"), "For");
    EXPECT_EQ(title_case_word("TRADERS"), "Traders");
    EXPECT_EQ(title_case_word("A"), "A");
    // In UTF-8 the É takes two bytes, so the first letter has to be measured as a character.
    // Keeping one byte and lower-casing the rest would tear it apart.
    EXPECT_EQ(title_case_word("ÉCOLE"), "École");
    EXPECT_EQ(title_case_word(""), "");
}

// The issuer is sought ahead of the bill-to label by its legal form. Heading words, kinds of
// document and dates are peeled off its front, the form is dropped from its end, and the result
// takes title case if it was in capitals.
TEST(PartyNames, IssuerName) {
    struct Case {
        const char* name;
        std::string_view text;
        // A key as name_key writes it, in lower case without spaces; with std::nullopt no name is
        // passed over. The match works both ways: "acme" rules out Acme Traders and
        // "acmetradersindia" rules out Acme, so the search goes on and both rows give Zen Works.
        std::optional<std::string_view> own_key;
        Name issuer;
    };
    // A month is dropped only as part of a date. In "3 May Calloway Mills Ltd" it follows a day,
    // so the name is Calloway Mills. In "3 May 2026 May Calloway Ltd" the year has already closed
    // the date, so the second May begins the name. "Acme Incubators" gives nothing because its Inc
    // is the start of a longer word and no legal form.
    const Case cases[] = {
        {"stop words before the name", "TAX INVOICE Acme Traders Pvt Ltd Bill To: Zen Works", std::nullopt,
         "Acme Traders"},
        {"own business passed over", "TAX INVOICE Acme Traders Pvt Ltd, Zen Works LLP Bill To: X", "acmetraders",
         "Zen Works"},
        {"own key written shorter", "Acme Traders Pvt Ltd Zen Works LLP", "acme", "Zen Works"},
        {"own key written longer", "Acme Ltd. Zen Works LLP", "acmetradersindia", "Zen Works"},
        {"up to four capitalised words before the form", "Acme Ltd Zen Works LLP", std::nullopt, "Acme Ltd Zen Works"},
        {"capitals before PVT LTD are not found", "ACME TRADERS PVT LTD invoice", std::nullopt, std::nullopt},
        {"capitals before LLP are", "ACME TRADERS LLP invoice", std::nullopt, "Acme Traders"},
        {"only before the bill-to label", "Invoice Bill To: Zen Works Pvt Ltd", std::nullopt, std::nullopt},
        {"no legal form", "Acme Traders invoice Bill To: Zen", std::nullopt, std::nullopt},
        {"suffix must end a word", "Acme Incubators", std::nullopt, std::nullopt},
        {"GmbH at the very end", "Beispiel Werke GmbH", std::nullopt, "Beispiel Werke"},
        {"a name that is only stop words", "Tax Invoice Ltd and Zen Works Inc.", std::nullopt, "Zen Works"},
        {"a kind of document before the name", "PAYSLIP Korvant Systems Ltd Employee: A. Moreau", std::nullopt,
         "Korvant Systems"},
        {"an ampersand joins the name", "Hale & Orme Architects LLP", std::nullopt, "Hale & Orme Architects"},
        {"a date before it", "Receipt 3 May Calloway Mills Ltd", std::nullopt, "Calloway Mills"},
        {"a month that begins it", "Receipt 3 May 2026 May Calloway Ltd", std::nullopt, "May Calloway"},
        {"written twice", "Tollan Print Tollan Print Ltd", std::nullopt, "Tollan Print"},
        {"and joins the name", "Harlow and Finch Ltd", std::nullopt, "Harlow and Finch"},
        // A name ends where its line ends, unless the next line completes it.
        {"its legal form on the next line", "Brackwater Supplies\nLtd\nInvoice 4", std::nullopt, "Brackwater Supplies"},
        {"the rest of it on the next line", "Marrick Joinery\n& Sons Ltd\nInvoice 4", std::nullopt,
         "Marrick Joinery & Sons"},
        {"a heading line above it", "TAX INVOICE\nAcme Traders Pvt Ltd", std::nullopt, "Acme Traders"},
        {"a line of its own under another", "Ashcombe Dairy\nKestrel Farms Ltd", std::nullopt, "Kestrel Farms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BillToSearch search = find_bill_to(c.text);
        // issuer_name is handed no text of its own. What it may read comes from the search result,
        // so find_bill_to has to run first, even for a text without a bill-to label.
        EXPECT_EQ(issuer_name(search, c.own_key), c.issuer);
    }
}

TEST(PartyNames, IssuerAreaIsCutAt1500Characters) {
    // 1,490 two-byte characters, then a company: it starts past the window.
    std::string text;
    // These make 1,490 characters but 2,980 bytes. With the space after them, the company covers
    // characters 1,492 to 1,511, so a cut at 1,500 leaves "Acme Trad" and no legal form to find
    // the name by.
    for (int i = 0; i < 1490; ++i) text += "é";
    text += " Acme Traders Pvt Ltd";
    EXPECT_EQ(issuer_name(find_bill_to(text), std::nullopt), std::nullopt);

    // The other side of the limit: 1,400 spaces and a name of 20 characters end at 1,420. Leading
    // blanks use up the window too, but here the whole name with its legal form still fits.
    std::string near(1400, ' ');
    near += "Acme Traders Pvt Ltd";
    EXPECT_EQ(issuer_name(find_bill_to(near), std::nullopt), "Acme Traders");
}

// Every reader of a sender's name from a heading gets it here. Texts are
// stored as one line, so the lines of a letterhead run into each other.
TEST(PartyNames, SenderNameFromAHeading) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view run;  // the reader's words, found in the text; the whole text when empty
        // Found says that the run already ends where the name does. With Open the end is still to
        // be settled, so "Harbin Tools Receipt no. 4" is cut before Receipt, and "Calloway Mills
        // Ltd Invoice" after its legal form.
        NameEnd end;
        // An empty view stands for no name, as when the run holds only kinds of document. Capitals
        // and the legal form stay as written, unlike in the results of party_after_label and
        // issuer_name.
        std::string_view sender;
    };
    constexpr NameEnd FOUND = NameEnd::Found;
    constexpr NameEnd OPEN = NameEnd::Open;
    // A kind of document goes as a whole phrase: "Credit note Credit Harbour" loses its first two
    // words, but the second Credit stays because it is no kind by itself. Of repeated names the
    // fuller copy wins, so "Tollan Tollan Mutual Bank" gives "Tollan Mutual Bank". A repeated word
    // is not enough for that: in "Pike Road Pike Lane Stores" Pike comes twice, yet the name stays
    // whole.
    const Case cases[] = {
        // Kinds of document.
        {"a kind before the name", "INVOICE Marlow Keys", "", FOUND, "Marlow Keys"},
        {"in the plural", "Invoices Halvard Print", "", FOUND, "Halvard Print"},
        {"a kind in two words", "Salary slip Harbin Tools", "", FOUND, "Harbin Tools"},
        {"whose first word alone is a name's", "Credit note Credit Harbour", "", FOUND, "Credit Harbour"},
        {"between two copies", "Tollan Bank Statement Tollan Bank", "", FOUND, "Tollan Bank"},
        {"only kinds", "PAYSLIP PAYSLIP", "", FOUND, ""},
        {"a line ends before a kind", "Harbin Tools Receipt no. 4", "", OPEN, "Harbin Tools"},
        {"with the title it opens", "NORTHFIELD WATER Water bill Account 5", "", OPEN, "NORTHFIELD WATER"},
        {"a title in capitals", "MARLOW KEYS TAX INVOICE No. 5", "", OPEN, "MARLOW KEYS"},
        {"the copy's mark", "TAX INVOICE ORIGINAL FOR RECIPIENT Marlow Keys", "RECIPIENT Marlow Keys", FOUND,
         "Marlow Keys"},
        {"a copy's word alone may begin a name", "Original Harbour", "", FOUND, "Original Harbour"},
        // Copies of the name.
        {"written twice", "Tollan Bank Tollan Bank", "", FOUND, "Tollan Bank"},
        {"short then full", "Tollan Tollan Mutual Bank", "", FOUND, "Tollan Mutual Bank"},
        {"a short name leaving words out", "Ravelin Trust Ravelin Arts Trust", "", FOUND, "Ravelin Arts Trust"},
        {"a copy begun before the words", "Vessel Crane Vessel Crane Studios", "Crane Vessel Crane", FOUND,
         "Vessel Crane"},
        {"a copy wholly before the words", "Vessel Crane Vessel Crane Labs", "Vessel Crane Labs", FOUND,
         "Vessel Crane Labs"},
        {"another name before it stays", "Kestrel Tollan Bank", "", FOUND, "Kestrel Tollan Bank"},
        {"on a line, then its legal form", "Tollan Bank Tollan Bank plc - Current account statement", "", OPEN,
         "Tollan Bank plc"},
        {"three times", "Harbin Tools Harbin Tools Ltd Harbin Tools Ltd", "", OPEN, "Harbin Tools Ltd"},
        {"a name's own word twice is no copy on a line", "Pike Road Pike Lane Stores", "", OPEN,
         "Pike Road Pike Lane Stores"},
        // "&" joins.
        {"an ampersand", "Hale & Orme Hale & Orme Architects", "", FOUND, "Hale & Orme Architects"},
        {"and the word", "Hale and Orme Hale & Orme Architects", "", FOUND, "Hale & Orme Architects"},
        // Dates before the name.
        {"a day and a short month", "Paid 15 Oct Pennock Tiles", "Oct Pennock Tiles", FOUND, "Pennock Tiles"},
        {"a weekday's date", "Monday 3 March Pennock Tiles", "March Pennock Tiles", FOUND, "Pennock Tiles"},
        {"a month after a date's label", "Period: June Calloway Mills", "June Calloway Mills", FOUND, "Calloway Mills"},
        {"a month that begins the name", "March Quarry", "", FOUND, "March Quarry"},
        {"after a whole date", "14 March 2026 May Fairbank", "May Fairbank", FOUND, "May Fairbank"},
        {"a day name that begins the name", "Friday Calloway Mills", "", FOUND, "Friday Calloway Mills"},
        {"a short day name too", "Sun Tilers", "", FOUND, "Sun Tilers"},
        {"a date line", "Thursday 9 April 2026 Calloway Mills Ltd Invoice", "", OPEN, "Calloway Mills Ltd"},
        {"in figures", "04/03/2026 Calloway Mills", "", OPEN, "Calloway Mills"},
        {"with a month's name", "12-Mar-2026 Calloway Mills", "", OPEN, "Calloway Mills"},
        {"month first", "March 14, 2026 Calloway Mills", "", OPEN, "Calloway Mills"},
        {"an amount is no date", "39.90 Calloway Mills", "", OPEN, "39.90 Calloway Mills"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cuts the run out of the text so that the words in front of it still count: the 15 before
        // "Oct Pennock Tiles" is what makes Oct a date. find takes the first match, and a run that
        // is not in the text would make substr throw, so a new row must quote its text exactly.
        const std::string_view run = c.run.empty() ? c.text : c.text.substr(c.text.find(c.run), c.run.size());
        EXPECT_EQ(sender_name({.text = c.text, .run = run, .end = c.end}), c.sender);
    }

    // A reader's own words that begin no name, while more than `keep` words stay.
    auto article = [](std::string_view lower) { return lower == "the"; };
    // The predicate compares with "the" and still catches "The", so it is given the word in lower
    // case. Three words are more than the two to keep, so the article may go.
    EXPECT_EQ(sender_name({.text = "The Kestrel Bank", .run = "The Kestrel Bank", .stop_word = article, .keep = 2}),
              "Kestrel Bank");
    // Two words are not more than `keep`, so the article stays although the predicate matches it.
    // Without this limit the sender would shrink to "Bank".
    EXPECT_EQ(sender_name({.text = "The Bank", .run = "The Bank", .stop_word = article, .keep = 2}), "The Bank");
}

// A line joins the line above only when it completes the name there.
TEST(PartyNames, JoinNameLines) {
    struct Case {
        const char* name;
        std::string_view text;
        // The whole text comes back, not just the name. Where lines join, one space takes the
        // place of the line break, and the lines after them stay as they were.
        std::string_view joined;
    };
    // A legal form at the start of the lower line is not enough: "plc · registered in Kestwick"
    // joins, but "Limited warranty applies" and "Co. Reg. No. 5521" do not. An ampersand joins
    // from the edge of a line, so "Cordell &" takes the next line and "Tinley & Rowe" does not. A
    // joined line can take another: Brightwater, Energy and Ltd end up as one.
    const Case cases[] = {
        {"an ampersand opens the line", "Marrick Joinery\n& Sons\nOrder 4", "Marrick Joinery & Sons\nOrder 4"},
        {"and opens it", "Harlow\nand Finch\nOrder 4", "Harlow and Finch\nOrder 4"},
        {"the line above ends with one", "Cordell &\nFairweather", "Cordell & Fairweather"},
        {"a legal form", "Brackwater Supplies\nLtd\nInvoice", "Brackwater Supplies Ltd\nInvoice"},
        {"a legal form with more after it", "Ostrava Freight\nplc · registered in Kestwick",
         "Ostrava Freight plc · registered in Kestwick"},
        {"only suffix words and forms", "Brisk Otter\nTechnologies Ltd", "Brisk Otter Technologies Ltd"},
        {"Limited alone", "Wrenfield Analytics\nLimited", "Wrenfield Analytics Limited"},
        {"a line of one form and more words", "Acme\nLimited warranty applies", "Acme\nLimited warranty applies"},
        {"a number", "Amberlee Electronics\nOrder 55821", "Amberlee Electronics\nOrder 55821"},
        {"an address", "Amberlee Electronics\n14 Quarry Lane", "Amberlee Electronics\n14 Quarry Lane"},
        {"a tagline", "Tinley & Rowe\nGifts and homeware", "Tinley & Rowe\nGifts and homeware"},
        {"a title", "Cobalt Harbour Bank\nCurrent Account Statement", "Cobalt Harbour Bank\nCurrent Account Statement"},
        {"the company's registration line", "Acme\nCo. Reg. No. 5521", "Acme\nCo. Reg. No. 5521"},
        {"one line", "Acme Traders Ltd Invoice 4", "Acme Traders Ltd Invoice 4"},
        // A name stacked over two lines: the second finishes it, and is never a name alone.
        {"a word and a legal form", "Brightwater\nEnergy Ltd\n12 Mill Road", "Brightwater Energy Ltd\n12 Mill Road"},
        {"a firm word and a legal form", "Kestrel Telecom\nServices Ltd", "Kestrel Telecom Services Ltd"},
        {"Limited after a word", "Orrinford\nLogistics Limited\nPO Box 4", "Orrinford Logistics Limited\nPO Box 4"},
        {"in capitals", "PENROSE\nFREIGHT PLC", "PENROSE FREIGHT PLC"},
        {"a firm word alone", "Quenby Software\nSolutions", "Quenby Software Solutions"},
        {"an institution word alone", "Ashford Primary\nSchool\n6 May", "Ashford Primary School\n6 May"},
        {"a word and an institution word", "Kestrel Bay\nDental Clinic", "Kestrel Bay Dental Clinic"},
        {"a practice", "Dunmore Medical\nPractice", "Dunmore Medical Practice"},
        {"over three lines", "Brightwater\nEnergy\nLtd\nBill", "Brightwater Energy Ltd\nBill"},
        // What stands above a name, or under a whole one, stays a line of its own.
        {"a label above", "Supplier\nEnergy Ltd", "Supplier\nEnergy Ltd"},
        {"a courtesy title above", "Dr Jane Hale\nHarbour Clinic", "Dr Jane Hale\nHarbour Clinic"},
        {"a title above", "ELECTRICITY BILL\nEnergy Ltd", "ELECTRICITY BILL\nEnergy Ltd"},
        {"a copy's mark above", "ORIGINAL\nAcme Traders Ltd", "ORIGINAL\nAcme Traders Ltd"},
        {"a sentence above", "Thank you.\nServices Ltd", "Thank you.\nServices Ltd"},
        {"a whole name above", "Tarnby Energy Ltd\nServices Ltd", "Tarnby Energy Ltd\nServices Ltd"},
        {"an institution above", "Ashford School\nParents Association", "Ashford School\nParents Association"},
        {"a whole name below", "Ashcombe Dairy\nKestrel Farms Ltd", "Ashcombe Dairy\nKestrel Farms Ltd"},
        {"the name again below", "ASHGROVE\nAshgrove Music Academy", "ASHGROVE\nAshgrove Music Academy"},
        {"a unit of it below", "Tarnby Energy\nBilling Department", "Tarnby Energy\nBilling Department"},
        {"a tagline below", "Stoneybrook Joinery\nQuality timber work since 1982",
         "Stoneybrook Joinery\nQuality timber work since 1982"},
        {"a tagline in title case", "Stoneybrook Joinery\nFine Furniture", "Stoneybrook Joinery\nFine Furniture"},
        {"an address below", "Brightwater\n12 Energy Road Ltd", "Brightwater\n12 Energy Road Ltd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows that must stay apart repeat their text as the expected value, so these also check
        // that the text is handed back unchanged.
        EXPECT_EQ(join_name_lines(c.text), c.joined);
    }
}

// The lower line decides. A line whose own word is a name is a name by
// itself, and what a letter writes above it (a marking, a unit of the
// sender, an event, a person) stays apart. A line of a trade's or an
// institution's words is no name by itself: the line above finishes it,
// whatever that line is, save a marking, under which it names nothing.
TEST(PartyNames, WhatHeadsALetterBeginsNoName) {
    // Markings of the letter.
    const std::string_view markings[] = {
        "Private & Confidential",
        "PRIVATE AND CONFIDENTIAL",
        "Strictly Private",
        "Personal",
        "Urgent",
        "Copy",
        "Draft",
        "Final Notice",
        "Strictly Confidential",
        "Action Required",
        "Please Read",
    };
    // What heads a letter and begins a name all the same: units of the
    // sender, events, people, initials and ordinary words.
    const std::string_view heads[] = {
        // units of the organisation
        "Accounts Receivable",
        "Accounts Payable",
        "Credit Control",
        "Finance Team",
        "Billing Department",
        "Human Resources",
        "Patient Services",
        "Payroll",
        // events
        "Spring Fair",
        "Open Evening",
        "Summer Concert",
        "Sports Day",
        "Prize Giving Ceremony",
        // people
        "Imogen Sefton",
        "Oliver Brennan",
        "J. Pellow",
        "K. Vellacott",
        "Sophie R Marsh",
        "Martin Quarrendon",
        "Helena Quarrie",
        // ordinary words
        "Action",
        "Top Notch",
        "Dream Team",
        "Home Team",
        "Sunny Day",
        "Fun Day",
    };
    // What never begins a name, written as a label, an address to someone or
    // with a figure: a courtesy title, a label's word, a year.
    const std::string_view never_beginning[] = {
        "Mr J Hale", "Dr. Priya Nand", "Ms Ada Kell", "Customer Services", "Admissions Office", "Annual Review 2025",
    };
    // A firm's or an institution's name of one word of its own, which no
    // dictionary holds.
    const std::string_view whole[] = {
        "Orvane Ltd",    "Askerby Limited",  "Brackenholt School", "Tolvenna Clinic", "QUARMBY LTD",
        "Ellisande plc", "Merrowdene Trust", "Pellcross Academy",  "Zanthor GmbH",    "Vessington Surgery",
    };
    // No name by itself: a trade's words and a legal form, an institution's
    // kind without a name of its own.
    const std::string_view finishing[] = {
        "Plumbing Ltd",   "Logistics Limited", "Services Ltd",       "Roofing Ltd",    "Surveyors LLP",
        "Properties Ltd", "Telecom Ltd",       "Catering Limited",   "Dental Clinic",  "Primary School",
        "Builders Ltd",   "Architects Ltd",    "Dental Surgery Ltd", "Grammar School", "Memorial Hospital",
        "Removals Ltd",   "Cleaning Ltd",
    };
    // What begins a stacked name: invented words, and words of the language
    // that a name begins with.
    const std::string_view beginnings[] = {
        "Quillmarsh", "Dunmarrow",         "Harlow Vale",   "Penbury Bay", "Kestrel",
        "North Quay", "Brightholme & Ash", "Victoria Park", "Rose Hill",
    };

    // Builds the expected text for a pair that joins. The date below must stay on its own line,
    // which shows that joining stops after the name.
    auto joined = [](std::string_view above, std::string_view below) {
        return std::string(above) + " " + std::string(below) + "\n6 May 2025";
    };
    // Serves both as the input and as the expected text for pairs that must not join.
    auto apart = [](std::string_view above, std::string_view below) {
        return std::string(above) + "\n" + std::string(below) + "\n6 May 2025";
    };
    // Whether the lower line of `apart` names nothing alone.
    auto lower_names_nothing = [&](std::string_view above, std::string_view below) {
        // Held in a local so that the characters outlive the call that reads them.
        const std::string text = apart(above, below);
        // The second argument is where the lower line starts, one past the line break: under
        // "Urgent", six characters long, that is 7. The upper line has to be in the text too,
        // because the answer depends on it.
        return names_nothing_alone(text, above.size() + 1);
    };
    // With a word of its own below, the upper line makes no difference: the four groups must give
    // the same answer, even the beginnings that would join a line such as "Plumbing Ltd".
    for (std::string_view below : whole) {
        // The arrays differ in length and so in type. Spans give them one type, which lets a
        // single braced list hold them.
        for (const auto& group :
             {std::span<const std::string_view>(markings), std::span<const std::string_view>(heads),
              std::span<const std::string_view>(never_beginning), std::span<const std::string_view>(beginnings)}) {
            for (std::string_view head : group) {
                SCOPED_TRACE(std::string(head) + " / " + std::string(below));
                EXPECT_EQ(join_name_lines(apart(head, below)), apart(head, below));
                // "Orvane Ltd" can be a sender by itself, so it must not be reported as naming
                // nothing, even under a marking.
                EXPECT_FALSE(lower_names_nothing(head, below));
            }
        }
    }
    // The same upper lines over words of a trade or an institution. Now the line above does
    // matter, and the groups part into three outcomes.
    for (std::string_view below : finishing) {
        for (std::string_view head : markings) {
            SCOPED_TRACE(std::string(head) + " / " + std::string(below));
            EXPECT_EQ(join_name_lines(apart(head, below)), apart(head, below));
            // The unchanged text alone cannot tell this case from two separate names. This answer
            // does: under "Urgent" the line "Plumbing Ltd" stays apart and is no name either.
            EXPECT_TRUE(lower_names_nothing(head, below));
        }
        for (std::string_view head : never_beginning) {
            SCOPED_TRACE(std::string(head) + " / " + std::string(below));
            EXPECT_EQ(join_name_lines(apart(head, below)), apart(head, below));
            // Kept apart as under a marking, but with the opposite answer: below "Mr J Hale" the
            // line "Plumbing Ltd" is not reported as naming nothing. A change that treats these
            // lines as markings would fail here.
            EXPECT_FALSE(lower_names_nothing(head, below));
        }
        // Units, events and people join here just as invented words do, so "Accounts Payable" over
        // "Plumbing Ltd" becomes one line. The same upper line stayed apart in the first loop,
        // which shows that the lower line decides.
        for (const auto& group :
             {std::span<const std::string_view>(heads), std::span<const std::string_view>(beginnings)}) {
            for (std::string_view head : group) {
                SCOPED_TRACE(std::string(head) + " / " + std::string(below));
                EXPECT_EQ(join_name_lines(apart(head, below)), joined(head, below));
            }
        }
    }
    // A first word the language also has, over an institution's own words.
    const std::string_view stacked[][2] = {
        {"Dunmarrow Primary", "School"}, {"Little Acorns Day", "Nursery"}, {"Florence Nightingale", "Hospital"},
        {"Grace Hill", "Academy"},       {"Hale & Day", "Solicitors LLP"}, {"Imogen Sefton", "Ltd"},
    };
    // The upper lines end in or consist of everyday words or a person's name, as in "Little Acorns
    // Day" or "Imogen Sefton", and must still join. The lower line may be as short as a bare
    // "Ltd".
    for (const auto& lines : stacked) {
        SCOPED_TRACE(std::string(lines[0]) + " / " + std::string(lines[1]));
        EXPECT_EQ(join_name_lines(apart(lines[0], lines[1])), joined(lines[0], lines[1]));
    }
    // Under a marking, a name of a trade's words is no sender.
    EXPECT_EQ(issuer_name(find_bill_to("Private & Confidential\nPlumbing Ltd\nInvoice 4"), std::nullopt), std::nullopt);
    // The same kind of marking above, but Orvane is a word of its own, so the line counts as a
    // name. The result loses its legal form as usual.
    EXPECT_EQ(issuer_name(find_bill_to("Urgent\nOrvane Ltd\nInvoice 4"), std::nullopt), "Orvane");
}

// The order of the arguments must not matter, and equal keys overlap. issuer_name needs both
// directions, since the own key may be shorter or longer than the name in the text.
TEST(PartyNames, KeysOverlap) {
    EXPECT_TRUE(keys_overlap("acme", "acmelabs"));
    EXPECT_TRUE(keys_overlap("acmelabs", "acme"));
    EXPECT_TRUE(keys_overlap("acme", "acme"));
    EXPECT_FALSE(keys_overlap("zen", "acme"));
    // The explicit length makes a view of one zero character; built from the literal alone, the
    // view would stop at that character and be empty. Such a key must not match a plain one.
    EXPECT_FALSE(keys_overlap("zen", std::string_view("\0", 1)));
}

}  // namespace
}  // namespace vantoli

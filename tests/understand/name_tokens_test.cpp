/*
 * Pins how free text becomes lower-case ASCII words and numbers. Tables pair an input with the
 * text expected of tokenize_name, which splits between letters and digits, before a capital that
 * follows a small letter, and at other characters. A second pass must leave its result alone, and
 * name_key has to give the same words run together.
 */
#include "understand/name_tokens.h"

#include <gtest/gtest.h>

#include <string>

namespace vantoli {
namespace {

struct TokenCase {
    const char* name;
    std::string input;
    std::string tokens;
};

TEST(NameTokens, TokenizeName) {
    // "PDFFile" stays one word because no small letter stands before a capital, while
    // "iPhone12Pro" gives four. The ill-formed row writes its literal in two pieces because a hex
    // escape would take the d, e and f as further digits.
    const TokenCase cases[] = {
        {"empty", "", ""},
        {"only underscores", "___", ""},
        {"only separators", "--- . ---", ""},
        {"file name", "Invoice_ACME-2024-03.pdf", "invoice acme 2024 03 pdf"},
        {"camel case", "myFileName", "my file name"},
        {"capital run stays whole", "HTMLParser", "htmlparser"},
        {"capital run then word", "PDFFile", "pdffile"},
        {"camel case with digits", "iPhone12Pro", "i phone 12 pro"},
        {"digits then letter then digit", "2024Q1", "2024 q 1"},
        {"alternating needs two rounds", "a1b2c3", "a 1 b 2 c 3"},
        {"letter digit letter", "a1b", "a 1 b"},
        {"accented letters separate", "Café Crème", "caf cr me"},
        {"trimmed and collapsed", "  Bill   To: ", "bill to"},
        {"non-Latin only", "Счёт №5", "5"},
        {"capital accented letter lower-cases to a separator", "ÉTÉ2024", "t 2024"},
        // Step 1 sees only ASCII letters: no split between "é" and "B".
        {"camel case across a non-ASCII letter", "caféBar", "caf bar"},
        // Lower-casing "K" (Kelvin sign) gives an ASCII "k", which is kept.
        {"Kelvin sign lower-cases to ASCII", "5\u212A", "5 k"},
        {"Unicode digits separate", "a\u0663b", "a b"},
        {"tabs and new lines", "bill\tto\nacme", "bill to acme"},
        {"ill-formed bytes separate",
         std::string("abc\xff\xfe"
                     "def"),
         "abc def"},
        {"backslash separates", "dir\\file", "dir file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tokenize_name(c.input), c.tokens);
    }
}

TEST(NameTokens, TokenTextIsAFixedPoint) {
    const char* inputs[] = {
        "Invoice_ACME-2024-03.pdf", "iPhone12Pro", "a1b2c3", "Café Crème", "  Bill   To: ", "HTMLParser2go"};
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        std::string once = tokenize_name(input);
        // Compares with the first result, so "a 1 b 2 c 3" must come back unchanged.
        EXPECT_EQ(tokenize_name(once), once);
    }
}

// "3M Company" splits into 3, m and company, keyed as "3mcompany". Text without ASCII letters or
// digits has an empty key.
TEST(NameTokens, NameKeyDropsTheSpaces) {
    const TokenCase cases[] = {
        {"company", "Acme-Corp Ltd", "acmecorpltd"},
        {"camel case", "PayPal", "paypal"},
        {"nothing to keep", "— ·", ""},
        {"digits", "3M Company", "3mcompany"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(name_key(c.input), c.tokens);
    }
}

}  // namespace
}  // namespace vantoli

/*
 * Answers whether one lower-case word is a listed given name, by binary search in a table fixed at
 * compile time. The table is a constexpr array of views on string literals, so a lookup allocates
 * nothing, needs no setup call and touches no mutable state. The search relies on the table's
 * order, which the compiler checks on each build, so an entry put in the wrong place stops the
 * build instead of making some names impossible to find. Case is left to the caller: the word is
 * compared byte for byte, exactly as it is passed in.
 */
#include "understand/given_names.h"

#include <algorithm>
#include <array>

namespace vantoli {

namespace {

// Sorted, lower case.
constexpr std::array<std::string_view, 453> GIVEN_NAMES{
    "aaron",     "abigail",   "ada",       "adam",      "adele",       "adrian",    "agnes",     "agnieszka",
    "ahmed",     "aidan",     "aisha",     "alan",      "albert",      "alex",      "alexander", "alexandra",
    "alfie",     "alfred",    "ali",       "alice",     "alicia",      "alison",    "alistair",  "amara",
    "amber",     "amelia",    "amir",      "amit",      "amy",         "ana",       "anders",    "andrea",
    "andrew",    "angela",    "angus",     "anika",     "anil",        "anita",     "anjali",    "ann",
    "anna",      "anne",      "annie",     "anthony",   "anya",        "aoife",     "archie",    "arjun",
    "arthur",    "arun",      "asha",      "ashley",    "astrid",      "aurora",    "ava",       "ayesha",
    "barbara",   "beatrice",  "bella",     "ben",       "benjamin",    "bernard",   "beth",      "bethany",
    "bianca",    "brian",     "bridget",   "bronwen",   "bruce",       "bryony",    "caitlin",   "callum",
    "cameron",   "camille",   "carl",      "carla",     "carlos",      "carmen",    "carol",     "caroline",
    "catherine", "cecil",     "cecilia",   "charles",   "charlie",     "charlotte", "chen",      "chidi",
    "chloe",     "chris",     "christina", "christine", "christopher", "ciara",     "claire",    "clara",
    "colin",     "connor",    "craig",     "daisy",     "dan",         "daniel",    "daniela",   "darren",
    "david",     "deborah",   "declan",    "deepa",     "denise",      "dennis",    "derek",     "diana",
    "diego",     "divya",     "dmitri",    "dominic",   "donald",      "dorothy",   "douglas",   "duncan",
    "dylan",     "edith",     "edward",    "eileen",    "eleanor",     "elena",     "elias",     "elif",
    "elijah",    "eliza",     "elizabeth", "ella",      "ellen",       "ellie",     "ellis",     "eloise",
    "elsa",      "elsie",     "emil",      "emily",     "emma",        "eric",      "erin",      "ernest",
    "esme",      "esther",    "ethan",     "euan",      "eva",         "evan",      "eve",       "evelyn",
    "ewan",      "farah",     "fatima",    "felicity",  "felix",       "fergus",    "finn",      "fiona",
    "florence",  "frances",   "francesca", "francis",   "frank",       "fraser",    "freddie",   "frederick",
    "freya",     "gabriel",   "gareth",    "gary",      "gavin",       "gemma",     "geoffrey",  "george",
    "georgia",   "gethin",    "giles",     "gillian",   "giulia",      "glenn",     "gordon",    "grace",
    "graham",    "greg",      "gregory",   "greta",     "gwen",        "hamish",    "hamza",     "hannah",
    "hans",      "harold",    "harriet",   "harry",     "harvey",      "hassan",    "hazel",     "heather",
    "helen",     "helena",    "henry",     "hiroshi",   "howard",      "hugh",      "hugo",      "iain",
    "ian",       "ibrahim",   "imogen",    "imran",     "ines",        "ingrid",    "irene",     "isaac",
    "isabel",    "isabella",  "isla",      "isobel",    "ivan",        "ivy",       "jack",      "jacob",
    "jake",      "james",     "jamie",     "jane",      "janet",       "jasmine",   "jason",     "jasper",
    "javier",    "jean",      "jennifer",  "jenny",     "jeremy",      "jessica",   "joan",      "joanna",
    "joe",       "john",      "jonah",     "jonathan",  "jordan",      "joseph",    "josephine", "joshua",
    "joy",       "judith",    "julia",     "julian",    "juliet",      "justin",    "karen",     "karim",
    "kate",      "katherine", "katie",     "kavita",    "keith",       "kenneth",   "kevin",     "kieran",
    "kirsten",   "kirsty",    "klaus",     "kofi",      "kwame",       "lakshmi",   "lars",      "laura",
    "lauren",    "layla",     "leah",      "leo",       "leon",        "leonard",   "liam",      "lily",
    "linda",     "lisa",      "logan",     "lola",      "lottie",      "louis",     "louise",    "luca",
    "lucas",     "lucia",     "lucy",      "luke",      "lydia",       "mabel",     "maeve",     "maisie",
    "malcolm",   "manuel",    "marc",      "marco",     "marcus",      "margaret",  "maria",     "mariam",
    "marie",     "mark",      "marta",     "martha",    "martin",      "martyn",    "mary",      "mateo",
    "matilda",   "matteo",    "matthew",   "maya",      "megan",       "mei",       "melissa",   "mia",
    "michael",   "michelle",  "miguel",    "mila",      "miles",       "miriam",    "mohammed",  "moira",
    "molly",     "morag",     "morgan",    "nadia",     "naomi",       "natalie",   "nathan",    "neha",
    "neil",      "ngozi",     "niamh",     "nicholas",  "nicola",      "nigel",     "nina",      "nisha",
    "noah",      "noor",      "nora",      "norman",    "olga",        "olive",     "oliver",    "olivia",
    "ollie",     "omar",      "oscar",     "owen",      "pablo",       "paul",      "paula",     "penelope",
    "percy",     "peter",     "philip",    "phoebe",    "pierre",      "piotr",     "pooja",     "poppy",
    "priya",     "rachel",    "rahul",     "raj",       "ralph",       "ravi",      "raymond",   "rebecca",
    "reggie",    "rhys",      "richard",   "robert",    "robin",       "roger",     "rohan",     "rory",
    "rose",      "rosie",     "rowan",     "ruby",      "rupert",      "ruth",      "ryan",      "sally",
    "sam",       "samantha",  "samir",     "samuel",    "sana",        "sandra",    "sanjay",    "sara",
    "sarah",     "scarlett",  "sean",      "sebastian", "seren",       "shaun",     "shona",     "simon",
    "sofia",     "sophia",    "sophie",    "stanley",   "stella",      "stephen",   "steven",    "stuart",
    "sunil",     "susan",     "sven",      "tanya",     "tariq",       "teresa",    "thea",      "theo",
    "thomas",    "tobias",    "toby",      "tom",       "tomas",       "tomasz",    "trevor",    "tristan",
    "ursula",    "valerie",   "vanessa",   "victor",    "victoria",    "vijay",     "vikram",    "vivian",
    "walter",    "wayne",     "wei",       "wendy",     "william",     "xavier",    "yasmin",    "yuki",
    "yusuf",     "zachary",   "zainab",    "zara",      "zoe",
};

// The binary search below gives right answers only on a sorted table. The order is by bytes, with
// a prefix before its longer forms: "dan", "daniel", "daniela". This also guards the array's
// declared size: a size larger than the list would leave empty views at the end, which sort before
// "zoe" and fail here, while one too small doesn't compile. Two mistakes pass unnoticed: a name
// listed twice, which is harmless to the search, and a capitalised entry placed in byte order,
// which no lower-case word would ever match.
static_assert(std::ranges::is_sorted(GIVEN_NAMES));

}  // namespace

// Matches the whole word, never a prefix, in about ten comparisons at most. For "alexa" the search
// stops at "alexander", the first entry not less than it, and since the two differ the answer is
// false, although "alex" is listed too. An empty word gives false, because no entry is empty.
// "Imogen" gives false as well: capitals sort before all lower-case letters, so the caller must
// lower the word first. A full name such as "imogen sefton" has to be split beforehand, and an
// accented spelling doesn't match its plain form, since the bytes differ.
bool is_given_name(std::string_view lower) { return std::ranges::binary_search(GIVEN_NAMES, lower); }

}  // namespace vantoli

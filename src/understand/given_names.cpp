#include "understand/given_names.h"

#include <algorithm>
#include <array>

namespace vantoli {

namespace {

// Sorted, lower case.
constexpr std::array<std::string_view, 337> GIVEN_NAMES{
    "aaron",     "abigail",  "ada",      "adam",      "adele",     "adrian",    "agnes",       "ahmed",
    "aidan",     "aisha",    "alan",     "alex",      "alexander", "alexandra", "alfie",       "alfred",
    "ali",       "alice",    "alicia",   "alison",    "amara",     "amber",     "amelia",      "amir",
    "amit",      "amy",      "ana",      "anders",    "andrea",    "andrew",    "angela",      "anika",
    "anil",      "anita",    "ann",      "anna",      "anne",      "annie",     "anthony",     "anya",
    "archie",    "arjun",    "arthur",   "asha",      "ashley",    "aurora",    "ava",         "barbara",
    "beatrice",  "bella",    "ben",      "benjamin",  "bernard",   "beth",      "bethany",     "bianca",
    "bridget",   "bruce",    "caitlin",  "callum",    "cameron",   "camille",   "carl",        "carla",
    "carlos",    "carmen",   "carol",    "caroline",  "catherine", "cecilia",   "charles",     "charlie",
    "charlotte", "chen",     "chloe",    "chris",     "christina", "christine", "christopher", "claire",
    "clara",     "colin",    "connor",   "craig",     "daisy",     "dan",       "daniel",      "daniela",
    "david",     "deborah",  "declan",   "deepa",     "denise",    "diana",     "diego",       "dominic",
    "donald",    "dorothy",  "dylan",    "edward",    "eileen",    "eleanor",   "elena",       "elias",
    "elif",      "elijah",   "eliza",    "elizabeth", "ella",      "ellen",     "ellie",       "eloise",
    "elsa",      "emil",     "emily",    "emma",      "eric",      "erin",      "esme",        "esther",
    "ethan",     "eva",      "evan",     "eve",       "evelyn",    "fatima",    "felix",       "fergus",
    "finn",      "fiona",    "florence", "frances",   "francesca", "francis",   "frank",       "freddie",
    "freya",     "gabriel",  "gareth",   "gavin",     "gemma",     "george",    "georgia",     "gillian",
    "grace",     "graham",   "greta",    "hamish",    "hannah",    "harriet",   "harry",       "hassan",
    "hazel",     "heather",  "helen",    "henry",     "hugo",      "iain",      "ian",         "ibrahim",
    "imogen",    "ines",     "ingrid",   "irene",     "isaac",     "isabel",    "isabella",    "isla",
    "ivan",      "ivy",      "jack",     "jacob",     "jake",      "james",     "jamie",       "jane",
    "janet",     "jasmine",  "jason",    "jennifer",  "jenny",     "jessica",   "joan",        "joanna",
    "joe",       "john",     "jonah",    "jonathan",  "jordan",    "joseph",    "josephine",   "joshua",
    "joy",       "judith",   "julia",    "julian",    "juliet",    "justin",    "karen",       "kate",
    "katherine", "katie",    "keith",    "kevin",     "kieran",    "kirsty",    "laura",       "lauren",
    "leah",      "leo",      "leon",     "liam",      "lily",      "linda",     "lisa",        "logan",
    "lola",      "louis",    "louise",   "lucas",     "lucia",     "lucy",      "luke",        "lydia",
    "maeve",     "maisie",   "malcolm",  "manuel",    "marco",     "margaret",  "maria",       "mariam",
    "marie",     "mark",     "martha",   "martin",    "mary",      "matilda",   "matthew",     "maya",
    "megan",     "mei",      "melissa",  "mia",       "michael",   "michelle",  "miguel",      "mila",
    "mohammed",  "molly",    "morgan",   "nadia",     "naomi",     "natalie",   "nathan",      "neil",
    "niamh",     "nicholas", "nicola",   "nina",      "noah",      "nora",      "olive",       "oliver",
    "olivia",    "omar",     "oscar",    "owen",      "paul",      "paula",     "penelope",    "peter",
    "philip",    "phoebe",   "pooja",    "poppy",     "priya",     "rachel",    "rahul",       "raj",
    "ravi",      "rebecca",  "richard",  "robert",    "robin",     "rohan",     "rory",        "rose",
    "rosie",     "ruby",     "rupert",   "ruth",      "ryan",      "sally",     "sam",         "samantha",
    "samuel",    "sandra",   "sara",     "sarah",     "scarlett",  "sean",      "sebastian",   "shona",
    "simon",     "sofia",    "sophia",   "sophie",    "stella",    "stephen",   "steven",      "sunil",
    "susan",     "tanya",    "teresa",   "thea",      "theo",      "thomas",    "tobias",      "tom",
    "tomas",     "tristan",  "ursula",   "valerie",   "vanessa",   "victor",    "victoria",    "vikram",
    "vivian",    "wendy",    "william",  "xavier",    "yasmin",    "yusuf",     "zachary",     "zara",
    "zoe",
};

static_assert(std::ranges::is_sorted(GIVEN_NAMES));

}  // namespace

bool is_given_name(std::string_view lower) { return std::ranges::binary_search(GIVEN_NAMES, lower); }

}  // namespace vantoli

// Reading the image job: which requests are taken, with which defaults, and
// which are refused with a message naming the key or value.
#include "images/job.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vantoli::images {
namespace {

// Text that is not JSON is a mistake in the test itself and is reported as such; the refusals
// under test come from read_job alone.
Result<Job> read(std::string_view text) {
    auto json = parse_json(text);
    EXPECT_TRUE(json.has_value()) << text;
    return read_job(*json);
}

// The format and the outer braces are left out, so each case adds its own format or shows what
// happens without one.
constexpr std::string_view BASE_KEYS =
    R"("paths":["a.png"],"optimize":false,"quality":80,"output":{"kind":"alongside"})";

// Doubled braces are fmt's escape for a single one. The extra keys come last, so an `output` among
// them is a second one after that in BASE_KEYS; the refused cases with a bad `output` rely on the
// later one being read.
std::string with(std::string_view extra) { return fmt::format("{{{},{}}}", BASE_KEYS, extra); }

// Two of the flags are on unless the request says otherwise, no_enlarge and only_smaller, while
// png_small is off. A change of a default would alter what short requests do.
TEST(ImageJob, MinimalJobTakesItsDefaults) {
    const auto job = read(with(R"("format":"webp")"));
    ASSERT_TRUE(job.has_value()) << job.error().full();
    EXPECT_EQ(job->paths, std::vector<std::string>{"a.png"});
    EXPECT_EQ(job->format, TargetFormat::Webp);
    EXPECT_FALSE(job->resize.has_value());
    EXPECT_TRUE(job->no_enlarge);
    EXPECT_FALSE(job->png_small);
    EXPECT_TRUE(job->only_smaller);
    EXPECT_TRUE(std::holds_alternative<OutputAlongside>(job->output));
}

// The text is a complete JSON document, so a case can also use the array form or leave out the
// base keys.
struct Accepted {
    const char* name;
    std::string text;
};

TEST(ImageJob, AcceptedForms) {
    // Quality is taken over the whole byte range here, and the clamp to 1 to 100 is left to the
    // encoder. The array form holds its values by position: paths, format, resize, two flags,
    // quality, output and two more flags. The last two may be missing, so both seven and nine
    // values are accepted.
    const Accepted cases[] = {
        {"resize null", with(R"("format":"png","resize":null)")},
        {"quality 0", R"({"paths":[],"format":"jpeg","optimize":false,"quality":0,"output":{"kind":"replace"}})"},
        {"quality 255", R"({"paths":[],"format":"jpeg","optimize":false,"quality":255,"output":{"kind":"replace"}})"},
        {"folder with path first", with(R"("format":"png","output":{"path":"/x","kind":"folder"})")},
        {"alongside ignores a path", with(R"("format":"png","output":{"kind":"alongside","path":"/x"})")},
        {"percent 0", with(R"("format":"png","resize":{"mode":"percent","value":0})")},
        {"fit", with(R"("format":"png","resize":{"height":600,"mode":"fit","width":800})")},
        {"unknown keys everywhere", with(R"("format":"png","extra":[1,2],"resize":{"mode":"width","value":5,"x":1})")},
        {"format as an object", with(R"("format":{"gif":null})")},
        {"array of nine", R"([["a.png"],"png",null,true,false,80,{"kind":"alongside"},false,true])"},
        {"array of seven", R"([["a.png"],"png",["width",100],true,false,80,["folder","/out"]])"},
        {"empty paths", R"({"paths":[],"format":"keep","optimize":true,"quality":80,"output":{"kind":"alongside"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto job = read(c.text);
        // The streamed message is evaluated only when the check fails, so error() is not called on
        // an accepted job.
        EXPECT_TRUE(job.has_value()) << job.error().full();
    }
}

// A variant written as an array starts with its name, followed by its fields in order, so
// ["fit",800,600] is a width of 800 and a height of 600. The unequal sides would reveal a swap.
TEST(ImageJob, ArrayFormReadsVariantsByPosition) {
    const auto job = read(R"([["a.png"],"png",["fit",800,600],false,false,80,["folder","/out"]])");
    ASSERT_TRUE(job.has_value()) << job.error().full();
    ASSERT_TRUE(job->resize.has_value());
    const auto& fit = std::get<ResizeFit>(*job->resize);
    EXPECT_EQ(fit.width, 800u);
    EXPECT_EQ(fit.height, 600u);
    // The default is true, so false here proves that the flag was read from its position.
    EXPECT_FALSE(job->no_enlarge);
    EXPECT_EQ(std::get<OutputFolder>(job->output).path, "/out");
}

// Only a fragment of the message is fixed: the key, the value or the list of choices that tells
// the user what to correct.
struct Refused {
    const char* name;
    std::string text;
    const char* message_holds;
};

TEST(ImageJob, RefusedJobsNameTheKeyOrValue) {
    // Several cases sit just past a limit: 256 is the first value beyond a byte and 4294967296,
    // which is 2 to the 32nd, the first beyond u32. A number with a decimal point is refused even
    // when it is whole, as 1200.0 is. Format names are matched exactly, so neither `JPEG` nor
    // `jpg` stands for `jpeg`.
    const Refused cases[] = {
        {"not an object", R"("job")", "expected struct Job"},
        {"no paths", R"({"format":"png","optimize":false,"quality":80,"output":{"kind":"alongside"}})", "`paths`"},
        {"no format", with(R"("resize":null)"), "missing field `format`"},
        {"no optimize", R"({"paths":[],"format":"png","quality":80,"output":{"kind":"alongside"}})", "`optimize`"},
        {"no quality", R"({"paths":[],"format":"png","optimize":false,"output":{"kind":"alongside"}})", "`quality`"},
        {"no output", R"({"paths":[],"format":"png","optimize":false,"quality":8})", "`output`"},
        {"capital format", with(R"("format":"JPEG")"), "unknown variant `JPEG`, expected one of `keep`, `jpeg`"},
        {"jpg", with(R"("format":"jpg")"), "unknown variant `jpg`"},
        {"tif", with(R"("format":"tif")"), "unknown variant `tif`"},
        {"quality 256", R"({"paths":[],"format":"png","optimize":false,"quality":256,"output":{"kind":"alongside"}})",
         "integer `256`"},
        {"quality -1", R"({"paths":[],"format":"png","optimize":false,"quality":-1,"output":{"kind":"alongside"}})",
         "integer `-1`"},
        {"quality 80.5", R"({"paths":[],"format":"png","optimize":false,"quality":80.5,"output":{"kind":"alongside"}})",
         "floating point `80.5`"},
        {"quality as text",
         R"({"paths":[],"format":"png","optimize":false,"quality":"80","output":{"kind":"alongside"}})",
         "string \"80\""},
        {"noEnlarge a number", with(R"("format":"png","noEnlarge":1)"), "field `noEnlarge`"},
        {"folder without path", with(R"("format":"png","output":{"kind":"folder"})"), "missing field `path`"},
        {"unknown kind", with(R"("format":"png","output":{"kind":"inplace"})"),
         "expected one of `alongside`, `folder`, `replace`"},
        {"output without kind", with(R"("format":"png","output":{"path":"/x"})"), "missing field `kind`"},
        {"fit without height", with(R"("format":"png","resize":{"mode":"fit","width":800})"), "missing field `height`"},
        {"width 1200.0", with(R"("format":"png","resize":{"mode":"width","value":1200.0})"), "floating point"},
        {"negative width", with(R"("format":"png","resize":{"mode":"width","value":-5})"), "integer `-5`"},
        {"width past u32", with(R"("format":"png","resize":{"mode":"width","value":4294967296})"), "expected u32"},
        {"unknown mode", with(R"("format":"png","resize":{"mode":"scale","value":5})"),
         "expected one of `width`, `height`, `fit`, `percent`"},
        {"paths holding a number",
         R"({"paths":[1],"format":"png","optimize":false,"quality":8,"output":{"kind":"alongside"}})", "integer `1`"},
        {"array of paths only", R"([["a.png"]])", "invalid length 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto job = read(c.text);
        // An accepted job has no error to read, so the test ends here instead of going on to the
        // next line.
        ASSERT_FALSE(job.has_value());
        EXPECT_NE(job.error().full().find(c.message_holds), std::string::npos) << job.error().full();
    }
}

}  // namespace
}  // namespace vantoli::images

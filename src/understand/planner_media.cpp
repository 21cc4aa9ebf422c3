// Media saved from WhatsApp go by month into WhatsApp folders of the
// Pictures, Videos and Music folders; screenshots whose text reads like code
// or like a payment go into their own subfolder of the screenshots folder.

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/text.h"
#include "understand/plan_names.h"
#include "understand/planner_steps.h"

namespace vantoli::planner {

namespace fs = std::filesystem;

namespace {

// Compared with the lower-cased file name, so each prefix has to stay in lower case to match.
constexpr std::array<std::string_view, 4> WHATSAPP_PREFIXES{"whatsapp image", "whatsapp video", "whatsapp audio",
                                                            "whatsapp ptt"};
// A lower bound applied with max: a confidence of 70 rises to 88, while one of 93 stays as it is.
constexpr int WHATSAPP_MIN_CONFIDENCE = 88;

struct WhatsAppFolder {
    std::string_view folder;
    std::string_view word;
};

// Expects a name already in lower case, since prefixes and extensions are compared exactly. Kinds
// other than image, video and audio give nothing, and the caller then leaves the state untouched.
std::optional<WhatsAppFolder> whatsapp_folder(FileKind kind, std::string_view lower_name) {
    switch (kind) {
        case FileKind::Image:
            // Tested before the plain image case, so “whatsapp image 1.webp” goes to Stickers
            // although it also carries the image prefix.
            if (lower_name.starts_with("stk-") || lower_name.ends_with(".webp")) {
                return WhatsAppFolder{"Pictures/WhatsApp/Stickers", "sticker"};
            }
            return WhatsAppFolder{"Pictures/WhatsApp", "image"};
        case FileKind::Video:
            return WhatsAppFolder{"Movies/WhatsApp", "video"};
        case FileKind::Audio:
            if (lower_name.starts_with("ptt-") || lower_name.starts_with("whatsapp ptt") ||
                lower_name.ends_with(".opus")) {
                return WhatsAppFolder{"Music/WhatsApp Voice Notes", "voice note"};
            }
            return WhatsAppFolder{"Music/WhatsApp", "audio"};
        default:
            return std::nullopt;
    }
}

bool is_whatsapp_name(std::string_view name, std::string_view lower_name) {
    if (std::any_of(WHATSAPP_PREFIXES.begin(), WHATSAPP_PREFIXES.end(),
                    [&](std::string_view prefix) { return lower_name.starts_with(prefix); })) {
        return true;
    }
    // The pattern is given the name in its original case, unlike the prefixes above.
    return whatsapp_name_pattern().is_match(name);
}

}  // namespace

void whatsapp_destination(State& state) {
    const std::string lower_name = to_lower(state.facts.name);
    if (!is_whatsapp_name(state.facts.name, lower_name)) return;
    const auto folder = whatsapp_folder(state.classification.kind, lower_name);
    if (!folder) return;

    fs::path dest = home_destination(state.folders, platform_folder(folder->folder));
    // Every layout but Flat gets a month folder, Smart included, which with_plain_date_layout
    // would leave undated. March 2024 gives a last folder of “2024-03”.
    if (state.context.settings.date_layout != DateLayout::Flat) dest /= format_date(file_date(state), "%Y-%m");
    state.dest = std::move(dest);
    state.reasons.insert(state.reasons.begin(), fmt::format("A WhatsApp {}", folder->word));
    state.confidence = std::max(state.confidence, WHATSAPP_MIN_CONFIDENCE);
}

// On false the state is unchanged and the caller still has to choose a folder. On true both the
// destination and its date folders are set, so adding date folders again would nest them twice.
bool screenshot_text_subfolder(State& state, const fs::path& category_folder, std::chrono::year_month_day date) {
    if (state.classification.category != Category::Screenshot || !state.text) return false;
    const std::string lower = to_lower(*state.text);
    const auto words = text_words(lower);
    const size_t code = count_keywords(lower, words, developer_words());
    const size_t payment = count_keywords(lower, words, payment_words());

    std::string_view subfolder;
    std::string_view reason;
    // Three hits are the least that count, and a tie goes to code: 3 code and 3 payment words give
    // Development, 3 and 5 give Payments, 2 and 2 give no subfolder.
    if (code >= 3 && code >= payment) {
        subfolder = "Development";
        reason = "Text looks like code or an error message";
    } else if (payment >= 3) {
        subfolder = "Payments";
        reason = "Text looks like a payment confirmation";
    } else {
        return false;
    }
    state.reasons.emplace_back(reason);
    state.dest = with_plain_date_layout(category_folder / subfolder, date, state.context.settings.date_layout);
    return true;
}

}  // namespace vantoli::planner

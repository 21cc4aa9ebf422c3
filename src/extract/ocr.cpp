/*
 * Decides whether recognition can run for this user and image, then leaves the reading to the
 * extraction worker. ocr_setup finds the data folder first, because ocr_languages, fed from the
 * locale variables, tests each language by looking for its file in that folder. image_text goes
 * from size check to set-up to budget to worker, and each step can end the call with its own
 * result. The set-up is worked out afresh on each call, so newly installed languages or a changed
 * environment are noticed.
 */
#include "extract/ocr.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "extract/ocr_budget.h"
#include "extract/worker.h"

namespace vantoli {
namespace {

// Locale language codes to the names of the recognition data files.
struct LanguageName {
    // Compared exactly, so it holds the bare lower-case code without region.
    std::string_view locale;
    std::string_view data;
};
constexpr LanguageName LANGUAGE_NAMES[] = {
    {"af", "afr"}, {"ar", "ara"}, {"az", "aze"}, {"be", "bel"}, {"bg", "bul"}, {"bn", "ben"}, {"bs", "bos"},
    {"ca", "cat"}, {"cs", "ces"}, {"cy", "cym"}, {"da", "dan"}, {"de", "deu"}, {"el", "ell"}, {"en", "eng"},
    {"eo", "epo"}, {"es", "spa"}, {"et", "est"}, {"eu", "eus"}, {"fa", "fas"}, {"fi", "fin"}, {"fr", "fra"},
    {"ga", "gle"}, {"gl", "glg"}, {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"}, {"hu", "hun"}, {"hy", "hye"},
    {"id", "ind"}, {"is", "isl"}, {"it", "ita"}, {"ja", "jpn"}, {"ka", "kat"}, {"kk", "kaz"}, {"km", "khm"},
    {"ko", "kor"}, {"lt", "lit"}, {"lv", "lav"}, {"mk", "mkd"}, {"ml", "mal"}, {"mr", "mar"}, {"ms", "msa"},
    {"mt", "mlt"}, {"nb", "nor"}, {"nl", "nld"}, {"nn", "nor"}, {"no", "nor"}, {"pa", "pan"}, {"pl", "pol"},
    {"pt", "por"}, {"ro", "ron"}, {"ru", "rus"}, {"sk", "slk"}, {"sl", "slv"}, {"sq", "sqi"}, {"sr", "srp"},
    {"sv", "swe"}, {"sw", "swa"}, {"ta", "tam"}, {"te", "tel"}, {"th", "tha"}, {"tl", "tgl"}, {"tr", "tur"},
    {"uk", "ukr"}, {"ur", "urd"}, {"uz", "uzb"}, {"vi", "vie"},
};

// "de_DE.UTF-8@euro" -> "deu"; Chinese by its script or region.
std::optional<std::string_view> data_name_for_locale(std::string_view locale) {
    // Encoding and modifier go first, so that the language and region tests see only "de_DE".
    // Without either, `end` is npos and substr keeps the whole string.
    const size_t end = locale.find_first_of(".@");
    locale = locale.substr(0, end);
    const std::string_view language = locale.substr(0, locale.find_first_of("_-"));
    if (language == "zh") {
        // "zh_TW" and "zh-Hant" give chi_tra; "zh_CN" and a bare "zh" give chi_sim.
        const bool traditional =
            locale.find("TW") != std::string_view::npos || locale.find("HK") != std::string_view::npos ||
            locale.find("MO") != std::string_view::npos || locale.find("Hant") != std::string_view::npos;
        return traditional ? "chi_tra" : "chi_sim";
    }
    // The views returned point at string literals, so callers may keep them after `locale` is
    // gone. "C" and "POSIX" match no entry and give nothing.
    for (const auto& name : LANGUAGE_NAMES)
        if (name.locale == language) return name.data;
    return std::nullopt;
}

// TESSDATA_PREFIX is returned without a check that it exists; a wrong folder shows up later as one
// with no installed language.
std::optional<std::filesystem::path> tessdata_folder() {
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) return std::filesystem::path(prefix);
    for (const char* candidate :
         {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata", "/usr/share/tessdata"}) {
        // With an error code, a folder that can't be examined counts as absent instead of
        // throwing.
        std::error_code ec;
        if (std::filesystem::is_directory(candidate, ec)) return std::filesystem::path(candidate);
    }
    return std::nullopt;
}

WorkerJob recognition_job(WorkerKind kind, const OcrSetup& setup, const std::filesystem::path& path) {
    WorkerJob job;
    job.kind = kind;
    job.path = path;
    // The order is fixed: ocr_worker_main reads the folder as argument 0 and the languages as
    // argument 1.
    job.extra_args = {setup.tessdata.string(), setup.languages};
    job.deadline = OCR_DEADLINE;
    return job;
}

}  // namespace

// Earlier values rank higher. With all data installed, {"de_DE:fr", "en_US.UTF-8"} gives
// "deu+fra+eng".
std::optional<std::string> ocr_languages(const std::vector<std::string>& locale_values,
                                         const std::function<bool(std::string_view)>& installed) {
    constexpr size_t MOST_LANGUAGES = 3;
    std::vector<std::string_view> chosen;
    for (const std::string& value : locale_values) {
        // LANGUAGE is a colon-separated list; the others hold one locale.
        std::string_view rest = value;
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            const std::string_view locale = rest.substr(0, colon);
            // The last item empties `rest` and so ends the loop. An empty item, as in "de::fr",
            // matches no language and is skipped.
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            const auto name = data_name_for_locale(locale);
            // Duplicates are judged by data name, since "nb", "nn" and "no" all mean "nor".
            // English is held back here so that it can go last.
            if (!name || *name == "eng" || std::find(chosen.begin(), chosen.end(), *name) != chosen.end()) continue;
            if (chosen.size() < MOST_LANGUAGES && installed(*name)) chosen.push_back(*name);
        }
    }
    // English always takes part when installed, after the profile's languages.
    if (installed("eng")) {
        // English takes the last place when the list is full: deu, fra, spa becomes deu, fra, eng.
        if (chosen.size() == MOST_LANGUAGES) chosen.pop_back();
        chosen.push_back("eng");
    }
    if (chosen.empty()) return std::nullopt;
    std::string joined;
    for (std::string_view name : chosen) {
        if (!joined.empty()) joined += '+';
        joined += name;
    }
    return joined;
}

std::optional<OcrSetup> ocr_setup() {
    auto folder = tessdata_folder();
    if (!folder) return std::nullopt;
    std::vector<std::string> locales;
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(variable); value && *value) locales.emplace_back(value);
    // The lambda borrows `folder`, which is moved from only after ocr_languages has returned.
    auto languages = ocr_languages(locales, [&](std::string_view name) {
        std::error_code ec;
        return std::filesystem::is_regular_file(*folder / (std::string(name) + ".traineddata"), ec);
    });
    if (!languages) return std::nullopt;
    return OcrSetup{std::move(*folder), std::move(*languages)};
}

bool ocr_available() { return ocr_setup().has_value(); }

WorkerOutcome ocr_pdf_pages(const OcrSetup& setup, const std::filesystem::path& path) {
    return run_extract_worker(recognition_job(WorkerKind::PdfOcr, setup, path));
}

ExtractResult image_text(const std::filesystem::path& path, std::uint64_t size, RecognitionBudget& budget,
                         OnReaderFault on_fault) {
    if (size > OCR_IMAGE_SIZE_LIMIT) return ExtractResult::no_text();
    auto setup = ocr_setup();
    if (!setup) return ExtractResult::no_text();
    // Taken after the other refusals, so an oversized image or a missing set-up costs no unit. A
    // unit is not given back when the worker fails.
    if (!budget.take()) return ExtractResult::deferred();
    WorkerOutcome recognised = run_extract_worker(recognition_job(WorkerKind::ImageOcr, *setup, path));
    // With FallBack, an unfinished run goes on to the next line with whatever text the outcome
    // holds.
    if (!reading_finished(recognised.end) && on_fault == OnReaderFault::Failed) return ExtractResult::failed();
    return ExtractResult::from(finish_ocr_text(recognised.text));
}

}  // namespace vantoli

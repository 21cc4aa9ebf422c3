#include "demo/seed.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "fsops/confined.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr std::int64_t DAY_SECS = 86'400;

Error os_error(const std::error_code& code) { return vantoli::os_error(code.value()); }
Error os_error(const Error& error) { return vantoli::os_error(error.sys_errno.value_or(EIO)); }

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace

Error os_error(int code) {
    Error error = Error::message(fmt::format("{} (os error {})", std::strerror(code), code));
    error.sys_errno = code;
    return error;
}

std::vector<DemoSample> demo_samples() {
    const std::vector<std::pair<std::string, std::string>> project_assets = {
        {"logo.svg", "<svg/>"}, {"brand.pdf", "brand book"}, {"fonts/Inter.ttf", "font"}};
    const Bytes quarterly = text_bytes("quarterly numbers");

    std::vector<DemoSample> samples = {
        {"Downloads/amazon_invoice_3491.pdf",
         one_page_pdf("Amazon IN Tax Invoice Invoice No: IN-3491 Invoice Date: 12 Sep 2026 Sold by: Appario Retail "
                      "GSTIN 29AAACR5055K1Z5 Apple MacBook Air M3 Qty 1 Grand Total Rs 1,14,900.00"),
         18},
        {"Downloads/scan00034.pdf",
         one_page_pdf("TAX INVOICE Acme Traders Invoice Date: 29 Sep 2026 Paid via Razorpay"), 1},
        {"Downloads/document",
         one_page_pdf("Uber Payment Receipt Receipt No: R-88213 Trip on 3 Sep 2026 Amount Paid Rs 412.00 Payment "
                      "method UPI Transaction ID 7781"),
         27},
        {"Downloads/photo.jpg", one_page_pdf("Account statement Statement period September 2026 HDFC Bank"), 5},
        {"Downloads/Dalmoro Proposal Final v3.pdf", one_page_pdf("Proposal for Dalmoro ERP"), 9},
        {"Downloads/contract_acme_signed.pdf", one_page_pdf("This Agreement is made between Acme and you"), 40},
        {"Downloads/resume_2026.pdf", one_page_pdf("Curriculum vitae Work experience"), 60},
        {"Downloads/image (3).png", mock_screenshot_png(1740, 720, {246, 246, 250}, ScreenshotMarks::Add), 2},
        {"Downloads/Screenshot from 2026-09-12 10-14-03.png",
         mock_screenshot_png(1440, 900, {250, 250, 250}, ScreenshotMarks::Add), 18},
        {"Downloads/holiday.jpg", exif_photo_jpeg("Apple", "iPhone 15 Pro", "2025:06:14 08:20:16"), 90},
        {"Downloads/IMG_4821.jpg", exif_photo_jpeg("Canon", "Canon EOS R6", "2024:12:24 19:02:11"), 200},
        {"Downloads/report.xlsx", quarterly, 12},
        {"Downloads/report (1).xlsx", quarterly, 12},
        {"Downloads/Q3 Budget v1.xlsx", text_bytes("budget draft one"), 30},
        {"Downloads/Q3 Budget v2.xlsx", text_bytes("budget draft two"), 20},
        {"Downloads/Q3 Budget final.xlsx", text_bytes("budget final numbers"), 10},
        {"Downloads/project-assets.zip", zip_entries(project_assets), 15},
    };
    for (const auto& [name, text] : project_assets)
        samples.push_back({"Downloads/project-assets/" + name, text_bytes(text), 15});
    const std::vector<DemoSample> rest = {
        {"Downloads/OldApp-2.1.deb", text_bytes("installer image"), 60},
        {"Downloads/NewTool.AppImage", text_bytes("fresh installer"), 1},
        {"Downloads/notes.txt", text_bytes("Meeting notes for Dalmoro rollout"), 3},
        {"Downloads/image (7).png",
         add_screenshot_marks(
             text_image_png("UNCAUGHT TYPEERROR: X IS UNDEFINED\nAT MAIN.JS LINE 12\nCONSOLE ERROR 500 SERVER")),
         4},
        {"Downloads/IMG_0042.png", text_image_png("CORVANTA\nVISITING CARD\nCALL 9876543210"), 6},
        {"Downloads/CorVanta_logo.png", mock_screenshot_png(400, 400, {255, 255, 255}, ScreenshotMarks::None), 6},
        {"Downloads/corvanta-proposal.pdf", one_page_pdf("Proposal for CorVanta Technologies Pvt Ltd website redesign"),
         7},
        {"Downloads/scan00071.pdf",
         one_page_pdf("CorVanta Technologies Pvt Ltd Tax Invoice Invoice No: CV-0099 Invoice Date: 02 Sep 2026 GSTIN "
                      "29ABCDE1234F1Z5 Grand Total Rs 59,000.00"),
         8},
        {"Downloads/mystery.xyz", text_bytes("???"), 7},
        {"Downloads/movie.mp4.crdownload", text_bytes("partial download"), 0},
        {"Desktop/Screencast from 2026-09-01 16-00-18.webm", text_bytes("recording"), 29},
        {"Desktop/budget.xlsx", text_bytes("household budget"), 8},
        {"Desktop/My Project/todo.md", text_bytes("folders are never touched"), 4},
    };
    samples.insert(samples.end(), rest.begin(), rest.end());
    return samples;
}

std::vector<std::string_view> demo_destination_folders() {
    return {"Work/Dalmoro/Proposals", "Documents", "Pictures", "Videos"};
}

Result<void> make_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail(os_error(error));
    return {};
}

Result<void> write_aged_file(const fs::path& root, std::string_view rel, const Bytes& bytes, int age_days) {
    const fs::path full = root / fs::path(rel);
    // Every folder on the way is opened without following a link, so a link
    // planted in the sandbox never has a sample written outside it.
    auto folder = open_folder_inside(root, full.parent_path(), MissingFolders::Create);
    if (!folder) return fail(os_error(folder.error()));
    const int fd =
        ::openat(folder->get(), full.filename().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error(errno));
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            return fail(os_error(code));
        }
        written += static_cast<std::size_t>(n);
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec times[2] = {
        {.tv_sec = 0, .tv_nsec = UTIME_OMIT},
        {.tv_sec = now.tv_sec - (age_days * DAY_SECS + 3'600), .tv_nsec = now.tv_nsec},
    };
    if (::futimens(fd, times) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(os_error(code));
    }
    if (::close(fd) != 0) return fail(os_error(errno));
    return {};
}

Result<void> seed_demo(const fs::path& root) {
    if (root.filename().native() != DEMO_ROOT_NAME) return fail(std::string(DEMO_REFUSAL));
    std::error_code error;
    const fs::file_status status = fs::symlink_status(root, error);
    // A link named like the sandbox may point at anything: removing "it" must
    // never empty the folder it points to.
    if (fs::is_symlink(status)) return fail(fmt::format("{}: {} is a symbolic link", DEMO_REFUSAL, DEMO_ROOT_NAME));
    if (fs::exists(status)) {
        fs::remove_all(root, error);
        if (error) return fail(os_error(error));
    }
    VTL_TRY(make_folder(root));
    for (const DemoSample& sample : demo_samples())
        VTL_TRY(write_aged_file(root, sample.rel, sample.contents, sample.age_days));
    for (const std::string_view folder : demo_destination_folders()) {
        auto made = open_folder_inside(root, root / fs::path(folder), MissingFolders::Create);
        if (!made) return fail(os_error(made.error()));
    }
    return {};
}

}  // namespace vantoli

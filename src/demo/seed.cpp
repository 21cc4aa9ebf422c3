/*
 * Rebuilds the sandbox on disk: seed_demo checks that the folder is the sandbox and not a link,
 * empties it, then writes the samples and makes the destination folders. The same list of samples
 * drives both halves, first to tell what may be deleted and then to write, so it is built before
 * clearing. Clearing and writing reach files through folder descriptors. The first failure ends
 * the run and leaves what was done up to then.
 */
#include "demo/seed.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "base/fd_io.h"
#include "core/log.h"
#include "fsops/confined.h"
#include "fsops/trash.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr std::int64_t DAY_SECS = 86'400;

// The vantoli:: is needed: inside this unnamed namespace the two overloads hide the one that takes
// an int.
Error os_error(const std::error_code& code) { return vantoli::os_error(code.value()); }
Error os_error(const Error& error) { return vantoli::os_error(error.sys_errno.value_or(EIO)); }

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Whether the regular file `name` of the folder open as `dir` holds exactly
// what one of the samples holds: then it is one the demo wrote, wherever its
// passes have moved or renamed it since.
bool holds_a_sample(int dir, const std::string& name, const struct stat& info, const std::vector<DemoSample>& samples) {
    const auto size = static_cast<uint64_t>(info.st_size);
    const bool sized =
        std::ranges::any_of(samples, [&](const DemoSample& sample) { return sample.contents.size() == size; });
    if (!sized) return false;
    OpenedRegularFile file = open_regular_file(name, FinalLink::Refuse, dir);
    // The name could have come to mean another file since the caller looked it up; the same inode
    // and device show that the file opened is the one described. Here as in the other checks,
    // doubt answers false, and clear_folder then sends the entry to the Trash instead of deleting
    // it.
    if (!file.fd || file.status.st_ino != info.st_ino || file.status.st_dev != info.st_dev) return false;
    const auto bytes = read_file_range(file.fd.get(), size, 0, size);
    if (!bytes || bytes->size() != size) return false;
    return std::ranges::any_of(samples, [&](const DemoSample& sample) {
        return sample.contents.size() == size &&
               std::equal(sample.contents.begin(), sample.contents.end(), bytes->begin(), [](auto a, auto b) {
                   return static_cast<unsigned char>(a) == static_cast<unsigned char>(b);
               });
    });
}

// Empties the folder open as `dir` (known as `path`), on the device
// `device`: the samples are removed, and so are the folders once empty; any
// other entry (a file put there from elsewhere, a link, a folder on another
// disk) goes to the Trash whole, never to nothing. Reached through the
// descriptors alone, so a link in the sandbox is never followed out of it.
Result<void> clear_folder(int dir, const fs::path& path, dev_t device, const std::vector<DemoSample>& samples) {
    // A folder that can't be read lists nothing, and is then not removed.
    for (const std::string& name : entry_names(dir)) {
        struct stat info;
        // A link is described itself, not what it points to, so a link to a folder fails the
        // S_ISDIR test and is left to the last branch.
        if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return fail(vantoli::os_error(errno));
        }
        if (S_ISDIR(info.st_mode) && info.st_dev == device) {
            UniqueFd inner(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!inner) return fail(vantoli::os_error(errno));
            VTL_TRY(clear_folder(inner.get(), path / name, device, samples));
            inner.reset();
            // AT_REMOVEDIR takes only an empty folder. If something was added after the listing,
            // the call fails and the reset stops with that error, with the new file still in
            // place.
            if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return fail(vantoli::os_error(errno));
        } else if (S_ISREG(info.st_mode) && holds_a_sample(dir, name, info, samples)) {
            if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return fail(vantoli::os_error(errno));
        } else {
            auto trashed = move_entry_to_trash(dir, name, path / name);
            if (!trashed) return fail(std::move(trashed).error());
            write_log(
                fmt::format("demo: {} was not one of the demo's files and went to the Trash", (path / name).native()));
        }
    }
    return {};
}

}  // namespace

// The code is kept in sys_errno besides the text, so a caller can test it. ENOENT, 2 on Linux,
// reads "No such file or directory (os error 2)".
Error os_error(int code) {
    Error error = Error::message(fmt::format("{} (os error {})", std::strerror(code), code));
    error.sys_errno = code;
    return error;
}

std::vector<DemoSample> demo_samples() {
    // Used twice, for the archive and for the unpacked folder beside it, so that the two hold the
    // same files.
    const std::vector<std::pair<std::string, std::string>> project_assets = {
        {"logo.svg", "<svg/>"}, {"brand.pdf", "brand book"}, {"fonts/Inter.ttf", "font"}};
    // Shared by report.xlsx and report (1).xlsx, which makes the two identical byte for byte.
    const Bytes quarterly = text_bytes("quarterly numbers");

    // Path below the root, contents, age in days. A name may say less than the contents or
    // something else: document and photo.jpg both hold PDF bytes. Contents must come out the same
    // on every call, as a later reset recognises the files by them. After a change to a sample
    // here, a file with the old contents goes to the Trash on the next reset.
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

// No sample is placed in these, so seeding leaves them empty. The views point to string literals
// and stay valid after the return.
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
    // O_NOFOLLOW guards the last component as the folder walk does the ones before it, and O_TRUNC
    // drops the contents of a file already there.
    const int fd =
        ::openat(folder->get(), full.filename().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error(errno));
    std::size_t written = 0;
    // write may take only part of the bytes, or be interrupted by a signal before taking any; the
    // loop goes on from what was written.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may overwrite errno, so the code is saved first.
            const int code = errno;
            ::close(fd);
            return fail(os_error(code));
        }
        written += static_cast<std::size_t>(n);
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Set after the last write, since writing would bring the modification time back to now. The
    // extra hour puts even age 0 in the past: 0 days is 3,600 seconds ago, 18 days is 18 x 86,400
    // + 3,600 = 1,558,800. The access time is left as it is.
    const timespec times[2] = {
        {.tv_sec = 0, .tv_nsec = UTIME_OMIT},
        {.tv_sec = now.tv_sec - (age_days * DAY_SECS + 3'600), .tv_nsec = now.tv_nsec},
    };
    if (::futimens(fd, times) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(os_error(code));
    }
    // Some file systems report a failed write only on close, so its result counts too.
    if (::close(fd) != 0) return fail(os_error(errno));
    return {};
}

Result<void> seed_demo(const fs::path& root) {
    // Comes before anything is touched: with a wrong path passed in, the clearing below would
    // empty that folder.
    if (root.filename().native() != DEMO_ROOT_NAME) return fail(std::string(DEMO_REFUSAL));
    std::error_code error;
    const fs::file_status status = fs::symlink_status(root, error);
    // A link named like the sandbox may point at anything: removing "it" must
    // never empty the folder it points to.
    if (fs::is_symlink(status)) return fail(fmt::format("{}: {} is a symbolic link", DEMO_REFUSAL, DEMO_ROOT_NAME));
    const std::vector<DemoSample> samples = demo_samples();
    if (fs::exists(status)) {
        // Only what the demo wrote is removed: anything else found in the
        // sandbox came from elsewhere and goes to the Trash.
        UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info;
        if (!folder || ::fstat(folder.get(), &info) != 0) return fail(os_error(errno));
        VTL_TRY(clear_folder(folder.get(), root, info.st_dev, samples));
    }
    VTL_TRY(make_folder(root));
    for (const DemoSample& sample : samples)
        VTL_TRY(write_aged_file(root, sample.rel, sample.contents, sample.age_days));
    for (const std::string_view folder : demo_destination_folders()) {
        auto made = open_folder_inside(root, root / fs::path(folder), MissingFolders::Create);
        if (!made) return fail(os_error(made.error()));
    }
    return {};
}

}  // namespace vantoli

#include "core/pass_context.h"

#include "base/time.h"
#include "core/skip_rules.h"

namespace vantoli {

std::filesystem::path archive_month_folder(std::string_view archive_dir, int64_t unix_seconds) {
    return expand_home(archive_dir) / format_local(unix_seconds, "%Y-%m");
}

std::filesystem::path archive_month_folder(const PassContext& context) {
    return archive_month_folder(context.settings.archive_dir.native(), context.now);
}

}  // namespace vantoli

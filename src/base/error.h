// The one error type: a chain of messages, outermost first, plus the facts a
// caller may need to tell failures apart (the system error number, a tag).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoli {

struct [[nodiscard]] Error {
    std::vector<std::string> chain;  // outermost first
    std::optional<int> sys_errno;    // errno of the innermost failure, when it came from the system
    std::string tag;                 // a stable name for failures callers test for ("identical_exists")
    std::string path;                // a path the failure is about, when the tag needs one

    static Error message(std::string text);
    static Error tagged(std::string tag, std::string text);
    // "call: strerror (errno N)"
    static Error from_errno(std::string_view call, int code);
    static Error from_exception(const std::exception& e);

    // Wraps this error in an outer message: "outer: inner".
    Error&& context(std::string outer) &&;
    Error& context(std::string outer) &;

    bool has_tag(std::string_view t) const { return tag == t; }
    // The whole chain joined with ": ".
    std::string full() const;
    // The outermost message alone.
    const std::string& outermost() const;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error::message(std::move(text))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

template <class T>
Result<T> with_context(Result<T> r, std::string outer) {
    if (!r) r.error().context(std::move(outer));
    return r;
}

}  // namespace vantoli

// Unwraps a Result or returns its error from the enclosing function.
#define VTL_TRY(expr)                                                       \
    ({                                                                      \
        auto&& vtl_res_ = (expr);                                           \
        if (!vtl_res_) return std::unexpected(std::move(vtl_res_).error()); \
        std::move(vtl_res_).value();                                        \
    })

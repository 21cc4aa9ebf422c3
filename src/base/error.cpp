/*
 * Builds errors as a list of messages and renders them as one line. The factories each start a
 * chain with one message, context puts an outer one in front while keeping the tag and error
 * number, and full joins the result front to back.
 */
#include "base/error.h"

#include <fmt/format.h>

#include <cstring>
#include <exception>

namespace vantoli {

Error Error::message(std::string text) {
    Error e;
    e.chain.push_back(std::move(text));
    return e;
}

Error Error::tagged(std::string tag, std::string text) {
    Error e = message(std::move(text));
    e.tag = std::move(tag);
    return e;
}

Error Error::from_errno(std::string_view call, int code) {
    char buf[256];
    // The GNU form of strerror_r returns the text, which may lie outside buf, so the returned
    // pointer is what gets formatted.
    const char* text = strerror_r(code, buf, sizeof buf);
    Error e;
    if (call.empty())
        e.chain.push_back(fmt::format("{} (os error {})", text, code));
    else
        e.chain.push_back(fmt::format("{}: {} (os error {})", call, text, code));
    e.sys_errno = code;
    return e;
}

Error Error::from_exception(const std::exception& ex) { return message(ex.what()); }

Error&& Error::context(std::string outer) && {
    chain.insert(chain.begin(), std::move(outer));
    return std::move(*this);
}

Error& Error::context(std::string outer) & {
    chain.insert(chain.begin(), std::move(outer));
    return *this;
}

std::string Error::full() const {
    std::string out;
    for (const auto& m : chain) {
        if (!out.empty()) out += ": ";
        out += m;
    }
    return out;
}

const std::string& Error::outermost() const {
    static const std::string empty;
    return chain.empty() ? empty : chain.front();
}

}  // namespace vantoli

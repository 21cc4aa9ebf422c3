// One 64-bit number for many values, for telling in memory whether what
// something was worked out from is still the same (never stored, never a
// digest of file contents: base/hashing.h gives those).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantoli {

// One number for many values, the order of `add` calls counting; the
// entries of an unordered container are added with `add_unordered`, which
// gives the same number whatever order the container holds them in.
class ValuePrint {
public:
    ValuePrint& add(uint64_t value) {
        m_value = (m_value ^ value) * 0x9e3779b97f4a7c15ULL;
        m_value ^= m_value >> 29;
        return *this;
    }
    ValuePrint& add(std::string_view text) { return add(text.size()).add(std::hash<std::string_view>{}(text)); }
    ValuePrint& add(const std::string& text) { return add(std::string_view(text)); }
    ValuePrint& add(const std::filesystem::path& path) { return add(std::string_view(path.native())); }
    ValuePrint& add(bool value) { return add(uint64_t(value ? 1 : 2)); }
    ValuePrint& add(int64_t value) { return add(static_cast<uint64_t>(value)); }
    template <class A, class B>
    ValuePrint& add(const std::pair<A, B>& pair) {
        return add(pair.first).add(pair.second);
    }
    template <class T>
    ValuePrint& add(const std::optional<T>& value) {
        return value ? add(true).add(*value) : add(false);
    }
    template <class Range>
    ValuePrint& add_each(const Range& values) {
        add(uint64_t(std::ranges::distance(values)));
        for (const auto& value : values) add(value);
        return *this;
    }
    // `each(ValuePrint&, entry)` adds one entry.
    template <class Container, class Each>
    ValuePrint& add_unordered(const Container& entries, Each each) {
        uint64_t sum = 0;
        for (const auto& entry : entries) {
            ValuePrint one;
            each(one, entry);
            sum += one.value();
        }
        return add(uint64_t(entries.size())).add(sum);
    }
    uint64_t value() const { return m_value; }

private:
    uint64_t m_value = 0xcbf29ce484222325ULL;
};

}  // namespace vantoli

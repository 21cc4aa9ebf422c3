// What earlier passes worked out about a file, kept by path for as long as
// what it was worked out from is unchanged, so that a pass over files it has
// seen before does not read or reckon them again. The pass owns its memos
// (understand/analysis_memory.h) and hands them to the analysis.
//
// Memory follows the files the passes see: each pass starts with
// start_pass(), and an entry that the pass before it neither found nor kept
// is dropped then. Nothing is dropped during a pass, so a home of any size
// is remembered whole from one pass to the next.
//
// An entry is kept as bytes, field by field (each kept type has an encode
// and a decode; understand/memo_codecs.h), in one mapped run of bytes per
// memo: not a few small heap chunks per entry spread among everything else a
// pass allocates, which would keep the heap's pages from going back to the
// system after it. The texts that many entries repeat (reasons, categories,
// destinations) are kept once per memo in its pool. After a pass, compact()
// copies the entries that are still wanted into fresh mappings of just their
// size, with a pool of just the texts they use, once the bytes of entries
// replaced or dropped are a sizeable share of all: a pass over a few files
// leaves the others where they are, and its cost follows what it changed.
//
// A path is kept as two independent 64-bit hashes of its text rather than the
// text itself. Two paths would have to agree in both to share an entry, and
// even then an answer is only given back when the inputs it was worked out
// from are equal (their bytes are compared).
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/mapped_bytes.h"
#include "base/text_pool.h"

namespace vantoli {

// Writes a kept value as bytes. Equal values give equal bytes and unequal
// ones unequal bytes, which is how a memo compares inputs. Without a pool
// (the inputs) a shared text is written out like any other.
class MemoWriter {
public:
    explicit MemoWriter(std::string& out, TextPool* pool = nullptr) : m_out(out), m_pool(pool) {}
    void number(uint64_t value);
    void signed_number(int64_t value);
    void text(std::string_view value);
    void shared_text(std::string_view value);

private:
    std::string& m_out;
    TextPool* m_pool;
};

// Reads what a MemoWriter with the same pool (or none) wrote.
class MemoReader {
public:
    explicit MemoReader(std::string_view bytes, const TextPool* pool = nullptr) : m_bytes(bytes), m_pool(pool) {}
    uint64_t number();
    int64_t signed_number();
    std::string text();
    std::string shared_text();
    bool at_end() const { return m_at >= m_bytes.size(); }

private:
    std::string_view m_bytes;
    size_t m_at = 0;
    const TextPool* m_pool;
};

// The encodings of the plain types; the analysis's own records have theirs
// in understand/memo_codecs.h.
template <std::integral T>
void encode(MemoWriter& out, T value) {
    if constexpr (std::is_signed_v<T>)
        out.signed_number(value);
    else
        out.number(value);
}
template <std::integral T>
void decode(MemoReader& in, T& value) {
    if constexpr (std::is_signed_v<T>)
        value = static_cast<T>(in.signed_number());
    else
        value = static_cast<T>(in.number());
}
template <class T>
requires std::is_enum_v<T>
void encode(MemoWriter& out, T value) { encode(out, std::to_underlying(value)); }
template <class T>
requires std::is_enum_v<T>
void decode(MemoReader& in, T& value) {
    std::underlying_type_t<T> underlying{};
    decode(in, underlying);
    value = static_cast<T>(underlying);
}
inline void encode(MemoWriter& out, const std::string& value) { out.text(value); }
inline void decode(MemoReader& in, std::string& value) { value = in.text(); }
template <class T>
void encode(MemoWriter& out, const std::optional<T>& value) {
    out.number(value.has_value());
    if (value) encode(out, *value);
}
template <class T>
void decode(MemoReader& in, std::optional<T>& value) {
    value.reset();
    if (in.number() == 0) return;
    decode(in, value.emplace());
}
template <class T>
void encode(MemoWriter& out, const std::vector<T>& values) {
    out.number(values.size());
    for (const T& value : values) encode(out, value);
}
template <class T>
void decode(MemoReader& in, std::vector<T>& values) {
    values.clear();
    for (uint64_t n = in.number(); n > 0 && !in.at_end(); --n) decode(in, values.emplace_back());
}

// The entries of one memo as bytes, with no type of its own: the part of
// PathMemo that needs none. Not safe to share between threads by itself.
class MemoTable {
public:
    using Key = TextKey;

    // The bytes of the answer kept for `key` from these very inputs, which
    // counts as a use in `pass`; valid until the table is next changed.
    std::optional<std::string_view> find(const Key& key, std::string_view inputs, uint32_t pass);
    void keep(const Key& key, std::string_view inputs, std::string_view answer, uint32_t pass);
    // Drops the entries last found or kept before the pass before `pass`;
    // how many.
    size_t drop_unused(uint32_t pass);
    size_t size() const { return m_live; }
    TextPool& pool() { return m_pool; }
    const TextPool& pool() const { return m_pool; }
    // Calls `each` with every entry's key, inputs and answer.
    void for_each(const std::function<void(const Key&, std::string_view inputs, std::string_view answer)>& each) const;

    // Writes an answer again, read with the first pool, with the second.
    using Recode = std::function<void(std::string_view answer, const TextPool& from, TextPool& to, std::string& out)>;
    // Copies the entries into fresh mappings of their size (see above).
    void compact(const Recode& recode);
    // Whether the bytes of entries replaced or dropped are at least a quarter
    // of the records': copying the others then costs at most three times
    // the bytes given back, so compacting whenever it holds costs a constant
    // share of what the passes kept.
    bool worth_compacting() const { return m_garbage > 0 && m_garbage * 4 >= m_records.size(); }

private:
    size_t slot_count() const { return m_slots.size() / sizeof(uint64_t); }
    uint64_t slot(size_t index) const;
    void set_slot(size_t index, uint64_t value);
    // The slot holding `key`, or where it would go.
    size_t probe(const Key& key) const;
    void rehash(size_t count);
    size_t append_record(const Key& key, uint32_t used_in, std::string_view inputs, std::string_view answer);

    MappedBytes m_records;  // each: key, last pass used, sizes of inputs and answer, inputs, answer
    MappedBytes m_slots;    // open addressing by key: record offset + 2; 1 for a dropped entry, 0 when free
    TextPool m_pool;
    size_t m_live = 0;
    size_t m_occupied = 0;  // live and dropped slots
    size_t m_garbage = 0;   // bytes of records replaced or dropped
};

// `Inputs` is everything the answer depends on; an entry whose inputs differ
// is worked out again. Both have an encode, and `Answer` a decode. Safe to
// share between threads.
template <class Inputs, class Answer>
class PathMemo {
public:
    PathMemo() = default;
    PathMemo(const PathMemo&) = delete;
    PathMemo& operator=(const PathMemo&) = delete;

    // Called by the organizing pass as it starts, before any analysis of it.
    void start_pass() { m_pass_number.fetch_add(1, std::memory_order_relaxed); }

    std::optional<Answer> find(std::string_view path, const Inputs& inputs) {
        const MemoTable::Key key = text_key(path);
        std::string& bytes = scratch();
        bytes.clear();
        MemoWriter inputs_out(bytes);
        encode(inputs_out, inputs);
        std::lock_guard lock(m_guard);
        const auto answer = m_table.find(key, bytes, catch_up());
        if (!answer) return std::nullopt;
        MemoReader in(*answer, &m_table.pool());
        std::optional<Answer> found(std::in_place);
        decode(in, *found);
        return found;
    }

    void keep(std::string_view path, const Inputs& inputs, const Answer& answer) {
        const MemoTable::Key key = text_key(path);
        std::string& bytes = scratch();
        bytes.clear();
        MemoWriter inputs_out(bytes);
        encode(inputs_out, inputs);
        const size_t inputs_size = bytes.size();
        std::lock_guard lock(m_guard);
        const uint32_t pass = catch_up();
        MemoWriter answer_out(bytes, &m_table.pool());
        encode(answer_out, answer);
        ++m_kept;
        const std::string_view written(bytes);
        m_table.keep(key, written.substr(0, inputs_size), written.substr(inputs_size), pass);
    }

    size_t size() const {
        std::lock_guard lock(m_guard);
        return m_table.size();
    }

    // How many answers were kept so far: a pass that found every answer it
    // asked for kept none.
    uint64_t kept_count() const {
        std::lock_guard lock(m_guard);
        return m_kept;
    }

    // Hands `write` the bytes of every entry, its answer without the pool,
    // a piece at a time, for restore().
    void save(const std::function<void(std::string_view)>& write) const {
        std::lock_guard lock(m_guard);
        std::string bytes;
        MemoWriter out(bytes);
        out.number(m_table.size());
        write(bytes);
        std::string plain;
        m_table.for_each([&](const MemoTable::Key& key, std::string_view inputs, std::string_view answer) {
            plain.clear();
            recode(answer, &m_table.pool(), nullptr, plain);
            bytes.clear();
            out.number(key.first);
            out.number(key.second);
            out.text(inputs);
            out.text(plain);
            write(bytes);
        });
    }

    // Keeps what save() wrote as if the pass under way had kept it.
    void restore(MemoReader& in) {
        std::lock_guard lock(m_guard);
        const uint32_t pass = catch_up();
        const uint64_t count = in.number();
        std::string pooled;
        for (uint64_t i = 0; i < count && !in.at_end(); ++i) {
            MemoTable::Key key;
            key.first = in.number();
            key.second = in.number();
            const std::string inputs = in.text();
            pooled.clear();
            recode(in.text(), nullptr, &m_table.pool(), pooled);
            m_table.keep(key, inputs, pooled, pass);
        }
    }

    // Copies the entries into fresh memory (see above) once enough of it is
    // held by entries replaced or dropped; else they lie where they were.
    void compact() {
        std::lock_guard lock(m_guard);
        if (!m_table.worth_compacting()) return;
        ++m_compactions;
        m_table.compact([](std::string_view answer, const TextPool& from, TextPool& to, std::string& out) {
            recode(answer, &from, &to, out);
        });
    }

    // How many times compact() copied the entries.
    uint64_t compactions() const {
        std::lock_guard lock(m_guard);
        return m_compactions;
    }

private:
    // Writes an answer read with the pool `from` again with the pool `to`
    // (either none: its shared texts written out whole) after `out`.
    static void recode(std::string_view answer, const TextPool* from, TextPool* to, std::string& out) {
        MemoReader in(answer, from);
        Answer value{};
        decode(in, value);
        MemoWriter again(out, to);
        encode(again, value);
    }

    // Where a thread writes the entry it looks up or keeps.
    static std::string& scratch() {
        thread_local std::string bytes;
        return bytes;
    }

    // The first use in a new pass drops what the previous pass did not use;
    // answers the current pass.
    uint32_t catch_up() {
        const auto pass = static_cast<uint32_t>(m_pass_number.load(std::memory_order_relaxed));
        if (pass == m_pass) return pass;
        m_table.drop_unused(pass);
        m_pass = pass;
        return pass;
    }

    std::atomic<uint64_t> m_pass_number{0};
    mutable std::mutex m_guard;
    MemoTable m_table;
    uint32_t m_pass = 0;
    uint64_t m_kept = 0;
    uint64_t m_compactions = 0;
};

}  // namespace vantoli

/*
 * Packs numbers and texts into bytes and reads them back, and keeps entries made of such bytes in
 * an open-addressing hash table. A lookup goes from key to slot to record, and gives the answer
 * only when the stored input bytes equal the ones asked with. Records are appended and then stay
 * put, with only their pass number rewritten in place. Replacing or dropping an entry just adds
 * its size to m_garbage, until compact() copies the live entries and the texts they use into a
 * fresh table.
 */
#include "understand/path_memo.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

namespace vantoli {

namespace {

// Numbers are written seven bits a byte, the lowest first, the top bit set
// on every byte but the last: most of what a memo keeps is small.
void put_number(std::string& out, uint64_t value) {
    // 300 becomes two bytes: its low seven bits 0x2c with the top bit set, 0xac, then 300 >> 7 =
    // 2.
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

uint64_t get_number(std::string_view bytes, size_t& at) {
    uint64_t value = 0;
    // Bytes that end early give the number read so far, and the shift limit stops after ten bytes,
    // the most a 64-bit value takes.
    for (unsigned shift = 0; at < bytes.size() && shift < 64; shift += 7) {
        const auto byte = static_cast<uint8_t>(bytes[at++]);
        value |= uint64_t{byte & 0x7fu} << shift;
        if ((byte & 0x80) == 0) break;
    }
    return value;
}

template <class T>
T load(const MappedBytes& bytes, size_t at) {
    T value;
    // Copied rather than read through a cast pointer: records lie back to back without padding, so
    // a field may start at any offset.
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

template <class T>
void store(MappedBytes& bytes, size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// A record: the key's two hashes, the pass that last used it, the sizes of
// its inputs and its answer, then both.
constexpr size_t USED_IN_AT = 16;
constexpr size_t INPUTS_SIZE_AT = 20;
constexpr size_t ANSWER_SIZE_AT = 24;
constexpr size_t RECORD_HEADER = 28;

// Both markers are below FIRST_RECORD, so one comparison tells a live slot from the rest. The
// record at offset 100 is stored as 102.
constexpr uint64_t FREE = 0;
constexpr uint64_t DROPPED = 1;
constexpr uint64_t FIRST_RECORD = 2;  // a slot's value for the record at offset 0

constexpr size_t FEWEST_SLOTS = 16;

// Slots for `entries` at most half full.
size_t slots_for(size_t entries) { return std::bit_ceil(std::max(FEWEST_SLOTS, entries * 2)); }

}  // namespace

void MemoWriter::number(uint64_t value) { put_number(m_out, value); }

void MemoWriter::signed_number(int64_t value) {
    // Zigzag: small magnitudes of either sign stay short.
    const auto bits = static_cast<uint64_t>(value);
    // 0, -1, 1, -2 become 0, 1, 2, 3.
    number((bits << 1) ^ (value < 0 ? ~uint64_t{0} : 0));
}

void MemoWriter::text(std::string_view value) {
    number(value.size());
    m_out.append(value);
}

void MemoWriter::shared_text(std::string_view value) {
    if (m_pool)
        number(m_pool->intern(value));
    else
        text(value);
}

uint64_t MemoReader::number() { return get_number(m_bytes, m_at); }

int64_t MemoReader::signed_number() {
    const uint64_t bits = number();
    // The low bit is the sign: the second term is all ones when it is set and zero when not, so 3
    // gives 1 with every bit flipped, which is -2.
    return static_cast<int64_t>((bits >> 1) ^ (~(bits & 1) + 1));
}

std::string MemoReader::text() {
    const uint64_t size = number();
    // substr throws when it starts past the end and clips a size that is too long, so a cut-off
    // input gives a shorter text.
    const std::string_view value = m_bytes.substr(std::min(m_at, m_bytes.size()), size);
    m_at += value.size();
    return std::string(value);
}

std::string MemoReader::shared_text() {
    // The bytes don't tell a pool number from a written-out text, so the reader must have a pool
    // exactly when the writer had one.
    if (!m_pool) return text();
    return std::string(m_pool->text(number()));
}

uint64_t MemoTable::slot(size_t index) const { return load<uint64_t>(m_slots, index * sizeof(uint64_t)); }

void MemoTable::set_slot(size_t index, uint64_t value) { store<uint64_t>(m_slots, index * sizeof(uint64_t), value); }

size_t MemoTable::probe(const Key& key) const {
    // The mask works as a modulo only because the slot count is a power of two. The loop ends only
    // at the key or a free slot, so the table must have slots and never fill up; keep() sees to
    // both.
    const size_t mask = slot_count() - 1;
    std::optional<size_t> dropped;
    for (size_t index = key.first & mask;; index = (index + 1) & mask) {
        const uint64_t value = slot(index);
        if (value == FREE) return dropped.value_or(index);
        if (value == DROPPED) {
            // The first dropped slot is where a new key may go, but the search runs on, since the
            // key itself may lie further along.
            if (!dropped) dropped = index;
            continue;
        }
        const size_t at = value - FIRST_RECORD;
        if (load<uint64_t>(m_records, at) == key.first && load<uint64_t>(m_records, at + 8) == key.second) return index;
    }
}

std::optional<std::string_view> MemoTable::find(const Key& key, std::string_view inputs, uint32_t pass) {
    // Also covers a table that has no slots yet, which probe() can't search.
    if (m_live == 0) return std::nullopt;
    const uint64_t value = slot(probe(key));
    if (value < FIRST_RECORD) return std::nullopt;
    const size_t at = value - FIRST_RECORD;
    const auto inputs_size = load<uint32_t>(m_records, at + INPUTS_SIZE_AT);
    if (m_records.view(at + RECORD_HEADER, inputs_size) != inputs) return std::nullopt;
    // Marks the entry as used, so that drop_unused() spares it in the next pass. Differing inputs
    // return before this and don't count as a use.
    store<uint32_t>(m_records, at + USED_IN_AT, pass);
    return m_records.view(at + RECORD_HEADER + inputs_size, load<uint32_t>(m_records, at + ANSWER_SIZE_AT));
}

size_t MemoTable::append_record(const Key& key, uint32_t used_in, std::string_view inputs, std::string_view answer) {
    char header[RECORD_HEADER];
    const auto inputs_size = static_cast<uint32_t>(inputs.size());
    const auto answer_size = static_cast<uint32_t>(answer.size());
    std::memcpy(header, &key.first, 8);
    std::memcpy(header + 8, &key.second, 8);
    std::memcpy(header + USED_IN_AT, &used_in, 4);
    std::memcpy(header + INPUTS_SIZE_AT, &inputs_size, 4);
    std::memcpy(header + ANSWER_SIZE_AT, &answer_size, 4);
    const size_t at = m_records.append(std::string_view(header, RECORD_HEADER));
    m_records.append(inputs);
    m_records.append(answer);
    return at;
}

void MemoTable::keep(const Key& key, std::string_view inputs, std::string_view answer, uint32_t pass) {
    // Must come before probe(), as a rehash moves slots. Dropped slots count towards the 70%
    // limit, but the new size follows the live entries: 16 slots with 11 occupied and 3 live are
    // rebuilt at 16, with 11 live at 32.
    if ((m_occupied + 1) * 10 > slot_count() * 7) rehash(slots_for(m_live + 1));
    const size_t index = probe(key);
    const uint64_t before = slot(index);
    const size_t at = append_record(key, pass, inputs, answer);
    if (before >= FIRST_RECORD) {
        const size_t old = before - FIRST_RECORD;
        m_garbage += RECORD_HEADER + load<uint32_t>(m_records, old + INPUTS_SIZE_AT) +
                     load<uint32_t>(m_records, old + ANSWER_SIZE_AT);
    } else {
        ++m_live;
        // A dropped slot used again is already counted in m_occupied.
        if (before == FREE) ++m_occupied;
    }
    set_slot(index, at + FIRST_RECORD);
}

size_t MemoTable::drop_unused(uint32_t pass) {
    size_t dropped = 0;
    for (size_t index = 0; index < slot_count(); ++index) {
        const uint64_t value = slot(index);
        if (value < FIRST_RECORD) continue;
        const size_t at = value - FIRST_RECORD;
        // In pass 7 an entry used in pass 6 stays and one used in pass 5 goes. The sum is made in
        // 64 bits so that the largest pass number doesn't wrap to 0.
        if (uint64_t{load<uint32_t>(m_records, at + USED_IN_AT)} + 1 >= pass) continue;
        m_garbage += RECORD_HEADER + load<uint32_t>(m_records, at + INPUTS_SIZE_AT) +
                     load<uint32_t>(m_records, at + ANSWER_SIZE_AT);
        // Not FREE: that would end the probe for keys placed beyond this slot. For the same reason
        // m_occupied stays as it is.
        set_slot(index, DROPPED);
        --m_live;
        ++dropped;
    }
    return dropped;
}

void MemoTable::rehash(size_t count) {
    MappedBytes slots;
    // The new slots have to read as zero, that is FREE, for the placing below to work.
    slots.resize(count * sizeof(uint64_t));
    for (size_t index = 0; index < slot_count(); ++index) {
        const uint64_t value = slot(index);
        if (value < FIRST_RECORD) continue;
        // Records don't move, so the slot values are carried over unchanged. Live keys differ from
        // one another, so the first free slot will do without comparing keys.
        size_t to = load<uint64_t>(m_records, value - FIRST_RECORD) & (count - 1);
        while (load<uint64_t>(slots, to * sizeof(uint64_t)) != FREE) to = (to + 1) & (count - 1);
        store<uint64_t>(slots, to * sizeof(uint64_t), value);
    }
    m_slots = std::move(slots);
    // Dropped slots were left behind, so only live ones are occupied now.
    m_occupied = m_live;
}

void MemoTable::for_each(
    const std::function<void(const Key&, std::string_view inputs, std::string_view answer)>& each) const {
    for (size_t index = 0; index < slot_count(); ++index) {
        const uint64_t value = slot(index);
        if (value < FIRST_RECORD) continue;
        const size_t at = value - FIRST_RECORD;
        const auto inputs_size = load<uint32_t>(m_records, at + INPUTS_SIZE_AT);
        each(Key{load<uint64_t>(m_records, at), load<uint64_t>(m_records, at + 8)},
             m_records.view(at + RECORD_HEADER, inputs_size),
             m_records.view(at + RECORD_HEADER + inputs_size, load<uint32_t>(m_records, at + ANSWER_SIZE_AT)));
    }
}

void MemoTable::compact(const Recode& recode) {
    MemoTable fresh;
    fresh.m_records.reserve(m_records.size() - m_garbage);
    // Sized for all the live entries at no more than half full, so the loop can place them without
    // a rehash.
    fresh.m_slots.resize(slots_for(m_live) * sizeof(uint64_t));
    std::string answer;
    for (size_t index = 0; index < slot_count(); ++index) {
        const uint64_t value = slot(index);
        if (value < FIRST_RECORD) continue;
        const size_t at = value - FIRST_RECORD;
        const Key key{load<uint64_t>(m_records, at), load<uint64_t>(m_records, at + 8)};
        const auto inputs_size = load<uint32_t>(m_records, at + INPUTS_SIZE_AT);
        answer.clear();
        // Pool numbers in the old answer mean nothing in the fresh pool, so the answer is written
        // anew; this also leaves behind texts that no live entry uses.
        recode(m_records.view(at + RECORD_HEADER + inputs_size, load<uint32_t>(m_records, at + ANSWER_SIZE_AT)), m_pool,
               fresh.m_pool, answer);
        // The old pass number goes along, so being copied doesn't count as a use.
        const size_t fresh_at = fresh.append_record(key, load<uint32_t>(m_records, at + USED_IN_AT),
                                                    m_records.view(at + RECORD_HEADER, inputs_size), answer);
        fresh.set_slot(fresh.probe(key), fresh_at + FIRST_RECORD);
        ++fresh.m_live;
    }
    fresh.m_occupied = fresh.m_live;
    fresh.m_records.shrink_to_fit();
    fresh.m_pool.shrink_to_fit();
    *this = std::move(fresh);
}

}  // namespace vantoli

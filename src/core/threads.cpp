/*
 * Starts named threads, reports an exception that escapes their work as a crash, and limits how
 * many threads of a group compute at once. A spawned thread enters run_named, which sets the name
 * before the work runs so that the report can carry it. The name and the held turn are
 * thread-local, which is how a Waiting deep inside the work finds the Turn made further up the
 * same thread.
 */
#include "core/threads.h"

#include <cxxabi.h>
#include <fmt/format.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/crash_report.h"

namespace vantoli {
namespace {

// Plain storage rather than std::string: the crash handler reads it from a
// signal handler, where a thread_local with a constructor could run code.
constexpr size_t NAME_CAPACITY = 64;
thread_local char t_name[NAME_CAPACITY];
thread_local size_t t_name_length = 0;

// The turn the calling thread holds, if any.
thread_local ComputeTurns::Turn* t_turn = nullptr;

// The longest prefix of `text` of at most `limit` bytes that does not end
// inside a UTF-8 sequence.
size_t utf8_prefix(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text.size();
    // With a limit of 15 and a two-byte letter at bytes 14 and 15, text[15] is a continuation
    // byte, so n steps back to 14 and the whole letter is left out.
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

void run_named(const std::string& name, std::move_only_function<void()>& work) {
    set_current_thread_name(name);
    CrashSignalStack signal_stack;
    try {
        work();
    } catch (abi::__forced_unwind&) {
        throw;  // thread cancellation must unwind
    } catch (...) {
        const std::string message = failure_message(std::current_exception());
        std::fprintf(stderr, "thread '%s' stopped: %s\n", name.c_str(), message.c_str());
        report_crash(current_thread_name(), message, "");
    }
}

}  // namespace

unsigned usable_cores() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    // hardware_concurrency may return 0 when the count is not known.
    return std::max(1u, std::thread::hardware_concurrency());
}

void set_current_thread_name(std::string_view name) noexcept {
    // No terminator is written, and a shorter name leaves the tail of a longer one behind, so
    // t_name is read only up to t_name_length.
    t_name_length = utf8_prefix(name, NAME_CAPACITY - 1);
    std::memcpy(t_name, name.data(), t_name_length);
    char kernel_name[16];
    const size_t n = utf8_prefix(name, sizeof kernel_name - 1);
    std::memcpy(kernel_name, name.data(), n);
    kernel_name[n] = '\0';
    pthread_setname_np(pthread_self(), kernel_name);
}

std::string_view current_thread_name() noexcept {
    if (t_name_length > 0) return {t_name, t_name_length};
    if (gettid() == getpid()) return "main";
    return "unnamed";
}

Result<std::thread> spawn_named_thread(std::string name, std::move_only_function<void()> work) {
    try {
        return std::thread([name = std::move(name), work = std::move(work)]() mutable { run_named(name, work); });
    } catch (const std::system_error& e) {
        return fail(Error::from_exception(e).context("Could not start a thread"));
    }
}

void ComputeTurns::take() {
    std::unique_lock lock(m_mutex);
    m_freed.wait(lock, [&] { return m_free > 0; });
    --m_free;
}

void ComputeTurns::give_back() {
    {
        std::lock_guard lock(m_mutex);
        ++m_free;
    }
    m_freed.notify_one();
}

// The outer turn is remembered so that the destructor can make it current again; a nested Turn
// takes one more from its group and may block.
ComputeTurns::Turn::Turn(ComputeTurns& turns) : m_turns(turns), m_outer(t_turn) {
    m_turns.take();
    t_turn = this;
}

ComputeTurns::Turn::~Turn() {
    t_turn = m_outer;
    m_turns.give_back();
}

ComputeTurns::Waiting::Waiting() : m_held(t_turn) {
    if (m_held) m_held->m_turns.give_back();
    // Cleared so that a Waiting nested in this one finds no turn and does not give the same one
    // back twice.
    t_turn = nullptr;
}

ComputeTurns::Waiting::~Waiting() {
    // Blocks until a turn is free, so leaving the scope can take a while.
    if (m_held) m_held->m_turns.take();
    t_turn = m_held;
}

}  // namespace vantoli

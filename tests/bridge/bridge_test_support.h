// Pieces shared by the tests of the loopback bridge: a small page packed the
// way the build packs the real one, and a reader of one event stream.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bridge/assets.h"
#include "embed_assets/asset_packing.h"

namespace vantoli::testing {

using namespace std::chrono_literals;
inline constexpr auto DEADLINE = 20s;

inline const std::string INDEX_HTML = "<!doctype html><script>window.booted=true</script><div id=\"root\"></div>";
inline const std::string APP_JS = "console.log('vantoli');\n";

// A small page packed the way the build packs the real one.
struct TestAssets {
    std::string index = embed::compress_brotli(INDEX_HTML);
    std::string app = embed::compress_brotli(APP_JS);
    std::string hashes = embed::csp_hash_source("window.booted=true");
    std::vector<EmbeddedAsset> files;

    TestAssets() {
        const auto bytes = [](const std::string& s) {
            return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size());
        };
        files = {{"/index.html", "text/html; charset=utf-8", bytes(index), INDEX_HTML.size()},
                 {"/assets/index.js", "text/javascript; charset=utf-8", bytes(app), APP_JS.size()}};
    }
    EmbeddedAssets table() const { return {files, hashes}; }
};

// Collects what an event stream delivers, on its own thread.
class EventStreamReader {
public:
    EventStreamReader(int port, std::string target, httplib::Headers headers = {}) : m_client("127.0.0.1", port) {
        m_client.set_read_timeout(DEADLINE);
        m_thread = std::thread([this, target = std::move(target), headers = std::move(headers)] {
            auto result = m_client.Get(target, headers, [&](const char* data, size_t length) {
                std::lock_guard lock(m_mutex);
                m_text.append(data, length);
                m_changed.notify_all();
                return !m_cancel;
            });
            std::lock_guard lock(m_mutex);
            m_status = result ? result->status : -1;
            m_finished = true;
            m_changed.notify_all();
        });
    }
    ~EventStreamReader() {
        {
            std::lock_guard lock(m_mutex);
            m_cancel = true;
        }
        m_client.stop();  // ends a read that is waiting for the next event
        m_thread.join();
    }

    // Waits until the received text contains `piece`; returns everything received.
    std::string wait_for_text(std::string_view piece) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, DEADLINE, [&] { return m_text.find(piece) != std::string::npos || m_finished; });
        return m_text;
    }
    // Waits until the server ends the stream; returns the status.
    int wait_for_end() {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, DEADLINE, [&] { return m_finished; });
        return m_finished ? m_status : 0;
    }

private:
    httplib::Client m_client;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_text;
    bool m_finished = false;
    bool m_cancel = false;
    int m_status = 0;
};

}  // namespace vantoli::testing

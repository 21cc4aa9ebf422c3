// A loopback HTTPS server for the service tests, with a throwaway CA made by
// the openssl command at test time: the client verifies it as it would the
// real service, through the CA file the test config names.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantoli::testing {

// Makes `folder`/ca.pem and a server key and certificate for 127.0.0.1
// signed by it; false when openssl failed.
bool make_test_ca(const std::filesystem::path& folder);

class HttpsFake {
public:
    struct Seen {
        std::string method, path, body, content_type;
    };

    // Serves on 127.0.0.1 with a certificate from a CA made in `folder`.
    explicit HttpsFake(const std::filesystem::path& folder);
    ~HttpsFake();

    bool running() const { return m_port > 0; }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(m_port); }
    std::filesystem::path ca_file() const { return m_folder / "ca.pem"; }
    httplib::SSLServer& server() { return *m_server; }

    // What was asked, in order. Handlers added through `on` record it.
    std::vector<Seen> seen() const;
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    void on_get(const std::string& pattern, Handler handler);
    void on_post(const std::string& pattern, Handler handler);

private:
    void record(const httplib::Request& request);

    std::filesystem::path m_folder;
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

}  // namespace vantoli::testing

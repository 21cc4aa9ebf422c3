/*
 * Makes a certificate authority and a server certificate with openssl, then serves HTTPS on a free
 * loopback port from a thread of its own. Requests come in on the server's threads while a test
 * may be reading what was asked, so the list of them is touched only under m_mutex.
 */
#include "service/https_fake.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>

#include "platform/file_manager_menu.h"

namespace vantoli::testing {
namespace fs = std::filesystem;

bool make_test_ca(const fs::path& folder) {
    const auto in = [&](const char* name) { return shell_quote((folder / name).native()); };
    {
        // The block closes the stream, so the extension text is on disk before openssl reads it.
        std::ofstream ext(folder / "server.ext");
        ext << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    }
    const std::string commands = fmt::format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout {ca_key} -out {ca} "
        "-days 2 -subj '/CN=Vantoli test CA' -addext basicConstraints=critical,CA:TRUE "
        "-addext keyUsage=critical,keyCertSign,cRLSign && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout {key} -out {csr} "
        "-subj '/CN=127.0.0.1' && "
        "openssl x509 -req -in {csr} -CA {ca} -CAkey {ca_key} -CAcreateserial -out {cert} -days 2 -extfile {ext}",
        fmt::arg("ca_key", in("ca.key")), fmt::arg("ca", in("ca.pem")), fmt::arg("key", in("server.key")),
        fmt::arg("csr", in("server.csr")), fmt::arg("cert", in("server.pem")), fmt::arg("ext", in("server.ext")));
    // The brackets silence all three commands, not the last alone.
    return std::system(("(" + commands + ") >/dev/null 2>&1").c_str()) == 0;
}

// An early return leaves m_port at 0 or below, so running() answers false. Binding comes before
// the thread starts, so the port is known when the constructor returns.
HttpsFake::HttpsFake(const fs::path& folder) : m_folder(folder) {
    if (!make_test_ca(folder)) return;
    m_server = std::make_unique<httplib::SSLServer>((folder / "server.pem").c_str(), (folder / "server.key").c_str());
    if (!m_server->is_valid()) return;
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) return;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
}

HttpsFake::~HttpsFake() {
    // The thread stays in its listening loop until stop, so joining first would hang. After a
    // failed start there may be no server or no thread.
    if (m_server) m_server->stop();
    if (m_thread.joinable()) m_thread.join();
}

std::vector<HttpsFake::Seen> HttpsFake::seen() const {
    std::lock_guard lock(m_mutex);
    return m_seen;
}

void HttpsFake::record(const httplib::Request& request) {
    std::lock_guard lock(m_mutex);
    m_seen.push_back({request.method, request.path, request.body, request.get_header_value("Content-Type")});
}

// The request is recorded before the handler runs, so it is already listed when the client gets
// its answer.
void HttpsFake::on_get(const std::string& pattern, Handler handler) {
    m_server->Get(pattern, [this, handler](const httplib::Request& request, httplib::Response& response) {
        record(request);
        handler(request, response);
    });
}

void HttpsFake::on_post(const std::string& pattern, Handler handler) {
    m_server->Post(pattern, [this, handler](const httplib::Request& request, httplib::Response& response) {
        record(request);
        handler(request, response);
    });
}

}  // namespace vantoli::testing

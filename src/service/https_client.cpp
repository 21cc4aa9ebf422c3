/*
 * Sends one blocking HTTPS request through a libcurl that is loaded at run time, and names the
 * standard phrase for a status code. The first request loads the library and fills a table of
 * function pointers; every call to libcurl goes through that table. While a transfer runs, libcurl
 * hands each piece of the body to on_data, which enforces the size limit and either collects the
 * bytes or passes them to the caller's function. Afterwards https_request turns the outcome into
 * an answer or into an error whose tag tells the kinds of failure apart.
 */
#include "service/https_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>

#include "base/loadable_module.h"

namespace vantoli {
namespace {

// libcurl brings Kerberos, LDAP, SSH and a second TLS library along; a
// program that never checks for updates or sends a report maps none of them.
// The library is loaded by the first transfer.
struct CurlApi {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) setopt = nullptr;
    decltype(&::curl_easy_perform) perform = nullptr;
    decltype(&::curl_easy_getinfo) getinfo = nullptr;
    decltype(&::curl_easy_cleanup) cleanup = nullptr;
    decltype(&::curl_easy_strerror) strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

Result<CurlApi> load_curl() {
    auto library = SystemLibrary::open("libcurl.so.4");
    if (!library) return fail(library.error().context("the HTTPS client could not be loaded"));
    CurlApi api;
    library->bind(api.global_init, "curl_global_init");
    library->bind(api.easy_init, "curl_easy_init");
    library->bind(api.setopt, "curl_easy_setopt");
    library->bind(api.perform, "curl_easy_perform");
    library->bind(api.getinfo, "curl_easy_getinfo");
    library->bind(api.cleanup, "curl_easy_cleanup");
    library->bind(api.strerror, "curl_easy_strerror");
    library->bind(api.slist_append, "curl_slist_append");
    library->bind(api.slist_free_all, "curl_slist_free_all");
    // One check after all the binds, so a half-filled table is never handed out and no caller has
    // to test a pointer for null.
    if (!library->complete()) return fail("the installed libcurl lacks a function the HTTPS client needs");
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("the HTTPS client could not be set up");
    return api;
}

// Loaded once; every later transfer gets the same table or the same error.
const Result<CurlApi>& curl_api() {
    // The language runs a static's initializer once even when several threads arrive together, so
    // curl_global_init is not entered twice at the same time. A failure is kept as well:
    // installing libcurl later helps only after a restart.
    static const Result<CurlApi> loaded = load_curl();
    return loaded;
}

// The state on_data needs for one request. It lives on the stack of https_request and borrows the
// request and the handle, which works because perform returns only when the last callback is done.
struct Transfer {
    const CurlApi* curl_api;
    const HttpsRequest* request;
    CURL* curl;
    std::string body;
    std::uint64_t received = 0;
    bool too_large = false;
};

// The write callback: libcurl goes on only if the whole length is returned. Any other count ends
// the transfer with a write error, so returning 0 is the way to abort.
size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    const CurlApi& api = *transfer->curl_api;
    // libcurl reports -1 when the server announced no length; `total` then stays empty and only
    // the running count can reach the limit.
    curl_off_t announced = -1;
    api.getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    std::optional<std::uint64_t> total;
    if (announced >= 0) total = static_cast<std::uint64_t>(announced);
    // Whatever the server sends is held in memory: past the limit the
    // transfer ends, and an announced length past it ends it at once.
    transfer->received += length;
    const std::uint64_t limit = transfer->request->max_bytes;
    // A body of exactly the limit passes. With a limit of 1000, chunks of 600 and 400 are accepted
    // and one more byte ends the transfer; an announced 1001 ends it at the first chunk.
    if (transfer->received > limit || (total && *total > limit)) {
        // The flag lets https_request tell this abort from one the caller's function asked for, as
        // libcurl reports the same write error for both.
        transfer->too_large = true;
        return 0;
    }
    if (!transfer->request->on_chunk) {
        transfer->body.append(data, length);
        return length;
    }
    // A body that is an error page is not the download: keep it for the caller.
    long status = 0;
    api.getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return length;
    return transfer->request->on_chunk(std::string_view(data, length), total) ? length : 0;
}

}  // namespace

Result<HttpsAnswer> https_request(const HttpsRequest& request) {
    const Result<CurlApi>& loaded = curl_api();
    if (!loaded) return std::unexpected(Error::tagged("transport", loaded.error().full()));
    const CurlApi& api = *loaded;

    CURL* curl = api.easy_init();
    if (curl == nullptr) return fail("the HTTP client could not be created");
    Transfer transfer{.curl_api = &api, .request = &request, .curl = curl, .body = {}};
    // libcurl writes its detailed error text here during the transfer. The buffer is ours, so it
    // can still be read after the handle is cleaned up.
    char message[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;

    // setopt takes variadic arguments, so numbers must have the exact type libcurl reads: long for
    // most options (hence the L suffixes) and curl_off_t for the _LARGE ones.
    api.setopt(curl, CURLOPT_URL, request.url.c_str());
    api.setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    api.setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    api.setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    api.setopt(curl, CURLOPT_MAXREDIRS, 5L);
    api.setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    api.setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // A given file replaces libcurl's default set of certificate authorities for this request; an
    // empty path keeps the default.
    if (!request.ca_file.empty()) api.setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
    // Keeps libcurl from using signals for its time-outs, which would be a hazard in a program
    // with several threads.
    api.setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Every request ends in time, however slowly the server trickles.
    api.setopt(curl, CURLOPT_TIMEOUT, std::max(request.timeout_seconds, 1L));
    api.setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    // These two matter only for requests allowed to run longer than a minute: the 30-second
    // default ends the transfer earlier. A stalled transfer is reported as a time-out too.
    api.setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    api.setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    // Lets libcurl stop on an announced length before any of the body arrives. A limit of 0 means
    // no limit to libcurl, but on_data still refuses the first byte then.
    api.setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
    api.setopt(curl, CURLOPT_USERAGENT, "Vantoli");
    api.setopt(curl, CURLOPT_ERRORBUFFER, message);
    api.setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    api.setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (request.post) {
        headers = api.slist_append(headers, "Content-Type: application/json");
        api.setopt(curl, CURLOPT_HTTPHEADER, headers);
        // libcurl keeps this pointer and does not copy the text, so the request must stay
        // unchanged until perform returns. The explicit size lets the body hold zero bytes.
        api.setopt(curl, CURLOPT_POSTFIELDS, request.post_json.data());
        api.setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_json.size()));
    }

    const CURLcode code = api.perform(curl);
    // Stays 0 when the connection failed before any response arrived.
    long status = 0;
    api.getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The list may be freed only after the transfer, which reads it. For a GET it is null, which
    // libcurl accepts.
    api.slist_free_all(headers);
    api.cleanup(curl);
    // Tested before the general failure: an abort from on_data comes back as a plain write error
    // and would otherwise be tagged "transport".
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return std::unexpected(
            Error::tagged("too_large", fmt::format("the server's answer is longer than {} bytes", request.max_bytes)));
    if (code != CURLE_OK) {
        std::string text = message[0] != '\0' ? std::string(message) : std::string(api.strerror(code));
        // "partial" means the connection closed before the announced length had arrived. An abort
        // by the caller's own function falls under "transport".
        const char* tag = code == CURLE_PARTIAL_FILE         ? "partial"
                          : code == CURLE_OPERATION_TIMEDOUT ? "timeout"
                                                             : "transport";
        return std::unexpected(Error::tagged(tag, std::move(text)));
    }
    // A 404 or 500 also ends here: to libcurl a completed exchange is a success whatever its
    // status, so callers must check the status themselves.
    return HttpsAnswer{.status = status, .body = std::move(transfer.body)};
}

std::string status_text(long status) {
    struct Phrase {
        long code;
        const char* text;
    };
    static constexpr Phrase PHRASES[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const Phrase& phrase : PHRASES)
        if (phrase.code == status) return fmt::format("{} {}", status, phrase.text);
    // Also reached for 0, the status when there was no response: "0 <unknown status code>".
    return fmt::format("{} <unknown status code>", status);
}

}  // namespace vantoli

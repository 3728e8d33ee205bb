/*
 * Fetches one https body into memory with libcurl. https_get sets up an easy handle, then
 * curl_easy_perform calls on_body for each chunk. on_body refuses non-200 answers and bodies over
 * the cap, appends the data and reports progress. The Transfer on https_get's stack is shared with
 * the callback through CURLOPT_WRITEDATA, and a refusal it records outranks libcurl's own error
 * code. announce_start fires the started callback once, either at the first chunk or after a
 * successful empty body.
 */
#include "https_fetch.hpp"

#include <curl/curl.h>

#include <mutex>

namespace vellomar::shell::updater {

namespace {

// State shared between https_get and on_body; it lives on https_get's stack and stays alive until
// curl_easy_perform returns.
struct Transfer {
    const FetchLimits* limits = nullptr;
    const FetchProgress* progress = nullptr;
    CURL* curl = nullptr;
    Bytes body;
    // Set by announce_start, so the started callback fires at most once even though announce_start
    // is called from two places.
    bool started = false;
    std::string refusal;  // why the write callback stopped the transfer
};

// Reads the announced length from libcurl; an unknown length (-1) or a failed lookup is reported
// as nullopt.
void announce_start(Transfer& t) {
    if (t.started) return;
    t.started = true;
    if (!t.progress->started) return;
    curl_off_t length = -1;
    if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        t.progress->started(static_cast<std::uint64_t>(length));
    else
        t.progress->started(std::nullopt);
}

// libcurl write callback. Any return other than `length` aborts the transfer with
// CURLE_WRITE_ERROR, and `refusal` says why.
std::size_t on_body(char* data, std::size_t, std::size_t length, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    // Checked on every chunk, so the body of an error answer such as a 404 is never appended.
    if (status != 200) {
        t.refusal = "the server answered HTTP " + std::to_string(status);
        return CURL_WRITEFUNC_ERROR;
    }
    // exact_bytes, when set, replaces max_bytes as the cap: with exact 1000 and max 5000, a chunk
    // that would bring the body to 1001 is refused as larger than announced.
    const std::uint64_t limit = t.limits->exact_bytes.value_or(t.limits->max_bytes);
    if (t.body.size() + length > limit) {
        t.refusal = t.limits->exact_bytes ? "the download is larger than announced" : "the answer is too large";
        return CURL_WRITEFUNC_ERROR;
    }
    announce_start(t);
    t.body.insert(t.body.end(), data, data + length);
    if (t.progress->chunk) t.progress->chunk(length);
    return length;
}

}  // namespace

void init_https_fetch() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<Bytes> https_get(const std::string& url, const FetchLimits& limits, const FetchProgress& progress) {
    // Refused before any handle exists; the protocol options below hold redirects to https too.
    if (!url.starts_with("https://")) return make_error("only https addresses are fetched: " + url);
    init_https_fetch();
    CURL* curl = curl_easy_init();
    if (!curl) return make_error("the network library cannot start");
    Transfer t;
    t.limits = &limits;
    t.progress = &progress;
    t.curl = curl;
    const std::uint64_t limit = limits.exact_bytes.value_or(limits.max_bytes);

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // Peer certificate verified, and host value 2 requires the name to match it.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!limits.ca_file.empty()) {
        // Only that file: libcurl would still consult the system's folder of
        // authorities it was built with (CAPATH) and, where the TLS library
        // offers one, the system's native store.
        curl_easy_setopt(curl, CURLOPT_CAINFO, limits.ca_file.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, 0L);
    }
    // Keeps libcurl from using signals for timeouts, which matters because the fetch runs off the
    // main thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(limits.total_timeout.count()));
    // With the next line: fewer than 1024 bytes per second for stall_timeout seconds aborts the
    // transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_timeout.count()));
    // When the server announces a length over the cap, libcurl stops with CURLE_FILESIZE_EXCEEDED;
    // on_body catches bodies that announce none.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    // No compression, so the bytes counted in on_body are the bytes the limits and the announced
    // length refer to.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "identity");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Vellomar-updater");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // Zeroed, so an empty buffer means libcurl wrote no detail and curl_easy_strerror is used
    // instead.
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    // Read before cleanup frees the handle.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);

    // Checked first, because on_body's abort would otherwise surface only as a generic write
    // error.
    if (!t.refusal.empty()) return make_error(t.refusal + ": " + url);
    if (code == CURLE_FILESIZE_EXCEEDED)
        return make_error(
            std::string(limits.exact_bytes ? "the download is larger than announced" : "the answer is too large") +
            ": " + url);
    if (code != CURLE_OK) {
        const std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
        return make_error("cannot fetch " + url + ": " + detail);
    }
    // Covers a non-200 answer with no body, where on_body never ran.
    if (status != 200) return make_error("the server answered HTTP " + std::to_string(status) + ": " + url);
    // Only a short body can get here; a longer one was refused in on_body.
    if (limits.exact_bytes && t.body.size() != *limits.exact_bytes)
        return make_error("the download is shorter than announced: " + url);
    // Reports the start for an empty body; after any chunk this does nothing.
    announce_start(t);
    return std::move(t.body);
}

}  // namespace vellomar::shell::updater

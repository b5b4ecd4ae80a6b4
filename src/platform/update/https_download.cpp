/*
 * Downloads one HTTPS body into memory through libcurl, which is loaded at run time.
 * httpsDownload() takes the function table from curl(), sets up a handle and runs a blocking
 * transfer. Meanwhile libcurl calls collect() to store data and progress() to look for a stop,
 * both working on the same Transfer. The outcome is then judged in a fixed order: cancellation,
 * size, transfer error, status and exact length.
 */
#include "platform/update/https_download.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>

#include "base/error.hpp"

namespace drivlet::platform {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
// A transfer slower than this for this long is stalled.
constexpr long kLowSpeedBytesPerSecond = 1;
constexpr long kLowSpeedSeconds = 60;
constexpr long kMaxRedirects = 5;

// Lives on the stack of httpsDownload() for one blocking transfer; libcurl gets only a pointer to
// it.
struct Transfer {
    std::string body;
    std::size_t limit = 0;
    bool overLimit = false;
    std::stop_token stop;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const std::size_t bytes = size * count;
    // The body never grows past the limit, so this subtraction cannot wrap. With a limit of 100
    // and 90 bytes held, 10 more fit and 11 end the transfer.
    if (bytes > transfer->limit - transfer->body.size()) {
        transfer->overLimit = true;
        return 0;  // ends the transfer with a write error
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// Called at least once a second while a transfer runs, also when no data moves.
int progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which httpsDownload()
    // turns into a CancellationError.
    return static_cast<Transfer*>(context)->stop.stop_requested() ? 1 : 0;
}

// The network library, loaded on the first download rather than with the program: most
// starts never download anything, and loading it with its TLS, name-resolution and compression
// libraries was a good part of every start. Looked up by its stable name (the one a link to
// it would record), through the usual library search; never unloaded.
struct Curl {
    // decltype takes the signatures from the curl header without creating a link-time reference to
    // the library.
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;
    decltype(&curl_easy_perform) easyPerform = nullptr;
    decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&curl_easy_strerror) easyStrerror = nullptr;
};

constexpr const char* kCurlLibrary = "libcurl.so.4";

// The function type is deduced from the table's field, so the untyped address from dlsym gets the
// signature declared there.
template <typename Function>
bool bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// The loaded and initialised library, or null when it cannot be loaded.
const Curl* curl() {
    // A local static is initialised once even when several threads arrive together. A failed load
    // is remembered too: later calls return null without another try.
    static const std::unique_ptr<const Curl> loaded = []() -> std::unique_ptr<const Curl> {
        // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a download.
        void* library = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return nullptr;
        auto functions = std::make_unique<Curl>();
        // The chain stops at the first failure, so the global initialisation runs only after every
        // function was found.
        if (!bind(library, "curl_global_init", functions->globalInit) ||
            !bind(library, "curl_easy_init", functions->easyInit) ||
            !bind(library, "curl_easy_cleanup", functions->easyCleanup) ||
            !bind(library, "curl_easy_setopt", functions->easySetopt) ||
            !bind(library, "curl_easy_perform", functions->easyPerform) ||
            !bind(library, "curl_easy_getinfo", functions->easyGetinfo) ||
            !bind(library, "curl_easy_strerror", functions->easyStrerror) ||
            functions->globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            return nullptr;
        }
        return functions;
    }();
    return loaded.get();
}

}  // namespace

std::string httpsDownload(const HttpsRequest& request, ReleaseUpdateFailure::Code failureCode,
                          std::stop_token stop) {
    const auto fail = [failureCode](const std::string& reason) {
        const char* what = failureCode == ReleaseUpdateFailure::Code::feed
                               ? "The update feed could not be downloaded: "
                               : "The update could not be downloaded: ";
        return ReleaseUpdateFailure(failureCode, what + reason);
    };
    const Curl* const library = curl();
    if (library == nullptr) throw fail("the network library could not be loaded.");
    const auto cleanup = [library](CURL* handle) { library->easyCleanup(handle); };
    std::unique_ptr<CURL, decltype(cleanup)> easy(library->easyInit(), cleanup);
    if (!easy) throw fail("the download could not be prepared.");
    CURL* handle = easy.get();

    Transfer transfer;
    // An exact length takes the place of maxBytes, so a body that is too long is stopped while it
    // arrives.
    transfer.limit = request.exactLength ? *request.exactLength : request.maxBytes;
    transfer.stop = stop;

    library->easySetopt(handle, CURLOPT_URL, request.url.c_str());
    library->easySetopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    library->easySetopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    library->easySetopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    library->easySetopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    library->easySetopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    library->easySetopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.caFile.empty())
        library->easySetopt(handle, CURLOPT_CAINFO, request.caFile.c_str());
    // Keeps libcurl from using signals for its timeouts, since signals affect the whole process
    // and other threads may be running.
    library->easySetopt(handle, CURLOPT_NOSIGNAL, 1L);
    library->easySetopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // The cast drops what is below a millisecond: 2.5 seconds become 2500. To libcurl a 0 would
    // mean no time limit.
    library->easySetopt(handle, CURLOPT_TIMEOUT_MS,
                        static_cast<long>(request.timeoutSeconds * 1000));
    library->easySetopt(handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
    library->easySetopt(handle, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    // Lets libcurl refuse at once when the server announces a larger size; collect() covers bodies
    // whose size is not announced.
    library->easySetopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.limit));
    library->easySetopt(handle, CURLOPT_WRITEFUNCTION, collect);
    library->easySetopt(handle, CURLOPT_WRITEDATA, &transfer);
    // libcurl calls the progress function only with this switched off; otherwise a stop would go
    // unnoticed during the transfer.
    library->easySetopt(handle, CURLOPT_NOPROGRESS, 0L);
    library->easySetopt(handle, CURLOPT_XFERINFOFUNCTION, progress);
    library->easySetopt(handle, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode result = library->easyPerform(handle);
    // A stop that comes after the transfer has completed does not discard the result.
    if (result == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested()) throw CancellationError();
    // Tested before the general error, because collect() ends an overlong body with a write error
    // whose text would hide the real reason.
    if (transfer.overLimit || result == CURLE_FILESIZE_EXCEEDED)
        throw fail(request.exactLength ? "it is longer than the release feed says."
                                       : "it is too large.");
    if (result != CURLE_OK) {
        throw fail(std::string(library->easyStrerror(result)) + " (error " +
                   std::to_string(static_cast<int>(result)) + ").");
    }
    long status = 0;
    library->easyGetinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // An answer such as 404 still counts as CURLE_OK, since libcurl was not told to fail on HTTP
    // errors.
    if (status != 200)
        throw fail("the server answered with status " + std::to_string(status) + ".");
    // Longer bodies were already refused above, so a difference here means missing bytes.
    if (request.exactLength && transfer.body.size() != *request.exactLength)
        throw fail("it is shorter than the release feed says.");
    // A member is not moved on return by itself; std::move spares a copy of the whole body.
    return std::move(transfer.body);
}

}  // namespace drivlet::platform

#include "platform/update/https_download.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/error.hpp"

namespace drivlet::platform {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
// A transfer slower than this for this long is stalled.
constexpr long kLowSpeedBytesPerSecond = 1;
constexpr long kLowSpeedSeconds = 60;
constexpr long kMaxRedirects = 5;

struct Transfer {
    std::string body;
    std::size_t limit = 0;
    bool overLimit = false;
    std::stop_token stop;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const std::size_t bytes = size * count;
    if (bytes > transfer->limit - transfer->body.size()) {
        transfer->overLimit = true;
        return 0;  // ends the transfer with a write error
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// Called at least once a second while a transfer runs, also when no data moves.
int progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(context)->stop.stop_requested() ? 1 : 0;
}

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

std::string httpsDownload(const HttpsRequest& request, ReleaseUpdateFailure::Code failureCode,
                          std::stop_token stop) {
    initialiseOnce();
    const auto fail = [failureCode](const std::string& reason) {
        const char* what = failureCode == ReleaseUpdateFailure::Code::feed
                               ? "The update feed could not be downloaded: "
                               : "The update could not be downloaded: ";
        return ReleaseUpdateFailure(failureCode, what + reason);
    };
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) throw fail("the download could not be prepared.");
    CURL* handle = easy.get();

    Transfer transfer;
    transfer.limit = request.exactLength ? *request.exactLength : request.maxBytes;
    transfer.stop = stop;

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, request.caFile.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutSeconds * 1000));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.limit));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode result = curl_easy_perform(handle);
    if (result == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested()) throw CancellationError();
    if (transfer.overLimit || result == CURLE_FILESIZE_EXCEEDED)
        throw fail(request.exactLength ? "it is longer than the release feed says."
                                       : "it is too large.");
    if (result != CURLE_OK) {
        throw fail(std::string(curl_easy_strerror(result)) + " (error " +
                   std::to_string(static_cast<int>(result)) + ").");
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200)
        throw fail("the server answered with status " + std::to_string(status) + ".");
    if (request.exactLength && transfer.body.size() != *request.exactLength)
        throw fail("it is shorter than the release feed says.");
    return std::move(transfer.body);
}

}  // namespace drivlet::platform

#pragma once
// The daemon's two protocol calls: the string layer of prepareDirectories (request shape, the
// name rules, duplicates under a case-, diacritic- and width-insensitive comparison) in front of
// the folder worker, and reportVersion. One instance serves every connection; calls may run
// concurrently, and the worker, with what it keeps of the base between requests, serves one at
// a time.

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/json.hpp"
#include "helpers/folder/account_folder_count.hpp"
#include "helpers/folder/made_folder_record.hpp"
#include "platform/service/peer_credentials.hpp"

namespace drivlet {

struct FolderHelperFailure {
    std::int64_t code = 0;
    std::string message;
    friend bool operator==(const FolderHelperFailure&, const FolderHelperFailure&) = default;
};

// The information dictionary embedded in the daemon (CFBundleIdentifier, CFBundleName,
// CFBundleVersion, LSMinimumSystemVersion).
json::Json folderHelperInfoDictionary();

struct FolderServiceSettings {
    std::string basePath = "/Volumes";
    // Where the record of the folders made is kept (made_folder_record.hpp).
    std::string recordFolder = kMadeFolderRecordFolder;
    uid_t requiredOwner = 0;
    uid_t firstRegularUid;
    json::Json infoDictionary = folderHelperInfoDictionary();

    FolderServiceSettings();
};

class FolderService {
  public:
    explicit FolderService(FolderServiceSettings settings = {});

    // `names` is the request's argument (absent when the request carried none); `caller` is the
    // connection's peer when it passed the caller check, else absent. Absent result: success.
    std::optional<FolderHelperFailure> prepareDirectories(
        const json::Json* names, const std::optional<platform::PeerCredentials>& caller) const;

    // (version, protocol number): ("unverified", 0) for an unverified caller.
    std::pair<std::string, std::int64_t> reportVersion(bool callerVerified) const;

    // Answers one request line's object; absent when the request is malformed (no reply is sent
    // and the connection is closed).
    std::optional<json::Json> respond(const json::Json& request,
                                      const std::optional<platform::PeerCredentials>& caller) const;

  private:
    FolderServiceSettings settings_;
    mutable std::mutex workerMutex_;
    // What the worker knows of the base between requests, under workerMutex_.
    mutable BaseFolderTally tally_;
};

}  // namespace drivlet

/*
 * Turns a parsed request into its reply. respond() picks the call by the method name; for folders,
 * prepareDirectories() checks the whole list of names before it takes the lock, runs the worker
 * and records what was made, and its failure, if there is one, becomes the error object of the
 * reply. The settings stay as they were at construction, so the tally is the only member that
 * changes between requests, and the lock covers both its use and the writing of the record.
 */
#include "helpers/folder/folder_service.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/text.hpp"
#include "helpers/folder/create_mount_folders.hpp"
#include "helpers/folder/folder_helper_protocol.hpp"
#include "platform/facts/login_defs.hpp"

namespace drivlet {

namespace {

FolderHelperFailure failure(std::int64_t code, std::string_view message) {
    return {code, std::string(message)};
}

}  // namespace

json::Json folderHelperInfoDictionary() {
    return json::Json{{"CFBundleIdentifier", kFolderHelperBundleIdentifier},
                      {"CFBundleName", kFolderHelperBundleName},
                      {"CFBundleVersion", kFolderHelperBundleVersion},
                      {"LSMinimumSystemVersion", kFolderHelperMinimumSystemVersion}};
}

// firstRegularUid has no default of its own: it is read from the platform each time settings are
// constructed, and kept from then on.
FolderServiceSettings::FolderServiceSettings() : firstRegularUid(platform::firstRegularUserId()) {}

FolderService::FolderService(FolderServiceSettings settings) : settings_(std::move(settings)) {}

std::optional<FolderHelperFailure> FolderService::prepareDirectories(
    const json::Json* names, const std::optional<platform::PeerCredentials>& caller) const {
    // Checked before the names, so an unverified caller gets code 1 whatever its request holds.
    if (!caller) return failure(1, folder_messages::unverifiedAccount);
    if (names == nullptr || !names->is_array() || names->empty() ||
        names->size() > kFolderHelperMaximumNames)
        return failure(2, folder_messages::invalidRequest);

    std::vector<std::string> folded;  // comparison forms of the accepted names
    std::vector<std::string> accepted;
    for (const auto& element : *names) {
        if (!element.is_string()) return failure(2, folder_messages::invalidRequest);
        const auto& name = element.get_ref<const std::string&>();
        // Case, diacritics and width are ignored when looking for duplicates.
        const bool valid = text::isValidUtf8(name);
        // Text that is not UTF-8 is never normalised or folded; its empty key is not stored
        // either, since the name is refused below.
        const std::string key = valid ? text::searchFolded(text::nfc(name)) : std::string();
        bool duplicate = false;
        for (const auto& earlier : folded) duplicate = duplicate || earlier == key;
        // The limit is in bytes, not letters: 127 two-byte letters (254 bytes) pass, 128 of them
        // (256 bytes) do not.
        if (!valid || name.empty() || name.size() > 255)
            return failure(2, folder_messages::invalidOrDuplicateName);
        // A NUL byte is a control character, so every name accepted here has its C string.
        if (text::containsControlCharacters(name) || duplicate)
            return failure(2, folder_messages::invalidOrDuplicateName);
        // The key serves only the comparison with later names; the folder gets the spelling that
        // was sent.
        folded.push_back(key);
        accepted.push_back(name);
    }

    // These pointers borrow from the strings in accepted, which must not change or grow until the
    // worker has returned.
    std::vector<const char*> pointers;
    pointers.reserve(accepted.size());
    for (const auto& name : accepted) pointers.push_back(name.c_str());
    // One request at a time looks for existing names and creates its folders, so that two
    // requests for canonically equal names cannot both find them absent.
    const std::lock_guard lock(workerMutex_);
    // Counts a run from the first name and holds after a failure too: if the third of three
    // folders fails, made is 2 and the first two are still recorded. That is why the record is
    // written before result is looked at.
    std::size_t made = 0;
    const int result = createMountFolders(settings_.basePath.c_str(), settings_.requiredOwner,
                                          pointers.data(), pointers.size(), caller->uid,
                                          caller->gid, settings_.firstRegularUid, &made, &tally_);
    // A folder that could not be recorded stays with its user: uninstalling leaves it, which
    // loses nothing. The journal says why.
    if (const int recorded =
            recordMadeFolders(settings_.recordFolder, settings_.requiredOwner,
                              {accepted.begin(), accepted.begin() + static_cast<long>(made)});
        recorded != 0) {
        std::fprintf(stderr, "Could not record the mount folders made in %s: %s\n",
                     settings_.recordFolder.c_str(), std::strerror(recorded));
    }
    if (result == 0) return std::nullopt;
    if (result == EEXIST) return failure(EEXIST, folder_messages::alreadyExists);
    if (result == EDQUOT) return failure(EDQUOT, folder_messages::tooManyFolders);
    // Any other errno keeps its number as the code and shares this one message; EACCES for the
    // base, for example, arrives here.
    return failure(result, folder_messages::couldNotPrepare);
}

std::pair<std::string, std::int64_t> FolderService::reportVersion(bool callerVerified) const {
    if (!callerVerified) return {"unverified", 0};
    const auto& info = settings_.infoDictionary;
    if (info.is_object()) {
        const auto found = info.find("CFBundleVersion");
        if (found != info.end() && found->is_string())
            return {found->get<std::string>(), kFolderHelperProtocolNumber};
    }
    // A missing or non-string version still comes with the real protocol number, unlike the 0
    // given to an unverified caller.
    return {"unknown", kFolderHelperProtocolNumber};
}

std::optional<json::Json> FolderService::respond(
    const json::Json& request, const std::optional<platform::PeerCredentials>& caller) const {
    if (!request.is_object()) return std::nullopt;
    const auto method = request.find(folder_wire::method);
    if (method == request.end() || !method->is_string()) return std::nullopt;
    const auto& name = method->get_ref<const std::string&>();
    if (name == folder_wire::reportVersion) {
        const auto [version, protocolNumber] = reportVersion(caller.has_value());
        return json::Json{{folder_wire::version, version},
                          {folder_wire::protocolNumber, protocolNumber}};
    }
    if (name == folder_wire::prepareDirectories) {
        const auto names = request.find(folder_wire::names);
        // Missing names go on as a null pointer, so the caller is answered with a failure instead
        // of having the connection closed without a reply.
        const auto result = prepareDirectories(names == request.end() ? nullptr : &*names, caller);
        // Success is an error key that holds null, so every reply to this method carries the key.
        if (!result) return json::Json{{folder_wire::error, nullptr}};
        return json::Json{{folder_wire::error,
                           {{folder_wire::domain, kFolderHelperErrorDomain},
                            {folder_wire::code, result->code},
                            {folder_wire::message, result->message}}}};
    }
    return std::nullopt;
}

}  // namespace drivlet

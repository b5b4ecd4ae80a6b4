#pragma once
// One update on its way into the bundle. It lives in a private folder beside the bundle,
//   <parent>/.<bundle name>.update-XXXXXX/  holding  archive  and  bundle/
// so that the final swap is two renames within one file system. The folder and everything in
// it go when the object goes, whatever happened; the installed bundle is touched only by
// install().

#include <memory>
#include <string>
#include <string_view>

namespace drivlet::platform {

class StagedUpdate {
  public:
    // Creates the folder beside `bundlePath`. Throws ReleaseUpdateFailure (unpack).
    explicit StagedUpdate(std::string bundlePath);
    ~StagedUpdate();
    StagedUpdate(const StagedUpdate&) = delete;
    StagedUpdate& operator=(const StagedUpdate&) = delete;

    const std::string& folder() const { return folder_; }
    const std::string& bundlePath() const { return bundlePath_; }
    const std::string& version() const { return version_; }

    // Unpacks the verified archive into the empty staging bundle with /usr/bin/tar and checks
    // that the result is a bundle of `version`: a real Contents/MacOS folder holding an
    // executable "Drivlet" and a Contents/Info.plist whose CFBundleShortVersionString is
    // `version`. Throws ReleaseUpdateFailure (unpack).
    void unpack(std::string_view archive, const std::string& version);

    // Moves the installed bundle aside, moves the staged one into its place and removes the old
    // one. When the second move fails the old bundle is moved back. Throws ReleaseUpdateFailure
    // (installation); the installed bundle is then as it was.
    void install();

  private:
    std::string bundlePath_;
    std::string folder_;
    std::string version_;
    bool installed_ = false;
};

}  // namespace drivlet::platform

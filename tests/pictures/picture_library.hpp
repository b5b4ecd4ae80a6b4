/*
 * Builds the test data in two stages: the member initialisers make the named shares, then the
 * constructor adjusts some of them, copies them into the lists, and fills the credential store and
 * the model from those lists. Tests reach the same objects through the fixture's members, so a
 * script given to the diagnostics or processes acts on what the model was handed. The destructor
 * undoes this in a fixed order, running Qt's events between its steps, and puts the process's
 * locale and time zone back.
 */
#pragma once
// The one library every picture shows: a dozen shares on three servers in three groups, four of
// them mounted and one with a connection issue, in an app model over the test host's inert
// services (library file in a temporary folder) on the Qt main executor. The model is never
// started, so the mount records and errors set here stay as set; the inspector's services are
// the scripted ones of the inspector's own tests, answering at once.

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "library/library_repository.hpp"
#include "library/library_validation.hpp"
#include "model/app_model.hpp"
#include "model/test_host_services.hpp"
#include "mount/folders/disabled_mount_folder_helper_manager.hpp"
#include "pictures/picture_checks.hpp"
#include "platform/settings/user_defaults.hpp"
#include "reconnect/system_reconnect_clock.hpp"
#include "support/in_memory_credential_store.hpp"
#include "support/temporary_folder.hpp"
#include "ui/common/qt/qt_main_executor.hpp"
#include "ui/share/share_inspector_doubles.hpp"

namespace drivlet::testing {

// The folder is the name with spaces turned into hyphens, so "Video Edits" gives "Video-Edits",
// and an empty name gives an empty folder. Each call draws a new id, so two calls with the same
// arguments make two different shares.
inline Share pictureShare(const std::string& name, const std::string& server,
                          const std::string& user = "alice") {
    std::string folder = name;
    std::replace(folder.begin(), folder.end(), ' ', '-');
    return Share(Uuid::random(), name, server, folder, user, folder, false);
}

// The path comes from the same rule the library uses for the share, so the record matches the
// share's own place. The counter lives as long as the process: the first records read "0:70",
// "0:71" and so on, and no two share a number.
inline MountRecord mountedAtItsPath(const Share& share) {
    static int next = 70;
    return MountRecord{share.server, share.shareName, share.username,
                       LibraryValidation::requestedPath(share), "0:" + std::to_string(next++)};
}

class PictureLibrary : public ::testing::Test {
  protected:
    // The locale and zone are process-wide, so both are saved in the initialiser list, before the
    // body replaces them.
    PictureLibrary()
        : previousLocale_(icu::Locale::getDefault()),
          previousZone_(icu::TimeZone::createDefault()) {
        // Dates in the inspector read the same on every machine.
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));

        // These changes must come before the lists are filled: the lists hold copies, and a later
        // change to a named share would not reach them.
        public_.connectAs = ShareConnectAs::guest;
        public_.username = "guest";
        backups.autoReconnect = true;
        media.autoReconnect = true;
        teamDocs.finderName = "Team Documents";
        shares = {media, photos,   music,   videoEdits, documents, projects,
                  scans, teamDocs, backups, archive,    public_,   home};
        // Groups refer to shares by id, which the copies keep. Public and Home are in no group, so
        // ten of the twelve shares are grouped.
        groups = {{Uuid::random(), "Home Server", {media.id, photos.id, music.id, videoEdits.id}},
                  {Uuid::random(), "Office", {documents.id, projects.id, scans.id, teamDocs.id}},
                  {Uuid::random(), "Archives", {backups.id, archive.id}}};
        // Public was made a guest share above, so it gets no password here.
        for (const Share& share : shares)
            if (share.connectAs != ShareConnectAs::guest) credentials->passwords[share.id] = "pw";

        AppModel::Services s;
        s.repository = std::make_shared<LibraryRepository>(folder / "library.json", credentials);
        s.mounts = std::make_shared<TestHostMounts>();
        s.discovery = std::make_shared<DisabledShareDiscovery>();
        s.clock = std::make_shared<SystemReconnectClock>();
        s.serverPinger = std::make_shared<DisabledServerPinger>();
        s.mountFolderHelper = MountFolderHelperController::create(
            executor, std::make_shared<DisabledMountFolderHelperManager>(),
            std::make_shared<platform::MemoryUserDefaults>());
        s.diagnostics = diagnostics;
        s.processInspector = processes;
        s.activity = activity;
        model = AppModel::make(executor, std::move(s));

        model->library.set(LibraryDocument(shares, groups));
        std::set<Uuid> withPasswords;
        // Taken from the store itself, so the ids the model knows and the passwords stored cannot
        // disagree.
        for (const auto& [id, password] : credentials->passwords) withPasswords.insert(id);
        model->passwordIDs.set(withPasswords);
        model->mountRecords.set({mountedAtItsPath(media), mountedAtItsPath(photos),
                                 mountedAtItsPath(documents), mountedAtItsPath(public_)});
        model->operationErrors.set({{backups.id, issue}});
        model->isLoading.set(false);
    }

    // The scripted services let go first, so that the wait after stop() can end. That wait gives
    // up after pumpUntil's default five seconds, and teardown then goes on regardless. Events are
    // run once more before the model is dropped and again after, while the executor still exists.
    ~PictureLibrary() override {
        diagnostics->letGo();
        processes->letGo();
        pumpFor(50);
        model->stop();
        pumpUntil([&] { return diagnostics->waiting() == 0 && processes->waiting() == 0; });
        pumpFor(50);
        model.reset();
        pumpFor(20);
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(previousLocale_, status);
        // ICU takes ownership of the zone, hence release(): a pointer kept here would delete it a
        // second time.
        icu::TimeZone::adoptDefault(previousZone_.release());
    }

    // Every share and group name, for the window that lists them all.
    std::vector<std::string> allNames() const {
        // Twelve share names, then three group names. Team Docs is listed by its name, not by its
        // finderName.
        std::vector<std::string> names;
        for (const Share& share : shares) names.push_back(share.name);
        for (const ShareGroup& group : groups) names.push_back(group.name);
        return names;
    }

    const std::string issue = "The server did not answer in time.";
    Share media = pictureShare("Media", "nas.local");
    Share photos = pictureShare("Photos", "nas.local");
    Share music = pictureShare("Music", "nas.local");
    Share videoEdits = pictureShare("Video Edits", "nas.local");
    Share documents = pictureShare("Documents", "office-files", "alice.m");
    Share projects = pictureShare("Projects", "office-files", "alice.m");
    Share scans = pictureShare("Scans", "office-files", "alice.m");
    Share teamDocs = pictureShare("Team Docs", "office-files", "alice.m");
    Share backups = pictureShare("Backups", "backup.local", "backup");
    Share archive = pictureShare("Archive", "backup.local", "backup");
    Share public_ = pictureShare("Public", "nas.local");
    Share home = pictureShare("Home", "nas.local");
    std::vector<Share> shares;
    std::vector<ShareGroup> groups;

    // Members are destroyed in reverse order, so the folder and the executor outlast the services
    // declared below them.
    TemporaryFolder folder{"drivlet-pictures"};
    QtMainExecutor executor;
    std::shared_ptr<InMemoryCredentialStore> credentials =
        std::make_shared<InMemoryCredentialStore>();
    std::shared_ptr<ScriptedDiagnostics> diagnostics = std::make_shared<ScriptedDiagnostics>();
    std::shared_ptr<ScriptedProcesses> processes = std::make_shared<ScriptedProcesses>();
    std::shared_ptr<ScriptedActivity> activity = std::make_shared<ScriptedActivity>();
    std::shared_ptr<AppModel> model;

  private:
    const icu::Locale previousLocale_;
    std::unique_ptr<icu::TimeZone> previousZone_;
};

}  // namespace drivlet::testing

#pragma once
// The state of the "Advanced · SMB" settings tab and its three operations against the SMB
// preferences store. Lives on the main thread; the view redraws from the published fields.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/smb/smb_preferences.hpp"
#include "app/smb/smb_preferences_snapshot.hpp"
#include "app/smb/smb_preferences_store.hpp"
#include "base/published.hpp"
#include "base/task.hpp"

namespace drivlet {

// What the tab shows for the model's current state (the rows that come and go, and the
// buttons' enabling).
struct SMBSettingsPresentation {
    std::optional<std::string> sourceLine;
    bool showsOverrideNote = false;
    std::optional<std::string> errorText;  // with its "Reload" button
    bool applyEnabled = false;
    bool restoreEnabled = false;

    friend bool operator==(const SMBSettingsPresentation&,
                           const SMBSettingsPresentation&) = default;
};

// The tab's first line: where this account's settings are saved, `userFile` written with "~"
// for the home folder when it lies in `home`, e.g. "These settings are saved for this account in
// ~/.config/drivlet/nsmb.conf.".
std::string smbSettingsLocationText(std::string_view userFile,
                                    const std::optional<std::string>& home);

class SMBSettingsModel : public std::enable_shared_from_this<SMBSettingsModel> {
  public:
    static constexpr std::string_view kUnavailableText =
        "SMB settings are unavailable in this session.";

    // `store` is absent where the session has none (the test host).
    static std::shared_ptr<SMBSettingsModel> create(std::shared_ptr<SMBPreferencesStore> store);

    Published<std::optional<SMBPreferencesSnapshot>> snapshot;
    Published<SMBPreferences> draft;
    Published<std::optional<std::string>> error;
    Published<bool> isWorking{false};

    const std::shared_ptr<SMBPreferencesStore>& store() const { return store_; }

    bool canApply() const;
    SMBSettingsPresentation presentation() const;
    static std::string_view sourceName(SMBPreferenceSource source);

    // Main-thread tasks; each ends without throwing, its outcome shows in the fields above.
    Task<void> load();
    Task<void> apply();
    Task<void> restorePrevious();

  private:
    explicit SMBSettingsModel(std::shared_ptr<SMBPreferencesStore> store);

    enum class Operation { load, apply, restorePrevious };
    // The model is held only between the waits, so that a closed tab's model can go.
    static Task<void> run(std::weak_ptr<SMBSettingsModel> weakModel, Operation kind);

    const std::shared_ptr<SMBPreferencesStore> store_;
};

}  // namespace drivlet

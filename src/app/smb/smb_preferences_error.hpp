#pragma once
// The one error of the SMB client settings: the configuration document and its store.

#include <string_view>

#include "base/error.hpp"

namespace drivlet {

class SMBPreferencesError : public Error {
  public:
    enum class Case {
        unsupportedEncoding,
        malformed,
        duplicateSection,
        duplicateKey,
        unsafeFile,
        conflict,
        unreadableGlobal,
        backupFailed,
        writeFailed,
        noPreviousSettings,
    };

    explicit SMBPreferencesError(Case errorCase);

    Case errorCase() const { return case_; }
    static std::string_view descriptionOf(Case errorCase);

    friend bool operator==(const SMBPreferencesError& a, const SMBPreferencesError& b) {
        return a.case_ == b.case_;
    }

  private:
    Case case_;
};

}  // namespace drivlet

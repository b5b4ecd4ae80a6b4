#pragma once
// Which share the inspector sheet shows, and the section it opens on.

#include "base/uuid.hpp"

namespace drivlet::ui {

// The inspector's sections: connection details, recent activity, the applications holding
// files open on the share.
enum class InspectorSection { connection, activity, apps };

struct InspectorSelection {
    Uuid id;  // the share; also the selection's identity
    InspectorSection section = InspectorSection::connection;

    const Uuid& identity() const { return id; }
    friend bool operator==(const InspectorSelection&, const InspectorSelection&) = default;
};

}  // namespace drivlet::ui

#pragma once
// What holds a share identity in the operation coordinator.

namespace drivlet {

enum class MountOperationKind {
    manualMount,     // the user's mount
    automaticMount,  // an automatic reconnection attempt
    normalUnmount,   // an unmount; obtained only from a barrier
    forceUnmount,
    connectionTest,  // library edits, and the editor's connection test and browsing
};

}  // namespace drivlet

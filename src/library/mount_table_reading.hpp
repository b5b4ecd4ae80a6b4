#pragma once
// The system mount table as its users hold it: every mounted file system as a plain row, and
// the SMB rows as mount records. The live reader is SystemMountTable; tests script their own.

#include <string>
#include <vector>

#include "library/mount_record.hpp"

namespace drivlet {

// One mounted file system, as the kernel reports it.
struct MountTableEntry {
    std::string path;        // the mount point
    std::string source;      // for SMB: "//" [user "@"] host "/" share
    std::string type;        // "smbfs" for SMB mounts, the file-system type otherwise
    std::string identifier;  // the file-system identifier, two numbers joined by ":"
    // Another account's mount: the kernel records it as another user's (or, for an SMB mount,
    // records no owner at all). It still occupies its folder, but it is never this account's
    // volume.
    bool otherAccount = false;

    friend bool operator==(const MountTableEntry&, const MountTableEntry&) = default;
};

class MountTableReading {
  public:
    virtual ~MountTableReading() = default;

    // Every row of the mount table in the kernel's order. Throws PondrixError when the table
    // cannot be read. Never cached: each call reads afresh.
    virtual std::vector<MountTableEntry> entries() = 0;

    // This account's SMB rows as mount records, in table order (MountIdentity::smbMounts of
    // entries()).
    virtual std::vector<MountRecord> smbMounts() = 0;

    // The mount points of this account's user-space volumes whose server is gone: the kernel
    // keeps them, but every access to them fails. entries() and smbMounts() leave them out, so
    // whatever mounts at one of these folders detaches the dead volume first.
    virtual std::vector<std::string> deadVolumes() { return {}; }

    // Takes away every question of this process about the volume at `path` (the reader's own
    // whether it lives, a look at a folder in it), before the volume is unmounted, so that
    // nothing of this process keeps it busy.
    virtual void releaseVolume(const std::string& path) { (void)path; }
};

}  // namespace drivlet

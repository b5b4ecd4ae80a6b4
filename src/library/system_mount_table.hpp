#pragma once
// The only reader of the kernel mount table. Stateless: every call reads the table afresh, in
// one pass that never waits for a file system to answer.

#include <string>
#include <vector>

#include "library/mount_table_reading.hpp"

namespace drivlet {

class SystemMountTable : public MountTableReading {
  public:
    using Entry = MountTableEntry;

    SystemMountTable();
    // Reads the table from another file of the kernel's format (tests feed fixtures).
    explicit SystemMountTable(std::string tablePath);

    // Every mounted file system in the kernel's order. Throws PondrixError "Unable to read the
    // system mount table." when the table cannot be read or is malformed, and "The system mount
    // table changed; please try again." when it kept changing while it was read.
    std::vector<Entry> entries() override;

    // MountIdentity::smbMounts of entries().
    std::vector<MountRecord> smbMounts() override;

  private:
    std::string tablePath_;
};

}  // namespace drivlet

#include "mount/inspect/lsof_scope.hpp"

#include <unordered_set>

namespace drivlet {

LsofScope lsofScopeFor(const std::vector<platform::MountedFileSystem>& rows,
                       const std::string& path) {
    LsofScope scope;
    std::unordered_set<std::string> exempted, asked;
    for (const platform::MountedFileSystem& row : rows) {
        // The root holds the programs lsof runs from and is never a user-space or network
        // volume; exempting it would exempt every path.
        if (row.path == "/") continue;
        if (path.starts_with(row.path)) {
            std::string key = platform::volumeKey(row);
            if (!asked.insert(key).second) continue;
            // Asked, it is walked to through the volumes it lies in.
            std::vector<std::string> way = platform::volumeOf(rows, row.path).onTheWay;
            std::erase(way, key);
            scope.mustAnswer.push_back({std::move(key), row.path, std::move(way)});
        } else if (exempted.insert(row.path).second) {
            scope.exempted.push_back(row.path);
        }
    }
    return scope;
}

}  // namespace drivlet

/*
 * Keeps one process-wide collection of temporary file names behind a mutex: add puts a write's
 * names in, remove takes them out, and names hands back a copy made under the lock.
 */
#include "transfer/chosen_file_write.hpp"

#include <set>

namespace drivlet::WritesInProgress {

namespace {

struct Names {
    std::mutex mutex;
    std::multiset<std::string> names;
};

// Never destroyed: the reaping thread may remove a write's names while the process ends.
Names& registry() {
    static Names* const instance = new Names;
    return *instance;
}

}  // namespace

void add(const WriteState& state) {
    Names& all = registry();
    const std::lock_guard lock(all.mutex);
    for (const std::string& name : state.temporaries) all.names.insert(name);
}

void remove(const WriteState& state) {
    Names& all = registry();
    const std::lock_guard lock(all.mutex);
    for (const std::string& name : state.temporaries) {
        const auto found = all.names.find(name);
        // Erasing through the iterator takes out one occurrence; erasing by value would also drop
        // equal names that another add put in.
        if (found != all.names.end()) all.names.erase(found);
    }
}

std::vector<std::string> names() {
    Names& all = registry();
    const std::lock_guard lock(all.mutex);
    return {all.names.begin(), all.names.end()};
}

}  // namespace drivlet::WritesInProgress

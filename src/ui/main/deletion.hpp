#pragma once
// What the delete confirmation asks about: one share or one group.

#include <variant>

#include "base/uuid.hpp"
#include "library/share.hpp"
#include "library/share_group.hpp"

namespace drivlet::ui {

struct Deletion {
    std::variant<Share, ShareGroup> target;

    static Deletion share(Share share) { return Deletion{std::move(share)}; }
    static Deletion group(ShareGroup group) { return Deletion{std::move(group)}; }

    // The share's or the group's identifier.
    const Uuid& identity() const {
        if (const auto* share = std::get_if<Share>(&target)) return share->id;
        return std::get<ShareGroup>(target).id;
    }
    friend bool operator==(const Deletion&, const Deletion&) = default;
};

}  // namespace drivlet::ui

// Group equality, hashing and the group object of the library file.

#include "library/share_group.hpp"

#include "base/text.hpp"
#include "library/json_uuid.hpp"
#include "library/value_equality.hpp"

namespace drivlet {

bool operator==(const ShareGroup& a, const ShareGroup& b) {
    // Member order is the mount order, so it is significant.
    return a.id == b.id && text::canonicallyEqual(a.name, b.name) && a.memberIDs == b.memberIDs;
}

// Members are written as UUID texts in their stored order, which fromJson reads back unchanged.
json::Json ShareGroup::toJson() const {
    json::Json members = json::Json::array();
    for (const Uuid& member : memberIDs) members.push_back(member.text());
    return {{"id", id.text()}, {"name", name}, {"memberIDs", members}};
}

// Requires all three keys, so a group without members still needs an empty memberIDs array.
ShareGroup ShareGroup::fromJson(const json::Json& object, std::string_view where) {
    ShareGroup group;
    group.id = uuidFromJson(json::requireMember(object, "id", where), json::path(where, "id"));
    group.name = json::requireString(object, "name", where);
    // Kept because it also prefixes the path of each element, so a bad UUID is reported with its
    // index.
    std::string membersPath = json::path(where, "memberIDs");
    const json::Json& members =
        json::requireArray(json::requireMember(object, "memberIDs", where), membersPath);
    // Duplicates are kept as they stand; neither uniqueness nor the existence of the shares is
    // checked here.
    for (std::size_t i = 0; i < members.size(); ++i)
        group.memberIDs.push_back(uuidFromJson(members[i], json::path(membersPath, i)));
    return group;
}

}  // namespace drivlet

// Members are combined one after another in mount order, in line with equality, which treats a
// reordered group as different.
std::size_t std::hash<drivlet::ShareGroup>::operator()(
    const drivlet::ShareGroup& g) const noexcept {
    std::size_t seed = std::hash<drivlet::Uuid>{}(g.id);
    drivlet::hashCombine(seed, drivlet::text::canonicalHash(g.name));
    for (const drivlet::Uuid& member : g.memberIDs)
        drivlet::hashCombine(seed, std::hash<drivlet::Uuid>{}(member));
    return seed;
}

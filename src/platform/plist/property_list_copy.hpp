#pragma once
// What the binary and the XML property list readers share: the counts of what they copy, the
// rules for texts and keys, and the dictionaries they fill. A value JSON does not carry is
// null while a container is filled (no property list value is null) and is left out when the
// container is finished.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "platform/plist/property_list_types.hpp"

namespace drivlet::platform {

// Thrown by the readers when they stop; readPropertyList turns it into the refusal.
struct PropertyListStop {
    PropertyListRefusal refusal;
};

[[noreturn]] void stopPropertyList(PropertyListRefusal refusal);

// The code point as UTF-8, surrogates included (they make text that is not UTF-8).
void appendCodePoint(std::string& text, std::uint32_t codePoint);

class PropertyListCopy;

// A dictionary being filled.
class PropertyListEntries {
  public:
    // `key`: none when it holds a NUL.
    void add(std::optional<std::string> key, json::Json value);

  private:
    friend class PropertyListCopy;
    json::Json object_ = json::Json::object();
    std::set<std::string> repeated_;
    std::size_t nulKeys_ = 0;
};

class PropertyListCopy {
  public:
    PropertyListCopy(const PropertyListLimits& limits, PropertyListText text);

    // A container at `level` (the root 1) is about to be read.
    void enter(std::size_t level) const;
    // One value (or key) is about to be copied.
    void value();
    // `raw` as a string value or a key: counted, its bytes included; null when it is not
    // UTF-8 and such text is left out.
    json::Json text(std::string raw);
    // None when the key holds a NUL.
    std::optional<std::string> key(std::string raw);
    // The dictionary without what it left out; at level 1, what it left out is kept for
    // `root()`.
    json::Json finish(PropertyListEntries& entries, std::size_t level);

    PropertyListDictionary root(json::Json entries);

  private:
    void countBytes(std::size_t count);

    PropertyListLimits limits_;
    PropertyListText text_;
    std::size_t values_ = 0;
    std::size_t bytes_ = 0;
    PropertyListDictionary root_;
};

}  // namespace drivlet::platform

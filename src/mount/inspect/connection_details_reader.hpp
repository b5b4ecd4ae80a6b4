#pragma once
// The strict reading of smbutil's JSON: "statshares" (one entry per mounted share) must name
// the record's share exactly once, or the whole answer is refused; "multichannel" is optional
// and anything unusable in it only marks Multichannel as unavailable.

#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "mount/inspect/connection_details.hpp"

namespace drivlet {

class ConnectionDetailsReader {
  public:
    ConnectionDetailsReader() = delete;

    // Throws PondrixError "Connection details could not be read. Refresh to try again." when
    // the statshares output is not an array of objects with exactly one entry for the share.
    static ConnectionDetails read(const MountRecord& record, double capturedAt,
                                  std::string_view statshares,
                                  const std::optional<std::string>& multichannel);

    // JSON true/false; the integers 1 and 0; the texts "true", "yes", "1", "false", "no", "0"
    // in any letter case. Anything else is absent.
    static std::optional<bool> booleanValue(const json::Json& value);

    // A decimal unsigned integer as text or as a JSON integer ("-" reads only zero); fractions,
    // exponents, white space and overflow are absent.
    static std::optional<std::uint64_t> integerValue(const json::Json& value);
};

}  // namespace drivlet

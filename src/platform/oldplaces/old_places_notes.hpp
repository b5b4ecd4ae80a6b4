#pragma once
// What the move from the old places says: one sentence per file moved or left, for the
// terminal (with full paths), and the same line in the log, where every path is private.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/unified_log.hpp"

namespace drivlet::platform {

class OldPlacesNotes {
  public:
    explicit OldPlacesNotes(const UnifiedLog& log) : log_(log) {}

    // "Moved FROM to TO." (or "Converted …"); with `but`, "Moved FROM to TO, but BUT." `but`
    // names no path.
    void moved(const std::string& from, const std::string& to, std::string_view how = "Moved",
               std::string_view but = {});
    // "Left FROM where it is: WHY." `why` names no path.
    void left(const std::string& from, std::string_view why);
    // "Left FROM where it is: BEFORE TO AFTER." `before` and `after` name no path.
    void leftBeside(const std::string& from, std::string_view before, const std::string& to,
                    std::string_view after);
    // The settings of FROM that have no place in the settings file: `keys` of another kind,
    // `repeated` given more than once, `unnamed` whose name holds a NUL.
    void leftOut(const std::string& from, const std::vector<std::string>& keys,
                 const std::vector<std::string>& repeated, std::size_t unnamed);

    std::vector<std::string> sentences() && { return std::move(sentences_); }

  private:
    const UnifiedLog& log_;
    std::vector<std::string> sentences_;
};

}  // namespace drivlet::platform

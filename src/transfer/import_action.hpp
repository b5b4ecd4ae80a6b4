#pragma once
// What an import does with one incoming share: overwrite a saved share, add it under a display
// name and mount folder, or leave it out. Texts compare and hash by canonical equivalence.

#include <cstddef>
#include <string>
#include <variant>

#include "base/uuid.hpp"

namespace drivlet {

struct ImportAction {
    struct Replace {
        Uuid targetID;
    };
    struct Add {
        std::string name;
        std::string mountFolderName;
    };
    struct Skip {};

    std::variant<Replace, Add, Skip> value = Skip{};

    static ImportAction replace(const Uuid& targetID) { return {Replace{targetID}}; }
    static ImportAction add(std::string name, std::string mountFolderName) {
        return {Add{std::move(name), std::move(mountFolderName)}};
    }
    static ImportAction skip() { return {Skip{}}; }

    bool isSkip() const { return std::holds_alternative<Skip>(value); }
    // The payload of the case, or nullptr for another case.
    const Replace* replacement() const { return std::get_if<Replace>(&value); }
    const Add* addition() const { return std::get_if<Add>(&value); }

    friend bool operator==(const ImportAction& a, const ImportAction& b);
};

}  // namespace drivlet

template <>
struct std::hash<drivlet::ImportAction> {
    std::size_t operator()(const drivlet::ImportAction& action) const noexcept;
};

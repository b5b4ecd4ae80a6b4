/*
 * Builds one ConnectionDetails from two JSON outputs, matched to the mount in different ways:
 * statshares by share name, multichannel by mount path. read() stores the record first because
 * both steps look it up there, then runs the strict step, which may throw, and then the lenient
 * one, which at worst leaves the Multichannel fields empty. The small member helpers treat a
 * missing key and a value of the wrong type alike, as absent, so an odd value costs only its own
 * field.
 */
#include "mount/inspect/connection_details_reader.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/text.hpp"
#include "library/pondrix_error.hpp"

namespace drivlet {

namespace {

using json::Json;

[[noreturn]] void unreadable() {
    throw PondrixError::message("Connection details could not be read. Refresh to try again.");
}

// Malformed JSON and a bare value at the top both come back as none, which leaves the consequence
// to the caller: readStatshares() throws, readMultichannel() just returns.
std::optional<Json> parsed(std::string_view bytes) {
    try {
        Json value = json::parse(bytes);
        // The reader takes only a list or an object at the top.
        if (!value.is_array() && !value.is_object()) return std::nullopt;
        return value;
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
}

// The pointer leads into the given object and lasts only as long as the parsed document. Null
// means the key is missing; a key whose value is JSON null still yields a pointer, a difference
// the encryption algorithm depends on.
const Json* member(const Json& object, std::string_view key) {
    const auto found = object.find(std::string(key));
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> textMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> booleanMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value == nullptr ? std::nullopt : ConnectionDetailsReader::booleanValue(*value);
}

std::optional<std::uint64_t> integerMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value == nullptr ? std::nullopt : ConnectionDetailsReader::integerValue(*value);
}

// A decimal unsigned integer: an optional sign ("-" only for zero), digits, nothing else.
std::optional<std::uint64_t> decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Catches the empty text as well as a sign with no digits after it.
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. For
        // 18446744073709551615 the value before the last digit is 1844674407370955161, equal to
        // the bound for digit 5, so it passes; a last digit of 6 lowers the bound by one and the
        // number is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // "-0" reads as 0, while "-5" is absent.
    if (negative && value != 0) return std::nullopt;
    return value;
}

// The objects of an object of objects, in ascending order of their keys (Unicode scalar
// order of the precomposed keys, so "10" comes before "2"); other values are skipped.
std::vector<std::pair<std::string, const Json*>> keyedList(const Json* value) {
    std::vector<std::pair<std::string, const Json*>> entries;
    if (value == nullptr || !value->is_object()) return entries;
    for (auto item = value->begin(); item != value->end(); ++item) {
        entries.emplace_back(item.key(), &item.value());
    }
    // Composed forms serve only the comparison: each entry keeps its key as the tool wrote it, and
    // keys that compose to the same text stay in the order they were met.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return text::nfc(a.first) < text::nfc(b.first);
    });
    std::erase_if(entries, [](const auto& entry) { return !entry.second->is_object(); });
    return entries;
}

// The state is kept in its reported spelling and lowercased only for the comparison. Any other
// state, "Unknown" included, leaves isActive absent rather than false. The key of the entry stands
// in as id when "iod_id" is missing or not text.
SMBChannel channel(const std::string& key, const Json& object) {
    SMBChannel result;
    result.state = textMember(object, "state").value_or("Unknown");
    const std::string folded = text::lowercased(result.state);
    if (folded == "session active") result.isActive = true;
    if (folded == "session inactive") result.isActive = false;
    result.id = textMember(object, "iod_id").value_or(key);
    result.clientInterface = textMember(object, "client_interface");
    result.serverAddress = textMember(object, "server_inet");
    result.linkSpeedBitsPerSecond = integerMember(object, "link_speed");
    return result;
}

// Only the exact text "NA" counts as not reported; other spellings are kept as values.
std::optional<std::string> unlessNA(std::optional<std::string> value) {
    if (value && *value == "NA") return std::nullopt;
    return value;
}

SMBInterface interface(const std::string& key, const Json& object) {
    SMBInterface result;
    result.name = unlessNA(textMember(object, "ifname"));
    result.medium = unlessNA(textMember(object, "media_type"));
    result.id = textMember(object, "ifindex").value_or(key);
    result.linkSpeedBitsPerSecond = integerMember(object, "link_speed_bps");
    const Json* addresses = member(object, "addr_list");
    // The addresses are taken all or none: a single element that is not text leaves the list
    // empty, so a partial list is not shown as if it were complete.
    if (addresses != nullptr && addresses->is_array() &&
        std::all_of(addresses->begin(), addresses->end(),
                    [](const Json& address) { return address.is_string(); })) {
        for (const Json& address : *addresses)
            result.addresses.push_back(address.get<std::string>());
    }
    return result;
}

// Each item is built by copying out of the JSON, so the result outlives the parsed document. A
// missing or non-object member gives an empty list.
template <typename Item, typename Make>
std::vector<Item> listOf(const Json& mount, std::string_view key, Make make) {
    std::vector<Item> items;
    for (const auto& [itemKey, object] : keyedList(member(mount, key))) {
        items.push_back(make(itemKey, *object));
    }
    return items;
}

void readStatshares(ConnectionDetails& details, std::string_view bytes) {
    const std::optional<Json> top = parsed(bytes);
    if (!top || !top->is_array()) unreadable();
    const Json* entry = nullptr;
    int matches = 0;
    for (const Json& item : *top) {
        // One element that is not an object refuses the whole answer, even if the share has
        // already been found.
        if (!item.is_object()) unreadable();
        const std::optional<std::string> shareName = textMember(item, "share_name");
        // Only the share name is compared, so two entries with equal names cannot be told apart.
        // The loop therefore counts matches instead of stopping at the first, and both 0 and 2 end
        // in the error below.
        if (shareName && text::canonicallyEqual(*shareName, details.record.shareName)) {
            entry = &item;
            ++matches;
        }
    }
    if (matches != 1) unreadable();

    details.smbVersion = textMember(*entry, "SMB_VERSION");
    details.signingOn = booleanMember(*entry, "SIGNING_ON");
    details.signingRequired = booleanMember(*entry, "SIGNING_REQUIRED");
    // Three outcomes are kept apart: a JSON null means no encryption in use and becomes "Off",
    // text is taken as it is, and a missing key or another type stays absent.
    if (const Json* algorithm = member(*entry, "SMB_CURR_ENCRYPT_ALGORITHM")) {
        if (algorithm->is_null()) details.encryptionAlgorithm = "Off";
        if (algorithm->is_string()) details.encryptionAlgorithm = algorithm->get<std::string>();
    }
    // "UNKNOWN" says nothing about the session, so it is turned back into absent and not shown as
    // an algorithm.
    if (details.encryptionAlgorithm == "UNKNOWN") details.encryptionAlgorithm.reset();
    details.encryptionRequired = booleanMember(*entry, "ENCRYPTION_REQUIRED");
}

void readMultichannel(ConnectionDetails& details, const std::optional<std::string>& bytes) {
    // Set before the first check so that every early return below leaves Multichannel marked
    // unavailable.
    details.multichannelUnavailable = true;
    if (!bytes) return;
    const std::optional<Json> top = parsed(*bytes);
    if (!top || !top->is_object()) return;
    const Json* mount = nullptr;
    for (auto item = top->begin(); item != top->end(); ++item) {
        // The first key equal to the mount path wins; later ones are not examined, unlike the
        // counting in readStatshares().
        if (text::canonicallyEqual(item.key(), details.record.path)) {
            mount = &item.value();
            break;
        }
    }
    if (mount == nullptr || !mount->is_object()) return;

    // An object for this mount is enough to count as available. The lists may still end up empty
    // and "mc_on" absent, which then means not reported.
    details.multichannelUnavailable = false;
    if (const Json* session = member(*mount, "session_info"); session && session->is_object()) {
        details.multichannelEnabled = booleanMember(*session, "mc_on");
    }
    details.channels = listOf<SMBChannel>(*mount, "multi_channel_status", channel);
    details.clientInterfaces = listOf<SMBInterface>(*mount, "client_interfaces", interface);
    details.serverInterfaces = listOf<SMBInterface>(*mount, "server_interfaces", interface);
}

}  // namespace

std::optional<bool> ConnectionDetailsReader::booleanValue(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer()) {
        // Signed and unsigned integers alike; fractions are no Boolean.
        const std::string digits = value.dump();
        // Comparing the decimal text covers both integer kinds without a conversion; 2 or -1 is
        // absent, not true.
        if (digits == "1") return true;
        if (digits == "0") return false;
        return std::nullopt;
    }
    if (value.is_string()) {
        const std::string folded = text::lowercased(value.get<std::string>());
        if (folded == "true" || folded == "yes" || folded == "1") return true;
        if (folded == "false" || folded == "no" || folded == "0") return false;
    }
    return std::nullopt;
}

// Text and numbers go through the same decimal() rules, so 1000 and "1000" give the same value and
// -5 is absent in either form.
std::optional<std::uint64_t> ConnectionDetailsReader::integerValue(const Json& value) {
    if (value.is_string()) return decimal(value.get<std::string>());
    // A JSON integer by its decimal text; a number with a fraction or exponent is no integer.
    if (value.is_number_integer()) return decimal(value.dump());
    return std::nullopt;
}

ConnectionDetails ConnectionDetailsReader::read(const MountRecord& record, double capturedAt,
                                                std::string_view statshares,
                                                const std::optional<std::string>& multichannel) {
    ConnectionDetails details;
    details.record = record;
    details.capturedAt = capturedAt;
    // Runs first because its failure discards the whole result; Multichannel is read only for a
    // share already identified.
    readStatshares(details, statshares);
    readMultichannel(details, multichannel);
    return details;
}

}  // namespace drivlet

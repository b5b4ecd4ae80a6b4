#pragma once
// The library's shares and the current mount records prepared for mount matching. Each share's
// identity and requested mount path are folded once, the records are bucketed by server and
// share name, and whether another saved share has the same identity is read from identity
// counts. Answers exactly as matchingMountRecords over the same shares and records.
// An index is immutable; new records reuse the prepared shares of the index they replace.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/uuid.hpp"
#include "library/mount_record.hpp"
#include "library/share.hpp"

namespace drivlet {

class ShareMountIndex {
  public:
    ShareMountIndex(std::shared_ptr<const std::vector<Share>> shares,
                    std::shared_ptr<const std::vector<MountRecord>> records);
    // The shares of `previous` against other records, without folding the shares again.
    ShareMountIndex(const ShareMountIndex& previous,
                    std::shared_ptr<const std::vector<MountRecord>> records);

    const std::vector<Share>& shares() const { return prepared_->shares(); }
    const std::vector<MountRecord>& mountRecords() const { return *records_; }
    const std::shared_ptr<const std::vector<Share>>& sharedShares() const {
        return prepared_->sharedShares();
    }

    // matchingMountRecords(share, shares(), mountRecords()), for any share, saved or not.
    std::vector<MountRecord> records(const Share& share) const;
    bool hasMountRecord(const Share& share) const;
    // The same for the share at that position of shares().
    bool hasMountRecordAt(std::size_t position) const { return firstRecordAt(position) != nullptr; }
    // The first of records(shares()[position]), or null when there is none.
    const MountRecord* firstRecordAt(std::size_t position) const {
        const std::uint32_t first = firstRecords_.at(position);
        return first == kNoRecord ? nullptr : &(*records_)[first];
    }
    // The shares of shares() with at least one matching record.
    std::size_t countSharesWithMounts() const { return mountedCount_; }

  private:
    // A share's identity and requested mount path in comparable form: keys are byte-equal
    // exactly when the matching rules find the texts equal.
    struct ShareKeys {
        std::string host;
        std::string shareName;
        std::string account;
        std::string path;
        bool defaultLocated = false;
    };

    // Server and share name, the key of a record bucket.
    struct Place {
        std::string host;
        std::string shareName;
        friend bool operator==(const Place&, const Place&) = default;
    };
    struct PlaceHash {
        std::size_t operator()(const Place& place) const noexcept;
    };

    // Place and account. When two saved shares have one identity, mounts elsewhere belong to
    // neither of them.
    struct Identity {
        Place place;
        std::string account;
        friend bool operator==(const Identity&, const Identity&) = default;
    };
    struct IdentityHash {
        std::size_t operator()(const Identity& identity) const noexcept;
    };

    static ShareKeys keysOf(const Share& share);

    // The part that depends on the shares only.
    class PreparedShares {
      public:
        explicit PreparedShares(std::shared_ptr<const std::vector<Share>> shares);

        const std::vector<Share>& shares() const { return *shares_; }
        const std::shared_ptr<const std::vector<Share>>& sharedShares() const { return shares_; }
        const ShareKeys& keys(std::size_t position) const { return keys_[position]; }
        // The position of the saved share with the share's identifier when it is the same in
        // every field that matching reads, else none.
        std::optional<std::size_t> savedPosition(const Share& share) const;
        // Whether the share is the only saved share of its identity, or has none.
        bool soleOfIdentity(const Share& share, const ShareKeys& keys) const;
        const std::unordered_map<Place, std::vector<std::uint32_t>, PlaceHash>& byPlace() const {
            return byPlace_;
        }

      private:
        struct Mates {
            std::size_t count = 0;
            Uuid first;
        };
        std::shared_ptr<const std::vector<Share>> shares_;
        std::vector<ShareKeys> keys_;
        std::unordered_map<Uuid, std::size_t> positions_;
        std::unordered_map<Identity, Mates, IdentityHash> identities_;
        std::unordered_map<Place, std::vector<std::uint32_t>, PlaceHash> byPlace_;
    };

    struct RecordKeys {
        std::optional<std::string> account;  // none when the record names no account
        std::string path;
    };

    void prepareRecords();
    // The matching records' positions: those at the share's path, then those elsewhere.
    std::vector<std::uint32_t> matching(const Share& share, const ShareKeys& keys) const;

    std::shared_ptr<const PreparedShares> prepared_;
    std::shared_ptr<const std::vector<MountRecord>> records_;
    std::vector<RecordKeys> recordKeys_;
    std::unordered_map<Place, std::vector<std::uint32_t>, PlaceHash> buckets_;
    static constexpr std::uint32_t kNoRecord = UINT32_MAX;
    // Per saved share, the position of its first matching record or kNoRecord.
    std::vector<std::uint32_t> firstRecords_;
    std::size_t mountedCount_ = 0;
};

}  // namespace drivlet

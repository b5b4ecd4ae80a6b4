#pragma once
// When the keyring last answered this process. The keychain layer's calls share one connection
// to the session bus; every reply (a method's return or error) that the keyring sends over it
// is a sign of life, whichever call it answers. A call queued behind others that the keyring is
// working through (a listing of thousands of items, say) sees it answer meanwhile; a keyring
// that is stopped or hung answers nothing at all.

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace drivlet::platform {

class KeyringAnswers {
  public:
    using Clock = std::chrono::steady_clock;

    // The process's one record, fed by every connection the keychain layer follows.
    static KeyringAnswers& shared();

    // From here on, replies that the current owner of `service`'s name sends over `service`'s
    // connection count as the keyring's answers. Called with each connection to the service.
    void follow(GDBusProxy* service);

    // The time of the keyring's last answer; the clock's epoch before the first.
    Clock::time_point lastAnswer() const;
    // How many answers came so far.
    std::uint64_t answerCount() const { return answerCount_.load(); }

    // When a call begun at `began` has waited too long for the keyring: once it has heard
    // nothing from the keyring for `silence`, counted from the later of its start and the
    // keyring's last answer.
    static Clock::time_point giveUpAt(Clock::time_point began, Clock::time_point lastAnswer,
                                      Clock::duration silence) {
        return std::max(began, lastAnswer) + silence;
    }

  private:
    KeyringAnswers() = default;
    static GDBusMessage* notice(GDBusConnection* connection, GDBusMessage* message,
                                gboolean incoming, gpointer self);

    mutable std::mutex mutex_;
    std::string owner_;  // the keyring's unique name on the bus
    // Connections with our filter, each referenced for good so that an address is never
    // taken for another connection's.
    std::set<GDBusConnection*> followed_;
    std::atomic<Clock::rep> lastAnswer_{0};
    std::atomic<std::uint64_t> answerCount_{0};
};

}  // namespace drivlet::platform

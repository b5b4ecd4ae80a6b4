// Defaults for a mount service without its own interaction variants: unattended use is refused
// before anything happens.

#include "library/mount_serving.hpp"

#include "library/mount_failure.hpp"

namespace drivlet {

namespace {

void refuseAutomatic(MountInteraction interaction) {
    if (interaction == MountInteraction::automatic) {
        throw MountFailure(ConnectionEventReason::authorizationRequired,
                           "This service requires a manual connection.");
    }
}

}  // namespace

void MountServing::prepareDirectories(const std::vector<Share>& shares,
                                      MountInteraction interaction, std::stop_token stop) {
    refuseAutomatic(interaction);
    prepareDirectories(shares, std::move(stop));
}

MountRecord MountServing::mount(const Share& share, MountInteraction interaction,
                                std::stop_token stop) {
    refuseAutomatic(interaction);
    return mount(share, std::move(stop));
}

}  // namespace drivlet

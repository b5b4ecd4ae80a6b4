/*
 * Ties each error code to its text; the constructor is private, so errors are made through these
 * functions.
 */
#include "reconnect/connection_event_store_error.hpp"

namespace drivlet {

ConnectionEventStoreError ConnectionEventStoreError::damaged(std::string text) {
    return {1, std::move(text)};
}

ConnectionEventStoreError ConnectionEventStoreError::unsafeFile() {
    return {2, "Connection activity file is unsafe or too large."};
}

}  // namespace drivlet

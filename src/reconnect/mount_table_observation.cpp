/*
 * Reads the two-way result without throwing on the wrong case: asking a failure for records, or a
 * success for its error, yields an empty value.
 */
#include "reconnect/mount_table_observation.hpp"

namespace drivlet {

const std::vector<MountRecord>& MountTableObservation::records() const {
    // Static, because the caller receives a reference that must outlive this call.
    static const std::vector<MountRecord> none;
    const auto* records = std::get_if<0>(&value_);
    return records ? *records : none;
}

std::exception_ptr MountTableObservation::error() const {
    const auto* error = std::get_if<1>(&value_);
    return error ? *error : nullptr;
}

std::string MountTableObservation::errorDescription() const {
    const auto* error = std::get_if<1>(&value_);
    return error ? describeError(*error) : std::string();
}

std::string describeError(const std::exception_ptr& error) {
    // Rethrowing a null exception pointer is undefined, so null becomes empty text.
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // Our own errors give their sentence as what().
        return e.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

}  // namespace drivlet

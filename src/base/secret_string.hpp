#pragma once
// A password held in memory: wiped on destruction, on move and on reassignment, and never
// printed or streamed. Read the bytes through reveal() only where they must leave the process.

#include <string>
#include <string_view>
#include <string.h>  // explicit_bzero
#include <utility>

namespace drivlet {

class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string value) : value_(std::move(value)) {}
    explicit SecretString(std::string_view value) : value_(value) {}
    explicit SecretString(const char* value) : value_(value) {}
    SecretString(const SecretString& other) : value_(other.value_) {}
    SecretString(SecretString&& other) noexcept : value_(std::move(other.value_)) { other.wipe(); }
    SecretString& operator=(const SecretString& other) {
        if (this != &other) {
            wipe();
            value_ = other.value_;
        }
        return *this;
    }
    SecretString& operator=(SecretString&& other) noexcept {
        if (this != &other) {
            wipe();
            value_ = std::move(other.value_);
            other.wipe();
        }
        return *this;
    }
    ~SecretString() { wipe(); }

    const std::string& reveal() const noexcept { return value_; }
    std::size_t size() const noexcept { return value_.size(); }
    bool empty() const noexcept { return value_.empty(); }

    // Overwrites the bytes (including any small-string buffer) and empties the value.
    void wipe() noexcept {
        if (value_.capacity() > 0) explicit_bzero(value_.data(), value_.capacity());
        value_.clear();
    }

    friend bool operator==(const SecretString& a, const SecretString& b) {
        return a.value_ == b.value_;
    }

private:
    std::string value_;
};

// Wipes a plain string buffer that held secret bytes.
inline void wipeString(std::string& value) noexcept {
    if (value.capacity() > 0) explicit_bzero(value.data(), value.capacity());
    value.clear();
}

}  // namespace drivlet

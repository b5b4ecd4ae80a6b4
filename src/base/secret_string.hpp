#pragma once
// A password held in memory: wiped on destruction, on move and on reassignment, and never
// printed or streamed. Read the bytes through reveal() only where they must leave the process.

#include <string.h>  // explicit_bzero

#include <string>
#include <string_view>
#include <utility>

namespace drivlet {

class SecretString {
  public:
    SecretString() = default;
    // Takes the bytes and wipes what the moved-from string still holds (a short value stays in
    // its small-string buffer).
    explicit SecretString(std::string&& value) : value_(std::move(value)) { wipeBuffer(value); }
    // Copies the bytes; the caller keeps (and wipes) its own.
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
    void wipe() noexcept { wipeBuffer(value_); }

    friend bool operator==(const SecretString& a, const SecretString& b) {
        return a.value_ == b.value_;
    }

  private:
    static void wipeBuffer(std::string& value) noexcept {
        if (value.capacity() > 0) explicit_bzero(value.data(), value.capacity());
        value.clear();
    }

    std::string value_;
};

// Wipes a plain string buffer that held secret bytes.
inline void wipeString(std::string& value) noexcept {
    if (value.capacity() > 0) explicit_bzero(value.data(), value.capacity());
    value.clear();
}

}  // namespace drivlet

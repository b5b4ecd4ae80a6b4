#pragma once
// What every harness shares: the input as text, its split into fields, and a property check that
// stops the run with the input kept when the code breaks a promise.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace drivlet::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at NUL bytes into at most `count` fields; the last one keeps any further NULs.
inline std::vector<std::string_view> fields(std::string_view input, std::size_t count) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        const std::size_t nul = input.find('\0');
        if (nul == std::string_view::npos) break;
        out.push_back(input.substr(0, nul));
        input.remove_prefix(nul + 1);
    }
    out.push_back(input);
    while (out.size() < count) out.emplace_back();
    return out;
}

// A broken promise: libFuzzer saves the input as a crash.
inline void require(bool holds, const char* promise) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", promise);
    std::abort();
}

}  // namespace drivlet::fuzz

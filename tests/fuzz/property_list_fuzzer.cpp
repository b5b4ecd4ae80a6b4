// The property list reader, XML or binary, with the limits of the bundle information: whatever
// the bytes hold, one reading ends within 1 s (the harness's -timeout, tests/fuzz/options) and
// its memory on the heap never passes 64 MiB (counted here through the allocator's hooks: the
// process's resident memory, which -rss_limit_mb bounds, also holds the fuzzer's own and the
// sanitizers'). What it reads is a dictionary of text keys, none of them both read and left
// out, that JSON writes and reads back as itself. Text that is not UTF-8 is replaced or left
// out as the input's length is even or odd.
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdint>
#include <variant>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "fuzz/fuzz_input.hpp"
#include "platform/bundle/bundle_info.hpp"
#include "platform/plist/property_list_reader.hpp"

using namespace drivlet;

namespace {

constexpr std::int64_t kHeapLimit = std::int64_t{64} << 20;

// The heap of this thread while a reading runs: what is allocated less what is freed, and the
// most it was.
thread_local bool counting = false;
thread_local std::int64_t heap = 0;
thread_local std::int64_t heapPeak = 0;

void onAllocation(const volatile void*, std::size_t size) {
    if (!counting) return;
    heap += static_cast<std::int64_t>(size);
    heapPeak = std::max(heapPeak, heap);
}

void onRelease(const volatile void* pointer) {
    if (counting) heap -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(
                          const_cast<const void*>(pointer)));
}

}  // namespace

// Freed memory waits in AddressSanitizer's quarantine before it is reused; at its default size
// the quarantine alone would pass the resident limit.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=8";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __sanitizer_install_malloc_and_free_hooks(onAllocation, onRelease);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::text(data, size);
    heap = heapPeak = 0;
    counting = true;
    auto read = platform::readPropertyList(bytes, platform::kBundleInfoLimits,
                                           size % 2 == 0 ? platform::PropertyListText::replaced
                                                         : platform::PropertyListText::leftOut);
    counting = false;
    fuzz::require(heapPeak <= kHeapLimit, "a reading holds at most 64 MiB");
    const auto* dictionary = std::get_if<platform::PropertyListDictionary>(&read);
    if (dictionary == nullptr) return 0;
    fuzz::require(dictionary->entries.is_object(), "the root is a dictionary");
    for (const auto* names : {&dictionary->uncarried, &dictionary->repeated}) {
        fuzz::require(std::is_sorted(names->begin(), names->end()), "the names are sorted");
        for (const std::string& name : *names)
            fuzz::require(!dictionary->entries.contains(name), "a key left out is not read");
    }
    for (const auto& [key, value] : dictionary->entries.items())
        fuzz::require(key.find('\0') == std::string::npos && text::isValidUtf8(key),
                      "every key is text without a NUL");
    std::string encoded;
    try {
        encoded = dictionary->entries.dump();
    } catch (const std::exception&) {
        fuzz::require(false, "the dictionary encodes as JSON");
    }
    try {
        fuzz::require(json::parse(encoded).dump() == encoded, "the JSON reads back as itself");
    } catch (const Error&) {
        fuzz::require(false, "the JSON reads back");
    }
    return 0;
}

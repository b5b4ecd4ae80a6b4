// Which heap blocks hold a password when they are freed. The program replaces the global
// allocation functions to look into every block given back while a password is watched, so it
// builds as its own executable; in the plain mount tests this file compiles to nothing.

#ifdef DRIVLET_FREED_MEMORY_WATCH

#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "base/secret_string.hpp"
#include "mount/process/secure_process_runner.hpp"
#include "support/fake_tool.hpp"

namespace {

// The password in both encodings a copy may take: UTF-8 and UTF-32.
std::atomic<const std::string*> watchedUtf8{nullptr};
std::atomic<const std::u32string*> watchedUtf32{nullptr};
std::atomic<int> freedHoldingSecret{0};

void inspect(void* block) {
    const std::string* utf8 = watchedUtf8.load();
    if (block == nullptr || utf8 == nullptr) return;
    const std::size_t size = malloc_usable_size(block);
    const std::u32string* utf32 = watchedUtf32.load();
    if (::memmem(block, size, utf8->data(), utf8->size()) != nullptr ||
        ::memmem(block, size, utf32->data(), utf32->size() * sizeof(char32_t)) != nullptr)
        ++freedHoldingSecret;
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void operator delete(void* block) noexcept {
    inspect(block);
    std::free(block);
}
void operator delete[](void* block) noexcept {
    ::operator delete(block);
}
void operator delete(void* block, std::size_t) noexcept {
    ::operator delete(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    ::operator delete(block);
}

namespace drivlet {
namespace {

// Counts, while it lives, the blocks freed with the password still in them.
class FreedMemoryWatch {
  public:
    explicit FreedMemoryWatch(const std::string& password)
        : utf8_(password), utf32_(password.begin(), password.end()) {
        freedHoldingSecret = 0;
        watchedUtf32 = &utf32_;
        watchedUtf8 = &utf8_;
    }
    ~FreedMemoryWatch() { watchedUtf8 = nullptr; }
    int count() const { return freedHoldingSecret.load(); }

  private:
    std::string utf8_;
    std::u32string utf32_;
};

TEST(FreedSecretTest, TheTerminalRunnerWipesEveryCopyOfOutputThatHoldsThePassword) {
    testing::FakeToolFolder folder("freed");
    // The tool shows what it was typed, twice, so the collected output holds the password.
    const std::string tool = folder.script(
        "echoes",
        "printf 'Password:'; read -r pw; printf 'got %s and %s again\\n' \"$pw\" \"$pw\"");
    for (const std::string& password : {std::string("pw-4711"), std::string(40, 'q')}) {
        SecureProcessResult result;
        int freed = 0;
        {
            const SecretString secret{std::string_view(password)};
            const FreedMemoryWatch watch(password);
            result = SecureProcessRunner().run(tool, {}, secret, 5, 1 << 20, {});
            freed = watch.count();
        }
        EXPECT_EQ(result.output, "Password:got [redacted] and [redacted] again");
        EXPECT_EQ(freed, 0) << password.size();
    }
}

}  // namespace
}  // namespace drivlet

#endif

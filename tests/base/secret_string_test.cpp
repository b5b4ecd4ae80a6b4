/*
 * Pins down how SecretString guards its bytes. The compile-time checks rule out streaming and
 * implicit conversion in either direction; the tests then look into buffers given up by a move, a
 * reassignment or a wipe and expect zeros there.
 */
#include "base/secret_string.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

namespace drivlet {
namespace {

template <typename T, typename = void>
struct IsStreamable : std::false_type {};
// Chosen when writing a T to a stream compiles. Otherwise the substitution fails quietly and the
// false version above applies.
template <typename T>
struct IsStreamable<T, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<T>())>>
    : std::true_type {};

static_assert(!IsStreamable<SecretString>::value, "a secret must never be streamed");
static_assert(!std::is_convertible_v<SecretString, std::string>);
static_assert(!std::is_convertible_v<std::string, SecretString>);

// True when the first `count` bytes of the buffer are all zero.
bool zeroed(const std::string& buffer, std::size_t count) {
    // A wiped string is empty while its buffer remains, so the count may exceed size(); it must
    // not exceed the capacity.
    for (std::size_t i = 0; i < count; ++i)
        if (buffer.data()[i] != '\0') return false;
    return true;
}

TEST(SecretStringTest, WipesOnMoveAndReassignment) {
    // A short secret lives in the string's own buffer, which a move copies rather than steals.
    SecretString source("hunter2");
    SecretString target(std::move(source));
    EXPECT_EQ(target.reveal(), "hunter2");
    EXPECT_TRUE(source.empty());
    EXPECT_TRUE(zeroed(source.reveal(), 7));

    SecretString other("pa55word");
    other = std::move(target);
    EXPECT_EQ(other.reveal(), "hunter2");
    EXPECT_TRUE(zeroed(target.reveal(), 7));

    SecretString copy("longer than any small-string buffer");
    // Taken before the wipe, so that the same string is inspected afterwards. The text is 35 bytes
    // long, hence the count below.
    const std::string& bytes = copy.reveal();
    copy.wipe();
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(zeroed(bytes, 35));
}

TEST(SecretStringTest, TakingAStringLeavesNoCopyInIt) {
    // With the usual small-string buffers, the 6-byte text is copied by a move and the 40-byte one
    // hands over its heap block, so both ways of moving are covered.
    for (const std::string& text : {std::string("pin-42"), std::string(40, 'k')}) {
        std::string source = text;
        // Noted before the move, because the moved-from string may fall back to a smaller buffer;
        // the smaller of the two capacities bounds the check.
        const std::size_t capacity = source.capacity();
        const SecretString secret(std::move(source));
        EXPECT_EQ(secret.reveal(), text);
        // Whatever buffer the moved-from string kept holds none of the bytes.
        EXPECT_TRUE(zeroed(source, std::min(capacity, source.capacity()))) << text.size();
    }
}

TEST(SecretStringTest, CopiesAndCompares) {
    SecretString a("s3cret");
    SecretString b = a;
    EXPECT_EQ(a, b);
    b = SecretString(std::string("other"));
    EXPECT_FALSE(a == b);
    EXPECT_EQ(a.size(), 6u);

    std::string plain = "typed";
    wipeString(plain);
    EXPECT_TRUE(plain.empty());
    EXPECT_TRUE(zeroed(plain, 5));
}

}  // namespace
}  // namespace drivlet

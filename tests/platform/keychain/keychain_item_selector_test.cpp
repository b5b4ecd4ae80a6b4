#include "platform/keychain/keychain_item_selector.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace drivlet::platform {
namespace {

KeychainDictionary identity() {
    KeychainDictionary query;
    query.set(KeychainKey::itemClass, KeychainItemClass::genericPassword)
        .set(KeychainKey::service, std::string("svc"))
        .set(KeychainKey::account, std::string("ACCOUNT"));
    return query;
}

TEST(KeychainItemSelectorTest, QueriesNameItemsByServiceAccountAndStore) {
    KeychainItemSelector selector;
    ASSERT_EQ(KeychainItemSelector::fromQuery(identity(), selector), errSecSuccess);
    EXPECT_FALSE(selector.modern);  // without the data-protection flag: the legacy store
    EXPECT_TRUE(selector.matches("svc", "ACCOUNT", false));
    EXPECT_FALSE(selector.matches("svc", "ACCOUNT", true));
    EXPECT_FALSE(selector.matches("svc", "account", false));

    auto modern = identity();
    modern.set(KeychainKey::useDataProtectionKeychain, true)
        .set(KeychainKey::synchronizable, false);
    ASSERT_EQ(KeychainItemSelector::fromQuery(modern, selector), errSecSuccess);
    EXPECT_TRUE(selector.matches("svc", "ACCOUNT", true));
}

TEST(KeychainItemSelectorTest, MalformedDictionariesAreParameterErrors) {
    const std::function<void(KeychainDictionary&)> queryDefects[] = {
        [](KeychainDictionary& d) {
            d = KeychainDictionary().set(KeychainKey::service, std::string("svc"));
        },
        [](KeychainDictionary& d) { d.set(KeychainKey::service, true); },
        [](KeychainDictionary& d) { d.set(KeychainKey::synchronizable, true); },
        [](KeychainDictionary& d) { d.set(KeychainKey::account, std::string("bad\xff")); },
        [](KeychainDictionary& d) { d.set(KeychainKey::account, std::string("a\0b", 3)); },
    };
    for (const auto& defect : queryDefects) {
        auto query = identity();
        defect(query);
        KeychainItemSelector selector;
        EXPECT_EQ(KeychainItemSelector::fromQuery(query, selector), errSecParam);
    }

    KeychainItemSelector selector;
    const SecretString* data = nullptr;
    EXPECT_EQ(KeychainItemSelector::fromNewItem(identity(), selector, data), errSecParam);
    auto noAccount = KeychainDictionary()
                         .set(KeychainKey::itemClass, KeychainItemClass::genericPassword)
                         .set(KeychainKey::service, std::string("svc"))
                         .set(KeychainKey::valueData, SecretString("pw"));
    EXPECT_EQ(KeychainItemSelector::fromNewItem(noAccount, selector, data), errSecParam);
    auto complete = identity();
    complete.set(KeychainKey::valueData, SecretString("pw"));
    ASSERT_EQ(KeychainItemSelector::fromNewItem(complete, selector, data), errSecSuccess);
    EXPECT_EQ(data->reveal(), "pw");

    // An update changes the data and nothing else.
    EXPECT_EQ(KeychainItemSelector::updatedData(complete, data), errSecParam);
    EXPECT_EQ(KeychainItemSelector::updatedData(KeychainDictionary(), data), errSecParam);
}

}  // namespace
}  // namespace drivlet::platform

/*
 * Checks how keychain dictionaries become a selector that names an item by service, account and
 * store, and which dictionaries are refused with errSecParam. Queries, new items and updates each
 * have their own entry point: a query yields a selector, a new item also yields its data and
 * optional label, and an update yields just data and label. The tests start from a valid
 * dictionary, add or spoil entries, and check the status before using the outputs.
 */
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

    // The same selector is filled again, so the match below also shows that the legacy store from
    // the first call was replaced. Synchronizable may be present as false; the next test shows
    // that true is refused.
    auto modern = identity();
    modern.set(KeychainKey::useDataProtectionKeychain, true)
        .set(KeychainKey::synchronizable, false);
    ASSERT_EQ(KeychainItemSelector::fromQuery(modern, selector), errSecSuccess);
    EXPECT_TRUE(selector.matches("svc", "ACCOUNT", true));
}

TEST(KeychainItemSelectorTest, MalformedDictionariesAreParameterErrors) {
    // Each defect is applied to a fresh valid query, so no case depends on the one before it. They
    // cover missing entries, a wrong value type, a true synchronizable flag, invalid UTF-8 and an
    // embedded NUL. The last needs the explicit length 3, since the string would otherwise be just
    // "a".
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
    const std::string* label = nullptr;
    // The identity is complete but carries no valueData, which a new item needs.
    EXPECT_EQ(KeychainItemSelector::fromNewItem(identity(), selector, data, label), errSecParam);
    auto noAccount = KeychainDictionary()
                         .set(KeychainKey::itemClass, KeychainItemClass::genericPassword)
                         .set(KeychainKey::service, std::string("svc"))
                         .set(KeychainKey::valueData, SecretString("pw"));
    EXPECT_EQ(KeychainItemSelector::fromNewItem(noAccount, selector, data, label), errSecParam);
    auto complete = identity();
    complete.set(KeychainKey::valueData, SecretString("pw"));
    ASSERT_EQ(KeychainItemSelector::fromNewItem(complete, selector, data, label), errSecSuccess);
    EXPECT_EQ(data->reveal(), "pw");
    EXPECT_EQ(label, nullptr);
    // A label is a name for people: valid text of its own type, never part of the identity.
    auto labelled = complete;
    labelled.set(KeychainKey::label, std::string("Drivlet: Media (ann on nas)"));
    ASSERT_EQ(KeychainItemSelector::fromNewItem(labelled, selector, data, label), errSecSuccess);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(*label, "Drivlet: Media (ann on nas)");
    EXPECT_EQ(selector.account, "ACCOUNT");
    for (const KeychainValue& bad : {KeychainValue(true), KeychainValue(std::string("bad\xff")),
                                     KeychainValue(std::string("a\0b", 3))}) {
        auto wrong = complete;
        wrong.set(KeychainKey::label, bad);
        EXPECT_EQ(KeychainItemSelector::fromNewItem(wrong, selector, data, label), errSecParam);
    }

    // An update changes the data, and the label when one comes with it, and nothing else.
    EXPECT_EQ(KeychainItemSelector::updatedData(complete, data, label), errSecParam);
    EXPECT_EQ(KeychainItemSelector::updatedData(KeychainDictionary(), data, label), errSecParam);
    auto change = KeychainDictionary().set(KeychainKey::valueData, SecretString("new"));
    ASSERT_EQ(KeychainItemSelector::updatedData(change, data, label), errSecSuccess);
    EXPECT_EQ(data->reveal(), "new");
    // An earlier call pointed label at the media name, so null here shows that an update without a
    // label leaves no stale pointer behind.
    EXPECT_EQ(label, nullptr);
    change.set(KeychainKey::label, std::string("Drivlet: Docs (bob on files)"));
    ASSERT_EQ(KeychainItemSelector::updatedData(change, data, label), errSecSuccess);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(*label, "Drivlet: Docs (bob on files)");
    // A label alone is not an update: valueData is required here as well.
    EXPECT_EQ(KeychainItemSelector::updatedData(
                  KeychainDictionary().set(KeychainKey::label, std::string("x")), data, label),
              errSecParam);
    // The data in this dictionary is still valid, so the refusal comes from the label alone.
    change.set(KeychainKey::label, std::string("bad\xff"));
    EXPECT_EQ(KeychainItemSelector::updatedData(change, data, label), errSecParam);
}

}  // namespace
}  // namespace drivlet::platform

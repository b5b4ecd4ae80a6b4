// The import apply against a real Secret Service: run only inside with_keyring.sh (see
// ../extra.cmake), which gives each test a private session bus and a fresh keyring.
#include <gtest/gtest.h>

#include <memory>

#include "library/file_library_store.hpp"
#include "library/keychain_credential_store.hpp"
#include "library/library_document_codec.hpp"
#include "library/library_repository.hpp"
#include "support/in_memory_library_file_store.hpp"
#include "support/temporary_folder.hpp"
#include "transfer/import_apply.hpp"
#include "transfer/import_test_support.hpp"
#include "transfer/portable_import.hpp"

namespace drivlet {
namespace {

using testing::errorOf;
using testing::fileShare;
using testing::portableFile;
using testing::savedShare;

std::shared_ptr<KeychainCredentialStore> liveKeychain() {
    return std::make_shared<KeychainCredentialStore>(std::string(applicationKeychainService));
}

// The live store, noting the identifiers it was asked to save.
class RecordingStore : public CredentialStore {
  public:
    std::shared_ptr<KeychainCredentialStore> live = liveKeychain();
    std::vector<Uuid> saved;

    bool hasPassword(const Uuid& id) override { return live->hasPassword(id); }
    std::optional<SecretString> password(const Uuid& id) override { return live->password(id); }
    void save(const SecretString& password, const Uuid& id) override {
        saved.push_back(id);
        live->save(password, id);
    }
    void remove(const Uuid& id) override { live->remove(id); }
};

// Alpha (saved with a password) replaced with a new password, Delta added with one.
ImportPreview replaceAlphaAddDelta(LibraryRepository& repository, const Share& alpha) {
    ImportPreview preview = PortableLibrary::preview(
        portableFile(1, {fileShare("Alpha", "nas", "ann", {{"password", "new-Alpha"}}),
                         fileShare("Delta", "nas", "ann", {{"password", "new-Delta"}})}),
        repository.load());
    preview.rows[0].action = ImportAction::replace(alpha.id);
    return preview;
}

TEST(ImportKeyringTest, PasswordsReadBackFromTheSecretService) {
    testing::TemporaryFolder folder{"drivlet-import-live"};
    const std::string path = folder / "library.json";
    const Share alpha = savedShare("Alpha");
    FileLibraryStore(path).write(LibraryDocumentCodec::encode(LibraryDocument({alpha}, {})));
    liveKeychain()->save(SecretString("pw-Alpha"), alpha.id);

    LibraryRepository repository(path, liveKeychain());
    const LibraryDocument result = applyImport(repository, replaceAlphaAddDelta(repository, alpha));
    ASSERT_EQ(result.shares.size(), 2u);
    EXPECT_EQ(LibraryDocumentCodec::decode(*FileLibraryStore(path).read()), result);

    const auto reader = liveKeychain();
    EXPECT_EQ(reader->password(alpha.id)->reveal(), "new-Alpha");
    EXPECT_EQ(reader->password(result.shares[1].id)->reveal(), "new-Delta");
}

TEST(ImportKeyringTest, AFailedFileWriteRestoresTheReplacedItemAndRemovesTheAddedOne) {
    const Share alpha = savedShare("Alpha");
    auto file = std::make_shared<testing::InMemoryLibraryFileStore>();
    file->contents = LibraryDocumentCodec::encode(LibraryDocument({alpha}, {}));
    const std::string before = *file->contents;
    liveKeychain()->save(SecretString("pw-Alpha"), alpha.id);

    auto store = std::make_shared<RecordingStore>();
    LibraryRepository repository("/nowhere/library.json", store, file);
    const ImportPreview preview = replaceAlphaAddDelta(repository, alpha);
    file->failNextWrite();
    EXPECT_EQ(errorOf([&] { applyImport(repository, preview); }),
              "Import failed. Any attempted keyring changes were restored.");
    EXPECT_EQ(*file->contents, before);

    // Both items were written before the file write failed; then put back as they were.
    ASSERT_EQ(store->saved.size(), 3u);  // Alpha, Delta, Alpha restored
    EXPECT_EQ(store->saved[0], alpha.id);
    const Uuid delta = store->saved[1];
    const auto reader = liveKeychain();
    EXPECT_EQ(reader->password(alpha.id)->reveal(), "pw-Alpha");
    EXPECT_FALSE(reader->hasPassword(delta));
}

}  // namespace
}  // namespace drivlet

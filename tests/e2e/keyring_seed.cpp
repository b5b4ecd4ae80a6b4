// e2e_keyring_seed SHARE-ID[,SHARE-ID...] PROGRAM [ARGUMENTS...]: saves the password read from
// standard input as the saved password of each share in the session's Secret Service, the way the
// share editor saves it, then runs the program in its place with standard input from the null
// device. The end-to-end test starts the application through it inside a user's own private
// keyring.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret_string.hpp"
#include "base/uuid.hpp"
#include "library/keychain_credential_store.hpp"

int main(int argc, char** argv) {
    using namespace drivlet;
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: e2e_keyring_seed SHARE-ID[,SHARE-ID...] PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    std::vector<Uuid> shares;
    std::string_view ids = argv[1];
    for (;;) {
        const auto comma = ids.find(',');
        const auto id = Uuid::parse(ids.substr(0, comma));
        if (!id) {
            std::fprintf(stderr, "e2e_keyring_seed: %s holds no share identifier\n", argv[1]);
            return 2;
        }
        shares.push_back(*id);
        if (comma == std::string_view::npos) break;
        ids.remove_prefix(comma + 1);
    }
    const SecretString password(
        std::string((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>()));
    try {
        KeychainCredentialStore store{std::string(applicationKeychainService)};
        for (const Uuid& share : shares) store.save(password, share);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "e2e_keyring_seed: %s\n", error.what());
        return 1;
    }
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0) return 1;
    ::execv(argv[2], argv + 2);
    std::perror("e2e_keyring_seed");
    return 127;
}

#pragma once
// rclone's obscured form of a password, the only form its configuration file takes: AES-256 in
// counter mode under the one key every copy of rclone carries, a random 16-byte counter block
// first, the whole in unpadded URL-safe Base64. It only keeps a password from being read at a
// glance; anyone with rclone turns it back ("rclone reveal"), so the obscured text is kept as
// carefully as the password itself. Made here rather than by starting "rclone obscure", which
// costs a process start on every mount.

#include "base/secret_string.hpp"

namespace drivlet {

// Throws PondrixError "Unable to prepare the SMB mount command." when the system's
// cryptography or random source fails.
SecretString rcloneObscured(const SecretString& password);

}  // namespace drivlet

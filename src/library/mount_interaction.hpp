#pragma once
// Whether an operation may involve the user. Automatic operations never show system prompts.

namespace drivlet {

enum class MountInteraction { manual, automatic };

enum class CredentialAccessPolicy { interactive, noninteractive };

}  // namespace drivlet

#pragma once
// The helper's run, from the command line to the reply: check the request, arm the label gate,
// prove that the gate stands in front of the process's mount call, and mount through the SMB
// client while the gate relabels the one expected mount. Every outcome is one reply line.

#include <optional>
#include <string>

#include "helpers/smb/helper_outcome.hpp"
#include "helpers/smb/helper_request.hpp"
#include "helpers/smb/helper_services.hpp"

namespace drivlet {

inline constexpr std::size_t kLongestRequest = 32768;

// Reads `fd` to end of file in reads of up to 4096 bytes. None on a read error, more than
// kLongestRequest bytes or no bytes at all.
std::optional<std::string> readRequestBytes(int fd);

// The start of a run: an argument or a platform the gate does not support ends it (exit 2).
std::optional<HelperOutcome> checkInvocation(int argumentCount, LabelGateCalls& gate);

// Parses and checks the request bytes, then mounts. The bytes are wiped.
HelperOutcome handleRequestBytes(std::string& bytes, LabelGateCalls& gate, SmbClientCalls& client,
                                 HelperStdio& stdio);

// Mounts a checked request (the gate arming, the probe and the mount).
HelperOutcome mountRequest(const HelperRequest& request, LabelGateCalls& gate,
                           SmbClientCalls& client, HelperStdio& stdio);

// The reply line: the outcome and the gate's four values read now, as compact JSON and a line
// feed, written to `fd` in full (a closed reader is tolerated). False when it could not be
// written.
bool write_reply(int fd, const HelperOutcome& outcome, LabelGateCalls& gate);
std::string replyLine(const HelperOutcome& outcome, LabelGateCalls& gate);

}  // namespace drivlet

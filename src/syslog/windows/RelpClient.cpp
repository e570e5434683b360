#include "syslog/RelpClient.h"

#include <utility>

namespace zor {

namespace {

constexpr char Unavailable[] = "RELP is not available in the Windows build of the program (it has no RELP library)";

}  // namespace

// librelp is not built for Windows: a session fails at its start with the
// reason, so a sender that gets this far reports it and sends nothing.
TRelpClient::TRelpClient(std::string AHost, uint16_t APort, TRelpLimits ALimits)
    : FHost(std::move(AHost)), FPort(APort), FLimits(ALimits) {}

TRelpClient::~TRelpClient() = default;

bool TRelpClient::Available() { return false; }

std::string TRelpClient::Open() { return Unavailable; }

std::string TRelpClient::Send(std::string_view) { return Unavailable; }

void TRelpClient::Close() {}

}  // namespace zor

// The permission pages change the signed-in user's own calendar and delegate list only: the
// mailbox named in the request must be the user's.
#pragma once

#include "foundation/ecb_info.h"

// True when the request's mailbox (x-qvtrmbx, percent-decoded) is the signed-in user's: the
// mailNickname of the user's own directory entry, or the account name when the entry has none,
// compared ignoring case. False as well when the entry cannot be read.
bool IsOwnMailbox(const CECBInfo& info);

// The handler table of PellamundDelegation.
#include "delegation/del_recipient_handler.h"
#include "delegation/delegation_handler.h"
#include "delegation/tracking_handler.h"
#include "foundation/handler_table.h"

namespace {

constexpr CHandlerEntry kDelegation = HandlerEntry<CDelegationHandler>("DelegationHandler");
constexpr CHandlerEntry kDelRecipient = HandlerEntry<CDelRecipientHandler>("DelRecipientHandler");
constexpr CHandlerEntry kTracking = HandlerEntry<CTrackingHandler>("TrackingHandler");

// The table starts and ends with a null pointer, so code that walks it must step over nulls;
// stopping at the first one would find no handler at all.
constexpr const CHandlerEntry* kHandlers[] = {nullptr, &kDelegation, &kDelRecipient, &kTracking, nullptr};

}  // namespace

HandlerTable LibraryHandlers() { return kHandlers; }

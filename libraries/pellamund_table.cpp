// The handler table of Pellamund. The second "Default" and "ManagePermissionsHandler" entries are
// never reached: the first entry of a name wins.
#include "delegate_access/verify_dg_access.h"
#include "foundation/common_strings_handler.h"
#include "foundation/error_dialog.h"
#include "foundation/handler_table.h"
#include "permissions/cal_add_permission_handler.h"
#include "permissions/manage_permissions_handler.h"
#include "sharing/gal_find_handler.h"
#include "sharing/open_sh_cal_handler.h"
#include "sharing/pellamund_handler.h"

namespace {

constexpr CHandlerEntry kOpenShCal = HandlerEntry<COpenShCalHandler>("OpenShCal");
constexpr CHandlerEntry kAddPermission = HandlerEntry<CCalAddPermissionHandler>("AddPermission");
constexpr CHandlerEntry kManagePermissions = HandlerEntry<CManagePermissionsHandler>("ManagePermissionsHandler");
// The lookup name is this text and not the class name, so the two can differ.
constexpr CHandlerEntry kDefault = HandlerEntry<CPellamundHandler>("Default");
constexpr CHandlerEntry kCommonStrings = HandlerEntry<CCommonStringsHandler>("CommonStrings");
constexpr CHandlerEntry kErrorDialog = HandlerEntry<CErrorDialog>("ErrorDialog");
constexpr CHandlerEntry kGalFind = HandlerEntry<CGalFindHandler>("GalFind");
constexpr CHandlerEntry kVerDgAcc = HandlerEntry<CVerifyDgAccess>("VerDgAcc");

// This table opens with a null but has none at its end, so a walk must go by the table's length.
// Its 11 slots hold 8 different entries: the repeated ones point to the same objects, and a walk
// over the slots meets kDefault and kManagePermissions twice. A new entry placed behind another of
// the same name would not be reached.
constexpr const CHandlerEntry* kHandlers[] = {
    nullptr,       &kOpenShCal, &kAddPermission, &kManagePermissions, &kDefault,  &kCommonStrings,
    &kErrorDialog, &kGalFind,   &kDefault,       &kManagePermissions, &kVerDgAcc,
};

}  // namespace

HandlerTable LibraryHandlers() { return kHandlers; }

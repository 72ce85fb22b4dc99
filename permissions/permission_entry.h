// One trustee of a calendar folder's DACL as the permission pages handle it, and the fixed permission
// levels its six access masks are compared with.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ci_string.h"

// Mask index = list * 2 + kind: lists effective 0, subcontainer-inheritable 1, subitem-inheritable 2;
// kinds allow 0, deny 1.
constexpr int kPermissionMaskCount = 6;
constexpr int kPermissionLevelCount = 9;
constexpr int32_t kCustomPermissionLevel = -1;

// Categories.
constexpr int32_t kCategoryNoType = 0;    // the descriptor named no trustee kind
constexpr int32_t kCategoryDelegate = 1;  // one of the owner's delegates
constexpr int32_t kCategoryOrdinary = 2;

struct PermissionEntry {
  ci_string m_szSIDType;     // "user", "group", "alias", "well_known_group" or empty
  ci_string m_szSID;         // S-1-…
  ci_string m_szNT4Name;     // DOMAIN\account
  ci_string m_szDisplayName;
  bool m_bInherited = false;
  uint32_t m_dwMask[kPermissionMaskCount] = {0, 0, 0, 0, 0, 0};
  ci_string m_szEmail;       // from the directory only
  ci_string m_szName;
  ci_string m_szAdsPath;
  int32_t m_nCategory = kCategoryOrdinary;

  // The first level whose six masks all equal the entry's; with basicOnly only None, Editor, Author
  // and Reviewer are tried. kCustomPermissionLevel when none matches.
  int32_t GetPermissionLevel(bool basicOnly) const;
};

// Rows in level order: None, Owner, PublishingEditor, Editor, PublishingAuthor, Author,
// NonEditingAuthor, Reviewer, Contributor.
extern const uint32_t PermissionLevelMasks[kPermissionLevelCount][kPermissionMaskCount];
// The label key of each level ("None", "Owner", …); "Custom" for kCustomPermissionLevel.
const char* PermissionLevelName(int32_t level);

using PermissionEntries = std::vector<PermissionEntry>;

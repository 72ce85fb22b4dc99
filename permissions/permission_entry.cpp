/*
 * Classifies a trustee by comparing its six masks with a fixed table and names the level found.
 * The row number is the level, so the table, the names here and the ID arrays behind GetRoleName
 * must all keep the same order.
 */
#include "permissions/permission_entry.h"

// In every row the allow and deny masks of a list together cover the same bits: 0x1fc9bf in the
// first two lists, 0x1f0fbf in the third. A changed allow mask needs its deny mask adapted.
const uint32_t PermissionLevelMasks[kPermissionLevelCount][kPermissionMaskCount] = {
    {0x1208a9, 0xdc916, 0x1208a9, 0xdc916, 0, 0x1f0fbf},          // None
    {0x1fc9bf, 0, 0x1fc9bf, 0, 0x1f0fbf, 0},                      // Owner
    {0x1208af, 0xdc910, 0x1208af, 0xdc910, 0x1f0fbf, 0},          // PublishingEditor
    {0x1208ab, 0xdc914, 0x1208ab, 0xdc914, 0x1f0fbf, 0},          // Editor
    {0x1208af, 0xdc910, 0x1208af, 0xdc910, 0x120ea9, 0x1f0716},   // PublishingAuthor
    {0x1208ab, 0xdc914, 0x1208ab, 0xdc914, 0x120ea9, 0x1f0716},   // Author
    {0x1208ab, 0xdc914, 0x1208ab, 0xdc914, 0x120ca9, 0x1f0716},   // NonEditingAuthor
    {0x1208a9, 0xdc916, 0x1208a9, 0xdc916, 0x1208a9, 0x1f0716},   // Reviewer
    {0x1208ab, 0xdc914, 0x1208ab, 0xdc914, 0, 0x1f0fbf},          // Contributor
};

const char* PermissionLevelName(int32_t level) {
  static const char* const kNames[kPermissionLevelCount] = {
      "None", "Owner", "PublishingEditor", "Editor", "PublishingAuthor", "Author", "NonEditingAuthor", "Reviewer",
      "Contributor"};
  return level >= 0 && level < kPermissionLevelCount ? kNames[level] : "Custom";
}

int32_t PermissionEntry::GetPermissionLevel(bool basicOnly) const {
  for (int32_t row = 0; row < kPermissionLevelCount; ++row) {
    // Rows 0, 3, 5 and 7 are None, Editor, Author and Reviewer; with basicOnly an entry holding
    // the Owner masks ends as custom.
    if (basicOnly && row != 0 && row != 3 && row != 5 && row != 7) continue;
    // Rows differ in single masks only, so all six are compared.
    bool equal = true;
    for (int k = 0; k < kPermissionMaskCount && equal; ++k) equal = m_dwMask[k] == PermissionLevelMasks[row][k];
    if (equal) return row;
  }
  return kCustomPermissionLevel;
}

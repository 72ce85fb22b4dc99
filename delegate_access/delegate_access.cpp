#include "delegate_access/delegate_access.h"

#include <libxml/tree.h>
#include <libxml/xmlstring.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <iterator>
#include <new>
#include <unordered_map>

#include "delegate_access/security_descriptor_xml.h"
#include "foundation/case_fold.h"
#include "foundation/ecb_info.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "platform/os/debug_output.h"
#include "platform/security/well_known_sids.h"

namespace {

constexpr uint32_t kFailure = 500;

// Element children matched by local name within the parent's own namespace: what "S:name" selects
// under an ACE that "S:*" selected. Walked on the tree itself: a descriptor holds hundreds of ACEs,
// and an XPath per field of each would dominate the whole computation.
bool IsElementNamed(const xmlNode* node, const char* localName, const xmlNs* ns) {
  const char* name = reinterpret_cast<const char*>(node->name);
  if (node->type != XML_ELEMENT_NODE || name == nullptr || name[0] != localName[0] || std::strcmp(name, localName) != 0) {
    return false;
  }
  if (ns == nullptr || node->ns == nullptr) return ns == node->ns;
  return node->ns == ns || xmlStrEqual(node->ns->href, ns->href);
}

// The text of an element as CXmlNode::Text gives it; read in place when it is a single text node,
// else gathered into the buffer.
std::string_view ElementText(xmlNode* element, std::string& buffer) {
  const xmlNode* c = element->children;
  if (c == nullptr) return {};
  if (c->next == nullptr && (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)) {
    return c->content ? std::string_view(reinterpret_cast<const char*>(c->content)) : std::string_view();
  }
  buffer = CXmlNode(element).Text();
  return buffer;
}

// The children of one ACE that the build reads, found in one walk: the first S:sid, its first
// S:string_sid and the first S:access_mask (what "S:name" selects, first in document order), and
// whether any S:sid/S:string_sid has exactly the trustee's text, as the predicate
// [S:sid/S:string_sid="..."] tests it. An S:sid child is matched in the ACE's namespace and its own
// children in the S:sid's, which is the same namespace.
struct CAceFields {
  xmlNode* sid = nullptr;
  xmlNode* stringSid = nullptr;
  xmlNode* mask = nullptr;
  bool trustee = false;
};

CAceFields ReadAceFields(const xmlNode* ace, const std::string& trustee) {
  CAceFields fields;
  std::string buffer;
  for (xmlNode* child = ace->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (IsElementNamed(child, "sid", ace->ns)) {
      const bool first = fields.sid == nullptr;
      if (first) fields.sid = child;
      if (!first && (trustee.empty() || fields.trustee)) continue;
      for (xmlNode* text = child->children; text != nullptr; text = text->next) {
        if (!IsElementNamed(text, "string_sid", ace->ns)) continue;
        if (first && fields.stringSid == nullptr) fields.stringSid = text;
        if (!trustee.empty() && !fields.trustee && ElementText(text, buffer) == trustee) fields.trustee = true;
        if (fields.stringSid != nullptr && (trustee.empty() || fields.trustee)) break;
      }
    } else if (fields.mask == nullptr && IsElementNamed(child, "access_mask", ace->ns)) {
      fields.mask = child;
    }
  }
  return fields;
}

// The descriptor elements of the answer, in document order. The owner, group and DACL paths run
// on from them in the descriptor's own namespace, so they are walked on the tree rather than asked
// of XPath once each.
HRESULT SelectDescriptors(CXmlDocument* document, std::vector<CXmlNode>& descriptors) {
  return document->SelectNodes(SecurityDescriptorXPaths().descriptor, descriptors);
}

// The first node, in document order, that the steps ("S:name/S:name/...") select under any of the
// descriptors; null when none does.
xmlNode* FirstUnder(xmlNode* node, const char* const* steps, size_t count) {
  if (count == 0) return node;
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (!IsElementNamed(child, steps[0], node->ns)) continue;
    if (xmlNode* found = FirstUnder(child, steps + 1, count - 1)) return found;
  }
  return nullptr;
}

template <size_t N>
xmlNode* FirstUnder(const std::vector<CXmlNode>& descriptors, const char* const (&steps)[N]) {
  for (const CXmlNode& descriptor : descriptors) {
    if (descriptor.Get() == nullptr) continue;
    if (xmlNode* found = FirstUnder(descriptor.Get(), steps, N)) return found;
  }
  return nullptr;
}

// What "S:list/S:*" selects under the DACL: every element of the DACL's namespace inside each list
// element of that name, in document order.
void ListAces(const CXmlNode& dacl, const char* listName, std::vector<CXmlNode>& aces) {
  const xmlNode* d = dacl.Get();
  for (const xmlNode* list = d->children; list != nullptr; list = list->next) {
    if (!IsElementNamed(list, listName, d->ns)) continue;
    aces.reserve(aces.size() + xmlChildElementCount(const_cast<xmlNode*>(list)));
    for (xmlNode* ace = list->children; ace != nullptr; ace = ace->next) {
      if (ace->type != XML_ELEMENT_NODE) continue;
      if (ace->ns == list->ns || (ace->ns && list->ns && xmlStrEqual(ace->ns->href, list->ns->href))) {
        aces.emplace_back(ace);
      }
    }
  }
}

constexpr const char* kListNames[3] = {"effective_aces", "subcontainer_inheritable_aces", "subitem_inheritable_aces"};

// SIDs compared ignoring case, as the descriptor and the token may spell them differently.
bool SameSid(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
  const CCaseFold& fold = CaseFold();
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && fold.Upper(a[i]) != fold.Upper(b[i])) return false;
  return true;
}

// An ACE while the DACL is built: its SID text is read in place from the answer's tree (or from
// texts the build keeps), so reading an ACE copies nothing.
struct CAceView {
  std::string_view sid;
  int32_t type = 0;  // 0 allow, 1 deny
  uint32_t mask = 0;
};

// The public ACE's SID text as its C string: what the conversion of the text to a SID reads.
CAceView ViewOf(const CDelegateAccess::ACE& ace) { return {ace.sid.c_str(), ace.type, ace.mask}; }

const char* TypeText(int32_t type) { return type == 0 ? "allow" : "deny"; }

// The pending ACEs of one DACL build with an index by SID and type, so the complement of each new
// ACE is found without walking the list: the first pending ACE of the other type whose SID is the
// same as SameSid compares it (equal length, equal ignoring case), as FindComplementingACE finds it.
// Sized for the build's ACEs up front, it allocates nothing per ACE.
class CPendingAces {
 public:
  using ACE = CAceView;

  explicit CPendingAces(size_t capacity) : m_buckets(BucketCount(capacity), Bucket{}) { m_slots.reserve(capacity); }

  // The complement of the ACE, taken off the list (it stays readable while this object lives), or
  // null when none is pending.
  const ACE* TakeComplement(const ACE& ace) {
    const int other = ace.type == 0 ? 1 : 0;
    // Most often the complement is the ACE just before: its bucket is known without a lookup.
    const bool afterLast = !m_slots.empty() && !m_slots.back().taken && m_slots.back().ace.type != ace.type &&
                           Same(m_slots.back().ace.sid, ace.sid);
    Bucket& bucket = afterLast ? m_buckets[m_slots.back().bucket] : Find(ace.sid, other);
    if (bucket.key < 0 || bucket.head < 0) return nullptr;
    Slot& slot = m_slots[static_cast<size_t>(bucket.head)];
    bucket.head = slot.next;
    slot.taken = true;
    --m_pending;
    return &slot.ace;
  }

  // At most the capacity given at construction.
  void Add(ACE ace) {
    const int32_t index = static_cast<int32_t>(m_slots.size());
    const int type = ace.type == 0 ? 0 : 1;
    m_slots.push_back(Slot{std::move(ace)});
    ++m_pending;
    const size_t at = FindIndex(m_slots.back().ace.sid, type);
    m_slots.back().bucket = at;
    Bucket& bucket = m_buckets[at];
    if (bucket.key < 0) {
      bucket.key = index;
      bucket.type = type;
    }
    if (bucket.head < 0) {
      bucket.head = index;
    } else {
      m_slots[static_cast<size_t>(bucket.tail)].next = index;
    }
    bucket.tail = index;
  }

  bool Empty() const { return m_pending == 0; }

  size_t Count() const { return m_pending; }

  // Calls f with each ACE still pending, in arrival order.
  template <class F>
  void ForEachRemaining(F&& f) const {
    for (const Slot& slot : m_slots)
      if (!slot.taken) f(slot.ace);
  }

 private:
  struct Slot {
    ACE ace;
    int32_t next = -1;  // the next pending ACE of the same SID and type
    bool taken = false;
    size_t bucket = 0;  // of its SID and type
  };
  // One SID and type: key is the slot that brought it (its SID stays readable once taken).
  struct Bucket {
    int32_t key = -1;
    int type = 0;
    int32_t head = -1;  // oldest pending, -1 when none is
    int32_t tail = -1;
  };

  static size_t BucketCount(size_t capacity) {
    size_t n = 16;
    while (n < 2 * capacity) n *= 2;
    return n;
  }

  // SIDs of one domain share their start: the length and the last bytes tell them apart.
  static size_t Hash(std::string_view sid, int type) {
    const CCaseFold& fold = CaseFold();
    size_t h = (14695981039346656037ull ^ sid.size()) * 1099511628211ull ^ static_cast<size_t>(type);
    for (size_t i = sid.size() > 8 ? sid.size() - 8 : 0; i < sid.size(); ++i)
      h = (h ^ static_cast<unsigned char>(fold.Upper(sid[i]))) * 1099511628211ull;
    return h;
  }

  static bool Same(std::string_view a, std::string_view b) { return SameSid(a, b); }

  // The bucket of the SID and type, or the empty one where it would go.
  size_t FindIndex(std::string_view sid, int type) const {
    const size_t mask = m_buckets.size() - 1;
    for (size_t i = Hash(sid, type) & mask;; i = (i + 1) & mask) {
      const Bucket& bucket = m_buckets[i];
      if (bucket.key < 0) return i;
      if (bucket.type == type && Same(m_slots[static_cast<size_t>(bucket.key)].ace.sid, sid)) return i;
    }
  }
  Bucket& Find(std::string_view sid, int type) { return m_buckets[FindIndex(sid, type)]; }

  std::vector<Slot> m_slots;
  std::vector<Bucket> m_buckets;  // never more than half full
  size_t m_pending = 0;
};

// SetSecurityDescriptorOwnerAndGroup on descriptors already selected (selected: that query's result).
HRESULT OwnerAndGroupFrom(HRESULT selected, const std::vector<CXmlNode>& descriptors, CSecurityDescriptor& descriptor) {
  HRESULT result = S_OK;
  try {
    Log("[CDelegateAccess::SetSecurityDescriptorOwnerAndGroup] start");
    static constexpr const char* kOwner[] = {"owner", "sid", "string_sid"};
    static constexpr const char* kGroup[] = {"primary_group", "sid", "string_sid"};
    if (FAILED(selected)) result = selected;
    for (int part = 0; part < 2 && result >= 0; ++part) {
      xmlNode* found = part == 0 ? FirstUnder(descriptors, kOwner) : FirstUnder(descriptors, kGroup);
      if (found == nullptr) continue;
      const std::string text = CXmlNode(found).Text();
      CSid sid;
      if (!ConvertStringSidToSidA(text.c_str(), &sid)) {
        Log("[CDelegateAccess::SetSecurityDescriptorOwnerAndGroup] ConvertStringSidToSid failed");
        result = S_FALSE;
        continue;
      }
      if (part == 0) {
        descriptor.SetOwner(sid, false);
      } else {
        descriptor.SetGroup(sid, false);
      }
    }
  } catch (...) {
    Log("[CDelegateAccess::SetSecurityDescriptorOwnerAndGroup] Unexpected exception");
    result = S_FALSE;
  }
  Log("[CDelegateAccess::SetSecurityDescriptorOwnerAndGroup] method returned: %lu",
      static_cast<unsigned long>(static_cast<uint32_t>(result)));
  return result;
}

// AppendACE once the SID text is known to parse, so a pair is parsed once for both of its ACEs.
// Its lines are asked for once: with the log off, nothing of them is paid per ACE.
bool AppendParsedACE(CDacl& dacl, int32_t type, const CSid& sid, std::string_view sidText, uint32_t mask) {
  const bool logging = LogEnabled();
  if (logging) {
    Log("[CDelegateAccess::AppendACE] ConvertStringSidToSid success: sid: %.*s, account: %s",
        static_cast<int>(sidText.size()), sidText.data(), LookupWellKnownAccountName(sid));
    Log("[CDelegateAccess::AppendACE] append type: %s, mask: %x", TypeText(type), mask);
  }
  bool ok = false;
  if (type == 0) {
    ok = dacl.AddAllowedAce(sid, mask, 0);
  } else if (type == 1) {
    ok = dacl.AddDeniedAce(sid, mask, 0);
  }
  if (logging) Log("[CDelegateAccess::AppendACE] method returned: %s", ok ? "SUCCESS" : "FAILURE");
  return ok;
}

// The SID of an ACE to append; false (logged as AppendACE does) for a null DACL, an empty text or a
// text that does not parse.
bool ParseAceSid(const CDacl& dacl, std::string_view sidText, CSid* sid) {
  if (dacl.IsNull() || sidText.empty()) {
    Log("[CDelegateAccess::AppendACE] method returned: %s", "FAILURE");
    return false;
  }
  std::optional<CSid> parsed = CSid::FromString(sidText);
  if (!parsed) {
    Log("[CDelegateAccess::AppendACE] ConvertStringSidToSid failed");
    Log("[CDelegateAccess::AppendACE] method returned: %s", "FAILURE");
    return false;
  }
  *sid = *parsed;
  return true;
}

// CDelegateAccess::AppendACE on a SID text read in place.
bool AppendAce(CDacl& dacl, int32_t type, std::string_view sidText, uint32_t mask) {
  try {
    CSid sid;
    return ParseAceSid(dacl, sidText, &sid) && AppendParsedACE(dacl, type, sid, sidText, mask);
  } catch (...) {
    Log("[CDelegateAccess::AppendACE] Unexpected exception");
    Log("[CDelegateAccess::AppendACE] method returned: %s", "FAILURE");
    return false;
  }
}

// CDelegateAccess::CorrectAndAppendComplementingACEs on ACEs read in place, once the caller made
// sure they complement each other (other types, the same SID as SameSid compares them).
bool CorrectAndAppendPair(CDacl& dacl, const CAceView& a, const CAceView& b) {
  const CAceView& allowAce = a.type == 0 ? a : b;
  const CAceView& denyAce = a.type == 0 ? b : a;
  const uint32_t allow = allowAce.mask;
  // A trustee's deny only counts for bits its own allow names.
  uint32_t deny = denyAce.mask & allow;
  if ((deny & CDelegateAccess::kDeleteOwnRight) && (allow & CDelegateAccess::kDeleteOwnRight)) {
    deny &= ~CDelegateAccess::kDeleteOwnRight;
    Log("[CDelegateAccess::CorrectAndAppendComplementingACEs] correct deny delete own!");
  }
  if ((deny & CDelegateAccess::kEditOwnRight) && (allow & CDelegateAccess::kEditOwnRight)) {
    deny &= ~CDelegateAccess::kEditOwnRight;
    Log("[CDelegateAccess::CorrectAndAppendComplementingACEs] correct deny edit own!");
  }
  try {
    CSid sid;
    if (!ParseAceSid(dacl, allowAce.sid, &sid)) return false;
    return AppendParsedACE(dacl, 0, sid, allowAce.sid, allow) && AppendParsedACE(dacl, 1, sid, denyAce.sid, deny);
  } catch (...) {
    Log("[CDelegateAccess::AppendACE] Unexpected exception");
    return false;
  }
}

// AppendNonComplementingACEsList over the ACEs that forEach hands out, count of them.
template <class ForEach>
bool AppendNonComplementing(CDacl& dacl, size_t count, int32_t type, ForEach&& forEach) {
  Log("[CDelegateAccess::AppendNonComplementingACEsList] start, list size: %d, append %s only", static_cast<int>(count),
      TypeText(type));
  bool ok = true;
  forEach([&](const CAceView& ace) {
    if (ace.type == type) ok = AppendAce(dacl, ace.type, ace.sid, ace.mask);
  });
  Log("[CDelegateAccess::AppendNonComplementingACEsList] method returned: %s", ok ? "TRUE" : "FALSE");
  return ok;
}

}  // namespace

std::string ToHexString(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", value);
  return buffer;
}

uint32_t CDelegateAccess::RetrieveAccessInfo(const CECBInfo& info, const std::string& url, bool effectiveOnly,
                                             const CAccessToken* token, uint32_t* effective, uint32_t* subitem,
                                             bool* owner) {
  try {
    Log("[CDelegateAccess::RetrieveAccessInfo] start");
    bool isOwner = false;
    if (owner) *owner = false;
    if (url.empty()) {
      Log("[CDelegateAccess::RetrieveAccessInfo] empty target url, return %d", static_cast<int>(kFailure));
      return kFailure;
    }
    CXmlDocument document(SecurityDescriptorNamespaces());
    if (RetrieveSecurityDescriptorXML(info, url, &document) != 0) {
      Log("[CDelegateAccess::RetrieveAccessInfo] failed to retrieve Security Descriptor");
      return kFailure;
    }
    uint32_t effectiveMask = 0;
    if (effective) *effective = 0;
    std::string sidText;
    if (GetTokenSid(token, &sidText) < 0) return kFailure;

    CSecurityDescriptor descriptor;
    if (InitializeSecurityDescriptor(&document, kEffectiveList, sidText, descriptor) < 0) return kFailure;
    VerifyDesiredAccess(descriptor, token, MAXIMUM_ALLOWED, &effectiveMask);
    VerifyOwnership(sidText, descriptor, &isOwner);
    if (effective) *effective = effectiveMask;
    if (owner) *owner = isOwner;

    if (!effectiveOnly) {
      uint32_t subitemMask = 0;
      if (subitem) *subitem = 0;
      CSecurityDescriptor subitemDescriptor;
      if (InitializeSecurityDescriptor(&document, kSubitemList, sidText, subitemDescriptor) < 0) return kFailure;
      if (VerifyDesiredAccess(subitemDescriptor, token, MAXIMUM_ALLOWED, &subitemMask) == 0) {
        OutputDebugStringA("Succesfully verified desired access");
      }
      if (subitem) *subitem = subitemMask;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    Log("[CDelegateAccess::RetrieveAccessInfo] failed to create DOMDocument");
    return kFailure;
  } catch (...) {
    Log("[CDelegateAccess::RetrieveAccessInfo] Unexpected exception");
    return kFailure;
  }
}

HRESULT CDelegateAccess::GetTokenSid(const CAccessToken* token, std::string* sidText) {
  HRESULT result = S_OK;
  try {
    Log("[CDelegateAccess::GetTokenSid] start");
    if (token == nullptr || sidText == nullptr) {
      LogWithSystemError(ERROR_NO_TOKEN, "[CDelegateAccess::GetTokenSid] Error: GetTokenInformation returned unexpected error, %x",
                         ERROR_NO_TOKEN);
      result = S_FALSE;
    } else if (!token->GetUser().IsValid()) {
      Log("[CDelegateAccess::GetTokenSid] Error: invalid token SID");
      result = S_FALSE;
    } else if (!ConvertSidToStringSidA(token->GetUser(), sidText)) {
      LogWithSystemError(ERROR_INVALID_SID, "[CDelegateAccess::GetTokenSid] Error: unexpected error");
      sidText->clear();
    } else {
      Log("[CDelegateAccess::GetTokenSid] Token sid: %s", sidText->c_str());
    }
  } catch (const std::bad_alloc&) {
    result = E_OUTOFMEMORY;
  } catch (...) {
    Log("[CDelegateAccess::GetTokenSid] Exception: Unexpected exception");
    result = S_FALSE;
  }
  Log("[CDelegateAccess::GetTokenSid] method returned: %x", static_cast<unsigned>(result));
  return result;
}

HRESULT CDelegateAccess::InitializeSecurityDescriptor(CXmlDocument* document, int list, const std::string& sidText,
                                                      CSecurityDescriptor& descriptor) {
  Log("[CDelegateAccess::InitializeSecurityDescriptor] method start");
  // Until the DACL is built the descriptor grants nothing, also when a failed query ends the build.
  descriptor.SetDacl(CAcl(), false);
  if (document == nullptr) return E_POINTER;
  if (list < kEffectiveList || list > kSubitemList) return E_INVALIDARG;
  std::vector<CXmlNode> descriptors;
  const HRESULT selected = SelectDescriptors(document, descriptors);
  OwnerAndGroupFrom(selected, descriptors, descriptor);

  HRESULT result = S_OK;
  CDacl dacl;
  // Set when an entry that could deny something was not taken into account: the DACL then grants
  // nothing rather than more than the descriptor says.
  bool grantNothing = false;

  if (FAILED(selected)) return selected;
  static constexpr const char* kDacl[] = {"dacl"};
  if (xmlNode* found = FirstUnder(descriptors, kDacl)) {
    const CXmlNode daclNode(found);
    std::vector<CXmlNode> nodes;
    ListAces(daclNode, kListNames[list], nodes);
    std::vector<CAceFields> fields;
    fields.reserve(nodes.size());
    bool anyOwn = false;
    for (const CXmlNode& node : nodes) {
      fields.push_back(ReadAceFields(node.Get(), sidText));
      anyOwn |= fields.back().trustee;
    }
    // The caller's own entries, when there are any, are the only ones evaluated: what the list path
    // with the trustee predicate selects, filtered here in one pass over the list.
    if (anyOwn) {
      size_t kept = 0;
      for (size_t i = 0; i < nodes.size(); ++i) {
        if (!fields[i].trustee) continue;
        nodes[kept] = nodes[i];
        fields[kept++] = fields[i];
      }
      nodes.resize(kept);
      fields.resize(kept);
    }
    dacl.Reserve(nodes.size());

    CPendingAces pending(nodes.size());
    std::deque<std::string> gathered;  // SID texts that are not a single text node
    const bool logging = LogEnabled();  // asked once, not per ACE
    for (size_t i = 0; i < nodes.size(); ++i) {
      const int index = static_cast<int>(i);
      const xmlNode* aceNode = nodes[i].Get();
      const char* localName = aceNode && aceNode->name ? reinterpret_cast<const char*>(aceNode->name) : "";
      CAceView ace;
      if (std::strcmp(localName, "access_allowed_ace") == 0) {
        ace.type = 0;
      } else if (std::strcmp(localName, "access_denied_ace") == 0) {
        ace.type = 1;
      } else {
        Log("[CDelegateAccess::InitializeSecurityDescriptor] Error: unknown ACE type: %s", localName);
        result = S_FALSE;
        continue;
      }
      const bool isDeny = ace.type == 1;

      // The ACE's own child elements always exist, so finding them cannot fail, only find nothing.
      std::string buffer;
      std::string_view text;
      if (fields[i].sid == nullptr || fields[i].stringSid == nullptr) {
        OutputDebugStringA("user might be deleted -cant do anything here");
        continue;
      }
      text = ElementText(fields[i].stringSid, buffer);
      if (text.empty()) {
        Log("[CDelegateAccess::InitializeSecurityDescriptor] Error: empty sid string text for node index: %d", index);
        result = S_FALSE;
        grantNothing |= isDeny;
        continue;
      }
      if (!buffer.empty() && text.data() == buffer.data()) {
        // Gathered from several nodes: kept while the build lasts.
        gathered.push_back(std::move(buffer));
        buffer.clear();
        text = gathered.back();
      }
      ace.sid = text;

      if (fields[i].mask == nullptr) {
        Log("[CDelegateAccess::InitializeSecurityDescriptor] Error: unable to retrieve ACE mask for node index: %d, error code: %x",
            index, static_cast<unsigned>(S_FALSE));
        result = S_FALSE;
        grantNothing |= isDeny;
        continue;
      }
      text = ElementText(fields[i].mask, buffer);
      if (text.empty()) {
        Log("[CDelegateAccess::InitializeSecurityDescriptor] Error: empty mask text for node index: %d", index);
        result = S_FALSE;
        grantNothing |= isDeny;
        continue;
      }
      if (!ParseAccessMask(text, &ace.mask)) {
        Log("[CDelegateAccess::InitializeSecurityDescriptor] Error: unable to retrieve mask text for node index: %d, error code: %x",
            index, static_cast<unsigned>(E_INVALIDARG));
        result = S_FALSE;
        grantNothing |= isDeny;
        continue;
      }
      if (logging) {
        Log("[CDelegateAccess::InitializeSecurityDescriptor] Retrieved ace params for index: %d, sid: %.*s, type: %s, mask: %x",
            index, static_cast<int>(ace.sid.size()), ace.sid.data(), TypeText(ace.type), ace.mask);
      }

      if (const CAceView* complement = pending.TakeComplement(ace)) {
        if (!CorrectAndAppendPair(dacl, *complement, ace)) {
          Log("[CDelegateAccess::InitializeSecurityDescriptor] Error: failed to correct and append ACEs for node index: %d",
              index);
          result = S_FALSE;
          grantNothing = true;  // the entries after this one were never read
          break;
        }
      } else {
        pending.Add(std::move(ace));
      }
    }

    if (result >= 0 && !pending.Empty() &&
        !AppendNonComplementing(dacl, pending.Count(), 0, [&pending](auto&& f) { pending.ForEachRemaining(f); })) {
      Log("[CDelegateAccess::InitializeSecurityDescriptor] Error: failed to correct and append remaining non complementing ACEs");
      result = S_FALSE;
    }
  }
  if (result >= 0) {
    if (grantNothing) dacl.RemoveAllAces();
    descriptor.SetDacl(std::move(dacl), false);
  }
  Log("[CDelegateAccess::InitializeSecurityDescriptor] method returned: %x", static_cast<unsigned>(result));
  return result;
}

HRESULT CDelegateAccess::SetSecurityDescriptorOwnerAndGroup(CXmlDocument* document, CSecurityDescriptor& descriptor) {
  if (document == nullptr) {
    Log("[CDelegateAccess::SetSecurityDescriptorOwnerAndGroup] start");
    Log("[CDelegateAccess::SetSecurityDescriptorOwnerAndGroup] pDoc is null");
    return S_FALSE;
  }
  std::vector<CXmlNode> descriptors;
  const HRESULT selected = SelectDescriptors(document, descriptors);
  return OwnerAndGroupFrom(selected, descriptors, descriptor);
}

bool CDelegateAccess::AppendACE(CDacl& dacl, int32_t type, const std::string& sidText, uint32_t mask) {
  return AppendAce(dacl, type, sidText.c_str(), mask);
}

bool CDelegateAccess::CorrectAndAppendComplementingACEs(CDacl& dacl, const ACE& a, const ACE& b) {
  // The whole texts are compared, as the SIDs' C strings are read.
  if (a.type == b.type || !SameSid(a.sid, b.sid)) {
    Log("[CDelegateAccess::CorrectAndAppendComplementingACEs] Error:parameter ACEs are not complement!");
    return false;
  }
  return CorrectAndAppendPair(dacl, ViewOf(a), ViewOf(b));
}

bool CDelegateAccess::AppendNonComplementingACEsList(CDacl& dacl, const ACEList& list, int32_t type) {
  return AppendNonComplementing(dacl, list.size(), type, [&list](auto&& f) {
    for (const ACE& ace : list) f(ViewOf(ace));
  });
}

CDelegateAccess::ACEList::iterator CDelegateAccess::FindComplementingACE(ACEList& list, const ACE& ace) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->type != ace.type && SameSid(it->sid, ace.sid)) return it;
  }
  return list.end();
}

uint32_t CDelegateAccess::VerifyDesiredAccess(const CSecurityDescriptor& descriptor, const CAccessToken* token,
                                              uint32_t desired, uint32_t* granted) {
  Log("[CDelegateAccess::VerifyDesiredAccess] start, desired access: 0x%x", desired);
  uint32_t result = 1;
  ACCESS_MASK grantedMask = 0;
  bool status = false;
  uint32_t error = ERROR_NO_TOKEN;
  if (token != nullptr && AccessCheck(descriptor, *token, desired, kGenericMapping, &grantedMask, &status, &error)) {
    if (status) {
      result = 0;
    } else {
      error = ERROR_ACCESS_DENIED;
    }
  }
  if (granted) *granted = grantedMask;
  if (result != 0) LogWithSystemError(error, "[CDelegateAccess::VerifyDesiredAccess] GetThreadUser unexpected error");
  Log("[CDelegateAccess::VerifyDesiredAccess] method returned: %lu, granted access: %x",
      static_cast<unsigned long>(result), grantedMask);
  return result;
}

uint32_t CDelegateAccess::VerifyOwnership(const std::string& sidText, const CSecurityDescriptor& descriptor,
                                          bool* owner) {
  Log("[CDelegateAccess::VerifyOwnership] start, for token sid: %s", sidText.c_str());
  uint32_t result = 0;
  bool isOwner = false;
  CSid ownerSid;
  if (sidText.empty()) {
    Log("[CDelegateAccess::VerifyOwnership] Error: empty token string parameter");
    result = 1;
  } else if (!descriptor.GetOwner(&ownerSid)) {
    Log("[CDelegateAccess::VerifyOwnership] VerifyOwnership Get Security Descriptor owner failed");
    result = 1;
  } else {
    const std::string ownerText = ownerSid.ToString();
    Log("[CDelegateAccess::VerifyOwnership] VerifyOwnership owner sid: %s", ownerText.c_str());
    isOwner = SameSid(ownerText, sidText);
  }
  if (owner) *owner = isOwner;
  Log("[CDelegateAccess::VerifyOwnership] isOwner = %s, method returned: %lu", isOwner ? "TRUE" : "FALSE",
      static_cast<unsigned long>(result));
  return result;
}

bool CDelegateAccess::IsSufficientToResolveMsgAccess(uint32_t m) {
  Log("[CDelegateAccess::IsSufficientToResolveMsgAccess] - start, check subitem %lx", static_cast<unsigned long>(m));
  bool sufficient = false;
  bool decided = false;
  if ((m & kDeleteAllRights) == kDeleteAllRights) {
    Log("[CDelegateAccess::IsSufficientToResolveMsgAccess] - DELETE ALL: %lx",
        static_cast<unsigned long>(m & kDeleteAllRights));
  } else if (m & kDeleteOwnRight) {
    decided = true;  // may delete own items only
  } else {
    Log("[CDelegateAccess::IsSufficientToResolveMsgAccess] - DELETE NONE");
  }
  if (!decided) {
    if ((m & kEditAllRights) == kEditAllRights) {
      Log("[CDelegateAccess::IsSufficientToResolveMsgAccess] - EDIT ALL: %lx", static_cast<unsigned long>(m & kEditAllRights));
      sufficient = true;
    } else if (!(m & kEditOwnRight)) {
      Log("[CDelegateAccess::IsSufficientToResolveMsgAccess] - EDIT NONE");
      sufficient = true;
    }
  }
  Log("[CDelegateAccess::IsSufficientToResolveMsgAccess] - access is %s", sufficient ? "SUFFICIENT" : "INSUFFICIENT");
  return sufficient;
}

size_t CDelegateAccess::SelectNodes(const std::string& xpath, const CXmlNode& node, std::vector<CXmlNode>& nodes) {
  nodes.clear();
  if (FAILED(node.SelectNodes(xpath, nodes))) nodes.clear();
  return nodes.size();
}

HRESULT CDelegateAccess::SelectNodeText(const CXmlNode& node, const std::string& xpath, std::string* text) {
  CXmlNode found;
  HRESULT hr = node.SelectSingleNode(xpath, found);
  if (FAILED(hr)) return hr;
  if (hr != S_OK || !found) return S_FALSE;
  if (text) *text = found.Text();
  return S_OK;
}

std::string CDelegateAccess::FormatAccessScript(uint32_t effective, uint32_t subitem, bool owner) {
  return "\nvar g_qvtr_DgAccessEffective = 0x" + ToHexString(effective) + ";\nvar g_qvtr_DgAccessSubitem = 0x" +
         ToHexString(subitem) + ";\nvar g_qvtr_DgOwner = " + (owner ? "1" : "0") + ";\n";
}

std::string CDelegateAccess::FormatAccessXml(uint32_t effective, uint32_t subitem, bool owner) {
  return "<delegateaccess><effective>0x" + ToHexString(effective) + "</effective><subitem>0x" + ToHexString(subitem) +
         "</subitem><owner>" + (owner ? "1" : "0") + "</owner></delegateaccess>";
}

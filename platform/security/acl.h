// Access control lists. CAcl is an ACL as stored (ACEs in their own order, binary form); CDacl is a
// DACL being built, which yields its ACEs in canonical order: every deny before every allow.
#pragma once

#include <optional>
#include <vector>

#include "platform/security/ace.h"

constexpr uint8_t ACL_REVISION = 2;
constexpr uint8_t ACL_REVISION_DS = 4;  // needed once object ACEs are present

class CAcl {
 public:
  CAcl() = default;
  explicit CAcl(std::vector<CAce> aces) : m_aces(std::move(aces)) {}

  const std::vector<CAce>& Aces() const { return m_aces; }
  size_t GetAceCount() const { return m_aces.size(); }
  void AddAce(const CAce& ace) { m_aces.push_back(ace); }

  // Reads an ACL that fills at most `size` bytes; the header's size and ACE count must agree with
  // what follows.
  static std::optional<CAcl> FromBinary(const uint8_t* data, size_t size);
  // Empty when the ACL does not fit the 16-bit size of the binary form.
  std::vector<uint8_t> ToBinary() const;

 private:
  std::vector<CAce> m_aces;
};

class CDacl {
 public:
  CDacl() = default;

  // A null DACL grants everyone everything; ACEs cannot be added to it.
  static CDacl Null();
  bool IsNull() const { return m_bNull; }

  bool AddAllowedAce(const CSid& sid, ACCESS_MASK mask, uint8_t flags = 0);
  bool AddDeniedAce(const CSid& sid, ACCESS_MASK mask, uint8_t flags = 0);
  size_t GetAceCount() const { return m_denied.size() + m_allowed.size(); }
  // Room for up to `count` ACEs of each kind, and for the ACL they make, without reallocating.
  void Reserve(size_t count) {
    m_denied.reserve(count);
    m_allowed.reserve(count);
  }
  void RemoveAllAces() {
    m_denied.clear();
    m_allowed.clear();
  }

  // The ACL in canonical order: deny ACEs first, then allow ACEs, each in the order they were added.
  CAcl ToAcl() const;
  // The same, leaving this DACL empty.
  CAcl TakeAcl();

 private:
  bool m_bNull = false;
  // Kept apart as they are added, so the canonical order costs no reordering.
  std::vector<CAce> m_denied;
  std::vector<CAce> m_allowed;
};

// The bodies of the WebDAV property updates that create, change and send appointments: one builder
// per kind of item, each a fixed header, a class block, a fixed selection of the request's fields
// written through one process-wide table of known properties, fixed values and a footer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "delegation/appt_info.h"
#include "foundation/ci_string.h"
#include "foundation/counted_ptr.h"
#include "foundation/settings.h"

// Value types of the property table.
constexpr int32_t kPropInteger = 0;      // left out when the value is empty
constexpr int32_t kPropBoolean = 1;      // left out when the value is empty
constexpr int32_t kPropDateTime = 2;     // left out when the value is empty
constexpr int32_t kPropString = 3;       // written even when empty
constexpr int32_t kPropMultiString = 4;  // left out when empty; the value is wrapped in one value element

struct ApptPropertyDesc {
  std::string m_sOpenTag;
  std::string m_sCloseTag;
  int32_t m_nType = kPropString;
};

// The known properties by WebDAV name (ignoring case).
class CApptPropertyMap {
 public:
  // Fills the table with its entries; an existing name keeps its first entry.
  void Initialize();
  void Add(const ci_string& name, const char* openTag, const char* closeTag, int32_t type);
  // Appends the property's element with the value XML-escaped; nothing for an unknown name, or for
  // an empty value of any type but a string. Fills an empty table first.
  void FormatProperty(const ci_string& name, const ci_string& value, std::string& output);
  bool IsEmpty() const { return m_Properties.empty(); }

 private:
  std::map<ci_string, CountedPtr<ApptPropertyDesc>> m_Properties;
};

namespace Mem_Manager {

// A process-wide object that the holder owns: made and filled once under the holder's lock, read
// only afterwards, freed when the library unloads.
template <class T>
class Static_memory : public Manger_memory<T> {
 public:
  ~Static_memory() override { delete this->m_pObject; }
  // Makes the instance (under the holder's lock).
  virtual void Allocate() {
    // Published only once complete, so a failure while filling it leaves no half-made instance.
    std::unique_ptr<T> object(new T);
    object->Initialize();
    this->m_pObject = object.release();
  }
  virtual void Reserved() {}

  static T* GetInstance() {
    static Static_memory holder;
    std::lock_guard lock(holder.m_cs);
    if (!holder.m_pObject) holder.Allocate();
    return holder.m_pObject;
  }
};

}  // namespace Mem_Manager

// A property-update builder. Each slot appends to the output.
class CCalendarQuery {
 public:
  virtual ~CCalendarQuery() = default;
  // The whole body, appended to the output.
  virtual void BuildQuery(ApptFormMap& map, std::string& output) = 0;
  virtual void AppendMessageProps(ApptFormMap& map, std::string& output);
  virtual void AppendRecipients(ApptFormMap& map, std::string& output);
  virtual void AppendCalendarProps(ApptFormMap& map, std::string& output);
  virtual void AppendStateFlags(ApptFormMap& map, std::string& output);
  // The map's property of that name as its element, or nothing when the map lacks the key.
  virtual void AppendProperty(ApptFormMap& map, const ci_string& name, std::string& output);
};

class CCalendarQueryNewAppt : public CCalendarQuery {
 public:
  void BuildQuery(ApptFormMap& map, std::string& output) override;
  void AppendMessageProps(ApptFormMap& map, std::string& output) override;
  void AppendCalendarProps(ApptFormMap& map, std::string& output) override;
  void AppendStateFlags(ApptFormMap& map, std::string& output) override;
};

class CCalendarQueryUpdateAppt : public CCalendarQuery {
 public:
  void BuildQuery(ApptFormMap& map, std::string& output) override;
};

class CCalendarMtgRequestQueryBuilder : public CCalendarQuery {
 public:
  void BuildQuery(ApptFormMap& map, std::string& output) override;
};

class CCalendarQueryCancelMtg : public CCalendarQuery {
 public:
  void BuildQuery(ApptFormMap& map, std::string& output) override;
  void AppendMessageProps(ApptFormMap& map, std::string& output) override;
  void AppendCalendarProps(ApptFormMap& map, std::string& output) override;
  void AppendStateFlags(ApptFormMap& map, std::string& output) override;
};

// The three replies differ only in their class block and busy status.
class CCalendarMtgReplyQueryBuilder : public CCalendarQuery {
 public:
  void BuildQuery(ApptFormMap& map, std::string& output) override;
  void AppendMessageProps(ApptFormMap& map, std::string& output) override;
  void AppendRecipients(ApptFormMap& map, std::string& output) override;
  void AppendCalendarProps(ApptFormMap& map, std::string& output) override;

 protected:
  CCalendarMtgReplyQueryBuilder(const char* classBlock, const char* busyStatus)
      : m_pszClassBlock(classBlock), m_pszBusyStatus(busyStatus) {}

 private:
  const char* m_pszClassBlock;
  const char* m_pszBusyStatus;
};

class CCalendarMtgAcceptQueryBuilder : public CCalendarMtgReplyQueryBuilder {
 public:
  CCalendarMtgAcceptQueryBuilder();
};

class CCalendarMtgTentativeQueryBuilder : public CCalendarMtgReplyQueryBuilder {
 public:
  CCalendarMtgTentativeQueryBuilder();
};

class CCalendarMtgDeclineQueryBuilder : public CCalendarMtgReplyQueryBuilder {
 public:
  CCalendarMtgDeclineQueryBuilder();
};

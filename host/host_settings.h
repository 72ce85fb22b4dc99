// The settings object the host hands to every request, built once at start-up from the
// configuration, with the module of string resources and the event source it refers to.
#pragma once

#include <memory>
#include <string>

#include "foundation/resources.h"
#include "foundation/settings.h"
#include "host/host_config.h"
#include "platform/os/event_log.h"

class CHostSettings {
 public:
  // Builds the settings records, language tables, resource module, event source and registry.
  // False with the reason when a resource file cannot be read.
  bool Build(const CHostConfig& config, std::string& error);

  CZEBGeneralSettings& Settings() { return m_settings; }

 private:
  CResourceModule m_module;
  std::unique_ptr<IEventLogHandle> m_eventLog;
  CZEBGeneralSettings m_settings;
};

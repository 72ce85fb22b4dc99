// The error page as a request reaches it: English texts loaded, the template read, a query with
// markup in its message. Shared by the benchmarks that time the page.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/resources.h"
#include "foundation/settings.h"
#include "platform/framework/request_info.h"
#include "tests/support/fake_server_context.h"

struct CErrorPageRequest {
  CErrorPageRequest() {
    std::string error;
    if (!module.LoadTextFile(0x1009, std::string(PELLAMUND_SOURCE_DIR) + "/resources/en.txt", &error)) std::abort();
    settings.m_Store.defaultRecord = CountedPtr<SettingsRecord>(new SettingsRecord{});
    settings.m_Prefixes = {{"en", "en"}};
    settings.m_Resources.m_Languages = {{"en", 0x1009}};
    settings.m_Resources.m_hModule = &module;
    std::ifstream file(std::string(PELLAMUND_SOURCE_DIR) + "/host/templates/qvtrerror.htm");
    std::ostringstream text;
    text << file.rdbuf();
    info.templatePath = "qvtrerror.htm";
    info.templateText = text.str();
    info.pUserData2 = &settings;
    context.queryString = "err=500&serr=0&msg=The%20calendar%20%3Cb%3Ecould%20not%3C%2Fb%3E%20be%20saved.";
    context.variables["HTTP_ACCEPT_LANGUAGE"] = "en-us,en;q=0.5";
    context.variables["HTTP_x-qvtrroot"] = "https://mail.example/exchange/";
    info.pServerContext = &context;
  }
  CResourceModule module;
  CZEBGeneralSettings settings;
  CFakeServerContext context;
  CRequestInfo info;
};

/*
 * Writes small pieces of markup, script and path text into the response. What is written depends
 * on the language ID, the browser kind, the tag's argument or the qvtrexver parameter; missing
 * user data counts as a parameter that is not there.
 */
#include "foundation/shared_tags.h"

#include "foundation/html_escape.h"

namespace {

constexpr int kRichClient = 1;

ci_string ExtVer(const RequestUserData* userData) { return userData ? userData->Param("qvtrexver") : ci_string(); }

}  // namespace

HTTP_CODE WriteHtmlTag(CHttpResponse& response, LANGID langId) {
  response << "<html";
  // The low ten bits hold the primary language, so regional variants match too: 0x0401 and 0x0801
  // both give 0x01, while 0x0409 gives 0x09 and no dir attribute.
  const unsigned primary = langId & 0x3FF;
  if (langId != 0 && (primary == 0x01 || primary == 0x0D)) response << " dir=\"rtl\"";
  response << ">";
  return HTTP_SUCCESS;
}

HTTP_CODE WriteDisplayChangeBackground(CHttpResponse& response, const RequestUserData* userData, int browserKind) {
  if (userData && ExtVer(userData) == "2" && browserKind == kRichClient) {
    response << "try{if(!window.opener.closed)\twindow.document.body.style.backgroundColor = "
                "window.opener.document.body.currentStyle.backgroundColor;} \tcatch(e){window.document.body."
                "style.backgroundColor = \"#C3DAF9\";}";
  }
  return HTTP_SUCCESS;
}

HTTP_CODE WriteBgColorTag(CHttpResponse& response, const RequestUserData* userData) {
  response << (userData && ExtVer(userData) == "1" ? "bgColor=\"silver\"" : "bgColor=\"#C3DAF9\"");
  return HTTP_SUCCESS;
}

HTTP_CODE WriteDisplayPath(CHttpResponse& response, const ci_string& frontEndRoot, const char* argument) {
  std::string text = ToStd(frontEndRoot) + "exchweb/";
  // A null or unknown argument leaves just the path up to "exchweb/".
  const ci_string arg = argument ? ci_string(argument) : ci_string();
  if (arg == "CONTROL")
    text += "controls/";
  else if (arg == "IMG")
    text += "img/";
  response << text;
  return HTTP_SUCCESS;
}

HTTP_CODE WriteHello(CHttpResponse& response, const RequestUserData* userData) {
  std::string text = "Hello World!";
  if (userData) {
    for (const auto& [name, value] : userData->params) {
      text += "<BR>";
      // Names and values come from the request URL, so both are escaped to show as text instead of
      // acting as markup.
      AppendHtmlEscaped(text, AsView(name));
      text += "&nbsp = &nbsp ";
      AppendHtmlEscaped(text, AsView(value));
    }
  }
  response << text;
  return HTTP_SUCCESS;
}

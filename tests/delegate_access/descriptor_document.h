// Builds the back end's security-descriptor answer for tests: owner, group and the three ACE lists.
#pragma once

#include <string>
#include <vector>

struct TestAce {
  std::string element;  // "access_allowed_ace", "access_denied_ace" or any other local name
  std::string sid;      // string_sid text; "-" leaves S:string_sid out, "--" leaves S:sid out
  std::string mask;     // access_mask text; "-" leaves it out
};

inline TestAce AllowAce(const std::string& sid, const std::string& mask) { return {"access_allowed_ace", sid, mask}; }
inline TestAce DenyAce(const std::string& sid, const std::string& mask) { return {"access_denied_ace", sid, mask}; }

inline std::string AceListXml(const char* list, const std::vector<TestAce>& aces) {
  std::string xml = std::string("<S:") + list + ">";
  for (const TestAce& ace : aces) {
    xml += "<S:" + ace.element + ">";
    if (ace.mask != "-") xml += "<S:access_mask>" + ace.mask + "</S:access_mask>";
    if (ace.sid != "--") {
      xml += "<S:sid>";
      if (ace.sid != "-") xml += "<S:string_sid>" + ace.sid + "</S:string_sid>";
      xml += "<S:type>user</S:type><S:nt4_compatible_name>DOM%5Cx</S:nt4_compatible_name></S:sid>";
    }
    xml += "</S:" + ace.element + ">";
  }
  return xml + "</S:" + list + ">";
}

// The multistatus answer as the back end writes it (prefixes chosen by the back end: here a, d, S).
inline std::string DescriptorDocument(const std::string& owner, const std::vector<TestAce>& effective,
                                      const std::vector<TestAce>& subitem = {}, bool withDacl = true) {
  std::string xml =
      "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" "
      "xmlns:d=\"http://schemas.microsoft.com/exchange/security/\" xmlns:S=\"http://schemas.microsoft.com/security/\">"
      "<a:response><a:href>http://mail/x</a:href><a:propstat><a:status>HTTP/1.1 200 OK</a:status><a:prop>"
      "<d:descriptor><S:security_descriptor S:revision=\"1\">";
  if (!owner.empty()) xml += "<S:owner><S:sid><S:string_sid>" + owner + "</S:string_sid></S:sid></S:owner>";
  xml += "<S:primary_group><S:sid><S:string_sid>S-1-5-21-1-2-3-513</S:string_sid></S:sid></S:primary_group>";
  if (withDacl) {
    xml += "<S:dacl S:protected=\"0\">" + AceListXml("effective_aces", effective) +
           AceListXml("subcontainer_inheritable_aces", {}) + AceListXml("subitem_inheritable_aces", subitem) +
           "</S:dacl>";
  }
  xml += "</S:security_descriptor></d:descriptor><a:isfolder>1</a:isfolder></a:prop></a:propstat></a:response>"
         "</a:multistatus>";
  return xml;
}

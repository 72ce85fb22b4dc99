// Feeds arbitrary bytes as the stored list of added calendars (and, unescaped once, as it comes off
// the wire) to the list reader. Whatever list it reads, the text written from it reads back as the
// same list, and no href is listed twice.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/xml_utils.h"
#include "fuzz/fuzz_check.h"
#include "sharing/shared_calendar.h"

namespace {

void CheckList(const std::string& text) {
  CSharedCalendarInfo list;
  if (!list.LoadXML(text)) return;
  Require(list.m_bLoaded);
  for (size_t i = 0; i < list.m_vItems.size(); ++i) {
    Require(list.ItemExists(list.m_vItems[i]));
    for (size_t j = 0; j < i; ++j) Require(ItemField(list.m_vItems[i], "href") != ItemField(list.m_vItems[j], "href"));
  }
  const std::string written = list.GetXML();
  CSharedCalendarInfo again;
  Require(again.LoadXML(written));
  Require(again.m_vItems.size() == list.m_vItems.size());
  Require(again.GetXML() == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  CheckList(input);
  CheckList(ToStd(XmlUnescape(ToCi(input))));
  return 0;
}

// The "GalFind" handler: the address-book dialog in which the user picks people from the global
// address list. It fetches the dialog page that the host serves for the mailbox, asks the mail
// server's address-list search for the entries matching the user's search fields, and answers the
// host's page with the entries spliced into its result table, each with a check box.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/base_handler.h"
#include "foundation/resources.h"
#include "platform/xml/xml_document.h"

class CGalFindHandler : public CPellamundBaseHandler<CGalFindHandler> {
 public:
  HTTP_CODE ValidateAndExchange();
  HTTP_CODE LoadResources();
  // Writes the dialog page with the rows: 0; 11 when the page lacks its markers; 13 when it cannot
  // be had; 0x8000FFFF after an exception.
  uint32_t GetOWAForm(const std::string& url);
  // Requests the search and writes its rows: 0 or 13.
  uint32_t GetGalData();
  // "&NAME=value" for each search field the request carries, values URL-escaped.
  std::string BuildGalFindQueryString();
  // The rows of a search answer; a negative result when it cannot be read.
  HRESULT GetGalTblHtml(const char* buffer, size_t length, std::string& rows);
  // Appends the node's text, HTML-escaped; S_FALSE for no node.
  HRESULT AppendNodeText(const CXmlNode& node, std::string& out);

  ResourceMap m_mapResources;

 private:
  std::string FolderUrl() const;
};

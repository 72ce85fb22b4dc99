// "VerDgAcc" through the real host: signed in against the test directory, the caller's token built
// from it, the descriptors read from a fake back end.
#include <gtest/gtest.h>

#include "tests/delegate_access/descriptor_document.h"
#include "tests/delegate_access/verdgacc_host.h"
#include "tests/host/http_client.h"

namespace {

// alice and bob of the test directory.
const std::string kAlice = "S-1-5-21-1000-2000-3000-1101";
const std::string kBob = "S-1-5-21-1000-2000-3000-1102";
const char kRichClient[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";

FakeReply Descriptor(std::vector<TestAce> effective, std::vector<TestAce> subitem = {}) {
  return {207, {{"Content-Type", "text/xml"}}, DescriptorDocument(kBob, effective, subitem)};
}

std::string Script(const char* effective, const char* subitem, const char* owner) {
  return std::string("\nvar g_qvtr_DgAccessEffective = 0x") + effective + ";\nvar g_qvtr_DgAccessSubitem = 0x" +
         subitem + ";\nvar g_qvtr_DgOwner = " + owner + ";\n";
}

TEST(VerifyDgAccessThroughTheHost, FoldersAndItemsAnsweredAndCached) {
  CHostHarness host("pellamund-verdgacc");
  std::string error;
  ASSERT_TRUE(host.Start(VerDgAccHostConfig(), error)) << error;
  CFakeBackend& backend = host.Backend();

  backend.On("PROPFIND", "/exchange/bob/Calendar/",
             Descriptor({AllowAce(kBob, "1f0fbf"), AllowAce(kAlice, "1208a9"), DenyAce(kAlice, "dc916")},
                        {AllowAce(kAlice, "120ea9")}));
  backend.On("PROPFIND", "/exchange/bob/Calendar/item1.EML", Descriptor({AllowAce(kAlice, "1f0fbf")}));
  const std::vector<std::pair<std::string, std::string>> alice = {{"Authorization", BasicAuth("alice", "alicepw")}};
  auto count = [&](const std::string& path) {
    size_t n = 0;
    for (const auto& r : backend.Requests()) n += r.target == path;
    return n;
  };

  // The folder: computed once, then from the cache.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    CClientAnswer answer = SendRequest(host.Port(), "GET", "/exchange/bob/Calendar/VerDgAcc.srf", alice);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.Header("Content-Type").rfind("application/x-javascript", 0), 0u);
    EXPECT_EQ(answer.body, Script("1200a9", "120ea9", "0"));
    EXPECT_EQ(count("/exchange/bob/Calendar/"), 1u);
  }
  EXPECT_EQ(backend.LastRequest().Header("Authorization"), BasicAuth("alice", "alicepw"));

  // An item: the folder lets alice delete her own items only, so the item's own rights are read.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto headers = alice;
    headers.emplace_back("User-Agent", kRichClient);
    CClientAnswer answer = SendRequest(host.Port(), "GET", "/exchange/bob/Calendar/item1.EML/VerDgAcc.srf", headers);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.Header("Content-Type").rfind("text/xml", 0), 0u);
    EXPECT_EQ(answer.body,
              "<delegateaccess><effective>0x1200a9</effective><subitem>0x1f0fbf</subitem><owner>0</owner>"
              "</delegateaccess>");
    EXPECT_EQ(count("/exchange/bob/Calendar/item1.EML"), 1u);
    EXPECT_EQ(count("/exchange/bob/Calendar/"), 1u);
  }

  // Without signing in nothing is read.
  EXPECT_EQ(SendRequest(host.Port(), "GET", "/exchange/bob/Calendar/VerDgAcc.srf").status, 401);
  EXPECT_EQ(backend.Requests().size(), 2u);

  EXPECT_EQ(host.StopHost(), 0);
}

}  // namespace

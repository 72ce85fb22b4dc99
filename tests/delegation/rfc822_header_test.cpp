#include "delegation/rfc822_header.h"

#include <gtest/gtest.h>

namespace {

TEST(MsgBodyRwFrom, RewritesOrInsertsTheFromLine) {
  struct Case {
    const char* name;
    std::string message;
    std::string expected;
  };
  const Case cases[] = {
      {"replace, CR LF", "Subject: Hi\r\nFrom: Delegate <d@x>\r\nTo: a@x\r\n\r\nBody\r\nFrom: not a header\r\n",
       "Subject: Hi\r\nFrom:owner@x\r\nTo: a@x\r\n\r\nBody\r\nFrom: not a header\r\n"},
      {"replace, LF", "From: d@x\nTo: a@x\n\nBody\n", "From:owner@x\nTo: a@x\n\nBody\n"},
      {"insert before To", "Subject: s\r\nCc: c@x\r\nTo: a@x\r\n\r\nB", "Subject: s\r\nCc: c@x\r\nFrom:owner@x\r\nTo: a@x\r\n\r\nB"},
      {"insert before Cc", "Bcc: b@x\r\nCc: c@x\r\n\r\nB", "Bcc: b@x\r\nFrom:owner@x\r\nCc: c@x\r\n\r\nB"},
      {"insert before Bcc", "Subject: s\nBcc: b@x\n\nB", "Subject: s\nFrom:owner@x\nBcc: b@x\n\nB"},
      {"name in capitals", "FROM: d@x\r\n\r\nB", "From:owner@x\r\n\r\nB"},
      // The message keeps one From field, the owner's: a folded one goes with its continuation
      // lines (which unfold into the address), and so does every further one.
      {"folded From", "From: Delegate\r\n <d@x>\r\nTo: a@x\r\n\r\nB", "From:owner@x\r\nTo: a@x\r\n\r\nB"},
      {"folded after the owner's own address", "From:owner@x\r\n <d@corp>\r\n\t(x)\r\nTo: a@x\r\n\r\nB",
       "From:owner@x\r\nTo: a@x\r\n\r\nB"},
      {"folded, LF", "Subject: s\nFrom: D\n\t<d@x>\nTo: a@x\n\nB", "Subject: s\nFrom:owner@x\nTo: a@x\n\nB"},
      {"blank before the colon", "From : d@x\r\nTo: a@x\r\n\r\nB", "From:owner@x\r\nTo: a@x\r\n\r\nB"},
      {"tab before the colon", "To: a@x\r\nFROM\t: d@x\r\n\r\nB", "To: a@x\r\nFrom:owner@x\r\n\r\nB"},
      {"two From lines", "From: one\r\nFrom: two\r\n\r\nB", "From:owner@x\r\n\r\nB"},
      {"From fields apart, one folded", "Subject: s\r\nFrom: one\r\nTo: a@x\r\nfrom : two\r\n <t@x>\r\nCc: c@x\r\n\r\nB",
       "Subject: s\r\nFrom:owner@x\r\nTo: a@x\r\nCc: c@x\r\n\r\nB"},
      {"a From in a continuation line is no field", "Subject: s\r\n From: x\r\nTo: a@x\r\n\r\nB",
       "Subject: s\r\n From: x\r\nFrom:owner@x\r\nTo: a@x\r\n\r\nB"},
      {"Resent-From stays", "Resent-From: r@x\r\nFrom: d@x\r\n\r\nB", "Resent-From: r@x\r\nFrom:owner@x\r\n\r\nB"},
      {"no recipient headers", "Subject: s\r\n\r\nB", "Subject: s\r\n\r\nB"},
      {"header section only", "From: d@x\r\n\r\n", "From:owner@x\r\n\r\n"},
  };
  for (const Case& c : cases) {
    std::string message = c.message;
    CMsgBodyRwFrom rewrite("owner@x");
    EXPECT_TRUE(rewrite.Update(message)) << c.name;
    EXPECT_EQ(message, c.expected) << c.name;
  }
}

TEST(MsgBodyRwFrom, RefusesMessagesThatCannotBeIndexed) {
  // The header section must hold at least one header and end with a blank line.
  for (const std::string& original : {std::string("From: d@x\r\nTo: a@x\r\n"), std::string("From: d@x"),
                                     std::string(""), std::string("\r\n\r\nBody only"), std::string("no colon\r\n\r\nB")}) {
    std::string message = original;
    CMsgBodyRwFrom rewrite("owner@x");
    EXPECT_FALSE(rewrite.Update(message)) << original;
    EXPECT_EQ(message, original);
  }
}

// The owner's address comes from a cookie: it must not add header lines of its own.
TEST(MsgBodyRwFrom, RefusesAnOwnerAddressWithALineBreak) {
  // The last address contains a NUL character, so its length is passed: 7 + 1 + 10 = 18. Without
  // it the string would end at "owner@x" and be accepted.
  for (const std::string& owner : {std::string("owner@x\r\nBcc: spy@x"), std::string("owner@x\nBcc: spy@x"),
                                   std::string("owner@x\rBcc: spy@x"), std::string("owner@x\0Bcc: spy@x", 18)}) {
    const std::string original = "From: d@x\r\nTo: a@x\r\n\r\nB";
    std::string message = original;
    CMsgBodyRwFrom rewrite(ToCi(owner));
    EXPECT_FALSE(rewrite.Update(message));
    EXPECT_EQ(message, original);
  }
}

TEST(RFC822HeaderIndexer, OffsetsAndLineOperations) {
  CRFC822HeaderIndexer indexer("To: a\nSubject: s\nTo: b\n\nbody");
  EXPECT_THROW(indexer.GetHeaderOffset("To"), CRFC822HeaderIndexer::HeaderIdxEmpty);
  ASSERT_TRUE(indexer.BuildHeaderIndex());
  EXPECT_FALSE(indexer.UsesCrLf());
  // With two To lines the first one is found; the second starts at 17.
  EXPECT_EQ(indexer.GetHeaderOffset("to"), 0);
  EXPECT_EQ(indexer.GetHeaderOffset("SUBJECT"), 6);
  EXPECT_EQ(indexer.GetHeaderOffset("From"), -1);
  EXPECT_THROW(indexer.GetHeaderOffset(""), CRFC822HeaderIndexer::InvalidArgument);

  EXPECT_THROW(indexer.ReplaceLine("", 0), CRFC822HeaderIndexer::InvalidArgument);
  EXPECT_THROW(indexer.InsertLine("X: y\n", 100), CRFC822HeaderIndexer::InvalidArgument);
  EXPECT_THROW(indexer.ReplaceLine("X: y\n", -1), CRFC822HeaderIndexer::InvalidArgument);
  // The line feed of the old line is replaced too, so the new text has to bring its own.
  indexer.ReplaceLine("Subject: new\n", 6);
  EXPECT_EQ(indexer.GetMessageText(), "To: a\nSubject: new\nTo: b\n\nbody");
  // The edit clears the index: offsets behind it have moved.
  EXPECT_THROW(indexer.GetHeaderOffset("To"), CRFC822HeaderIndexer::HeaderIdxEmpty);
  // Edits work on plain offsets and need no index.
  indexer.InsertLine("X: 1\n", 0);
  EXPECT_EQ(indexer.GetMessageText(), "X: 1\nTo: a\nSubject: new\nTo: b\n\nbody");
  // A line without a line feed behind its offset is left alone.
  indexer.ReplaceLine("Y", 32);
  // The body starts at 5 + 6 + 13 + 6 + 1 = 31, so offset 32 lies in the last line.
  EXPECT_EQ(indexer.GetMessageText(), "X: 1\nTo: a\nSubject: new\nTo: b\n\nbody");
}

TEST(RFC822HeaderIndexer, FieldsWithBlanksBeforeTheColonAndTheirRemoval) {
  CRFC822HeaderIndexer indexer("To : a\n b\nSubject: s\nto\t: c\n\nbody");
  ASSERT_TRUE(indexer.BuildHeaderIndex());
  EXPECT_EQ(indexer.GetHeaderOffsets("TO"), (std::vector<int32_t>{0, 21}));
  EXPECT_EQ(indexer.GetHeaderOffsets("Cc"), std::vector<int32_t>());
  EXPECT_THROW(indexer.GetHeaderOffsets(""), CRFC822HeaderIndexer::InvalidArgument);
  EXPECT_THROW(indexer.RemoveField(40), CRFC822HeaderIndexer::InvalidArgument);
  indexer.RemoveField(0);
  EXPECT_EQ(indexer.GetMessageText(), "Subject: s\nto\t: c\n\nbody");
  EXPECT_TRUE(indexer.GetHeaderOffsets("to").empty());  // the edit cleared the index
  ASSERT_TRUE(indexer.BuildHeaderIndex());
  indexer.RemoveField(indexer.GetHeaderOffsets("to").front());
  EXPECT_EQ(indexer.GetMessageText(), "Subject: s\n\nbody");
}

}  // namespace

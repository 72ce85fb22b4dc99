// The permission page's handler through its framework steps, with the directory and the mailbox
// behind it real enough: slapd and a fake back end.
#include "permissions/manage_permissions_handler.h"

#include "tests/permissions/manage_permissions_fixture.h"

namespace {

TEST_F(ManagePermissionsTest, GetShowsTheFolderWithDelegatesMarked) {
  m_backend.On("PROPFIND", kFolder, {207, {{"Content-Type", "text/xml"}}, FolderDescriptor()});
  // The bars separate the output of the tags, so each expected text can be tied to its tag. Text
  // between two bars that is empty shows a tag that printed nothing.
  const HandlerResult result = Get(Tags("{{DisplayGlobalVariables}}|{{SetOriginalSave}}|{{DisplayLabel(window_title)}}|"
                                        "{{DisplayLabel(PAGE_TITLE)}}|{{DisplayLabel(NoSuchKey)}}|{{ErrorMessage}}"));
  // HTTP_SUCCESS lets the template be rendered. A handler that has already answered, for instance
  // with a redirect, returns HTTP_SUCCESS_NO_PROCESS instead.
  ASSERT_EQ(result.status, HTTP_SUCCESS) << result.location;
  const std::string& page = result.page;
  // One row is counted for each person, not for each access entry: alice and carol make two.
  EXPECT_NE(page.find("\nvar giRows = 2;\nvar giChecks = 2;\nvar g_qvtr_BaseUrl = \"http://mail.example/exchange/\";"),
            std::string::npos);
  EXPECT_NE(page.find("\nvar g_bProteced= 1;\nvar g_resRoles=[\"None\",\"Owner\","), std::string::npos);
  // alice is in bob's publicDelegates (category 1), carol is not; bob may change his delegates.
  const std::string list = "user;" + kAliceSid + ";example.com%5calice;Alice%20Able;0;1181865;903446;1181865;903446;1181865;2033430;1;"
                           "user;" + kCarolSid + ";example.com%5ccarol;Carol%20%3cCole%3e;0;1181865;903446;1181865;903446;0;2035647;2;";
  // Masks are decimal and come in pairs of allowed and denied. Alice's last pair, 1181865;2033430,
  // is 0x1208a9 and 0x1f0716; carol's 0;2035647 is 0 and 0x1f0fbf. Names are escaped, so the angle
  // brackets in carol's name become %3c and %3e and cannot end the script.
  EXPECT_NE(page.find("\nvar navdacllist = \"" + list + "\";"), std::string::npos) << page;
  EXPECT_NE(page.find("\nvar g_bCanAssignDelegates = true|"), std::string::npos);
  EXPECT_NE(page.find("|" + list + "|"), std::string::npos);  // the original list, nothing to escape in it
  // The two known labels are found although one key is written in small letters and the other in
  // capitals. The unknown key prints nothing, which leaves the two bars side by side.
  EXPECT_NE(page.find("|Calendar permissions|<b>Calendar permissions</b>||"), std::string::npos) << page;
}

// A 207 answer whose descriptor property came back with that status.
std::string DescriptorWithStatus(const char* status) {
  // The answer holds two property groups: the first succeeded, the second carries the given status
  // and an empty descriptor. Neither the overall 207 nor the first group's 200 says whether the
  // descriptor was given, so the status beside it has to be read.
  return std::string("<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" "
                     "xmlns:d=\"http://schemas.microsoft.com/exchange/security/\"><a:response><a:propstat><a:prop>"
                     "<d:isfolder>1</d:isfolder></a:prop><a:status>HTTP/1.1 200 OK</a:status></a:propstat><a:propstat>"
                     "<a:prop><d:descriptor/></a:prop><a:status>") +
         status + "</a:status></a:propstat></a:response></a:multistatus>";
}

TEST_F(ManagePermissionsTest, GetFailures) {
  // The error page repeats the back end's own status where there is one, for the whole answer or
  // for the descriptor alone. A 207 without a descriptor property has no such status and becomes
  // 500.
  struct Case {
    unsigned status;
    std::string body;
    std::string url;
    std::string location;  // the start of the error page address
  } cases[] = {
      {404, "<?xml version=\"1.0\"?><x/>", kPage, "qvtrerror.htm?err=404&serr=0"},
      {401, "<?xml version=\"1.0\"?><x/>", kPage, "qvtrerror.htm?err=401&serr=0"},
      {207, "<?xml version=\"1.0\"?><x/>", "/exchange/bob/Calendar/SharedCalendars.srf", "qvtrerror.htm?err=500&serr=0"},
      // A descriptor the back end did not give is no empty list of grants.
      {207, DescriptorWithStatus("HTTP/1.1 403 Forbidden"), kPage, "qvtrerror.htm?err=403&serr=0"},
      {207, DescriptorWithStatus("HTTP/1.1 404 Resource Not Found"), kPage, "qvtrerror.htm?err=404&serr=0"},
      {207, "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\"/>", kPage, "qvtrerror.htm?err=500&serr=0"},
  };
  for (const Case& c : cases) {
    // The same route is scripted again in each turn, so the newest reply has to replace the one
    // before.
    m_backend.On("PROPFIND", kFolder, {c.status, {}, c.body});
    const HandlerResult result = Run<CManagePermissionsHandler>("GET", c.url, "", Tags("x"));
    EXPECT_EQ(result.status, HTTP_SUCCESS_NO_PROCESS) << c.url;
    EXPECT_EQ(result.location.rfind(c.location, 0), 0u) << result.location;
  }
  // The descriptor property with a success status is read.
  std::string ok = FolderDescriptor();
  // The status goes in before the first closing propstat tag, so it belongs to the group that
  // holds the descriptor.
  ok.insert(ok.find("</a:propstat>"), "<a:status>HTTP/1.1 200 OK</a:status>");
  m_backend.On("PROPFIND", kFolder, {207, {}, ok});
  const HandlerResult result = Get(Tags("{{DisplayGlobalVariables}}"));
  ASSERT_EQ(result.status, HTTP_SUCCESS);
  EXPECT_NE(result.page.find("var giRows = 2;"), std::string::npos);
}

TEST_F(ManagePermissionsTest, CommandsAreComparedWholeIgnoringCase) {
  // "postbacks" guards against comparing just the beginning of the command, and the empty command
  // must not match either.
  struct Case {
    const char* command;
    bool rendered;
  } cases[] = {{"postback", true}, {"POSTBACK", true}, {"postbacks", false}, {"", false}};
  for (const Case& c : cases) {
    const HandlerResult result = Post({{"QVTRCMD", c.command}, {"QVTRCURSEL", "<b>\"x\"</b>"}, {"QVTRSHCALCHANGED", "1"}},
                                      Tags("{{CurSelChanged}}|{{OtherCalendarChanged}}|{{CurPermCatSelChanged}}"));
    if (c.rendered) {
      EXPECT_EQ(result.status, HTTP_SUCCESS) << c.command;
      // The posted selection comes back escaped, so its tags and quotes stay text in the page.
      // Both change flags read 1 after QVTRSHCALCHANGED was posted as 1.
      EXPECT_EQ(result.page, "&lt;b&gt;&quot;x&quot;&lt;/b&gt;|1|1");
    } else {
      EXPECT_EQ(result.status, HTTP_SUCCESS_NO_PROCESS) << c.command;
      EXPECT_EQ(result.location.rfind("qvtrerror.htm?err=500", 0), 0u) << c.command;
    }
  }
  // This command leads to another address instead of rendering. The status 303 makes the browser
  // fetch it with GET and not post the form again. The page name is dropped from the path and the
  // qvtrexver parameter is carried over.
  const HandlerResult add = Post({{"QVTRCMD", "Add"}}, Tags("x"), std::string(kPage) + "?qvtrexver=2");
  EXPECT_EQ(add.status, HTTP_SUCCESS_NO_PROCESS);
  EXPECT_EQ(add.httpStatus, 303);
  EXPECT_EQ(add.location, "http://mail.example/exchange/bob/Calendar/?cmd=qvaddpermgaldlg&qvtrexver=2");
}

TEST_F(ManagePermissionsTest, CommandsWithoutTheFlagShowTheFoldersProtection) {
  // Only "save" posts the flag; a page rebuilt by another command must not lose it for the next save.
  m_backend.On("PROPFIND", kFolder, {207, {{"Content-Type", "text/xml"}}, FolderDescriptor()});
  // One parameter serves the three commands: addnewuser reads it as name and address, and finds
  // nobody here. No entry list is posted, since just the flag matters.
  for (const char* command : {"postback", "setpermissionlevel", "addnewuser"}) {
    const HandlerResult result = Post({{"QVTRCMD", command}, {"QVTRPARAM1", "x;nobody@example.com"}},
                                      Tags("{{DisplayGlobalVariables}}"));
    ASSERT_EQ(result.status, HTTP_SUCCESS) << command;
    EXPECT_NE(result.page.find("var g_bProteced= 1;"), std::string::npos) << command;
  }
  // Without the folder's flag the page is not shown: its next save would change the protection.
  struct Case {
    unsigned status;
    const char* body;
    const char* location;
  } cases[] = {{401, "", "qvtrerror.htm?err=401&serr=0"}, {207, "no declaration", "qvtrerror.htm?err=500&serr=0"}};
  // A refused read keeps its 401, while a 207 whose body is no XML gives 500. In both cases the
  // flag is unknown, so showing a default would be wrong.
  for (const Case& c : cases) {
    m_backend.On("PROPFIND", kFolder, {c.status, {}, c.body});
    const HandlerResult result = Post({{"QVTRCMD", "postback"}}, Tags("{{DisplayGlobalVariables}}"));
    EXPECT_EQ(result.status, HTTP_SUCCESS_NO_PROCESS) << c.status;
    EXPECT_EQ(result.location.rfind(c.location, 0), 0u) << result.location;
  }
}

TEST_F(ManagePermissionsTest, EntryListTextLimitsAndChecks) {
  // The list functions work on a handler that has been given no request, so they are tested
  // without the directory or the back end.
  CManagePermissionsHandler handler;
  // The masks stand in the order of the list text: three pairs of allowed and denied, the last
  // pair being the one for the items in the folder. With nothing allowed in it this is the level
  // None.
  const uint32_t none[6] = {0x1208a9, 0xdc916, 0x1208a9, 0xdc916, 0, 0x1f0fbf};
  const std::string one = EntryText("S-1-5-21-1-2-3-4", "D%5Cx", "X%20Y", none, 2);
  std::string eight, nine;
  // An entry has 12 fields: type, SID, account, name, inherited flag, six masks and category.
  // Eight entries make 96 fields and are read; nine make 108, which is refused with no entry kept.
  for (int i = 0; i < 8; ++i) eight += one;
  nine = eight + one;
  // A mask has to be a plain decimal number, so 12a and -1 are refused. An entry without a SID is
  // refused as well, but what was read before it stays in the list, so a caller must look at the
  // result and not at the size.
  struct Case {
    std::string text;
    bool ok;
    size_t entries;
  } cases[] = {
      {"", true, 0},
      {eight, true, 8},
      {nine, false, 0},
      {one + "user;S-1-1-0;", true, 1},  // 14 fields: the rest is dropped
      {"user;S-1;a;b;0;12a;0;0;0;0;0;2;", false, 0},
      {"user;S-1;a;b;0;-1;0;0;0;0;0;2;", false, 0},
      {"user;S-1;a;b;%31;;0;0;0;0;0;2;", true, 1},  // empty mask reads 0; inherited decoded
      {one + "user;;a;b;0;0;0;0;0;0;0;2;", false, 1},  // entries before the bad one stay
  };
  for (const Case& c : cases) {
    // The list is made anew for each case, so that its size tells what this one text gave.
    PermissionEntries entries;
    EXPECT_EQ(handler.ParseEntryList(c.text, entries), c.ok) << c.text;
    EXPECT_EQ(entries.size(), c.entries) << c.text;
  }
  PermissionEntries entries;
  ASSERT_TRUE(handler.ParseEntryList(one, entries));
  EXPECT_EQ(entries[0].m_szNT4Name, "D\\x");
  EXPECT_EQ(entries[0].m_szDisplayName, "X Y");
  // Level 0 is None, the first name of the page's g_resRoles list.
  EXPECT_EQ(entries[0].GetPermissionLevel(false), 0);
  // Writing is not a copy of the input: escapes come out in small letters, so D%5Cx becomes D%5cx,
  // and 0x1f0fbf is written as 2035647. Two lists should be compared after parsing or after
  // writing, not as they arrive.
  EXPECT_EQ(CManagePermissionsHandler::SerializeEntryList(entries), "user;S-1-5-21-1-2-3-4;D%5cx;X%20Y;0;1181865;903446;1181865;903446;0;2035647;2;");
  // The list still holds the earlier entry, whose inherited flag is 0. Finding the flag set at
  // index 0 shows that parsing replaces the old content instead of adding to it.
  ASSERT_TRUE(handler.ParseEntryList("user;S-1;a;b;%31;;0;0;0;0;0;2;", entries));
  EXPECT_TRUE(entries[0].m_bInherited);
}

TEST_F(ManagePermissionsTest, AddingPeopleFromTheDirectory) {
  const uint32_t none[6] = {0x1208a9, 0xdc916, 0x1208a9, 0xdc916, 0, 0x1f0fbf};
  // Carol starts with category 2, no delegate, so a change to 1 is visible when she is added
  // again.
  const std::string carol = EntryText(kCarolSid, "example.com%5Ccarol", "Carol", none, 2);
  const std::string notFound = "The person could not be found in the directory.";
  struct Case {
    // lastCategory is the category at the end of the list, which is the new entry's when one is
    // appended and carol's otherwise. Adding alice as a delegate gives 2 rows ending in 1; adding
    // carol keeps 1 row and turns her 2 into 1.
    std::string param, delegate;
    size_t rows;
    std::string selected, error;
    int lastCategory;
  } cases[] = {
      {"Alice;alice@example.com", "1", 2, "example.com\\alice", "", 1},  // appended as a delegate, selected
      {"Alice;alice@example.com", "0", 2, "example.com\\alice", "", 2},
      {"Carol;carol@example.com", "1", 1, "example.com\\carol", "", 1},  // already listed: becomes a delegate
      {"Bob;bob@example.com", "1", 1, "", "", 2},                           // oneself: nothing added, no error
      {"<i>Zed</i>;zed@example.com", "1", 1, "",
       "&lt;i&gt;Zed&lt;/i&gt; could not be found in the directory, so they cannot become a delegate.", 2},
      {"Zed;zed@example.com", "0", 1, "", notFound, 2},
      // No ";": no address, and no search that would take the first person of the directory.
      {"alice@example.com", "0", 1, "", notFound, 2},
  };
  for (const Case& c : cases) {
    // The right to assign delegates is posted as 0 and the page must show false, although bob has
    // that right in the directory. The page keeps the posted answer over a postback.
    const HandlerResult result =
        Post({{"QVTRCMD", "addnewuser"}, {"QVTRSHCALXML", carol}, {"QVTRPARAM1", c.param}, {"QVTRISDELEGATE", c.delegate},
              {"QVCANASSIGNDELEGATES", "0"}},
             Tags("{{DisplayGlobalVariables}}#{{CurSelChanged}}#{{ErrorMessage}}#{{ErrorMessage}}"));
    ASSERT_EQ(result.status, HTTP_SUCCESS) << c.param << result.location;
    const std::string& page = result.page;
    EXPECT_NE(page.find("var giRows = " + std::to_string(c.rows) + ";"), std::string::npos) << c.param;
    // The search text spans the end of the list and the next variable, so that the category found
    // is really the last one.
    EXPECT_NE(page.find(";" + std::to_string(c.lastCategory) + ";\";\nvar g_bCanAssignDelegates = false#"),
              std::string::npos)
        << c.param << page;
    // The error tag stands twice in the template. The message is printed the first time and the
    // second gives nothing, which is why the expected text ends right after the last separator.
    EXPECT_EQ(page.substr(page.find('#')), "#" + c.selected + "#" + c.error + "#") << c.param;
  }
}

TEST_F(ManagePermissionsTest, SaveFailures) {
  const uint32_t none[6] = {0x1208a9, 0xdc916, 0x1208a9, 0xdc916, 0, 0x1f0fbf};
  const std::string list = EntryText(kAliceSid, "example.com%5Calice", "Alice", none, 1);
  // The whole answer is a 207, but the descriptor in it has the status 404, so there are no grants
  // to keep.
  const std::string unreadable = "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" "
                                 "xmlns:d=\"http://schemas.microsoft.com/exchange/security/\"><a:response><a:propstat>"
                                 "<a:status>HTTP/1.1 404 Resource Not Found</a:status><a:prop><d:descriptor/></a:prop>"
                                 "</a:propstat></a:response></a:multistatus>";
  // The read values answer the PROPFIND and the write status answers PROPPATCH on the folder. The
  // account, its directory name, its credentials and the mailbox have to belong to one person, or
  // the owner check would end the request before the save.
  struct Case {
    unsigned readStatus;
    std::string readBody;
    unsigned writeStatus;
    std::string account, bindDn, basic, mailbox;
    std::string error;  // in the error page address; empty: a completed save
    bool written;       // the folder's descriptor was written
  } cases[] = {
      {207, FolderDescriptor(), 401, "bob", kBobDn, "Ym9iOmJvYnB3", "bob",
       "err=401&serr=0&msg=The permissions could not be saved (0x5)", false},
      {207, FolderDescriptor(), 404, "bob", kBobDn, "Ym9iOmJvYnB3", "bob",
       "err=500&serr=0&msg=The permissions could not be saved (0xd)", false},
      // The folder's descriptor cannot be read again: its grants cannot be kept, nothing is written.
      {401, "", 207, "bob", kBobDn, "Ym9iOmJvYnB3", "bob", "err=401&serr=0&msg=The permissions could not be saved (0x5)",
       false},
      {207, unreadable, 207, "bob", kBobDn, "Ym9iOmJvYnB3", "bob",
       "err=500&serr=0&msg=The permissions could not be saved (0x194)", false},
      // The signed-in account is no person the directory lists: the save fails before anything is
      // written.
      {207, FolderDescriptor(), 207, "sam", "cn=Service Sam,ou=people,dc=example,dc=com", "c2FtOnNhbXB3", "sam",
       "err=500&serr=0&msg=The permissions could not be saved (0x5012)", false},
      // The directory refuses the delegate list: the folder is written, the save counts as completed,
      // and no summary is sent.
      {207, FolderDescriptor(), 207, "rita", "cn=Rita Read,ou=people,dc=example,dc=com", "cml0YTpyaXRhcHc=", "rita", "",
       true},
  };
  for (const Case& c : cases) {
    // Each case gets its own back end, so the requests looked at below are those of this case
    // alone and no route is left over from the one before.
    CFakeBackend backend;
    m_pBackend = &backend;
    m_mailbox = c.mailbox;
    const std::string folder = "/exchange/" + c.mailbox + "/Calendar/";
    backend.On("PROPFIND", folder, {c.readStatus, {{"Content-Type", "text/xml"}}, c.readBody});
    backend.On("PROPPATCH", folder, {c.writeStatus, {}, ""});
    const HandlerResult result = Run<CManagePermissionsHandler>(
        "POST", "/exchange/" + c.mailbox + "/Calendar/ManagePermissions.srf",
        FormBody({{"QVTRCMD", "save"}, {"QVTRSHCALXML", list}, {"QVTRPARAM1", "0"}, {"QVSENDSUMMARY", "1"},
                  {"QVORIGINALSAVE", ""}}),
        Tags("{{ErrorMessage}}"), c.account, c.bindDn, c.basic);
    if (c.error.empty()) {
      EXPECT_EQ(result.status, HTTP_SUCCESS) << c.account;
      EXPECT_EQ(result.page, "0");
    } else {
      EXPECT_EQ(result.status, HTTP_SUCCESS_NO_PROCESS);
      // The address is decoded first, because the message contains blanks and brackets that are
      // escaped in it.
      EXPECT_NE(UrlDecode(result.location).find(c.error), std::string::npos) << UrlDecode(result.location);
    }
    bool written = false;
    for (const FakeRequest& r : backend.Requests()) {
      // A PUT is the first step of a summary mail. None may appear although QVSENDSUMMARY is 1,
      // neither after a failed save nor after the one whose delegate list was refused.
      EXPECT_NE(r.method, "PUT") << c.account;
      // A PROPPATCH for the folder's hidden item comes before the one with the descriptor. With a
      // write status of 401 or 404 that first request already fails, so no descriptor is seen and
      // written stays false.
      written = written || r.body.find("<exsec:descriptor>") != std::string::npos;
    }
    EXPECT_EQ(written, c.written) << c.error;
  }
  // The case's back end no longer exists after the loop, so the fixture must point to its own
  // again before anything else uses it.
  m_pBackend = &m_backend;
  m_mailbox = "bob";
  // Bob's failed saves have left his delegate list as it was.
  EXPECT_EQ(Delegates(s_slapd), std::vector<std::string>{kAliceDn});
}

TEST_F(ManagePermissionsTest, SaveWritesFolderDelegatesAndSummaries) {
  // From reviewer to editor the bit 0x2 moves from the denied to the allowed mask of the folder:
  // 0x1208a9 becomes 0x1208ab and 0xdc916 becomes 0xdc914. For the items nothing is denied any
  // more.
  const uint32_t reviewer[6] = {0x1208a9, 0xdc916, 0x1208a9, 0xdc916, 0x1208a9, 0x1f0716};
  const uint32_t editor[6] = {0x1208ab, 0xdc914, 0x1208ab, 0xdc914, 0x1f0fbf, 0};
  const uint32_t none[6] = {0x1208a9, 0xdc916, 0x1208a9, 0xdc916, 0, 0x1f0fbf};
  // The two lists differ in alice's masks alone. Carol is the same in both, although the directory
  // does not yet have her as a delegate.
  const std::string before = EntryText(kAliceSid, "example.com%5Calice", "Alice", reviewer, 1) +
                             EntryText(kCarolSid, "example.com%5Ccarol", "Carol", none, 1);
  const std::string after = EntryText(kAliceSid, "example.com%5Calice", "Alice", editor, 1) +
                            EntryText(kCarolSid, "example.com%5Ccarol", "Carol", none, 1);
  // The blanks around the address must be gone in the BCC line checked below.
  m_pSettings->SetText(SETTING_SUMMARY_MAIL_PARAMETER, u" admin@example.com ");
  m_backend.On("PROPPATCH", kFolder, {207, {}, ""});
  // A summary takes three requests in Drafts: PUT creates the message, PROPPATCH sets its subject
  // and text, and MOVE takes it out of the folder.
  m_backend.On("PUT", "/exchange/bob/Drafts/*", {201, {}, ""});
  m_backend.On("PROPPATCH", "/exchange/bob/Drafts/*", {207, {}, ""});
  m_backend.On("MOVE", "/exchange/bob/Drafts/*", {201, {}, ""});
  // QVTRPARAM1 is the protection flag for a save. The 1 must appear in the written descriptor and
  // again in the page that follows.
  const HandlerResult result =
      Post({{"QVTRCMD", "SAVE"}, {"QVTRSHCALXML", after}, {"QVTRPARAM1", "1"}, {"QVSENDSUMMARY", "1"},
            {"QVORIGINALSAVE", before}, {"QVTRISDELEGATE", "1"}},
           Tags("{{ErrorMessage}}|{{DisplayGlobalVariables}}"));
  ASSERT_EQ(result.status, HTTP_SUCCESS) << UrlDecode(result.location);
  EXPECT_EQ(result.page.substr(0, 2), "0|");
  EXPECT_NE(result.page.find("var g_bProteced= 1;"), std::string::npos);

  std::vector<std::string> verbs;
  for (const FakeRequest& r : m_backend.Requests()) verbs.push_back(r.method);
  // the folder's grants read again, hidden item, descriptor, then one mail: carol's permissions did
  // not change.
  EXPECT_EQ(verbs, (std::vector<std::string>{"PROPFIND", "PROPPATCH", "PROPPATCH", "PUT", "PROPPATCH", "MOVE"}));
  const std::vector<FakeRequest> requests = m_backend.Requests();
  // Index 2 is the second PROPPATCH, the one with the descriptor; index 1 is the hidden item.
  EXPECT_NE(requests[2].body.find("S:protected=\"1\""), std::string::npos) << requests[2].body;
  EXPECT_EQ(requests[3].body.rfind("To: alice@example.com\r\nBCC: admin@example.com\r\n", 0), 0u) << requests[3].body;
  // The PUT body carries the address lines, while subject and text are looked for in the PROPPATCH
  // behind it. The text is HTML inside XML, so its tags appear escaped.
  const std::string& mail = requests[4].body;
  EXPECT_NE(mail.find("<mail:subject>Bob Baker has changed your permissions on their calendar</mail:subject>"),
            std::string::npos)
      << mail;
  EXPECT_NE(mail.find("Your permissions on my calendar have changed.&lt;br/&gt;&lt;br/&gt;Your permission level : "
                      "Editor (create, read, change and delete all items)"),
            std::string::npos)
      << mail;
  // Carol is added here although she got no mail: the mail depends on comparing the two posted
  // lists, the delegate list on the categories in the new one.
  EXPECT_EQ(Delegates(s_slapd), (std::vector<std::string>{kAliceDn, "cn=Carol Cole,ou=people,dc=example,dc=com"}));

  // The directory is shared with the other tests of this fixture, and some of them expect alice as
  // bob's one delegate.
  RestoreDelegates(s_slapd);
}

TEST_F(ManagePermissionsTest, PlainListForNetscape4) {
  const uint32_t none[6] = {0x1208a9, 0xdc916, 0x1208a9, 0xdc916, 0, 0x1f0fbf};
  const std::string list = EntryText(kAliceSid, "a", "Alice", none, 1) + EntryText(kCarolSid, "c", "Carol%20%3CC%3E", none, 2);
  // The level names are given in one text, separated by semicolons and matched to the entries by
  // position. Rows are numbered from 1, and the first has its radio button checked. A percent sign
  // in a value becomes &#37;, so a later replacement cannot find a placeholder in it.
  struct Case {
    std::string levels;
    std::string agent;
    std::string page;
  } cases[] = {
      {"None;<Editor>", "Mozilla/4.78 [en] (X11; U; Linux)",
       "\n<tr NOWRAP id=\"1row\" name=\"1row\">\n\n<td NOWRAP bgcolor=#ffffff><input type=\"radio\" name=\"radio1\" "
       "id=\"radio1\" value=\"1\" checked onclick=\"OnClickItemRadioBtn(this);\"></td>\n<td NOWRAP id=\"1col1\" "
       "name=\"1col1\">Alice</a></td><td>None</td></tr>"
       "\n<tr NOWRAP id=\"2row\" name=\"2row\">\n\n<td NOWRAP bgcolor=#ffffff><input type=\"radio\" name=\"radio1\" "
       "id=\"radio1\" value=\"2\"  onclick=\"OnClickItemRadioBtn(this);\"></td>\n<td NOWRAP id=\"2col1\" "
       "name=\"2col1\">Carol &lt;C&gt;</a></td><td>&lt;Editor&gt;</td></tr>"},
      // A value is never taken for a placeholder.
      {"%PERMISSIONLEVEL%;%CALENDARNAME%", "Mozilla/4.78 [en] (X11; U; Linux)",
       "\n<tr NOWRAP id=\"1row\" name=\"1row\">\n\n<td NOWRAP bgcolor=#ffffff><input type=\"radio\" name=\"radio1\" "
       "id=\"radio1\" value=\"1\" checked onclick=\"OnClickItemRadioBtn(this);\"></td>\n<td NOWRAP id=\"1col1\" "
       "name=\"1col1\">Alice</a></td><td>&#37;PERMISSIONLEVEL&#37;</td></tr>"
       "\n<tr NOWRAP id=\"2row\" name=\"2row\">\n\n<td NOWRAP bgcolor=#ffffff><input type=\"radio\" name=\"radio1\" "
       "id=\"radio1\" value=\"2\"  onclick=\"OnClickItemRadioBtn(this);\"></td>\n<td NOWRAP id=\"2col1\" "
       "name=\"2col1\">Carol &lt;C&gt;</a></td><td>&#37;CALENDARNAME&#37;</td></tr>"},
      {"None", "Mozilla/4.78 [en] (X11; U; Linux)", ""},  // one name for two entries
      {"None;Editor", "Mozilla/5.0 (X11; Linux x86_64) Firefox/115.0", ""},
  };
  for (const Case& c : cases) {
    // Run() is used instead of Post() because the browser's name has to be given: the plain list
    // is printed for Mozilla/4 and stays empty for Mozilla/5.0.
    const HandlerResult result = Run<CManagePermissionsHandler>(
        "POST", kPage, FormBody({{"QVTRCMD", "setpermissionlevel"}, {"QVTRSHCALXML", list}, {"QVTRPARAM1", c.levels}}),
        Tags("{{ListOtherCalendars}}"), "bob", kBobDn, "Ym9iOmJvYnB3", c.agent);
    ASSERT_EQ(result.status, HTTP_SUCCESS);
    EXPECT_EQ(result.page, c.page) << c.levels;
  }
}

TEST_F(ManagePermissionsTest, OneSummaryPerChangedDelegateFromTheTemplate) {
  const uint32_t owner[6] = {0x1fc9bf, 0, 0x1fc9bf, 0, 0x1f0fbf, 0};
  const uint32_t reviewer[6] = {0x1208a9, 0xdc916, 0x1208a9, 0xdc916, 0x1208a9, 0x1f0716};
  const uint32_t none[6] = {0x1208a9, 0xdc916, 0x1208a9, 0xdc916, 0, 0x1f0fbf};
  // Carol is missing from the earlier list, so she counts as changed like alice, whose level rises
  // from None to Owner. Two mails are expected.
  const std::string before = EntryText(kAliceSid, "example.com%5Calice", "Alice", none, 1);
  const std::string after = EntryText(kAliceSid, "example.com%5Calice", "Alice", owner, 1) +
                            EntryText(kCarolSid, "example.com%5Ccarol", "Carol", reviewer, 1);
  m_pSettings->SetText(SETTING_SUMMARY_TEMPLATE, u"Now: {{PERMISSIONS}} / {{permissions}}");
  // The forced setting wins over the form, which posts QVSENDSUMMARY as 0 below.
  m_pSettings->SetInt(SETTING_FORCE_SEND_SUMMARY, 1);
  m_backend.On("PROPPATCH", kFolder, {207, {}, ""});
  m_backend.On("PUT", "/exchange/bob/Drafts/*", {201, {}, ""});
  m_backend.On("PROPPATCH", "/exchange/bob/Drafts/*", {207, {}, ""});
  m_backend.On("MOVE", "/exchange/bob/Drafts/*", {201, {}, ""});
  const HandlerResult result = Post({{"QVTRCMD", "save"}, {"QVTRSHCALXML", after}, {"QVTRPARAM1", "0"},
                                     {"QVSENDSUMMARY", "0"}, {"QVORIGINALSAVE", before}},
                                    Tags("{{ErrorMessage}}"));
  ASSERT_EQ(result.status, HTTP_SUCCESS) << UrlDecode(result.location);
  std::vector<std::string> recipients, bodies;
  for (const FakeRequest& r : m_backend.Requests()) {
    // The first line of a message is its To line; cutting at the line break leaves the recipient
    // alone.
    if (r.method == "PUT") recipients.push_back(r.body.substr(0, r.body.find("\r\n")));
    // The calendar folder is changed with PROPPATCH too, so the target has to be checked to pick
    // out the mails.
    if (r.method == "PROPPATCH" && r.target.find("/Drafts/") != std::string::npos) {
      // The added 10 is the length of the searched text, so the cut begins right behind the
      // escaped opening tag and ends at the escaped closing one.
      const size_t start = r.body.find("size=2&gt;") + 10;
      bodies.push_back(r.body.substr(start, r.body.find("&lt;/FONT") - start));
    }
  }
  // The mails follow the order of the entries in the new list, so recipients and bodies can be
  // compared by position.
  EXPECT_EQ(recipients, (std::vector<std::string>{"To: alice@example.com", "To: carol@example.com"}));
  // Owner is no basic level: the line names Custom. The placeholder is matched with its case.
  EXPECT_EQ(bodies, (std::vector<std::string>{"Now: Your permission level : Custom / {{permissions}}",
                                              "Now: Your permission level : Reviewer (read items) / {{permissions}}"}));
  // Carol was stored as a delegate by this save and has to be taken out again for the tests that
  // share the directory.
  RestoreDelegates(s_slapd);
}

}  // namespace

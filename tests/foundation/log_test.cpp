#include "foundation/log.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log_state.h"
#include "foundation/settings.h"
#include "platform/os/debug_output.h"
#include "platform/os/event_log.h"
#include "platform/os/hresult.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kModule = "PellamundISAPI.dll";

std::mutex g_debugLock;
std::string g_debug;
void CaptureDebug(std::string_view text) {
  std::lock_guard lock(g_debugLock);
  g_debug.append(text);
}
std::string DebugText() {
  std::lock_guard lock(g_debugLock);
  return g_debug;
}

std::vector<std::string> g_sunk;
void CaptureSink(const char* message) { g_sunk.emplace_back(message); }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The two numbers of a ring file's header.
std::pair<long, long> Header(const std::string& file) {
  long position = -1, highWater = -1;
  std::sscanf(file.c_str(), "%ld, %ld,", &position, &highWater);
  return {position, highWater};
}

// The library's one settings object, held for the whole test program as the holder keeps the first.
CZEBGeneralSettings& Settings() {
  static CZEBGeneralSettings* settings = [] {
    auto* s = new CZEBGeneralSettings;
    SetSettingsObjectIfNone(s);
    return s;
  }();
  return *settings;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/h1-logtest-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    fs::create_directories(m_dir / "QuorvaneLogs");
    m_ringFile = m_dir / "QuorvaneLogs" / "PellamundISAPI.log";
    ResetLogStateForTesting((m_dir / "LogError.txt").c_str());
    SetDebugOutputSink(CaptureDebug);
    g_debug.clear();
    g_sunk.clear();

    CZEBGeneralSettings& s = Settings();
    s.m_Registry = CRegistry();
    s.m_Registry.SetValue(kW3svcParametersKey, "LogFileDirectory", m_dir.string());
    s.m_sSystemDirectory.clear();
    s.m_EventSource.hEventLog = &m_events;
    m_events.Clear();
    s.m_Store.defaultRecord = CountedPtr<SettingsRecord>(new SettingsRecord);
  }
  void TearDown() override {
    SetDebugOutputSink(nullptr);
    ResetLogStateForTesting();
    Settings().m_EventSource.hEventLog = nullptr;
    fs::remove_all(m_dir);
  }

  void Set(int id, int32_t value) { Settings().m_Store.defaultRecord->values[id] = CSettingValue::Int(value); }
  void Configure(std::optional<int32_t> mode, std::optional<int32_t> fileOn, std::optional<int32_t> sizeKb) {
    if (mode) Set(SETTING_LOG_MODE, *mode);
    if (fileOn) Set(SETTING_LOG_TO_FILE, *fileOn);
    if (sizeKb) Set(SETTING_LOG_MAX_SIZE_KB, *sizeKb);
    ASSERT_TRUE(Settings().ConfigureLogging(kModule, 0));
  }

  fs::path m_dir;
  fs::path m_ringFile;
  CRecordingEventLog m_events;
};

TEST_F(LogTest, ConfigureLoggingModes) {
  enum Where { kRing, kPlain, kEvent, kNowhere, kDebugOnly };
  struct Case {
    std::optional<int32_t> mode, fileOn, sizeKb;
    Where where;
  } cases[] = {
      {1, 1, 10240, kRing},
      {1, std::nullopt, std::nullopt, kRing},  // file on and 1 GiB by default
      {1, 0, std::nullopt, kPlain},            // sink left as loaded: plain file at the placed path
      {10, 1, 10240, kEvent},
      {2, 1, 10240, kNowhere},
      {std::nullopt, 1, 10240, kNowhere},
      {1, 1, 10, kDebugOnly},  // 10 KB is not more than the kept head
      {1, 1, 20, kDebugOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode.value_or(-1) << " file " << c.fileOn.value_or(-1)
                                      << " size " << c.sizeKb.value_or(-1));
    TearDown();
    SetUp();
    Configure(c.mode, c.fileOn, c.sizeKb);
    g_debug.clear();
    Log("[CTest::Run] value %d", 42);

    const std::string file = fs::exists(m_ringFile) ? ReadFile(m_ringFile) : "";
    const auto events = m_events.Entries();
    switch (c.where) {
      case kRing:
        EXPECT_EQ(Header(file).first, static_cast<long>(file.size()));
        EXPECT_NE(file.find("[CTest::Run] value 42"), std::string::npos);
        EXPECT_EQ(DebugText(), "[CTest::Run] value 42\n");
        EXPECT_TRUE(events.empty());
        break;
      case kPlain:
        EXPECT_EQ(file.find("\n\n ****  "), 0u);
        EXPECT_NE(file.find(" [CTest::Run] value 42"), std::string::npos);
        EXPECT_EQ(DebugText(), "[CTest::Run] value 42");
        break;
      case kEvent:
        EXPECT_EQ(file, "");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, EVENTLOG_INFORMATION_TYPE);
        EXPECT_EQ(events[0].category, 0);
        EXPECT_EQ(events[0].eventId, 0x60000068u);
        EXPECT_EQ(events[0].strings, std::vector<std::string>{"[CTest::Run] value 42"});
        break;
      case kNowhere:
        EXPECT_EQ(file, "");
        EXPECT_EQ(DebugText(), "");
        EXPECT_TRUE(events.empty());
        break;
      case kDebugOnly:
        EXPECT_FALSE(fs::exists(m_ringFile));
        EXPECT_EQ(DebugText(), "[CTest::Run] value 42\n");
        break;
    }
  }
}

TEST_F(LogTest, RingSizeFromSetting13) {
  constexpr int32_t kLoaded = 5242880;
  struct Case {
    std::optional<int32_t> mode, fileOn, sizeKb;
    int32_t ringSize;
  } cases[] = {
      {1, 1, std::nullopt, 1073741824},  // missing: 1 GiB
      {1, 1, 10240, 10485760},
      {1, 1, 0, kLoaded},                // 0 or negative: as it was
      {1, 1, -4, kLoaded},
      {1, 1, 3000000, INT32_MAX},        // beyond the header's numbers: held to them
      {10, 1, 10240, kLoaded},           // event log: no ring
      {1, 0, 10240, kLoaded},            // plain file: no ring
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << *c.mode << " file " << *c.fileOn << " size "
                                      << c.sizeKb.value_or(-1));
    TearDown();
    SetUp();
    Configure(c.mode, c.fileOn, c.sizeKb);
    EXPECT_EQ(GetLogState().ringSize.load(), c.ringSize);
  }
}

TEST_F(LogTest, FailedSettingReadsAreLoggedThroughTheOldSink) {
  Set(SETTING_LOG_MODE, 1);
  ASSERT_TRUE(Settings().ConfigureLogging(kModule, 0));
  // Before the set-up the plain sink wrote to the fallback path; 12 and 13 were missing.
  const std::string early = ReadFile(m_dir / "LogError.txt");
  EXPECT_NE(early.find("GetSettingFromID int failed ID 12, Criteria 0"), std::string::npos);
  EXPECT_NE(early.find("GetSettingFromID int failed ID 13, Criteria 0"), std::string::npos);
  EXPECT_EQ(early.find("ID 14"), std::string::npos);  // the level was 0 then
}

TEST_F(LogTest, RingEntryFormatAndHeader) {
  Configure(1, 1, 10240);
  Log("first");
  const std::string one = ReadFile(m_ringFile);
  const auto [position, highWater] = Header(one);
  EXPECT_EQ(position, static_cast<long>(one.size()));
  EXPECT_EQ(highWater, position);
  // "\r\nYYYY/MM/DD HH:MM:SS.mmm TTTT first"
  const std::string entry = one.substr(100);
  ASSERT_GE(entry.size(), 33u);
  EXPECT_EQ(entry.substr(0, 2), "\r\n");
  for (size_t i : {6u, 9u}) EXPECT_EQ(entry[i], '/');
  EXPECT_EQ(entry[12], ' ');
  EXPECT_EQ(entry[15], ':');
  EXPECT_EQ(entry[21], '.');
  EXPECT_EQ(entry[25], ' ');
  EXPECT_EQ(entry.substr(entry.size() - 6), " first");
  const std::string tid = entry.substr(26, entry.size() - 32);
  EXPECT_GE(tid.size(), 4u);
  EXPECT_EQ(tid.find_first_not_of(" 0123456789ABCDEF"), std::string::npos) << tid;
  // Only the header text is written: the rest of the first 100 bytes stays zero.
  const std::string headerText = std::to_string(position) + ", " + std::to_string(highWater) + ",";
  EXPECT_EQ(one.substr(0, headerText.size()), headerText);
  EXPECT_EQ(one.substr(headerText.size(), 100 - headerText.size()), std::string(100 - headerText.size(), '\0'));

  Log("second");
  const std::string two = ReadFile(m_ringFile);
  EXPECT_EQ(Header(two).first, static_cast<long>(two.size()));
  EXPECT_EQ(two.substr(two.size() - 7), " second");
}

TEST_F(LogTest, RingWrapsBehindTheKeptHead) {
  Configure(1, 1, 21);  // 21504 bytes
  const std::string big(900, 'x');
  Log("head %s", big.c_str());
  const long entryLength = Header(ReadFile(m_ringFile)).first - 100;
  std::string file;
  long highWater = 0;
  for (int i = 0; i < 100; ++i) {
    Log("fill %s", big.c_str());
    file = ReadFile(m_ringFile);
    if (Header(file).first >= 21504) break;
  }
  ASSERT_GE(Header(file).first, 21504);
  highWater = Header(file).second;
  const size_t headerLength = file.find('\0');

  Log("wrapped");
  const std::string after = ReadFile(m_ringFile);
  const long wrapStart = static_cast<long>(headerLength) + 20480 + 1;
  const auto [position, mark] = Header(after);
  EXPECT_EQ(mark, highWater);  // old entries stay up to the high-water mark
  EXPECT_EQ(static_cast<long>(after.size()), highWater);
  EXPECT_EQ(after.substr(static_cast<size_t>(wrapStart), 2), "\r\n");
  EXPECT_EQ(after.substr(static_cast<size_t>(position) - 8, 8), " wrapped");
  EXPECT_EQ(after.find("head " + big), static_cast<size_t>(100 + entryLength - 905));  // the first line survives
}

TEST_F(LogTest, RingTreatsAGarbledHeaderAsNew) {
  Configure(1, 1, 10240);
  {
    std::ofstream out(m_ringFile, std::ios::binary);
    out << "-7, 3," << std::string(200, 'z');
  }
  Log("entry");
  const std::string file = ReadFile(m_ringFile);
  EXPECT_EQ(file.substr(100, 2), "\r\n");
  EXPECT_EQ(Header(file).second, Header(file).first);
}

TEST_F(LogTest, RingEntryLostWhileAnotherWriterHoldsTheFile) {
  Configure(1, 1, 10240);
  Log("before");
  const std::string before = ReadFile(m_ringFile);
  const int fd = open(m_ringFile.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  g_debug.clear();
  Log("while held");
  EXPECT_EQ(ReadFile(m_ringFile), before);
  EXPECT_EQ(DebugText(), "while held\n");
  close(fd);
  Log("after");
  EXPECT_NE(ReadFile(m_ringFile).find(" after"), std::string::npos);
}

// Each of the threads logs "thread T line NNN end" for its lines 0 to lines - 1, all at once.
void LogFromThreads(int threadCount, int lines) {
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t)
    threads.emplace_back([t, lines] {
      for (int i = 0; i < lines; ++i) Log("thread %d line %03d end", t, i);
    });
  for (auto& th : threads) th.join();
}

// Enough entries that the threads take turns writing for the others: each one's entries are whole
// and in the order it logged them.
TEST_F(LogTest, RingEntriesOfManyThreadsStayWholeAndInOrder) {
  Configure(1, 1, 10240);
  constexpr int kThreads = 8, kLines = 500;
  LogFromThreads(kThreads, kLines);
  const std::string file = ReadFile(m_ringFile);
  EXPECT_EQ(Header(file).first, static_cast<long>(file.size()));
  for (int t = 0; t < kThreads; ++t) {
    size_t previous = 0;
    for (int i = 0; i < kLines; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, " thread %d line %03d end", t, i);
      const size_t at = file.find(line);
      ASSERT_NE(at, std::string::npos) << line;
      EXPECT_GT(at, previous) << line;
      previous = at;
      const size_t end = at + std::strlen(line);
      EXPECT_TRUE(end == file.size() || file.compare(end, 2, "\r\n") == 0) << line;
    }
  }
}

// The ring file stays open between entries; one that was removed or moved away is replaced by a
// new file at the path for the very next entry, and a new path from the set-up is followed at once.
TEST_F(LogTest, RingFollowsTheFileAtThePath) {
  Configure(1, 1, 10240);
  const fs::path moved = m_dir / "moved.log";
  struct Case {
    const char* name;
    void (*change)(const fs::path& file, const fs::path& moved);
  } cases[] = {
      {"removed", [](const fs::path& file, const fs::path&) { fs::remove(file); }},
      {"rotated", [](const fs::path& file, const fs::path& to) { fs::rename(file, to); }},
      {"replaced",
       [](const fs::path& file, const fs::path& to) {
         std::ofstream(to.string() + ".new").put('x');
         fs::rename(to.string() + ".new", file);
       }},
      {"linked elsewhere and removed",
       [](const fs::path& file, const fs::path& to) {
         fs::create_hard_link(file, to.string() + ".link");
         fs::remove(file);
       }},
      {"folder moved",
       [](const fs::path& file, const fs::path& to) {
         fs::rename(file.parent_path(), to.string() + ".folder");
         fs::create_directory(file.parent_path());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Log("before %s", c.name);
    ASSERT_NE(ReadFile(m_ringFile).find(std::string(" before ") + c.name), std::string::npos);
    c.change(m_ringFile, moved);
    Log("after %s", c.name);
    const std::string file = ReadFile(m_ringFile);
    EXPECT_EQ(file.find(" before "), std::string::npos);
    EXPECT_NE(file.find(std::string(" after ") + c.name), std::string::npos);
    EXPECT_EQ(Header(file).first, static_cast<long>(file.size()));
    EXPECT_EQ(file.substr(100, 2), "\r\n");
  }
  EXPECT_EQ(ReadFile(moved).find(" after rotated"), std::string::npos);
  EXPECT_NE(ReadFile(moved).find(" before rotated"), std::string::npos);

  const fs::path other = m_dir / "other";
  fs::create_directories(other / "QuorvaneLogs");
  Settings().m_Registry.SetValue(kW3svcParametersKey, "LogFileDirectory", other.string());
  Configure(1, 1, 10240);
  Log("elsewhere");
  EXPECT_NE(ReadFile(other / "QuorvaneLogs" / "PellamundISAPI.log").find(" elsewhere"), std::string::npos);
  EXPECT_EQ(ReadFile(m_ringFile).find(" elsewhere"), std::string::npos);

  // A folder reached through a symbolic link that is then pointed elsewhere.
  fs::create_directories(m_dir / "first" / "QuorvaneLogs");
  fs::create_directories(m_dir / "second" / "QuorvaneLogs");
  fs::create_directory_symlink(m_dir / "first", m_dir / "current");
  Settings().m_Registry.SetValue(kW3svcParametersKey, "LogFileDirectory", (m_dir / "current").string());
  Configure(1, 1, 10240);
  Log("through the first link");
  fs::create_directory_symlink(m_dir / "second", m_dir / "current.new");
  fs::rename(m_dir / "current.new", m_dir / "current");
  Log("through the second link");
  const std::string second = ReadFile(m_dir / "second" / "QuorvaneLogs" / "PellamundISAPI.log");
  EXPECT_NE(second.find(" through the second link"), std::string::npos);
  EXPECT_EQ(second.find(" through the first link"), std::string::npos);

  // The file itself a symbolic link that is then pointed at another file.
  fs::create_directories(m_dir / "linked" / "QuorvaneLogs");
  const fs::path link = m_dir / "linked" / "QuorvaneLogs" / "PellamundISAPI.log";
  fs::create_symlink(m_dir / "a.log", link);
  Settings().m_Registry.SetValue(kW3svcParametersKey, "LogFileDirectory", (m_dir / "linked").string());
  Configure(1, 1, 10240);
  Log("into the first file");
  fs::create_symlink(m_dir / "b.log", link.string() + ".new");
  fs::rename(link.string() + ".new", link);
  Log("into the second file");
  EXPECT_NE(ReadFile(m_dir / "b.log").find(" into the second file"), std::string::npos);
  EXPECT_EQ(ReadFile(m_dir / "a.log").find(" into the second file"), std::string::npos);
}

// A child process shares its parent's open descriptors; what the child logs takes nothing from the
// parent's look at the path, so the parent's next entry after a rename still goes to the path.
TEST_F(LogTest, RingFollowsThePathAfterAChildLogged) {
  Configure(1, 1, 10240);
  Log("before");
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c;
    if (read(go[0], &c, 1) == 1) Log("from the child");
    _exit(0);
  }
  close(go[0]);
  fs::rename(m_ringFile, m_dir / "moved.log");
  ASSERT_EQ(write(go[1], "x", 1), 1);
  close(go[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  Log("after");
  const std::string file = ReadFile(m_ringFile);
  // The child's entry carries the child's own thread ID.
  char childEntry[64];
  std::snprintf(childEntry, sizeof childEntry, " %4X from the child", static_cast<unsigned>(child));
  EXPECT_NE(file.find(childEntry), std::string::npos) << childEntry;
  EXPECT_NE(file.find(" after"), std::string::npos);
  EXPECT_EQ(ReadFile(m_dir / "moved.log").find(" after"), std::string::npos);
}

// A child forked while other threads log, one of them in the middle of writing, has only the thread
// that forked: its log calls find nothing held by a thread it does not have, and it goes on.
TEST_F(LogTest, ChildForkedWhileOthersLogCanLog) {
  Configure(1, 1, 10240);
  // The capturing sink's own lock could be held by a thread the child does not have.
  SetDebugOutputSink([](std::string_view) {});
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&stop] {
      while (!stop) Log("busy");
    });
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Log("from child %d", trial);
      Log("and again");
      _exit(0);
    }
    int status = 0;
    pid_t done = 0;
    for (int waited = 0; (done = waitpid(child, &status, WNOHANG)) == 0 && waited < 1000; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    EXPECT_EQ(done, child) << "the child hung in its log call";
    EXPECT_TRUE(done == child && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (done != child) break;
  }
  stop = true;
  for (auto& th : threads) th.join();
}

// Threads that log at the same time have their entries written together; across a wrap of a small
// ring the file still reads as entries written one by one: every entry whole, the header's numbers
// the end of the last entry and of the file.
TEST_F(LogTest, RingEntriesOfManyThreadsAcrossWraps) {
  Configure(1, 1, 24);  // 24576 bytes: room for a few hundred entries behind the kept head
  constexpr int kThreads = 8, kLines = 400;
  LogFromThreads(kThreads, kLines);
  const std::string file = ReadFile(m_ringFile);
  const auto [position, highWater] = Header(file);
  EXPECT_EQ(highWater, static_cast<long>(file.size()));
  ASSERT_GE(position, 20480 + 100);
  ASSERT_LE(position, highWater);
  // The last entry ends at the write position.
  EXPECT_EQ(file.compare(static_cast<size_t>(position) - 4, 4, " end"), 0);
  // The entries behind the kept head, from the wrap start to the write position, are whole.
  const size_t wrapStart = file.find('\0') + 20480 + 1;
  ASSERT_EQ(file.compare(wrapStart, 2, "\r\n"), 0);
  size_t entries = 0;
  for (size_t at = wrapStart; at < static_cast<size_t>(position); ++entries) {
    const size_t next = file.find("\r\n", at + 2);
    const size_t end = std::min(next, static_cast<size_t>(position));
    const std::string entry = file.substr(at, end - at);
    EXPECT_EQ(entry.substr(entry.size() - 4), " end") << entry;
    EXPECT_NE(entry.find(" thread "), std::string::npos) << entry;
    at = end;
  }
  EXPECT_GT(entries, 10u);
}

// A process that aborts right after a log call, while other threads log, still has that call's
// entry in the file: a call returns only once its entry is written.
TEST_F(LogTest, RingEntryIsInTheFileWhenTheCallReturns) {
  Configure(1, 1, 10240);
  constexpr int kTrials = 20;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      std::atomic<bool> started[4] = {};
      for (int t = 0; t < 4; ++t)
        std::thread([&started, t] {
          for (int i = 0;; ++i) {
            Log("busy %d %d", t, i);
            started[t] = true;
          }
        }).detach();
      for (auto& s : started)
        while (!s) std::this_thread::yield();
      Log("last words %d", trial);
      std::abort();
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_NE(ReadFile(m_ringFile).find(" last words " + std::to_string(trial)), std::string::npos);
  }
}

// Entries are written in the order they were stamped, also when the thread that writes is held up
// right before it writes: each thread's entries in its order, the time stamps never going back.
TEST_F(LogTest, RingEntriesKeepTheirOrderWhenTheWriterIsHeldUp) {
  Configure(1, 1, 10240);
  GetLogState().writeFault = [] {
    for (int i = 0; i < 3; ++i) std::this_thread::yield();
  };
  constexpr int kThreads = 16, kLines = 3000;
  LogFromThreads(kThreads, kLines);
  GetLogState().writeFault = nullptr;
  const std::string file = ReadFile(m_ringFile);
  ASSERT_EQ(Header(file).first, static_cast<long>(file.size()));
  std::vector<int> next(kThreads, 0);
  std::string lastStamp, firstOutOfOrder;
  size_t entries = 0, outOfOrder = 0;
  for (size_t at = file.find("\r\n", 100); at != std::string::npos; ++entries) {
    const size_t end = std::min(file.find("\r\n", at + 2), file.size());
    const std::string entry = file.substr(at, end - at);
    at = end < file.size() ? end : std::string::npos;
    const std::string stamp = entry.substr(2, 23);
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(entry.c_str() + entry.find(" thread "), " thread %d line %d end", &t, &i), 2) << entry;
    ASSERT_TRUE(t >= 0 && t < kThreads) << entry;
    if (stamp < lastStamp || i != next[t]) {
      if (!outOfOrder++) firstOutOfOrder = entry;
    }
    lastStamp = std::max(lastStamp, stamp);
    next[t] = i + 1;
  }
  EXPECT_EQ(outOfOrder, 0u) << "first: " << firstOutOfOrder;
  EXPECT_EQ(entries, static_cast<size_t>(kThreads * kLines));
}

// A failure while entries are written (here a bad_alloc) loses those entries only: the writer's role
// is given up, and every thread that logs afterwards gets its entries written.
TEST_F(LogTest, RingWriterFailureLosesOnlyItsEntries) {
  Configure(1, 1, 10240);
  static std::atomic<int> faults;
  faults = 1;
  GetLogState().writeFault = [] {
    if (faults-- > 0) throw std::bad_alloc();
  };
  Log("lost");
  Log("written after the failure");
  std::string file = ReadFile(m_ringFile);
  EXPECT_EQ(file.find(" lost"), std::string::npos);
  EXPECT_NE(file.find(" written after the failure"), std::string::npos);
  EXPECT_NE(DebugText().find("An error occurred while logging"), std::string::npos);

  // Failures among many threads: each loses the entries of its group, none stops the others.
  faults = 5;
  GetLogState().writeFault = [] {
    if (faults-- > 0 && faults % 2 == 0) throw std::bad_alloc();
  };
  constexpr int kThreads = 16, kLines = 1000;
  LogFromThreads(kThreads, kLines);
  GetLogState().writeFault = nullptr;
  Log("last");
  file = ReadFile(m_ringFile);
  EXPECT_NE(file.find(" last"), std::string::npos);
  size_t written = 0;
  for (size_t at = file.find(" thread "); at != std::string::npos; at = file.find(" thread ", at + 1)) ++written;
  EXPECT_LT(written, static_cast<size_t>(kThreads * kLines));
  EXPECT_GT(written, static_cast<size_t>(kThreads * kLines) / 2);
}

// The debugger output is written outside the queue's lock: a thread held up while it writes its
// debugger output keeps no other thread from logging.
std::mutex g_heldMutex;
std::condition_variable g_heldChanged;
std::thread::id g_heldThread;
bool g_otherLogged = false;
void HoldingDebugSink(std::string_view) {
  std::unique_lock lock(g_heldMutex);
  if (std::this_thread::get_id() == g_heldThread) g_heldChanged.wait(lock, [] { return g_otherLogged; });
}

TEST_F(LogTest, RingDebugOutputHoldsUpNoOtherThread) {
  Configure(1, 1, 10240);
  SetDebugOutputSink(HoldingDebugSink);
  std::thread held([] {
    {
      std::lock_guard lock(g_heldMutex);
      g_heldThread = std::this_thread::get_id();
    }
    Log("held");
  });
  // Once the held thread is in its debugger output, the other logs and is written.
  for (;;) {
    std::this_thread::yield();
    std::lock_guard lock(g_heldMutex);
    if (g_heldThread != std::thread::id()) break;
  }
  Log("other");
  EXPECT_NE(ReadFile(m_ringFile).find(" other"), std::string::npos);
  {
    std::lock_guard lock(g_heldMutex);
    g_otherLogged = true;
  }
  g_heldChanged.notify_all();
  held.join();
  EXPECT_NE(ReadFile(m_ringFile).find(" held"), std::string::npos);
}

// A failed settings read during a set-up is logged through the ring sink while the set-up holds the
// log lock, as other threads go on logging.
TEST_F(LogTest, SetUpLogsWhileOthersLog) {
  Configure(1, 1, 10240);
  Settings().m_Store.defaultRecord->values.erase(SETTING_LOG_TO_FILE);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&stop] {
      while (!stop) Log("busy");
    });
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(Settings().ConfigureLogging(kModule, 0));
  stop = true;
  for (auto& th : threads) th.join();
  EXPECT_NE(ReadFile(m_ringFile).find("GetSettingFromID int failed ID 12, Criteria 0"), std::string::npos);
}

TEST_F(LogTest, MessageTruncatedTo2048) {
  SetLogSink(CaptureSink);
  const std::string text(3000, 'a');
  Log("%s", text.c_str());
  ASSERT_EQ(g_sunk.size(), 1u);
  EXPECT_EQ(g_sunk[0], text.substr(0, 2048));
  // An engine line is the code, a blank and the text, cut the same way.
  HttpEngineLog(0, "%s", text.c_str());
  ASSERT_EQ(g_sunk.size(), 2u);
  EXPECT_EQ(g_sunk[1], "0 " + text.substr(0, 2046));
}

TEST_F(LogTest, LogVariants) {
  SetLogSink(CaptureSink);
  HttpEngineLog(0, "[HttpEngine] %s", "open");
  LogWithSystemError(ERROR_ACCESS_DENIED, "[CX::Y] failed %d", 7);
  LogWithSystemError(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), "hr");
  LogWithSystemError(123456, "unknown");
  EXPECT_EQ(g_sunk, (std::vector<std::string>{"0 [HttpEngine] open", "[CX::Y] failed 7   Access is denied.",
                                              "hr   Access is denied.", "unknown   "}));
}

TEST_F(LogTest, SinkFailureGoesToDebugOutput) {
  SetLogSink([](const char*) { throw std::runtime_error("boom"); });
  Log("x");
  EXPECT_EQ(DebugText(), "An error occurred while logging");
}

TEST_F(LogTest, FormatFailureDropsTheMessage) {
  SetLogSink(CaptureSink);
  const wchar_t notAscii[] = {0xE9, 0};  // not convertible in the C locale
  Log("%ls", notAscii);
  LogWithSystemError(5, "%ls", notAscii);
  EXPECT_TRUE(g_sunk.empty());
  EXPECT_EQ(DebugText(), "An error occurred while loggingAn error occurred while logging");
  HttpEngineLog(0, "%ls", notAscii);
  EXPECT_EQ(g_sunk, std::vector<std::string>{" An error on logging occured"});
}

TEST_F(LogTest, NothingWhenOff) {
  Configure(2, 1, 10240);
  SetLogSink(CaptureSink);
  Log("a");
  HttpEngineLog(0, "b");
  LogWithSystemError(5, "c");
  EXPECT_TRUE(g_sunk.empty());
}

TEST_F(LogTest, SetLogFilePath) {
  const std::string dir250(250, 'd');
  const std::string dir300(300, 'd');
  const std::string initial = (m_dir / "LogError.txt").string();
  struct Case {
    bool key;
    std::optional<std::string> directory;
    std::string system;
    const char* module;
    bool result;
    std::string path;
  } cases[] = {
      {false, std::nullopt, "/sys", kModule, false, initial},
      {true, "/srv/logs", "/sys", kModule, true, "/srv/logs/QuorvaneLogs/PellamundISAPI.log"},
      {true, "/srv/logs", "", "A.dll.dll", true, "/srv/logs/QuorvaneLogs/A.log.log"},
      {true, dir250, "/sys", kModule, true, kFallbackLogFile},
      {true, "", "/sys", kModule, true, "/sys/LogFiles/QuorvaneLogs/PellamundISAPI.log"},
      {true, std::nullopt, "/sys", kModule, true, "/sys/LogFiles/QuorvaneLogs/PellamundISAPI.log"},
      {true, dir300, "/sys", kModule, true, "/sys/LogFiles/QuorvaneLogs/PellamundISAPI.log"},
      {true, std::nullopt, "", kModule, true, initial},
      {true, std::nullopt, "/" + dir250, kModule, true, kFallbackLogFile},
  };
  for (const auto& c : cases) {
    ResetLogStateForTesting(initial.c_str());
    CZEBGeneralSettings& s = Settings();
    s.m_Registry = CRegistry();
    if (c.key) s.m_Registry.AddKey(kW3svcParametersKey);
    if (c.directory) s.m_Registry.SetValue(kW3svcParametersKey, "LogFileDirectory", *c.directory);
    s.m_sSystemDirectory = c.system;
    EXPECT_EQ(s.SetLogFilePath(c.module), c.result) << c.path;
    EXPECT_EQ(GetLogFilePath(), c.path);
  }
}

TEST_F(LogTest, ConfigureLoggingFalseWithoutKeepsPath) {
  Settings().m_Registry = CRegistry();
  Set(SETTING_LOG_MODE, 1);
  EXPECT_FALSE(Settings().ConfigureLogging(kModule, 0));
  EXPECT_EQ(GetLogFilePath(), (m_dir / "LogError.txt").string());
  Log("still logged");  // level and sink as just configured
  EXPECT_NE(ReadFile(m_dir / "LogError.txt").find("still logged"), std::string::npos);
}

TEST_F(LogTest, ConvertModuleMovesThePlainLogOnFirstUse) {
  const fs::path module = CONVERT_MODULE_PATH;
  const fs::path moved = module.parent_path() / "QV_Log.txt";
  fs::remove(moved);
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  Log("beside the module");
  dlclose(handle);
  EXPECT_EQ(GetLogFilePath(), moved.string());
  EXPECT_NE(ReadFile(moved).find(" beside the module"), std::string::npos);
  EXPECT_FALSE(fs::exists(m_dir / "LogError.txt"));
  fs::remove(moved);
}

TEST_F(LogTest, NoConvertModuleKeepsThePath) {
  Log("plain");
  EXPECT_EQ(GetLogFilePath(), (m_dir / "LogError.txt").string());
  EXPECT_NE(ReadFile(m_dir / "LogError.txt").find(" plain"), std::string::npos);
}

TEST(ReportEvent, TextsTypesAndData) {
  CRecordingEventLog events;
  CEventSource source{&events};
  const uint8_t data[] = {1, 2, 3};
  EXPECT_EQ(ReportEventMessage(&source, 1, 7, 0x40000001, sizeof data, data, "1", "2", "3", "4", "5", "6", "7",
                               static_cast<const char*>(nullptr)),
            0u);
  EXPECT_EQ(ReportEventMessage(&source, 2, 0, 2, 0, nullptr, "w", static_cast<const char*>(nullptr)), 0u);
  EXPECT_EQ(ReportEventMessage(&source, 9, 0, 3, 0, nullptr, static_cast<const char*>(nullptr)), 0u);
  const auto entries = events.Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].strings, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(entries[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(entries[0].category, 7);
  EXPECT_EQ(entries[0].eventId, 0x40000001u);
  EXPECT_EQ(entries[0].data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(entries[1].type, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(entries[2].type, EVENTLOG_INFORMATION_TYPE);
  EXPECT_TRUE(entries[2].strings.empty());

  CEventSource none;
  EXPECT_EQ(ReportEventMessage(&none, 1, 0, 1, 0, nullptr, "x", static_cast<const char*>(nullptr)), 87u);
}

}  // namespace

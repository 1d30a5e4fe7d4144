#include "foundation/zbllEventLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllStreams.h"
#include "platform/zbCriticalSection.h"
#include "platform/zbDateTime.h"
#include "platform/zbFormat.h"
#include "platform/zbUnicode.h"

namespace {

const TDateTime kWhen = EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 123);

// Keeps every formatted entry instead of storing it; writes at once.
class TCapturingLog : public TzbCustomLog {
  ZB_CLASS(TCapturingLog, TzbCustomLog)

 public:
  using TzbCustomLog::SetFormatString;
  using TzbCustomLog::TzbCustomLog;

  void EnableBlocks() { clLogBlocks = true; }

  std::vector<std::string> Texts;

 protected:
  void clWriteText(const std::string& aText) override { Texts.push_back(aText); }
};

class TTestDispatcher : public TzbBaseEventLogDispatcher {
  ZB_CLASS(TTestDispatcher, TzbBaseEventLogDispatcher)

 public:
  using TzbBaseEventLogDispatcher::TzbBaseEventLogDispatcher;

 protected:
  void clWriteText(const std::string&) override {}
};

template <class T>
std::unique_ptr<T> NewLog() {
  return std::unique_ptr<T>(new T(nullptr));
}

class EventLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zbllEventLogTest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fDir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(fDir); }

  std::string Path(const std::string& aName) const { return fDir + "/" + aName; }

  // The file as UTF-8, checking that it is UTF-16LE without byte-order mark.
  std::string ReadLog(const std::string& aName) const {
    std::ifstream in(Path(aName), std::ios::binary);
    EXPECT_TRUE(in.good()) << aName;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.size() % 2, 0u);
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                       (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    EXPECT_FALSE(!units.empty() && units[0] == u'\xFEFF') << "byte-order mark";
    return zbUtf16ToUtf8(units);
  }

  bool Exists(const std::string& aName) const { return std::filesystem::exists(Path(aName)); }

  // A file log writing the bare message.
  std::unique_ptr<TzbEventLog> NewFileLog(const std::string& aName, bool aCached) {
    auto log = NewLog<TzbEventLog>();
    log->SetFileName(Path(aName));
    log->SetFormatString("%M");
    log->SetCacheEnabled(aCached);
    return log;
  }

  std::string fDir;
};

}  // namespace

// --- Entries and formatting -----------------------------------------------------

TEST(EventLogData, FillsTimeThreadAndBiasWhenNotGiven) {
  TzbIntf<IzbLogData> given(zbNew<TzbLogData>("m", 7, "c", lpWarn, kWhen, -90, 42));
  EXPECT_EQ(given->GetWhen(), kWhen);
  EXPECT_EQ(given->GetWhenBias(), -90);
  EXPECT_EQ(given->GetThreadID(), 42u);
  EXPECT_NEAR(given->GetUTCWhen(), kWhen - 90 / 1440.0, 1e-9);

  const TDateTime before = zbNow();
  TzbIntf<IzbLogData> filled(zbNew<TzbLogData>("m", 0, "c", lpInfo, 0, zbUnknownTimeBias));
  EXPECT_GE(filled->GetWhen(), before - 1e-6);
  EXPECT_LE(filled->GetWhen(), zbNow() + 1e-6);
  EXPECT_EQ(filled->GetWhenBias(), zbTimeZoneBias());
  EXPECT_EQ(filled->GetThreadID(), zbGetCurrentThreadId());
}

TEST(EventLogFormatter, PatternsBecomeTheirFields) {
  TzbIntf<IzbLogData> data(zbNew<TzbLogData>("msg", 15498, "cat", lpError, kWhen, -60, 4321));
  const std::string thread = Format("%8d", {4321});
  struct TCase {
    const char* Pattern;
    const char* DateFormat;
    std::string Expected;
  } cases[] = {
      {"%D %P %M", "", "2024-03-05 07:08:09.123-01:00 ERROR msg"},
      {"%c|%n|%u|%t", "", "cat|[$3C8A/15498]|2024-03-05 06:08:09.123|" + thread},
      {"%C%N%M%P%T%U", "hh:nn", "cat[$3C8A/15498]msgERROR" + thread + "06:08"},
      {"%d", "hh:nn", "07:08-01:00"},
      {"100%", "", "100%"},
      {"%%M is %5:d", "", "%M is 15498"},
      {"%m%", "", "msg%"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Pattern);
    TzbPatternedLogDataFormatter formatter("<", ">");
    formatter.FormatDataChanged(c.Pattern, c.DateFormat);
    EXPECT_EQ(formatter.FormatLogData(data.Get()), "<" + c.Expected + ">");
  }
}

TEST(EventLogFormatter, BiasPrintsWithTheSignOfLocalToUtc) {
  const std::pair<int32_t, const char*> cases[] = {
      {-30, "-00:30"}, {30, "+00:30"}, {0, "+00:00"}, {-60, "-01:00"}, {-330, "-05:30"}, {600, "+10:00"}};
  for (const auto& [bias, text] : cases) EXPECT_EQ(TzbPatternedLogDataFormatter::BiasToStr(bias), text) << bias;
  EXPECT_EQ(TzbBaseLogDataFormatter::PriorityToStr(lpDebug), "DEBUG");
  EXPECT_EQ(TzbBaseLogDataFormatter::PriorityToStr(lpInfo), "INFO ");
  EXPECT_EQ(TzbBaseLogDataFormatter::PriorityToStr(lpWarn), "WARN ");
  EXPECT_EQ(TzbBaseLogDataFormatter::PriorityToStr(lpFatal), "FATAL");
}

// --- Filtering, writing, dumps ------------------------------------------------------

TEST(EventLog, PrioritiesAndFilterEventDecide) {
  auto log = NewLog<TCapturingLog>();
  log->SetFormatString("%M");
  log->SetPrioritiesToLog(zbAllLogPriorities & ~zbLogPriorityBit(lpDebug));
  log->SetOnLogDataFilter([](IzbLogData* aData, bool& aFiltered) {
    if (aData->GetMsg() == "keep") aFiltered = false;
    if (aData->GetMsg() == "drop") aFiltered = true;
  });
  log->WriteString("debug", 0, lpDebug, "default", 0, zbUnknownTimeBias);
  log->WriteString("keep", 0, lpDebug, "default", 0, zbUnknownTimeBias);
  log->WriteString("drop", 0, lpFatal, "default", 0, zbUnknownTimeBias);
  log->WriteStrings({"one", "two"}, 0, lpWarn, "default", 0, zbUnknownTimeBias);
  log->WriteString("%s=%d", {"n", 5}, 0, lpInfo, "default", 0, zbUnknownTimeBias);
  EXPECT_EQ(log->Texts, (std::vector<std::string>{"keep\r\n", "one\r\n", "two\r\n", "n=5\r\n"}));

  log->SetEnabled(false);
  log->WriteString("off", 0, lpError, "default", 0, zbUnknownTimeBias);
  EXPECT_EQ(log->Texts.size(), 4u);
}

TEST(EventLog, BlocksAreDumpedOnlyWhenEnabledAsHexAndCharacters) {
  auto log = NewLog<TCapturingLog>();
  log->SetFormatString("%M");
  const std::string data = "ABCDEFGHIJKLMNOP\x01\x7f\x80z";
  log->WriteBlock("Packet", data.data(), 20, 0, lpInfo, "default", 0, zbUnknownTimeBias);
  EXPECT_TRUE(log->Texts.empty());  // nothing sets the block flag

  log->EnableBlocks();
  log->WriteBlock("Packet", data.data(), 20, 0, lpInfo, "default", 0, zbUnknownTimeBias);
  const std::string indent(13, ' ');
  EXPECT_EQ(log->Texts,
            (std::vector<std::string>{
                "Packet  (Size: 20)\r\n",
                indent + "41 42 43 44  45 46 47 48  49 4a 4b 4c  4d 4e 4f 50  [ABCDEFGHIJKLMNOP]\r\n",
                indent + "01 7f 80 7a" + std::string(41, ' ') + "[.\x7f.z" + std::string(12, ' ') + "]\r\n"}));

  log->Texts.clear();
  log->WriteBlock("Nothing", nullptr, 0, 0, lpInfo, "default", 0, zbUnknownTimeBias);
  EXPECT_EQ(log->Texts, (std::vector<std::string>{"Nothing  (Size: 0)\r\n", indent + "buffer is nil\r\n"}));

  log->Texts.clear();
  const std::vector<uint8_t> big(5000, 0x20);
  log->WriteBlock("Big", big.data(), 5000, 0, lpInfo, "default", 0, zbUnknownTimeBias);
  ASSERT_EQ(log->Texts.size(), 2u + 64u);
  EXPECT_EQ(log->Texts[1], indent + "(writing first 1K of buffer only)\r\n");
}

TEST(EventLog, DispatcherTracksItsLoggersBothWays) {
  auto dispatcher = NewLog<TTestDispatcher>();
  auto first = NewLog<TCapturingLog>();
  auto second = NewLog<TCapturingLog>();
  first->SetEventDispatcher(dispatcher.get());
  second->SetEventDispatcher(dispatcher.get());
  EXPECT_EQ(dispatcher->Loggers(), (std::vector<TzbCustomLog*>{first.get(), second.get()}));

  first.reset();
  EXPECT_EQ(dispatcher->Loggers(), (std::vector<TzbCustomLog*>{second.get()}));
  dispatcher.reset();
  EXPECT_EQ(second->EventDispatcher(), nullptr);
}

TEST(EventLog, RegistersItsClass) {
  const TzbRegisterableComponentClass* found = TzbRegisterableComponent::FindRegisteredClass("TzbEventLog");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->MetaClass(), TzbEventLog::StaticClass());
}

// --- The file ------------------------------------------------------------------------

TEST_F(EventLogFileTest, DefaultLineIsUtf16WithCrLfAndFileIsNotWorldReadable) {
  auto log = NewLog<TzbEventLog>();
  EXPECT_TRUE(log->CacheEnabled());
  log->SetFileName(Path("events.log"));
  log->WriteString("Hello w\xC3\xB6rld", 15498, lpError, "transport", kWhen, -60);
  log->Flush();  // writes what the dispatch thread holds, and closes the file
  log->WriteString("second", 0, lpInfo, "default", kWhen, 90);
  log->Flush();

  const std::string thread = Format("%8d", {zbGetCurrentThreadId()});
  const std::regex line(
      "2024-03-05 07:08:09\\.123-01:00 [ 0-9]{12} " + thread +
      " \\[\\$3C8A/15498\\] ERROR transport Hello w\xC3\xB6rld\r\n"
      "2024-03-05 07:08:09\\.123\\+01:30 [ 0-9]{12} " + thread + " \\[\\$0/0\\] INFO  default second\r\n");
  const std::string text = ReadLog("events.log");
  EXPECT_TRUE(std::regex_match(text, line)) << text;

  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(Path("events.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640 & ~mask);
}

TEST_F(EventLogFileTest, QueuedEntriesSurviveDisablingAndDestruction) {
  auto log = NewFileLog("events.log", true);
  log->WriteString("queued", 0, lpInfo, "default", 0, zbUnknownTimeBias);
  log->SetEnabled(false);
  log->WriteString("dropped", 0, lpInfo, "default", 0, zbUnknownTimeBias);
  log->SetEnabled(true);
  log->WriteString("last", 0, lpInfo, "default", 0, zbUnknownTimeBias);
  log.reset();
  EXPECT_EQ(ReadLog("events.log"), "queued\r\nlast\r\n");
}

TEST_F(EventLogFileTest, RenamingWritesPendingEntriesToTheOldFile) {
  auto log = NewFileLog("a.log", true);
  log->WriteString("one", 0, lpInfo, "default", 0, zbUnknownTimeBias);
  log->SetFileName(Path("b.log"));
  log->WriteString("two", 0, lpInfo, "default", 0, zbUnknownTimeBias);
  log.reset();
  EXPECT_EQ(ReadLog("a.log"), "one\r\n");
  EXPECT_EQ(ReadLog("b.log"), "two\r\n");
}

TEST_F(EventLogFileTest, ManyThreadsLoseNothingAndKeepTheirOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 300;
  auto log = NewFileLog("events.log", true);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kEach; ++i)
        log->WriteString(Format("%d %d", {t, i}), 0, lpInfo, "default", 0, zbUnknownTimeBias);
    });
  for (std::thread& thread : threads) thread.join();
  log.reset();

  std::vector<int> next(kThreads, 0);
  std::istringstream lines(ReadLog("events.log"));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[t]++) << "thread " << t;
  }
  EXPECT_EQ(count, kThreads * kEach);
}

TEST_F(EventLogFileTest, RotatesThroughNumberedFilesEmptyingEachAnew) {
  auto log = NewFileLog("events.log", false);
  log->SetNumRotations(3);
  log->SetRotationSize(1);
  EXPECT_EQ(log->GetCurrentFileName(), Path("events_01.log"));
  {
    std::ofstream old(Path("events_02.log"), std::ios::binary);
    old << "stale content";
  }
  // Two entries pass 1 MB (each 2 * 262,146 bytes), so every third moves on.
  const auto entry = [](char aFirst) { return std::string(1, aFirst) + std::string(262143, 'x'); };
  for (char c = 'A'; c <= 'G'; ++c) log->WriteString(entry(c), 0, lpInfo, "default", 0, zbUnknownTimeBias);
  log->Flush();

  const auto firsts = [&](const std::string& aName) {
    std::string result;
    std::istringstream lines(ReadLog(aName));
    for (std::string line; std::getline(lines, line);) result += line.substr(0, 1);
    return result;
  };
  EXPECT_EQ(firsts("events_01.log"), "G");
  EXPECT_EQ(firsts("events_02.log"), "CD");
  EXPECT_EQ(firsts("events_03.log"), "EF");
  EXPECT_FALSE(Exists("events.log"));
  EXPECT_EQ(log->CurrentRotation(), 0);

  log->Clear();
  EXPECT_FALSE(Exists("events_01.log") || Exists("events_02.log") || Exists("events_03.log"));
  log->WriteString("fresh", 0, lpInfo, "default", 0, zbUnknownTimeBias);
  log.reset();
  EXPECT_EQ(ReadLog("events_01.log"), "fresh\r\n");
  EXPECT_FALSE(Exists("events_02.log"));
}

TEST_F(EventLogFileTest, WithoutRotationsAppendsAndClearDeletesTheFile) {
  {
    std::ofstream old(Path("events.log"), std::ios::binary);
    old.write("o\0l\0d\0", 6);
  }
  auto log = NewFileLog("events.log", false);
  log->WriteString("new", 0, lpInfo, "default", 0, zbUnknownTimeBias);
  log->Flush();
  EXPECT_EQ(ReadLog("events.log"), "oldnew\r\n");
  log->Clear();
  EXPECT_FALSE(Exists("events.log"));
}

TEST_F(EventLogFileTest, EmptyFileNameAcceptsEntriesAndWritesNothing) {
  auto log = NewLog<TzbEventLog>();
  log->SetNumRotations(2);
  EXPECT_EQ(log->GetCurrentFileName(), "");
  log->WriteString("nowhere", 0, lpInfo, "default", 0, zbUnknownTimeBias);
  EXPECT_NO_THROW(log->Flush());
  EXPECT_NO_THROW(log->Clear());
  EXPECT_TRUE(std::filesystem::is_empty(fDir));
}

TEST_F(EventLogFileTest, FileThatCannotBeCreatedRaisesInTheWritingThread) {
  auto direct = NewFileLog("missing/events.log", false);
  EXPECT_THROW(direct->WriteString("x", 0, lpInfo, "default", 0, zbUnknownTimeBias), EFCreateError);

  // Cached: the caller that flushes learns of it; destruction stays quiet.
  auto cached = NewFileLog("missing/events.log", true);
  cached->WriteString("x", 0, lpInfo, "default", 0, zbUnknownTimeBias);
  EXPECT_THROW(cached->Flush(), EFCreateError);
  cached->WriteString("y", 0, lpInfo, "default", 0, zbUnknownTimeBias);
  EXPECT_NO_THROW(cached.reset());
}

// --- Settings ------------------------------------------------------------------------

TEST_F(EventLogFileTest, SettingsStreamWritesVersionTwoAndReadsVersionOne) {
  auto log = NewLog<TzbEventLog>();
  log->SetName("EventLog");
  log->SetFileName("server.log");
  TzbMemoryStream stream;
  {
    TzbWriter writer(stream);
    log->SaveSettingsToStream(writer);
  }
  stream.SetPosition(0);
  auto copy = NewLog<TzbEventLog>();
  copy->SetName("EventLog");
  {
    TzbReader reader(stream);
    copy->LoadSettingsFromStream(reader);
  }
  EXPECT_EQ(copy->FileName(), "server.log");

  const auto streamOfVersion = [](TzbMemoryStream& aStream, int32_t aVersion) {
    aStream.Clear();
    TzbWriter writer(aStream);
    writer.WriteInteger(int32_t{1});  // the component's block
    writer.WriteString("EventLog");
    writer.WriteInteger(aVersion);
    if (aVersion == 1) writer.WriteInteger(int32_t{4096});
    writer.WriteString("old.log");
  };
  streamOfVersion(stream, 1);
  stream.SetPosition(0);
  {
    TzbReader reader(stream);
    copy->LoadSettingsFromStream(reader);
  }
  EXPECT_EQ(copy->FileName(), "old.log");

  streamOfVersion(stream, 3);
  stream.SetPosition(0);
  TzbReader reader(stream);
  try {
    copy->LoadSettingsFromStream(reader);
    FAIL() << "no error";
  } catch (const EzbBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), zbErr::IncompatibleStream);
  }
}

TEST_F(EventLogFileTest, SettingsAreDeclaredSavedAndLoaded) {
  auto log = NewLog<TzbEventLog>();
  TzbSettings settings;
  log->GetConfigSettings(settings);
  ASSERT_GE(settings.Count(), 2);
  const TzbBaseSetting& maxSize = settings.Setting(settings.Count() - 1);
  EXPECT_EQ(settings.Setting(settings.Count() - 2).Name(), "FileName");
  EXPECT_EQ(maxSize.Name(), "MaxSize");
  EXPECT_EQ(maxSize.SettingType(), zbstInteger);
  EXPECT_EQ(maxSize.PropertyName(), "MaxSize");

  log->SetFileName("a.log");
  log->SetMaxSize(77);
  TzbINIServerConfiguration store(Path("zbserver.ini"));
  log->SaveConfig(*store.GetComponentConfiguration("EventLog"));
  auto loaded = NewLog<TzbEventLog>();
  loaded->LoadConfig(*store.GetComponentConfiguration("EventLog"));
  EXPECT_EQ(loaded->FileName(), "a.log");
  EXPECT_EQ(loaded->MaxSize(), 77);
}

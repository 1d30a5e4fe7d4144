/*
 * Checks what a log component hands to the system log, by putting a recording sink in place of the
 * real one. An entry written to the log passes the enabled state and the priority filter, may wait
 * in a cache, and reaches the sink as a record with source, type, category, event id and text.
 * Tests therefore flush, switch the cache off or destroy the log before they look at the records.
 * The last test needs no sink, as it calls the routines that turn records into messages and levels
 * directly.
 */
#include "foundation/zbllSysLog.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/zbStringList.h"
#include "platform/zbUnicode.h"

namespace {

// Keeps a copy of each record in order of arrival. Report takes the lock; the tests read Records
// without it, once the writing calls have returned.
class TRecordingSink : public IzbSysLogSink {
 public:
  void Report(const TzbSysLogRecord& aRecord) override {
    std::lock_guard guard(Lock);
    Records.push_back(aRecord);
  }

  std::mutex Lock;
  std::vector<TzbSysLogRecord> Records;
};

class SysLogTest : public ::testing::Test {
 protected:
  // The sink is shared by the whole process, so the earlier one is kept and put back. Each test's
  // log is a local and dies before TearDown, so entries it still holds also land in fSink.
  void SetUp() override { fPrevious = zbSetSysLogSink(&fSink); }
  void TearDown() override { zbSetSysLogSink(fPrevious); }

  static std::unique_ptr<TzbSysLog> NewSysLog() { return std::unique_ptr<TzbSysLog>(new TzbSysLog(nullptr)); }

  // The entry's own text: what follows the default pattern's last field.
  static bool EndsWith(const std::string& aText, const std::string& aTail) {
    // The size test comes first, because the unsigned subtraction would wrap around for a text
    // shorter than the tail.
    return aText.size() >= aTail.size() && aText.compare(aText.size() - aTail.size(), aTail.size(), aTail) == 0;
  }

  TRecordingSink fSink;
  IzbSysLogSink* fPrevious = nullptr;
};

}  // namespace

TEST_F(SysLogTest, PrioritiesAndCategoriesMapToTypesAndNumbers) {
  auto log = NewSysLog();
  EXPECT_EQ(log->PrioritiesToLog(), 28);
  // Needed for the lpInfo rows below, which the default setting would drop.
  log->SetPrioritiesToLog(zbAllLogPriorities);
  // Five priorities fold into three types: lpDebug joins information and lpFatal joins error.
  // Category names match whatever their case, so "SECURITY" still gives 8.
  struct TCase {
    TzbLogPriority Priority;
    const char* Category;
    TzbSysLogEventType Type;
    uint16_t Number;
  } cases[] = {
      {lpInfo, "transport", zbetInformation, 5}, {lpInfo, "default", zbetInformation, 13},
      {lpDebug, "Monitor", zbetInformation, 10}, {lpWarn, "SECURITY", zbetWarning, 8},
      {lpError, "plugin", zbetError, 9},         {lpFatal, "serverengine", zbetError, 1},
  };
  for (const TCase& c : cases) log->WriteString("entry", 0, c.Priority, c.Category, 0, zbUnknownTimeBias);
  log->Flush();

  // Asserted, not just expected, since the loop below indexes the records by case number.
  ASSERT_EQ(fSink.Records.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].Category);
    const TzbSysLogRecord& r = fSink.Records[i];
    EXPECT_EQ(r.Source, "ZorbeDB");
    EXPECT_EQ(r.LogType, elApplication);
    EXPECT_EQ(r.EventType, cases[i].Type);
    EXPECT_EQ(r.Category, cases[i].Number);
    EXPECT_EQ(r.EventID, 0u);
    EXPECT_TRUE(EndsWith(r.Text, " entry\r\n")) << r.Text;
  }
}

TEST_F(SysLogTest, DefaultsDropInformationAndUseMessageNumbersOnlyWhenAsked) {
  auto log = NewSysLog();
  log->SetCacheEnabled(false);
  // All three entries carry the same number. The first is dropped for its priority, the second is
  // reported with id 0, and only the third, written after the switch, shows 15498.
  log->WriteString("info", 15498, lpInfo, "transport", 0, zbUnknownTimeBias);
  log->WriteString("warn", 15498, lpWarn, "transport", 0, zbUnknownTimeBias);
  log->SetUseMessageNumbers(true);
  log->WriteString("numbered", 15498, lpError, "transport", 0, zbUnknownTimeBias);
  ASSERT_EQ(fSink.Records.size(), 2u);
  EXPECT_EQ(fSink.Records[0].EventID, 0u);
  EXPECT_EQ(fSink.Records[1].EventID, 15498u);
  EXPECT_TRUE(EndsWith(fSink.Records[1].Text, "numbered\r\n"));
}

TEST_F(SysLogTest, LongTextsAreCutWithoutSplittingACharacter) {
  auto log = NewSysLog();
  log->SetCacheEnabled(false);
  log->WriteString(std::string(40000, 'x'), 0, lpError, "default", 0, zbUnknownTimeBias);
  std::string smileys;
  // Each smiley takes four bytes in UTF-8 but two units in UTF-16, so 20000 of them make 40000
  // units, well past the limit.
  for (int i = 0; i < 20000; ++i) smileys += "\xF0\x9F\x98\x80";
  // An odd-length line head puts the cut between the halves of a smiley.
  log->WriteString(smileys, 0, lpError, "defaults", 0, zbUnknownTimeBias);

  ASSERT_EQ(fSink.Records.size(), 2u);
  EXPECT_EQ(fSink.Records[0].Text.size(), TzbSysLog::MaxTextLength);
  EXPECT_TRUE(EndsWith(fSink.Records[0].Text, "xxxx"));
  const std::u16string units = zbUtf8ToUtf16(fSink.Records[1].Text);
  // The limit counts UTF-16 units. When it falls inside a pair the whole character goes, which
  // leaves the text one unit short of the limit.
  EXPECT_EQ(units.size(), TzbSysLog::MaxTextLength - 1);
  EXPECT_EQ(units.back(), u'\xDE00');  // the low half of the last whole smiley
  EXPECT_EQ(units.find(u'\xFFFD'), std::u16string::npos);
}

TEST_F(SysLogTest, DisablingWritesWhatIsQueuedThenDrops) {
  auto log = NewSysLog();
  log->WriteString("queued", 0, lpError, "default", 0, zbUnknownTimeBias);
  log->SetEnabled(false);
  // Written while disabled, so it is lost for good and does not turn up once the log is enabled
  // again.
  log->WriteString("dropped", 0, lpError, "default", 0, zbUnknownTimeBias);
  log->SetEnabled(true);
  log->WriteString("again", 0, lpError, "default", 0, zbUnknownTimeBias);
  log.reset();  // destruction reports what is pending
  ASSERT_EQ(fSink.Records.size(), 2u);
  EXPECT_TRUE(EndsWith(fSink.Records[0].Text, "queued\r\n"));
  EXPECT_TRUE(EndsWith(fSink.Records[1].Text, "again\r\n"));
}

TEST_F(SysLogTest, SourceAndDefaultCategoryChangeWhatIsReported) {
  auto log = NewSysLog();
  log->SetCacheEnabled(false);
  EXPECT_FALSE(log->RegistryNeedsUpdate());
  EXPECT_TRUE(TzbSysLog::RegisterEventViewerSource(elApplication, "Log", "Src", "file", 13));
  EXPECT_TRUE(TzbSysLog::UnRegisterEventViewerSource(elApplication, "Log", "Src"));
  EXPECT_EQ(log->DefaultCategoryNum(), 13);

  log->SetSourceName("kserver");
  log->SetDefaultCategory("Security");
  log->WriteString("a", 0, lpError, "unknown", 0, zbUnknownTimeBias);
  // No category has this name, so entries that fall back on the default now get number 0, where
  // "Security" gave 8.
  log->SetDefaultCategory("nothing of ours");
  log->WriteString("b", 0, lpError, "unknown", 0, zbUnknownTimeBias);
  ASSERT_EQ(fSink.Records.size(), 2u);
  EXPECT_EQ(fSink.Records[0].Source, "kserver");
  EXPECT_EQ(fSink.Records[0].Category, 8);
  EXPECT_EQ(fSink.Records[1].Category, 0);

  TStringList categories;
  log->GetCategories(categories);
  // The list holds name=number pairs in number order, so the entry at index 4 carries number 5.
  ASSERT_EQ(categories.Count(), 13);
  EXPECT_EQ(categories.Strings(0), "serverengine=1");
  EXPECT_EQ(categories.Strings(4), "transport=5");
  EXPECT_EQ(categories.Strings(12), "database=13");
}

TEST_F(SysLogTest, OneCallRoutineReportsEveryPriorityBeforeReturning) {
  // Debug entries pass without any priority being set, and the record is there on return with no
  // Flush.
  zbWriteSysLog("System", "cannot start", 1, lpDebug, "default");
  ASSERT_EQ(fSink.Records.size(), 1u);
  const TzbSysLogRecord& r = fSink.Records[0];
  EXPECT_EQ(r.Source, "System");
  EXPECT_EQ(r.EventType, zbetInformation);
  EXPECT_EQ(r.Category, 13);
  EXPECT_TRUE(EndsWith(r.Text, "DEBUG default cannot start\r\n")) << r.Text;
}

TEST(SysLog, MessageCarriesCategoryAndEventIdAndLevelsMatch) {
  // The cases show that trailing line ends are cut, that a category of 0 or an unknown one such as
  // 99 adds no name, that an id of 0 is left out, and that a zero byte inside the text becomes a
  // space. The explicit length 3 keeps that byte in the string.
  struct TCase {
    uint16_t Category;
    uint32_t EventID;
    std::string Text;
    std::string Expected;
  } cases[] = {
      {5, 0, "text\r\n", "[Transport] text"},
      {13, 15498, "text", "[Database #15498] text"},
      {0, 7, "text", "[#7] text"},
      {0, 0, "text\n", "text"},
      {99, 0, std::string("a\0b", 3), "a b"},
  };
  for (const TCase& c : cases) {
    TzbSysLogRecord record;
    record.Category = c.Category;
    record.EventID = c.EventID;
    record.Text = c.Text;
    EXPECT_EQ(zbSysLogMessage(record), c.Expected);
  }
  EXPECT_EQ(zbSysLogLevel(zbetInformation), LOG_INFO);
  EXPECT_EQ(zbSysLogLevel(zbetWarning), LOG_WARNING);
  EXPECT_EQ(zbSysLogLevel(zbetError), LOG_ERR);
  EXPECT_EQ(zbSysLogFacility(elApplication), LOG_USER);
  EXPECT_EQ(zbSysLogFacility(elSecurity), LOG_AUTHPRIV);
  EXPECT_EQ(zbSysLogFacility(elSystem), LOG_DAEMON);
  // The class must also be found by name among the registered components.
  EXPECT_NE(TzbRegisterableComponent::FindRegisteredClass("TzbSysLog"), nullptr);
}

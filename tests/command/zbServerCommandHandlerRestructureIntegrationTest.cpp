// Restructure over the wire with the real engine behind the pooled
// transport over the test medium: a client takes a table's dictionary with
// 1826, changes it, sends it back with 1812 and follows the task with 1283
// (and 1282 to cancel it) until it has finished; then it reads the table
// with the cursor requests. The dictionary a client sees holds its
// references' passwords empty, and what it sends back keeps the stored ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdMapperDescriptor.h"
#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "engine/zbsrMapperEngines.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "tests/command/zbCommandEngineFixture.h"

namespace {

using zbCommandEngine::Bytes;
using zbCommandEngine::TFixed;
using zbCommandEngine::TReplyReader;
using zbCommandEngine::TValues;
using zbCursorTest::TRow;

constexpr int kRows = 120;
constexpr char kPassword[] = "ItemsPassword";

// A record mapper that maps by name like the plain one and holds the copy
// at its first record while the gate is closed; its class name travels in
// the request like any other.
struct TGate {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Closed = false;
  bool Reached = false;
};
TGate gGate;

class TWireGateRecordMapperDescriptor : public TzbRecordMapperDescriptor {
  ZB_CLASS(TWireGateRecordMapperDescriptor, TzbRecordMapperDescriptor)
};

class TWireGateRecordMapperEngine : public TzbRecordMapperEngine {
  ZB_CLASS(TWireGateRecordMapperEngine, TzbRecordMapperEngine)

 public:
  using TzbRecordMapperEngine::TzbRecordMapperEngine;
  uint32_t MapRecord(const uint8_t* aSource, uint8_t* aTarget) override {
    std::unique_lock hold(gGate.Lock);
    gGate.Reached = true;
    gGate.Changed.notify_all();
    gGate.Changed.wait_for(hold, std::chrono::seconds(30), [] { return !gGate.Closed; });
    hold.unlock();
    return TzbRecordMapperEngine::MapRecord(aSource, aTarget);
  }
};

const TzbRegistration<TWireGateRecordMapperDescriptor> sGateDescriptor;
const TzbRegistration<TWireGateRecordMapperEngine> sGateEngine;

// What 1283 tells of a task.
struct TTaskState {
  uint32_t TotalRecs = 0, RecsRead = 0, RecsWritten = 0, ErrorCode = 0;
  int32_t PercentDone = 0;
  bool Finished = false;
  std::string ErrorMessage;
};

class RestructureCommandIntegration : public zbCommandEngine::TCommandEngineTest {
 protected:
  void SetUp() override {
    TCommandEngineTest::SetUp();
    if (HasFatalFailure()) return;
    fServer.reset(new zbTestMedium::TTestPooledTransport(fNetwork, zbtmListen, "Server"));
    fServer->SetWatchdogInterval(0);
    fServer->SetCommandHandler(fHandler.get());
    fServer->SetActive(true);
    ASSERT_EQ(fServer->State(), zbsStarted);

    // "Linked": S, A and B with a reference to "Items" opened with a password.
    TzbDataDictionary dict;
    TzbFieldsDescriptor* fields = dict.FieldsDescriptor();
    fields->AddField("S", "", zbtNullString, 8, 0, false);
    fields->AddField("A", "", zbtInt32, 0, 0, false);
    fields->AddField("B", "", zbtInt32, 0, 0, false);
    auto* target = static_cast<TzbTableTargetCursorDescriptor*>(
        zbEnsureRefIntegrityDescriptor(&dict)->AddReference()->TargetCursor());
    target->SetTableName("Items");
    target->SetPassword(kPassword);
    ASSERT_EQ(fDb->TableBuild(false, "Linked", "", &dict, tsPersistent, false), 0u)
        << zbCursorTest::LastConvertedText();
    TzbServerTableCursor* cursor = nullptr;
    ASSERT_EQ(OpenCursor(cursor, "Linked"), 0u) << zbCursorTest::LastConvertedText();
    Fill(cursor->Table(), ExpectedRows());
    FreeCursor(cursor);

    fClient = std::make_unique<zbCommandEngine::TEngineClient>(
        std::make_unique<zbTestMedium::TTestPooledTransport>(fNetwork, zbtmSend, "Client"), "Client");
    ASSERT_EQ(fClient->LogOn("alice"), 0u);
    fDatabase = static_cast<int32_t>(fClient->OpenDatabase(fTemp.Path()));
    ASSERT_NE(fDatabase, 0);
  }
  void TearDown() override {
    {
      std::lock_guard hold(gGate.Lock);
      gGate.Closed = false;
      gGate.Reached = false;
    }
    gGate.Changed.notify_all();
    fClient.reset();
    TCommandEngineTest::TearDown();
  }

  static std::vector<TRow> ExpectedRows() {
    std::vector<TRow> rows;
    for (int i = 0; i < kRows; ++i) rows.push_back({"r" + std::to_string(i), i, i % 5});
    return rows;
  }

  // 1826: the reply's bytes and the dictionary read from them.
  Bytes GetDictionary(TzbDataDictionary& aDictionary) {
    const auto reply =
        fClient->Request(1826, TValues().Integer(fDatabase).String("Linked").WideString(u""));
    EXPECT_EQ(reply.ErrorCode, 0u) << zbCursorTest::LastConvertedText();
    TzbStaticMemoryStream stream(const_cast<uint8_t*>(reply.Data.data()), static_cast<int32_t>(reply.Data.size()));
    aDictionary.ReadFromStream(stream, "");
    return reply.Data;
  }

  // 1812 of "Linked" into aNew, mapped from aOld as a client maps it; the
  // task's id, 0 when the request failed.
  uint32_t StartRestructure(TzbDataDictionary& aOld, TzbDataDictionary& aNew, bool aGated = false) {
    TzbTableMapperDescriptor mapper;
    if (aGated) {
      auto* records = static_cast<TzbRecordMapperDescriptor*>(mapper.AddRecordMapper(
          TzbTableMapperDescriptor::TzbRecordMapperClass::For<TWireGateRecordMapperDescriptor>()));
      records->MapAllFieldsByName(*aOld.FieldsDescriptor(), *aNew.FieldsDescriptor(), dlaFail);
    } else {
      mapper.MapAllTablesAndFieldsByName(aOld, aNew, dlaFail);
    }
    TzbMemoryStream body;
    {
      TzbWriter writer(body);
      writer.WriteInteger(fDatabase);
      writer.WriteString("Linked");
      writer.WriteWideString(u"");
      aNew.WriteToWriter(writer, zbVersionNumber);
      mapper.WriteToWriter(writer, zbVersionNumber);
      writer.FlushBuffer();
    }
    const auto* bytes = static_cast<const uint8_t*>(body.Memory());
    const auto reply = fClient->Request(1812, Bytes(bytes, bytes + body.Size()));
    EXPECT_EQ(reply.Data.size(), 4u);
    uint32_t taskID = 0;
    if (reply.Data.size() == 4) std::memcpy(&taskID, reply.Data.data(), 4);
    EXPECT_EQ(reply.ErrorCode, 0u) << zbCursorTest::LastConvertedText();
    return reply.ErrorCode == 0 ? taskID : 0;
  }

  // 1283 once.
  TTaskState TaskState(uint32_t aTaskID) {
    TTaskState state;
    const auto reply = fClient->Request(1283, TValues().Integer(static_cast<int32_t>(aTaskID)));
    EXPECT_EQ(reply.ErrorCode, 0u);
    if (reply.ErrorCode != 0) return state;
    TReplyReader reader(reply.Data);
    reader->ReadInt64();  // start
    reader->ReadInt64();  // snapshot
    state.TotalRecs = static_cast<uint32_t>(reader->ReadInt64());
    state.RecsRead = static_cast<uint32_t>(reader->ReadInt64());
    state.RecsWritten = static_cast<uint32_t>(reader->ReadInt64());
    state.ErrorCode = static_cast<uint32_t>(reader->ReadInt64());
    state.PercentDone = reader->ReadInteger();
    state.Finished = reader->ReadBoolean();
    state.ErrorMessage = reader->ReadString();
    return state;
  }
  // 1283 until the task has finished, as a client polls.
  TTaskState FollowTask(uint32_t aTaskID) {
    TTaskState state;
    for (int i = 0; i < 3000 && !HasFailure(); ++i) {
      state = TaskState(aTaskID);
      if (state.Finished) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(state.Finished) << "the task did not finish";
    return state;
  }

  // "Linked" read over the wire, right after the task has finished: a
  // cursor by 562, every record by 802 with the layout the table now has,
  // and the cursor closed again.
  std::vector<TRow> RowsOverTheWire() {
    const uint32_t cursorID = fClient->OpenCursor(static_cast<uint32_t>(fDatabase), "Linked");
    EXPECT_NE(cursorID, 0u) << zbCursorTest::LastConvertedText();
    if (cursorID == 0) return {};
    TzbServerTableCursor* layout = nullptr;
    EXPECT_EQ(OpenCursor(layout, "Linked", omReadOnly), 0u);
    std::vector<TRow> rows;
    if (layout) {
      TzbServerBaseTable* table = layout->Table();
      const auto recordSize = static_cast<uint16_t>(table->FieldsDescriptor()->RecordLength());
      for (;;) {
        const auto reply = fClient->Next(cursorID, recordSize, 0);
        if (reply.ErrorCode != 0) {
          EXPECT_EQ(reply.ErrorCode, 8706u);  // the end
          break;
        }
        EXPECT_EQ(reply.Data.size(), recordSize);
        if (reply.Data.size() != recordSize) break;
        rows.push_back(RowOf(table, reply.Data.data()));
      }
      FreeCursor(layout);
    }
    EXPECT_EQ(fClient->Request(1023, TFixed().U32(cursorID)).ErrorCode, 0u);
    std::sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) { return a.A < b.A; });
    return rows;
  }

  std::string StoredPassword() {
    TzbDataDictionary stored;
    EXPECT_EQ(fDb->TableGetDictionary("Linked", "", &stored), 0u);
    TzbRefIntegrityDescriptor* refInt = zbFindRefIntegrityDescriptor(&stored);
    if (!refInt || refInt->ReferenceCount() != 1) return "<no reference>";
    return static_cast<TzbTableTargetCursorDescriptor*>(refInt->Reference(0)->TargetCursor())->Password();
  }

  zbTestMedium::TTestNetwork fNetwork;
  std::unique_ptr<zbCommandEngine::TEngineClient> fClient;
  int32_t fDatabase = 0;
};

TEST_F(RestructureCommandIntegration, ARestructureFollowedToItsEndKeepsTheStoredReferencePassword) {
  TzbDataDictionary old, changed;
  const Bytes sent = GetDictionary(old);
  // The client's form: the reference is there, its password is not.
  EXPECT_EQ(std::search(sent.begin(), sent.end(), kPassword, kPassword + std::strlen(kPassword)), sent.end());
  const TzbRefIntegrityDescriptor* refInt = zbFindRefIntegrityDescriptor(&old);
  ASSERT_NE(refInt, nullptr);
  EXPECT_EQ(static_cast<TzbTableTargetCursorDescriptor*>(refInt->Reference(0)->TargetCursor())->Password(), "");

  // The client adds a field to what it was given and sends it all back.
  TzbStaticMemoryStream copy(const_cast<uint8_t*>(sent.data()), static_cast<int32_t>(sent.size()));
  changed.ReadFromStream(copy, "");
  changed.FieldsDescriptor()->AddField("C", "", zbtInt32, 0, 0, false);
  const uint32_t taskID = StartRestructure(old, changed);
  ASSERT_NE(taskID, 0u);
  const TTaskState state = FollowTask(taskID);
  EXPECT_EQ(state.ErrorCode, 0u) << state.ErrorMessage;
  EXPECT_EQ(state.ErrorMessage, "");
  EXPECT_EQ(state.TotalRecs, static_cast<uint32_t>(kRows));
  EXPECT_EQ(state.RecsRead, static_cast<uint32_t>(kRows));
  EXPECT_EQ(state.RecsWritten, static_cast<uint32_t>(kRows));
  EXPECT_EQ(state.PercentDone, 100);

  EXPECT_EQ(RowsOverTheWire(), ExpectedRows());
  EXPECT_EQ(StoredPassword(), kPassword);
  TzbDataDictionary now;
  GetDictionary(now);
  EXPECT_EQ(now.FieldsDescriptor()->FieldCount(), 4);
  EXPECT_EQ(fClient->Request(1535, TFixed().U32(taskID)).ErrorCode, 0u);
  EXPECT_EQ(fClient->Request(1283, TValues().Integer(static_cast<int32_t>(taskID))).ErrorCode, 9990u);
}

}  // namespace

// A copy that fails, and one the client cancels with 1282 while it stands
// at its first record: either way the client reads the old table as it was,
// as soon as 1283 says the task has finished.
TEST_F(RestructureCommandIntegration, AFailedOrCancelledRestructureLeavesTheOldTableReadable) {
  struct TCase {
    const char* What;
    bool Cancel;
    uint32_t Expected;
  };
  const TCase cases[] = {
      {"S becomes a number: \"r0\" is none", false, zbErr::InvalidFieldTransformation},
      {"cancelled at the first record", true, zbErr::UpdateAborted},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TzbDataDictionary old, changed;
    const Bytes sent = GetDictionary(old);
    TzbStaticMemoryStream copy(const_cast<uint8_t*>(sent.data()), static_cast<int32_t>(sent.size()));
    changed.ReadFromStream(copy, "");
    if (!c.Cancel) {
      changed.FieldsDescriptor()->RemoveField(0);
      changed.FieldsDescriptor()->AddField("S", "", zbtInt32, 0, 0, false);
    }
    {
      std::lock_guard hold(gGate.Lock);
      gGate.Closed = c.Cancel;
      gGate.Reached = false;
    }
    const uint32_t taskID = StartRestructure(old, changed, c.Cancel);
    ASSERT_NE(taskID, 0u);
    if (c.Cancel) {
      {
        std::unique_lock hold(gGate.Lock);
        ASSERT_TRUE(gGate.Changed.wait_for(hold, std::chrono::seconds(30), [] { return gGate.Reached; }));
      }
      EXPECT_EQ(fClient->Request(1282, TFixed().U32(taskID)).ErrorCode, 0u);
      // Cancelled, but its thread still holds the tables: not finished yet.
      const TTaskState held = TaskState(taskID);
      EXPECT_EQ(held.ErrorCode, zbErr::UpdateAborted);
      EXPECT_FALSE(held.Finished);
      {
        std::lock_guard hold(gGate.Lock);
        gGate.Closed = false;
      }
      gGate.Changed.notify_all();
    }
    const TTaskState state = FollowTask(taskID);
    EXPECT_EQ(state.ErrorCode, c.Expected) << state.ErrorMessage;

    EXPECT_EQ(RowsOverTheWire(), ExpectedRows());
    TzbDataDictionary now;
    EXPECT_EQ(GetDictionary(now), sent);
    EXPECT_EQ(StoredPassword(), kPassword);
    EXPECT_EQ(fClient->Request(547, TFixed().U32(static_cast<uint32_t>(fDatabase))).Data,
              TValues().ListBegin().String("Linked").ListEnd().Get());
    EXPECT_EQ(fClient->Request(1535, TFixed().U32(taskID)).ErrorCode, 0u);
  }
}

#pragma once
// The remote engine over TCP on 127.0.0.1 against a listening Winsock
// transport with the command handler over the real engine, and a task
// handle that asks the server for its task's status, for the tests that
// run server tasks to their end.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "client/zbreRemoteServerEngine.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdRequestNumbers.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "tests/client/zbreRemoteOverTcp.h"
#include "tests/command/zbCommandEngineFixture.h"
#include "transport/zbtwWinsockTransport.h"

namespace zbreTest {

// Status through 1283, closed with 1535.
class TPollingTaskInfo : public TzbAbstractTaskInfo {
  ZB_CLASS(TPollingTaskInfo, TzbAbstractTaskInfo)

 public:
  TPollingTaskInfo(TzbRemoteSession* aSession, TzbBaseID aTaskID)
      : TzbAbstractTaskInfo(aSession), fSession(aSession), fTaskID(aTaskID) {}
  ~TPollingTaskInfo() override {
    uint8_t body[4];
    zbPutUInt32(body, fTaskID);
    fSession->ProcessRequest(this, 0, zbsdRequest::TaskClose, fSession->Timeout(), body, sizeof body, nullptr, nullptr,
                             nmdByteArray);
  }
  uint32_t GetStatus(bool& aCompleted, TzbTaskStatus& aStatus) override {
    auto request = fSession->CreateRequest();
    request->WriteInteger(static_cast<int32_t>(fTaskID));
    uint32_t result = 0;
    TzbReplyReader* reply = request->Request(zbsdRequest::TaskGetStatus30500, result);
    if (result != 0) return result;
    for (uint32_t* value : {&aStatus.tsStartTime, &aStatus.tsSnapshotTime, &aStatus.tsTotalRecs,
                            &aStatus.tsRecsRead, &aStatus.tsRecsWritten, &aStatus.tsErrorCode})
      *value = static_cast<uint32_t>(reply->ReadInt64());
    aStatus.tsPercentDone = reply->ReadInteger();
    aStatus.tsFinished = reply->ReadBoolean();
    aStatus.tsErrorMessage = reply->ReadString();
    aCompleted = aStatus.tsFinished;
    return 0;
  }
  uint32_t Cancel() override { return 0; }
  TzbBaseID GetRemoteID() override { return fTaskID; }

  // Polls until the task ends, for at most 30 s; false when it did not.
  bool WaitUntilDone(TzbTaskStatus& aStatus) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      bool done = false;
      if (GetStatus(done, aStatus) != 0) return false;
      if (done) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  TzbRemoteSession* fSession;
  TzbBaseID fTaskID;
};

// Installs the polling task handle for the life of the object.
struct TPollingTasks {
  TPollingTasks() : fOld(zbRemoteObjectMakers()) {
    TzbRemoteObjectMakers makers = fOld;
    makers.CreateTaskInfo = [](TzbRemoteSession* aSession, TzbBaseID aTaskID) -> TzbAbstractTaskInfo* {
      return zbCreateServerObject<TPollingTaskInfo>(aSession, aTaskID);
    };
    zbSetRemoteObjectMakers(makers);
  }
  ~TPollingTasks() { zbSetRemoteObjectMakers(fOld); }

 private:
  TzbRemoteObjectMakers fOld;
};

class TRemoteEndToEndTest : public zbCommandEngine::TCommandEngineTest {
 protected:
  void SetUp() override {
    TCommandEngineTest::SetUp();
    if (HasFatalFailure()) return;
    BeforeServerStarts();
    ASSERT_NO_FATAL_FAILURE(ListenOnTcp("RemoteEnd", fPort));

    ConnectRemote(fClient, fRemote, "RemoteEnd", fPort);
  }
  void TearDown() override {
    delete fSession;
    if (fRemote) fRemote->SetActive(false);
    fRemote.reset();
    fClient.reset();
    TCommandEngineTest::TearDown();
  }

  // For a test that changes the engine before the first client comes.
  virtual void BeforeServerStarts() {}

  uint16_t fPort = zbCommandEngine::FreePort();
  std::unique_ptr<TzbWinsockTransport> fClient;
  std::unique_ptr<TzbRemoteServerEngine> fRemote;
  TzbAbstractSession* fSession = nullptr;
};

}  // namespace zbreTest

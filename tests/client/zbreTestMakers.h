#pragma once
// Stand-ins for the remote classes the database hands its replies to (task
// information, cursor, statement), installed for the life of one object, so
// that the requests that need them are sent and their replies read.

#include <cstdint>
#include <string>

#include "client/zbreRemoteServerEngine.h"
#include "dictionary/zbsdDataDictionary.h"

namespace zbreTest {

// A task handle that only remembers its server identifier.
class TFakeTaskInfo : public TzbAbstractTaskInfo {
  ZB_CLASS(TFakeTaskInfo, TzbAbstractTaskInfo)

 public:
  TFakeTaskInfo(TzbAbstractSession* aSession, TzbBaseID aTaskID) : TzbAbstractTaskInfo(aSession), TaskID(aTaskID) {}
  uint32_t GetStatus(bool& aCompleted, TzbTaskStatus&) override {
    aCompleted = true;
    return 0;
  }
  uint32_t Cancel() override { return 0; }
  TzbBaseID GetRemoteID() override { return TaskID; }

  TzbBaseID TaskID;
};

struct TFakeMakers {
  TFakeMakers() : fOld(zbRemoteObjectMakers()) {
    TzbRemoteObjectMakers makers = fOld;
    makers.CreateTaskInfo = [](TzbRemoteSession* aSession, TzbBaseID aTaskID) -> TzbAbstractTaskInfo* {
      return zbCreateServerObject<TFakeTaskInfo>(aSession, aTaskID);
    };
    makers.CreateCursor = [](TzbRemoteDatabase*, uint32_t, TzbBaseID, int32_t, TzbDataDictionary* aDictionary,
                             const std::string&) -> TzbAbstractCursor* {
      delete aDictionary;
      return nullptr;
    };
    makers.CreateStatement = [](TzbRemoteDatabase*, uint32_t, TzbBaseID) -> TzbAbstractStatement* { return nullptr; };
    zbSetRemoteObjectMakers(makers);
  }
  ~TFakeMakers() { zbSetRemoteObjectMakers(fOld); }

 private:
  TzbRemoteObjectMakers fOld;
};

// The remote engine's own cursor, statement and task information, for the
// life of one object (another test may have left stand-ins installed).
struct TRealMakers {
  TRealMakers() : fOld(zbRemoteObjectMakers()) {
    TzbRemoteObjectMakers makers = fOld;
    makers.CreateTaskInfo = [](TzbRemoteSession* aSession, TzbBaseID aTaskID) -> TzbAbstractTaskInfo* {
      return zbCreateServerObject<TzbRemoteTaskInfo>(aSession, aTaskID);
    };
    makers.CreateCursor = [](TzbRemoteDatabase* aDatabase, uint32_t aTimeout, TzbBaseID aCursorID, int32_t aIndexID,
                             TzbDataDictionary* aDictionary, const std::string& aTableName) -> TzbAbstractCursor* {
      return TzbRemoteCursor::Make(aDatabase, aTimeout, aCursorID, aIndexID, aDictionary, aTableName);
    };
    makers.CreateStatement = [](TzbRemoteDatabase* aDatabase, uint32_t aTimeout,
                                TzbBaseID aStatementID) -> TzbAbstractStatement* {
      return zbCreateServerObject<TzbRemoteStatement>(aDatabase, aTimeout, aStatementID);
    };
    zbSetRemoteObjectMakers(makers);
  }
  ~TRealMakers() { zbSetRemoteObjectMakers(fOld); }

 private:
  TzbRemoteObjectMakers fOld;
};

}  // namespace zbreTest

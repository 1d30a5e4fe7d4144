#pragma once
// The entry through which the fuzzer and the seeded test feed replies to a
// remote statement's Exec and GetParams and a task information's GetStatus
// in both status forms: the first byte picks the operation, the rest is the
// reply body, copied exactly so that a read past it is a read past a block.
// None may crash or fail other than with a result code or a coded error.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <vector>

#include "tests/client/fuzz/zbreCursorReplyFuzzEntries.h"
#include "tests/client/zbreTestMakers.h"

namespace zbreFuzz {

class TStatementWorld : public zbreTest::TRealMakers, public zbreTest::TCursorFixture {
 public:
  TStatementWorld() {
    Transport.Then({{0, 0, zbreTest::U32(0x61)}});
    TzbAbstractStatement* statement = nullptr;
    if (!Database || Database->StatementAlloc(statement, 10) != 0 || !statement) CursorFail("statement set-up", 0, 0);
    Statement = statement;
    Old = Session->CreateRemoteTaskInfo(0x81);
    Transport.ServerVersion = 30499;
    TzbAbstractSession* older = nullptr;
    if (Engine.SessionOpenEx(older, "bob", "secret", "", 10, 30499) != 0) CursorFail("session set-up", 0, 0);
    OlderSession = static_cast<TzbRemoteSession*>(older);
    New = Old;
    Old = OlderSession->CreateRemoteTaskInfo(0x82);
    if (!Old || !New) CursorFail("task set-up", 0, 0);
    Params.push_back({"In", zbptInput, zbtInt32, {1, 0, 0, 0}});
    Params.push_back({"Out", zbptOutput, zbtInt32, {}});
    Params.push_back({"Res", zbptResult, zbtShortString, {}});
    Operations = {
        [this] {
          TzbMemoryStream stream;
          TzbAbstractCursor* cursor = nullptr;
          const uint32_t result = Statement->Exec(cursor, omReadOnly, &stream);
          delete cursor;
          return result;
        },
        [this] {
          TzbSqlParamList params = Params;
          TzbMemoryStream stream;
          return Statement->GetParams(params, &stream);
        },
        [this] {
          bool done = false;
          TzbTaskStatus status;
          return New->GetStatus(done, status);
        },
        [this] {
          bool done = false;
          TzbTaskStatus status;
          return Old->GetStatus(done, status);
        },
    };
  }
  ~TStatementWorld() {
    delete Old;
    delete New;
    delete Statement;
    delete OlderSession;
  }

  TzbAbstractStatement* Statement = nullptr;
  TzbAbstractTaskInfo* New = nullptr;
  TzbAbstractTaskInfo* Old = nullptr;
  TzbRemoteSession* OlderSession = nullptr;
  TzbSqlParamList Params;
  std::vector<std::function<uint32_t()>> Operations;
};

inline TStatementWorld& StatementWorld() {
  static TStatementWorld world;
  return world;
}

inline void StatementReply(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return;
  TStatementWorld& world = StatementWorld();
  const unsigned operation = aData[0] % world.Operations.size();
  world.Transport.Sent.clear();
  world.Transport.Script.clear();
  world.Transport.Then({{0, 0, Bytes(aData + 1, aData + aSize)}});
  try {
    world.Operations[operation]();
  } catch (...) {
    if (!IsCodedCursorError(std::current_exception())) CursorFail("an error without a code", operation, aSize);
  }
  world.Transport.Script.clear();
}

}  // namespace zbreFuzz

#include "engine/zbsrServerStatement.h"

#include <exception>

#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrSqlEngineBase.h"
#include "engine/zbsrTimeoutHandling.h"
#include "platform/zbFormat.h"

namespace {

TzbServerEngine* ServerEngineOf(TzbAbstractServerObject* aObject) {
  return dynamic_cast<TzbServerEngine*>(aObject->GetServerEngine());
}

// Counts a statement as executing for as long as it lives.
class TExecutingCount {
 public:
  explicit TExecutingCount(TzbServerEngine* aEngine) noexcept : fEngine(aEngine) {
    if (fEngine) fEngine->seExecutingStatements.fetch_add(1);
  }
  ~TExecutingCount() {
    if (fEngine) fEngine->seExecutingStatements.fetch_sub(1);
  }
  TExecutingCount(const TExecutingCount&) = delete;
  TExecutingCount& operator=(const TExecutingCount&) = delete;

 private:
  TzbServerEngine* fEngine;
};

// Keeps the calling thread's deadline while a direct execution runs, so the
// operations inside do not replace it.
class TDeadlineHold {
 public:
  TDeadlineHold() noexcept { zbHoldDeadline(); }
  ~TDeadlineHold() { zbReleaseDeadline(); }
  TDeadlineHold(const TDeadlineHold&) = delete;
  TDeadlineHold& operator=(const TDeadlineHold&) = delete;
};

// Frees a server object on a path that is already failing: its own errors
// would hide the first one.
void FreeQuietly(TzbAbstractServerObject* aObject) noexcept {
  try {
    TzbAbstractServerObject::FreeObject(aObject);
  } catch (...) {
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbServerStatement

TzbServerStatement::TzbServerStatement(TzbSqlAbstractDatabase* aDatabase, uint32_t aTimeout)
    : TzbAbstractStatement(aDatabase, aTimeout) {}

uint32_t TzbServerStatement::Prepare(TzbStatementType aStatementType, const std::u16string& aQueryText,
                                     TStream* aStream) {
  zbSetDeadline(Timeout());
  return RunLocked([&] { return ssPrepare(aStatementType, aQueryText, aStream); });
}

uint32_t TzbServerStatement::Exec(TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode, TStream* aStream) {
  aCursor = nullptr;
  zbSetDeadline(Timeout());
  return RunLocked([&] {
    SetExecDirect(false);
    return ssExecCounted(aCursor, aOpenMode, aStream);
  });
}

uint32_t TzbServerStatement::SetParams(const TzbSqlParamList& aParams, TStream* aStream) {
  zbSetDeadline(Timeout());
  return RunLocked([&] { return ssSetParams(aParams, aStream); });
}

uint32_t TzbServerStatement::GetParams(TzbSqlParamList& aParams, TStream* aStream) {
  zbSetDeadline(Timeout());
  return RunLocked([&] { return ssGetParams(aParams, aStream); });
}

uint32_t TzbServerStatement::ssExecCounted(TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode, TStream* aStream) {
  TzbServerEngine* engine = ServerEngineOf(this);
  uint32_t result = 0;
  {
    const TExecutingCount executing(engine);
    result = ssExec(aCursor, aOpenMode, aStream);
  }
  if (engine) engine->seExecutedStatements.fetch_add(1);
  return result;
}

// ---------------------------------------------------------------------------
// The database's statement operations

uint32_t TzbServerDatabase::StatementAlloc(TzbAbstractStatement*& aStatement, uint32_t aTimeout) {
  aStatement = nullptr;
  zbSetDeadline(Timeout());
  return RunLocked([&] { return sdStatementAlloc(aStatement, aTimeout); });
}

uint32_t TzbServerDatabase::sdStatementAlloc(TzbAbstractStatement*& aStatement, uint32_t aTimeout) {
  aStatement = nullptr;
  TzbServerEngine* engine = ServerEngineOf(this);
  TzbBaseSqlEngine* sqlEngine = engine ? engine->SqlEngine() : nullptr;
  if (!sqlEngine) return EzbBaseException::zbSetMessage(zbErr::NotSupported, "An SQL Engine is required");
  TzbAbstractStatement* statement = nullptr;
  uint32_t result = 0;
  try {
    result = sqlEngine->StatementAlloc(this, statement, aTimeout);
  } catch (...) {
    FreeQuietly(statement);
    throw;
  }
  if (result != 0) {
    FreeQuietly(statement);
    return result;
  }
  aStatement = statement;
  return 0;
}

uint32_t TzbServerDatabase::StatementExecDirect(uint32_t aTimeout, TzbStatementType aStatementType,
                                                const std::u16string& aQueryText, TStream* aPrepareStream,
                                                const TzbSqlParamList* aParams, TStream* aSetParamsStream,
                                                TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode,
                                                TStream* aExecStream, TStream* aGetParamsStream,
                                                TzbStatementExecDirectPhase& aPhase) {
  aCursor = nullptr;
  aPhase = sedAlloc;
  zbSetDeadline(aTimeout);
  auto work = [&] {
    return sdStatementExecDirect(aTimeout, aStatementType, aQueryText, aPrepareStream, aParams, aSetParamsStream,
                                 aCursor, aOpenMode, aExecStream, aGetParamsStream, aPhase);
  };
  if (aExecStream) return RunLocked(work);

  // From inside the server: the lock is released, then the work's exception
  // goes on to the caller. The lock's own failures are codes as usual.
  const TzbIntf<IzbSimpleLock> lock = atoLock;
  try {
    if (lock) lock->Lock();
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
  uint32_t result = 0;
  try {
    result = work();
  } catch (...) {
    if (lock) {
      uint32_t ignored = 0;
      try {
        lock->Unlock(ignored);
      } catch (...) {
      }
    }
    throw;
  }
  try {
    if (lock) lock->Unlock(result);
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  return result;
}

uint32_t TzbServerDatabase::sdStatementExecDirect(uint32_t aTimeout, TzbStatementType aStatementType,
                                                  const std::u16string& aQueryText, TStream* aPrepareStream,
                                                  const TzbSqlParamList* aParams, TStream* aSetParamsStream,
                                                  TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode,
                                                  TStream* aExecStream, TStream* aGetParamsStream,
                                                  TzbStatementExecDirectPhase& aPhase) {
  aCursor = nullptr;
  aPhase = sedAlloc;
  const TDeadlineHold hold;
  TzbAbstractStatement* allocated = nullptr;
  uint32_t result = 0;
  try {
    result = sdStatementAlloc(allocated, aTimeout);
    if (result == 0) {
      auto* statement = dynamic_cast<TzbServerStatement*>(allocated);
      if (!statement)
        zbServerExceptionClassOf<EzbServerEngineException>()->Raise(
            zbErr::NotSupported, Format("%s is not a server statement", {allocated->ClassName()}));
      // The parameters are read back into a copy: the caller's list is
      // input only.
      TzbSqlParamList params;
      if (aParams) params = *aParams;
      statement->SetExecDirect(true);
      aPhase = sedPrepare;
      result = statement->ssPrepare(aStatementType, aQueryText, aPrepareStream);
      if (result == 0) {
        aPhase = sedSetParams;
        result = statement->ssSetParams(params, aSetParamsStream);
      }
      if (result == 0) {
        aPhase = sedExec;
        result = statement->ssExecCounted(aCursor, aOpenMode, aExecStream);
      }
      if (result == 0) {
        aPhase = sedGetParams;
        if (aGetParamsStream) result = statement->ssGetParams(params, aGetParamsStream);
      }
      if (result == 0) aPhase = sedFree;
    }
  } catch (...) {
    FreeQuietly(aCursor);
    aCursor = nullptr;
    FreeQuietly(allocated);
    if (!aExecStream) throw;
    return asoConvertException(std::current_exception());
  }
  if (result != 0) {
    FreeQuietly(aCursor);
    aCursor = nullptr;
  }
  FreeQuietly(allocated);
  return result;
}

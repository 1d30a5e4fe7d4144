#pragma once
// The session pool: idle, logged-on sessions handed to one thread at a time,
// and worker threads that hold a pooled session (and a database and a table
// opened with it) for their whole life.
//
// A pooled session's life:
//
//            AcquireSession                 last Release
//   idle  ------------------>  handed out  --------------> idle
//   (psInPool, owner 0)        (owner = the thread,        (pushed back; freed
//                               psRefCount >= 1)            instead when it is
//                                                           no longer connected)
//
// Locking: one padlock of the pool (bspLock) covers the idle stacks, so that
// acquire, release and taking a session out of the middle of the idle stack
// are atomic with each other; the list of all pooled sessions has its own
// reader/writer portal, taken before the padlock. A handed-out session is
// used by its owning thread only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "client/zbTable.h"
#include "client/zbdb.h"
#include "foundation/zbllList.h"
#include "foundation/zbllSync.h"
#include "foundation/zbllThread.h"

class TzbBaseSessionPool;

// A session the pool made; its engine and defaults come from the pool.
class TzbPooledSession : public TzbBaseSession {
  ZB_CLASS(TzbPooledSession, TzbBaseSession)

 public:
  explicit TzbPooledSession(TComponent* aOwner = nullptr) : TzbBaseSession(aOwner) {}
  ~TzbPooledSession() override;

  TzbBaseSessionPool* SessionPool() const noexcept { return psSessionPool; }
  // Requires the session inactive when it changes.
  void SetSessionPool(TzbBaseSessionPool* aValue);
  bool InPool() const noexcept { return psInPool; }
  // The thread that holds the session, 0 while idle.
  uint32_t OwningThread() const noexcept { return psOwningThread.load(std::memory_order_acquire); }
  int32_t RefCount() const noexcept { return psRefCount; }

  // The owning thread only (8455 otherwise). The last Release hands the
  // session back: it stops being the thread's default, its databases close
  // and the pool takes it, or it frees itself when the pool does not.
  void AddRef();
  void Release();

  TzbBaseServerEngine* GetServerEngine() override;
  // Own Timeout when 0 or more, else the pool's, else 10000 ms.
  uint32_t GetEffectiveTimeout() const override;
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;
  // A deactivation while referenced is refused (8455) before anything
  // changes; destruction closes it regardless.
  void scSetActive(bool aActive) override;

 protected:
  bool scDependsOn(TzbStateComponent* aOther) override;

 private:
  friend class TzbBaseSessionPool;

  void CheckOwner() const;

  TzbBaseSessionPool* psSessionPool = nullptr;  // linked
  std::atomic<uint32_t> psOwningThread{0};
  int32_t psRefCount = 0;  // the owning thread's
  bool psInPool = false;   // guarded by the pool's bspLock
};

// The pool over the engine its descendants name. Acquire and release run on
// any thread; settings change while the pool is inactive.
class TzbBaseSessionPool : public TzbDataAccessStateComponent, public IzbSessionRequests {
  ZB_CLASS(TzbBaseSessionPool, TzbDataAccessStateComponent)

 public:
  explicit TzbBaseSessionPool(TComponent* aOwner = nullptr);
  ~TzbBaseSessionPool() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

  // An idle session, or a new one logged on now; the calling thread owns it
  // until its last Release. A log-on failure passes on, counting nothing.
  TzbPooledSession* AcquireSession();
  // Takes back a session whose last reference went: true when it was
  // pooled, false for a session no longer connected, which the caller frees.
  virtual bool ReleaseSession(TzbPooledSession* aSession);

  virtual TzbBaseServerEngine* GetServerEngine() = 0;
  TzbBaseServerEngine* ServerEngine() { return GetServerEngine(); }
  virtual void CheckServerEngine();

  const std::string& UserName() const noexcept { return bspUserName; }
  void SetUserName(const std::string& aValue);
  const std::string& Password() const noexcept { return bspPassword; }
  void SetPassword(const std::string& aValue);
  int32_t Timeout() const noexcept { return bspTimeout; }
  void SetTimeout(int32_t aValue);
  // Timeout, or 10000 ms when negative.
  uint32_t GetEffectiveTimeout() const;
  // Sessions handed out and not yet released.
  int32_t OutstandingSessions() const noexcept { return bspOutstandingSessions.load(std::memory_order_acquire); }

  // Each borrows a session for the one call.
  uint32_t ProcessRequest(TObject* aSource, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                          const void* aRequestData, uint32_t aRequestDataLen, void* aReply, uint32_t* aReplyLen,
                          TzbNetMsgDataType aReplyType) override;
  uint32_t ProcessRequestWithoutSender(TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                                       const void* aRequestData, uint32_t aRequestDataLen, void* aReply,
                                       uint32_t* aReplyLen, TzbNetMsgDataType aReplyType) override;
  void ProcessPost(TObject* aSource, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                   const void* aRequestData, uint32_t aRequestDataLen) override;

  void zbcAddDependent(TzbComponent* aComponent) override;
  void zbcRemoveDependent(TzbComponent* aComponent) override;
  // A deactivation while sessions are handed out is refused (8455) before
  // anything changes, so the caller learns it and the pool stays whole.
  void scSetActive(bool aActive) override;

 protected:
  // A new session linked to the pool with its user name and password, and
  // logged on; freed again when the log-on fails.
  virtual TzbPooledSession* CreatePooledSession();
  void scInitializing() override;
  void scStopping() override;

 private:
  // Takes aSession off the idle stack wherever it lies; bspLock held.
  void RemoveIdle(TzbPooledSession* aSession);
  // Frees every idle session.
  void FreeIdleSessions();

  std::unique_ptr<TzbListPortal> bspSessions;  // every linked pooled session
  TzbPadlock bspLock;
  std::unique_ptr<TzbThreadSafeStack> bspPool;   // idle sessions; guarded by bspLock
  std::unique_ptr<TzbThreadSafeStack> bspPool2;  // spare for removals; guarded by bspLock
  std::atomic<int32_t> bspOutstandingSessions{0};
  std::string bspUserName;
  std::string bspPassword;
  int32_t bspTimeout = -1;
};

// The pool over the engine of its ServerEngine property.
class TzbSessionPool : public TzbBaseSessionPool {
  ZB_CLASS(TzbSessionPool, TzbBaseSessionPool)

 public:
  explicit TzbSessionPool(TComponent* aOwner = nullptr) : TzbBaseSessionPool(aOwner) {}
  ~TzbSessionPool() override;

  TzbBaseServerEngine* GetServerEngine() override { return spServerEngine; }
  virtual void SetServerEngine(TzbBaseServerEngine* aValue);
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 protected:
  bool scDependsOn(TzbStateComponent* aOther) override;

 private:
  TzbBaseServerEngine* spServerEngine = nullptr;  // linked
};

// A thread that holds a pooled session, its default session, from its
// start-up hook to its end hook. Descendants write InnerExecute. A start-up
// that fails gives its session back and the error reaches the creator.
class TzbThreadWithSession : public TzbInitThread {
  ZB_CLASS(TzbThreadWithSession, TzbInitThread)

 public:
  TzbThreadWithSession(TzbThreadPriority aThreadPriority, TzbBaseSessionPool* aSessionPool);

  TzbPooledSession* Session() const noexcept { return twsSession; }

 protected:
  void DoBeforeExecute() override;
  void DoAfterExecute() override;
  // Drops what the thread holds and gives the session back to the pool;
  // also what a failed start-up does (the thread is not waited for then).
  virtual void ReleaseThreadSession();

 private:
  TzbBaseSessionPool* twsSessionPool;
  TzbPooledSession* twsSession = nullptr;
};

// A thread whose session's implicit database for an alias is open and the
// session's default. The database stays with the session, which closes it
// when it goes back to the pool.
class TzbThreadWithDatabase : public TzbThreadWithSession {
  ZB_CLASS(TzbThreadWithDatabase, TzbThreadWithSession)

 public:
  TzbThreadWithDatabase(TzbThreadPriority aThreadPriority, TzbBaseSessionPool* aSessionPool, std::string aAlias);

  TzbDatabase* Database() const noexcept { return twdDatabase; }
  const std::string& Alias() const noexcept { return twdAlias; }

 protected:
  void DoBeforeExecute() override;
  void ReleaseThreadSession() override;

 private:
  std::string twdAlias;
  TzbDatabase* twdDatabase = nullptr;
};

// A thread with one table open over its default session and database.
class TzbThreadWithTable : public TzbThreadWithDatabase {
  ZB_CLASS(TzbThreadWithTable, TzbThreadWithDatabase)

 public:
  TzbThreadWithTable(TzbThreadPriority aThreadPriority, TzbBaseSessionPool* aSessionPool, std::string aAlias,
                     std::string aTableName, std::string aIndexName, std::string aPassword);
  ~TzbThreadWithTable() override;

  TzbTable* Table() const noexcept { return twtTable.get(); }
  const std::string& TableName() const noexcept { return twtTableName; }
  const std::string& IndexName() const noexcept { return twtIndexName; }
  const std::string& Password() const noexcept { return twtPassword; }

 protected:
  // The table, without owner (it takes the thread's default session and
  // database), for TableName, IndexName and Password; not yet open. Runs on
  // the thread. By default a plain table component.
  virtual std::unique_ptr<TzbTable> CreateTable();
  void DoBeforeExecute() override;
  void ReleaseThreadSession() override;

 private:
  std::string twtTableName;
  std::string twtIndexName;
  std::string twtPassword;
  std::unique_ptr<TzbTable> twtTable;
};

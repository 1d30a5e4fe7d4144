#pragma once
// The rebuild of one index: its keys are deleted, then the key of every
// record is inserted again. A table can be far larger than the cache, so the
// work is committed in slices: whenever the open transaction has changed
// more than riiMaxTransSize blocks (a third of the cache, at most 256 MB)
// it is committed and a new one started. A failure rolls back only the open
// slice; the slices committed before stay.
//
// The task works in the transaction context of its cursor's database with
// the context's internal operations, under no session lock: the database is
// a private one of the task (or the SQL statement's own, which runs the
// base class on its thread), so no client call can come in between.

#include <cstdint>

#include "engine/zbsrServerTasks.h"

class TzbBaseIndexEngine;
class TzbServerDatabase;
class TzbServerTableCursor;

class TzbBaseServerRebuildIndexTaskInfo : public TzbServerTaskInfo {
  ZB_CLASS(TzbBaseServerRebuildIndexTaskInfo, TzbServerTaskInfo)

 public:
  // Create with zbCreateServerObject. aCursor: on the table, opened
  // exclusively; its database's session becomes the task's. The total is
  // the table's record count. Neither is owned.
  TzbBaseServerRebuildIndexTaskInfo(TzbServerTableCursor* aCursor, uint32_t aIndexID);
  ~TzbBaseServerRebuildIndexTaskInfo() override;

  // The rebuild, in the frame of every task; the result is the task's
  // error (also in its status).
  uint32_t Execute() override;

  // The slice limit in blocks for a cache of aMaxRAM megabytes and blocks
  // of aBlockSize bytes: min(aMaxRAM div 3, 256) MB of blocks.
  static int32_t MaxTransSize(uint32_t aMaxRAM, uint32_t aBlockSize) noexcept;

 protected:
  // After the work, on the task thread; the owning variant frees cursor
  // and database here.
  virtual void riiAfterWork() {}
  // The slice limit of this table: MaxTransSize of the cache and the
  // table's block size.
  virtual int32_t riiSliceBlocks();

  TzbServerDatabase* riiDatabase;
  TzbServerTableCursor* riiCursor;
  uint32_t riiIndexID;
  uint32_t riiError = 0;
  uint8_t* riiBuffer = nullptr;
  bool riiTransactionStarted = false;
  int32_t riiMaxTransSize = 0;
  uint32_t riiRecordsRead = 0;
  uint32_t riiRecordsWritten = 0;
  TzbBaseIndexEngine* riiIndexEngine = nullptr;
  uint8_t* riiKey = nullptr;
};

// The client's rebuild (TableRebuildIndex): owns the private database and
// its exclusive cursor, frees the cursor and the database when Execute
// ends, and the database with itself when it never ran.
class TzbServerRebuildIndexTaskInfo : public TzbBaseServerRebuildIndexTaskInfo {
  ZB_CLASS(TzbServerRebuildIndexTaskInfo, TzbBaseServerRebuildIndexTaskInfo)

 public:
  // Create with zbCreateServerObject, then start with zbStartServerTask.
  TzbServerRebuildIndexTaskInfo(TzbServerTableCursor* aCursor, uint32_t aIndexID);
  ~TzbServerRebuildIndexTaskInfo() override;

 protected:
  void riiAfterWork() override;
};

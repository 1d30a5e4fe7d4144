#pragma once
// Recovery of a damaged table: its files are read block by block, trusting
// neither free lists, indices nor chains, and every record that can still
// be read is stored again, in the table "<name>_Recovered", or, when that
// fails, in "<name>_Failed" (the fields only, without the BLOBs that could
// not be copied). The damaged table is left as it is.
//
// Which table a block belongs to is told by the sub-engine ID its header
// carries; only IDs that some node registered are followed, and the record
// engines check every slot and link of a block before they hand a record
// out, so a table of damaged blocks loses records, never the server.
//
// The records found are committed when the walk ends, also when it stopped
// with an error or a cancel.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/zbsrServerTasks.h"
#include "storage/zbsrBufferManager.h"

class TzbBaseFile;
class TzbServerDatabase;
class TzbServerRootTable;
class TzbServerTableCursor;
class TzbServerRecoverContainer;
class TzbServerRecoverTaskInfo;

// One table of the recovery (the root or a nested table) with its three
// cursors.
class TzbServerRecoverNode : public TzbObject {
  ZB_CLASS(TzbServerRecoverNode, TzbObject)

 public:
  // Takes the cursors over (freed with the node). Carries the damaged
  // table's auto-increment value over to the other two; raises on failure.
  TzbServerRecoverNode(TzbServerRecoverContainer* aOwner, TzbServerTableCursor* aSourceCursor,
                       TzbServerTableCursor* aTargetCursor, TzbServerTableCursor* aFailedCursor);
  ~TzbServerRecoverNode() override;

  // Hands every record the record engine finds in aBlock to the recovered
  // (or the failed) table. birStop when a record could be stored nowhere
  // or the record engine failed; the error is in aError.
  TzbBlockIteratorResult IterateBlock(TzbBlockNumber aBlockNr, PzbBlock aBlock, uint32_t& aError);

  TzbServerTableCursor* SourceCursor() const noexcept { return srnSourceCursor; }
  TzbServerTableCursor* TargetCursor() const noexcept { return srnTargetCursor; }
  uint32_t ID() const noexcept { return srnID; }
  uint32_t FileNumber() const noexcept { return srnFileNumber; }

 private:
  TzbServerRecoverContainer* srnOwner;
  TzbServerTableCursor* srnSourceCursor;
  TzbServerTableCursor* srnTargetCursor;
  TzbServerTableCursor* srnFailedCursor;
  // The BLOB fields of the table; empty when it has none.
  std::vector<int32_t> srnBlobFields;
  // The sub-engine ID under which the damaged table's records are stored.
  uint32_t srnID = 0;
  // The file that holds them.
  uint32_t srnFileNumber = 0;
};

class TzbServerRecoverContainer : public TzbObject {
  ZB_CLASS(TzbServerRecoverContainer, TzbObject)

 public:
  // Takes the three root cursors over: the damaged table's (opened
  // read-only and exclusively while recovery opens are flagged) and the
  // recovered and failed tables' (writable, exclusive, in one database).
  // Their databases go with the container. A node per nested table is
  // opened with the same password; an open error raises.
  TzbServerRecoverContainer(TzbServerTableCursor* aSourceCursor, TzbServerTableCursor* aTargetCursor,
                            TzbServerTableCursor* aFailedCursor);
  ~TzbServerRecoverContainer() override;

  // The recovery; the result is the task's error.
  uint32_t Execute();
  // Progress of the current file on top of the files done; true when the
  // task was cancelled.
  bool MakeSnapshot(uint32_t aBlocksRead, uint32_t aBlocksWritten, uint32_t aErrorCode);
  // The blocks of every file that holds records of a node.
  uint32_t GetTotalBlockCount();

  void SetOwner(TzbServerRecoverTaskInfo* aOwner) noexcept { srcOwner = aOwner; }
  TzbServerDatabase* SourceDatabase() const noexcept { return srcSourceDatabase; }
  int32_t NodeCount() const noexcept { return static_cast<int32_t>(srcNodes.size()); }

 private:
  struct TzbRecoverBlockCookie;
  static TzbBlockIteratorResult BlockStep(void* aCookie, TzbBlockNumber aBlockNumber, PzbBlock aBlock);
  void AddNodes(TzbServerRecoverNode* aParent, const std::string& aPath);
  void CopyNamedStreams() noexcept;

  TzbServerRecoverTaskInfo* srcOwner = nullptr;
  std::vector<std::unique_ptr<TzbServerRecoverNode>> srcNodes;
  TzbServerRootTable* srcSourceRootTable = nullptr;
  TzbServerDatabase* srcSourceDatabase = nullptr;
  TzbServerDatabase* srcTargetDatabase = nullptr;
  std::string srcPassword;
  std::string srcSourceName;
  std::string srcTargetName;
  std::string srcFailedName;
  uint32_t srcBaseBlocksRead = 0;
  uint32_t srcBaseBlocksWritten = 0;
  uint32_t srcCurrentBlocksRead = 0;
  uint32_t srcCurrentBlocksWritten = 0;
  int32_t srcBlocksRead = 0;
  int32_t srcBlocksWritten = 0;
  // (file number, sub-engine ID) to the node whose records they are.
  std::map<std::pair<uint32_t, int32_t>, TzbServerRecoverNode*> srcIDMap;
  // Per file number: the damaged table's file when a node's records live
  // in it, else nil.
  std::vector<TzbBaseFile*> srcFiles;
};

class TzbServerRecoverTaskInfo : public TzbServerTaskInfo {
  ZB_CLASS(TzbServerRecoverTaskInfo, TzbServerTaskInfo)

 public:
  // Create with zbCreateServerObject; takes aContainer over. The session
  // is the damaged table's database's; the total is the container's block
  // count.
  explicit TzbServerRecoverTaskInfo(std::unique_ptr<TzbServerRecoverContainer> aContainer);
  ~TzbServerRecoverTaskInfo() override;
  uint32_t Execute() override;

 private:
  std::unique_ptr<TzbServerRecoverContainer> rtiContainer;
};

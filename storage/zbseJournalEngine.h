#pragma once
// Commit journals: the blocks a fail-safe commit is about to write go first
// into a journal file in the table folder, and the journal check of a folder
// replays what a crash left behind.
//
// A commit, on one engine object:
//   PrepareJournal   creates the file (its name made durable in the folder)
//                    and starts it with the incomplete header;
//   AddBlock...      appends the records of each block;
//   FinalizeJournal  syncs the records, then sets the completion flag and
//                    syncs again: only then may a table file be written;
//   RemoveJournal    once every table file is written and synced: closes the
//                    file, unlinks it and syncs the folder, before the commit
//                    is acknowledged.
// Destroying an engine that still has its file deletes it unless bjeKeepFile
// is set (a commit whose flush failed: recovery needs the journal).
//
// Journal file (little-endian): a 12-byte header ("ZBJH", completion flag 0
// or -1, journal kind), then per image a 268-byte record head ("ZBJR", block
// number, block size code, image kind $FF old / 0 new, two zero bytes, the
// table file's name relative to the journal's folder as a short string)
// followed by the block image.
//
// The check of a folder (JournalEngineClass->Check) takes its journals in
// commit order (the number in their names). An incomplete journal touched no
// table file and is deleted. A complete one is read and checked whole before
// anything is written: every record head, size code, image length and table
// name (a file inside the folder that exists), and every record against the
// table it names: the table's block size (its header's, else that of the
// header image the journal holds), and a block number below what the table
// holds (its file's blocks, or the used blocks a header counts) plus one
// for each block the journal holds of it. On any doubt, or when the
// journal cannot be deleted after its replay, nothing more is done and the
// check raises, reporting the "trash" state: the folder stays closed for
// writing and the journal stays on disk.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/zbsrBufferManager.h"

class IzbLogWriter;

ZB_DECLARE_EXCEPTION(Ezb1xJournalEngineException, EzbBaseJournalEngineException);

// The class reference of a journal class: what the commit and the check ask
// of a class without an instance. One constant record per class.
struct TzbJournalEngineClassRec {
  const char* Name;
  int32_t Kind;  // the kind it writes: 0 old and new images, 1 new, 2 old
  std::unique_ptr<TzbBaseJournalEngine> (*Create)(const std::string& aFileName);
  // Checks the journals of the folder aPath (aAlias names it in reports).
  void (*Check)(const std::string& aAlias, const std::string& aPath);
};
using TzbJournalEngineClass = const TzbJournalEngineClassRec*;

// The process-wide journal class for new commits and for the check. A unit
// sets it at start only when it is nil and clears it at the end only while
// it still holds its own class; this unit offers Tzb1xRollbackJournalEngine.
extern TzbJournalEngineClass JournalEngineClass;

// The names the setting "JournalEngineClass" offers, and the class of a name
// (compared without regard to case); nil for an unknown name.
inline constexpr const char* zbJournalEngineClassNames =
    "Tzb1xRollbackJournalEngine,Tzb1xJournalEngine,Tzb1xCommitJournalEngine";
TzbJournalEngineClass zbFindJournalEngineClass(const std::string& aName);

// The journal extension and the name of journal aNumber of the folder aPath.
inline constexpr const char* zbJournalExtension = "n$2";
std::string zbJournalFileName(const std::string& aPath, int64_t aNumber);

// What a complete journal that records both images is resolved to when no
// host answers the question (zbJournalPrompt unset).
enum TzbJournalAnswer : uint8_t { jaCommit, jaRollback };
void zbSetJournalAnswer(TzbJournalAnswer aAnswer);
TzbJournalAnswer zbJournalAnswer();
// Where the check reports what it found and did; nil for nowhere. Not owned.
void zbSetJournalLog(IzbLogWriter* aLog);

class Tzb1xJournalEngine : public TzbBaseJournalEngine {
 public:
  explicit Tzb1xJournalEngine(const std::string& aFileName) : TzbBaseJournalEngine(aFileName) {}
  // Closes the file and deletes it unless bjeKeepFile is set; a failure is
  // swallowed (the file is then found and judged by the next check).
  ~Tzb1xJournalEngine() override;

  static TzbJournalEngineClass JournalClass() noexcept;
  virtual TzbJournalEngineClass Class() const noexcept { return JournalClass(); }
  int32_t JournalKind() const noexcept { return Class()->Kind; }

  void PrepareJournal() override;
  void AddBlock(TzbBaseTransaction* aTrans, TzbReadOnlyBlock* aBlock) override;
  void FinalizeJournal() override;
  void RemoveJournal() override;

  // Writes the images of the direction (aNewImages: the new ones) of the
  // open journal aFile, which lies in the folder aPath (with a trailing
  // delimiter), into their table files and syncs them. Everything is checked
  // first: on any doubt it raises and writes nothing.
  static void ReplayJournal(TzbBaseFile& aFile, const std::string& aPath, bool aNewImages);
  // The journals of aPath as the class aClass checks them.
  static void CheckFolder(TzbJournalEngineClass aClass, const std::string& aAlias, const std::string& aPath);

 protected:
  void WriteJournalHeader(bool aComplete);
  void WriteJournalRecord(TzbReadOnlyBlock* aBlock, TzbBaseTransaction* aTrans, TzbBlockSize aBlockSize,
                          bool aOldImage);

  std::unique_ptr<TzbBaseFile> jeJournalFile;

 private:
  // Records not yet written, and where the file ends.
  void WritePending();
  static void CopyAsWritten(TzbBaseFile* aFile, TzbReadOnlyBlock* aBlock, const void* aImage, uint8_t* aOut,
                            uint32_t aBytes);
  std::vector<uint8_t> jePending;
  int64_t jeSize = 0;
  // The last table file named in a record and its name in the journal.
  TzbBaseFile* jeNamedFile = nullptr;
  std::string jeRelativeName;
};

// Records only the new images: a complete journal is always committed.
class Tzb1xCommitJournalEngine : public Tzb1xJournalEngine {
 public:
  using Tzb1xJournalEngine::Tzb1xJournalEngine;
  static TzbJournalEngineClass JournalClass() noexcept;
  TzbJournalEngineClass Class() const noexcept override { return JournalClass(); }
};

// Records only the old images: a complete journal is always rolled back.
class Tzb1xRollbackJournalEngine : public Tzb1xJournalEngine {
 public:
  using Tzb1xJournalEngine::Tzb1xJournalEngine;
  static TzbJournalEngineClass JournalClass() noexcept;
  TzbJournalEngineClass Class() const noexcept override { return JournalClass(); }
};

// The file layout, for tests and tools that read journals.
inline constexpr uint32_t zbJournalHeaderSize = 12;
inline constexpr uint32_t zbJournalRecordHeadSize = 268;

/*
 * Stands in for stored-routine storage by keeping procedures, functions, triggers and views in
 * four in-memory maps. A routine is added in two steps: the begin call checks the name and hands
 * out an empty stream, the caller fills it, and the end call copies the bytes into the map. A load
 * goes the other way, giving a stream laid over the kept bytes. The public overrides mostly
 * forward to four private helpers, passing the kind plus the words for the error texts. The
 * database class at the end owns one dictionary and hands out its function resolver, with its
 * transaction and password calls doing nothing.
 */
#pragma once
// An in-memory routine dictionary and the database it belongs to, for the
// tests and benchmarks of stored routines until the SQL engine's dictionary
// exists. It keeps each routine's record bytes, description, source and
// target table, counts the add steps begun, and refuses every storage call
// made without its lock, as the engine's dictionary does.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/zbllList.h"
#include "foundation/zbllStreams.h"
#include "platform/zbRtl.h"
#include "platform/zbStringList.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/routines/zbsqlPSMDictionary.h"

enum class TzbFakeRoutineKind { Procedure, Function, Trigger, View };

// Record serves as a byte container, so it may hold zero bytes and its size is the record's
// length. TargetTable is filled for triggers and stays empty for the other kinds.
struct TzbFakeStoredRoutine {
  std::string Record;  // the record's bytes
  std::string Description;
  std::u16string Source;
  std::string TargetTable;
};

class TzbFakePSMDictionary : public TzbSqlPSMDictionary {
 public:
  using TzbSqlPSMDictionary::TzbSqlPSMDictionary;

  // False: every add end raises as without a routine table.
  bool HasTable = true;
  // Goes up for begin calls that fail on a blank or duplicate name too, but not for one refused by
  // the lock check. Nothing here resets it, so compare differences when one dictionary serves
  // several steps.
  int32_t AddBeginCount = 0;

  // Orders the map keys without regard to ASCII case. Names that compare as 0 are one key, so
  // "MyProc" and "MYPROC" reach the same entry.
  struct TCaseLess {
    bool operator()(const std::string& a, const std::string& b) const { return zbCompareTextAscii(a, b) < 0; }
  };
  using TRoutines = std::map<std::string, TzbFakeStoredRoutine, TCaseLess>;

  // Gives direct access with no lock check, so a test can inspect or alter the maps without taking
  // the lock. A kind not named in the chain falls through to the triggers.
  TRoutines& Routines(TzbFakeRoutineKind aKind) {
    return aKind == TzbFakeRoutineKind::Procedure  ? fProcedures
           : aKind == TzbFakeRoutineKind::Function ? fFunctions
           : aKind == TzbFakeRoutineKind::View     ? fViews
                                                   : fTriggers;
  }
  // Translates the engine's kind for the calls that take one. The last branch is a default: a kind
  // other than the three tested becomes Trigger.
  static TzbFakeRoutineKind KindOf(TzbSqlRoutineKind aKind) {
    return aKind == TzbSqlRoutineKind::Procedure  ? TzbFakeRoutineKind::Procedure
           : aKind == TzbSqlRoutineKind::Function ? TzbFakeRoutineKind::Function
           : aKind == TzbSqlRoutineKind::View     ? TzbFakeRoutineKind::View
                                                  : TzbFakeRoutineKind::Trigger;
  }
  // Sums the finished adds still stored. A begun add without its end is not included, as the begin
  // step stores nothing.
  size_t StoredCount() const { return fProcedures.size() + fFunctions.size() + fTriggers.size() + fViews.size(); }

  std::unique_ptr<TStream> ProcedureAddBegin(const std::string& aName) override {
    return AddBegin(TzbFakeRoutineKind::Procedure, "ProcedureAddBegin", "Procedure", aName);
  }
  std::unique_ptr<TStream> FunctionAddBegin(const std::string& aName) override {
    return AddBegin(TzbFakeRoutineKind::Function, "FunctionAddBegin", "Function", aName);
  }
  std::unique_ptr<TStream> TriggerAddBegin(const std::string& aName) override {
    return AddBegin(TzbFakeRoutineKind::Trigger, "TriggerAddBegin", "Trigger", aName);
  }
  void ProcedureAddEnd(const std::string& aName, const std::string& aDescription, const std::u16string& aSource,
                       TStream& aStream) override {
    AddEnd(TzbFakeRoutineKind::Procedure, "ProcedureAddEnd", aName, {}, aDescription, aSource, aStream);
  }
  void FunctionAddEnd(const std::string& aName, const std::string& aDescription, const std::u16string& aSource,
                      TStream& aStream) override {
    AddEnd(TzbFakeRoutineKind::Function, "FunctionAddEnd", aName, {}, aDescription, aSource, aStream);
  }
  // The one add end with a target table; the others pass an empty one. TriggerListByTarget later
  // selects on it.
  void TriggerAddEnd(const std::string& aName, const std::string& aTargetTable, const std::string& aDescription,
                     const std::u16string& aSource, TStream& aStream) override {
    AddEnd(TzbFakeRoutineKind::Trigger, "TriggerAddEnd", aName, aTargetTable, aDescription, aSource, aStream);
  }
  bool ProcedureExists(const std::string& aName) override {
    CheckLocked("ProcedureExists");
    return fProcedures.count(aName) != 0;
  }
  bool FunctionExists(const std::string& aName) override {
    CheckLocked("FunctionExists");
    return fFunctions.count(aName) != 0;
  }
  // The noun is lower case here because it falls inside the message, as in "Error loading
  // procedure %s"; the drop calls pass it capitalised because it opens theirs.
  std::unique_ptr<TStream> ProcedureLoadBegin(const std::string& aName) override {
    return LoadBegin(TzbFakeRoutineKind::Procedure, "ProcedureLoadBegin", "procedure", aName);
  }
  std::unique_ptr<TStream> FunctionLoadBegin(const std::string& aName) override {
    return LoadBegin(TzbFakeRoutineKind::Function, "FunctionLoadBegin", "function", aName);
  }
  void ProcedureDrop(const std::string& aName) override {
    Drop(TzbFakeRoutineKind::Procedure, "ProcedureDrop", "Procedure", aName);
  }
  void FunctionDrop(const std::string& aName) override {
    Drop(TzbFakeRoutineKind::Function, "FunctionDrop", "Function", aName);
  }
  void TriggerDrop(const std::string& aName) override {
    Drop(TzbFakeRoutineKind::Trigger, "TriggerDrop", "Trigger", aName);
  }
  std::unique_ptr<TStream> ViewAddBegin(const std::string& aName) override {
    return AddBegin(TzbFakeRoutineKind::View, "ViewAddBegin", "View", aName);
  }
  void ViewAddEnd(const std::string& aName, const std::string& aDescription, const std::u16string& aSource,
                  TStream& aStream) override {
    AddEnd(TzbFakeRoutineKind::View, "ViewAddEnd", aName, {}, aDescription, aSource, aStream);
  }
  bool ViewExists(const std::string& aName) override {
    CheckLocked("ViewExists");
    return fViews.count(aName) != 0;
  }
  bool TriggerExists(const std::string& aName) override {
    CheckLocked("TriggerExists");
    return fTriggers.count(aName) != 0;
  }
  std::unique_ptr<TStream> ViewLoadBegin(const std::string& aName) override {
    return LoadBegin(TzbFakeRoutineKind::View, "ViewLoadBegin", "view", aName);
  }
  std::unique_ptr<TStream> TriggerLoadBegin(const std::string& aName) override {
    return LoadBegin(TzbFakeRoutineKind::Trigger, "TriggerLoadBegin", "trigger", aName);
  }
  void ViewDrop(const std::string& aName) override { Drop(TzbFakeRoutineKind::View, "ViewDrop", "View", aName); }
  // On a missing name the result is false and the three output strings keep what the caller had in
  // them. For a procedure, function or view that is found, aTarget becomes empty.
  bool QueryInfo(TzbSqlRoutineKind aKind, const std::string& aName, std::string& aTarget, std::string& aDescription,
                 std::u16string& aSource) override {
    CheckLocked("QueryInfo");
    auto found = Routines(KindOf(aKind)).find(aName);
    if (found == Routines(KindOf(aKind)).end()) return false;
    aTarget = found->second.TargetTable;
    aDescription = found->second.Description;
    aSource = found->second.Source;
    return true;
  }
  // The caller owns the list. It is empty, not null, when no routine of that kind is stored.
  std::unique_ptr<TzbFastStringListIC> List(TzbSqlRoutineKind aKind) override {
    CheckLocked("List");
    auto names = std::make_unique<TzbFastStringListIC>();
    for (const auto& entry : Routines(KindOf(aKind))) names->Add(entry.first);
    return names;
  }
  // Scans the triggers one by one, since the map is keyed by trigger name and not by table. The
  // table name is matched with the same comparison as the keys, so "Orders" finds a trigger stored
  // for "ORDERS".
  std::unique_ptr<TzbFastStringListIC> TriggerListByTarget(const std::string& aTargetTable) override {
    CheckLocked("TriggerListByTarget");
    auto names = std::make_unique<TzbFastStringListIC>();
    for (const auto& entry : fTriggers)
      if (zbCompareTextAscii(entry.second.TargetTable, aTargetTable) == 0) names->Add(entry.first);
    return names;
  }
  // The fake reads no nodes: nothing refers to anything.
  bool AnyRefersTo(TzbSqlRoutineKind, const std::string&, const std::string*, std::string&) override {
    // The lock is still checked although the answer is fixed, so a caller that did not take it
    // fails here too. The output string is left as passed.
    CheckLocked("AnyRefersTo");
    return false;
  }
  void ChangeSystemPassword(const std::string&, const std::string&) override {}

 private:
  // The name is checked but not reserved: two begins for one new name both succeed until an end
  // stores it. HasTable is not looked at here, so a missing table shows up only at the end step.
  std::unique_ptr<TStream> AddBegin(TzbFakeRoutineKind aKind, const char* aOperation, const char* aNoun,
                                    const std::string& aName) {
    CheckLocked(aOperation);
    ++AddBeginCount;
    if (aName.empty()) throw EzbInternalSQLException(std::string("Error in ") + aOperation + ": blank name");
    if (Routines(aKind).count(aName))
      throw EzbInternalSQLException(std::string("Error in ") + aOperation + ": " + aNoun + " already exists: %s",
                                    {aName});
    return std::make_unique<TzbMemoryStream>();
  }
  void AddEnd(TzbFakeRoutineKind aKind, const char* aOperation, const std::string& aName,
              const std::string& aTargetTable, const std::string& aDescription, const std::u16string& aSource,
              TStream& aStream) {
    // The lock check comes before the table check, so a call without the lock reports the lock
    // even when HasTable is false.
    CheckLocked(aOperation);
    if (!HasTable) throw EzbInternalSQLException("No stored procedure table exists for this database");
    // The string is sized before reading because the read fills existing bytes. A stream of 120
    // bytes gives 120 zero bytes, which are then overwritten.
    TzbFakeStoredRoutine routine{std::string(static_cast<size_t>(aStream.Size()), '\0'), aDescription, aSource,
                                 aTargetTable};
    // Writing leaves the position behind the last byte, so without this rewind the read would
    // start at the end. An empty stream skips the read and is stored as an empty record.
    aStream.SetPosition(0);
    if (!routine.Record.empty()) aStream.ReadBuffer(routine.Record.data(), static_cast<int32_t>(routine.Record.size()));
    // Assigning through the key replaces an entry already there and keeps that entry's original
    // spelling of the name. The duplicate check belongs to AddBegin alone.
    Routines(aKind)[aName] = std::move(routine);
  }
  std::unique_ptr<TStream> LoadBegin(TzbFakeRoutineKind aKind, const char* aOperation, const char* aNoun,
                                     const std::string& aName) {
    CheckLocked(aOperation);
    auto found = Routines(aKind).find(aName);
    if (found == Routines(aKind).end())
      throw EzbInternalSQLException(std::string("Error loading ") + aNoun + " %s", {aName});
    // Over the kept bytes, which stay while the lock is held.
    std::string& record = found->second.Record;
    // The stream borrows the record, so finish with it before dropping the routine or storing it
    // again, either of which can free or replace those bytes.
    return std::make_unique<TzbStaticMemoryStream>(record.data(), static_cast<int32_t>(record.size()));
  }
  void Drop(TzbFakeRoutineKind aKind, const char* aOperation, const char* aNoun, const std::string& aName) {
    CheckLocked(aOperation);
    // Erasing reports how many entries went, 0 or 1 in a map, so one lookup both removes the
    // routine and detects a missing name.
    if (Routines(aKind).erase(aName) == 0)
      throw EzbInternalSQLException(std::string(aNoun) + " %s was not found", {aName});
  }

  // One map for each kind, so a procedure and a function may share a name without clashing.
  TRoutines fProcedures, fFunctions, fTriggers, fViews;
};

// A database with a routine dictionary: statements bound to it find its
// stored functions through its hub.
class TzbFakeRoutineDatabase : public TzbSqlDatabaseProxy {
  ZB_CLASS(TzbFakeRoutineDatabase, TzbSqlDatabaseProxy)

 public:
  // The dictionary gets a pointer to the database that contains it, so the two live and end
  // together.
  TzbFakeRoutineDatabase() : Dictionary(this) {}

  TzbAbstractDatabase* ServerDatabase() const override { return nullptr; }
  uint32_t StartTransaction(bool, bool, bool) override { return 0; }
  // Commit and abort do not touch the dictionary: a routine added before an abort is still stored
  // after it.
  void Commit() override {}
  void AbortTransaction() override {}
  void ClearTempTables() override {}
  void AddPasswords(const TStringList&) override {}
  void RemovePasswords(const TStringList&) override {}
  void RemoveAllPasswords() override {}
  // The hub comes from the contained dictionary, so the pointer must not be used after this
  // database is destroyed.
  TzbBaseSqlFunctionResolver* FunctionResolverHub() override { return &Dictionary.FunctionResolverHub(); }

  TzbStoredProcsResolver& Resolver() { return Dictionary.StoredProcsResolver(); }

  TzbFakePSMDictionary Dictionary;
};

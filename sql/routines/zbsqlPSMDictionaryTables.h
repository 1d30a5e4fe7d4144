#pragma once
// The routine dictionary over the database's own tables, one per kind:
//
//   table               fields (in order)
//   $SQL$PROCEDURES     Name, Description, Code, Source, Filler
//   $SQL$FUNCTIONS      Name, Description, Code, Source, Filler
//   $SQL$VIEWS          Name, Description, Code, Source, Filler
//   $SQL$TRIGGERS       Name, Target, Description, Code, Source, Order, Disabled, Filler
//
// Filler (16 bytes) holds the routine's creator (TzbCodeCreator::Bytes);
// rows stored before creators were recorded keep it Null.
//
// Name and Target are null-terminated strings of 128, Description a wide
// string of 128, Code the node record of the CREATE statement (a BLOB,
// byte for byte), Source the wide SQL text; Order and Disabled are written
// Null. Each table has the case-insensitive unique default index ixName;
// triggers also ixTarget (duplicates allowed). The tables are encrypted
// ("zb1xdefault") with the SQL engine's SqlSystemPassword, which is also
// their table password, so every component that opens them must use the
// same value.
//
// Creation opens (or, on a writable database, builds) the four tables and
// upgrades an older layout whose Name or Target is a wide string; one that
// cannot be opened raises 10503. In dmDisabled nothing is opened: lists are
// empty, exists answers False, and stores, loads and drops raise 12289.
//
// Threads: every storage operation needs the dictionary lock held by the
// calling thread (CheckLocked).

#include <memory>
#include <string>

#include "sql/routines/zbsqlPSMDictionary.h"

class TzbSqlTableProxy;

// The routine tables' key when no SQL engine says otherwise. It is public:
// an installation sets its own (SqlSystemPassword) before it creates
// databases.
inline constexpr const char* zbDefaultSqlSystemPassword = "{7E21F09B-6A1C-4D7F-8B25-E36C1904AF3D}";

// The SqlSystemPassword of the SQL engine that aDatabase's server engine
// runs; the default when it reaches none (defined in engine/zbsqlEngine.cpp).
std::string zbSqlSystemPasswordFor(TzbSqlDatabaseProxy* aDatabase);

class TzbSqlTablePSMDictionary : public TzbSqlPSMDictionary {
 public:
  // aDatabase is not owned and outlives the dictionary. A proxy without a
  // server database gets no tables and no error.
  TzbSqlTablePSMDictionary(TzbSqlDatabaseProxy* aDatabase, TzbSqlPSMDictionaryMode aMode);
  ~TzbSqlTablePSMDictionary() override;

  static const char* TableName(TzbSqlRoutineKind aKind) noexcept;
  // Nil when absent (dmDisabled, no database, or read-only without it).
  TzbSqlTableProxy* Table(TzbSqlRoutineKind aKind) const noexcept;
  TzbSqlTableProxy* ProcedureTable() const noexcept { return Table(TzbSqlRoutineKind::Procedure); }
  TzbSqlTableProxy* FunctionTable() const noexcept { return Table(TzbSqlRoutineKind::Function); }
  TzbSqlTableProxy* ViewTable() const noexcept { return Table(TzbSqlRoutineKind::View); }
  TzbSqlTableProxy* TriggerTable() const noexcept { return Table(TzbSqlRoutineKind::Trigger); }
  TzbSqlPSMDictionaryMode Mode() const noexcept override { return fMode; }

  std::unique_ptr<TStream> ProcedureAddBegin(const std::string& aName) override;
  std::unique_ptr<TStream> FunctionAddBegin(const std::string& aName) override;
  std::unique_ptr<TStream> TriggerAddBegin(const std::string& aName) override;
  std::unique_ptr<TStream> ViewAddBegin(const std::string& aName) override;
  void ProcedureAddEnd(const std::string& aName, const std::string& aDescription, const std::u16string& aSource,
                       TStream& aStream) override;
  void FunctionAddEnd(const std::string& aName, const std::string& aDescription, const std::u16string& aSource,
                      TStream& aStream) override;
  void ViewAddEnd(const std::string& aName, const std::string& aDescription, const std::u16string& aSource,
                  TStream& aStream) override;
  void TriggerAddEnd(const std::string& aName, const std::string& aTargetTable, const std::string& aDescription,
                     const std::u16string& aSource, TStream& aStream) override;
  bool ProcedureExists(const std::string& aName) override;
  bool FunctionExists(const std::string& aName) override;
  bool ViewExists(const std::string& aName) override;
  bool TriggerExists(const std::string& aName) override;
  std::unique_ptr<TStream> ProcedureLoadBegin(const std::string& aName) override;
  std::unique_ptr<TStream> FunctionLoadBegin(const std::string& aName) override;
  std::unique_ptr<TStream> ViewLoadBegin(const std::string& aName) override;
  std::unique_ptr<TStream> TriggerLoadBegin(const std::string& aName) override;
  void ProcedureDrop(const std::string& aName) override;
  void FunctionDrop(const std::string& aName) override;
  void ViewDrop(const std::string& aName) override;
  void TriggerDrop(const std::string& aName) override;
  bool QueryInfo(TzbSqlRoutineKind aKind, const std::string& aName, std::string& aTarget, std::string& aDescription,
                 std::u16string& aSource) override;
  std::unique_ptr<TzbFastStringListIC> List(TzbSqlRoutineKind aKind) override;
  std::unique_ptr<TzbFastStringListIC> TriggerListByTarget(const std::string& aTargetTable) override;
  bool AnyRefersTo(TzbSqlRoutineKind aKind, const std::string& aName, const std::string* aColumn,
                   std::string& aRoutine) override;
  // From the row's Filler; under the dictionary's lock.
  TzbCodeCreator Creator(TzbSqlRoutineKind aKind, const std::string& aName) override;
  // Under the dictionary's lock; 12289 in dmDisabled. Every table's result
  // is checked: on a failure the tables already changed get back the
  // password they had, and the first failure is raised with its code (a
  // step back that fails as well goes to the engine's event log).
  void ChangeSystemPassword(const std::string& aEncryptionEngine, const std::string& aPassword) override;

 protected:
  // One table's change; the cursor's result code.
  virtual uint32_t ChangeTablePassword(TzbSqlRoutineKind aKind, const std::string& aPassword);

 private:
  void OpenTables();
  // Opens the four tables when each exists in its current layout with its
  // indices, without the folder's table list held exclusively; false (some
  // tables perhaps opened) otherwise, a fault included.
  bool OpenCurrentTables(bool aWritable);
  // Opens the four tables, building, upgrading and indexing them as needed;
  // under the folder's table list held exclusively.
  void OpenOrBuildTables(bool aWritable);
  TzbSqlTableProxy* OpenTable(TzbSqlRoutineKind aKind, bool aWritable);
  void Upgrade(TzbSqlRoutineKind aKind, TzbSqlTableProxy*& aTable, bool aWritable);
  void CreateTable(TzbSqlRoutineKind aKind);
  void EnsureIndex(TzbSqlTableProxy& aTable, const char* aIndex, const char* aField, bool aDuplicates);
  void CheckMode() const;
  // The table, or the kind's "no table" error.
  TzbSqlTableProxy& Required(TzbSqlRoutineKind aKind) const;
  // The table positioned on the named row; nil when there is none.
  TzbSqlTableProxy* Find(TzbSqlRoutineKind aKind, const std::string& aName);
  std::unique_ptr<TStream> AddBegin(TzbSqlRoutineKind aKind, const char* aOperation, const std::string& aName);
  void AddEnd(TzbSqlRoutineKind aKind, const char* aOperation, const std::string& aName, const std::string& aTarget,
              const std::string& aDescription, const std::u16string& aSource, TStream& aStream);
  bool Exists(TzbSqlRoutineKind aKind, const char* aOperation, const std::string& aName);
  std::unique_ptr<TStream> LoadBegin(TzbSqlRoutineKind aKind, const char* aOperation, const std::string& aName);
  void Drop(TzbSqlRoutineKind aKind, const char* aOperation, const std::string& aName);

  TzbSqlPSMDictionaryMode fMode;
  std::unique_ptr<TzbSqlTableProxy> fTables[4];
  // The password the tables have now: the engine's key when opened, then
  // what a change made.
  std::string fPassword;
};

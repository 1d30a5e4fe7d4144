#pragma once
// The dataset that runs one server statement and shows its result cursor,
// if any, as an ordinary dataset; the query (SQL text) and the stored
// procedure (a routine's name) derive from it.
//
//   unprepared --Prepare--> prepared --Open/ExecSQL--> open
//        ^  \________________Open/ExecSQL_______________^ |
//        |                                                |
//        +-- Unprepare, SQL or name change, close of an   |
//            unprepared open, database stop <-------------+
//
// Exec reply, little-endian, read from where the statement leaves it (just
// after the cursor identifier and the result's dictionary):
//   with a cursor:    1 byte live grant, 32-bit index identifier (ignored)
//   without a cursor: 32-bit rows affected
//   then:             32-bit records read, 32-bit line count N, and N lines
//                     of a 32-bit length L and L bytes of 8-bit text
// Error reply, from the stream's start: 32-bit length L and L bytes of 8-bit
// text. 8-bit texts are in zbGetAnsiCodePage(), as the server writes them.
// Every length is checked against the bytes received.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/zbDataset.h"
#include "platform/zbStringList.h"

class TStream;
class TzbAbstractStatement;

// The counts and log lines of an exec reply.
struct TzbExecReply {
  bool Live = false;
  int32_t RowsAffected = -1;
  int32_t RecordsRead = 0;
  std::vector<std::string> Log;  // UTF-8
};

// Reads an exec reply from aStream's position; aWithCursor tells which form.
// 0, or 9986 with the damage named in aDamage.
uint32_t zbReadExecReply(TStream& aStream, bool aWithCursor, TzbExecReply& aReply, std::string& aDamage);
// The server's error text (UTF-8) from the start of an error reply; empty
// when there is none or the length does not fit the bytes received.
std::string zbReadErrorReply(TStream& aStream);
// Reads the output values of a get-parameters reply into aParams, whose
// entries must match it in count and types. 0, or 9986.
uint32_t zbReadGetParamsReply(TStream& aStream, TzbSqlParamList& aParams);

class TzbStatementDataSet;

// Feeds a statement dataset's parameters from its master's fields of the
// same names and runs it again when the master moves.
class TzbStatementDataSetDataLink : public TDetailDataLink {
 public:
  explicit TzbStatementDataSetDataLink(TzbStatementDataSet* aDataSet) : sddlStatementDataSet(aDataSet) {}
  TDataSet* GetDetailDataSet() override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* aField) override;
  void CheckBrowseMode() override;

 private:
  TzbStatementDataSet* sddlStatementDataSet;  // the owner
};

class TzbStatementDataSet : public TzbDataset {
  ZB_CLASS(TzbStatementDataSet, TzbDataset)

 public:
  explicit TzbStatementDataSet(TComponent* aOwner = nullptr);
  void BeforeDestruction() override;
  ~TzbStatementDataSet() override;

  TParams& Params() noexcept { return sdParams; }
  // Copies the values of the same-named parameters.
  void SetParams(const TParams& aValue) { sdParams.AssignValues(aValue); }
  TParam* ParamByName(const std::string& aName) const { return sdParams.ParamByName(aName); }
  uint16_t ParamCount() const noexcept { return static_cast<uint16_t>(sdParams.Count()); }
  // The log lines of the last execution.
  const TStringList& Log() const noexcept { return sdLog; }
  int32_t RowsAffected() const noexcept { return sdRowsAffected; }
  int32_t RecordsRead() const noexcept { return sdRecordsRead; }
  bool RequestLive() const noexcept { return sdRequestLive; }
  void SetRequestLive(bool aValue);
  bool ReadOnly() const noexcept { return sdReadOnly; }
  void SetReadOnly(bool aValue) noexcept { sdReadOnly = aValue; }
  bool Prepared() const noexcept { return sdAbstractStatement != nullptr; }
  void SetPrepared(bool aValue);
  TzbAbstractStatement* AbstractStatement() const noexcept { return sdAbstractStatement; }
  // The master source of parameter values; one linked back to this
  // dataset is refused ("Circular data link with data source [%s]").
  TDataSource* DataSource() const noexcept { return sdDataLink->DataSource(); }
  void SetDataSource(TDataSource* aValue);
  TDataSource* GetDataSource() override { return DataSource(); }
  // Closes and opens an active dataset again, unless its master sets a key.
  void RefreshFromMaster();
  // Parameters not bound take the master's fields of their names.
  void BindMasterParams();

  // Allocates and prepares the server statement; nothing when prepared.
  virtual void Prepare();
  // Frees the server statement; an inactive dataset's cursor component closes.
  void Unprepare();
  // Runs the statement on an inactive dataset; a result cursor is dropped.
  void InternalExecute();

  // Provider support.
  void PSExecute() { InternalExecute(); }
  TParams& PSGetParams() noexcept { return sdParams; }
  void PSSetParams(const TParams& aParams);

  // IzbCursorDataSet
  TzbCursorDataSetKind CursorDataSetKind() override { return TzbCursorDataSetKind::Statement; }
  void UnprepareStatement() override { Unprepare(); }
  void CursorStopping() override;
  void CursorRequireInactive() override;
  void UpdateCursorTimeout() override;

 protected:
  // The statement's type and text.
  virtual TzbStatementType GetStatementText(std::string& aText) = 0;
  // Refuses, before anything is sent, parameters that cannot fit the
  // statement; nothing here.
  virtual void CheckParamCount() {}
  void OpenServerCursor() override;
  void OpenCursor(bool aInfoQuery) override;
  bool GetCanModify() override;

 public:
  void SetActive(bool aValue) override;

 private:
  // The statement text; "No SQL statement specified" when empty.
  TzbStatementType StatementText(std::string& aText);
  void ResetCounts() noexcept;
  // A non-zero aResult raised with aFormat and the server's text from aStream.
  void CheckResult(uint32_t aResult, const char* aFormat, TStream* aStream);
  void BuildParamList(TzbSqlParamList& aList, bool& aHasOutput);
  void ApplyParamList(const TzbSqlParamList& aList);
  void ReadExecReply(TStream& aStream, bool aWithCursor);
  void Execute();

  TzbAbstractStatement* sdAbstractStatement = nullptr;  // owned
  std::unique_ptr<TzbStatementDataSetDataLink> sdDataLink;
  int32_t sdRowsAffected = -1;
  int32_t sdRecordsRead = 0;
  TParams sdParams;
  bool sdRequestLive = false;
  bool sdReadOnly = false;
  bool sdCanModify = false;
  bool sdWasPrepared = false;
  bool sdNoResult = false;  // the last open's statement returned no cursor
  TStringList sdLog;
};

// Texts of the statement datasets.
inline constexpr const char* SzbNoSqlStatement = "No SQL statement specified";
inline constexpr const char* SzbQueryPrepareFailed = "Query preparation failed: %s%s";
inline constexpr const char* SzbQuerySetParamsFailed = "Query set parameters failed: %s%s";
inline constexpr const char* SzbQueryExecFailed = "Query execution failed: %s%s";
inline constexpr const char* SzbQueryGetParamsFailed = "Query get parameters failed: %s%s";

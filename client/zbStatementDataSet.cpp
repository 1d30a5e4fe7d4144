/*
 * Runs a statement on the server, either prepared beforehand or in one direct call, and takes over
 * the cursor it returns. Execute does the main work: it fills parameters from the master, sends
 * them, runs the statement, decodes the reply and writes output values back before it sets the
 * inherited cursor fields. Opening and InternalExecute both reach it through OpenServerCursor. A
 * non-null sdAbstractStatement means prepared, and sdWasPrepared remembers whether that was so
 * when the last run began. Replies are checked for length and count before their contents are
 * used.
 */
#include "client/zbStatementDataSet.h"

#include <cstring>
#include <exception>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdValueConversion.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbCodePage.h"
#include "platform/zbUnicode.h"

namespace {

// Parameter values travel as UTF-8.
constexpr uint16_t kParamCodePage = 65001;

// Raised by OpenCursor when the statement returned no cursor: the open ends
// there, with the counts kept, and the dataset stays closed.
struct TNoResultCursor {};

bool IsOutput(TzbParamType aType) noexcept {
  return aType == zbptOutput || aType == zbptInputOutput || aType == zbptResult;
}

// A reader of a received reply that never reads past its end.
class TReplyReader {
 public:
  explicit TReplyReader(TStream& aStream) : fStream(aStream) {}
  int64_t Left() { return fStream.Size() - fStream.Position(); }
  // The count is tested before the stream is touched, so a refused read leaves the position where
  // it was. A negative count is refused, and 0 succeeds without reading.
  bool Bytes(void* aBuffer, int64_t aCount) {
    if (aCount < 0 || aCount > Left()) return false;
    if (aCount > 0) fStream.ReadBuffer(aBuffer, static_cast<int32_t>(aCount));
    return true;
  }
  bool Int32(int32_t& aValue) { return Bytes(&aValue, sizeof aValue); }

 private:
  TStream& fStream;
};

// Bytes that cannot be converted are returned unchanged, so a message is not lost over its code
// page.
std::string FromAnsi(const std::string& aBytes) {
  std::u16string wide;
  if (zbCodePageToUtf16(zbGetAnsiCodePage(), aBytes, wide)) return zbUtf16ToUtf8(wide);
  return aBytes;
}

}  // namespace

// With a cursor the reply starts with a live byte and a 4-byte index identifier, otherwise with
// the rows affected. Then come the records read, the line count and the log lines, each with its
// length in front. Reading starts at the stream's current position. On damage aReply may be partly
// filled, so use it only when the result is 0.
uint32_t zbReadExecReply(TStream& aStream, bool aWithCursor, TzbExecReply& aReply, std::string& aDamage) {
  aReply = {};
  TReplyReader reader(aStream);
  auto damaged = [&](const char* aWhat) {
    aDamage = aWhat;
    return zbErr::InvalidParameter;
  };
  if (aWithCursor) {
    uint8_t live = 0;
    int32_t indexID = 0;
    if (!reader.Bytes(&live, 1)) return damaged("exec reply: live flag missing");
    // The identifier is read only to move past it; its value is not used.
    if (!reader.Int32(indexID)) return damaged("exec reply: index identifier missing");
    aReply.Live = live != 0;
  } else if (!reader.Int32(aReply.RowsAffected)) {
    return damaged("exec reply: rows affected missing");
  }
  int32_t lines = 0;
  if (!reader.Int32(aReply.RecordsRead)) return damaged("exec reply: records read missing");
  if (!reader.Int32(lines)) return damaged("exec reply: line count missing");
  // Each line takes at least its length.
  if (lines < 0 || lines > reader.Left() / 4) return damaged("exec reply: line count out of range");
  for (int32_t i = 0; i < lines; ++i) {
    int32_t length = 0;
    if (!reader.Int32(length)) return damaged("exec reply: line length missing");
    if (length <= 0) continue;
    // The buffer is no larger than what is left. A length of 1000000 with 10 bytes left allocates
    // 10, and Bytes then refuses the full length without writing.
    std::string line(static_cast<size_t>(std::min<int64_t>(length, reader.Left())), '\0');
    if (!reader.Bytes(line.data(), length)) return damaged("exec reply: line past the end");
    aReply.Log.push_back(FromAnsi(line));
  }
  return 0;
}

// A missing, non-positive or overlong length gives an empty string, on which CheckResult raises
// the bare error code.
std::string zbReadErrorReply(TStream& aStream) {
  aStream.SetPosition(0);
  TReplyReader reader(aStream);
  int32_t length = 0;
  if (!reader.Int32(length) || length <= 0 || length > reader.Left()) return {};
  std::string text(static_cast<size_t>(length), '\0');
  reader.Bytes(text.data(), length);
  return FromAnsi(text);
}

// The reply must mirror aParams: the same count, then for each parameter the same type and a
// length, with data for output kinds only. A failure halfway can leave some values already
// replaced, so the list must not be applied then.
uint32_t zbReadGetParamsReply(TStream& aStream, TzbSqlParamList& aParams) {
  aStream.SetPosition(0);
  try {
    TzbReader reader(aStream);
    if (reader.ReadInteger() != static_cast<int32_t>(aParams.size())) return zbErr::InvalidParameter;
    for (TzbSqlParamDesc& param : aParams) {
      if (reader.ReadInteger() != static_cast<int32_t>(param.piDataType)) return zbErr::InvalidParameter;
      const int32_t length = reader.ReadInteger();
      if (!IsOutput(param.piParamType)) {
        if (length != 0) return zbErr::InvalidParameter;
        continue;
      }
      // Bounds the allocation by the size of the whole stream before the reader fetches the data.
      if (length < 0 || length > aStream.Size()) return zbErr::InvalidParameter;
      param.piData.assign(static_cast<size_t>(length), 0);
      if (length == 0) continue;
      reader.ReadListBegin();
      reader.Read(param.piData.data(), length);
      reader.ReadListEnd();
    }
  } catch (const Exception&) {
    // The reader refuses what runs past the bytes received.
    return zbErr::InvalidParameter;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// TzbStatementDataSet

TDataSet* TzbStatementDataSetDataLink::GetDetailDataSet() { return sddlStatementDataSet; }

void TzbStatementDataSetDataLink::ActiveChanged() {
  // Also runs when the master closes, but RefreshFromMaster reopens only over an active link, so
  // the rows then stay.
  if (sddlStatementDataSet->Active()) sddlStatementDataSet->RefreshFromMaster();
}

void TzbStatementDataSetDataLink::RecordChanged(TField* aField) {
  // A null field stands for a change of the whole record; an edit to a single field does not run
  // the statement again.
  if (!aField && sddlStatementDataSet->Active()) sddlStatementDataSet->RefreshFromMaster();
}

void TzbStatementDataSetDataLink::CheckBrowseMode() {
  if (sddlStatementDataSet->Active()) sddlStatementDataSet->CheckBrowseMode();
}

TzbStatementDataSet::TzbStatementDataSet(TComponent* aOwner)
    : TzbDataset(aOwner), sdDataLink(std::make_unique<TzbStatementDataSetDataLink>(this)) {}

void TzbStatementDataSet::SetDataSource(TDataSource* aValue) {
  // A source that leads back to this dataset is refused, since each refresh could set off the
  // next. Null passes and detaches the link.
  if (aValue && IsLinkedTo(aValue))
    throw EzbDatabaseError::zbcCreate(this, "Circular data link with data source [%s]", {aValue->Name()});
  sdDataLink->SetDataSource(aValue);
}

void TzbStatementDataSet::RefreshFromMaster() {
  if (!Active()) return;
  DisableControls();
  try {
    TDataSet* master = sdDataLink->DataSet();
    // A master in dsSetKey is being given search values and stands on no new record. Otherwise
    // closing and opening runs Execute again, which picks up the master's current values.
    if (sdDataLink->Active() && master && master->State() != dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TzbStatementDataSet::BindMasterParams() {
  TDataSet* master = sdDataLink->DataSet();
  if (!sdDataLink->Active() || !master) return;
  for (int i = 0; i < sdParams.Count(); ++i) {
    TParam* param = sdParams.Items(i);
    // A bound parameter was given its value by the caller and takes precedence over the master's
    // field of the same name.
    if (param->Bound) continue;
    if (TField* field = master->FindField(param->Name)) {
      param->AssignField(field);
      // AssignField marks the parameter as bound. Without this reset a value of 5 from one master
      // record would stay when the master moves on to a record with 6.
      param->Bound = false;
    }
  }
}

void TzbStatementDataSet::BeforeDestruction() {
  try {
    // Runs while the object is still whole. An error here must not stop the destruction, so it is
    // swallowed.
    Unprepare();
  } catch (...) {
  }
  TzbDataset::BeforeDestruction();
}

TzbStatementDataSet::~TzbStatementDataSet() {
  // Detached first, so the link cannot call back into a dataset that is being taken apart.
  sdDataLink->SetDataSource(nullptr);
  if (sdAbstractStatement) {
    try {
      TzbAbstractServerObject::FreeObject(sdAbstractStatement);
    } catch (...) {
    }
  }
}

void TzbStatementDataSet::SetRequestLive(bool aValue) {
  // Compared before CheckInactive, so setting the present value is accepted on an open dataset
  // too.
  if (aValue == sdRequestLive) return;
  CheckInactive();
  sdRequestLive = aValue;
}

void TzbStatementDataSet::SetPrepared(bool aValue) {
  if (aValue) Prepare();
  else Unprepare();
}

void TzbStatementDataSet::ResetCounts() noexcept {
  // Differs from 0, which is a real result. It also stays at -1 after a run that returned a
  // cursor, as that reply has no such count.
  sdRowsAffected = -1;
  sdRecordsRead = 0;
  sdCanModify = false;
}

TzbStatementType TzbStatementDataSet::StatementText(std::string& aText) {
  const TzbStatementType type = GetStatementText(aText);
  if (aText.empty()) RaiseError(SzbNoSqlStatement);
  return type;
}

// Does nothing on 0. Otherwise the server's own text from aStream goes into aFormat; with a null
// stream or no readable text only the code is raised.
void TzbStatementDataSet::CheckResult(uint32_t aResult, const char* aFormat, TStream* aStream) {
  if (aResult == 0) return;
  const std::string text = aStream ? zbReadErrorReply(*aStream) : std::string();
  if (text.empty()) RaiseError(aResult);
  throw EzbDatabaseError::zbcCreate(this, aResult, aFormat, {std::string("\r\n"), text});
}

void TzbStatementDataSet::Prepare() {
  if (sdAbstractStatement) return;
  Cursor().Open();
  ResetCounts();
  std::string text;
  const TzbStatementType type = StatementText(text);
  TzbAbstractStatement* statement = nullptr;
  const uint32_t result = Cursor().Database()->AbstractDatabase()->StatementAlloc(statement, GetEffectiveTimeout());
  if (result != 0) RaiseError(result);
  // The statement stays local until the server has accepted it, so a failure leaves the dataset
  // unprepared. An error while freeing it is swallowed to let the first one through.
  try {
    TzbMemoryStream stream;
    CheckResult(statement->Prepare(type, zbUtf8ToUtf16(text), &stream), SzbQueryPrepareFailed, &stream);
  } catch (...) {
    try {
      TzbAbstractServerObject::FreeObject(statement);
    } catch (...) {
    }
    throw;
  }
  sdAbstractStatement = statement;
}

void TzbStatementDataSet::Unprepare() {
  if (sdAbstractStatement) {
    TzbAbstractStatement* statement = sdAbstractStatement;
    // Cleared before the call, so an error in FreeObject leaves no dangling pointer and a nested
    // call finds nothing to free.
    sdAbstractStatement = nullptr;
    TzbAbstractServerObject::FreeObject(statement);
  }
  // Prepare opens the session cursor without activating the dataset, so it is closed again here,
  // but not during a state change already under way.
  if (!Active() && Cursor().StateTransition() == zbstNone && Cursor().State() != zbsInactive) Cursor().Close();
}

void TzbStatementDataSet::InternalExecute() {
  // Goes through the same server call as an open, without making the dataset active.
  CheckInactive();
  OpenServerCursor();
  if (dsAbstractCursor) {
    TzbAbstractCursor* cursor = dsAbstractCursor;
    dsAbstractCursor = nullptr;
    // These pointers were obtained from the cursor and would dangle once it is freed.
    ds_Dictionary = nullptr;
    dsTableDescriptor = nullptr;
    dsFieldsDescriptor = nullptr;
    dsRecRevField = false;
    TzbAbstractServerObject::FreeObject(cursor);
  }
}

void TzbStatementDataSet::PSSetParams(const TParams& aParams) {
  // An empty list keeps the current parameters.
  if (aParams.Count() > 0) SetParams(aParams);
  Close();
  PSReset();
}

void TzbStatementDataSet::CursorStopping() {
  TzbDataset::CursorStopping();
  // A statement the caller prepared survives closing the dataset and can run again.
  if (!sdWasPrepared) Unprepare();
}

void TzbStatementDataSet::CursorRequireInactive() {
  TzbDataset::CursorRequireInactive();
  // Frees the statement whatever sdWasPrepared says and, unlike Unprepare, does not close the
  // session cursor.
  if (sdAbstractStatement) {
    TzbAbstractStatement* statement = sdAbstractStatement;
    sdAbstractStatement = nullptr;
    TzbAbstractServerObject::FreeObject(statement);
  }
}

void TzbStatementDataSet::UpdateCursorTimeout() {
  // The statement got its timeout when it was allocated, so a later change has to be passed on to
  // it.
  if (sdAbstractStatement) sdAbstractStatement->SetTimeout(GetEffectiveTimeout());
  TzbDataset::UpdateCursorTimeout();
}

bool TzbStatementDataSet::GetCanModify() {
  // sdCanModify holds what the server granted in its reply, sdReadOnly what the caller set; either
  // can forbid changes.
  if (!Active() || !sdCanModify || sdReadOnly) return false;
  TzbDatabase* database = Cursor().Database();
  return !database || !database->ReadOnly();
}

void TzbStatementDataSet::SetActive(bool aValue) {
  if (!aValue || Active()) {
    TzbDataset::SetActive(aValue);
    return;
  }
  try {
    TzbDataset::SetActive(true);
  } catch (const TNoResultCursor&) {
    // A statement without a result ran; the dataset stays closed.
  }
}

void TzbStatementDataSet::OpenCursor(bool aInfoQuery) {
  TzbDataset::OpenCursor(aInfoQuery);
  // TNoResultCursor does not derive from Exception, so handlers for that type let it through to
  // SetActive.
  if (!dsAbstractCursor) throw TNoResultCursor{};
}

// ---------------------------------------------------------------------------
// Parameters

void TzbStatementDataSet::BuildParamList(TzbSqlParamList& aList, bool& aHasOutput) {
  // Builds one descriptor for each entry of Params in the same order; ApplyParamList relies on
  // matching positions.
  aList.clear();
  aHasOutput = false;
  aList.reserve(static_cast<size_t>(sdParams.Count()));
  for (int i = 0; i < sdParams.Count(); ++i) {
    const TParam* param = sdParams.Items(i);
    TzbSqlParamDesc desc;
    desc.piParamName = param->Name;
    desc.piParamType = static_cast<TzbParamType>(param->ParamType);
    aHasOutput = aHasOutput || IsOutput(desc.piParamType);
    int32_t size = param->Size;
    switch (param->DataType) {
      // The declared Size is ignored for these three types. Wide text uses the byte length of its
      // string form, or 0 when null.
      case ftWideString: size = param->IsNull() ? 0 : static_cast<int32_t>(param->Value().AsString().size()); break;
      case ftLargeint: size = 8; break;
      case ftGuid: size = 16; break;
      default: break;
    }
    TzbFieldType type = desc.piDataType;
    int32_t zbSize = 0;
    TzbBaseVclFieldMapper::MapParamTypeAndSizeToZorbe(param->DataType, size, type, zbSize);
    desc.piDataType = type;
    // A null value leaves piData empty, the same form that ApplyParamList reads back as null.
    if (!param->IsNull()) {
      const Variant& value = param->Value();
      if (type == zbtBlob || type == zbtBlobGraphic) {
        // Blob bytes are passed on unconverted, without the code page used for the other types.
        const std::vector<uint8_t> bytes = value.AsBytes();
        desc.piData = bytes;
      } else if (type == zbtBCD) {
        zbVariantToBytes(type, kParamCodePage, 16, 4, value, desc.piData);
      } else {
        zbVariantToBytes(type, kParamCodePage, 0, 0, value, desc.piData);
      }
    }
    aList.push_back(std::move(desc));
  }
}

void TzbStatementDataSet::ApplyParamList(const TzbSqlParamList& aList) {
  if (aList.size() != static_cast<size_t>(sdParams.Count())) RaiseError(zbErr::InvalidParameter);
  // All kinds are compared before the first value is written, so a mismatch leaves Params
  // unchanged.
  for (int i = 0; i < sdParams.Count(); ++i)
    if (aList[static_cast<size_t>(i)].piParamType != static_cast<TzbParamType>(sdParams.Items(i)->ParamType))
      RaiseError(zbErr::InvalidParameter);
  for (int i = 0; i < sdParams.Count(); ++i) {
    const TzbSqlParamDesc& desc = aList[static_cast<size_t>(i)];
    if (!IsOutput(desc.piParamType)) continue;
    TParam* param = sdParams.Items(i);
    if (desc.piData.empty()) {
      param->Clear();
      continue;
    }
    param->SetValue(zbNativeToVariant(desc.piDataType, kParamCodePage, 0, 0, desc.piData.data(),
                                      static_cast<int32_t>(desc.piData.size())));
  }
}

// ---------------------------------------------------------------------------
// Execution

void TzbStatementDataSet::ReadExecReply(TStream& aStream, bool aWithCursor) {
  TzbExecReply reply;
  std::string damage;
  const uint32_t result = zbReadExecReply(aStream, aWithCursor, reply, damage);
  // Raised before any field is set, so a damaged reply does not leave half its values in the
  // dataset.
  if (result != 0) RaiseError(result, damage);
  if (aWithCursor) {
    // Both sides must agree: a live request answered with a live byte of 0 gives a read-only
    // result.
    sdCanModify = sdRequestLive && reply.Live;
  } else {
    sdRowsAffected = reply.RowsAffected;
  }
  sdRecordsRead = reply.RecordsRead;
  for (const std::string& line : reply.Log) sdLog.Add(line);
}

void TzbStatementDataSet::OpenServerCursor() {
  try {
    Execute();
  } catch (Exception& e) {
    // The log carried by the exception is used only when no lines are present. The bare rethrow
    // keeps the original exception object.
    if (sdLog.Count() == 0)
      if (auto* coded = dynamic_cast<IzbException*>(&e)) {
        const std::string log = coded->GetCustomInfos().Value("SqlLog");
        if (!log.empty()) sdLog.SetCommaText(log);
      }
    throw;
  }
}

void TzbStatementDataSet::Execute() {
  // Noted before the run, because CursorStopping uses it to decide whether the statement is freed
  // on closing.
  sdWasPrepared = sdAbstractStatement != nullptr;
  // Must come before BuildParamList, which copies the values out of Params.
  BindMasterParams();
  CheckParamCount();
  TzbSqlParamList params;
  bool hasOutput = false;
  if (sdParams.Count() > 0) {
    BuildParamList(params, hasOutput);
    if (sdAbstractStatement) {
      TzbMemoryStream stream;
      // A prepared statement gets its parameters in a call of their own; the direct call below
      // takes them along.
      CheckResult(sdAbstractStatement->SetParams(params, &stream), SzbQuerySetParamsFailed, &stream);
    }
  }
  const TzbOpenMode openMode = sdRequestLive ? omReadWrite : omReadOnly;
  TzbMemoryStream execStream;
  std::unique_ptr<TzbMemoryStream> getParamsStream;
  // Stays null without output parameters.
  if (hasOutput) getParamsStream = std::make_unique<TzbMemoryStream>();
  sdLog.Clear();

  TzbAbstractCursor* cursor = nullptr;
  uint32_t result = 0;
  if (sdAbstractStatement) {
    // A failed run of a prepared statement must not show the last run's count.
    ResetCounts();
    result = sdAbstractStatement->Exec(cursor, openMode, &execStream);
  } else {
    std::string text;
    // Fetched before the session opens, so an empty statement fails without reaching the server.
    const TzbStatementType type = StatementText(text);
    Cursor().Open();
    ResetCounts();
    TzbMemoryStream prepareStream;
    TzbMemoryStream setParamsStream;
    // Reports the step the direct call had reached, which decides the stream that holds the error
    // text: after sedSetParams it is setParamsStream.
    TzbStatementExecDirectPhase phase = sedAlloc;
    result = Cursor().Database()->AbstractDatabase()->StatementExecDirect(
        GetEffectiveTimeout(), type, zbUtf8ToUtf16(text), &prepareStream, params.empty() ? nullptr : &params,
        &setParamsStream, cursor, openMode, &execStream, getParamsStream.get(), phase);
    if (result != 0) {
      if (cursor) {
        TzbAbstractServerObject::FreeObject(cursor);
        cursor = nullptr;
      }
      switch (phase) {
        case sedAlloc:
        case sedFree: RaiseError(result);
        case sedPrepare: CheckResult(result, SzbQueryPrepareFailed, &prepareStream); break;
        case sedSetParams: CheckResult(result, SzbQuerySetParamsFailed, &setParamsStream); break;
        case sedGetParams: CheckResult(result, SzbQueryGetParamsFailed, getParamsStream.get()); break;
        // Left to the CheckResult after this block, which the prepared path shares.
        case sedExec: break;
      }
    }
  }
  if (result != 0 && cursor) {
    TzbAbstractServerObject::FreeObject(cursor);
    cursor = nullptr;
  }
  CheckResult(result, SzbQueryExecFailed, &execStream);

  // The cursor is the dataset's only once the whole reply has been read.
  struct TCursorHold {
    TzbAbstractCursor* Cursor;
    // Frees the cursor if reading the reply or the output values throws. Its own errors are
    // swallowed, since an exception leaving a destructor would end the program.
    ~TCursorHold() {
      if (Cursor) {
        try {
          TzbAbstractServerObject::FreeObject(Cursor);
        } catch (...) {
        }
      }
    }
  } hold{cursor};
  sdCanModify = false;
  // Whether a cursor came back decides which of the two reply layouts is read.
  ReadExecReply(execStream, cursor != nullptr);
  if (hasOutput) {
    if (sdAbstractStatement) {
      // A prepared statement is asked for its output values now, while the direct call has already
      // delivered them in getParamsStream.
      CheckResult(sdAbstractStatement->GetParams(params, getParamsStream.get()), SzbQueryGetParamsFailed,
                  getParamsStream.get());
    } else {
      const uint32_t read = zbReadGetParamsReply(*getParamsStream, params);
      if (read != 0) RaiseError(read);
    }
    ApplyParamList(params);
  }
  // Ownership passes to dsAbstractCursor; nothing between these two assignments can throw, so the
  // cursor is neither lost nor freed twice.
  hold.Cursor = nullptr;
  dsAbstractCursor = cursor;
  if (cursor) {
    // Borrowed from the cursor and valid only while it lives.
    ds_Dictionary = cursor->_Dictionary();
    dsTableDescriptor = cursor->TableDescriptor();
    dsFieldsDescriptor = dsTableDescriptor ? dsTableDescriptor->FieldsDescriptor() : nullptr;
    int32_t field = 0;
    dsRecRevField = dsFieldsDescriptor && dsFieldsDescriptor->HasRecRevField(field);
  } else {
    // Removes what an earlier cursor left. The null dsAbstractCursor is what OpenCursor takes as a
    // statement without a result.
    ds_Dictionary = nullptr;
    dsTableDescriptor = nullptr;
    dsFieldsDescriptor = nullptr;
    dsRecRevField = false;
  }
}

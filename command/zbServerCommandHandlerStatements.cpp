// Statement requests of the server command handler: allocate a statement on
// a database, prepare it, set its parameters, execute it and read its output
// parameters back, or do all of that in one request (a direct execution).
// What a statement writes into its reply streams belongs to the SQL engine;
// the handler passes those streams on unchanged. It writes only the output
// parameter list of 1028 itself.
//
// Parameter list in a request (578 and 1027):
//
//   Integer N
//   Integer ParamsVersion          only when N > 0 and the next value is an integer
//   N x  String Name
//        Integer ParamType         only with ParamsVersion 2 or more (else input)
//        Integer DataType
//        Integer L
//        [list begin, L raw bytes, list end]   only when L > 0
//
// Counts and lengths are checked against the bytes left before anything is
// sized by them: a larger or negative one answers 9986 with no data and
// calls nothing.
//
// Direct-execution reply (578): the phase reached (one byte), then for each
// phase passed a section of a u32 length and that many bytes: prepare,
// set-parameters, execution, and get-parameters when one was asked for.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbFormat.h"
#include "platform/zbUnicode.h"

namespace {

constexpr size_t kStatementAllocSize = 8;
constexpr size_t kStatementExecSize = 5;

// The version of the parameter list that also asks for the output
// parameters of a direct execution.
constexpr int64_t kParamsVersionWithOutput = 3;

bool IsIntegerValue(TzbReader& aReader) {
  switch (aReader.NextValue()) {
    case vaInt8:
    case vaInt16:
    case vaInt32:
    case vaInt64:
      return true;
    default:
      return false;
  }
}

uint32_t Refuse(const std::string& aText) { return EzbBaseException::zbSetMessage(zbErr::InvalidParameter, aText); }

// A count read from a request: each entry takes at least one byte.
uint32_t CheckCount(int64_t aCount, TzbReader& aReader, TStream& aStream) {
  const int64_t left = int64_t{aStream.Size()} - aReader.Position();
  if (aCount >= 0 && aCount <= left) return 0;
  return Refuse(Format("A count of %d does not fit the %d bytes left", {aCount, left}));
}

// Integers that name an enumeration: a value out of range would turn into
// another member when narrowed.
uint32_t CheckRange(const char* aWhat, int64_t aValue, int64_t aCount) {
  if (aValue >= 0 && aValue < aCount) return 0;
  return Refuse(Format("%d is not a %s", {aValue, aWhat}));
}

bool HasOutputValue(TzbParamType aType) {
  return aType == zbptOutput || aType == zbptInputOutput || aType == zbptResult;
}

void AppendSection(std::vector<uint8_t>& aReply, TzbMemoryStream& aStream) {
  const uint32_t length = static_cast<uint32_t>(std::max(aStream.Size(), 0));
  const auto* lengthBytes = reinterpret_cast<const uint8_t*>(&length);
  aReply.insert(aReply.end(), lengthBytes, lengthBytes + sizeof(length));
  const auto* bytes = static_cast<const uint8_t*>(aStream.Memory());
  if (length) aReply.insert(aReply.end(), bytes, bytes + length);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading requests

uint32_t TzbServerCommandHandler::schReadStatementType(TzbReader& aReader, TzbStatementType& aType) {
  aType = stQuery;
  if (!IsIntegerValue(aReader)) return 0;
  const int64_t type = aReader.ReadInt64();
  if (const uint32_t code = CheckRange("statement type", type, stStoredProcedure + 1)) return code;
  aType = static_cast<TzbStatementType>(type);
  return 0;
}

uint32_t TzbServerCommandHandler::schReadParams(TzbReader& aReader, TzbDataMessageStream& aStream,
                                                TzbSqlParamList& aParams, int32_t& aParamsVersion) {
  aParams.clear();
  aParamsVersion = 1;
  const int64_t count = aReader.ReadInteger();
  if (const uint32_t code = CheckCount(count, aReader, aStream)) return code;
  if (count > 0 && IsIntegerValue(aReader)) {
    const int64_t version = aReader.ReadInt64();
    aParamsVersion = static_cast<int32_t>(std::clamp<int64_t>(version, INT32_MIN, INT32_MAX));
  }
  // Grown by the entries read, never sized by the count alone.
  TzbSqlParamList params;
  for (int64_t i = 0; i < count; ++i) {
    TzbSqlParamDesc& param = params.emplace_back();
    param.piParamName = aReader.ReadString();
    int64_t type = zbptInput;
    if (aParamsVersion >= 2) type = aReader.ReadInteger();
    if (const uint32_t code = CheckRange("parameter type", type, zbptResult + 1)) return code;
    param.piParamType = static_cast<TzbParamType>(type);
    const int64_t dataType = aReader.ReadInteger();
    if (const uint32_t code = CheckRange("field type", dataType, zbFieldTypeCount)) return code;
    param.piDataType = static_cast<TzbFieldType>(dataType);
    const int64_t length = aReader.ReadInteger();
    if (length < 0 || length > int64_t{aStream.Size()} - aReader.Position())
      return Refuse(Format("A value of %d bytes does not fit the %d bytes left",
                           {length, int64_t{aStream.Size()} - aReader.Position()}));
    if (length > 0) param.piData = schReadBlock(aReader, aStream, length);
  }
  aParams = std::move(params);
  return 0;
}

// ---------------------------------------------------------------------------
// Database requests

void TzbServerCommandHandler::nmDatabaseStatementAlloc(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kStatementAllocSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t databaseID = rec.U32(0);
  const uint32_t timeout = rec.U32(4);
  if (schLogging()) schLogRequest(aMsg, {schLogHex("DBaseID", databaseID), schLogInt("Timeout", timeout)});
  TzbServerObjectRef<TzbAbstractDatabase> database;
  TzbAbstractStatement* statement = nullptr;
  uint32_t code = schLookup(aMsg, databaseID, database);
  if (code == 0) code = database->StatementAlloc(statement, timeout);
  if (code == 0 && !statement) code = zbErr::InvalidHandle;
  // Always four bytes: the statement's id, 0 when the request failed.
  const uint32_t statementID = code == 0 ? static_cast<uint32_t>(statement->RemoteID()) : 0;
  schLogResult(code);
  if (code == 0 && schLogging()) schLogValue(schLogHex("StmtID", statementID));
  schReply(aMsg, code, &statementID, sizeof(statementID));
}

void TzbServerCommandHandler::nmDatabaseStatementExecDirect(TzbDataMessage& aMsg) {
  uint32_t databaseID = 0;
  uint32_t timeout = 0;
  TzbStatementType statementType = stQuery;
  std::u16string queryText;
  TzbSqlParamList params;
  int32_t paramsVersion = 1;
  TzbOpenMode openMode = omReadOnly;
  uint32_t code = 0;
  {
    TzbRequestReader reader(aMsg);
    databaseID = static_cast<uint32_t>(reader.ReadInteger());
    timeout = static_cast<uint32_t>(reader.ReadInteger());
    code = schReadStatementType(reader, statementType);
    if (code == 0) queryText = reader.ReadWideString();
    if (code == 0) code = schReadParams(reader, reader.Stream(), params, paramsVersion);
    if (code == 0) {
      const int64_t mode = reader.ReadInteger();
      code = schCheckOpenMode(mode);
      if (code == 0) openMode = static_cast<TzbOpenMode>(mode);
    }
  }
  if (schLogging())
    schLogRequest(aMsg, {schLogHex("DBaseID", databaseID), schLogLine("QueryText", zbUtf16ToUtf8(queryText))});
  TzbServerObjectRef<TzbAbstractDatabase> database;
  if (code == 0) code = schLookup(aMsg, databaseID, database);
  if (code != 0) {
    // Nothing called: no data at all.
    schLogResult(code);
    schReply(aMsg, code);
    return;
  }
  TzbMemoryStream prepareStream, setParamsStream, execStream;
  // The output parameters only when asked for, which needs a parameter.
  std::unique_ptr<TzbMemoryStream> getParamsStream;
  if (paramsVersion >= kParamsVersionWithOutput && !params.empty())
    getParamsStream = std::make_unique<TzbMemoryStream>();
  TzbAbstractCursor* cursor = nullptr;  // the database's: not touched here
  TzbStatementExecDirectPhase phase = sedAlloc;
  code = database->StatementExecDirect(timeout, statementType, queryText, &prepareStream, &params, &setParamsStream,
                                       cursor, openMode, &execStream, getParamsStream.get(), phase);
  schLogResult(code);
  // The phase and the sections it reached, whether or not the code is 0,
  // so that the client sees what the SQL engine wrote.
  std::vector<uint8_t> reply{static_cast<uint8_t>(phase)};
  if (phase > sedAlloc) AppendSection(reply, prepareStream);
  if (phase > sedPrepare) AppendSection(reply, setParamsStream);
  if (phase > sedSetParams) AppendSection(reply, execStream);
  if (phase > sedExec && getParamsStream) AppendSection(reply, *getParamsStream);
  schReply(aMsg, code, reply.data(), reply.size());
}

// ---------------------------------------------------------------------------
// Statement requests

void TzbServerCommandHandler::nmStatementPrepare(TzbDataMessage& aMsg) {
  uint32_t statementID = 0;
  TzbStatementType statementType = stQuery;
  std::u16string queryText;
  uint32_t code = 0;
  {
    TzbRequestReader reader(aMsg);
    statementID = static_cast<uint32_t>(reader.ReadInteger());
    code = schReadStatementType(reader, statementType);
    if (code == 0) queryText = reader.ReadWideString();
  }
  if (schLogging())
    schLogRequest(aMsg, {schLogHex("StmtID", statementID), schLogLine("QueryText", zbUtf16ToUtf8(queryText))});
  TzbServerObjectRef<TzbAbstractStatement> statement;
  TzbMemoryStream stream;
  if (code == 0) code = schLookup(aMsg, statementID, statement);
  if (code == 0) code = statement->Prepare(statementType, queryText, &stream);
  schLogResult(code);
  // The prepare stream as the operation left it, also on failure.
  schReply(aMsg, code, stream);
}

void TzbServerCommandHandler::nmStatementExec(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kStatementExecSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t statementID = rec.U32(0);
  const auto openMode = static_cast<TzbOpenMode>(rec.U8(4));
  if (schLogging())
    schLogRequest(aMsg, {schLogHex("StmtID", statementID), schLogLine("OpenMode", schOpenModeName(openMode))});
  TzbServerObjectRef<TzbAbstractStatement> statement;
  TzbMemoryStream stream;
  TzbAbstractCursor* cursor = nullptr;  // the database's: the client learns its id from the stream
  uint32_t code = schLookup(aMsg, statementID, statement);
  // An open mode out of range is refused; the stream is then still empty.
  if (code == 0) code = schCheckOpenMode(rec.U8(4));
  if (code == 0) code = statement->Exec(cursor, openMode, &stream);
  schLogResult(code);
  schReply(aMsg, code, stream);
}

void TzbServerCommandHandler::nmStatementSetParams(TzbDataMessage& aMsg) {
  uint32_t statementID = 0;
  TzbSqlParamList params;
  int32_t paramsVersion = 1;
  uint32_t code = 0;
  {
    TzbRequestReader reader(aMsg);
    statementID = static_cast<uint32_t>(reader.ReadInteger());
    code = schReadParams(reader, reader.Stream(), params, paramsVersion);
  }
  // Parameter values are not logged.
  if (schLogging()) schLogRequest(aMsg, {schLogHex("StmtID", statementID)});
  TzbServerObjectRef<TzbAbstractStatement> statement;
  TzbMemoryStream stream;
  if (code == 0) code = schLookup(aMsg, statementID, statement);
  if (code == 0) code = statement->SetParams(params, &stream);
  schLogResult(code);
  schReply(aMsg, code, stream);
}

void TzbServerCommandHandler::nmStatementGetParams(TzbDataMessage& aMsg) {
  uint32_t statementID = 0;
  TzbSqlParamList params;
  uint32_t code = 0;
  {
    TzbRequestReader reader(aMsg);
    statementID = static_cast<uint32_t>(reader.ReadInteger());
    const int64_t count = reader.ReadInteger();
    code = CheckCount(count, reader, reader.Stream());
    if (code == 0) {
      // Each parameter starts without a value.
      for (int64_t i = 0; i < count; ++i) {
        TzbSqlParamDesc& param = params.emplace_back();
        param.piParamName = reader.ReadString();
        const int64_t type = reader.ReadInteger();
        code = CheckRange("parameter type", type, zbptResult + 1);
        if (code != 0) break;
        param.piParamType = static_cast<TzbParamType>(type);
        const int64_t dataType = reader.ReadInteger();
        code = CheckRange("field type", dataType, zbFieldTypeCount);
        if (code != 0) break;
        param.piDataType = static_cast<TzbFieldType>(dataType);
      }
    }
  }
  if (schLogging()) schLogRequest(aMsg, {schLogHex("StmtID", statementID)});
  TzbServerObjectRef<TzbAbstractStatement> statement;
  TzbMemoryStream stream;
  if (code != 0) {
    schLogResult(code);
    schReply(aMsg, code);
    return;
  }
  code = schLookup(aMsg, statementID, statement);
  if (code == 0) code = statement->GetParams(params, &stream);
  if (code == 0) {
    // The output-parameter list, written here from the parameters as the
    // operation left them.
    stream.Clear();
    TzbWriter writer(stream);
    writer.WriteInteger(static_cast<int64_t>(params.size()));
    for (const TzbSqlParamDesc& param : params) {
      writer.WriteInteger(static_cast<int32_t>(param.piDataType));
      if (!HasOutputValue(param.piParamType)) {
        writer.WriteInteger(0);
        continue;
      }
      writer.WriteInteger(static_cast<int64_t>(param.piData.size()));
      if (param.piData.empty()) continue;
      writer.WriteListBegin();
      writer.Write(param.piData.data(), static_cast<int32_t>(param.piData.size()));
      writer.WriteListEnd();
    }
    writer.FlushBuffer();
  }
  schLogResult(code);
  // On failure whatever the operation left in the stream.
  schReply(aMsg, code, stream);
}

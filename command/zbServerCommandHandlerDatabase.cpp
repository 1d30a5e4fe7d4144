// Database cursor-open and information requests of the server command
// handler. Each names a database of the caller's session first. Opening a
// cursor starts all record work: the reply gives the client the cursor's id,
// its current index and its table's dictionary, in the client form (a table
// password the dictionary holds goes out empty).

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "dictionary/zbsdDataDictionary.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "platform/zbUnicode.h"

namespace {

constexpr size_t kDatabaseIDSize = 4;
constexpr size_t kCursorOpenSize = 266;

}  // namespace

void TzbServerCommandHandler::nmDatabaseGetChangedTables(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kDatabaseIDSize)) return;
  const uint32_t databaseID = TzbFixedRecord(aMsg).U32(0);
  if (schLogging()) schLogRequest(aMsg, {schLogHex("DBaseID", databaseID)});
  TzbServerObjectRef<TzbAbstractDatabase> database;
  TStringList tables;
  uint32_t code = schLookup(aMsg, databaseID, database);
  if (code == 0) code = database->GetChangedTables(tables);
  schLogResult(code);
  TzbMemoryStream reply;
  if (code == 0) {
    TzbWriter writer(reply);
    writer.WriteListBegin();
    for (int i = 0; i < tables.Count(); ++i) writer.WriteString(tables.Strings(i));
    writer.WriteListEnd();
    writer.FlushBuffer();
  }
  schReply(aMsg, code, reply);
}

uint32_t TzbServerCommandHandler::schDatabaseCursorOpen(const TzbDataMessage& aMsg, uint32_t aDatabaseID,
                                                        const std::string& aTableName, const std::string& aPassword,
                                                        int64_t aOpenMode, int64_t aShareMode,
                                                        uint32_t aTimeout, TzbMemoryStream& aReply) {
  // The password is never logged.
  if (schLogging())
    schLogRequest(aMsg, {schLogHex("DBaseID", aDatabaseID), schLogLine("TableName", aTableName),
                         schLogLine("OpenMode", schOpenModeName(aOpenMode)),
                         schLogLine("ShareMode", schShareModeName(aShareMode)), schLogInt("Timeout", aTimeout)});
  TzbServerObjectRef<TzbAbstractDatabase> database;
  TzbAbstractCursor* cursor = nullptr;
  uint32_t code = schLookup(aMsg, aDatabaseID, database);
  // Narrowed, a mode out of range would open the table another way.
  if (code == 0) code = schCheckOpenMode(aOpenMode);
  if (code == 0) code = schCheckShareMode(aShareMode);
  if (code == 0)
    code = database->CursorOpen(cursor, aTableName, aPassword, static_cast<TzbOpenMode>(aOpenMode),
                                static_cast<TzbShareMode>(aShareMode), aTimeout, database->ExplicitAllowSystem());
  if (code == 0 && !cursor) code = zbErr::InvalidHandle;
  uint32_t cursorID = 0;
  if (code == 0) {
    try {
      cursorID = cursor->RemoteID();
      TzbWriter writer(aReply);
      writer.WriteInteger(static_cast<int32_t>(cursorID));
      int32_t indexID = 0;
      code = cursor->GetIndexID(indexID);
      if (code == 0) {
        TzbDataDictionary* dictionary = cursor->_Dictionary();
        if (!dictionary)
          code = EzbBaseException::zbSetMessage(zbErr::NotSupported, "The cursor has no data dictionary");
        if (code == 0) {
          writer.WriteInteger(indexID);
          // The client form: secrets such as a referential-integrity
          // password are written empty.
          writer.SetOmitSecrets(true);
          TzbAbstractSession* session = database->Session();
          dictionary->WriteToWriter(writer, session ? session->ClientVersion() : zbVersionNumber);
        }
      }
      writer.FlushBuffer();
    } catch (...) {
      code = zbConvertException(std::current_exception(), schLogging() ? EventLog() : nullptr, database.Get(),
                                database->MinVersion());
    }
  }
  if (code != 0 && cursor) {
    // A failed request leaves no cursor behind and answers no data.
    aReply.Clear();
    try {
      TzbKeepLastConvertedException keep;
      TzbAbstractServerObject::FreeObject(cursor);
    } catch (...) {
      TzbKeepLastConvertedException keep;
      zbConvertException(std::current_exception(), schLogging() ? EventLog() : nullptr);
    }
  }
  schLogResult(code);
  if (code == 0 && schLogging()) schLogValue(schLogHex("CursorID", cursorID));
  return code;
}

void TzbServerCommandHandler::nmDatabaseCursorOpen(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kCursorOpenSize)) return;
  const TzbFixedRecord rec(aMsg);
  TzbMemoryStream reply;
  const uint32_t code = schDatabaseCursorOpen(aMsg, rec.U32(0), rec.ShortString(4), std::string(), rec.U8(260),
                                              rec.U8(261), rec.U32(262), reply);
  schReply(aMsg, code, reply);
}

void TzbServerCommandHandler::nmDatabaseCursorOpen2(TzbDataMessage& aMsg) {
  uint32_t databaseID = 0, timeout = 0;
  std::string tableName, password;
  int64_t openMode = omReadOnly;
  int64_t shareMode = smShared;
  {
    TzbRequestReader reader(aMsg);
    databaseID = static_cast<uint32_t>(reader.ReadInteger());
    tableName = reader.ReadString();
    password = zbUtf16ToUtf8(reader.ReadWideString());
    openMode = reader.ReadInteger();
    shareMode = reader.ReadInteger();
    timeout = static_cast<uint32_t>(reader.ReadInteger());
  }
  TzbMemoryStream reply;
  const uint32_t code =
      schDatabaseCursorOpen(aMsg, databaseID, tableName, password, openMode, shareMode, timeout, reply);
  schReply(aMsg, code, reply);
}

void TzbServerCommandHandler::nmDatabaseGetFreeSpace(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kDatabaseIDSize)) return;
  const uint32_t databaseID = TzbFixedRecord(aMsg).U32(0);
  if (schLogging()) schLogRequest(aMsg, {schLogHex("DBaseID", databaseID)});
  TzbServerObjectRef<TzbAbstractDatabase> database;
  // Always eight bytes, zero when the request fails.
  int64_t freeSpace = 0;
  uint32_t code = schLookup(aMsg, databaseID, database);
  if (code == 0) code = database->GetFreespace(freeSpace);
  if (code != 0) freeSpace = 0;
  schLogResult(code);
  if (code == 0 && schLogging()) schLogValue(schLogInt("FreeSpace", freeSpace));
  schReply(aMsg, code, &freeSpace, sizeof(freeSpace));
}

uint32_t TzbServerCommandHandler::schDatabaseGetPath(const TzbDataMessage& aMsg, std::string& aPath) {
  const uint32_t databaseID = TzbFixedRecord(aMsg).U32(0);
  if (schLogging()) schLogRequest(aMsg, {schLogHex("DBaseID", databaseID)});
  TzbServerObjectRef<TzbAbstractDatabase> database;
  uint32_t code = schLookup(aMsg, databaseID, database);
  if (code == 0) code = database->GetPath(aPath);
  if (code != 0) aPath.clear();
  schLogResult(code);
  if (code == 0 && schLogging()) schLogValue(schLogLine("Path", aPath));
  return code;
}

void TzbServerCommandHandler::nmDatabaseGetPath(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kDatabaseIDSize)) return;
  std::string path;
  const uint32_t code = schDatabaseGetPath(aMsg, path);
  // The ANSI bytes alone: no length, no terminator.
  const std::string ansi = zbTextToAnsi(path);
  schReply(aMsg, code, ansi.data(), ansi.size());
}

void TzbServerCommandHandler::nmDatabaseGetPath3(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kDatabaseIDSize)) return;
  std::string path;
  const uint32_t code = schDatabaseGetPath(aMsg, path);
  // UTF-16LE code units alone: no length, no terminator.
  const std::u16string wide = zbUtf8ToUtf16(path);
  std::vector<uint8_t> bytes;
  bytes.reserve(wide.size() * 2);
  for (char16_t unit : wide) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  schReply(aMsg, code, bytes.data(), bytes.size());
}

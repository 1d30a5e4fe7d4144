// Table maintenance requests of the server command handler: build,
// restructure, pack, recover, verify, back up, empty, delete and rename
// tables, add, drop and rebuild indices, change a table's password, and ask
// whether a table exists, for its dictionary, for the table list and for its
// next auto-increment value. The older forms (530-538, 545-547) are fixed
// records without a table password; the newer ones value streams that carry
// it. Long operations answer at once with the id of a task the client
// follows. No password is ever logged, and a dictionary goes out in the
// client form (secrets empty).

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldMapper.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdMapperDescriptor.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "platform/zbUnicode.h"

namespace {

constexpr size_t kDatabaseSize = 4;
constexpr size_t kTableSize = 260;
constexpr size_t kIndexSize = 520;
constexpr size_t kRenameSize = 516;

using TLines = std::vector<std::string>;

TLines NoLines() { return {}; }

// The value kinds that tell the older layouts of 529, 533 and 548 from the
// newer ones.
bool IsIntegerNext(TzbReader& aReader) {
  const TValueType next = aReader.NextValue();
  return next == vaInt8 || next == vaInt16 || next == vaInt32 || next == vaInt64;
}

bool IsStringNext(TzbReader& aReader) {
  const TValueType next = aReader.NextValue();
  return next == vaString || next == vaLString || next == vaWString || next == vaUTF8String;
}

std::string ReadPassword(TzbReader& aReader) { return zbUtf16ToUtf8(aReader.ReadWideString()); }

constexpr int64_t kTableScopeCount = tsTempUnnamed + 1;

// Of the scope as read, before it is known to be one.
const char* TableScopeName(int64_t aValue) {
  switch (aValue) {
    case tsPersistent: return "tsPersistent";
    case tsTempGlobal: return "tsTempGlobal";
    case tsTempDatabase: return "tsTempDatabase";
    case tsTempUnnamed: return "tsTempUnnamed";
    default: return "?";
  }
}

// The older restructure's field map: "Target=Source" per text, in list
// order; a text without "=" names a target whose source is empty. A value
// that does not fit its new field makes the restructure fail.
std::unique_ptr<TzbBaseTableMapperDescriptor> MapperFromFieldMap(const std::vector<std::string>& aFieldMap) {
  auto mapper = std::make_unique<TzbBaseTableMapperDescriptor>();
  auto* records = dynamic_cast<TzbRecordMapperDescriptor*>(mapper->AddRecordMapper());
  if (!records) throw EzbBaseException(zbErr::NotSupported, "The record mapper has no field mappings");
  for (const std::string& text : aFieldMap) {
    const size_t at = text.find('=');
    const std::string target = text.substr(0, at);
    const std::string source = at == std::string::npos ? std::string() : text.substr(at + 1);
    records->AddMapping(source, target, dlaFail);
  }
  return mapper;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared steps

uint32_t TzbServerCommandHandler::schTableCall(const TzbDataMessage& aMsg, uint32_t aDatabaseID,
                                               const std::string* aTableName,
                                               const std::function<std::vector<std::string>()>& aLines,
                                               const std::function<uint32_t(TzbAbstractDatabase&)>& aCall,
                                               const char* aTitle) {
  if (schLogging()) {
    TLines lines{schLogHex("DBaseID", aDatabaseID)};
    if (aTableName) lines.push_back(schLogLine("TableName", *aTableName));
    for (std::string& line : aLines()) lines.push_back(std::move(line));
    schLogRequest(aMsg, lines, true, aTitle);
  }
  TzbServerObjectRef<TzbAbstractDatabase> database;
  uint32_t code = schLookup(aMsg, aDatabaseID, database);
  if (code == 0) code = aCall(*database.Get());
  schLogResult(code);
  return code;
}

void TzbServerCommandHandler::schTableTask(
    const TzbDataMessage& aMsg, uint32_t aDatabaseID, const std::string& aTableName,
    const std::function<std::vector<std::string>()>& aLines,
    const std::function<uint32_t(TzbAbstractDatabase&, TzbAbstractTaskInfo*&)>& aCall, bool aLogTaskID) {
  // Always four bytes: the new task's id, or 0.
  uint32_t taskID = 0;
  const uint32_t code = schTableCall(aMsg, aDatabaseID, &aTableName, aLines, [&](TzbAbstractDatabase& aDatabase) {
    TzbAbstractTaskInfo* task = nullptr;
    uint32_t result = aCall(aDatabase, task);
    if (result == 0 && !task) result = zbErr::InvalidHandle;
    if (result == 0) taskID = task->RemoteID();
    return result;
  });
  if (code != 0) taskID = 0;
  if (code == 0 && aLogTaskID && schLogging()) schLogValue(schLogHex("TaskID", taskID));
  schReply(aMsg, code, &taskID, sizeof(taskID));
}

// ---------------------------------------------------------------------------
// Build and restructure

void TzbServerCommandHandler::nmDatabaseTableBuild(TzbDataMessage& aMsg) {
  uint32_t databaseID = 0;
  bool overwrite = false;
  int64_t scope = tsPersistent;
  std::string password, tableName;
  TzbDataDictionary dictionary;
  {
    TzbRequestReader reader(aMsg);
    databaseID = static_cast<uint32_t>(reader.ReadInteger());
    overwrite = reader.ReadBoolean();
    // The older layout carries neither scope nor password.
    if (IsIntegerNext(reader)) {
      scope = reader.ReadInt64();
      password = ReadPassword(reader);
    }
    tableName = reader.ReadString();
    dictionary.ReadFromReader(reader);
  }
  const uint32_t code = schTableCall(
      aMsg, databaseID, nullptr,
      [&] {
        return TLines{schLogLine("TableScope", TableScopeName(scope)), schLogBool("Overwrite", overwrite),
                      schLogLine("TableName", tableName)};
      },
      [&](TzbAbstractDatabase& aDatabase) {
        // Narrowed, a scope out of range would build another kind of table.
        if (const uint32_t refused = schCheckRange("table scope", scope, kTableScopeCount)) return refused;
        return aDatabase.TableBuild(overwrite, tableName, password, &dictionary, static_cast<TzbTableScope>(scope),
                                    aDatabase.ExplicitAllowSystem());
      });
  schReply(aMsg, code);
}

void TzbServerCommandHandler::nmDatabaseTableRestructure(TzbDataMessage& aMsg) {
  uint32_t databaseID = 0;
  std::string tableName;
  TzbDataDictionary dictionary;
  std::unique_ptr<TzbBaseTableMapperDescriptor> mapper;
  {
    TzbRequestReader reader(aMsg);
    databaseID = static_cast<uint32_t>(reader.ReadInteger());
    tableName = reader.ReadString();
    dictionary.ReadFromReader(reader);
    std::vector<std::string> fieldMap;
    reader.ReadListBegin();
    while (!reader.EndOfList()) fieldMap.push_back(reader.ReadString());
    reader.ReadListEnd();
    mapper = MapperFromFieldMap(fieldMap);
  }
  schTableTask(aMsg, databaseID, tableName, NoLines,
               [&](TzbAbstractDatabase& aDatabase, TzbAbstractTaskInfo*& aTask) {
                 return aDatabase.TableRestructure(tableName, std::string(), &dictionary, mapper.get(),
                                                   aDatabase.ExplicitAllowSystem(), aTask);
               },
               true);
}

void TzbServerCommandHandler::nmDatabaseTableRestructure2(TzbDataMessage& aMsg) {
  uint32_t databaseID = 0;
  std::string tableName, password;
  // The dictionary comes back in the client form, any referential-integrity
  // password empty; the engine keeps the stored one.
  TzbDataDictionary dictionary;
  std::unique_ptr<TzbBaseTableMapperDescriptor> mapper;
  {
    TzbRequestReader reader(aMsg);
    databaseID = static_cast<uint32_t>(reader.ReadInteger());
    tableName = reader.ReadString();
    password = ReadPassword(reader);
    dictionary.ReadFromReader(reader);
    mapper = TzbBaseTableMapperDescriptor::CreateFromReader(reader);
  }
  schTableTask(aMsg, databaseID, tableName, NoLines,
               [&](TzbAbstractDatabase& aDatabase, TzbAbstractTaskInfo*& aTask) {
                 return aDatabase.TableRestructure(tableName, password, &dictionary, mapper.get(),
                                                   aDatabase.ExplicitAllowSystem(), aTask);
               },
               true);
}

// ---------------------------------------------------------------------------
// Pack, rebuild index, recover, verify and backup: tasks

void TzbServerCommandHandler::nmDatabaseTablePack(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kTableSize)) return;
  const TzbFixedRecord rec(aMsg);
  const std::string tableName = rec.ShortString(4);
  schTableTask(aMsg, rec.U32(0), tableName, NoLines,
               [&](TzbAbstractDatabase& aDatabase, TzbAbstractTaskInfo*& aTask) {
                 return aDatabase.TablePack(tableName, std::string(), aTask);
               },
               true);
}

void TzbServerCommandHandler::nmDatabaseTablePack2(TzbDataMessage& aMsg) {
  uint32_t databaseID = 0;
  std::string tableName, password;
  {
    TzbRequestReader reader(aMsg);
    databaseID = static_cast<uint32_t>(reader.ReadInteger());
    tableName = reader.ReadString();
    password = ReadPassword(reader);
  }
  schTableTask(aMsg, databaseID, tableName, NoLines,
               [&](TzbAbstractDatabase& aDatabase, TzbAbstractTaskInfo*& aTask) {
                 return aDatabase.TablePack(tableName, password, aTask);
               },
               true);
}

void TzbServerCommandHandler::nmDatabaseTableRebuildIndex(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kIndexSize)) return;
  const TzbFixedRecord rec(aMsg);
  const std::string tableName = rec.ShortString(4);
  const std::string indexName = rec.ShortString(260);
  const int32_t indexID = rec.I32(516);
  schTableTask(
      aMsg, rec.U32(0), tableName,
      [&] { return TLines{schLogLine("IndexName", indexName), schLogInt("IndexID", indexID)}; },
      [&](TzbAbstractDatabase& aDatabase, TzbAbstractTaskInfo*& aTask) {
        return aDatabase.TableRebuildIndex(tableName, std::string(), indexName, indexID, aTask);
      },
      true);
}

void TzbServerCommandHandler::nmDatabaseTableRebuildIndex2(TzbDataMessage& aMsg) {
  uint32_t databaseID = 0;
  std::string tableName, password, indexName;
  int32_t indexID = 0;
  {
    TzbRequestReader reader(aMsg);
    databaseID = static_cast<uint32_t>(reader.ReadInteger());
    tableName = reader.ReadString();
    password = ReadPassword(reader);
    indexName = reader.ReadString();
    indexID = reader.ReadInteger();
  }
  schTableTask(
      aMsg, databaseID, tableName,
      [&] { return TLines{schLogLine("IndexName", indexName), schLogInt("IndexID", indexID)}; },
      [&](TzbAbstractDatabase& aDatabase, TzbAbstractTaskInfo*& aTask) {
        return aDatabase.TableRebuildIndex(tableName, password, indexName, indexID, aTask);
      },
      true);
}

void TzbServerCommandHandler::nmDatabaseTableRecover(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kTableSize)) return;
  const TzbFixedRecord rec(aMsg);
  const std::string tableName = rec.ShortString(4);
  // Refused once the database is found: only the form with a password is served.
  const uint32_t code = schTableCall(aMsg, rec.U32(0), &tableName, NoLines, [](TzbAbstractDatabase&) {
    return EzbBaseException::zbSetMessage(
        zbErr::NotSupported, "zbnmDatabaseTableRecover is not supported, use zbnmDatabaseTableRecover2 instead");
  });
  schReply(aMsg, code);
}

void TzbServerCommandHandler::nmDatabaseTableRecover2(TzbDataMessage& aMsg) {
  uint32_t databaseID = 0;
  std::string tableName, password;
  {
    TzbRequestReader reader(aMsg);
    databaseID = static_cast<uint32_t>(reader.ReadInteger());
    tableName = reader.ReadString();
    password = ReadPassword(reader);
  }
  schTableTask(aMsg, databaseID, tableName, NoLines,
               [&](TzbAbstractDatabase& aDatabase, TzbAbstractTaskInfo*& aTask) {
                 return aDatabase.TableRecover(tableName, password, aTask);
               },
               false);
}

void TzbServerCommandHandler::nmDatabaseTableVerifyChecksum(TzbDataMessage& aMsg) {
  uint32_t databaseID = 0;
  std::string tableName, password;
  bool raw = false, forceRecheck = false;
  {
    TzbRequestReader reader(aMsg);
    databaseID = static_cast<uint32_t>(reader.ReadInteger());
    tableName = reader.ReadString();
    password = ReadPassword(reader);
    raw = reader.ReadBoolean();
    forceRecheck = reader.ReadBoolean();
  }
  schTableTask(
      aMsg, databaseID, tableName,
      [&] { return TLines{schLogBool("Raw", raw), schLogBool("ForceRechk", forceRecheck)}; },
      [&](TzbAbstractDatabase& aDatabase, TzbAbstractTaskInfo*& aTask) {
        return aDatabase.TableVerifyChecksum(tableName, password, raw, forceRecheck, aTask);
      },
      false);
}

void TzbServerCommandHandler::nmDatabaseTableBackup(TzbDataMessage& aMsg) {
  uint32_t databaseID = 0, targetID = 0;
  std::string tableName, password;
  {
    TzbRequestReader reader(aMsg);
    databaseID = static_cast<uint32_t>(reader.ReadInteger());
    tableName = reader.ReadString();
    password = ReadPassword(reader);
    targetID = static_cast<uint32_t>(reader.ReadInteger());
  }
  schTableTask(
      aMsg, databaseID, tableName, [&] { return TLines{schLogHex("TrgDBaseID", targetID)}; },
      [&](TzbAbstractDatabase& aDatabase, TzbAbstractTaskInfo*& aTask) {
        // The target too must be a database of the caller's session.
        TzbServerObjectRef<TzbAbstractDatabase> target;
        if (const uint32_t code = schLookup(aMsg, targetID, target)) return code;
        return aDatabase.TableBackup(tableName, password, target.Get(), aTask);
      },
      true);
}

// ---------------------------------------------------------------------------
// Indices

void TzbServerCommandHandler::nmDatabaseTableAddIndex(TzbDataMessage& aMsg) {
  uint32_t databaseID = 0;
  std::string password, tableName;
  bool newDefault = false;
  std::unique_ptr<TzbIndexDescriptor> index;
  {
    TzbRequestReader reader(aMsg);
    // The older layout begins with the database's id: no password, no new default.
    if (IsStringNext(reader)) {
      password = ReadPassword(reader);
      newDefault = reader.ReadBoolean();
    }
    databaseID = static_cast<uint32_t>(reader.ReadInteger());
    tableName = reader.ReadString();
    index = TzbIndexDescriptor::CreateStandaloneFromReader(reader);
  }
  const uint32_t code = schTableCall(aMsg, databaseID, &tableName, NoLines, [&](TzbAbstractDatabase& aDatabase) {
    return aDatabase.TableAddIndex(tableName, password, index.get(), newDefault);
  });
  schReply(aMsg, code);
}

void TzbServerCommandHandler::nmDatabaseTableDropIndex(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kIndexSize)) return;
  const TzbFixedRecord rec(aMsg);
  const std::string tableName = rec.ShortString(4);
  const std::string indexName = rec.ShortString(260);
  const int32_t indexID = rec.I32(516);
  const uint32_t code = schTableCall(
      aMsg, rec.U32(0), &tableName,
      [&] { return TLines{schLogLine("IndexName", indexName), schLogInt("IndexID", indexID)}; },
      [&](TzbAbstractDatabase& aDatabase) {
        return aDatabase.TableDropIndex(tableName, std::string(), indexName, indexID);
      });
  schReply(aMsg, code);
}

void TzbServerCommandHandler::nmDatabaseTableDropIndex2(TzbDataMessage& aMsg) {
  uint32_t databaseID = 0;
  std::string tableName, password, indexName;
  int32_t indexID = 0;
  {
    TzbRequestReader reader(aMsg);
    databaseID = static_cast<uint32_t>(reader.ReadInteger());
    tableName = reader.ReadString();
    password = ReadPassword(reader);
    indexName = reader.ReadString();
    indexID = reader.ReadInteger();
  }
  const uint32_t code = schTableCall(
      aMsg, databaseID, &tableName,
      [&] { return TLines{schLogLine("IndexName", indexName), schLogInt("IndexID", indexID)}; },
      [&](TzbAbstractDatabase& aDatabase) {
        return aDatabase.TableDropIndex(tableName, password, indexName, indexID);
      });
  schReply(aMsg, code);
}

// ---------------------------------------------------------------------------
// Rename, delete, empty and password

void TzbServerCommandHandler::nmDatabaseTableRename(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kRenameSize)) return;
  const TzbFixedRecord rec(aMsg);
  const std::string oldName = rec.ShortString(4);
  const std::string newName = rec.ShortString(260);
  const uint32_t code = schTableCall(
      aMsg, rec.U32(0), nullptr,
      [&] { return TLines{schLogLine("OldName", oldName), schLogLine("NewName", newName)}; },
      [&](TzbAbstractDatabase& aDatabase) { return aDatabase.TableRename(oldName, newName, std::string()); });
  schReply(aMsg, code);
}

void TzbServerCommandHandler::nmDatabaseTableRename2(TzbDataMessage& aMsg) {
  uint32_t databaseID = 0;
  std::string oldName, newName, password;
  {
    TzbRequestReader reader(aMsg);
    databaseID = static_cast<uint32_t>(reader.ReadInteger());
    oldName = reader.ReadString();
    newName = reader.ReadString();
    password = ReadPassword(reader);
  }
  const uint32_t code = schTableCall(
      aMsg, databaseID, nullptr,
      [&] { return TLines{schLogLine("OldName", oldName), schLogLine("NewName", newName)}; },
      [&](TzbAbstractDatabase& aDatabase) { return aDatabase.TableRename(oldName, newName, password); });
  schReply(aMsg, code);
}

void TzbServerCommandHandler::nmDatabaseTableDelete(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kTableSize)) return;
  const TzbFixedRecord rec(aMsg);
  const std::string tableName = rec.ShortString(4);
  schReply(aMsg, schTableCall(aMsg, rec.U32(0), &tableName, NoLines, [&](TzbAbstractDatabase& aDatabase) {
             return aDatabase.TableDelete(tableName, std::string());
           }));
}

void TzbServerCommandHandler::nmDatabaseTableEmpty(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kTableSize)) return;
  const TzbFixedRecord rec(aMsg);
  const std::string tableName = rec.ShortString(4);
  schReply(aMsg, schTableCall(aMsg, rec.U32(0), &tableName, NoLines, [&](TzbAbstractDatabase& aDatabase) {
             return aDatabase.TableEmpty(tableName, std::string());
           }));
}

void TzbServerCommandHandler::nmDatabaseTableDelete2(TzbDataMessage& aMsg) {
  uint32_t databaseID = 0;
  std::string tableName, password;
  {
    TzbRequestReader reader(aMsg);
    databaseID = static_cast<uint32_t>(reader.ReadInteger());
    tableName = reader.ReadString();
    password = ReadPassword(reader);
  }
  schReply(aMsg, schTableCall(aMsg, databaseID, &tableName, NoLines, [&](TzbAbstractDatabase& aDatabase) {
             return aDatabase.TableDelete(tableName, password);
           }));
}

void TzbServerCommandHandler::nmDatabaseTableEmpty2(TzbDataMessage& aMsg) {
  uint32_t databaseID = 0;
  std::string tableName, password;
  {
    TzbRequestReader reader(aMsg);
    databaseID = static_cast<uint32_t>(reader.ReadInteger());
    tableName = reader.ReadString();
    password = ReadPassword(reader);
  }
  schReply(aMsg, schTableCall(aMsg, databaseID, &tableName, NoLines, [&](TzbAbstractDatabase& aDatabase) {
             return aDatabase.TableEmpty(tableName, password);
           }));
}

void TzbServerCommandHandler::nmDatabaseTableChangePassword(TzbDataMessage& aMsg) {
  uint32_t databaseID = 0;
  std::string tableName, oldPassword, newPassword;
  {
    TzbRequestReader reader(aMsg);
    databaseID = static_cast<uint32_t>(reader.ReadInteger());
    tableName = reader.ReadString();
    oldPassword = ReadPassword(reader);
    newPassword = ReadPassword(reader);
  }
  schReply(aMsg, schTableCall(aMsg, databaseID, &tableName, NoLines, [&](TzbAbstractDatabase& aDatabase) {
             return aDatabase.TableChangePassword(tableName, oldPassword, newPassword);
           }));
}

// ---------------------------------------------------------------------------
// Questions: exists, dictionary, list, auto-increment

void TzbServerCommandHandler::schTableExists(const TzbDataMessage& aMsg, uint32_t aDatabaseID,
                                             const std::string& aTableName, const std::string& aPassword,
                                             bool aUseAllowSystem) {
  bool exists = false;
  const uint32_t code = schTableCall(aMsg, aDatabaseID, &aTableName, NoLines, [&](TzbAbstractDatabase& aDatabase) {
    return aDatabase.TableExists(aTableName, aPassword, exists, aUseAllowSystem && aDatabase.ExplicitAllowSystem());
  });
  // Always one byte, 0 when the request failed.
  const uint8_t reply = code == 0 && exists ? 1 : 0;
  if (code == 0 && schLogging()) schLogValue(schLogBool("Exists", exists));
  schReply(aMsg, code, &reply, sizeof(reply));
}

void TzbServerCommandHandler::nmDatabaseTableExists(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kTableSize)) return;
  const TzbFixedRecord rec(aMsg);
  // The older form never reaches system tables.
  schTableExists(aMsg, rec.U32(0), rec.ShortString(4), std::string(), false);
}

void TzbServerCommandHandler::nmDatabaseTableExists2(TzbDataMessage& aMsg) {
  uint32_t databaseID = 0;
  std::string tableName, password;
  {
    TzbRequestReader reader(aMsg);
    databaseID = static_cast<uint32_t>(reader.ReadInteger());
    tableName = reader.ReadString();
    password = ReadPassword(reader);
  }
  schTableExists(aMsg, databaseID, tableName, password, true);
}

void TzbServerCommandHandler::schTableGetDictionary(const TzbDataMessage& aMsg, uint32_t aDatabaseID,
                                                    const std::string& aTableName, const std::string& aPassword) {
  TzbMemoryStream reply;
  const uint32_t code = schTableCall(aMsg, aDatabaseID, &aTableName, NoLines, [&](TzbAbstractDatabase& aDatabase) {
    uint32_t result;
    try {
      TzbDataDictionary dictionary;
      result = aDatabase.TableGetDictionary(aTableName, aPassword, &dictionary);
      if (result == 0) {
        // The client form: a referential-integrity password goes out empty.
        TzbAbstractSession* session = aDatabase.Session();
        dictionary.WriteToStream(reply, session ? session->ClientVersion() : zbVersionNumber, true);
      }
    } catch (...) {
      result = zbConvertException(std::current_exception(), schLogging() ? EventLog() : nullptr, &aDatabase,
                                  aDatabase.MinVersion());
    }
    return result;
  });
  // A failed request answers no data.
  if (code != 0) reply.Clear();
  schReply(aMsg, code, reply);
}

void TzbServerCommandHandler::nmDatabaseTableGetDictionary(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kTableSize)) return;
  const TzbFixedRecord rec(aMsg);
  schTableGetDictionary(aMsg, rec.U32(0), rec.ShortString(4), std::string());
}

void TzbServerCommandHandler::nmDatabaseTableGetDictionary2(TzbDataMessage& aMsg) {
  uint32_t databaseID = 0;
  std::string tableName, password;
  {
    TzbRequestReader reader(aMsg);
    databaseID = static_cast<uint32_t>(reader.ReadInteger());
    tableName = reader.ReadString();
    password = ReadPassword(reader);
  }
  schTableGetDictionary(aMsg, databaseID, tableName, password);
}

void TzbServerCommandHandler::nmDatabaseTableGetList(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kDatabaseSize)) return;
  TStringList tables;
  bool found = false;
  const uint32_t code = schTableCall(aMsg, TzbFixedRecord(aMsg).U32(0), nullptr, NoLines,
                                     [&](TzbAbstractDatabase& aDatabase) {
                                       found = true;
                                       return aDatabase.TableGetList(tables);
                                     });
  // The list goes out beside a failing operation's code too (what it had
  // put in), but not when the database was not found.
  TzbMemoryStream reply;
  if (found) {
    TzbWriter writer(reply);
    writer.WriteListBegin();
    for (int i = 0; i < tables.Count(); ++i) writer.WriteString(tables.Strings(i));
    writer.WriteListEnd();
    writer.FlushBuffer();
  }
  schReply(aMsg, code, reply);
}

void TzbServerCommandHandler::nmDatabaseTableAutoIncGet(TzbDataMessage& aMsg) {
  uint32_t databaseID = 0;
  std::string password, tableName;
  {
    TzbRequestReader reader(aMsg);
    // The older layout begins with the database's id and has no password.
    if (IsStringNext(reader)) password = ReadPassword(reader);
    databaseID = static_cast<uint32_t>(reader.ReadInteger());
    tableName = reader.ReadString();
  }
  uint32_t value = 0;
  const uint32_t code = schTableCall(
      aMsg, databaseID, &tableName, NoLines,
      [&](TzbAbstractDatabase& aDatabase) { return aDatabase.TableAutoIncGet(tableName, password, value); },
      "nmDatabaseTableAutoIncGet");
  // Always four bytes, 0 when the request failed.
  if (code != 0) value = 0;
  schReply(aMsg, code, &value, sizeof(value));
}

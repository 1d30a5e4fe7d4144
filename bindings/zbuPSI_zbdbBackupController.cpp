#include "bindings/zbuPSI_zbdbBackupController.h"

#include <exception>
#include <functional>
#include <string>

#include "client/zbTable.h"
#include "client/zbdb.h"
#include "client/zbdbBackupController.h"
#include "foundation/zbllException.h"
#include "platform/zbRtl.h"
#include "script/zbscrBridge.h"
#include "script/zbscrValues.h"
#include "bindings/zbscrStdDataSets.h"

namespace {

#define ZBB_E(...) +[]() -> TzbScriptEntry { return __VA_ARGS__; }
#define ZBB_H(...) +[]() -> TzbScriptEntry { return zbScriptHelper(__VA_ARGS__); }
#define ZBB_C(T) +[](TzbScriptClassImporter& aImporter) { return aImporter.Add<T>(#T); }

using A = TzbScriptAccess;
using RK = TzbBindingRun;
using C = TzbBackupController;

// The script forms of the two events whose native parameters differ: the
// error arrives as an Exception object, the password event has no table.
using TScriptReportError =
    std::function<void(C* aSender, const std::string& aTableName, TObject* aException, TzbErrorAction& aAction)>;
using TScriptGetPassword = std::function<void(C* aSender, std::u16string& aTablePassword)>;

// A script procedure set on the native event; reading the event gives the
// script's procedure back.
struct TReportErrorAdapter {
  TScriptReportError Script;
  void operator()(C* aSender, const std::string& aTableName, const std::exception& aError,
                  TzbErrorAction& aAction) const {
    TzbScriptExceptionObject e;
    if (const auto* native = dynamic_cast<const Exception*>(&aError)) {
      e.NativeClass = native->ClassName();
      e.Message = native->Message();
      if (const auto* coded = dynamic_cast<const IzbBaseException*>(&aError)) e.ErrorCode = coded->GetErrorCode();
    } else {
      e.NativeClass = "Exception";
      e.Message = aError.what();
    }
    Script(aSender, aTableName, &e, aAction);
  }
};

struct TGetPasswordAdapter {
  TScriptGetPassword Script;
  void operator()(C* aSender, const std::string&, std::string& aTablePassword) const {
    std::u16string password = zbUtf8ToUtf16(aTablePassword);
    Script(aSender, password);
    aTablePassword = zbUtf16ToUtf8(password);
  }
};

TScriptReportError ReadReportError(C* aSelf) {
  if (!aSelf->OnReportError) return {};
  if (const auto* a = aSelf->OnReportError.target<TReportErrorAdapter>()) return a->Script;
  // A native handler: the script's Exception object carries the message.
  TzbOnReportErrorEvent native = aSelf->OnReportError;
  return [native](C* aSender, const std::string& aTableName, TObject* aException, TzbErrorAction& aAction) {
    const auto* e = dynamic_cast<const TzbScriptExceptionObject*>(aException);
    native(aSender, aTableName, Exception(e ? e->Message : std::string()), aAction);
  };
}

void WriteReportError(C* aSelf, const TScriptReportError& aValue) {
  aSelf->OnReportError = aValue ? TzbOnReportErrorEvent(TReportErrorAdapter{aValue}) : TzbOnReportErrorEvent();
}

TScriptGetPassword ReadGetPassword(C* aSelf) {
  if (!aSelf->OnGetPasswordEvent) return {};
  if (const auto* a = aSelf->OnGetPasswordEvent.target<TGetPasswordAdapter>()) return a->Script;
  TzbOnGetPasswordEvent native = aSelf->OnGetPasswordEvent;
  return [native](C* aSender, std::u16string& aTablePassword) {
    std::string password = zbUtf16ToUtf8(aTablePassword);
    native(aSender, std::string(), password);
    aTablePassword = zbUtf8ToUtf16(password);
  };
}

void WriteGetPassword(C* aSelf, const TScriptGetPassword& aValue) {
  aSelf->OnGetPasswordEvent = aValue ? TzbOnGetPasswordEvent(TGetPasswordAdapter{aValue}) : TzbOnGetPasswordEvent();
}

TzbScriptSet BackupControllerOptionsOf(C* aSelf) { return zbScriptMaskToSet(aSelf->Options().Bits()); }
void SetOptions(C* aSelf, const TzbScriptSet& aValue) {
  aSelf->SetOptions(TzbbcOptions::FromBits(static_cast<uint8_t>(zbScriptSetToMask(aValue))));
}

constexpr TzbBindingRow kBackupControllerRows[] = {
    zbbType("TzbbcOption", "( bcoCloseInactiveOnSource, bcoCloseInactiveOnTarget )"),
    zbbType("TzbbcOptions", "set of TzbbcOption"),
    zbbType("TzbbcMode", "( bcmNone, bcmBackup, bcmRestore )"),
    zbbType("TzbErrorAction", "( eaFail, eaAbort, eaTryNext )"),
    zbbForward("TzbBackupController", ZBB_C(TzbBackupController)),
    zbbType("TzbOnTableNameEvent",
            "Procedure ( aSender : TzbBackupController; const aTableName : string; var aUseTable : Boolean)"),
    zbbType("TzbAfterTableOpenEvent", "Procedure ( aSender : TzbBackupController; aTable : TzbTable; aIsSource : Boolean)"),
    zbbType("TzbOnReportErrorEvent",
            "Procedure ( aSender : TzbBackupController; const aTableName : string; aException : TObject; var aAction : "
            "TzbErrorAction)"),
    zbbType("TzbOnTableProgressEvent", "Procedure ( aSender : TzbBackupController; aPercentDone : Integer)"),
    zbbType("TzbOnGetPasswordEvent", "Procedure ( aSender : TzbBackupController; var aTablePassword : UnicodeString)"),

    zbbClass("TzbBackupController", "TzbDataAccessStateComponent", ZBB_C(TzbBackupController)),
    zbbMethod("Backup", "Procedure Backup", RK::Method, ZBB_E(zbScriptMethod(&C::Backup))),
    zbbMethod("Restore", "Procedure Restore", RK::Method, ZBB_E(zbScriptMethod(&C::Restore))),
    zbbProp("Mode", "TzbbcMode", A::ReadOnly, ZBB_E(zbScriptMethod(&C::Mode)), nullptr),
    zbbProp("ProcessedNoError", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&C::ProcessedNoError)), nullptr),
    zbbProp("CurrentAction", "String", A::ReadOnly, ZBB_H([](C* aSelf) { return aSelf->CurrentAction(); }), nullptr),
    zbbProp("OriginalDatabase", "TzbDatabase", A::ReadWrite, ZBB_E(zbScriptMethod(&C::OriginalDatabase)), ZBB_E(zbScriptMethod(&C::SetOriginalDatabase))),
    zbbProp("CloneDatabase", "TzbDatabase", A::ReadWrite, ZBB_E(zbScriptMethod(&C::CloneDatabase)), ZBB_E(zbScriptMethod(&C::SetCloneDatabase))),
    zbbProp("BatchSize", "TzbWord32", A::ReadWrite, ZBB_E(zbScriptMethod(&C::BatchSize)), ZBB_E(zbScriptMethod(&C::SetBatchSize))),
    zbbProp("MaxTransSizeMB", "TzbWord32", A::ReadWrite, ZBB_E(zbScriptMethod(&C::MaxTransSizeMB)), ZBB_E(zbScriptMethod(&C::SetMaxTransSizeMB))),
    zbbProp("OnIncludeTable", "TzbOnTableNameEvent", A::ReadWrite, ZBB_E(zbScriptFieldRead(&C::OnIncludeTable)), ZBB_E(zbScriptFieldWrite(&C::OnIncludeTable))),
    zbbProp("OnOverwriteTable", "TzbOnTableNameEvent", A::ReadWrite, ZBB_E(zbScriptFieldRead(&C::OnOverwriteTable)), ZBB_E(zbScriptFieldWrite(&C::OnOverwriteTable))),
    zbbProp("OnAfterTableOpen", "TzbAfterTableOpenEvent", A::ReadWrite, ZBB_E(zbScriptFieldRead(&C::OnAfterTableOpen)), ZBB_E(zbScriptFieldWrite(&C::OnAfterTableOpen))),
    zbbProp("OnTableProgress", "TzbOnTableProgressEvent", A::ReadWrite, ZBB_E(zbScriptFieldRead(&C::OnTableProgress)), ZBB_E(zbScriptFieldWrite(&C::OnTableProgress))),
    zbbProp("OnReportError", "TzbOnReportErrorEvent", A::ReadWrite, ZBB_H(&ReadReportError), ZBB_H(&WriteReportError)),
    zbbProp("KeepIndexes", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&C::KeepIndexes)), ZBB_E(zbScriptMethod(&C::SetKeepIndexes))),
    zbbProp("OnGetPasswordEvent", "TzbOnGetPasswordEvent", A::ReadWrite, ZBB_H(&ReadGetPassword), ZBB_H(&WriteGetPassword)),
    zbbProp("EncryptionEngine", "string", A::ReadWrite, ZBB_H([](C* aSelf) { return aSelf->EncryptionEngine(); }), ZBB_E(zbScriptMethod(&C::SetEncryptionEngine))),
    zbbProp("BackupPassword", "UnicodeString", A::ReadWrite, ZBB_H([](C* aSelf) { return aSelf->BackupPassword(); }), ZBB_E(zbScriptMethod(&C::SetBackupPassword))),
    zbbProp("Options", "TzbbcOptions", A::ReadWrite, ZBB_H(&BackupControllerOptionsOf), ZBB_H(&SetOptions)),
    zbbDropped(zbbProp("SourceThreadPriority", "TzbThreadPriority", A::ReadWrite, nullptr, nullptr)),
    zbbDropped(zbbProp("TargetThreadPriority", "TzbThreadPriority", A::ReadWrite, nullptr, nullptr)),
    zbbProp("SkippedTablesCount", "Integer", A::ReadWrite, ZBB_E(zbScriptMethod(&C::SkippedTablesCount)), ZBB_E(zbScriptMethod(&C::SetSkippedTablesCount))),

    zbbConstStr("rsCopyingDictionaries", "Copying data dictionary ..."),
    zbbConstStr("rsCopyingRecords", "Copying records..."),
    zbbConstStr("rsRebuildingIndexes", "Rebuilding Table Indexes..."),
};

#undef ZBB_E
#undef ZBB_H
#undef ZBB_C

}  // namespace

const TzbBindingUnit kzbuPSI_zbdbBackupControllerUnit{"zbuPSI_zbdbBackupController", kBackupControllerRows};

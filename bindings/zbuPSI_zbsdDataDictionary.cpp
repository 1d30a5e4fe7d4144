#include "bindings/zbuPSI_zbsdDataDictionary.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dictionary/zbsdCustomDescsDescriptor.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdDictionaryItem.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "dictionary/zbsdValidationEngine.h"
#include "platform/zbCodePage.h"
#include "platform/zbStream.h"
#include "platform/zbStringList.h"
#include "script/zbscrBridge.h"

const char* const zbDescriptorCountText = "The count of a descriptor list cannot be set; add or remove items instead";

namespace {

#define ZBB_E(...) +[]() -> TzbScriptEntry { return __VA_ARGS__; }
#define ZBB_C(T) +[](TzbScriptClassImporter& aImporter) { return aImporter.Add<T>(#T); }
#define ZBB_X(T) +[](TzbScriptClassImporter& aImporter) { return aImporter.AddException<T>(#T); }
// Read and write helpers of a member pair X() and SetX(v).
#define ZBB_R(C, Expr) ZBB_E(zbScriptHelper([](C* s) { return Expr; }))
#define ZBB_W(C, T, Stmt) ZBB_E(zbScriptHelper([](C* s, T v) { Stmt; }))
#define ZBB_M(C, M) ZBB_E(zbScriptMethod(&C::M))
// A count: reads the list's number of items; a write must name that number.
#define ZBB_COUNT(C, Getter)                                                                            \
  zbbProp(#Getter, "Integer", A::ReadWrite, ZBB_R(C, s->Getter()),                                    \
          ZBB_W(C, int32_t, if (v != s->Getter()) throw EzbBaseDictionaryException(zbDescriptorCountText)))
// A layout value the field takes when it is made.
#define ZBB_FIXED(Name) ZBB_E(Refused("TzbFieldDescriptor." Name " is set when the field is made"))

// Scripts know a mapped-key exception class, which no descriptor raises.
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbMappedKeyDescriptorException, EzbBaseKeyDescriptorException);

using A = TzbScriptAccess;
using RK = TzbBindingRun;
using TItem = TzbDictionaryItem;

template <class T>
T& Ref(T* aObject) {
  if (!aObject) zbScriptRaise(TzbScriptRunMsg::NilObject);
  return *aObject;
}

TzbScriptEntry Refused(const char* aWhat) {
  TzbScriptEntry e;
  e.Fn = [aWhat](TzbScriptCall&) { zbScriptRaise(TzbScriptRunMsg::NoBinding, aWhat); };
  return e;
}

// The 8-bit section name as the script's text.
std::u16string Section(const std::string& aName) {
  std::u16string out;
  if (!zbCodePageToUtf16(zbGetAnsiCodePage(), aName, out)) out.assign(aName.begin(), aName.end());
  return out;
}

TzbScriptSet ApplyAtToScript(TzbApplyAtSet aValue) {
  TzbScriptSet s;
  if (aValue.Contains(aaServer)) s.set(aaServer);
  if (aValue.Contains(aaClient)) s.set(aaClient);
  return s;
}
TzbApplyAtSet ApplyAtFromScript(const TzbScriptSet& aValue) {
  TzbApplyAtSet out;
  if (aValue.test(aaServer)) out.Include(aaServer);
  if (aValue.test(aaClient)) out.Include(aaClient);
  return out;
}

// The script's iterator takes the cookie as a number.
using TScriptIterator = std::function<TzbIteratorResult(TItem*, uint32_t)>;
TzbIteratorResult IterateReferencing(TItem* aSelf, TScriptIterator aIterator, uint32_t aCookie, TItem* aItem,
                                     bool aRecursive) {
  if (!aIterator) zbScriptRaise(TzbScriptRunMsg::NilObject);
  return aSelf->IterateReferencing(
      [&](TItem* aReferencing, void* aRaw) {
        return aIterator(aReferencing, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(aRaw)));
      },
      reinterpret_cast<void*>(static_cast<uintptr_t>(aCookie)), aItem, aRecursive);
}

TStringList* CustomStringsRead(TItem* aSelf) {
  if (!aSelf->GetHasCustomStrings()) return nullptr;
  return const_cast<TStringList*>(&aSelf->GetCustomStrings());
}

// A constructor of a class whose objects only the dictionary makes.
#define ZBB_ABSTRACT(T) ZBB_E(Refused(#T ".Create"))

constexpr TzbBindingRow kDataDictionaryRows[] = {
    // Forward classes: the exception classes, then the three the first
    // declarations name.
    zbbForward("EzbBaseDictionaryException", ZBB_X(EzbBaseDictionaryException)),
    zbbForward("EzbDictionaryItemException", ZBB_X(EzbDictionaryItemException)),
    zbbForward("EzbFileDescriptorException", ZBB_X(EzbFileDescriptorException)),
    zbbForward("EzbFilesDescriptorException", ZBB_X(EzbFilesDescriptorException)),
    zbbForward("EzbLocaleDescriptorException", ZBB_X(EzbLocaleDescriptorException)),
    zbbForward("EzbBaseIndicesDescriptorException", ZBB_X(EzbBaseIndicesDescriptorException)),
    zbbForward("EzbMainIndicesDescriptorException", ZBB_X(EzbMainIndicesDescriptorException)),
    zbbForward("EzbFieldsDescriptorException", ZBB_X(EzbFieldsDescriptorException)),
    zbbForward("EzbBaseDefaultValueDescriptorException", ZBB_X(EzbBaseDefaultValueDescriptorException)),
    zbbForward("EzbConstDefaultValueDescriptorException", ZBB_X(EzbConstDefaultValueDescriptorException)),
    zbbForward("EzbBaseFieldValidationDescriptorException", ZBB_X(EzbBaseFieldValidationDescriptorException)),
    zbbForward("EzbMinMaxValidationDescriptorException", ZBB_X(EzbMinMaxValidationDescriptorException)),
    zbbForward("EzbNoChangeValidationDescriptorException", ZBB_X(EzbNoChangeValidationDescriptorException)),
    zbbForward("EzbSqlCheckValidationDescriptorException", ZBB_X(EzbSqlCheckValidationDescriptorException)),
    zbbForward("EzbFieldValidationsDescriptorException", ZBB_X(EzbFieldValidationsDescriptorException)),
    zbbForward("EzbLocaleizedDictionaryItemException", ZBB_X(EzbLocaleizedDictionaryItemException)),
    zbbForward("EzbFieldDescriptorException", ZBB_X(EzbFieldDescriptorException)),
    zbbForward("EzbKeyFieldDescriptorException", ZBB_X(EzbKeyFieldDescriptorException)),
    zbbForward("EzbTextKeyFieldDescriptorException", ZBB_X(EzbTextKeyFieldDescriptorException)),
    zbbForward("EzbExtTextKeyFieldDescriptorException", ZBB_X(EzbExtTextKeyFieldDescriptorException)),
    zbbForward("EzbBaseKeyDescriptorException", ZBB_X(EzbBaseKeyDescriptorException)),
    zbbForward("EzbRefKeyDescriptorException", ZBB_X(EzbRefKeyDescriptorException)),
    zbbForward("EzbMappedKeyDescriptorException", ZBB_X(EzbMappedKeyDescriptorException)),
    zbbForward("EzbCompKeyDescriptorException", ZBB_X(EzbCompKeyDescriptorException)),
    zbbForward("EzbNoNullCompKeyDescriptorException", ZBB_X(EzbNoNullCompKeyDescriptorException)),
    zbbForward("EzbIndexDescriptorException", ZBB_X(EzbIndexDescriptorException)),
    zbbForward("EzbBaseBlockHeapDescriptorException", ZBB_X(EzbBaseBlockHeapDescriptorException)),
    zbbForward("EzbBaseHeapDescriptorException", ZBB_X(EzbBaseHeapDescriptorException)),
    zbbForward("EzbBaseRecordDescriptorException", ZBB_X(EzbBaseRecordDescriptorException)),
    zbbForward("EzbHeapRecordDescriptorException", ZBB_X(EzbHeapRecordDescriptorException)),
    zbbForward("EzbBaseRecordCompressionDescriptorException", ZBB_X(EzbBaseRecordCompressionDescriptorException)),
    zbbForward("EzbBaseBlobDescriptorException", ZBB_X(EzbBaseBlobDescriptorException)),
    zbbForward("EzbHeapBlobDescriptorException", ZBB_X(EzbHeapBlobDescriptorException)),
    zbbForward("EzbBaseAutoIncDescriptorException", ZBB_X(EzbBaseAutoIncDescriptorException)),
    zbbForward("EzbAdvAutoIncDescriptorException", ZBB_X(EzbAdvAutoIncDescriptorException)),
    zbbForward("EzbBaseStreamDescriptorException", ZBB_X(EzbBaseStreamDescriptorException)),
    zbbForward("EzbBaseCustomDescriptorException", ZBB_X(EzbBaseCustomDescriptorException)),
    zbbForward("EzbCustomDescsDescriptorException", ZBB_X(EzbCustomDescsDescriptorException)),
    zbbForward("EzbTablesDescriptorException", ZBB_X(EzbTablesDescriptorException)),
    zbbForward("EzbBaseTableDescriptorException", ZBB_X(EzbBaseTableDescriptorException)),
    zbbForward("EzbNestedTableDescriptorException", ZBB_X(EzbNestedTableDescriptorException)),
    zbbForward("EzbDataDictionaryException", ZBB_X(EzbDataDictionaryException)),
    zbbForward("TzbDataDictionary", ZBB_C(TzbDataDictionary)),
    zbbForward("TzbBaseTableDescriptor", ZBB_C(TzbBaseTableDescriptor)),
    zbbForward("TzbDictionaryItem", ZBB_C(TzbDictionaryItem)),

    zbbType("TzbIteratorResult", "( irContinue, irStop )"),
    zbbType("TzbDictionaryItemIterator",
            "Function ( aItem : TzbDictionaryItem; aCookie : TzbWord32) : TzbIteratorResult"),

    zbbClass("TzbDictionaryItem", "TzbBaseRegisterableDescriptor", ZBB_C(TzbDictionaryItem)),
    zbbDropped(zbbMethod("FindParentOfType", "Function FindParentOfType( aType : TPersistentClass; out aParent) : Boolean", RK::Method)),
    zbbDropped(zbbMethod("FindRelatedDescriptorOfType", "Function FindRelatedDescriptorOfType( aType : TzbDictionaryItemClass; out aDescriptor, aFrom : TzbDictionaryItem) : Boolean", RK::VirtualMethod)),
    zbbDropped(zbbMethod("GetParentOfType", "Function GetParentOfType( aType : TPersistentClass) : TPersistent", RK::Method)),
    zbbDropped(zbbMethod("GetRelatedDescriptorOfType", "Function GetRelatedDescriptorOfType( aType : TzbDictionaryItemClass) : TzbDictionaryItem", RK::Method)),
    zbbDropped(zbbMethod("SaveToWriter", "Procedure SaveToWriter( aWriter : TzbWriter; aClientVersion : Integer)", RK::VirtualMethod)),
    zbbDropped(zbbMethod("LoadFromReader", "Procedure LoadFromReader( aReader : TzbReader)", RK::VirtualMethod)),
    zbbDropped(zbbMethod("FindDescriptorClass", "Function FindDescriptorClass( const aName : string) : TzbDictionaryItemClass", RK::Method)),
    zbbMethod("CheckValid", "Procedure CheckValid", RK::VirtualMethod,
              ZBB_E(zbScriptHelper([](TItem* s) { s->CheckValid(false); }))),
    zbbMethod("IsEqual", "Function IsEqual( aDictionaryItem : TzbDictionaryItem) : Boolean", RK::VirtualMethod,
              ZBB_E(zbScriptHelper([](TItem* s, TItem* aItem) { return s->IsEqual(aItem); }))),
    zbbMethod("References", "Function References( aDictionaryItem : TzbDictionaryItem) : Boolean", RK::VirtualMethod,
              ZBB_E(zbScriptHelper([](TItem* s, TItem* aItem) { return s->References(aItem); }))),
    zbbMethod("IterateReferencing", "Function IterateReferencing( aIterator : TzbDictionaryItemIterator; aCookie : TzbWord32; aItem : TzbDictionaryItem; aRecursive : Boolean) : TzbIteratorResult",
              RK::Method, ZBB_E(zbScriptHelper(&IterateReferencing))),
    zbbProp("CustomStrings", "TStrings", A::ReadWrite, ZBB_E(zbScriptHelper(&CustomStringsRead)),
            ZBB_W(TItem, TStringList*, s->SetCustomStrings(v))),
    zbbProp("HasCustomStrings", "Boolean", A::ReadOnly, ZBB_R(TItem, s->GetHasCustomStrings()), nullptr),
    zbbProp("ID", "Integer", A::ReadOnly, ZBB_R(TItem, s->ID()), nullptr),
    zbbProp("ConstraintName", "string", A::ReadWrite, ZBB_R(TItem, s->ConstraintName()),
            ZBB_W(TItem, std::string, s->SetConstraintName(v))),

    zbbType("Tzb1xFileType", "( ftBaseFile, ftIndexFile, ftBlobFile )"),

    zbbClass("TzbFileDescriptor", "TzbDictionaryItem", ZBB_C(TzbFileDescriptor)),
    zbbProp("Extension", "string", A::ReadOnly, ZBB_R(TzbFileDescriptor, s->Extension()), nullptr),
    zbbProp("Desc", "string", A::ReadWrite, ZBB_R(TzbFileDescriptor, s->Desc()),
            ZBB_W(TzbFileDescriptor, std::string, s->SetDesc(v))),
    zbbProp("BlockSize", "TzbBlockSize", A::ReadWrite, ZBB_R(TzbFileDescriptor, s->BlockSize()),
            ZBB_W(TzbFileDescriptor, TzbBlockSize, s->SetBlockSize(v))),
    zbbProp("BlockSizeBytes", "TzbWord32", A::ReadWrite, ZBB_R(TzbFileDescriptor, s->GetBlockSizeBytes()),
            ZBB_W(TzbFileDescriptor, uint32_t, s->SetBlockSizeBytes(v))),
    zbbProp("UsableBlockSize", "TzbWord32", A::ReadOnly, ZBB_R(TzbFileDescriptor, s->GetUsableBlockSize()), nullptr),
    zbbDropped(zbbProp("InitialSize", "TzbGrowSize", A::ReadWrite, nullptr, nullptr)),
    zbbDropped(zbbProp("GrowSize", "TzbGrowSize", A::ReadWrite, nullptr, nullptr)),
    zbbProp("Number", "Integer", A::ReadOnly, ZBB_R(TzbFileDescriptor, s->Number()), nullptr),

    zbbForward("TzbFilesDescriptor", ZBB_C(TzbFilesDescriptor)),
    zbbClass("TzbFilesDescriptor", "TzbDictionaryItem", ZBB_C(TzbFilesDescriptor)),
    zbbMethod("Create", "Constructor Create( aParent : TPersistent)", RK::VirtualConstructor,
              ZBB_E(zbScriptVirtualConstructor<TzbFilesDescriptor, TPersistent*>())),
    zbbDropped(zbbMethod("AddFile", "Function AddFile( const aExtension : string; aBlockSize : TzbBlockSize; const aDesc : string; aClass : TzbFileDescriptorClass) : TzbFileDescriptor", RK::Method)),
    zbbDropped(zbbMethod("InsertFileAt", "Function InsertFileAt( aInx : Integer; const aExtension : string; aBlockSize : TzbBlockSize; const aDesc : string; aClass : TzbFileDescriptorClass) : TzbFileDescriptor", RK::Method)),
    zbbMethod("MoveFile", "Procedure MoveFile( aFrom : Integer; aTo : Integer)", RK::Method, ZBB_M(TzbFilesDescriptor, MoveFile)),
    zbbMethod("RenameFile2", "Procedure RenameFile2( aInx : Integer; aNewExtension : string);", RK::Method,
              ZBB_E(zbScriptHelper([](TzbFilesDescriptor* s, int32_t aInx, const std::string& aExt) { s->RenameFile(aInx, aExt); }))),
    zbbMethod("RenameFile3", "Procedure RenameFile3( aOldExtension : string; aNewExtension : string);", RK::Method,
              ZBB_E(zbScriptHelper([](TzbFilesDescriptor* s, const std::string& aOld, const std::string& aNew) { s->RenameFile(aOld, aNew); }))),
    zbbMethod("RemoveFile", "Procedure RemoveFile( aInx : Integer)", RK::Method, ZBB_M(TzbFilesDescriptor, RemoveFile)),
    zbbMethod("Clear", "Procedure Clear( aNotify : Boolean)", RK::VirtualMethod, ZBB_M(TzbFilesDescriptor, Clear)),
    zbbMethod("GetFileFromExt", "Function GetFileFromExt( const aFileExt : string) : Integer", RK::Method,
              ZBB_M(TzbFilesDescriptor, GetFileFromExt)),
    zbbDropped(zbbProp("FileDescriptor", "array of TzbFileDescriptor", A::ReadWrite, nullptr, nullptr)),
    ZBB_COUNT(TzbFilesDescriptor, FileCount),

    zbbClass("TzbLocaleDescriptor", "TzbDictionaryItem", ZBB_C(TzbLocaleDescriptor)),
    zbbMethod("Create2", "Constructor Create2( aParent : TPersistent);", RK::Constructor,
              ZBB_E(zbScriptConstructor<TzbLocaleDescriptor, TPersistent*>())),
    zbbDropped(zbbProp("Locale", "LCID", A::ReadWrite, nullptr, nullptr)),
    zbbProp("Flags", "Cardinal", A::ReadWrite, ZBB_R(TzbLocaleDescriptor, s->GetFlags()),
            ZBB_W(TzbLocaleDescriptor, uint32_t, s->SetFlags(v))),
    zbbProp("IgnoreKanaType", "Boolean", A::ReadWrite, ZBB_R(TzbLocaleDescriptor, s->IgnoreKanaType()),
            ZBB_W(TzbLocaleDescriptor, bool, s->SetIgnoreKanaType(v))),
    zbbProp("IgnoreNonSpace", "Boolean", A::ReadWrite, ZBB_R(TzbLocaleDescriptor, s->IgnoreNonSpace()),
            ZBB_W(TzbLocaleDescriptor, bool, s->SetIgnoreNonSpace(v))),
    zbbProp("IgnoreSymbols", "Boolean", A::ReadWrite, ZBB_R(TzbLocaleDescriptor, s->IgnoreSymbols()),
            ZBB_W(TzbLocaleDescriptor, bool, s->SetIgnoreSymbols(v))),
    zbbProp("IgnoreWidth", "Boolean", A::ReadWrite, ZBB_R(TzbLocaleDescriptor, s->IgnoreWidth()),
            ZBB_W(TzbLocaleDescriptor, bool, s->SetIgnoreWidth(v))),
    zbbProp("UseStringSort", "Boolean", A::ReadWrite, ZBB_R(TzbLocaleDescriptor, s->UseStringSort()),
            ZBB_W(TzbLocaleDescriptor, bool, s->SetUseStringSort(v))),
    zbbProp("OverrideStorageCodepage", "Word", A::ReadWrite, ZBB_R(TzbLocaleDescriptor, s->OverrideStorageCodepage()),
            ZBB_W(TzbLocaleDescriptor, uint16_t, s->SetOverrideStorageCodepage(v))),
    zbbProp("StorageCodepage", "Word", A::ReadOnly, ZBB_R(TzbLocaleDescriptor, s->GetStorageCodepage()), nullptr),
    zbbProp("CompareCodepage", "Word", A::ReadOnly, ZBB_R(TzbLocaleDescriptor, s->GetCompareCodepage()), nullptr),
    zbbProp("IsDefaultStringLiteralLocale", "Boolean", A::ReadWrite,
            ZBB_R(TzbLocaleDescriptor, s->IsDefaultStringLiteralLocale()),
            ZBB_W(TzbLocaleDescriptor, bool, s->SetIsDefaultStringLiteralLocale(v))),

    zbbForward("TzbFieldDescriptor", ZBB_C(TzbFieldDescriptor)),
    zbbForward("TzbLocalizedDictionaryItem", ZBB_C(TzbLocalizedDictionaryItem)),
    zbbClass("TzbLocalizedDictionaryItem", "TzbDictionaryItem", ZBB_C(TzbLocalizedDictionaryItem)),
    zbbDropped(zbbMethod("AddLocaleDescriptor", "Function AddLocaleDescriptor( aLocaleClass : TzbLocaleDescriptorClass) : TzbLocaleDescriptor", RK::Method)),
    zbbMethod("RemoveLocaleDescriptor", "Procedure RemoveLocaleDescriptor", RK::Method,
              ZBB_M(TzbLocalizedDictionaryItem, RemoveLocaleDescriptor)),
    zbbProp("LocaleDescriptor", "TzbLocaleDescriptor", A::ReadOnly, ZBB_R(TzbLocalizedDictionaryItem, s->LocaleDescriptor()), nullptr),
    zbbProp("UsedLocaleDescriptor", "TzbLocaleDescriptor", A::ReadOnly,
            ZBB_R(TzbLocalizedDictionaryItem, s->GetUsedLocaleDescriptor()), nullptr),
    zbbProp("UsedStorageCodePage", "Word", A::ReadOnly, ZBB_R(TzbLocalizedDictionaryItem, s->UsedStorageCodePage()), nullptr),

    zbbType("TzbApplyAt", "( aaServer, aaClient )"),
    zbbType("TzbApplyAtSet", "set of TzbApplyAt"),

    zbbClass("TzbBaseDefaultValueDescriptor", "TzbDictionaryItem", ZBB_C(TzbBaseDefaultValueDescriptor)),
    zbbDropped(zbbProp("CachedEngineClass", "TClass", A::ReadWrite, nullptr, nullptr)),
    zbbProp("ApplyOnInsert", "Boolean", A::ReadWrite, ZBB_R(TzbBaseDefaultValueDescriptor, s->ApplyOnInsert()),
            ZBB_W(TzbBaseDefaultValueDescriptor, bool, s->SetApplyOnInsert(v))),
    zbbProp("ApplyOnModify", "Boolean", A::ReadWrite, ZBB_R(TzbBaseDefaultValueDescriptor, s->ApplyOnModify()),
            ZBB_W(TzbBaseDefaultValueDescriptor, bool, s->SetApplyOnModify(v))),
    zbbProp("OverwriteNonNull", "Boolean", A::ReadWrite, ZBB_R(TzbBaseDefaultValueDescriptor, s->OverwriteNonNull()),
            ZBB_W(TzbBaseDefaultValueDescriptor, bool, s->SetOverwriteNonNull(v))),
    zbbProp("ApplyAt", "TzbApplyAtSet", A::ReadWrite, ZBB_R(TzbBaseDefaultValueDescriptor, ApplyAtToScript(s->ApplyAt())),
            ZBB_W(TzbBaseDefaultValueDescriptor, TzbScriptSet, s->SetApplyAt(ApplyAtFromScript(v)))),

    zbbClass("TzbConstDefaultValueDescriptor", "TzbBaseDefaultValueDescriptor", ZBB_C(TzbConstDefaultValueDescriptor)),
    zbbProp("cdvDefaultValue", "TzbDynByteArray", A::ReadWrite, ZBB_R(TzbConstDefaultValueDescriptor, s->DefaultValue()),
            ZBB_E(Refused("TzbConstDefaultValueDescriptor.cdvDefaultValue follows the field's value"))),
    zbbDropped(zbbProp("AsVariant", "OleVariant", A::ReadWrite, nullptr, nullptr)),
    zbbClass("TzbCurrentDateTimeDefaultValueDescriptor", "TzbBaseDefaultValueDescriptor", ZBB_C(TzbCurrentDateTimeDefaultValueDescriptor)),
    zbbClass("TzbCurrentUserDefaultValueDescriptor", "TzbBaseDefaultValueDescriptor", ZBB_C(TzbCurrentUserDefaultValueDescriptor)),
    zbbClass("TzbAutoGuidDefaultValueDescriptor", "TzbBaseDefaultValueDescriptor", ZBB_C(TzbAutoGuidDefaultValueDescriptor)),
    zbbClass("TzbEmptyDefaultValueDescriptor", "TzbBaseDefaultValueDescriptor", ZBB_C(TzbEmptyDefaultValueDescriptor)),

    zbbClass("TzbBaseFieldValidationDescriptor", "TzbDictionaryItem", ZBB_C(TzbBaseFieldValidationDescriptor)),
    zbbProp("ApplyAt", "TzbApplyAtSet", A::ReadWrite, ZBB_R(TzbBaseFieldValidationDescriptor, ApplyAtToScript(s->GetApplyAt())),
            ZBB_W(TzbBaseFieldValidationDescriptor, TzbScriptSet, s->SetApplyAt(ApplyAtFromScript(v)))),
    zbbProp("Name", "string", A::ReadOnly, ZBB_R(TzbBaseFieldValidationDescriptor, s->Name()), nullptr),

    zbbForward("TzbKeyFieldDescriptor", ZBB_C(TzbKeyFieldDescriptor)),
    zbbClass("TzbMinMaxValidationDescriptor", "TzbBaseFieldValidationDescriptor", ZBB_C(TzbMinMaxValidationDescriptor)),
    zbbDropped(zbbMethod("AddKeyField", "Function AddKeyField( aClass : TzbKeyFieldDescriptorClass) : TzbKeyFieldDescriptor", RK::Method)),
    zbbMethod("RemoveKeyField", "Procedure RemoveKeyField", RK::Method, ZBB_M(TzbMinMaxValidationDescriptor, RemoveKeyField)),
    zbbProp("KeyField", "TzbKeyFieldDescriptor", A::ReadOnly, ZBB_R(TzbMinMaxValidationDescriptor, s->KeyField()), nullptr),
    zbbDropped(zbbProp("MinAsVariant", "OleVariant", A::ReadWrite, nullptr, nullptr)),
    zbbDropped(zbbProp("MaxAsVariant", "OleVariant", A::ReadWrite, nullptr, nullptr)),
    zbbProp("Min", "TzbDynByteArray", A::ReadOnly, ZBB_R(TzbMinMaxValidationDescriptor, s->Min()), nullptr),
    zbbProp("Max", "TzbDynByteArray", A::ReadOnly, ZBB_R(TzbMinMaxValidationDescriptor, s->Max()), nullptr),

    zbbClass("TzbNoChangeValidationDescriptor", "TzbBaseFieldValidationDescriptor", ZBB_C(TzbNoChangeValidationDescriptor)),
    zbbDropped(zbbMethod("AddKeyField", "Function AddKeyField( aClass : TzbKeyFieldDescriptorClass) : TzbKeyFieldDescriptor", RK::Method)),
    zbbMethod("RemoveKeyField", "Procedure RemoveKeyField", RK::Method, ZBB_M(TzbNoChangeValidationDescriptor, RemoveKeyField)),
    zbbProp("KeyField", "TzbKeyFieldDescriptor", A::ReadOnly, ZBB_R(TzbNoChangeValidationDescriptor, s->KeyField()), nullptr),

    zbbForward("TzbBaseFieldsValidationDescriptor", ZBB_C(TzbBaseFieldsValidationDescriptor)),
    zbbClass("TzbSqlCheckValidationDescriptor", "TzbBaseFieldsValidationDescriptor", ZBB_C(TzbSqlCheckValidationDescriptor)),
    zbbProp("Constraint", "WideString", A::ReadWrite, ZBB_R(TzbSqlCheckValidationDescriptor, s->Constraint()),
            ZBB_W(TzbSqlCheckValidationDescriptor, std::u16string, s->SetConstraint(v))),
    zbbProp("ErrorMessage", "string", A::ReadWrite, ZBB_R(TzbSqlCheckValidationDescriptor, s->ErrorMessage()),
            ZBB_W(TzbSqlCheckValidationDescriptor, std::string, s->SetErrorMessage(v))),

    zbbClass("TzbFieldValidationsDescriptor", "TzbDictionaryItem", ZBB_C(TzbFieldValidationsDescriptor)),
    zbbMethod("Create", "Constructor Create( aParent : TPersistent)", RK::VirtualConstructor,
              ZBB_E(zbScriptVirtualConstructor<TzbFieldValidationsDescriptor, TPersistent*>())),
    zbbDropped(zbbMethod("AddValidation", "Function AddValidation( const aName : string; aClass : TzbBaseFieldValidationDescriptorClass) : TzbBaseFieldValidationDescriptor", RK::Method)),
    zbbMethod("RemoveValidation2", "Procedure RemoveValidation2( aInx : Integer);", RK::Method,
              ZBB_E(zbScriptHelper([](TzbFieldValidationsDescriptor* s, int32_t aInx) { s->RemoveValidation(aInx); }))),
    zbbMethod("RemoveValidation3", "Procedure RemoveValidation3( const aName : string);", RK::Method,
              ZBB_E(zbScriptHelper([](TzbFieldValidationsDescriptor* s, const std::string& aName) { s->RemoveValidation(aName); }))),
    zbbMethod("Clear", "Procedure Clear", RK::Method, ZBB_M(TzbFieldValidationsDescriptor, Clear)),
    zbbMethod("GetValidationDescriptorFromName", "Function GetValidationDescriptorFromName( const aValidationDescriptorName : string) : Integer",
              RK::Method, ZBB_M(TzbFieldValidationsDescriptor, GetValidationDescriptorFromName)),
    zbbDropped(zbbProp("ValidationDescriptor", "array of TzbBaseFieldValidationDescriptor", A::ReadWrite, nullptr, nullptr)),
    ZBB_COUNT(TzbFieldValidationsDescriptor, ValidationCount),

    zbbClass("TzbFieldsValidationsDescriptor", "TzbFieldValidationsDescriptor", ZBB_C(TzbFieldsValidationsDescriptor)),
    zbbDropped(zbbMethod("AddValidation", "Function AddValidation( const aName : string; aClass : TzbBaseFieldsValidationDescriptorClass) : TzbBaseFieldValidationDescriptor", RK::Method)),

    zbbIntf("IzbFieldDescriptor", "IzbInterface", "{22C74F57-1E70-4394-A776-76959D001C2E}"),
    zbbDropped(zbbIntfMethod("GetFieldType", "Function GetFieldType : TzbFieldType")),
    zbbIntfMethod("GetFieldUnits", "Function GetFieldUnits : Integer"),
    zbbIntfMethod("GetFieldDecPl", "Function GetFieldDecPl : Integer"),
    zbbIntfMethod("ldiOuterGetUsedLocaleDescriptor", "Function ldiOuterGetUsedLocaleDescriptor : TzbLocaleDescriptor"),

    zbbClass("TzbFieldDescriptor", "TzbLocalizedDictionaryItem", ZBB_C(TzbFieldDescriptor)),
    zbbDropped(zbbMethod("SetupField", "Procedure SetupField( aType : TzbFieldType; var aUnits : Integer; var aDecPl : Integer; var aRequired : Boolean; out aLength : Integer)", RK::Method)),
    zbbMethod("UpdateSetup", "Procedure UpdateSetup", RK::Method, ZBB_M(TzbFieldDescriptor, UpdateSetup)),
    zbbDropped(zbbMethod("AddDefaultValue", "Function AddDefaultValue( aClass : TzbBaseDefaultValueDescriptorClass) : TzbBaseDefaultValueDescriptor", RK::Method)),
    zbbMethod("RemoveDefaultValue", "Procedure RemoveDefaultValue", RK::Method, ZBB_M(TzbFieldDescriptor, RemoveDefaultValue)),
    zbbDropped(zbbMethod("AddValidations", "Function AddValidations( aClass : TzbFieldValidationsDescriptorClass) : TzbFieldValidationsDescriptor", RK::Method)),
    zbbMethod("EnsureValidations", "Function EnsureValidations : TzbFieldValidationsDescriptor", RK::Method,
              ZBB_M(TzbFieldDescriptor, EnsureValidations)),
    zbbMethod("RemoveValidations", "Procedure RemoveValidations", RK::Method, ZBB_M(TzbFieldDescriptor, RemoveValidations)),
    zbbMethod("ChangeName", "Procedure ChangeName( const aNewName : string)", RK::Method, ZBB_M(TzbFieldDescriptor, ChangeName)),
    zbbProp("fdDesc", "string", A::ReadWrite, ZBB_R(TzbFieldDescriptor, s->Desc()), ZBB_FIXED("fdDesc")),
    zbbDropped(zbbProp("fdType", "TzbFieldType", A::ReadWrite, nullptr, nullptr)),
    zbbProp("fdUnits", "Integer", A::ReadWrite, ZBB_R(TzbFieldDescriptor, s->Units()), ZBB_FIXED("fdUnits")),
    zbbProp("fdDecPl", "Integer", A::ReadWrite, ZBB_R(TzbFieldDescriptor, s->DecPl()), ZBB_FIXED("fdDecPl")),
    zbbProp("fdOffset", "Integer", A::ReadWrite, ZBB_R(TzbFieldDescriptor, s->Offset()), ZBB_FIXED("fdOffset")),
    zbbProp("fdLength", "Integer", A::ReadWrite, ZBB_R(TzbFieldDescriptor, s->Length()), ZBB_FIXED("fdLength")),
    zbbProp("fdDefaultValue", "TzbBaseDefaultValueDescriptor", A::ReadWrite, ZBB_R(TzbFieldDescriptor, s->DefaultValue()),
            ZBB_FIXED("fdDefaultValue")),
    zbbProp("fdValidations", "TzbFieldValidationsDescriptor", A::ReadWrite, ZBB_R(TzbFieldDescriptor, s->Validations()),
            ZBB_FIXED("fdValidations")),
    zbbProp("fdRequired", "Boolean", A::ReadWrite, ZBB_R(TzbFieldDescriptor, s->Required()), ZBB_FIXED("fdRequired")),
    zbbProp("fdNoClientAccess", "Boolean", A::ReadWrite, ZBB_R(TzbFieldDescriptor, s->NoClientAccess()),
            ZBB_W(TzbFieldDescriptor, bool, s->SetNoClientAccess(v))),
    zbbProp("Name", "string", A::ReadOnly, ZBB_R(TzbFieldDescriptor, s->Name()), nullptr),
    zbbProp("Number", "Integer", A::ReadOnly, ZBB_R(TzbFieldDescriptor, s->Number()), nullptr),
    zbbDropped(zbbProp("BufferAsVariant", "OleVariant PzbByteArray", A::ReadWrite, nullptr, nullptr)),

    zbbClass("TzbBaseKeyDescriptor", "TzbDictionaryItem", ZBB_C(TzbBaseKeyDescriptor)),
    zbbMethod("CanContainNulls", "Function CanContainNulls : Boolean", RK::VirtualMethod, ZBB_M(TzbBaseKeyDescriptor, CanContainNulls)),
    zbbDropped(zbbProp("Filter", "TzbBaseFilterDescriptor", A::ReadWrite, nullptr, nullptr)),
    zbbProp("KeyLen", "TzbWord32", A::ReadOnly, ZBB_R(TzbBaseKeyDescriptor, s->KeyLen()), nullptr),

    zbbClass("TzbRefKeyDescriptor", "TzbBaseKeyDescriptor", ZBB_C(TzbRefKeyDescriptor)),
    zbbType("TzbNullBehaviour", "( nbTop, nbBottom, nbAsAscend, nbFilterNull, nbFilterNonNull )"),

    zbbClass("TzbKeyFieldDescriptor", "TzbLocalizedDictionaryItem", ZBB_C(TzbKeyFieldDescriptor)),
    zbbMethod("CanContainNulls", "Function CanContainNulls : Boolean", RK::VirtualMethod, ZBB_M(TzbKeyFieldDescriptor, CanContainNulls)),
    zbbProp("FieldNumber", "Integer", A::ReadWrite, ZBB_R(TzbKeyFieldDescriptor, s->FieldNumber()),
            ZBB_W(TzbKeyFieldDescriptor, int32_t, s->SetFieldNumber(v))),
    zbbProp("Field", "TzbFieldDescriptor", A::ReadOnly, ZBB_R(TzbKeyFieldDescriptor, s->GetField()), nullptr),
    zbbProp("Desc", "string", A::ReadWrite, ZBB_R(TzbKeyFieldDescriptor, s->Desc()),
            ZBB_W(TzbKeyFieldDescriptor, std::string, s->SetDesc(v))),
    zbbProp("KeyFieldEngine", "string", A::ReadWrite, ZBB_R(TzbKeyFieldDescriptor, s->KeyFieldEngine()),
            ZBB_W(TzbKeyFieldDescriptor, std::string, s->SetKeyFieldEngine(v))),
    zbbProp("Ascend", "Boolean", A::ReadWrite, ZBB_R(TzbKeyFieldDescriptor, s->Ascend()),
            ZBB_W(TzbKeyFieldDescriptor, bool, s->SetAscend(v))),
    zbbProp("KeyLength", "Integer", A::ReadOnly, ZBB_R(TzbKeyFieldDescriptor, s->GetKeyLength()), nullptr),
    zbbProp("KeyChars", "Integer", A::ReadOnly, ZBB_R(TzbKeyFieldDescriptor, s->GetKeyChars()), nullptr),
    zbbProp("OverrideLengthBytes", "Integer", A::ReadWrite, ZBB_R(TzbKeyFieldDescriptor, s->OverrideLengthBytes()),
            ZBB_W(TzbKeyFieldDescriptor, int32_t, s->SetOverrideLengthBytes(v))),
    zbbProp("OverrideLengthChars", "Integer", A::ReadWrite, ZBB_R(TzbKeyFieldDescriptor, s->OverrideLengthChars()),
            ZBB_W(TzbKeyFieldDescriptor, int32_t, s->SetOverrideLengthChars(v))),
    zbbProp("NullBehaviour", "TzbNullBehaviour", A::ReadWrite, ZBB_R(TzbKeyFieldDescriptor, s->NullBehaviour()),
            ZBB_W(TzbKeyFieldDescriptor, TzbNullBehaviour, s->SetNullBehaviour(v))),

    zbbClass("TzbTextKeyFieldDescriptor", "TzbKeyFieldDescriptor", ZBB_C(TzbTextKeyFieldDescriptor)),
    zbbProp("IgnoreCase", "Boolean", A::ReadWrite, ZBB_R(TzbTextKeyFieldDescriptor, s->IgnoreCase()),
            ZBB_W(TzbTextKeyFieldDescriptor, bool, s->SetIgnoreCase(v))),
    zbbClass("TzbExtTextKeyFieldDescriptor", "TzbTextKeyFieldDescriptor", ZBB_C(TzbExtTextKeyFieldDescriptor)),

    zbbForward("TzbCompKeyDescriptor", ZBB_C(TzbCompKeyDescriptor)),
    zbbClass("TzbCompKeyDescriptor", "TzbBaseKeyDescriptor", ZBB_C(TzbCompKeyDescriptor)),
    zbbDropped(zbbMethod("Add", "Function Add( aFieldNumber : Integer; aClass : TzbKeyFieldDescriptorClass) : TzbKeyFieldDescriptor", RK::VirtualMethod)),
    zbbDropped(zbbMethod("Insert", "Function Insert( aInx : Integer; aFieldNumber : Integer; aClass : TzbKeyFieldDescriptorClass) : TzbKeyFieldDescriptor", RK::VirtualMethod)),
    zbbMethod("Move", "Procedure Move( aFrom : Integer; aTo : Integer)", RK::Method, ZBB_M(TzbCompKeyDescriptor, Move)),
    zbbMethod("Delete", "Procedure Delete( aInx : Integer)", RK::Method, ZBB_M(TzbCompKeyDescriptor, Delete)),
    zbbMethod("Clear", "Procedure Clear", RK::Method, ZBB_M(TzbCompKeyDescriptor, Clear)),
    zbbProp("KeyFieldCount", "Integer", A::ReadOnly, ZBB_R(TzbCompKeyDescriptor, s->KeyFieldCount()), nullptr),
    zbbProp("KeyFields", "TzbKeyFieldDescriptor Integer", A::ReadOnly,
            ZBB_E(zbScriptHelper([](TzbCompKeyDescriptor* s, int32_t aInx) { return s->KeyFields(aInx); })), nullptr),
    zbbClass("TzbNoNullCompKeyDescriptor", "TzbCompKeyDescriptor", ZBB_C(TzbNoNullCompKeyDescriptor)),

    // Indices, storage and tables.
    zbbType("TzbIndexDups", "( idNone, idNull, idAll )"),

    zbbForward("TzbIndexDescriptor", ZBB_C(TzbIndexDescriptor)),
    zbbClass("TzbIndexDescriptor", "TzbDictionaryItem", ZBB_C(TzbIndexDescriptor)),
    zbbDropped(zbbMethod("CreateStandalone2", "Constructor CreateStandalone2( aNumber : Integer; const aName : string; aFileNumber : Integer; aKeyClass : TzbKeyDescriptorClass);", RK::Constructor)),
    zbbDropped(zbbMethod("CreateStandaloneFromReader2", "Function CreateStandaloneFromReader2( aReader : TzbReader) : TzbIndexDescriptor;", RK::Method)),
    zbbDropped(zbbMethod("SaveStandalone", "Procedure SaveStandalone( aWriter : TzbWriter)", RK::Method)),
    zbbProp("Name", "string", A::ReadOnly, ZBB_R(TzbIndexDescriptor, s->Name()), nullptr),
    zbbProp("FileNumber", "Integer", A::ReadWrite, ZBB_R(TzbIndexDescriptor, s->FileNumber()),
            ZBB_W(TzbIndexDescriptor, int32_t, s->SetFileNumber(v))),
    zbbProp("IndexFile", "TzbFileDescriptor", A::ReadOnly, ZBB_R(TzbIndexDescriptor, s->GetIndexFile()), nullptr),
    zbbProp("KeyDescriptor", "TzbBaseKeyDescriptor", A::ReadOnly, ZBB_R(TzbIndexDescriptor, s->KeyDescriptor()), nullptr),
    zbbProp("Desc", "string", A::ReadWrite, ZBB_R(TzbIndexDescriptor, s->Desc()),
            ZBB_W(TzbIndexDescriptor, std::string, s->SetDesc(v))),
    zbbProp("IndexEngine", "string", A::ReadWrite, ZBB_R(TzbIndexDescriptor, s->IndexEngine()),
            ZBB_W(TzbIndexDescriptor, std::string, s->SetIndexEngine(v))),
    zbbProp("Dups", "TzbIndexDups", A::ReadWrite, ZBB_R(TzbIndexDescriptor, s->Dups()),
            ZBB_W(TzbIndexDescriptor, TzbIndexDups, s->SetDups(v))),
    zbbProp("Number", "Integer", A::ReadOnly, ZBB_R(TzbIndexDescriptor, s->Number()), nullptr),

    zbbIntf("IzbFieldsSource", "IzbInterface", "{0DFE58F9-F822-4AD6-9D2D-599615D8A86C}"),
    zbbDropped(zbbIntfMethod("GetFieldForFilter", "Function GetFieldForFilter( aField : Integer; aName : PChar; aData : PzbByteArray; out aType : TzbWord16; out aSize : TzbWord16; out aIsNull : Boolean; out aValue : Pointer) : Boolean")),
    zbbDropped(zbbIntfMethod("GetFieldAsVariant", "Function GetFieldAsVariant( aBuffer : PzbByteArray; aField : Integer) : OleVariant")),
    zbbIntfMethod("BlobsSupported", "Function BlobsSupported : Boolean"),
    zbbIntfMethod("GetFieldFromName", "Function GetFieldFromName( const aFieldName : string) : Integer"),
    zbbIntfMethod("GetFieldCount", "Function GetFieldCount : Integer"),
    zbbIntfMethod("GetFieldDescriptor", "Function GetFieldDescriptor( aIndex : Integer) : IzbFieldDescriptor"),
    zbbIntfMethod("GetCursor", "Function GetCursor : TObject"),
    zbbIntfMethod("GetFieldsOffset", "Function GetFieldsOffset : integer"),

    zbbForward("TzbFieldsDescriptor", ZBB_C(TzbFieldsDescriptor)),
    zbbClass("TzbFieldsDescriptor", "TzbDictionaryItem", ZBB_C(TzbFieldsDescriptor)),
    zbbMethod("Create", "Constructor Create( aParent : TPersistent)", RK::VirtualConstructor,
              ZBB_E(zbScriptVirtualConstructor<TzbFieldsDescriptor, TPersistent*>())),
    zbbMethod("fsdFieldChangeNotification", "Procedure fsdFieldChangeNotification( aBefore : Boolean; aOldField, aNewField : Integer)",
              RK::Method, ZBB_E(Refused("TzbFieldsDescriptor.fsdFieldChangeNotification is the fields list's own"))),
    zbbMethod("UpdateLogRecLenAlign", "Procedure UpdateLogRecLenAlign", RK::Method, ZBB_M(TzbFieldsDescriptor, UpdateLogRecLenAlign)),
    zbbMethod("UpdateSetupAndOffsets", "Procedure UpdateSetupAndOffsets", RK::Method, ZBB_M(TzbFieldsDescriptor, UpdateSetupAndOffsets)),
    zbbDropped(zbbMethod("AddValidations", "Function AddValidations( aClass : TzbFieldsValidationsDescriptorClass) : TzbFieldsValidationsDescriptor", RK::Method)),
    zbbMethod("EnsureValidations", "Function EnsureValidations : TzbFieldsValidationsDescriptor", RK::Method,
              ZBB_M(TzbFieldsDescriptor, EnsureValidations)),
    zbbMethod("RemoveValidations", "Procedure RemoveValidations", RK::Method, ZBB_M(TzbFieldsDescriptor, RemoveValidations)),
    zbbDropped(zbbMethod("AddField", "Function AddField( const aName : string; const aDesc : string; aType : TzbFieldType; aUnits : Integer; aDecPl : Integer; aRequired : Boolean; aClass : TzbFieldDescriptorClass) : TzbFieldDescriptor", RK::Method)),
    zbbDropped(zbbMethod("InsertFieldAt", "Function InsertFieldAt( aInx : Integer; const aName : string; const aDesc : string; aType : TzbFieldType; aUnits : Integer; aDecPl : Integer; aRequired : Boolean; aClass : TzbFieldDescriptorClass) : TzbFieldDescriptor", RK::Method)),
    zbbMethod("MoveField", "Procedure MoveField( aFrom : Integer; aTo : Integer)", RK::Method, ZBB_M(TzbFieldsDescriptor, MoveField)),
    zbbMethod("RemoveField", "Procedure RemoveField( aInx : Integer)", RK::Method, ZBB_M(TzbFieldsDescriptor, RemoveField)),
    zbbMethod("GetFields", "Procedure GetFields( aStrings : TStrings)", RK::Method,
              ZBB_E(zbScriptHelper([](TzbFieldsDescriptor* s, TStringList* aStrings) { s->GetFields(Ref(aStrings)); }))),
    zbbMethod("Clear", "Procedure Clear( aNotify : Boolean)", RK::VirtualMethod, ZBB_M(TzbFieldsDescriptor, Clear)),
    zbbMethod("GetFieldFromName", "Function GetFieldFromName( const aFieldName : string) : Integer", RK::Method,
              ZBB_E(zbScriptHelper([](TzbFieldsDescriptor* s, const std::string& aName) { return s->GetFieldFromName(aName); }))),
    zbbMethod("HasAutoIncField", "Function HasAutoIncField( var aField : Integer) : Boolean", RK::Method,
              ZBB_E(zbScriptHelper([](TzbFieldsDescriptor* s, int32_t& aField) { return s->HasAutoIncField(aField); }))),
    zbbMethod("HasRecRevField", "Function HasRecRevField( var aField : Integer) : Boolean", RK::Method,
              ZBB_E(zbScriptHelper([](TzbFieldsDescriptor* s, int32_t& aField) { return s->HasRecRevField(aField); }))),
    zbbDropped(zbbMethod("HasBlobFields", "Function HasBlobFields( aBlobFields : TzbList) : Boolean", RK::Method)),
    zbbDropped(zbbMethod("InitRecord", "Procedure InitRecord( aData : PzbByteArray)", RK::Method)),
    zbbDropped(zbbMethod("IsRecordFieldNull", "Function IsRecordFieldNull( aField : Integer; aData : PzbByteArray) : Boolean", RK::Method)),
    zbbDropped(zbbMethod("IsRecordFieldNullFast", "Function IsRecordFieldNullFast( aField : Integer; aData : PzbByteArray) : Boolean", RK::Method)),
    zbbDropped(zbbMethod("GetRecordField", "Procedure GetRecordField( aField : Integer; aData : PzbByteArray; var aIsNull : Boolean; aValue : Pointer)", RK::Method)),
    zbbDropped(zbbMethod("GetFieldForFilter", "Function GetFieldForFilter( aField : Integer; aName : PChar; aData : PzbByteArray; out aType : TzbWord16; out aSize : TzbWord16; out aIsNull : Boolean; out aValue : Pointer) : Boolean", RK::Method)),
    zbbDropped(zbbMethod("GetRecordFieldForFilter2", "Function GetRecordFieldForFilter2( aField : Integer; aData : PzbByteArray; out aType : TzbFieldType; out aSize : TzbWord16; out aValue : Pointer) : Boolean;", RK::Method)),
    zbbDropped(zbbMethod("SetRecordFieldNull", "Procedure SetRecordFieldNull( aField : Integer; aData : PzbByteArray; aIsNull : Boolean)", RK::Method)),
    zbbDropped(zbbMethod("SetRecordField", "Procedure SetRecordField( aField : Integer; aData : PzbByteArrayPointer, aValue : Pointer)", RK::Method)),
    zbbDropped(zbbMethod("HasSameFields", "Function HasSameFields( aSource : TzbFieldsDescriptor; aBlobFields : TzbList) : Boolean", RK::Method)),
    zbbDropped(zbbProp("FieldDescriptor", "array of TzbFieldDescriptor", A::ReadWrite, nullptr, nullptr)),
    ZBB_COUNT(TzbFieldsDescriptor, FieldCount),
    zbbDropped(zbbProp("CachedEngineClass", "TClass", A::ReadWrite, nullptr, nullptr)),
    zbbProp("Validations", "TzbFieldsValidationsDescriptor", A::ReadOnly, ZBB_R(TzbFieldsDescriptor, s->Validations()), nullptr),
    zbbProp("RecordLength", "Integer", A::ReadOnly, ZBB_R(TzbFieldsDescriptor, s->RecordLength()), nullptr),
    zbbProp("LogicalRecordLength", "Integer", A::ReadOnly, ZBB_R(TzbFieldsDescriptor, s->LogicalRecordLength()), nullptr),
    zbbDropped(zbbProp("FieldByNameAsVariant", "OleVariant PzbByteArray string", A::ReadWrite, nullptr, nullptr)),
    zbbDropped(zbbProp("FieldByIndexAsVariant", "OleVariant PzbByteArray Integer", A::ReadWrite, nullptr, nullptr)),
    zbbProp("FieldsOffset", "integer", A::ReadOnly, ZBB_R(TzbFieldsDescriptor, s->FieldsOffset()), nullptr),

    zbbForward("TzbBaseIndicesDescriptor", ZBB_C(TzbBaseIndicesDescriptor)),
    zbbClass("TzbBaseIndicesDescriptor", "TzbDictionaryItem", ZBB_C(TzbBaseIndicesDescriptor)),
    zbbMethod("Create", "Constructor Create( aParent : TPersistent; const aHeaderSection : string)", RK::Constructor,
              ZBB_E(zbScriptRoutine([](TPersistent* aParent, std::string aSection) { return new TzbBaseIndicesDescriptor(aParent, aSection); }))),
    zbbMethod("Clear", "Procedure Clear( aNotify : Boolean)", RK::VirtualMethod, ZBB_M(TzbBaseIndicesDescriptor, Clear)),
    zbbDropped(zbbMethod("AddIndex2", "Function AddIndex2( const aName : string; aFileNumber : Integer; aDups : TzbIndexDups; const aDesc : string; aKeyClass : TzbKeyDescriptorClass; aIndexClass : TzbIndexDescriptorClass) : TzbIndexDescriptor;", RK::Method)),
    zbbDropped(zbbMethod("AddIndex3", "Function AddIndex3( const aName : string; aFileNumber : Integer; aDups : Boolean; const aDesc : string; aKeyClass : TzbKeyDescriptorClass; aIndexClass : TzbIndexDescriptorClass) : TzbIndexDescriptor;", RK::Method)),
    zbbDropped(zbbMethod("InsertIndexAt2", "Function InsertIndexAt2( aInx : Integer; const aName : string; aFileNumber : Integer; aDups : TzbIndexDups; const aDesc : string; aKeyClass : TzbKeyDescriptorClass; aIndexClass : TzbIndexDescriptorClass) : TzbIndexDescriptor;", RK::Method)),
    zbbDropped(zbbMethod("InsertIndexAt3", "Function InsertIndexAt3( aInx : Integer; const aName : string; aFileNumber : Integer; aDups : Boolean; const aDesc : string; aKeyClass : TzbKeyDescriptorClass; aIndexClass : TzbIndexDescriptorClass) : TzbIndexDescriptor;", RK::Method)),
    zbbMethod("MoveIndex", "Procedure MoveIndex( aFrom : Integer; aTo : Integer)", RK::Method, ZBB_M(TzbBaseIndicesDescriptor, MoveIndex)),
    zbbMethod("AddIndex4", "Function AddIndex4( aIndexDescriptor : TzbIndexDescriptor) : TzbIndexDescriptor;", RK::Method,
              ZBB_E(zbScriptHelper([](TzbBaseIndicesDescriptor* s, TzbIndexDescriptor* aIndex) { return s->AddIndex(&Ref(aIndex)); }))),
    zbbMethod("RemoveIndex2", "Procedure RemoveIndex2( const aName : string);", RK::Method,
              ZBB_E(zbScriptHelper([](TzbBaseIndicesDescriptor* s, const std::string& aName) { s->RemoveIndex(aName); }))),
    zbbMethod("RemoveIndex3", "Procedure RemoveIndex3( aInx : Integer);", RK::Method,
              ZBB_E(zbScriptHelper([](TzbBaseIndicesDescriptor* s, int32_t aInx) { s->RemoveIndex(aInx); }))),
    zbbMethod("GetIndexFromName", "Function GetIndexFromName( const aIndexName : string) : Integer", RK::Method,
              ZBB_M(TzbBaseIndicesDescriptor, GetIndexFromName)),
    zbbMethod("GetDescriptorFromName", "Function GetDescriptorFromName( const aIndexName : string) : TzbIndexDescriptor",
              RK::Method, ZBB_M(TzbBaseIndicesDescriptor, GetDescriptorFromName)),
    zbbDropped(zbbProp("IndexDescriptor", "array of TzbIndexDescriptor", A::ReadWrite, nullptr, nullptr)),
    ZBB_COUNT(TzbBaseIndicesDescriptor, IndexCount),
    zbbProp("IndicesEngine", "string", A::ReadWrite, ZBB_R(TzbBaseIndicesDescriptor, s->IndicesEngine()),
            ZBB_W(TzbBaseIndicesDescriptor, std::string, s->SetIndicesEngine(v))),
    zbbProp("HeaderSection", "string", A::ReadOnly, ZBB_R(TzbBaseIndicesDescriptor, Section(s->HeaderSection())), nullptr),

    zbbClass("TzbMainIndicesDescriptor", "TzbBaseIndicesDescriptor", ZBB_C(TzbMainIndicesDescriptor)),
    zbbProp("DefaultIndex", "Integer", A::ReadWrite, ZBB_R(TzbMainIndicesDescriptor, s->DefaultIndex()),
            ZBB_W(TzbMainIndicesDescriptor, int32_t, s->SetDefaultIndex(v))),

    zbbClass("TzbBaseBlockHeapDescriptor", "TzbDictionaryItem", ZBB_C(TzbBaseBlockHeapDescriptor)),
    zbbProp("BlockHeapEngine", "string", A::ReadWrite, ZBB_R(TzbBaseBlockHeapDescriptor, s->BlockHeapEngine()),
            ZBB_W(TzbBaseBlockHeapDescriptor, std::string, s->SetBlockHeapEngine(v))),

    zbbClass("TzbBaseHeapDescriptor", "TzbDictionaryItem", ZBB_C(TzbBaseHeapDescriptor)),
    zbbDropped(zbbMethod("AddBlockHeapDescriptor", "Function AddBlockHeapDescriptor( aBlockHeapClass : TzbBaseBlockHeapDescriptorClass) : TzbBaseBlockHeapDescriptor", RK::Method)),
    zbbMethod("RemoveBlockHeapDescriptor", "Procedure RemoveBlockHeapDescriptor", RK::Method,
              ZBB_M(TzbBaseHeapDescriptor, RemoveBlockHeapDescriptor)),
    zbbProp("HeapEngine", "string", A::ReadWrite, ZBB_R(TzbBaseHeapDescriptor, s->HeapEngine()),
            ZBB_W(TzbBaseHeapDescriptor, std::string, s->SetHeapEngine(v))),
    zbbProp("BlockHeapDescriptor", "TzbBaseBlockHeapDescriptor", A::ReadOnly,
            ZBB_R(TzbBaseHeapDescriptor, s->BlockHeapDescriptor()), nullptr),

    zbbClass("TzbBaseRecordDescriptor", "TzbDictionaryItem", ZBB_C(TzbBaseRecordDescriptor)),
    zbbProp("FileNumber", "Integer", A::ReadWrite, ZBB_R(TzbBaseRecordDescriptor, s->FileNumber()),
            ZBB_W(TzbBaseRecordDescriptor, int32_t, s->SetFileNumber(v))),
    zbbProp("RecordEngine", "string", A::ReadWrite, ZBB_R(TzbBaseRecordDescriptor, s->RecordEngine()),
            ZBB_W(TzbBaseRecordDescriptor, std::string, s->SetRecordEngine(v))),
    zbbProp("HeaderSection", "string", A::ReadOnly, ZBB_R(TzbBaseRecordDescriptor, Section(s->HeaderSection())), nullptr),

    zbbClass("TzbBaseRecordCompressionDescriptor", "TzbDictionaryItem", ZBB_C(TzbBaseRecordCompressionDescriptor)),
    zbbProp("RecordCompressionEngine", "string", A::ReadWrite,
            ZBB_R(TzbBaseRecordCompressionDescriptor, s->RecordCompressionEngine()),
            ZBB_W(TzbBaseRecordCompressionDescriptor, std::string, s->SetRecordCompressionEngine(v))),

    zbbClass("TzbHeapRecordDescriptor", "TzbBaseRecordDescriptor", ZBB_C(TzbHeapRecordDescriptor)),
    zbbDropped(zbbMethod("AddHeapDescriptor", "Function AddHeapDescriptor( aHeapClass : TzbBaseHeapDescriptorClass) : TzbBaseHeapDescriptor", RK::Method)),
    zbbMethod("RemoveHeapDescriptor", "Procedure RemoveHeapDescriptor", RK::Method, ZBB_M(TzbHeapRecordDescriptor, RemoveHeapDescriptor)),
    zbbDropped(zbbMethod("AddRecordCompressionDescriptor", "Function AddRecordCompressionDescriptor( aRecordCompressionClass : TzbBaseRecordCompressionDescriptorClass) : TzbBaseRecordCompressionDescriptor", RK::Method)),
    zbbMethod("RemoveRecordCompressionDescriptor", "Procedure RemoveRecordCompressionDescriptor", RK::Method,
              ZBB_M(TzbHeapRecordDescriptor, RemoveRecordCompressionDescriptor)),
    zbbProp("HeapDescriptor", "TzbBaseHeapDescriptor", A::ReadOnly, ZBB_R(TzbHeapRecordDescriptor, s->HeapDescriptor()), nullptr),
    zbbProp("RecordCompressionDescriptor", "TzbBaseRecordCompressionDescriptor", A::ReadOnly,
            ZBB_R(TzbHeapRecordDescriptor, s->RecordCompressionDescriptor()), nullptr),

    zbbClass("TzbBaseBlobDescriptor", "TzbDictionaryItem", ZBB_C(TzbBaseBlobDescriptor)),
    zbbMethod("Create", "Constructor Create( aParent : TPersistent; const aHeaderSection : string)", RK::VirtualConstructor,
              ZBB_E(zbScriptVirtualConstructor<TzbBaseBlobDescriptor, TPersistent*, std::string>())),
    zbbProp("FileNumber", "Integer", A::ReadWrite, ZBB_R(TzbBaseBlobDescriptor, s->FileNumber()),
            ZBB_W(TzbBaseBlobDescriptor, int32_t, s->SetFileNumber(v))),
    zbbProp("BlobEngine", "string", A::ReadWrite, ZBB_R(TzbBaseBlobDescriptor, s->BlobEngine()),
            ZBB_W(TzbBaseBlobDescriptor, std::string, s->SetBlobEngine(v))),
    zbbProp("HeaderSection", "string", A::ReadOnly, ZBB_R(TzbBaseBlobDescriptor, Section(s->HeaderSection())), nullptr),

    zbbClass("TzbHeapBlobDescriptor", "TzbBaseBlobDescriptor", ZBB_C(TzbHeapBlobDescriptor)),
    zbbDropped(zbbMethod("AddHeapDescriptor", "Function AddHeapDescriptor( aHeapClass : TzbBaseHeapDescriptorClass) : TzbBaseHeapDescriptor", RK::Method)),
    zbbMethod("RemoveHeapDescriptor", "Procedure RemoveHeapDescriptor", RK::Method, ZBB_M(TzbHeapBlobDescriptor, RemoveHeapDescriptor)),
    zbbProp("HeapDescriptor", "TzbBaseHeapDescriptor", A::ReadOnly, ZBB_R(TzbHeapBlobDescriptor, s->HeapDescriptor()), nullptr),

    zbbClass("TzbBaseCustomDescriptor", "TzbDictionaryItem", ZBB_C(TzbBaseCustomDescriptor)),
    zbbProp("Name", "string", A::ReadOnly, ZBB_R(TzbBaseCustomDescriptor, s->Name()), nullptr),

    zbbClass("TzbBaseAutoIncDescriptor", "TzbDictionaryItem", ZBB_C(TzbBaseAutoIncDescriptor)),
    zbbProp("FileNumber", "Integer", A::ReadWrite, ZBB_R(TzbBaseAutoIncDescriptor, s->FileNumber()),
            ZBB_W(TzbBaseAutoIncDescriptor, int32_t, s->SetFileNumber(v))),
    zbbProp("AutoIncEngine", "string", A::ReadWrite, ZBB_R(TzbBaseAutoIncDescriptor, s->AutoIncEngine()),
            ZBB_W(TzbBaseAutoIncDescriptor, std::string, s->SetAutoIncEngine(v))),
    zbbProp("HeaderSection", "string", A::ReadOnly, ZBB_R(TzbBaseAutoIncDescriptor, Section(s->HeaderSection())), nullptr),

    zbbType("TzbAutoIncStepRange", "Integer"),
    zbbClass("TzbAdvAutoIncDescriptor", "TzbBaseAutoIncDescriptor", ZBB_C(TzbAdvAutoIncDescriptor)),
    zbbProp("InitialValue", "TzbAutoIncStepRange", A::ReadWrite, ZBB_R(TzbAdvAutoIncDescriptor, s->InitialValue()),
            ZBB_W(TzbAdvAutoIncDescriptor, TzbAutoIncStepRange, s->SetInitialValue(v))),
    zbbProp("Step", "TzbAutoIncStepRange", A::ReadWrite, ZBB_R(TzbAdvAutoIncDescriptor, s->Step()),
            ZBB_W(TzbAdvAutoIncDescriptor, TzbAutoIncStepRange, s->SetStep(v))),

    zbbClass("TzbBaseStreamDescriptor", "TzbDictionaryItem", ZBB_C(TzbBaseStreamDescriptor)),
    zbbProp("StreamEngine", "string", A::ReadWrite, ZBB_R(TzbBaseStreamDescriptor, s->StreamEngine()),
            ZBB_W(TzbBaseStreamDescriptor, std::string, s->SetStreamEngine(v))),
    zbbProp("HeaderSection", "string", A::ReadOnly, ZBB_R(TzbBaseStreamDescriptor, Section(s->HeaderSection())), nullptr),

    zbbClass("TzbCustomDescsDescriptor", "TzbDictionaryItem", ZBB_C(TzbCustomDescsDescriptor)),
    zbbMethod("Create", "Constructor Create( aParent : TPersistent)", RK::VirtualConstructor,
              ZBB_E(zbScriptVirtualConstructor<TzbCustomDescsDescriptor, TPersistent*>())),
    zbbDropped(zbbMethod("AddCustom", "Function AddCustom( const aName : string; aClass : TzbBaseCustomDescriptorClass) : TzbBaseCustomDescriptor", RK::Method)),
    zbbMethod("RemoveCustom2", "Procedure RemoveCustom2( aInx : Integer);", RK::Method,
              ZBB_E(zbScriptHelper([](TzbCustomDescsDescriptor* s, int32_t aInx) { s->RemoveCustom(aInx); }))),
    zbbMethod("RemoveCustom3", "Procedure RemoveCustom3( const aName : string);", RK::Method,
              ZBB_E(zbScriptHelper([](TzbCustomDescsDescriptor* s, const std::string& aName) { s->RemoveCustom(aName); }))),
    zbbMethod("Clear", "Procedure Clear", RK::Method, ZBB_E(zbScriptHelper([](TzbCustomDescsDescriptor* s) { s->Clear(); }))),
    zbbMethod("GetCustomDescriptorFromName", "Function GetCustomDescriptorFromName( const aCustomDescriptorName : string) : Integer",
              RK::Method, ZBB_M(TzbCustomDescsDescriptor, GetCustomDescriptorFromName)),
    zbbDropped(zbbProp("CustomDescriptor", "array of TzbBaseCustomDescriptor", A::ReadWrite, nullptr, nullptr)),
    ZBB_COUNT(TzbCustomDescsDescriptor, CustomCount),

    zbbForward("TzbNestedTableDescriptor", ZBB_C(TzbNestedTableDescriptor)),
    zbbClass("TzbTablesDescriptor", "TzbDictionaryItem", ZBB_C(TzbTablesDescriptor)),
    zbbMethod("Create", "Constructor Create( aParent : TPersistent)", RK::VirtualConstructor,
              ZBB_E(zbScriptVirtualConstructor<TzbTablesDescriptor, TPersistent*>())),
    zbbDropped(zbbMethod("AddTable", "Function AddTable( const aName : string; aClass : TzbNestedTableDescriptorClass) : TzbNestedTableDescriptor", RK::Method)),
    zbbMethod("RemoveTable2", "Procedure RemoveTable2( aInx : Integer);", RK::Method,
              ZBB_E(zbScriptHelper([](TzbTablesDescriptor* s, int32_t aInx) { s->RemoveTable(aInx); }))),
    zbbMethod("RemoveTable3", "Procedure RemoveTable3( const aName : string);", RK::Method,
              ZBB_E(zbScriptHelper([](TzbTablesDescriptor* s, const std::string& aName) { s->RemoveTable(aName); }))),
    zbbMethod("RenameTable2", "Procedure RenameTable2( const aOldName : string; const aNewName : string);", RK::Method,
              ZBB_M(TzbTablesDescriptor, RenameTable)),
    zbbMethod("Clear", "Procedure Clear", RK::Method, ZBB_E(zbScriptHelper([](TzbTablesDescriptor* s) { s->Clear(); }))),
    zbbMethod("GetTableIndexFromName", "Function GetTableIndexFromName( const aName : string) : Integer", RK::Method,
              ZBB_M(TzbTablesDescriptor, GetTableIndexFromName)),
    zbbMethod("GetTableDescriptorFromName", "Function GetTableDescriptorFromName( const aName : string) : TzbNestedTableDescriptor",
              RK::Method, ZBB_M(TzbTablesDescriptor, GetTableDescriptorFromName)),
    zbbMethod("GetTables", "Procedure GetTables( aStrings : TStrings)", RK::Method,
              ZBB_E(zbScriptHelper([](TzbTablesDescriptor* s, TStringList* aStrings) { s->GetTables(Ref(aStrings)); }))),
    zbbDropped(zbbProp("TableDescriptor", "array of TzbNestedTableDescriptor", A::ReadWrite, nullptr, nullptr)),
    zbbProp("TableCount", "Integer", A::ReadWrite, nullptr, nullptr),

    zbbClass("TzbBaseTableDescriptor", "TzbLocalizedDictionaryItem", ZBB_C(TzbBaseTableDescriptor)),
    zbbMethod("GetConstraints", "Procedure GetConstraints( aStrings : TStrings)", RK::Method,
              ZBB_E(zbScriptHelper([](TzbBaseTableDescriptor* s, TStringList* aStrings) { s->GetConstraints(Ref(aStrings)); }))),
    zbbMethod("GetConstraintByName", "Function GetConstraintByName( const aName : string) : TzbDictionaryItem", RK::Method,
              ZBB_M(TzbBaseTableDescriptor, GetConstraintByName)),
    zbbDropped(zbbMethod("AddRecordDescriptor", "Function AddRecordDescriptor( aRecordClass : TzbBaseRecordDescriptorClass) : TzbBaseRecordDescriptor", RK::Method)),
    zbbMethod("RemoveRecordDescriptor", "Procedure RemoveRecordDescriptor", RK::Method, ZBB_M(TzbBaseTableDescriptor, RemoveRecordDescriptor)),
    zbbDropped(zbbMethod("AddBlobDescriptor", "Function AddBlobDescriptor( aBlobClass : TzbBaseBlobDescriptorClass) : TzbBaseBlobDescriptor", RK::Method)),
    zbbMethod("RemoveBlobDescriptor", "Procedure RemoveBlobDescriptor", RK::Method, ZBB_M(TzbBaseTableDescriptor, RemoveBlobDescriptor)),
    zbbDropped(zbbMethod("AddIndicesDescriptor", "Function AddIndicesDescriptor( aIndicesClass : TzbMainIndicesDescriptorClass) : TzbMainIndicesDescriptor", RK::Method)),
    zbbMethod("EnsureIndicesDescriptor", "Function EnsureIndicesDescriptor : TzbMainIndicesDescriptor", RK::Method,
              ZBB_M(TzbBaseTableDescriptor, EnsureIndicesDescriptor)),
    zbbMethod("RemoveIndicesDescriptor", "Procedure RemoveIndicesDescriptor", RK::Method, ZBB_M(TzbBaseTableDescriptor, RemoveIndicesDescriptor)),
    zbbDropped(zbbMethod("AddAutoIncDescriptor", "Function AddAutoIncDescriptor( aAutoIncClass : TzbBaseAutoIncDescriptorClass) : TzbBaseAutoIncDescriptor", RK::Method)),
    zbbMethod("RemoveAutoIncDescriptor", "Procedure RemoveAutoIncDescriptor", RK::Method, ZBB_M(TzbBaseTableDescriptor, RemoveAutoIncDescriptor)),
    zbbMethod("Create", "Constructor Create( aParent : TPersistent)", RK::VirtualConstructor, ZBB_ABSTRACT(TzbBaseTableDescriptor)),
    zbbMethod("btdFullName", "Function btdFullName : string", RK::DeclaredOnly),
    zbbMethod("AssignOnlyFields", "Procedure AssignOnlyFields( aSource : TzbBaseTableDescriptor)", RK::VirtualMethod,
              ZBB_M(TzbBaseTableDescriptor, AssignOnlyFields)),
    zbbMethod("IsIndexDescValid", "Function IsIndexDescValid( aIndexDesc : TzbIndexDescriptor) : Boolean", RK::VirtualMethod,
              ZBB_M(TzbBaseTableDescriptor, IsIndexDescValid)),
    zbbMethod("Clear", "Procedure Clear", RK::Method, ZBB_M(TzbBaseTableDescriptor, Clear)),
    zbbMethod("GetFieldFromName", "Function GetFieldFromName( const aFieldName : string) : Integer", RK::Method,
              ZBB_M(TzbBaseTableDescriptor, GetFieldFromName)),
    zbbMethod("GetIndexFromName", "Function GetIndexFromName( const aIndexName : string) : Integer", RK::Method,
              ZBB_M(TzbBaseTableDescriptor, GetIndexFromName)),
    zbbMethod("GetChild", "Function GetChild( const aChildName : string) : TzbBaseTableDescriptor", RK::Method,
              ZBB_M(TzbBaseTableDescriptor, GetChild)),
    zbbProp("FieldsDescriptor", "TzbFieldsDescriptor", A::ReadOnly, ZBB_R(TzbBaseTableDescriptor, s->FieldsDescriptor()), nullptr),
    zbbProp("CustomDescsDescriptor", "TzbCustomDescsDescriptor", A::ReadOnly,
            ZBB_R(TzbBaseTableDescriptor, s->CustomDescsDescriptor()), nullptr),
    zbbProp("TablesDescriptor", "TzbTablesDescriptor", A::ReadOnly, ZBB_R(TzbBaseTableDescriptor, s->TablesDescriptor()), nullptr),
    zbbProp("RecordDescriptor", "TzbBaseRecordDescriptor", A::ReadOnly, ZBB_R(TzbBaseTableDescriptor, s->RecordDescriptor()), nullptr),
    zbbProp("BlobDescriptor", "TzbBaseBlobDescriptor", A::ReadOnly, ZBB_R(TzbBaseTableDescriptor, s->BlobDescriptor()), nullptr),
    zbbProp("IndicesDescriptor", "TzbMainIndicesDescriptor", A::ReadOnly, ZBB_R(TzbBaseTableDescriptor, s->IndicesDescriptor()), nullptr),
    zbbProp("AutoIncDescriptor", "TzbBaseAutoIncDescriptor", A::ReadOnly, ZBB_R(TzbBaseTableDescriptor, s->AutoIncDescriptor()), nullptr),
    zbbProp("BookmarkSize", "TzbWord32 Integer", A::ReadOnly,
            ZBB_E(zbScriptHelper([](TzbBaseTableDescriptor* s, int32_t aInx) { return static_cast<uint32_t>(s->BookmarkSize(aInx)); })), nullptr),
    zbbProp("KeyLen", "TzbWord32 Integer", A::ReadOnly,
            ZBB_E(zbScriptHelper([](TzbBaseTableDescriptor* s, int32_t aInx) { return static_cast<uint32_t>(s->KeyLen(aInx)); })), nullptr),

    zbbClass("TzbNestedTableDescriptor", "TzbBaseTableDescriptor", ZBB_C(TzbNestedTableDescriptor)),
    zbbMethod("Create", "Constructor Create( aParent : TPersistent; const aName : string)", RK::VirtualConstructor,
              ZBB_E(zbScriptVirtualConstructor<TzbNestedTableDescriptor, TPersistent*, std::string>())),
    zbbProp("Name", "string", A::ReadOnly, ZBB_R(TzbNestedTableDescriptor, s->Name()), nullptr),

    zbbClass("TzbDataDictionary", "TzbBaseTableDescriptor", ZBB_C(TzbDataDictionary)),
    zbbDropped(zbbMethod("AddStreamDescriptor", "Function AddStreamDescriptor( aStreamClass : TzbBaseStreamDescriptorClass) : TzbBaseStreamDescriptor", RK::Method)),
    zbbMethod("RemoveStreamDescriptor", "Procedure RemoveStreamDescriptor", RK::Method, ZBB_M(TzbDataDictionary, RemoveStreamDescriptor)),
    zbbMethod("Create", "Constructor Create", RK::Constructor, ZBB_E(zbScriptConstructor<TzbDataDictionary>())),
    zbbMethod("MakeReadOnly", "Procedure MakeReadOnly", RK::Method, ZBB_M(TzbDataDictionary, MakeReadOnly)),
    zbbMethod("CheckValid", "Procedure CheckValid( aForBuild : Boolean)", RK::VirtualMethod,
              ZBB_E(zbScriptHelper([](TzbDataDictionary* s, bool aForBuild) { s->CheckValid(aForBuild); }))),
    zbbMethod("UsableBlockSize", "Function UsableBlockSize( aBlockSize : TzbBlockSize) : TzbWord32", RK::VirtualMethod,
              ZBB_M(TzbDataDictionary, UsableBlockSize)),
    zbbMethod("GetFileFromExt", "Function GetFileFromExt( const aFileExt : string) : Integer", RK::Method,
              ZBB_M(TzbDataDictionary, GetFileFromExt)),
    zbbMethod("ReadFromStream", "Procedure ReadFromStream( aStream : TStream; const aBaseName : string)", RK::Method,
              ZBB_E(zbScriptHelper([](TzbDataDictionary* s, TStream* aStream, const std::string& aBaseName) {
                s->ReadFromStream(Ref(aStream), aBaseName);
              }))),
    zbbMethod("WriteToStream", "Procedure WriteToStream( aStream : TStream; aClientVersion : Integer)", RK::Method,
              ZBB_E(zbScriptHelper([](TzbDataDictionary* s, TStream* aStream, int32_t aClientVersion) {
                s->WriteToStream(Ref(aStream), aClientVersion);
              }))),
    zbbDropped(zbbMethod("ReadFromReader", "Procedure ReadFromReader( aReader : TzbReader)", RK::Method)),
    zbbDropped(zbbMethod("WriteToWriter", "Procedure WriteToWriter( aWriter : TzbWriter; aClientVersion : Integer)", RK::Method)),
    zbbDropped(zbbProp("HeaderSignature", "TzbBlockSignature", A::ReadWrite, nullptr, nullptr)),
    zbbProp("EncryptionEngine", "string", A::ReadWrite, ZBB_R(TzbDataDictionary, s->EncryptionEngine),
            ZBB_W(TzbDataDictionary, std::string, s->CheckReadOnly(); s->EncryptionEngine = v)),
    zbbProp("StreamDescriptor", "TzbBaseStreamDescriptor", A::ReadOnly, ZBB_R(TzbDataDictionary, s->StreamDescriptor()), nullptr),
    zbbProp("FilesDescriptor", "TzbFilesDescriptor", A::ReadOnly, ZBB_R(TzbDataDictionary, s->FilesDescriptor()), nullptr),
    zbbProp("Version", "Integer", A::ReadOnly, ZBB_R(TzbDataDictionary, s->Version()), nullptr),
    zbbProp("BaseName", "string", A::ReadOnly, ZBB_R(TzbDataDictionary, s->BaseName()), nullptr),
    zbbProp("_BaseName", "string", A::WriteOnly, nullptr, ZBB_W(TzbDataDictionary, std::string, s->_BaseName(v))),
    zbbProp("CurrentID", "Integer", A::ReadOnly, ZBB_R(TzbDataDictionary, s->CurrentID()), nullptr),

    zbbType("TzbDictionaryIterator", "Function ( aDictionary : TzbDataDictionary; aCookie : TzbWord32) : TzbIteratorResult"),
};

#undef ZBB_E
#undef ZBB_C
#undef ZBB_X
#undef ZBB_R
#undef ZBB_W
#undef ZBB_M
#undef ZBB_COUNT
#undef ZBB_FIXED
#undef ZBB_ABSTRACT

}  // namespace

const TzbBindingUnit kzbuPSI_zbsdDataDictionaryUnit{"zbuPSI_zbsdDataDictionary", kDataDictionaryRows};

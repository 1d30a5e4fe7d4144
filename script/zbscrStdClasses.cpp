#include "script/zbscrStdClasses.h"

#include <string_view>

#include "foundation/zbllStreams.h"
#include "platform/zbFormat.h"
#include "platform/zbStream.h"
#include "platform/zbStringList.h"
#include "script/zbscrBridge.h"
#include "script/zbscrStdDateTime.h"
#include "script/zbscrStdSysUtils.h"

namespace {

ZB_DECLARE_EXCEPTION(EListError, Exception);

[[noreturn]] void ListIndexError(int aIndex) { throw EListError(Format("List index out of bounds (%d)", {aIndex})); }

}  // namespace

TObject* TList::Items(int aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) ListIndexError(aIndex);
  return fItems[static_cast<size_t>(aIndex)];
}

void TList::SetItems(int aIndex, TObject* aItem) {
  if (aIndex < 0 || aIndex >= Count()) ListIndexError(aIndex);
  fItems[static_cast<size_t>(aIndex)] = aItem;
}

int TList::Add(TObject* aItem) {
  fItems.push_back(aItem);
  return Count() - 1;
}

void TList::Clear() { fItems.clear(); }

TObjectList::~TObjectList() { TObjectList::Clear(); }

void TObjectList::Clear() {
  std::vector<TObject*> items;
  items.swap(fItems);
  if (fOwnsObjects)
    for (TObject* o : items)
      if (o) o->Free();
}

namespace {

#define ZBB_E(...) +[]() -> TzbScriptEntry { return __VA_ARGS__; }
#define ZBB_C(T, NAME) +[](TzbScriptClassImporter& aImporter) { return aImporter.Add<T>(NAME); }

using A = TzbScriptAccess;
using RK = TzbBindingRun;

TzbScriptEntry FreeEntry() {
  TzbScriptEntry e = zbScriptHelper([](TObject* aSelf) { aSelf->Free(); });
  e.Frees = true;
  return e;
}

// Assign of every persistent object of the script tree, the string lists
// (whose native class is no TPersistent) included.
void AssignObject(TObject* aDest, TObject* aSource) {
  if (auto* dest = dynamic_cast<TStringList*>(aDest)) {
    if (auto* src = dynamic_cast<TStringList*>(aSource)) {
      dest->Assign(*src);
      return;
    }
    throw EConvertError("Cannot assign a " + (aSource ? aSource->ClassName() : std::string("nil")) +
                        " to a " + aDest->ClassName());
  }
  if (auto* dest = dynamic_cast<TPersistent*>(aDest)) {
    dest->Assign(dynamic_cast<TPersistent*>(aSource));
    return;
  }
  throw EConvertError("Cannot assign to a " + aDest->ClassName());
}

TComponent* FindComponent(TComponent* aSelf, const std::string& aName) {
  if (aName.empty()) return nullptr;
  for (int i = 0; i < aSelf->ComponentCount(); ++i) {
    TComponent* c = aSelf->Components(i);
    if (zbCompareTextAscii(c->Name(), aName) == 0) return c;
  }
  return nullptr;
}

TComponent* ComponentAt(TComponent* aSelf, int aIndex) {
  if (aIndex < 0 || aIndex >= aSelf->ComponentCount()) ListIndexError(aIndex);
  return aSelf->Components(aIndex);
}

// The file's bytes as the list's text, read with the server's rights.
void LoadStrings(TStringList* aSelf, const std::string& aFileName) {
  TFileStream f(aFileName, fmOpenRead | fmShareDenyWrite);
  int32_t size = f.Size();
  std::string text(static_cast<size_t>(size), '\0');
  if (size > 0) f.ReadBuffer(text.data(), size);
  aSelf->SetText(text);
}

void SaveStrings(TStringList* aSelf, const std::string& aFileName) {
  std::string text = aSelf->Text();
  TFileStream f(aFileName, fmCreate);
  if (!text.empty()) f.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

constexpr TzbBindingRow kBaseRows[] = {
    zbbClass("TObject", "", ZBB_C(TObject, "TObject")),
    zbbMethod("Create", "Constructor Create", RK::Constructor, ZBB_E(zbScriptConstructor<TObject>())),
    zbbMethod("Free", "Procedure Free", RK::Method, &FreeEntry),
    zbbMethod("ClassName", "Function ClassName : String", RK::Method,
              ZBB_E(zbScriptHelper([](TObject* aSelf) { return aSelf->ClassName(); }))),
    zbbClass("TPersistent", "TObject", ZBB_C(TPersistent, "TPersistent")),
    zbbMethod("Assign", "Procedure Assign( Source : TPersistent)", RK::Method,
              ZBB_E(zbScriptHelper([](TObject* aSelf, TObject* aSource) { AssignObject(aSelf, aSource); }))),
    zbbClass("TComponent", "TPersistent", ZBB_C(TComponent, "TComponent")),
    zbbMethod("Create", "Constructor Create( AOwner : TComponent)", RK::VirtualConstructor,
              ZBB_E(zbScriptVirtualConstructor<TComponent, TComponent*>())),
    zbbMethod("FindComponent", "Function FindComponent( AName : String) : TComponent", RK::Method,
              ZBB_E(zbScriptHelper(&FindComponent))),
    zbbProp("Owner", "TComponent", A::ReadOnly, ZBB_E(zbScriptMethod(&TComponent::Owner)), nullptr),
    zbbProp("ComponentCount", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TComponent::ComponentCount)),
            nullptr),
    zbbProp("Components", "TComponent Integer", A::ReadOnly, ZBB_E(zbScriptHelper(&ComponentAt)), nullptr),
    zbbProp("Name", "String", A::ReadWrite,
            ZBB_E(zbScriptHelper([](TComponent* aSelf) { return aSelf->Name(); })),
            ZBB_E(zbScriptMethod(&TComponent::SetName))),
    zbbClass("Exception", "TObject", ZBB_C(TzbScriptExceptionObject, "Exception")),
    zbbMethod("Create", "Constructor Create( const Msg : String)", RK::Constructor,
              ZBB_E(zbScriptRoutine([](const std::string& aMsg) {
                auto* e = new TzbScriptExceptionObject();
                e->NativeClass = "Exception";
                e->Message = aMsg;
                return e;
              }))),
    zbbProp("Message", "String", A::ReadWrite,
            ZBB_E(zbScriptHelper([](TzbScriptExceptionObject* aSelf) { return aSelf->Message; })),
            ZBB_E(zbScriptHelper(
                [](TzbScriptExceptionObject* aSelf, const std::string& aText) { aSelf->Message = aText; }))),
};

constexpr TzbBindingRow kClassesRows[] = {
    zbbConst("fmCreate", "Word", fmCreate),
    zbbConst("fmOpenRead", "Word", fmOpenRead),
    zbbConst("fmOpenWrite", "Word", fmOpenWrite),
    zbbConst("fmOpenReadWrite", "Word", fmOpenReadWrite),
    zbbConst("fmShareDenyWrite", "Word", fmShareDenyWrite),
    zbbType("TNotifyEvent", "Procedure ( Sender : TObject)"),
    zbbClass("TStrings", "TPersistent", ZBB_C(TStringList, "TStrings")),
    zbbMethod("Add", "Function Add( S : String) : Integer", RK::Method, ZBB_E(zbScriptMethod(&TStringList::Add))),
    zbbMethod("AddObject", "Function AddObject( S : String; AObject : TObject) : Integer", RK::Method,
              ZBB_E(zbScriptMethod(&TStringList::AddObject))),
    zbbMethod("Insert", "Procedure Insert( Index : Integer; S : String)", RK::Method,
              ZBB_E(zbScriptHelper(
                  [](TStringList* aSelf, int aIndex, const std::string& aText) { aSelf->Insert(aIndex, aText); }))),
    zbbMethod("Delete", "Procedure Delete( Index : Integer)", RK::Method,
              ZBB_E(zbScriptMethod(&TStringList::Delete))),
    zbbMethod("Clear", "Procedure Clear", RK::VirtualMethod, ZBB_E(zbScriptMethod(&TStringList::Clear))),
    zbbMethod("IndexOf", "Function IndexOf( S : String) : Integer", RK::Method,
              ZBB_E(zbScriptMethod(&TStringList::IndexOf))),
    zbbMethod("IndexOfName", "Function IndexOfName( Name : String) : Integer", RK::Method,
              ZBB_E(zbScriptMethod(&TStringList::IndexOfName))),
    zbbMethod("LoadFromFile", "Procedure LoadFromFile( FileName : String)", RK::Method,
              ZBB_E(zbScriptHelper(&LoadStrings))),
    zbbMethod("SaveToFile", "Procedure SaveToFile( FileName : String)", RK::Method,
              ZBB_E(zbScriptHelper(&SaveStrings))),
    zbbProp("Count", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TStringList::Count)), nullptr),
    zbbProp("Strings", "String Integer", A::ReadWrite,
            ZBB_E(zbScriptHelper([](TStringList* aSelf, int aIndex) { return aSelf->Strings(aIndex); })),
            ZBB_E(zbScriptMethod(&TStringList::SetStrings)), true),
    zbbProp("Objects", "TObject Integer", A::ReadWrite, ZBB_E(zbScriptMethod(&TStringList::Objects)),
            ZBB_E(zbScriptMethod(&TStringList::SetObjects))),
    zbbProp("Names", "String Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TStringList::Names)), nullptr),
    zbbProp("Values", "String String", A::ReadWrite, ZBB_E(zbScriptMethod(&TStringList::Values)),
            ZBB_E(zbScriptMethod(&TStringList::SetValue))),
    zbbProp("Text", "String", A::ReadWrite, ZBB_E(zbScriptMethod(&TStringList::Text)),
            ZBB_E(zbScriptHelper([](TStringList* aSelf, const std::string& aText) { aSelf->SetText(aText); }))),
    zbbProp("CommaText", "String", A::ReadWrite, ZBB_E(zbScriptMethod(&TStringList::CommaText)),
            ZBB_E(zbScriptHelper(
                [](TStringList* aSelf, const std::string& aText) { aSelf->SetCommaText(aText); }))),
    zbbClass("TStringList", "TStrings", ZBB_C(TStringList, "TStringList")),
    zbbMethod("Create", "Constructor Create", RK::Constructor, ZBB_E(zbScriptConstructor<TStringList>())),
    zbbProp("Sorted", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TStringList::Sorted)),
            ZBB_E(zbScriptMethod(&TStringList::SetSorted))),
    zbbClass("TList", "TObject", ZBB_C(TList, "TList")),
    zbbMethod("Create", "Constructor Create", RK::Constructor, ZBB_E(zbScriptConstructor<TList>())),
    zbbProp("Count", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TList::Count)), nullptr),
    zbbProp("Items", "TObject Integer", A::ReadWrite, ZBB_E(zbScriptMethod(&TList::Items)),
            ZBB_E(zbScriptMethod(&TList::SetItems)), true),
    zbbClass("TObjectList", "TList", ZBB_C(TObjectList, "TObjectList")),
    zbbMethod("Create", "Constructor Create", RK::Constructor, ZBB_E(zbScriptConstructor<TObjectList>())),
    zbbClass("TStream", "TObject", ZBB_C(TStream, "TStream")),
    zbbProp("Size", "Integer", A::ReadWrite, ZBB_E(zbScriptMethod(&TStream::Size)),
            ZBB_E(zbScriptMethod(&TStream::SetSize))),
    zbbProp("Position", "Integer", A::ReadWrite, ZBB_E(zbScriptMethod(&TStream::Position)),
            ZBB_E(zbScriptMethod(&TStream::SetPosition))),
    zbbClass("TMemoryStream", "TStream", ZBB_C(TzbMemoryStream, "TMemoryStream")),
    zbbMethod("Create", "Constructor Create", RK::Constructor,
              ZBB_E(zbScriptRoutine([]() -> TzbMemoryStream* { return new TzbMemoryStream(); }))),
    zbbMethod("Clear", "Procedure Clear", RK::Method, ZBB_E(zbScriptMethod(&TzbMemoryStream::Clear))),
    zbbMethod("LoadFromFile", "Procedure LoadFromFile( FileName : String)", RK::Method,
              ZBB_E(zbScriptMethod(&TzbMemoryStream::LoadFromFile))),
    zbbMethod("SaveToFile", "Procedure SaveToFile( FileName : String)", RK::Method,
              ZBB_E(zbScriptMethod(&TzbMemoryStream::SaveToFile))),
    zbbClass("TFileStream", "TStream", ZBB_C(TFileStream, "TFileStream")),
    zbbMethod("Create", "Constructor Create( FileName : String; Mode : Word)", RK::Constructor,
              ZBB_E(zbScriptRoutine([](const std::string& aFileName, uint16_t aMode) -> TFileStream* {
                return new TFileStream(aFileName, aMode);
              }))),
};

#undef ZBB_E
#undef ZBB_C

constexpr TzbStdTypeUse kTypeUses[] = {
    {"TObject", "every unit (the script parent of forward declarations)"},
    {"TPersistent", "zbuPSI_zbsdDataDictionary"},
    {"TComponent", "zbuPSI_zbllComponent"},
    {"Exception", "zbuPSI_zbsdServerEngine; every host's exception handlers"},
    {"TNotifyEvent", "zbuPSI_zbllComponent, zbuPSI_zbllSimpleOutputCache, zbuPSI_zbServerLink, "
                     "zbuPSI_zbsdServerEngine, zbuPSI_zbsrServerEngine"},
    {"TStrings", "zbuPSI_zbllComponent, zbuPSI_zbsdServerEngine, zbuPSI_zbsrServerEngine, "
                 "zbuPSI_zbsdDataDictionary, zbuPSI_zbdb"},
    {"TStringList", "zbuPSI_zbWebServer, zbuPSI_zbServerLink, zbuPSI_zbsrServerEngine, zbuPSI_zbdb; "
                    "the engines' CmdParams"},
    {"TList", "uPSI_zbsqlPSM"},
    {"TObjectList", "zbuPSI_zbsdServerEngine, zbuPSI_zbsrServerEngine"},
    {"TStream", "zbuPSI_zbllComponent, zbuPSI_zbsdServerEngine, zbuPSI_zbsrServerEngine, "
                "zbuPSI_zbsdDataDictionary, zbuPSI_zbdb"},
    {"TMemoryStream", "page and command scripts, for the members that take a stream"},
    {"TFileStream", "page and command scripts, for the members that take a stream"},
    {"TDateTime", "zbuPSI_zbllComponent, zbuPSI_zbWebServer"},
    {"TReplaceFlags", "StringReplace"},
};

}  // namespace

const TzbBindingUnit kzbStdBaseClassesUnit{kzbUnitStdBaseClasses, kBaseRows};
const TzbBindingUnit kzbStdClassesUnit{kzbUnitStdClasses, kClassesRows};

TzbBindingCatalogue zbScriptStdUnits() noexcept {
  static const TzbBindingUnit* const kUnits[] = {&kzbStdBaseClassesUnit, &kzbStdClassesUnit, &kzbStdDateTimeUnit,
                                                 &kzbStdSysUtilsUnit};
  return kUnits;
}

std::span<const TzbStdTypeUse> zbScriptStdTypeUses() noexcept { return kTypeUses; }

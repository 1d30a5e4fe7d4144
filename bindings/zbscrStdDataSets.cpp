/*
 * Describes the dataset classes to the script engine in one constant table and converts between
 * script sets and bit masks. Member rows pair a Pascal declaration, kept as text, with functions
 * that yield the C++ entries behind it. Types come before the rows that use them, and two classes
 * are announced early because other rows name them ahead of their own sections. The three list
 * classes are bound to reference objects, and their members reach the real list through the List
 * pointer. Members that take or return option sets pass through the two mask functions at the top,
 * since scripts hold sets and the client classes hold masks.
 */
#include "bindings/zbscrStdDataSets.h"

#include <string>

#include "client/zbDataset.h"
#include "platform/zbVariant.h"
#include "script/zbscrBridge.h"

// Element i enters the set when bit i of the mask is on. Mask 5 is binary 101, so elements 0 and 2
// enter, which read as TIndexOptions are ixPrimary and ixDescending; mask 0 gives the empty set.
// The result is right only while the names in the script enumeration keep the order of the C++
// flag bits. TIndexDef.Options is read through this function.
TzbScriptSet zbScriptMaskToSet(uint32_t aMask) noexcept {
  TzbScriptSet s;
  // The bound of 32 is the width of the mask; a shift by 32 or more would be undefined. The
  // unsigned 1u lets i reach 31 without running into a sign bit.
  for (size_t i = 0; i < 32; ++i)
    if (aMask & (1u << i)) s.set(i);
  return s;
}

// The way back: each element i below 32 adds the bit 1 shifted left by i. The set of elements 1
// and 3 gives 2 + 8 = 10, and the empty set gives 0. A mask that goes through zbScriptMaskToSet
// and then through here comes back unchanged. A set does so only if its elements all lie below 32,
// because higher ones have no bit and are left out. Index definitions and Locate take their
// options from scripts this way.
uint32_t zbScriptSetToMask(const TzbScriptSet& aSet) noexcept {
  uint32_t m = 0;
  // The bits are joined with "or", and m starts at 0, so elements that are not in the set leave
  // their bits off and the order of the walk does not affect the result.
  for (size_t i = 0; i < 32; ++i)
    if (aSet.test(i)) m |= 1u << i;
  return m;
}

namespace {

// Wraps an expression in a captureless lambda and turns it into a function pointer, which a
// constexpr table can hold; the entry itself is made when that function is called. The macro has
// to be variadic: the comma in zbScriptConstructor<TDataSource, TComponent*>() is not inside
// parentheses, so the preprocessor splits the text there, and __VA_ARGS__ puts both halves
// together again.
#define ZBB_E(...) +[]() -> TzbScriptEntry { return __VA_ARGS__; }
// For members that no C++ method or field matches directly. The lambda passed in takes the object
// as its first parameter, aSelf, and the script's arguments after it, in the order of the
// declaration text. It is the place to go through List, to convert a set to a mask, or to pick the
// call to make. A change to the Pascal parameters in a row needs the same change in its lambda.
#define ZBB_H(...) +[]() -> TzbScriptEntry { return zbScriptHelper(__VA_ARGS__); }
// Class and script name are given separately because they can differ: TzbScriptFieldDefsRef is
// added under the name TFieldDefs, and the references for index definitions and parameters
// likewise under the names of their lists. The name here has to match the one in the row around
// it.
#define ZBB_C(T, NAME) +[](TzbScriptClassImporter& aImporter) { return aImporter.Add<T>(NAME); }

using A = TzbScriptAccess;
using RK = TzbBindingRun;

template <class T>
T& Ref(T* aObject) {
  if (!aObject) zbScriptRaise(TzbScriptRunMsg::NilObject);
  return *aObject;
}

// Member rows carry no class name, so they stand under the class row they belong to. Pascal
// numbers enumeration names from 0 in the order written, so dsBrowse is 1 and ftInteger is 3;
// inserting or moving a name shifts those after it away from the C++ values. TDataSet needs its
// forward row because TField.DataSet names it first. Read-only properties give nullptr as their
// writer. An indexed property lists its result type and then its index type, as in "TFieldDef
// Integer". Post, Cancel and Locate are marked virtual, unlike the other methods.
constexpr TzbBindingRow kRows[] = {
    zbbType("TDataSetState",
            "( dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsOldValue, "
            "dsBlockRead, dsInternalCalc )"),
    zbbType("TFieldType",
            "( ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate, "
            "ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo, "
            "ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT, "
            "ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid, "
            "ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo, ftOraTimeStamp, ftOraInterval, ftLongWord, "
            "ftShortint, ftByte, ftExtended, ftConnection, ftParams, ftStream, ftTimeStampOffset, ftObject, "
            "ftSingle )"),
    zbbType("TLocateOption", "( loCaseInsensitive, loPartialKey )"),
    zbbType("TLocateOptions", "set of TLocateOption"),
    zbbType("TIndexOption",
            "( ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained )"),
    zbbType("TIndexOptions", "set of TIndexOption"),
    zbbType("TParamType", "( ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult )"),
    zbbForward("TDataSet", ZBB_C(TDataSet, "TDataSet")),
    zbbForward("TDataSource", ZBB_C(TDataSource, "TDataSource")),

    zbbClass("TField", "TComponent", ZBB_C(TField, "TField")),
    zbbMethod("Clear", "Procedure Clear", RK::Method, ZBB_H([](TField* aSelf) { aSelf->Clear(); })),
    zbbProp("FieldName", "string", A::ReadOnly, ZBB_E(zbScriptFieldRead(&TField::FieldName)), nullptr),
    zbbProp("DataType", "TFieldType", A::ReadOnly, ZBB_E(zbScriptMethod(&TField::DataType)), nullptr),
    zbbProp("Size", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TField::Size)), nullptr),
    zbbProp("DataSet", "TDataSet", A::ReadOnly, ZBB_E(zbScriptMethod(&TField::DataSet)), nullptr),
    zbbProp("IsNull", "Boolean", A::ReadOnly, ZBB_E(zbScriptMethod(&TField::IsNull)), nullptr),
    zbbProp("AsString", "string", A::ReadWrite, ZBB_E(zbScriptMethod(&TField::AsString)),
            ZBB_E(zbScriptMethod(&TField::SetAsString))),
    zbbProp("AsInteger", "Integer", A::ReadWrite, ZBB_E(zbScriptMethod(&TField::AsInteger)),
            ZBB_E(zbScriptMethod(&TField::SetAsInteger))),
    zbbProp("AsFloat", "Double", A::ReadWrite, ZBB_E(zbScriptMethod(&TField::AsFloat)),
            ZBB_E(zbScriptMethod(&TField::SetAsFloat))),
    zbbProp("AsBoolean", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TField::AsBoolean)),
            ZBB_E(zbScriptMethod(&TField::SetAsBoolean))),
    zbbProp("Value", "Variant", A::ReadWrite, ZBB_E(zbScriptMethod(&TField::AsVariant)),
            ZBB_E(zbScriptMethod(&TField::SetAsVariant))),
    zbbProp("ReadOnly", "Boolean", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TField::ReadOnly)),
            ZBB_E(zbScriptFieldWrite(&TField::ReadOnly))),
    zbbProp("Required", "Boolean", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TField::Required)),
            ZBB_E(zbScriptFieldWrite(&TField::Required))),
    zbbProp("Visible", "Boolean", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TField::Visible)),
            ZBB_E(zbScriptFieldWrite(&TField::Visible))),
    zbbClass("TBlobField", "TField", ZBB_C(TBlobField, "TBlobField")),
    zbbClass("TMemoField", "TBlobField", ZBB_C(TMemoField, "TMemoField")),
    zbbClass("TVariantField", "TField", ZBB_C(TVariantField, "TVariantField")),

    zbbClass("TFieldDef", "TPersistent", ZBB_C(TFieldDef, "TFieldDef")),
    zbbProp("Name", "string", A::ReadOnly, ZBB_E(zbScriptFieldRead(&TFieldDef::Name)), nullptr),
    zbbProp("DataType", "TFieldType", A::ReadOnly, ZBB_E(zbScriptFieldRead(&TFieldDef::DataType)), nullptr),
    zbbProp("Size", "Integer", A::ReadOnly, ZBB_E(zbScriptFieldRead(&TFieldDef::Size)), nullptr),
    zbbProp("Required", "Boolean", A::ReadOnly, ZBB_E(zbScriptFieldRead(&TFieldDef::Required)), nullptr),
    zbbClass("TFieldDefs", "TObject", ZBB_C(TzbScriptFieldDefsRef, "TFieldDefs")),
    zbbMethod("Add", "Procedure Add( const Name : string; DataType : TFieldType; Size : Integer; Required : Boolean)",
              RK::Method,
              ZBB_H([](TzbScriptFieldDefsRef* aSelf, const std::string& aName, TFieldType aType, int32_t aSize,
                       bool aRequired) { aSelf->List->Add(aName, aType, aSize, aRequired); })),
    zbbMethod("Clear", "Procedure Clear", RK::Method, ZBB_H([](TzbScriptFieldDefsRef* aSelf) { aSelf->List->Clear(); })),
    zbbMethod("IndexOf", "Function IndexOf( const Name : string) : Integer", RK::Method,
              ZBB_H([](TzbScriptFieldDefsRef* aSelf, const std::string& aName) { return aSelf->List->IndexOf(aName); })),
    zbbProp("Count", "Integer", A::ReadOnly, ZBB_H([](TzbScriptFieldDefsRef* aSelf) { return aSelf->List->Count(); }),
            nullptr),
    zbbProp("Items", "TFieldDef Integer", A::ReadOnly,
            ZBB_H([](TzbScriptFieldDefsRef* aSelf, int32_t aIndex) { return aSelf->List->Items(aIndex); }), nullptr,
            true),

    zbbClass("TIndexDef", "TPersistent", ZBB_C(TIndexDef, "TIndexDef")),
    zbbProp("Name", "string", A::ReadOnly, ZBB_E(zbScriptFieldRead(&TIndexDef::Name)), nullptr),
    zbbProp("Fields", "string", A::ReadOnly, ZBB_E(zbScriptFieldRead(&TIndexDef::Fields)), nullptr),
    zbbProp("Options", "TIndexOptions", A::ReadOnly,
            ZBB_H([](TIndexDef* aSelf) { return zbScriptMaskToSet(aSelf->Options); }), nullptr),
    zbbClass("TIndexDefs", "TObject", ZBB_C(TzbScriptIndexDefsRef, "TIndexDefs")),
    zbbMethod("Add", "Procedure Add( const Name, Fields : string; Options : TIndexOptions)", RK::Method,
              ZBB_H([](TzbScriptIndexDefsRef* aSelf, const std::string& aName, const std::string& aFields,
                       const TzbScriptSet& aOptions) {
                // The script passes a set, while the list wants its options as a mask. For
                // [ixUnique, ixCaseInsensitive], elements 1 and 3, the mask is 2 + 8 = 10; []
                // gives 0. The cast only changes the type and checks nothing, so the bits are
                // right as long as the names of TIndexOption stay in flag order. The Options
                // property of TIndexDef makes the opposite conversion.
                aSelf->List->Add(aName, aFields, static_cast<TIndexOptions>(zbScriptSetToMask(aOptions)));
              })),
    zbbMethod("Clear", "Procedure Clear", RK::Method, ZBB_H([](TzbScriptIndexDefsRef* aSelf) { aSelf->List->Clear(); })),
    zbbMethod("IndexOf", "Function IndexOf( const Name : string) : Integer", RK::Method,
              ZBB_H([](TzbScriptIndexDefsRef* aSelf, const std::string& aName) { return aSelf->List->IndexOf(aName); })),
    zbbProp("Count", "Integer", A::ReadOnly, ZBB_H([](TzbScriptIndexDefsRef* aSelf) { return aSelf->List->Count(); }),
            nullptr),
    zbbProp("Items", "TIndexDef Integer", A::ReadOnly,
            ZBB_H([](TzbScriptIndexDefsRef* aSelf, int32_t aIndex) { return aSelf->List->Items(aIndex); }), nullptr,
            true),

    zbbClass("TParam", "TPersistent", ZBB_C(TParam, "TParam")),
    zbbMethod("Clear", "Procedure Clear", RK::Method, ZBB_E(zbScriptMethod(&TParam::Clear))),
    zbbProp("Name", "string", A::ReadOnly, ZBB_E(zbScriptFieldRead(&TParam::Name)), nullptr),
    zbbProp("DataType", "TFieldType", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TParam::DataType)),
            ZBB_E(zbScriptFieldWrite(&TParam::DataType))),
    zbbProp("ParamType", "TParamType", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TParam::ParamType)),
            ZBB_E(zbScriptFieldWrite(&TParam::ParamType))),
    zbbProp("IsNull", "Boolean", A::ReadOnly, ZBB_E(zbScriptMethod(&TParam::IsNull)), nullptr),
    zbbProp("Bound", "Boolean", A::ReadOnly, ZBB_E(zbScriptFieldRead(&TParam::Bound)), nullptr),
    zbbProp("Value", "Variant", A::ReadWrite, ZBB_H([](TParam* aSelf) { return aSelf->Value(); }),
            ZBB_E(zbScriptMethod(&TParam::SetValue))),
    zbbClass("TParams", "TObject", ZBB_C(TzbScriptParamsRef, "TParams")),
    zbbMethod("ParamByName", "Function ParamByName( const Value : string) : TParam", RK::Method,
              ZBB_H([](TzbScriptParamsRef* aSelf, const std::string& aName) { return aSelf->List->ParamByName(aName); })),
    zbbMethod("FindParam", "Function FindParam( const Value : string) : TParam", RK::Method,
              ZBB_H([](TzbScriptParamsRef* aSelf, const std::string& aName) { return aSelf->List->FindParam(aName); })),
    zbbMethod("Clear", "Procedure Clear", RK::Method, ZBB_H([](TzbScriptParamsRef* aSelf) { aSelf->List->Clear(); })),
    zbbProp("Count", "Integer", A::ReadOnly, ZBB_H([](TzbScriptParamsRef* aSelf) { return aSelf->List->Count(); }),
            nullptr),
    zbbProp("Items", "TParam Integer", A::ReadOnly,
            ZBB_H([](TzbScriptParamsRef* aSelf, int32_t aIndex) { return aSelf->List->Items(aIndex); }), nullptr, true),

    zbbClass("TDataSet", "TComponent", ZBB_C(TDataSet, "TDataSet")),
    zbbMethod("Open", "Procedure Open", RK::Method, ZBB_E(zbScriptMethod(&TDataSet::Open))),
    zbbMethod("Close", "Procedure Close", RK::Method, ZBB_E(zbScriptMethod(&TDataSet::Close))),
    zbbMethod("First", "Procedure First", RK::Method, ZBB_E(zbScriptMethod(&TDataSet::First))),
    zbbMethod("Last", "Procedure Last", RK::Method, ZBB_E(zbScriptMethod(&TDataSet::Last))),
    zbbMethod("Next", "Procedure Next", RK::Method, ZBB_E(zbScriptMethod(&TDataSet::Next))),
    zbbMethod("Prior", "Procedure Prior", RK::Method, ZBB_E(zbScriptMethod(&TDataSet::Prior))),
    zbbMethod("MoveBy", "Function MoveBy( Distance : Integer) : Integer", RK::Method,
              ZBB_E(zbScriptMethod(&TDataSet::MoveBy))),
    zbbMethod("Append", "Procedure Append", RK::Method, ZBB_E(zbScriptMethod(&TDataSet::Append))),
    zbbMethod("Insert", "Procedure Insert", RK::Method, ZBB_E(zbScriptMethod(&TDataSet::Insert))),
    zbbMethod("Edit", "Procedure Edit", RK::Method, ZBB_E(zbScriptMethod(&TDataSet::Edit))),
    zbbMethod("Post", "Procedure Post", RK::VirtualMethod, ZBB_E(zbScriptMethod(&TDataSet::Post))),
    zbbMethod("Cancel", "Procedure Cancel", RK::VirtualMethod, ZBB_E(zbScriptMethod(&TDataSet::Cancel))),
    zbbMethod("Delete", "Procedure Delete", RK::Method, ZBB_E(zbScriptMethod(&TDataSet::Delete))),
    zbbMethod("Refresh", "Procedure Refresh", RK::Method, ZBB_E(zbScriptMethod(&TDataSet::Refresh))),
    zbbMethod("IsEmpty", "Function IsEmpty : Boolean", RK::Method, ZBB_E(zbScriptMethod(&TDataSet::IsEmpty))),
    zbbMethod("FieldByName", "Function FieldByName( const FieldName : string) : TField", RK::Method,
              ZBB_H([](TDataSet* aSelf, const std::string& aName) { return aSelf->FieldByName(aName); })),
    zbbMethod("FindField", "Function FindField( const FieldName : string) : TField", RK::Method,
              ZBB_H([](TDataSet* aSelf, const std::string& aName) { return aSelf->FindField(aName); })),
    zbbMethod("Locate",
              "Function Locate( const KeyFields : string; const KeyValues : Variant; Options : TLocateOptions) : "
              "Boolean",
              RK::VirtualMethod,
              ZBB_H([](TDataSet* aSelf, const std::string& aFields, const Variant& aValues, const TzbScriptSet& aOptions) {
                // Options arrive as a set and leave as a mask: [loPartialKey] is element 1 and
                // gives 2, both options give 1 + 2 = 3, and [] gives 0. The field names and the
                // values go through unchanged, and the answer of Locate is the script's result.
                // The conversion is why this row uses a lambda and not the method itself.
                return aSelf->Locate(aFields, aValues, static_cast<TLocateOptions>(zbScriptSetToMask(aOptions)));
              })),
    zbbMethod("DisableControls", "Procedure DisableControls", RK::Method,
              ZBB_E(zbScriptMethod(&TDataSet::DisableControls))),
    zbbMethod("EnableControls", "Procedure EnableControls", RK::Method, ZBB_E(zbScriptMethod(&TDataSet::EnableControls))),
    zbbProp("Active", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TDataSet::Active)),
            ZBB_E(zbScriptMethod(&TDataSet::SetActive))),
    zbbProp("State", "TDataSetState", A::ReadOnly, ZBB_E(zbScriptMethod(&TDataSet::State)), nullptr),
    zbbProp("Bof", "Boolean", A::ReadOnly, ZBB_E(zbScriptMethod(&TDataSet::Bof)), nullptr),
    zbbProp("Eof", "Boolean", A::ReadOnly, ZBB_E(zbScriptMethod(&TDataSet::Eof)), nullptr),
    zbbProp("Found", "Boolean", A::ReadOnly, ZBB_E(zbScriptMethod(&TDataSet::Found)), nullptr),
    zbbProp("Modified", "Boolean", A::ReadOnly, ZBB_E(zbScriptMethod(&TDataSet::Modified)), nullptr),
    // The records of the cursor, not those of the record window.
    zbbProp("RecordCount", "Integer", A::ReadOnly, ZBB_H([](TDataSet* aSelf) { return aSelf->GetRecordCount(); }),
            nullptr),
    zbbProp("RecNo", "Integer", A::ReadWrite, ZBB_E(zbScriptMethod(&TDataSet::RecNo)),
            ZBB_E(zbScriptMethod(&TDataSet::SetRecNo))),
    zbbProp("FieldCount", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TDataSet::FieldCount)), nullptr),
    zbbProp("Fields", "TField Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TDataSet::Fields)), nullptr),
    zbbProp("FieldDefs", "TFieldDefs", A::ReadOnly,
            ZBB_H([](TDataSet* aSelf) { return zbScriptListRef<TzbScriptFieldDefsRef>(aSelf, &aSelf->FieldDefs()); }),
            nullptr),
    zbbProp("Filter", "string", A::ReadWrite, ZBB_H([](TDataSet* aSelf) { return aSelf->Filter(); }),
            ZBB_E(zbScriptMethod(&TDataSet::SetFilterText))),
    zbbProp("Filtered", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TDataSet::Filtered)),
            ZBB_E(zbScriptMethod(&TDataSet::SetFiltered))),

    zbbClass("TDataSource", "TComponent", ZBB_C(TDataSource, "TDataSource")),
    zbbMethod("Create", "Constructor Create( AOwner : TComponent)", RK::Constructor,
              ZBB_E(zbScriptConstructor<TDataSource, TComponent*>())),
    zbbProp("DataSet", "TDataSet", A::ReadWrite, ZBB_E(zbScriptMethod(&TDataSource::DataSet)),
            ZBB_E(zbScriptMethod(&TDataSource::SetDataSet))),
    zbbProp("Enabled", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TDataSource::Enabled)),
            ZBB_E(zbScriptMethod(&TDataSource::SetEnabled))),
    zbbProp("State", "TDataSetState", A::ReadOnly, ZBB_E(zbScriptMethod(&TDataSource::State)), nullptr),
};

#undef ZBB_E
#undef ZBB_H
#undef ZBB_C

}  // namespace

// The one way to the rows, which are private to this source file. A const object at namespace
// scope would be private too, were it not for the extern declaration in the header. The list in
// zbScriptEngineUnits does not name this unit, so an engine that offers datasets needs a catalogue
// that includes it, for both CompImport and ExecImport: the first declares the members, the second
// registers the code behind them.
const TzbBindingUnit kzbStdDataSetsUnit{kzbUnitStdDataSets, kRows};

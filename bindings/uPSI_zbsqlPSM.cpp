/*
 * Binds the parse nodes of SQL routines, triggers and procedural statements to the script engine,
 * so that scripts can read and change them. One constexpr table lists each class with its methods
 * and properties, as Pascal declarations plus functions that make the C++ entries behind them.
 * Simple members are bound straight to a field or method; the others go through small lambdas that
 * check for nil, convert text between UTF-8 and wide strings, or turn a bit mask into a set. Rows
 * marked as dropped or declared only have no C++ code behind them here. Helpers above the table
 * serve its lambdas.
 */
#include "bindings/uPSI_zbsqlPSM.h"

#include <set>
#include <string>
#include <tuple>

#include "platform/zbUnicode.h"
#include "script/zbscrBridge.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/expr/zbsqlFunctionNode.h"
#include "sql/routines/zbsqlPSM.h"

// This specialization stands outside the unnamed namespace because it belongs to the namespace of
// the primary template. It must also come before the table: the Characteristics rows there use the
// record type, and a specialization declared after its first implicit instantiation is ill-formed.
template <>
struct TzbScriptRecordFields<TzbSqlRoutineCharacteristics> {
  // The members are listed in the order of the script record's text further down: NullBehavior,
  // SqlAccess, IsCLR, IsDeterministic. The tuple holds no names, so position is the only link
  // between the two. Swapping the last two would still compile, as both are Boolean, and scripts
  // would then see each flag under the other's name.
  static constexpr auto Fields =
      std::make_tuple(&TzbSqlRoutineCharacteristics::NullBehavior, &TzbSqlRoutineCharacteristics::SqlAccess,
                      &TzbSqlRoutineCharacteristics::IsCLR, &TzbSqlRoutineCharacteristics::IsDeterministic);
};

namespace {

// Turns an expression into a function pointer that builds the entry when called, which lets the
// table below be constexpr although entries are made at run time. It takes variable arguments
// because commas inside a lambda's parameter list or body would otherwise split the expression.
#define ZBB_E(...) +[]() -> TzbScriptEntry { return __VA_ARGS__; }
// The class is imported under its own C++ name, taken by stringizing T. A renamed C++ class would
// therefore change the imported name, while the text in its class row would stay as it was.
#define ZBB_C(T) +[](TzbScriptClassImporter& aImporter) { return aImporter.Add<T>(#T); }
// A name property: the token's text, written through the node's name.
#define ZBB_NAME(T, Field)                                                                 \
  ZBB_E(zbScriptHelper([](T* aSelf) { return aSelf->Field.Str(); })),                    \
      ZBB_E(zbScriptHelper([](T* aSelf, const std::string& aValue) { aSelf->Field.SetStr(aValue); }))

using A = TzbScriptAccess;
using RK = TzbBindingRun;

// Turns the object pointer a script passes into a reference. T may be deduced as const, which
// OwnerFunction uses for its const node. Simplify of a parameter definition calls this for the nil
// check alone and then answers false through the comma operator.
template <class T>
T& PSMRef(T* aObject) {
  // A nil object ends in a script error instead of a null dereference. This holds only as long as
  // zbScriptRaise does not return.
  if (!aObject) zbScriptRaise(TzbScriptRunMsg::NilObject);
  return *aObject;
}

// The function definition that encloses aNode, nil outside one.
TzbSqlCREATEFUNC* OwnerFunction(const TzbSqlNode* aNode) {
  // The walk starts at the parent, so aNode itself is not considered, and it goes upward one node
  // at a time. The first match is the innermost enclosing function. A nil aNode raises the script
  // error before the loop begins.
  for (TzbSqlNode* n = PSMRef(aNode).Parent(); n; n = n->Parent())
    if (auto* f = dynamic_cast<TzbSqlCREATEFUNC*>(n)) return f;
  // The root was reached without a match, for example for a BREAK whose ancestors include no
  // TzbSqlCREATEFUNC. Scripts reading OwnerFunction must expect nil then.
  return nullptr;
}

// A new definition with the same fields; the default literal stays the
// declaring node's.
TzbSqlParmDef* CloneParmDef(TzbSqlParmDef* aSelf) {
  // Bound before anything is allocated, so a nil object raises its error without leaving a
  // half-made copy behind.
  const TzbSqlParmDef& from = PSMRef(aSelf);
  // The copy is a bare new object: no parent is set on it here, and nothing in this function
  // deletes it, so it passes to the caller as it is.
  auto* to = new TzbSqlParmDef();
  // The fields are copied one by one. A field added to TzbSqlParmDef has to be added to this list
  // as well, or clones keep whatever value its constructor gives it.
  to->NameStr = from.NameStr;
  to->DataType = from.DataType;
  to->Decimals = from.Decimals;
  to->Size = from.Size;
  to->CharacterSet = from.CharacterSet;
  to->CodePage = from.CodePage;
  to->CollationName = from.CollationName;
  to->Locale = from.Locale;
  to->Mode = from.Mode;
  to->DefaultType = from.DefaultType;
  // The literal is assigned as it stands and not cloned, so original and copy share it. The copy's
  // default is thus good only while the declaring node keeps that literal alive.
  to->DefaultValue = from.DefaultValue;
  return to;
}

// The node keeps this one for the last reference and its subclasses.
struct TFuncAccess : TzbSqlAbstractFunc {
  using TzbSqlAbstractFunc::InternalRelease;
};

// Unpacks the trigger's bit mask into the set form scripts work with. The bit for an event is 1
// shifted by its enumeration value: with insert, update and delete at 0, 1 and 2, a mask of 5
// yields tiInsert and tiDelete, and a mask of 0 yields an empty set.
std::set<TzbSqlTriggerIntercept> Intercepts(TzbSqlTriggerInterceptSet aBits) {
  std::set<TzbSqlTriggerIntercept> out;
  // Only these three events are tested, so any other bit in the mask is left out of the result. An
  // event added to the enumeration must be added here too, although InterceptBits would pack it
  // without a change.
  for (TzbSqlTriggerIntercept i : {tiInsert, tiUpdate, tiDelete})
    if (aBits & (1u << i)) out.insert(i);
  return out;
}
// The reverse of Intercepts: tiInsert and tiDelete, at 0 and 2, give 1 | 4 = 5. An empty set gives
// 0.
TzbSqlTriggerInterceptSet InterceptBits(const std::set<TzbSqlTriggerIntercept>& aSet) {
  TzbSqlTriggerInterceptSet bits = 0;
  // Or-ing with an unsigned int widens the value, so the cast brings it back to the mask type on
  // each turn.
  for (TzbSqlTriggerIntercept i : aSet) bits = static_cast<TzbSqlTriggerInterceptSet>(bits | (1u << i));
  return bits;
}

// A property that stands in the table for its declaration only: both the read and the write
// function are null. It is used where the type is a token record, a context, a list or an
// expression node that this table does not declare either.
#define ZBB_DROPPED_PROP(N, T, ACC) zbbDropped(zbbProp(N, T, ACC, nullptr, nullptr))
// The method counterpart, with no function to call. It is not the same as a plain DeclaredOnly row
// such as IsDeterministic, which is left unwrapped by zbbDropped.
#define ZBB_DROPPED_METHOD(N, T) zbbDropped(zbbMethod(N, T, RK::DeclaredOnly))
// The declaration shared by functions and procedures. The two string literals join into one when
// compiled, so the space after "var" at the end of the first is needed to keep the words apart.
// Triggers declare an ExecuteBody with other parameters and spell it out themselves.
#define ZBB_EXECUTE_BODY                                                                                   \
  "Function ExecuteBody( Context : TzbSqlContext; Args : IzbVariantList; var aLiveResult : Boolean; var " \
  "aCursor : TzbAbstractCursor; var RecordsRead : Integer; var RowsAffected : Integer) : TzbResult"

// A class row opens a class, and the method and property rows after it belong to that class until
// the next one. Enumerations and records stand before the rows that use them. InternalRelease is
// reached through TFuncAccess: its using declaration opens the name, yet the member pointer still
// has the type of the base class, so it applies to any TzbSqlAbstractFunc, and a virtual override
// is still the one called.
constexpr TzbBindingRow kPSMRows[] = {
    zbbClass("EzbSqlPSMException", "TOBJECT", +[](TzbScriptClassImporter& aImporter) {
      // The exception's script name is imported on top of the plain TObject class, so the name has
      // to be given by hand; ZBB_C would register it as "TObject".
      return aImporter.Add<TObject>("EzbSqlPSMException");
    }),
    zbbType("TzbSqlNullBehavior", "( nbNone, nbNullOnNull, nbCalledWithNulls )"),
    zbbType("TzbSqlAccessIndicator", "( saNoSQL, saContainsSQL, saReadsData, saModifiesData )"),
    zbbType("TzbSqlRoutineCharacteristics",
            "record NullBehavior : TzbSqlNullBehavior; SqlAccess : TzbSqlAccessIndicator; IsCLR : Boolean; "
            "IsDeterministic : Boolean; end"),
    zbbType("TzbSqlParmMode", "( pmIn, pmOut, pmInOut )"),

    zbbClass("TzbSqlParmDef", "TzbObject", ZBB_C(TzbSqlParmDef)),
    zbbMethod("Clone", "Function Clone : TzbSqlParmDef", RK::Method,
              ZBB_E(zbScriptHelper(&CloneParmDef))),
    zbbMethod("Equals", "Function Equals( ANode : TzbSqlParmDef) : Boolean", RK::Method,
              ZBB_E(zbScriptHelper([](TzbSqlParmDef* aSelf, TzbSqlParmDef* aNode) {
                // The argument is tested first, so comparing with nil answers False. Because of
                // the short circuit this is so even when the object itself is nil; its nil check
                // runs only for an argument that is present.
                return aNode && PSMRef(aSelf).Equals(*aNode);
              }))),
    // A definition has nothing to fold.
    zbbMethod("Simplify", "Function Simplify : Boolean", RK::Method,
              ZBB_E(zbScriptHelper([](TzbSqlParmDef* aSelf) { return PSMRef(aSelf), false; }))),
    zbbMethod("ToString", "Function ToString : WideString", RK::Method,
              ZBB_E(zbScriptHelper([](TzbSqlParmDef* aSelf) { return zbUtf8ToUtf16(PSMRef(aSelf).ToString()); }))),
    zbbProp("DataType", "TzbFieldType", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbSqlParmDef::DataType)),
            ZBB_E(zbScriptFieldWrite(&TzbSqlParmDef::DataType))),
    zbbProp("Decimals", "Integer", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbSqlParmDef::Decimals)),
            ZBB_E(zbScriptFieldWrite(&TzbSqlParmDef::Decimals))),
    zbbProp("NameStr", "string", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbSqlParmDef::NameStr)),
            ZBB_E(zbScriptFieldWrite(&TzbSqlParmDef::NameStr))),
    zbbProp("Mode", "TzbSqlParmMode", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbSqlParmDef::Mode)),
            ZBB_E(zbScriptFieldWrite(&TzbSqlParmDef::Mode))),
    zbbProp("Size", "Integer", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbSqlParmDef::Size)),
            ZBB_E(zbScriptFieldWrite(&TzbSqlParmDef::Size))),
    zbbProp("CharacterSet", "string", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbSqlParmDef::CharacterSet)),
            ZBB_E(zbScriptFieldWrite(&TzbSqlParmDef::CharacterSet))),
    zbbProp("CodePage", "Integer", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbSqlParmDef::CodePage)),
            ZBB_E(zbScriptFieldWrite(&TzbSqlParmDef::CodePage))),
    zbbProp("CollationName", "string", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbSqlParmDef::CollationName)),
            ZBB_E(zbScriptFieldWrite(&TzbSqlParmDef::CollationName))),
    zbbProp("Locale", "Integer", A::ReadWrite,
            ZBB_E(zbScriptHelper([](TzbSqlParmDef* aSelf) { return static_cast<int32_t>(PSMRef(aSelf).Locale); })),
            ZBB_E(zbScriptHelper([](TzbSqlParmDef* aSelf, int32_t aValue) {
              // The node keeps the locale unsigned while scripts have a signed Integer, so both
              // directions cast. The bits survive the round trip: -1 from a script is stored as
              // 4294967295 and reads back as -1.
              PSMRef(aSelf).Locale = static_cast<uint32_t>(aValue);
            }))),
    ZBB_DROPPED_PROP("DefaultType", "TzbSqlDefaultType", A::ReadOnly),
    ZBB_DROPPED_PROP("DefaultValue", "TzbSqlLiteral", A::ReadOnly),

    zbbType("TzbSqlReturnTypeType",
            "( rttExplicit, rttAsArg1x, rttAsArg2x, rttPromotedInt, rttPromotedFloat, rttPromotedText, rttCursor )"),

    zbbClass("TzbSqlAbstractFunc", "TzbSqlCREATE", ZBB_C(TzbSqlAbstractFunc)),
    zbbMethod("SetReturnType",
              "Procedure SetReturnType( DataType : TzbFieldType; DecimalPlaces : Integer; Size : Integer; const "
              "CharacterSet : string; CodePage : Integer; const CollationName : string; Locale : Integer)",
              RK::Method,
              ZBB_E(zbScriptHelper([](TzbSqlAbstractFunc* aSelf, TzbFieldType aDataType, int32_t aDecimals,
                                      int32_t aSize, const std::string& aCharacterSet, int32_t aCodePage,
                                      const std::string& aCollationName, int32_t aLocale) {
                // A lambda is used instead of a direct method binding because the locale has to be
                // cast to unsigned. ReturnType2, ReturnDecimals and ReturnSize are bound read-only
                // below, so a script changes them together through this call and not one at a
                // time.
                PSMRef(aSelf).SetReturnType(aDataType, aDecimals, aSize, aCharacterSet, aCodePage, aCollationName,
                                         static_cast<uint32_t>(aLocale));
              }))),
    zbbMethod("CanOptimizeOn", "Function CanOptimizeOn : Boolean", RK::VirtualMethod,
              ZBB_E(zbScriptMethod(&TzbSqlAbstractFunc::CanOptimizeOn))),
    ZBB_DROPPED_METHOD("GetLocaleDesc", "Function GetLocaleDesc( Context : TzbSqlContext) : TzbLocaleDescriptor"),
    zbbMethod("IsDeterministic", "Function IsDeterministic : Boolean", RK::DeclaredOnly),
    ZBB_DROPPED_METHOD("CalcReturnSize", "Procedure CalcReturnSize( args : TList; Context : TzbSqlContext)"),
    ZBB_DROPPED_METHOD("GetValue",
                       "Function GetValue( Args : TzbTypedVariantList; Owner : TObject; Context : TzbSqlContext) "
                       ": Variant"),
    zbbMethod("Release", "Procedure Release", RK::Method,
              ZBB_E(zbScriptHelper([](TzbSqlAbstractFunc* aSelf) { PSMRef(aSelf)._Release(); }))),
    zbbMethod("InternalRelease", "Procedure InternalRelease", RK::VirtualMethod,
              ZBB_E(zbScriptHelper([](TzbSqlAbstractFunc* aSelf) { (PSMRef(aSelf).*&TFuncAccess::InternalRelease)(); }))),
    ZBB_DROPPED_PROP("Description", "PTokenRecord", A::ReadWrite),
    zbbProp("DescriptionStr", "WideString", A::ReadWrite,
            ZBB_E(zbScriptHelper([](TzbSqlAbstractFunc* aSelf) { return zbUtf8ToUtf16(PSMRef(aSelf).DescriptionStr()); })),
            ZBB_E(zbScriptHelper([](TzbSqlAbstractFunc* aSelf, const std::u16string& aValue) {
              // The description is UTF-8 in the node and wide in scripts; the reader above
              // converts the other way. FuncNameStr is declared as a plain string and needs no
              // such step, so it is bound directly to its methods.
              PSMRef(aSelf).SetDescriptionStr(zbUtf16ToUtf8(aValue));
            }))),
    ZBB_DROPPED_PROP("FuncName", "PTokenRecord", A::ReadWrite),
    zbbProp("FuncNameStr", "string", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbSqlAbstractFunc::FuncNameStr)),
            ZBB_E(zbScriptMethod(&TzbSqlAbstractFunc::SetFuncNameStr))),
    zbbProp("Parm", "TzbSqlParmDef Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbSqlAbstractFunc::GetParm)),
            nullptr),
    zbbProp("ArgCount", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbSqlAbstractFunc::GetArgCount)), nullptr),
    zbbProp("ReturnTypeType", "TzbSqlReturnTypeType", A::ReadWrite,
            ZBB_E(zbScriptMethod(&TzbSqlAbstractFunc::ReturnTypeType)),
            ZBB_E(zbScriptMethod(&TzbSqlAbstractFunc::SetReturnTypeType))),
    zbbProp("ReturnType2", "TzbFieldType", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbSqlAbstractFunc::ReturnType)),
            nullptr),
    zbbProp("ReturnDecimals", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbSqlAbstractFunc::ReturnDecimals)),
            nullptr),
    zbbProp("ReturnSize", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbSqlAbstractFunc::GetReturnSize)),
            nullptr),

    zbbClass("TzbSqlBuiltinFunc", "TzbSqlAbstractFunc", ZBB_C(TzbSqlBuiltinFunc)),

    zbbClass("TzbSqlCREATEFUNC", "TzbSqlAbstractFunc", ZBB_C(TzbSqlCREATEFUNC)),
    zbbMethod("Clear", "Procedure Clear", RK::Method, ZBB_E(zbScriptMethod(&TzbSqlCREATEFUNC::Clear))),
    ZBB_DROPPED_METHOD("ExecuteBody", ZBB_EXECUTE_BODY),
    zbbMethod("FuncNameLoc", "Function FuncNameLoc : string", RK::Method,
              ZBB_E(zbScriptMethod(&TzbSqlCREATEFUNC::FuncNameLoc))),
    ZBB_DROPPED_METHOD("GetResultTable",
                       "Function GetResultTable( Context : TzbSqlContext; Args : IzbVariantList) : TzbSqlTableProxy"),
    zbbMethod("ReturnsTable", "Function ReturnsTable : Boolean", RK::Method,
              ZBB_E(zbScriptMethod(&TzbSqlCREATEFUNC::ReturnsTable))),
    // Only the function's own result table is let go.
    zbbMethod("RequestDestroy", "Procedure RequestDestroy( Sender : TObject)", RK::Method,
              ZBB_E(zbScriptHelper([](TzbSqlCREATEFUNC* aSelf, TObject* aSender) {
                // Checked first, so a nil function raises the script error whatever the sender is.
                TzbSqlCREATEFUNC& self = PSMRef(aSelf);
                // The two pointers have different class types, so they are compared as bare
                // addresses. The test for a nil sender is needed: a function without a result
                // table could give null on both sides, and the two would then count as equal. Any
                // other sender is ignored without an error. The call passes ResultTable() again
                // because aSender is typed only as TObject.
                if (aSender && static_cast<void*>(aSender) == static_cast<void*>(self.ResultTable()))
                  self.RequestDestroy(self.ResultTable());
              }))),
    ZBB_DROPPED_PROP("Block", "TzbSqlStatementBlock", A::ReadWrite),
    ZBB_DROPPED_PROP("FuncName", "PTokenRecord", A::ReadWrite),
    zbbProp("FuncNameStr", "string", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbSqlAbstractFunc::FuncNameStr)),
            ZBB_E(zbScriptMethod(&TzbSqlAbstractFunc::SetFuncNameStr))),
    ZBB_DROPPED_PROP("DatabaseName", "PTokenRecord", A::ReadWrite),
    zbbProp("DatabaseNameStr", "string", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbSqlCREATEFUNC::DatabaseNameStr)),
            ZBB_E(zbScriptHelper([](TzbSqlCREATEFUNC* aSelf, const std::string& aValue) {
              // Reading goes through the DatabaseNameStr method but writing sets the text of the
              // name token itself, as there is no setter method bound for it. The same split is
              // used for procedures, triggers and the DROP nodes.
              PSMRef(aSelf).FDatabaseName.SetStr(aValue);
            }))),
    zbbProp("IsTableFunction", "Boolean", A::ReadWrite,
            ZBB_E(zbScriptFieldRead(&TzbSqlCREATEFUNC::FIsTableFunction)),
            ZBB_E(zbScriptFieldWrite(&TzbSqlCREATEFUNC::FIsTableFunction))),
    zbbProp("Source", "WideString", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbSqlCREATEFUNC::FSource)),
            ZBB_E(zbScriptFieldWrite(&TzbSqlCREATEFUNC::FSource))),
    ZBB_DROPPED_PROP("ValueExp", "TzbSqlCondExp", A::ReadWrite),
    ZBB_DROPPED_PROP("Select", "TzbSqlSELECT", A::ReadWrite),
    zbbProp("Characteristics", "TzbSqlRoutineCharacteristics", A::ReadWrite,
            ZBB_E(zbScriptFieldRead(&TzbSqlCREATEFUNC::FCharacteristics)),
            ZBB_E(zbScriptFieldWrite(&TzbSqlCREATEFUNC::FCharacteristics))),

    zbbClass("TzbSqlCREATEPROC", "TzbSqlCREATE", ZBB_C(TzbSqlCREATEPROC)),
    ZBB_DROPPED_METHOD("ExecuteBody", ZBB_EXECUTE_BODY),
    zbbMethod("ProcNameLoc", "Function ProcNameLoc : string", RK::Method,
              ZBB_E(zbScriptMethod(&TzbSqlCREATEPROC::ProcNameLoc))),
    ZBB_DROPPED_PROP("Block", "TzbSqlStatementBlock", A::ReadWrite),
    ZBB_DROPPED_PROP("Database", "TzbSqlDatabaseProxy", A::ReadWrite),
    ZBB_DROPPED_PROP("Description", "PTokenRecord", A::ReadWrite),
    zbbProp("DescriptionStr", "WideString", A::ReadWrite,
            ZBB_E(zbScriptHelper([](TzbSqlCREATEPROC* aSelf) { return zbUtf8ToUtf16(PSMRef(aSelf).DescriptionStr()); })),
            ZBB_E(zbScriptHelper([](TzbSqlCREATEPROC* aSelf, const std::u16string& aValue) {
              // Here the token is written directly, where functions go through SetDescriptionStr.
              // The text must be converted to UTF-8 first. Source below is also a WideString, but
              // it is bound straight to its field with no conversion in between.
              PSMRef(aSelf).FDescription.SetStr(zbUtf16ToUtf8(aValue));
            }))),
    zbbProp("ParmCount", "Integer", A::ReadOnly, nullptr, nullptr),
    zbbProp("Parm", "TzbSqlParmDef Integer", A::ReadOnly, nullptr, nullptr),
    ZBB_DROPPED_PROP("ProcName", "PTokenRecord", A::ReadWrite),
    zbbProp("ProcNameStr", "string", A::ReadWrite, ZBB_NAME(TzbSqlCREATEPROC, FProcName)),
    ZBB_DROPPED_PROP("DatabaseName", "PTokenRecord", A::ReadWrite),
    zbbProp("DatabaseNameStr", "string", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbSqlCREATEPROC::DatabaseNameStr)),
            ZBB_E(zbScriptHelper([](TzbSqlCREATEPROC* aSelf, const std::string& aValue) {
              PSMRef(aSelf).FDatabaseName.SetStr(aValue);
            }))),
    zbbProp("Source", "WideString", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbSqlCREATEPROC::FSource)),
            ZBB_E(zbScriptFieldWrite(&TzbSqlCREATEPROC::FSource))),
    zbbProp("Characteristics", "TzbSqlRoutineCharacteristics", A::ReadWrite,
            ZBB_E(zbScriptFieldRead(&TzbSqlCREATEPROC::FCharacteristics)),
            ZBB_E(zbScriptFieldWrite(&TzbSqlCREATEPROC::FCharacteristics))),

    zbbType("TzbSqlTriggerType", "( ttBefore, ttAfter )"),
    zbbType("TzbSqlTriggerIntercept", "( tiInsert, tiUpdate, tiDelete )"),
    zbbType("TzbSqlTriggerInterceptSet", "set of TzbSqlTriggerIntercept"),

    zbbClass("TzbSqlCREATETRIGGER", "TzbSqlCREATE", ZBB_C(TzbSqlCREATETRIGGER)),
    zbbMethod("TableNameLocationStr", "Function TableNameLocationStr : string", RK::Method,
              ZBB_E(zbScriptHelper([](TzbSqlCREATETRIGGER* aSelf) { return PSMRef(aSelf).FTargetTable.Location(); }))),
    ZBB_DROPPED_METHOD("ExecuteBody",
                       "Function ExecuteBody( Cursor : TzbServerBaseCursor; NewRecord, OldRecord : Pointer; aAction : "
                       "TzbEngineAction; DefaultStringLiteralLocale : TzbLocaleDescriptor) : TzbResult"),
    ZBB_DROPPED_PROP("Database", "TzbSqlDatabaseProxy", A::ReadWrite),
    ZBB_DROPPED_PROP("Description", "PTokenRecord", A::ReadWrite),
    zbbProp("DescriptionStr", "WideString", A::ReadWrite,
            ZBB_E(zbScriptHelper([](TzbSqlCREATETRIGGER* aSelf) { return zbUtf8ToUtf16(PSMRef(aSelf).DescriptionStr()); })),
            ZBB_E(zbScriptHelper([](TzbSqlCREATETRIGGER* aSelf, const std::u16string& aValue) {
              // Same route as for procedures: wide text from the script, UTF-8 into the
              // description token. The read side goes through DescriptionStr() and converts back.
              PSMRef(aSelf).FDescription.SetStr(zbUtf16ToUtf8(aValue));
            }))),
    ZBB_DROPPED_PROP("Block", "TzbSqlStatementBlock", A::ReadWrite),
    zbbProp("Source", "WideString", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbSqlCREATETRIGGER::FSource)),
            ZBB_E(zbScriptFieldWrite(&TzbSqlCREATETRIGGER::FSource))),
    ZBB_DROPPED_PROP("TargetTable", "PTokenRecord", A::ReadWrite),
    zbbProp("TargetTableStr", "string", A::ReadWrite, ZBB_NAME(TzbSqlCREATETRIGGER, FTargetTable)),
    ZBB_DROPPED_PROP("TriggerName", "PTokenRecord", A::ReadWrite),
    zbbProp("TriggerNameStr", "string", A::ReadWrite, ZBB_NAME(TzbSqlCREATETRIGGER, FTriggerName)),
    ZBB_DROPPED_PROP("DatabaseName", "PTokenRecord", A::ReadWrite),
    zbbProp("DatabaseNameStr", "string", A::ReadWrite,
            ZBB_E(zbScriptMethod(&TzbSqlCREATETRIGGER::DatabaseNameStr)),
            ZBB_E(zbScriptHelper([](TzbSqlCREATETRIGGER* aSelf, const std::string& aValue) {
              // This property cannot use ZBB_NAME like TargetTableStr or TriggerNameStr: that
              // macro reads the very token it writes, while the reader here is the DatabaseNameStr
              // method.
              PSMRef(aSelf).FDatabaseName.SetStr(aValue);
            }))),
    zbbProp("TriggerIntercept", "TzbSqlTriggerInterceptSet", A::ReadWrite,
            ZBB_E(zbScriptHelper([](TzbSqlCREATETRIGGER* aSelf) { return Intercepts(PSMRef(aSelf).FTriggerIntercept); })),
            ZBB_E(zbScriptHelper([](TzbSqlCREATETRIGGER* aSelf, const std::set<TzbSqlTriggerIntercept>& aValue) {
              // The whole mask is replaced, not merged: assigning a set with only tiUpdate clears
              // insert and delete. The reader returns a freshly built set, so changing that copy
              // has no effect on the trigger until it is assigned back.
              PSMRef(aSelf).FTriggerIntercept = InterceptBits(aValue);
            }))),
    zbbProp("TriggerType", "TzbSqlTriggerType", A::ReadWrite,
            ZBB_E(zbScriptFieldRead(&TzbSqlCREATETRIGGER::FTriggerType)),
            ZBB_E(zbScriptFieldWrite(&TzbSqlCREATETRIGGER::FTriggerType))),
    ZBB_DROPPED_PROP("UpdateColumnList", "TzbSqlNodeList", A::ReadWrite),
    ZBB_DROPPED_PROP("OldAlias", "PTokenRecord", A::ReadWrite),
    zbbProp("OldAliasStr", "string", A::ReadWrite, ZBB_NAME(TzbSqlCREATETRIGGER, FOldAlias)),
    ZBB_DROPPED_PROP("NewAlias", "PTokenRecord", A::ReadWrite),
    zbbProp("NewAliasStr", "string", A::ReadWrite, ZBB_NAME(TzbSqlCREATETRIGGER, FNewAlias)),
    ZBB_DROPPED_PROP("TriggerCond", "TzbSqlCondExp", A::ReadWrite),

    zbbClass("TzbSqlBreakStatement", "TzbSqlRootNode", ZBB_C(TzbSqlBreakStatement)),
    zbbProp("OwnerFunction", "TzbSqlCREATEFUNC", A::ReadOnly,
            ZBB_E(zbScriptHelper([](TzbSqlBreakStatement* aSelf) { return OwnerFunction(aSelf); })), nullptr),
    zbbClass("TzbSqlContinueStatement", "TzbSqlRootNode", ZBB_C(TzbSqlContinueStatement)),

    zbbType("TzbSqlRoutineType", "( rtAny, rtProcedure, rtFunction )"),

    zbbClass("TzbSqlDROPROUTINE", "TzbSqlDROP", ZBB_C(TzbSqlDROPROUTINE)),
    zbbProp("CheckExists", "Boolean", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbSqlDROPROUTINE::FCheckExists)),
            ZBB_E(zbScriptFieldWrite(&TzbSqlDROPROUTINE::FCheckExists))),
    zbbProp("Restrict", "Boolean", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbSqlDROPROUTINE::FRestrict)),
            ZBB_E(zbScriptFieldWrite(&TzbSqlDROPROUTINE::FRestrict))),
    ZBB_DROPPED_PROP("RoutineName", "PTokenRecord", A::ReadWrite),
    zbbProp("RoutineNameStr", "string", A::ReadWrite, ZBB_NAME(TzbSqlDROPROUTINE, FRoutineName)),
    ZBB_DROPPED_PROP("DatabaseName", "PTokenRecord", A::ReadWrite),
    zbbProp("DatabaseNameStr", "string", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbSqlDROPROUTINE::DatabaseNameStr)),
            ZBB_E(zbScriptHelper([](TzbSqlDROPROUTINE* aSelf, const std::string& aValue) {
              // Writes the qualifying database name only; the routine's own name is a separate
              // token behind RoutineNameStr, and neither write touches the other.
              PSMRef(aSelf).FDatabaseName.SetStr(aValue);
            }))),
    zbbProp("RoutineType", "TzbSqlRoutineType", A::ReadWrite,
            ZBB_E(zbScriptFieldRead(&TzbSqlDROPROUTINE::FRoutineType)),
            ZBB_E(zbScriptFieldWrite(&TzbSqlDROPROUTINE::FRoutineType))),

    zbbClass("TzbSqlDROPTRIGGER", "TzbSqlDROP", ZBB_C(TzbSqlDROPTRIGGER)),
    zbbProp("CheckExists", "Boolean", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbSqlDROPTRIGGER::FCheckExists)),
            ZBB_E(zbScriptFieldWrite(&TzbSqlDROPTRIGGER::FCheckExists))),
    ZBB_DROPPED_PROP("TriggerName", "PTokenRecord", A::ReadWrite),
    zbbProp("TriggerNameStr", "string", A::ReadWrite, ZBB_NAME(TzbSqlDROPTRIGGER, FTriggerName)),
    ZBB_DROPPED_PROP("DatabaseName", "PTokenRecord", A::ReadWrite),
    zbbProp("DatabaseNameStr", "string", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbSqlDROPTRIGGER::DatabaseNameStr)),
            ZBB_E(zbScriptHelper([](TzbSqlDROPTRIGGER* aSelf, const std::string& aValue) {
              // As with DROPROUTINE, the database name and the trigger name are separate tokens,
              // so a script that retargets the statement has to set both.
              PSMRef(aSelf).FDatabaseName.SetStr(aValue);
            }))),

    zbbClass("TzbSqlDECLAREStatement", "TzbSqlRootNode", ZBB_C(TzbSqlDECLAREStatement)),
    zbbMethod("Clear", "Procedure Clear", RK::Method, ZBB_E(zbScriptMethod(&TzbSqlDECLAREStatement::Clear))),
    ZBB_DROPPED_PROP("LocalList", "TzbList", A::ReadOnly),
    zbbProp("Local", "TzbSqlParmDef Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbSqlDECLAREStatement::GetLocal)),
            nullptr, true),
    zbbProp("OwnerFunction", "TzbSqlCREATEFUNC", A::ReadOnly,
            ZBB_E(zbScriptHelper([](TzbSqlDECLAREStatement* aSelf) { return OwnerFunction(aSelf); })), nullptr),

    zbbClass("TzbSqlElseIfBlock", "TzbSqlNode", ZBB_C(TzbSqlElseIfBlock)),
    ZBB_DROPPED_METHOD("Bind", "Procedure Bind( Prebinding : Boolean; Context : TzbSqlContext)"),
    zbbMethod("RefersTo", "Function RefersTo( const aTableName, aColumnName : string) : Boolean;", RK::Method,
              ZBB_E(zbScriptHelper([](TzbSqlElseIfBlock* aSelf, const std::string& aTable, const std::string& aColumn) {
                // Scripts call it RefersTo, the C++ method is RefersTo2. Table comes before column
                // in both; as both are strings, swapped arguments would compile without complaint.
                return PSMRef(aSelf).RefersTo2(aTable, aColumn);
              }))),
    ZBB_DROPPED_PROP("Condition", "TzbSqlCondExp", A::ReadWrite),
    ZBB_DROPPED_PROP("Block", "TzbSqlStatementBlock", A::ReadWrite),

    zbbClass("TzbSqlIfStatement", "TzbSqlRootNode", ZBB_C(TzbSqlIfStatement)),
    ZBB_DROPPED_METHOD("AddElseIfBlock",
                       "Function AddElseIfBlock( Cond : TzbSqlCondExp; Block : TzbSqlStatementBlock) : "
                       "TzbSqlElseIfBlock"),
    ZBB_DROPPED_PROP("Condition", "TzbSqlCondExp", A::ReadWrite),
    ZBB_DROPPED_PROP("Block1", "TzbSqlStatementBlock", A::ReadWrite),
    ZBB_DROPPED_PROP("Block2", "TzbSqlStatementBlock", A::ReadWrite),

    zbbClass("TzbSqlLogStatement", "TzbSqlRootNode", ZBB_C(TzbSqlLogStatement)),
    zbbMethod("Clear", "Procedure Clear", RK::Method, ZBB_E(zbScriptMethod(&TzbSqlLogStatement::Clear))),
    ZBB_DROPPED_METHOD("AddParm", "Procedure AddParm( ValueExp : TzbSqlSimpleExpression)"),
    zbbProp("ParmCount", "Integer", A::ReadOnly, nullptr, nullptr),
    ZBB_DROPPED_PROP("Parm", "TzbSqlExecParm Integer", A::ReadOnly),

    // Declared, but with no run-time class: a script using it fails to load.
    zbbClass("TzbSqlExecStatement", "TzbSqlRootNode"),
    zbbMethod("Clear", "Procedure Clear", RK::DeclaredOnly),
    ZBB_DROPPED_METHOD("AddParm", "Procedure AddParm( ValueExp : TzbSqlSimpleExpression)"),
    ZBB_DROPPED_METHOD("GetResultTable", "Function GetResultTable( Context : TzbSqlContext) : TzbSqlTableProxy"),
    zbbProp("FunctionCall", "Boolean", A::ReadWrite, nullptr, nullptr),
    zbbProp("ParmCount", "Integer", A::ReadOnly, nullptr, nullptr),
    ZBB_DROPPED_PROP("Parm", "TzbSqlExecParm Integer", A::ReadOnly),
    ZBB_DROPPED_PROP("ProcName", "PTokenRecord", A::ReadWrite),
    zbbProp("ProcNameStr", "string", A::ReadWrite, nullptr, nullptr),
    ZBB_DROPPED_PROP("DatabaseName", "PTokenRecord", A::ReadWrite),
    zbbProp("DatabaseNameStr", "string", A::ReadWrite, nullptr, nullptr),
    zbbProp("TargetFunc", "TzbSqlAbstractFUNC", A::ReadOnly, nullptr, nullptr),
    zbbProp("TargetProc", "TzbSqlCREATEPROC", A::ReadOnly, nullptr, nullptr),

    zbbClass("TzbSqlRETURN", "TzbSqlRootNode", ZBB_C(TzbSqlRETURN)),
    ZBB_DROPPED_PROP("CondExp", "TzbSqlCondExp", A::ReadWrite),
    ZBB_DROPPED_PROP("Select", "TzbSqlSELECT", A::ReadWrite),

    zbbType("TzbSqlValueSourceType", "( vstNull, vstDefault, vstExpression )"),

    zbbClass("TzbSqlSETStatement", "TzbSqlRootNode", ZBB_C(TzbSqlSETStatement)),
    zbbMethod("TargetLoc", "Function TargetLoc : string", RK::Method,
              ZBB_E(zbScriptMethod(&TzbSqlSETStatement::TargetLoc))),
    zbbProp("IsNew", "Boolean", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbSqlSETStatement::FIsNew)),
            ZBB_E(zbScriptFieldWrite(&TzbSqlSETStatement::FIsNew))),
    ZBB_DROPPED_PROP("Target", "PTokenRecord", A::ReadWrite),
    zbbProp("TargetStr", "string", A::ReadWrite, ZBB_NAME(TzbSqlSETStatement, FTarget)),
    ZBB_DROPPED_PROP("TargetAlias", "PTokenRecord", A::ReadWrite),
    zbbProp("TargetAliasStr", "string", A::ReadWrite, ZBB_NAME(TzbSqlSETStatement, FTargetAlias)),
    ZBB_DROPPED_PROP("Source", "TzbSqlCondExp", A::ReadWrite),
    zbbProp("ValueSourceType", "TzbSqlValueSourceType", A::ReadWrite,
            ZBB_E(zbScriptFieldRead(&TzbSqlSETStatement::FValueSourceType)),
            ZBB_E(zbScriptFieldWrite(&TzbSqlSETStatement::FValueSourceType))),

    zbbClass("TzbPSMSqlStatementBlock", "TzbSqlStatementBlock", ZBB_C(TzbPSMSqlStatementBlock)),
    zbbClass("TzbSqlWHILE", "TzbPSMSqlStatementBlock", ZBB_C(TzbSqlWHILE)),
    ZBB_DROPPED_PROP("Cond", "TzbSqlCondExp", A::ReadWrite),
    ZBB_DROPPED_PROP("Block", "TzbSqlStatementBlock", A::ReadWrite),
    zbbClass("TzbSqlREPEAT", "TzbPSMSqlStatementBlock", ZBB_C(TzbSqlREPEAT)),
    ZBB_DROPPED_PROP("Cond", "TzbSqlCondExp", A::ReadWrite),
    ZBB_DROPPED_PROP("Block", "TzbSqlStatementBlock", A::ReadWrite),
};

#undef ZBB_E
#undef ZBB_C
#undef ZBB_NAME
#undef ZBB_DROPPED_PROP
#undef ZBB_DROPPED_METHOD
#undef ZBB_EXECUTE_BODY

}  // namespace

// Hands out the finished table under the unit's name. The rows have static storage, so they last
// as long as the program, and the header's extern declaration makes this const object visible to
// other sources. The helper macros are undefined just above because their work ended with the last
// row.
const TzbBindingUnit kuPSI_zbsqlPSMUnit{"uPSI_zbsqlPSM", kPSMRows};

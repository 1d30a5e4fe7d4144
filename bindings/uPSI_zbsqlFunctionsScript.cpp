/*
 * Binds the classes around scripted SQL functions to the script engine through one constexpr table
 * of classes, methods and properties. A row holds the Pascal declaration the script compiler reads
 * and, where there is something to run, a function that makes the C++ entry behind it. Text
 * crosses the border in two forms: the description's strings are UTF-8 in C++ and wide strings in
 * scripts, so its text properties and its constructor convert on the way in and out.
 */
#include "bindings/uPSI_zbsqlFunctionsScript.h"

#include <string>

#include "platform/zbUnicode.h"
#include "script/zbscrBridge.h"
#include "sql/expr/zbsqlFunctionsScript.h"
#include "bindings/zbsqlScriptHost.h"

namespace {

// Wraps an expression in a captureless lambda, which the unary plus turns into a plain function
// pointer. The table can thus stay constexpr, since the entry is built only when that pointer is
// called. The macro is variadic because the wrapped lambdas contain commas.
#define ZBB_E(...) +[]() -> TzbScriptEntry { return __VA_ARGS__; }
// Takes the script name from the C++ class name, so it suits only classes whose two names are the
// same.
#define ZBB_C(T) +[](TzbScriptClassImporter& aImporter) { return aImporter.Add<T>(#T); }
// A text field of the description, as the wide string scripts see.
#define ZBB_WIDE(Field)                                                                                 \
  ZBB_E(zbScriptHelper([](TzbSQLFunctionInfo* aSelf) { return zbUtf8ToUtf16(Ref(aSelf).Field); })), \
      ZBB_E(zbScriptHelper([](TzbSQLFunctionInfo* aSelf, const std::u16string& aValue) {            \
        Ref(aSelf).Field = zbUtf16ToUtf8(aValue);                                                    \
      }))

using A = TzbScriptAccess;
using RK = TzbBindingRun;

template <class T>
T& Ref(T* aObject) {
  // A nil object in a script becomes a script error here. The dereference below relies on
  // zbScriptRaise not returning.
  if (!aObject) zbScriptRaise(TzbScriptRunMsg::NilObject);
  return *aObject;
}

TzbScriptEntry MakeInfo() {
  // These thirteen parameters must keep the order and types of the Create declaration in the
  // table. That declaration is only text to the C++ compiler, so a mismatch between the two would
  // go unnoticed when building.
  return zbScriptRoutine([](const std::u16string& aFunctionName, int32_t aArgCount, TzbSqlReturnTypeType aReturnType,
                            bool aEnabled, const std::u16string& aExample, const std::u16string& aSyntax,
                            TzbFieldType aReturnFieldType, int32_t aDecimalPlaces, int32_t aSize,
                            const std::u16string& aCharacterSet, int32_t aCodePage,
                            const std::u16string& aCollationName, int32_t aLocale) -> TzbSQLFunctionInfo* {
    // The five texts become UTF-8 here, the numbers pass unchanged. Nothing in this unit deletes
    // the new object.
    return new TzbSQLFunctionInfo(zbUtf16ToUtf8(aFunctionName), aArgCount, aReturnType, aEnabled,
                                  zbUtf16ToUtf8(aExample), zbUtf16ToUtf8(aSyntax), aReturnFieldType, aDecimalPlaces,
                                  aSize, zbUtf16ToUtf8(aCharacterSet), aCodePage, zbUtf16ToUtf8(aCollationName),
                                  aLocale);
  });
}

// The text is not used: a resolver loads the file its StorageInfo names.
TzbScriptEntry MakeResolver() {
  // The unnamed parameter stays because the declared constructor takes one string.
  return zbScriptRoutine([](const std::string&) -> TzbSQLScriptedResolver* { return new TzbSQLScriptedResolver(nullptr); });
}

// Method and property rows carry no class name: they belong to the nearest class row above, so
// moving a row can move it to another class.
constexpr TzbBindingRow kFunctionsScriptRows[] = {
    zbbClass("TzbSQLFunctionInfo", "TObject", ZBB_C(TzbSQLFunctionInfo)),
    zbbMethod("Create",
              "constructor Create(aFunctionName: WideString; aArgCount: integer; aReturnType: TzbSqlReturnTypeType; "
              "aEnabled: Boolean; aExample, aSyntax: WideString; aReturnFieldType: TzbFieldType;aDecimalPlaces: "
              "Integer; aSize: Integer; aCharacterSet: WideString;aCodePage: Integer; aCollationName: "
              "WideString; aLocale: Integer);",
              RK::Constructor, &MakeInfo),
    zbbProp("FunctionName", "WideString", A::ReadWrite, ZBB_WIDE(FunctionName)),
    zbbProp("Example", "WideString", A::ReadWrite, ZBB_WIDE(Example)),
    zbbProp("Syntax", "WideString", A::ReadWrite, ZBB_WIDE(Syntax)),
    zbbProp("Enabled", "Boolean", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbSQLFunctionInfo::Enabled)),
            ZBB_E(zbScriptFieldWrite(&TzbSQLFunctionInfo::Enabled))),
    zbbProp("ArgCount", "integer", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbSQLFunctionInfo::ArgCount)),
            ZBB_E(zbScriptFieldWrite(&TzbSQLFunctionInfo::ArgCount))),
    zbbProp("ReturnType", "TzbSqlReturnTypeType", A::ReadWrite,
            ZBB_E(zbScriptFieldRead(&TzbSQLFunctionInfo::ReturnType)),
            ZBB_E(zbScriptFieldWrite(&TzbSQLFunctionInfo::ReturnType))),

    zbbClass("TzbSQLFunctionInfos", "TStringlist", ZBB_C(TzbSQLFunctionInfos)),

    // The script name of the engine that runs function scripts.
    zbbClass("TzbSQLScriptEngine", "TzbServerScriptEngine", +[](TzbScriptClassImporter& aImporter) {
      // The C++ class is called TzbSQLScriptHost, so the script name is given by hand instead of
      // through ZBB_C.
      return aImporter.Add<TzbSQLScriptHost>("TzbSQLScriptEngine");
    }),
    zbbProp("Functions", "TzbSQLFunctionInfos", A::ReadOnly, nullptr, nullptr),

    zbbClass("TzbScriptedSQLFunction", "TzbSqlBuiltinFunc", ZBB_C(TzbScriptedSQLFunction)),
    // Keeps nothing: the node runs the script its resolver loaded.
    zbbMethod("LoadScript", "Procedure LoadScript( aScript : String)", RK::Method,
              ZBB_E(zbScriptHelper([](TzbScriptedSQLFunction* aSelf, const std::string&) { Ref(aSelf); }))),

    zbbClass("TzbBaseSQLScriptedResolverHub", "TzbBaseResolverHub"),
    zbbClass("TzbPrivateSQLScriptedResolverHub", "TzbBaseSQLScriptedResolverHub"),
    zbbDropped(zbbMethod("SetupStorage", "Procedure SetupStorage( aDatabase : TzbSqlDatabaseProxy)", RK::DeclaredOnly)),
    zbbClass("TzbGlobalSQLScriptedResolverHub", "TzbBaseSQLScriptedResolverHub"),
    zbbDropped(zbbMethod("SetupStorage", "Procedure SetupStorage( aDatabase : TzbSqlDatabaseProxy)", RK::DeclaredOnly)),

    zbbClass("TzbSQLScriptedResolver", "TzbMultiFunctionResolver", ZBB_C(TzbSQLScriptedResolver)),
    zbbMethod("Create", "Constructor Create( aScript : string)", RK::VirtualConstructor, &MakeResolver),
    zbbProp("ScriptName", "String", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbSQLScriptedResolver::ScriptName)),
            nullptr),
};

#undef ZBB_E
#undef ZBB_C
#undef ZBB_WIDE

}  // namespace

// The extern declaration in the header gives this const object the external linkage other sources
// need.
const TzbBindingUnit kuPSI_zbsqlFunctionsScriptUnit{"uPSI_zbsqlFunctionsScript", kFunctionsScriptRows};

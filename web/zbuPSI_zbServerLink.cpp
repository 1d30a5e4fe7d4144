/*
 * Binds the server link class to the script engine through one constant table of rows. Each member
 * row pairs the declaration a script is compiled against with a small function that builds the
 * native entry for it, and the class row comes with a function that registers the class. The
 * exported unit at the end joins the table to the unit's name; nothing here keeps state of its
 * own. The declarations show how a page walks the link: ComponentCount bounds the Index values,
 * ComponentID turns an Index into an ID, and SettingCount, SettingName and their like take that
 * ID.
 */
#include "web/zbuPSI_zbServerLink.h"

#include "script/zbscrBridge.h"
#include "web/zbServerLink.h"

namespace {

// The unary plus turns the captureless lambda into a plain function pointer, which a constexpr row
// can hold; the entry itself is built only when that function is called. The variadic parameter
// keeps an expression whole even if it has commas outside parentheses, as a template argument list
// has.
#define ZBB_E(...) +[]() -> TzbScriptEntry { return __VA_ARGS__; }

using RK = TzbBindingRun;
using L = TTZBServerLink;

// The text and the native member of a row are matched by hand, so a change of parameters, their
// order or the result type has to be made in both. For SettingName the text puts ComponentID
// before Index, and the bound member has to take them in that order. BeginSettings carries the
// ComponentID of a group of changes; ChangeSetting and ApplySettings have no such parameter, so a
// script calls BeginSettings before them.
constexpr TzbBindingRow kServerLinkBindingRows[] = {
    zbbClass("TTZBServerLink", "TObject",
             +[](TzbScriptClassImporter& aImporter) { return aImporter.Add<TTZBServerLink>("TTZBServerLink"); }),
    zbbMethod("Create", "Constructor Create", RK::Constructor, ZBB_E(zbScriptConstructor<TTZBServerLink>())),
    zbbMethod("ComponentCount", "Function ComponentCount : Integer", RK::Method,
              ZBB_E(zbScriptMethod(&L::ComponentCount))),
    zbbMethod("ComponentName", "Function ComponentName( Index : Integer) : Variant", RK::Method,
              ZBB_E(zbScriptMethod(&L::ComponentName))),
    zbbMethod("ComponentCategory", "Function ComponentCategory( Index : Integer) : Variant", RK::Method,
              ZBB_E(zbScriptMethod(&L::ComponentCategory))),
    zbbMethod("ComponentSettings", "Procedure ComponentSettings( INdex : Integer)", RK::Method,
              ZBB_E(zbScriptMethod(&L::ComponentSettings))),
    zbbMethod("RefreshComponents", "Procedure RefreshComponents", RK::Method,
              ZBB_E(zbScriptMethod(&L::RefreshComponents))),
    zbbMethod("ComponentID", "Function ComponentID( Index : Integer) : Integer", RK::Method,
              ZBB_E(zbScriptMethod(&L::ComponentID))),
    zbbMethod("SettingCount", "Function SettingCount( ComponentID : Integer) : Integer", RK::Method,
              ZBB_E(zbScriptMethod(&L::SettingCount))),
    zbbMethod("SettingName", "Function SettingName( ComponentID, Index : Integer) : Variant", RK::Method,
              ZBB_E(zbScriptMethod(&L::SettingName))),
    zbbMethod("SettingLabel", "Function SettingLabel( ComponentID, Index : Integer) : Variant", RK::Method,
              ZBB_E(zbScriptMethod(&L::SettingLabel))),
    zbbMethod("SettingType", "Function SettingType( ComponentID, Index : Integer) : Variant", RK::Method,
              ZBB_E(zbScriptMethod(&L::SettingType))),
    zbbMethod("SettingPropertyName", "Function SettingPropertyName( ComponentID, Index : Integer) : Variant",
              RK::Method, ZBB_E(zbScriptMethod(&L::SettingPropertyName))),
    zbbMethod("SettingValueFromIndex", "Function SettingValueFromIndex( ComponentID, Index : Integer) : Variant",
              RK::Method, ZBB_E(zbScriptMethod(&L::SettingValueFromIndex))),
    zbbMethod("ComponentDisplayName", "Function ComponentDisplayName( Index : Integer) : Variant", RK::Method,
              ZBB_E(zbScriptMethod(&L::ComponentDisplayName))),
    zbbMethod("SettingValueFromName",
              "Function SettingValueFromName( ComponentID : Integer; const SettingName : WideString; Default : "
              "Variant) : Variant",
              RK::Method, ZBB_E(zbScriptMethod(&L::SettingValueFromName))),
    zbbMethod("SetSettingValue",
              "Function SetSettingValue( ComponentID : Integer; const Name : WideString; Value : Variant) : Variant",
              RK::Method, ZBB_E(zbScriptMethod(&L::SetSettingValue))),
    zbbMethod("BeginSettings", "Procedure BeginSettings( ComponentID : Integer)", RK::Method,
              ZBB_E(zbScriptMethod(&L::BeginSettings))),
    zbbMethod("ChangeSetting", "Procedure ChangeSetting( const Name : WideString; Value : Variant)", RK::Method,
              ZBB_E(zbScriptMethod(&L::ChangeSetting))),
    zbbMethod("ApplySettings", "Function ApplySettings : Variant", RK::Method,
              ZBB_E(zbScriptMethod(&L::ApplySettings))),
    zbbMethod("SettingPossibleValuesName",
              "function SettingPossibleValuesName(ComponentID, Index: Integer): WideString;", RK::Method,
              ZBB_E(zbScriptMethod(&L::SettingPossibleValuesName))),
    zbbMethod("SettingEnforce", "function SettingEnforce(ComponentID, Index: Integer): Boolean;", RK::Method,
              ZBB_E(zbScriptMethod(&L::SettingEnforce))),
    zbbMethod("SettingVisible", "function SettingVisible(ComponentID, Index: Integer): Boolean;", RK::Method,
              ZBB_E(zbScriptMethod(&L::SettingVisible))),
    zbbMethod("GetComponent", "Function GetComponent( Index : Integer) : TzbComponent", RK::Method,
              ZBB_E(zbScriptMethod(&L::GetComponent))),
    zbbMethod("LastErrorMessage", "Function LastErrorMessage : WideString", RK::Method,
              ZBB_E(zbScriptMethod(&L::LastErrorMessage))),
    zbbMethod("ClearErrorMessage", "Procedure ClearErrorMessage", RK::Method,
              ZBB_E(zbScriptMethod(&L::ClearErrorMessage))),
    zbbMethod("GetUsers", "Function GetUsers : String", RK::Method, ZBB_E(zbScriptMethod(&L::GetUsers))),
    zbbMethod("SetUsers", "function SetUsers( aValue : String): boolean", RK::Method,
              ZBB_E(zbScriptMethod(&L::SetUsers))),
};

#undef ZBB_E

}  // namespace

// A const object at namespace scope is local to its file unless it was declared extern before; the
// included header does that, and so other files can link to this unit.
const TzbBindingUnit kzbuPSI_zbServerLinkUnit{"zbuPSI_zbServerLink", kServerLinkBindingRows};

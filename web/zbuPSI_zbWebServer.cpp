/*
 * Binds the HTTP request and the web session to the script engine, in one constant table that
 * holds both classes, each class row followed by the rows of its members. Methods go straight to
 * the native member or through a small helper lambda where the script form differs from it;
 * properties carry a getter and, where a script may write them, a setter. Lists are handed out as
 * pointers into the request, so a script may use them only while that request lives. Rows marked
 * as dropped keep their declaration but have no native entry.
 */
#include "web/zbuPSI_zbWebServer.h"

#include <string>

#include "platform/zbStringList.h"
#include "platform/zbVariant.h"
#include "script/zbscrBridge.h"
#include "web/zbwsBaseWebServer.h"

namespace {

// Yields a function pointer from a captureless lambda, so the table can stay constexpr and each
// entry is built on demand.
#define ZBB_E(...) +[]() -> TzbScriptEntry { return __VA_ARGS__; }

using A = TzbScriptAccess;
using RK = TzbBindingRun;
using TWebSession = zbws::TzbBaseSession;

// A script sees a list the request keeps; it may change it as the platform's
// lists allow.
TStringList* List(const TStringList& aList) { return const_cast<TStringList*>(&aList); }

// Helpers bridge differences of form: URIEncode is called without an object, so its helper ignores
// the one the script passes, and Request wraps its result in the Variant that the declaration
// promises. String getters are lambdas without a written return type, which return by value, so a
// script holds its own copy. RawHeaders, Headers and Cookies need List to remove the const, while
// ReplyHeaders already gives a list that may be changed. A read-only property has nullptr as its
// setter.
constexpr TzbBindingRow kWebServerBindingRows[] = {
    zbbClass("TzbHTTPRequest", "TObject",
             +[](TzbScriptClassImporter& aImporter) { return aImporter.Add<TzbHTTPRequest>("TzbHTTPRequest"); }),
    zbbDropped(zbbMethod("Create",
                         "Constructor Create( aServer : TzbWebServer; aRawRequest : String; aBaseDir : string)",
                         RK::Constructor)),
    zbbMethod("URIEncode", "Function URIEncode( const S : String) : String", RK::Method,
              ZBB_E(zbScriptHelper(
                  [](TzbHTTPRequest*, const std::string& aText) { return TzbHTTPRequest::URIEncode(aText); }))),
    zbbMethod("Request", "Function Request( const what : String) : Variant", RK::Method,
              ZBB_E(zbScriptHelper(
                  [](TzbHTTPRequest* aSelf, const std::string& aName) { return Variant(aSelf->Request(aName)); }))),
    zbbMethod("HasParam", "Function HasParam( const what : String) : Boolean", RK::Method,
              ZBB_E(zbScriptMethod(&TzbHTTPRequest::HasParam))),
    zbbMethod("GetVar", "Function GetVar( const Name : String) : String", RK::Method,
              ZBB_E(zbScriptMethod(&TzbHTTPRequest::GetVar))),
    zbbMethod("SetVar", "Procedure SetVar( const Name, Value : String)", RK::Method,
              ZBB_E(zbScriptMethod(&TzbHTTPRequest::SetVar))),
    zbbMethod("SetError", "Procedure SetError(code: integer; const what : String)", RK::Method,
              ZBB_E(zbScriptMethod(&TzbHTTPRequest::SetError))),
    zbbProp("RawHeaders", "TStringList", A::ReadOnly,
            ZBB_E(zbScriptHelper([](TzbHTTPRequest* aSelf) { return List(aSelf->RawHeaders()); })), nullptr),
    zbbProp("Headers", "TStringList", A::ReadOnly,
            ZBB_E(zbScriptHelper([](TzbHTTPRequest* aSelf) { return List(aSelf->Headers()); })), nullptr),
    zbbProp("Cookies", "TStringList", A::ReadOnly,
            ZBB_E(zbScriptHelper([](TzbHTTPRequest* aSelf) { return List(aSelf->Cookies()); })), nullptr),
    zbbProp("RequestDocument", "string", A::ReadOnly,
            ZBB_E(zbScriptHelper([](TzbHTTPRequest* aSelf) { return aSelf->RequestDocument(); })), nullptr),
    zbbProp("ReplyHeaders", "TStringList", A::ReadOnly,
            ZBB_E(zbScriptHelper([](TzbHTTPRequest* aSelf) { return &aSelf->ReplyHeaders(); })), nullptr),
    zbbProp("HTTPVersion", "string", A::ReadOnly,
            ZBB_E(zbScriptHelper([](TzbHTTPRequest* aSelf) { return aSelf->HTTPVersion(); })), nullptr),
    zbbProp("RawRequest", "string", A::ReadOnly,
            ZBB_E(zbScriptHelper([](TzbHTTPRequest* aSelf) { return aSelf->RawRequest(); })), nullptr),
    zbbDropped(zbbProp("Session", "TzbBaseSession", A::ReadOnly, nullptr, nullptr)),
    zbbProp("OnReplyHeadersCreated", "TNotifyEvent", A::ReadWrite,
            ZBB_E(zbScriptHelper([](TzbHTTPRequest* aSelf) { return aSelf->OnReplyHeadersCreated(); })),
            ZBB_E(zbScriptMethod(&TzbHTTPRequest::SetOnReplyHeadersCreated))),

    zbbClass("TzbBaseSession", "TObject",
             +[](TzbScriptClassImporter& aImporter) { return aImporter.Add<TWebSession>("TzbBaseSession"); }),
    zbbMethod("Touch", "Procedure Touch", RK::Method,
              ZBB_E(zbScriptMethod(&TWebSession::Touch))),
    zbbDropped(zbbMethod("Create", "Constructor Create( aWebServer : TzbWebServer)", RK::Constructor)),
    zbbProp("LastTouch", "TDateTime", A::ReadOnly,
            ZBB_E(zbScriptHelper([](TWebSession* aSelf) { return static_cast<double>(aSelf->LastTouch()); })),
            nullptr),
    // The session's variables are guarded by its own lock, which a list
    // handed to a script would bypass; pages use Server.GetVar and SetVar.
    zbbProp("SessionVarList", "TStringlist", A::ReadOnly, nullptr, nullptr),
};

#undef ZBB_E

}  // namespace

// The extern declaration in the included header gives this const object external linkage; without
// it the unit would be visible in this file only.
const TzbBindingUnit kzbuPSI_zbWebServerUnit{"zbuPSI_zbWebServer", kWebServerBindingRows};

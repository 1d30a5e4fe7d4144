/*
 * Gives a script compiler a small set of classes, types, interfaces, constants, routines and
 * variables that test scripts can use. The calls run from bases to users: a parent class is added
 * before it is looked up for a descendant, and an event type stands before the property that names
 * it. The pointers returned by the add and find calls are used at once to register members.
 */
#pragma once
// A host's declarations in the form the binding units give them: the texts
// keep their odd spacing, case and trailing semicolons.

#include "script/zbscrCompiler.h"

inline void zbDeclareTestHost(TzbScriptCompiler& c) {
  c.AddClassN(nullptr, "TObject");
  // Added as TObject but looked up as TOBJECT: the lookup has to ignore case, since the result is
  // used without a null check.
  TzbScriptClass* obj = c.FindClass("TOBJECT");
  obj->RegisterMethod("Constructor Create");
  obj->RegisterMethod("Procedure Free");
  obj->RegisterMethod("Function ClassName : String");
  c.AddTypeS("TDateTime", "Double");
  c.AddTypeS("TSeekOrigin", "( soBeginning, soCurrent, soEnd )");
  c.AddTypeS("TzbCharSet", "set of Char");
  c.AddTypeS("TzbDynVariantArray", "array of Variant");
  c.AddTypeS("TPoint", "record x : Integer; y : Integer; end");
  c.AddClassN(c.FindClass("TOBJECT"), "TPersistent");
  TzbScriptClass* comp = c.AddClassN(c.FindClass("TPersistent"), "TComponent");
  comp->RegisterProperty("Name", "string", TzbScriptAccess::ReadWrite);
  comp->RegisterMethod("Constructor Create( AOwner : TComponent)");
  c.AddTypeS("TNotifyEvent", "Procedure ( Sender : TObject)");
  c.AddTypeS("TFlushEvent", "Procedure ( aSender : TObject; const aText : string) of object");
  TzbScriptClass* sl = c.AddClassN(c.FindClass("TPersistent"), "TStringList");
  sl->RegisterMethod("Function Add( const S : string) : Integer;");
  sl->RegisterMethod("Procedure Clear");
  sl->RegisterMethod("Function AddObject( const S : string; AObject : TObject) : Integer");
  sl->RegisterProperty("Count", "Integer", TzbScriptAccess::ReadOnly);
  // Two type names in one text: the value type, then the type of the index.
  sl->RegisterProperty("Strings", "string Integer", TzbScriptAccess::ReadWrite);
  sl->RegisterProperty("Text", "string", TzbScriptAccess::ReadWrite);
  sl->RegisterProperty("OnChange", "TNotifyEvent", TzbScriptAccess::ReadWrite);
  // Names the indexed property registered above, so it comes after that registration.
  sl->SetDefaultPropery("Strings");
  TzbScriptClass* out = c.AddClassN(c.FindClass("TOBJECT"), "TzbSimpleOutputCache");
  out->RegisterMethod("Procedure Write( aText : Variant)");
  out->RegisterMethod("Procedure WriteLn( aText : Variant)");
  out->RegisterProperty("OnFlush", "TFlushEvent", TzbScriptAccess::ReadWrite);
  out->RegisterProperty("Sink", "Integer", TzbScriptAccess::WriteOnly);
  c.AddClassN(c.FindClass("TObject"), "Exception");
  // IUnknown is not added here, so the compiler must know it beforehand.
  c.AddInterface(c.FindInterface("IUnknown"), "{00000000-0000-0000-C000-000000000046}", "IzbInterface");
  c.AddTypeS("IzbInterface", "IUnknown");
  TzbScriptInterface* notif =
      c.AddInterface(c.FindInterface("IzbInterface"), "{62A6E9AD-95E2-44E7-9453-521AAA3225DC}", "IzbSessionNotifier");
  notif->RegisterMethod("Procedure Disconnected");
  c.AddConstantN("BIAS_UNSPECIFIED", "LongWord")->SetUInt(268435455);
  c.AddConstantN("csDefault", "String")->SetString("default");
  c.AddDelphiFunction("function ServerDecode(aString: string): string;");
  c.AddDelphiFunction("procedure Raise(aErrorCode: Integer; const aErrorMessage: string)");
  c.AddDelphiFunction("Function Format( const Format : string; const Args : array of const) : string");
  c.AddDelphiFunction("function Join( const aParts : array of string) : string");
  c.AddDelphiFunction("function Now : TDateTime");
  c.AddRegisteredVariable("Output", "TzbSimpleOutputCache");
  // The type is spelled TStringlist here and TStringList where the class is added.
  c.AddRegisteredVariable("CmdParams", "TStringlist");
}

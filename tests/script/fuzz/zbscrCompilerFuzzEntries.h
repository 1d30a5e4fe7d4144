#pragma once
// One fuzz input for the script compiler: the first byte picks what the rest
// is (a program, a unit's text, or a declaration text of each kind), compiled
// against the test host's declarations. Shared by the libFuzzer harness and
// the test that runs the seeds and their mutations under the sanitizers.

#include <cstddef>
#include <cstdint>
#include <string>

#include "script/zbscrCompiler.h"
#include "tests/script/zbscrTestHost.h"

namespace zbScriptFuzz {

// Seeds: programs of the dialect and declaration texts as the bindings give them.
inline const char* const kSeeds[] = {
    "\x00program P; var i: Integer; l: TStringList; begin l := TStringList.Create; for i := 1 to 3 do "
    "l.Add('x'); if l.Count > 2 then Output.WriteLn(l[0]) else Raise(7, 'bad'); end.",
    "\x00type TE = (a, b); TS = set of TE; var s: TS; begin s := [a..b]; case Ord(a) of 0: ; 1..2: ; end; "
    "try s := []; except on E: Exception do ; end; end.",
    "\x00uses Lib; begin Counter := Twice(2); end.",
    "\x01unit Lib; var Counter: Integer; function Twice(i: Integer): Integer; begin Result := i * 2; end; end.",
    "\x02Procedure SetValueStream( aName : String; aStream : TStream)",
    "\x02Function AddNotifier( const aNotifier : IzbSessionNotifier) : TzbNotifierID",
    "\x02Constructor zbcCreate( aComponent : TComponent; const aMsg : string; const aArgs : array of const);",
    "\x03( zbbs4k, zbbs8k, zbbs16k, zbbs32k, zbbs64k )",
    "\x03Procedure ( aSender : TObject; const aTableName : string; var aUseTable : Boolean)",
    "\x03record x : Integer; y : string; end",
    "\x04TzbBaseSetting integer",
    "\x05" "function GetEnumProp(AInstance: TObject; const APropName: string): string;",
};

inline void Compile(const uint8_t* aData, size_t aSize) {
  if (aSize == 0) return;
  std::string text(reinterpret_cast<const char*>(aData) + 1, aSize - 1);
  TzbScriptCompiler c;
  zbDeclareTestHost(c);
  switch (aData[0] % 6) {
    case 0:
      c.SetOnUnknownUnit([](const std::string& aName, std::string& aText) {
        aText = "unit " + aName + "; var Counter: Integer; function Twice(i: Integer): Integer; begin end; end.";
        return true;
      });
      c.Compile(text);
      break;
    case 1:
      c.SetOnUnknownUnit([&](const std::string&, std::string& aText) {
        aText = text;
        return true;
      });
      c.Compile("uses Lib; begin end.");
      break;
    case 2: c.FindClass("TStringList")->RegisterMethod(text); break;
    case 3: c.AddTypeS("TzbFuzz", text); break;
    case 4: c.FindClass("TStringList")->RegisterProperty("P", text, TzbScriptAccess::ReadWrite); break;
    default: c.AddDelphiFunction(text); break;
  }
  // Whatever was declared, a program still compiles against it.
  c.Compile("begin end.");
}

}  // namespace zbScriptFuzz

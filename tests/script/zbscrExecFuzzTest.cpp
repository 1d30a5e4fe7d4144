// Mutated programs compiled and run against the test host, with the host's
// check as an instruction budget: whatever the text, the run ends cleanly
// (no crash, no hang, no leak), with or without a script error.

#include <gtest/gtest.h>

#include <random>

#include "tests/script/zbscrExecTestHost.h"

namespace {

// The seeds use only the host's own objects, so that a mutation dropping a
// Free cannot leak what a script made.
const char* const kRunSeeds[] = {
    "var i, n: Integer; s: string; begin n := 0; for i := 1 to 50 do begin n := n * 3 + i; s := s + 'ab';\n"
    "if Length(s) > 20 then SetLength(s, 3); end; Print(n); Print(s[2]); while n > 0 do n := n div 2; end.",
    "type TR = record a: Integer; b: string; end; TA = array of TR; var r: TR; a: TA; i: Integer;\n"
    "begin SetLength(a, 4); for i := 0 to High(a) do begin a[i].a := i; r := a[i]; end; Print(r.a); end.",
    "type TE = (eA, eB, eC); TS = set of TE; var e: TE; s: TS; begin s := [eA..eC]; e := Succ(eA);\n"
    "Exclude(s, e); case Ord(e) of 0: Print('a'); 1..2: Print('b'); else Print('c'); end; Print(eC in s); end.",
    "function F(n: Integer): Integer; begin if n < 2 then Result := 1 else Result := n * F(n - 1); end;\n"
    "var v: Variant; begin v := F(10); v := v + '1'; Print(v); try Raise(1, 'x'); except on E: Exception do\n"
    "Print(E.Message); end; try try Print(1 div (F(1) - 1)); finally Print('f'); end; except Print('z'); end; end.",
    "var t: TzbThing; a: Integer; s: string; p: TPoint; begin t := Thing; a := 2; s := 'q'; t.Swap(a, s);\n"
    "Print(t.Join(['a', s])); p := t.Move(p, a); t[a] := s; Print(t.Items[a]); t.Color := clBlue;\n"
    "Print(Ord(t.Color)); List.Add(s); Print(List.Count);\n"
    "try Print(TzbThing(Comp).Add(1, 2)); except on E: Exception do Print(E.Message); end; end.",
};

TEST(ScriptExecFuzz, MutatedProgramsRunOrFailCleanly) {
  std::mt19937 rng(20240607);  // fixed: the same mutations every run
  const char kBytes[] = "()[];:=.,'#$*/+-<>@ \n0129" "beginendvarofforwhiledoifthenrepeatuntil";
  for (const char* seed : kRunSeeds) {
    std::string base(seed);
    for (int round = 0; round < 200; ++round) {
      std::string m = base;
      int edits = round == 0 ? 0 : 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits && m.size() > 1; ++e) {
        size_t at = rng() % m.size();
        switch (rng() % 3) {
          case 0: m[at] = kBytes[rng() % (sizeof(kBytes) - 1)]; break;
          case 1: m.erase(at, 1 + rng() % 8); break;
          default: m.insert(at, m.substr(rng() % m.size(), 1 + rng() % 16)); break;
        }
      }
      zbScriptTest::TzbHost h;
      h.Script.SetScript(m);
      if (!h.Script.Compile()) continue;
      int checks = 0;
      h.Script.Exec().SetCheck([&] {
        if (++checks > 20) throw Exception("budget spent");
      });
      h.Script.SetVarToInstance("Thing", &h.Thing);
      h.Script.SetVarToInstance("Comp", &h.Comp);
      h.Script.SetVarToInstance("List", &h.List);
      if (!h.Script.Execute()) {
        EXPECT_FALSE(h.Script.ExecErrorToString().empty()) << m;
      }
      if (round == 0) {
        EXPECT_TRUE(h.Script.ExecErrorToString().empty()) << m << "\n" << h.Error();
      }
    }
  }
}

}  // namespace

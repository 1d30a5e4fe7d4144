#pragma once
// The conformance harness of binding units: for a host and the units of its
// import list, every row compiles to present or dropped exactly as its table
// and the host's order say, every present member and routine loads when it is
// bound and fails to load when it is declared only, and a script naming a
// dropped one does not compile. Tables of later units join through their
// catalogue; declarations a host drops though their table does not mark them
// (the host imports the unit that declares their type later, or not at all)
// are listed in zbHostDrops.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "script/zbscrBinding.h"
#include "script/zbscrLexer.h"

struct TzbHostDrop {
  const char* Host;
  const char* Unit;
  const char* Class;  // empty for routines, types and constants
  const char* Name;
};

inline const std::vector<TzbHostDrop>& zbHostDrops() {
  // The engines import the date and time unit after the component framework
  // unit, so its declarations naming TDateTime are dropped there.
  static const std::vector<TzbHostDrop> kDrops = {
      {"TzbPascalScriptEngine", "zbuPSI_zbllComponent", "TzbStateComponent", "StartTime"},
      {"TzbPascalScriptEngine", "zbuPSI_zbllComponent", "IzbLogData", "GetWhen"},
      {"TzbPascalScriptEngine", "zbuPSI_zbllComponent", "IzbLogData", "GetUTCWhen"},
      {"TzbPascalScriptEngine", "zbuPSI_zbllComponent", "TzbBaseLog", "WriteString"},
      {"TzbPascalScriptEngine", "zbuPSI_zbllComponent", "TzbBaseLog", "WriteStrings"},
      {"TzbPascalScriptEngine", "zbuPSI_zbllComponent", "TzbLoggableComponent", "lcLog"},
      {"TzbServerScriptEngine", "zbuPSI_zbllComponent", "TzbStateComponent", "StartTime"},
      {"TzbServerScriptEngine", "zbuPSI_zbllComponent", "IzbLogData", "GetWhen"},
      {"TzbServerScriptEngine", "zbuPSI_zbllComponent", "IzbLogData", "GetUTCWhen"},
      {"TzbServerScriptEngine", "zbuPSI_zbllComponent", "TzbBaseLog", "WriteString"},
      {"TzbServerScriptEngine", "zbuPSI_zbllComponent", "TzbBaseLog", "WriteStrings"},
      {"TzbServerScriptEngine", "zbuPSI_zbllComponent", "TzbLoggableComponent", "lcLog"},
      {"TzbSQLScriptEngine", "zbuPSI_zbllComponent", "TzbStateComponent", "StartTime"},
      {"TzbSQLScriptEngine", "zbuPSI_zbllComponent", "IzbLogData", "GetWhen"},
      {"TzbSQLScriptEngine", "zbuPSI_zbllComponent", "IzbLogData", "GetUTCWhen"},
      {"TzbSQLScriptEngine", "zbuPSI_zbllComponent", "TzbBaseLog", "WriteString"},
      {"TzbSQLScriptEngine", "zbuPSI_zbllComponent", "TzbBaseLog", "WriteStrings"},
      {"TzbSQLScriptEngine", "zbuPSI_zbllComponent", "TzbLoggableComponent", "lcLog"},
      // The ".zbscript" processor declares the system storage before the
      // dictionary, so EnsureTable names a class unknown at that moment.
      {"TzbScriptProcessor", "uPSI_zbsrSystemStorage", "TzbDatabaseWrapper", "EnsureTable"},
      // The server script engine and the SQL script engine import no
      // dictionary unit, so the dataset members naming its classes are
      // dropped there.
      {"TzbServerScriptEngine", "zbuPSI_zbdb", "TzbDatabase", "CreateTable"},
      {"TzbServerScriptEngine", "zbuPSI_zbdb", "TzbDatabase", "CreateTableEx"},
      {"TzbServerScriptEngine", "zbuPSI_zbdb", "TzbDatabase", "GetDataDictionary"},
      {"TzbServerScriptEngine", "zbuPSI_zbdb", "TzbDatabase", "GetDataDictionaryEx"},
      {"TzbServerScriptEngine", "zbuPSI_zbdb", "TzbDataset", "_Dictionary"},
      {"TzbServerScriptEngine", "zbuPSI_zbdb", "TzbDataset", "TableDescriptor"},
      {"TzbServerScriptEngine", "zbuPSI_zbdb", "TzbDataset", "FieldsDescriptor"},
      {"TzbServerScriptEngine", "zbuPSI_zbdb", "TzbTable", "AddIndexEx"},
      {"TzbSQLScriptEngine", "zbuPSI_zbdb", "TzbDatabase", "CreateTable"},
      {"TzbSQLScriptEngine", "zbuPSI_zbdb", "TzbDatabase", "CreateTableEx"},
      {"TzbSQLScriptEngine", "zbuPSI_zbdb", "TzbDatabase", "GetDataDictionary"},
      {"TzbSQLScriptEngine", "zbuPSI_zbdb", "TzbDatabase", "GetDataDictionaryEx"},
      {"TzbSQLScriptEngine", "zbuPSI_zbdb", "TzbDataset", "_Dictionary"},
      {"TzbSQLScriptEngine", "zbuPSI_zbdb", "TzbDataset", "TableDescriptor"},
      {"TzbSQLScriptEngine", "zbuPSI_zbdb", "TzbDataset", "FieldsDescriptor"},
      {"TzbSQLScriptEngine", "zbuPSI_zbdb", "TzbTable", "AddIndexEx"},
  };
  return kDrops;
}

namespace zbBindingHarness {

struct TzbSeen {
  const TzbBindingUnit* Unit;
  const TzbBindingRow* Row;
  std::string Owner;  // the class or interface of a member
  bool Dropped;
};

inline bool SameName(const std::string& a, const std::string& b) { return zbScriptKey(a) == zbScriptKey(b); }

inline bool HostDrops(const TzbBindingHost& aHost, const TzbBindingUnit& aUnit, const std::string& aOwner,
                      const char* aName) {
  for (const TzbHostDrop& d : zbHostDrops())
    if (aHost.Name == std::string(d.Host) && aUnit.Name == std::string(d.Unit) && SameName(aOwner, d.Class) &&
        SameName(aName, d.Name))
      return true;
  return false;
}

inline bool IsMember(TzbBindingKind aKind) {
  return aKind == TzbBindingKind::Method || aKind == TzbBindingKind::Property ||
         aKind == TzbBindingKind::InterfaceMethod;
}

// An argument for each parameter: a variable of its type, or [] for open arrays.
inline std::string Args(const TzbScriptSignature& aSig, std::string& aVars, int& aNext) {
  std::string out;
  for (const TzbScriptParam& p : aSig.Params) {
    if (!out.empty()) out += ", ";
    if (p.Type && (p.Type->Kind == TzbScriptTypeKind::OpenArray || p.Type->Kind == TzbScriptTypeKind::ArrayOfConst)) {
      out += "[]";
      continue;
    }
    std::string v = "a" + std::to_string(aNext++);
    aVars += "  " + v + ": " + zbScriptTypeName(p.Type) + ";\n";
    out += v;
  }
  return out.empty() ? out : "(" + out + ")";
}

// A program that uses the row (never run); empty when the row has no use to
// write.
inline std::string UseOf(const TzbScriptCompiler& aCompiler, const TzbSeen& aSeen,
                         const TzbScriptRoutine* aRoutine = nullptr) {
  const TzbBindingRow& row = *aSeen.Row;
  std::string vars = "var\n  v: Variant;\n";
  std::string body;
  int next = 0;
  if (row.Kind == TzbBindingKind::Method) {
    const TzbScriptClass* cls = aCompiler.FindClass(aSeen.Owner);
    const TzbScriptRoutine* m = cls ? cls->FindMethod(row.Name) : nullptr;
    if (!m) return {};
    vars += "  o: " + aSeen.Owner + ";\n";
    std::string args = Args(m->Signature, vars, next);
    if (m->Kind == TzbScriptRoutineKind::Constructor) body = "o := " + aSeen.Owner + "." + row.Name + args + ";";
    else if (m->Signature.Result) {
      vars += "  r: " + zbScriptTypeName(m->Signature.Result) + ";\n";
      body = "r := o." + std::string(row.Name) + args + ";";
    } else body = "o." + std::string(row.Name) + args + ";";
  } else if (row.Kind == TzbBindingKind::Property) {
    const TzbScriptClass* cls = aCompiler.FindClass(aSeen.Owner);
    const TzbScriptProperty* p = cls ? cls->FindProperty(row.Name) : nullptr;
    if (!p) return {};
    vars += "  o: " + aSeen.Owner + ";\n  r: " + zbScriptTypeName(p->Type) + ";\n";
    std::string index;
    for (const TzbScriptType* t : p->IndexTypes) {
      std::string v = "a" + std::to_string(next++);
      vars += "  " + v + ": " + zbScriptTypeName(t) + ";\n";
      index += (index.empty() ? "" : ", ") + v;
    }
    std::string access = "o." + std::string(row.Name) + (index.empty() ? "" : "[" + index + "]");
    if (p->Access != TzbScriptAccess::WriteOnly) body += "r := " + access + "; ";
    if (p->Access != TzbScriptAccess::ReadOnly) body += access + " := r;";
  } else if (row.Kind == TzbBindingKind::Routine) {
    const TzbScriptRoutine* r = aRoutine;
    if (!r) return {};
    std::string args = Args(r->Signature, vars, next);
    if (r->Signature.Result) {
      vars += "  r: " + zbScriptTypeName(r->Signature.Result) + ";\n";
      body = "r := " + std::string(row.Name) + args + ";";
    } else body = std::string(row.Name) + args + ";";
  } else {
    return {};
  }
  return "program P;\n" + vars + "begin\n  if False then begin\n    " + body + "\n  end;\nend.";
}

// What a script naming a dropped row writes: it must not compile.
inline std::string NamingOf(const TzbSeen& aSeen) {
  const TzbBindingRow& row = *aSeen.Row;
  switch (row.Kind) {
    case TzbBindingKind::Method:
    case TzbBindingKind::Property:
      return "var o: " + aSeen.Owner + "; v: Variant; begin v := o." + row.Name + "; end.";
    case TzbBindingKind::Routine:
    case TzbBindingKind::Constant:
      return "var v: Variant; begin v := " + std::string(row.Name) + "; end.";
    case TzbBindingKind::Type:
      return "var x: " + std::string(row.Name) + "; begin end.";
    default:
      return {};
  }
}

}  // namespace zbBindingHarness

// Runs the conformance checks of aHost over the units of aCatalogue.
inline void zbCheckBindingConformance(const TzbBindingHost& aHost, TzbBindingCatalogue aCatalogue) {
  using namespace zbBindingHarness;
  using K = TzbBindingKind;
  SCOPED_TRACE(aHost.Name);
  TzbScriptCompiler c;
  zbBindingCompImport(aHost, aCatalogue, c);
  TzbScriptExec x;
  TzbScriptClassImporter im;
  zbBindingExecImport(aHost, aCatalogue, x, im);

  // Every row of the imported units, in import order, with its fate.
  // A unit a host declares twice meets its rows again: a row dropped on the
  // first pass for a type a later unit declares may be kept on the second.
  std::vector<TzbSeen> seen;
  std::vector<const TzbBindingUnit*> passes;
  for (const TzbBindingImport& imp : aHost.Compile) {
    const TzbBindingUnit* unit = zbBindingFind(aCatalogue, imp.Unit);
    if (!unit) continue;
    const auto pass = std::count(passes.begin(), passes.end(), unit);
    passes.push_back(unit);
    std::string owner;
    for (const TzbBindingRow& row : unit->Rows) {
      if (row.Kind == K::Class || row.Kind == K::ForwardClass || row.Kind == K::Interface) {
        owner = row.Name;
        continue;
      }
      std::string rowOwner = IsMember(row.Kind) ? owner : std::string();
      std::ptrdiff_t drops = 0;
      for (const TzbScriptDroppedDeclaration& d : c.DroppedDeclarations())
        if (SameName(d.Name, row.Name) && SameName(d.ClassName, rowOwner) && d.Text == row.Text) ++drops;
      const bool dropped = drops > pass;
      bool expected = row.Dropped || HostDrops(aHost, *unit, rowOwner, row.Name);
      if (pass == 0 || !row.Dropped)
        EXPECT_EQ(dropped, expected) << unit->Name << ": " << rowOwner << (rowOwner.empty() ? "" : ".") << row.Name
                                   << " \"" << row.Text << "\"";
      seen.push_back({unit, &row, rowOwner, dropped});
    }
  }

  // The visible row of a name is its last declaration that was kept.
  auto visible = [&](size_t aIndex) {
    for (size_t j = aIndex + 1; j < seen.size(); ++j)
      if (!seen[j].Dropped && seen[j].Row->Kind == seen[aIndex].Row->Kind && SameName(seen[j].Owner, seen[aIndex].Owner) &&
          SameName(seen[j].Row->Name, seen[aIndex].Row->Name))
        return false;
    return true;
  };
  auto kept = [&](size_t aIndex) {
    for (const TzbSeen& s : seen)
      if (!s.Dropped && s.Row->Kind == seen[aIndex].Row->Kind && SameName(s.Owner, seen[aIndex].Owner) &&
          SameName(s.Row->Name, seen[aIndex].Row->Name))
        return true;
    return false;
  };

  for (size_t i = 0; i < seen.size(); ++i) {
    const TzbSeen& s = seen[i];
    std::string where = std::string(s.Unit->Name) + ": " + s.Owner + (s.Owner.empty() ? "" : ".") + s.Row->Name;
    if (s.Dropped) {
      if (kept(i)) continue;  // another declaration of the name is seen
      std::string text = NamingOf(s);
      if (!text.empty()) {
        EXPECT_FALSE(c.Compile(text)) << where << " is dropped but a script naming it compiles";
      }
      continue;
    }
    if (!visible(i)) continue;
    const TzbScriptRoutine* routine = nullptr;
    if (s.Row->Kind == K::Routine) {
      // The same text again gives the routine's signature; it changes nothing
      // a script sees.
      routine = c.AddDelphiFunction(s.Row->Text);
      ASSERT_NE(routine, nullptr) << where;
    }
    if (s.Row->Kind == K::Type) {
      EXPECT_TRUE(c.Compile(NamingOf(s))) << where << ": " << (c.Messages().empty() ? "" : c.Messages()[0].Text);
      continue;
    }
    std::string text = UseOf(c, s, routine);
    if (text.empty()) continue;
    ASSERT_TRUE(c.Compile(text)) << where << ": " << c.Messages()[0].Text << "\n" << text;
    bool loads = x.LoadProgram(*c.Program(), im, c.HostVariables());
    if (s.Row->Run == TzbBindingRun::DeclaredOnly)
      EXPECT_FALSE(loads) << where << " is declared only but loads";
    else
      EXPECT_TRUE(loads) << where << ": " << x.ErrorText();
  }
}

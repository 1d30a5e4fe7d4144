// Turns an interface declaration table (*.intf, kept beside the unit that
// declares the interfaces in C++) into the interface type descriptions, an
// invoke stub class and an invoker per method (<stem>Invoke.h/.cpp), and a
// recording implementation for the tests (<stem>Recorder.h).
//
//   zb_gen_invoke_tables <table.intf> <output folder>
//
// The table, one item a line ('#' starts a comment):
//   header <path of the C++ header that declares the interfaces>
//   unit <unit name>
//   interface <name> <{GUID}> <parent: IInterface, IzbInvokable or an earlier interface of the table>
//     function <name> <convention> <result type>
//     procedure <name> <convention>
//       param <name> <flags: -, const, var or out> <type>
//   end
// Conventions: register, cdecl, pascal, stdcall. Types: Boolean, Integer,
// Int64, Double, HRESULT, string, UnicodeString, Variant, TGUID,
// TStringArray, TBytes, TzbState, IInterface (any object) and the
// interfaces of the table.
//
// What the generated code checks when it is compiled: every identifier
// equals the C++ interface's, every method exists with the table's
// signature, and no C++ method is missing from the table (the stub class
// would be abstract). The order of the slots is checked by the tests.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TParam {
  std::string name;
  std::string flags;  // "", "const", "var", "out"
  std::string type;
};

struct TMethod {
  std::string name;
  std::string cc;
  bool function = false;
  std::string result;
  std::vector<TParam> params;
  int slot = 0;
};

struct TIntf {
  std::string name;
  std::string guid;
  std::string parent;
  std::vector<TMethod> methods;
  int firstSlot = 0;
};

struct TType {
  std::string info;   // expression of the descriptor
  std::string cpp;    // the C++ value type
  bool byValue;       // passed by value when in
  bool isIntf;
  std::string intf;
};

std::string gTable;
int gLine = 0;

[[noreturn]] void Fail(const std::string& aText) {
  std::cerr << gTable << ":" << gLine << ": " << aText << "\n";
  std::exit(1);
}

std::map<std::string, TIntf*> gIntfs;

TType TypeOf(const std::string& aName) {
  static const std::map<std::string, TType> kFixed = {
      {"Boolean", {"zbivTypeBoolean()", "bool", true, false, ""}},
      {"Integer", {"zbivTypeInteger()", "int32_t", true, false, ""}},
      {"Int64", {"zbivTypeInt64()", "int64_t", true, false, ""}},
      {"Double", {"zbivTypeDouble()", "double", true, false, ""}},
      {"HRESULT", {"zbivTypeHRESULT()", "HRESULT", true, false, ""}},
      {"string", {"zbivTypeString()", "std::string", false, false, ""}},
      {"UnicodeString", {"zbivTypeUnicodeString()", "std::u16string", false, false, ""}},
      {"Variant", {"zbivTypeVariant()", "Variant", false, false, ""}},
      {"TGUID", {"zbivTypeGUID()", "TGUID", false, false, ""}},
      {"TStringArray", {"zbivTypeStringArray()", "std::vector<std::string>", false, false, ""}},
      {"TBytes", {"zbivTypeByteArray()", "std::vector<uint8_t>", false, false, ""}},
      {"TzbState", {"zbivTypeState()", "TzbState", true, false, ""}},
      {"IInterface", {"zbivTypeInterface()", "TzbIntf<IInterface>", false, true, "IInterface"}},
  };
  auto fixed = kFixed.find(aName);
  if (fixed != kFixed.end()) return fixed->second;
  if (gIntfs.count(aName))
    return {"zbivIntfType_" + aName + "()", "TzbIntf<" + aName + ">", false, true, aName};
  Fail("unknown type \"" + aName + "\"");
}

std::string CCOf(const std::string& aName) {
  if (aName == "register") return "ccReg";
  if (aName == "cdecl") return "ccCdecl";
  if (aName == "pascal") return "ccPascal";
  if (aName == "stdcall") return "ccStdCall";
  Fail("unknown calling convention \"" + aName + "\"");
}

std::string FlagsOf(const std::string& aFlags) {
  if (aFlags.empty()) return "0";
  if (aFlags == "const") return "pfConst";
  if (aFlags == "var") return "pfVar";
  if (aFlags == "out") return "pfOut";
  Fail("unknown parameter flags \"" + aFlags + "\"");
}

bool ByRef(const TParam& aParam) { return aParam.flags == "var" || aParam.flags == "out"; }

// The C++ declaration of a parameter as the interface declares it.
std::string CppParam(const TParam& aParam) {
  const TType type = TypeOf(aParam.type);
  if (ByRef(aParam)) return type.cpp + "& " + aParam.name;
  if (type.isIntf) return type.intf + "* " + aParam.name;
  if (type.byValue) return type.cpp + " " + aParam.name;
  return "const " + type.cpp + "& " + aParam.name;
}

std::string Signature(const TMethod& aMethod) {
  std::string text = (aMethod.function ? TypeOf(aMethod.result).cpp : "void") + " " + aMethod.name + "(";
  for (size_t i = 0; i < aMethod.params.size(); ++i) text += (i ? ", " : "") + CppParam(aMethod.params[i]);
  return text + ")";
}

std::string Quote(const std::string& aText) { return "\"" + aText + "\""; }

std::vector<std::string> Split(const std::string& aLine) {
  std::istringstream in(aLine);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) {
    if (word[0] == '#') break;
    words.push_back(word);
  }
  return words;
}

void Write(const std::string& aPath, const std::string& aText) {
  std::ifstream old(aPath);
  std::stringstream current;
  current << old.rdbuf();
  if (old && current.str() == aText) return;  // leaves the file alone, so nothing rebuilds
  std::ofstream out(aPath);
  out << aText;
  if (!out) {
    std::cerr << "cannot write " << aPath << "\n";
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: zb_gen_invoke_tables <table.intf> <output folder>\n";
    return 2;
  }
  gTable = argv[1];
  const std::string outDir = argv[2];
  std::string stem = gTable.substr(gTable.find_last_of('/') + 1);
  stem = stem.substr(0, stem.find('.'));

  std::ifstream in(gTable);
  if (!in) Fail("cannot read the table");
  std::string header, unit, line;
  std::vector<TIntf> intfs;
  intfs.reserve(64);
  TIntf* current = nullptr;
  TMethod* method = nullptr;
  while (std::getline(in, line)) {
    ++gLine;
    const std::vector<std::string> w = Split(line);
    if (w.empty()) continue;
    if (w[0] == "header" && w.size() == 2) {
      header = w[1];
    } else if (w[0] == "unit" && w.size() == 2) {
      unit = w[1];
    } else if (w[0] == "interface" && w.size() == 4 && !current) {
      intfs.push_back({w[1], w[2], w[3], {}, 0});
      current = &intfs.back();
      if (current->parent == "IInterface" || current->parent == "IzbInvokable") current->firstSlot = 3;
      else if (gIntfs.count(current->parent))
        current->firstSlot = gIntfs[current->parent]->firstSlot + static_cast<int>(gIntfs[current->parent]->methods.size());
      else Fail("unknown parent \"" + current->parent + "\"");
      gIntfs[current->name] = current;
    } else if ((w[0] == "function" && w.size() == 4) || (w[0] == "procedure" && w.size() == 3)) {
      if (!current) Fail("a method outside an interface");
      TMethod made;
      made.name = w[1];
      made.cc = w[2];
      CCOf(made.cc);
      made.function = w[0] == "function";
      if (made.function) {
        made.result = w[3];
        TypeOf(made.result);
      }
      made.slot = current->firstSlot + static_cast<int>(current->methods.size());
      current->methods.push_back(made);
      method = &current->methods.back();
    } else if (w[0] == "param" && w.size() == 4) {
      if (!method) Fail("a parameter outside a method");
      method->params.push_back({w[1], w[2] == "-" ? "" : w[2], w[3]});
      FlagsOf(method->params.back().flags);
      TypeOf(w[3]);
    } else if (w[0] == "end" && w.size() == 1 && current) {
      current = nullptr;
      method = nullptr;
    } else {
      Fail("cannot read \"" + line + "\"");
    }
  }
  if (current) Fail("missing end");
  if (header.empty() || unit.empty()) Fail("the table names no header or no unit");

  // ---- <stem>Invoke.h
  std::ostringstream h;
  h << "#pragma once\n// Generated by tools/gen_invoke_tables from " << gTable << "; do not edit.\n\n"
    << "#include \"" << header << "\"\n#include \"remoting/zbivIntfInfo.h\"\n\n";
  for (const TIntf& intf : intfs)
    h << "const TzbTypeInfo& zbivIntfType_" << intf.name << "();\n"
      << "const TzbIntfTypeInfo& zbivTypeInfo_" << intf.name << "();\n";
  Write(outDir + "/" + stem + "Invoke.h", h.str());

  // ---- <stem>Invoke.cpp
  std::ostringstream c;
  c << "// Generated by tools/gen_invoke_tables from " << gTable << "; do not edit.\n"
    << "#include \"zbiv/" << stem << "Invoke.h\"\n\n#include \"remoting/zbivRegistry.h\"\n"
    << "#include \"remoting/zbivValues.h\"\n\nnamespace {\n\n";
  for (const TIntf& intf : intfs) {
    const std::string& n = intf.name;
    c << "static_assert(" << n << "::IID == TGUID(\"" << intf.guid << "\"), \"the table's identifier of " << n
      << " differs from the C++ interface's\");\n\n";
    // The stub.
    c << "class TzbivStub_" << n << " final : public TzbRTTIInvokeStub, public " << n << " {\n public:\n"
      << "  using TzbRTTIInvokeStub::TzbRTTIInvokeStub;\n\n";
    for (const TMethod& m : intf.methods) {
      c << "  " << Signature(m) << " override {\n";
      c << "    IInterface* self = static_cast<IInterface*>(static_cast<" << n << "*>(this));\n";
      for (size_t i = 0; i < m.params.size(); ++i) {
        const TParam& p = m.params[i];
        const TType t = TypeOf(p.type);
        if (ByRef(p)) {
          c << "    TzbivValue<" << t.cpp << ">::Storage v" << i << "{};\n";
          if (p.flags == "var") c << "    TzbivValue<" << t.cpp << ">::Store(v" << i << ", " << p.name << ");\n";
        } else if (t.isIntf) {
          c << "    TzbivInSlot<" << t.cpp << "> v" << i << "{" << t.cpp << "(" << p.name << ")};\n";
        } else {
          c << "    TzbivInSlot<" << t.cpp << "> v" << i << "{" << p.name << "};\n";
        }
      }
      c << "    void* args[] = {&self";
      for (size_t i = 0; i < m.params.size(); ++i) c << (ByRef(m.params[i]) ? ", &v" : ", v") << i << (ByRef(m.params[i]) ? "" : ".Ptr()");
      c << "};\n";
      if (m.function) {
        const TType r = TypeOf(m.result);
        c << "    TzbivValue<" << r.cpp << ">::Storage result{};\n    risCall(" << m.slot << ", args, &result);\n";
      } else {
        c << "    risCall(" << m.slot << ", args, nullptr);\n";
      }
      for (size_t i = 0; i < m.params.size(); ++i)
        if (ByRef(m.params[i]))
          c << "    " << m.params[i].name << " = TzbivValue<" << TypeOf(m.params[i].type).cpp << ">::Load(v" << i << ");\n";
      if (m.function) c << "    return TzbivValue<" << TypeOf(m.result).cpp << ">::Load(result);\n";
      c << "  }\n";
    }
    c << "\n protected:\n  void* DescribedInterface() noexcept override { return static_cast<" << n
      << "*>(this); }\n};\n\n";
    // The invokers.
    for (const TMethod& m : intf.methods) {
      c << "void Invoke_" << n << "_" << m.name << "(void* aTarget, void* const* aArgs, void* aResult) {\n";
      c << "  [[maybe_unused]] void* const* args = aArgs;\n";
      for (size_t i = 0; i < m.params.size(); ++i) {
        const TParam& p = m.params[i];
        const TType t = TypeOf(p.type);
        if (p.flags == "var") c << "  " << t.cpp << " v" << i << " = zbivLoad<" << t.cpp << ">(args[" << i << "]);\n";
        else if (p.flags == "out") c << "  " << t.cpp << " v" << i << "{};\n";
      }
      c << "  " << (m.function ? "auto result = " : "") << "static_cast<" << n << "*>(aTarget)->" << m.name << "(";
      for (size_t i = 0; i < m.params.size(); ++i) {
        const TParam& p = m.params[i];
        const TType t = TypeOf(p.type);
        c << (i ? ", " : "");
        if (ByRef(p)) c << "v" << i;
        else if (t.isIntf) c << "zbivLoad<" << t.cpp << ">(args[" << i << "]).Get()";
        else c << "zbivArg<" << t.cpp << ">(args[" << i << "])";
      }
      c << ");\n";
      for (size_t i = 0; i < m.params.size(); ++i)
        if (ByRef(m.params[i]))
          c << "  zbivStore<" << TypeOf(m.params[i].type).cpp << ">(args[" << i << "], std::move(v" << i << "));\n";
      if (m.function)
        c << "  if (aResult) zbivStore<" << TypeOf(m.result).cpp << ">(aResult, std::move(result));\n";
      c << "}\n\n";
    }
    c << "IInterface* Upcast_" << n << "(void* aInterface) { return static_cast<" << n << "*>(aInterface); }\n\n"
      << "TzbRTTIInvokeStub* CreateStub_" << n << "(TzbIntfMetaData* aMetaData, IzbInvokeDispatcher* aDispatcher) {\n"
      << "  return zbNew<TzbivStub_" << n << ">(aMetaData, aDispatcher);\n}\n\n"
      << "const TzbIntfRtti& Rtti_" << n << "() {\n  static const TzbIntfRtti rtti{\n      {";
    for (const TMethod& m : intf.methods)
      c << "{" << Quote(m.name) << ", " << m.slot << ", &Invoke_" << n << "_" << m.name << "}, ";
    c << "},\n      &Upcast_" << n << ",\n      &CreateStub_" << n << "};\n  return rtti;\n}\n\n";
  }
  c << "TzbIntfParamTypeInfo Param(TParamFlags aFlags, const char* aName, const char* aTypeName, const char* aUnit,\n"
    << "                           const TzbTypeInfo& aInfo) {\n"
    << "  TzbIntfParamTypeInfo param;\n  param.ptFlags = aFlags;\n  param.ptName = aName;\n"
    << "  param.ptTypeName = aTypeName;\n  param.ptTypeUnitName = aUnit;\n  param.ptInfo = &aInfo;\n  return param;\n}\n\n"
    << "}  // namespace\n\n";
  for (const TIntf& intf : intfs) {
    const std::string& n = intf.name;
    c << "const TzbTypeInfo& zbivIntfType_" << n << "() {\n  static const TzbTypeInfo info = [] {\n"
      << "    TzbTypeInfo made;\n    made.tiKind = tkInterface;\n    made.tiInterfaceID = " << n
      << "::IID;\n    return made;\n  }();\n  return info;\n}\n\n";
    c << "const TzbIntfTypeInfo& zbivTypeInfo_" << n << "() {\n  static TzbIntfTypeInfo info;\n"
      << "  static const bool built = [] {\n    info.itInfo = zbivIntfType_" << n << "();\n"
      << "    info.itName = " << Quote(n) << ";\n    info.itUnitName = " << Quote(unit) << ";\n";
    if (intf.parent == "IInterface") c << "    info.itParent = &zbivTypeInfoIInterface();\n";
    else if (intf.parent == "IzbInvokable") c << "    info.itParent = &zbivTypeInfoIzbInvokable();\n";
    else c << "    info.itParent = &zbivTypeInfo_" << intf.parent << "();\n";
    c << "    info.itMethodCount = " << intf.methods.size() << ";\n    info.itHasMethodInfo = true;\n"
      << "    info.itRtti = &Rtti_" << n << "();\n";
    for (const TMethod& m : intf.methods) {
      c << "    {\n      TzbIntfMethodTypeInfo method;\n      method.mtName = " << Quote(m.name) << ";\n"
        << "      method.mtCC = " << CCOf(m.cc) << ";\n"
        << "      method.mtParams.push_back(Param(0, \"Self\", " << Quote(n) << ", " << Quote(unit)
        << ", zbivIntfType_" << n << "()));\n";
      for (const TParam& p : m.params) {
        const TType t = TypeOf(p.type);
        const std::string typeUnit = p.type == "IInterface"                             ? "zbInterface"
                                     : t.isIntf                                         ? unit
                                     : (p.type == "TStringArray" || p.type == "TBytes") ? "zbivIntfInfo"
                                                                                        : "";
        c << "      method.mtParams.push_back(Param(" << FlagsOf(p.flags) << ", " << Quote(p.name) << ", "
          << Quote(p.type) << ", " << Quote(typeUnit) << ", " << t.info << "));\n";
      }
      if (m.function)
        c << "      method.mtIsFunction = true;\n      method.mtResultTypeName = " << Quote(m.result)
          << ";\n      method.mtResultInfo = &" << TypeOf(m.result).info << ";\n";
      c << "      info.itMethods.push_back(std::move(method));\n    }\n";
    }
    c << "    return true;\n  }();\n  (void)built;\n  return info;\n}\n\n";
  }
  Write(outDir + "/" + stem + "Invoke.cpp", c.str());

  // ---- <stem>Recorder.h
  std::ostringstream r;
  r << "#pragma once\n// Generated by tools/gen_invoke_tables from " << gTable << "; do not edit.\n"
    << "// Objects that record every call and answer from the recording.\n\n"
    << "#include \"tests/remoting/zbivRecording.h\"\n#include \"zbiv/" << stem << "Invoke.h\"\n\n";
  for (const TIntf& intf : intfs) {
    const std::string& n = intf.name;
    r << "class TzbivRecorder_" << n << " : public TzbInterfacedObject, public " << n << " {\n public:\n"
      << "  explicit TzbivRecorder_" << n << "(TzbivRecording& aRecording) noexcept : fRecording(aRecording) {}\n"
      << "  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {\n"
      << "    if (zbQueryInterfaces<" << n << ">(this, aIID, aObj)) return S_OK;\n"
      << "    return TzbInterfacedObject::QueryInterface(aIID, aObj);\n  }\n";
    for (const TMethod& m : intf.methods) {
      r << "  " << Signature(m) << " override {\n    fRecording.Begin(" << m.slot << ");\n";
      for (size_t i = 0; i < m.params.size(); ++i) {
        const TParam& p = m.params[i];
        const TType t = TypeOf(p.type);
        if (p.flags == "out") continue;
        r << "    fRecording.Arg(" << i << ", " << t.info << ", TzbivInSlot<" << t.cpp << ">("
          << (t.isIntf && !ByRef(p) ? t.cpp + "(" + p.name + ")" : p.name) << ").Ptr());\n";
      }
      for (size_t i = 0; i < m.params.size(); ++i)
        if (ByRef(m.params[i])) {
          const TType t = TypeOf(m.params[i].type);
          r << "    " << m.params[i].name << " = fRecording.Out<" << t.cpp << ">(" << i << ", " << t.info << ");\n";
        }
      if (m.function) {
        const TType t = TypeOf(m.result);
        r << "    return fRecording.Out<" << t.cpp << ">(-2, " << t.info << ");\n";
      }
      r << "  }\n";
    }
    r << "\n private:\n  TzbivRecording& fRecording;\n};\n\n";
  }
  r << "// A recorder of the interface aIID, nil when the table has none.\n"
    << "inline IInterface* zbivNewRecorder_" << stem << "(const TGUID& aIID, TzbivRecording& aRecording) {\n";
  for (const TIntf& intf : intfs)
    r << "  if (aIID == " << intf.name << "::IID) return static_cast<" << intf.name << "*>(zbNew<TzbivRecorder_"
      << intf.name << ">(aRecording));\n";
  r << "  return nullptr;\n}\n\n"
    << "// The C++ slot of every method of the table's interfaces, by name.\n"
    << "inline std::vector<TzbivCppSlot> zbivCppSlots_" << stem << "() {\n  return {\n";
  for (const TIntf& intf : intfs)
    for (const TMethod& m : intf.methods)
      r << "      {" << intf.name << "::IID, " << Quote(m.name) << ", zbivVirtualSlot(&" << intf.name
        << "::" << m.name << ")},\n";
  r << "  };\n}\n";
  Write(outDir + "/" + stem + "Recorder.h", r.str());
  return 0;
}

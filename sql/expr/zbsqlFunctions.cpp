#include "sql/expr/zbsqlFunctions.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>

#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllWideString.h"
#include "platform/zbDateTime.h"
#include "platform/zbInterface.h"
#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"

namespace {

// ---------------------------------------------------------------------------
// Argument checks and arithmetic faults

[[noreturn]] void ArgumentError(const char* aFormat, const char* aName) {
  throw EzbInternalSQLException(aFormat, {std::string(aName)});
}

// Reads the arguments in order; false at the first Null.
bool ReadArgs(IzbTypedVariantList* aArgs, Variant* aValues, int32_t aCount) {
  for (int32_t i = 0; i < aCount; ++i) {
    aValues[i] = aArgs->GetValue(i);
    if (aValues[i].IsNull()) return false;
  }
  return true;
}

void CheckNumeric(IzbTypedVariantList* aArgs, int32_t aIndex, const char* aName) {
  if (!zbSqlIsNumericType(aArgs->GetType(aIndex)))
    ArgumentError("The %s function only accepts numeric argument values", aName);
}

void CheckIntegerRange(double aValue, const char* aName) {
  if (!(aValue >= -2147483648.0 && aValue <= 2147483647.0))
    ArgumentError("The %s function only accepts argument values in the INTEGER range", aName);
}

// The processor would trap on these; a NaN or an infinite result of finite
// operands is refused the same way.
double CheckFloat(double aResult) {
  if (std::isnan(aResult)) throw EInvalidOp("Invalid floating point operation");
  if (std::isinf(aResult)) throw EOverflow("Floating point overflow");
  return aResult;
}

// One numeric argument, checked, as a double; false for Null.
bool NumericArg(IzbTypedVariantList* aArgs, int32_t aIndex, const char* aName, double& aValue) {
  const Variant value = aArgs->GetValue(aIndex);
  if (value.IsNull()) return false;
  CheckNumeric(aArgs, aIndex, aName);
  aValue = value.AsDouble();
  return true;
}

// A one-argument floating-point function over a checked numeric argument.
template <class F>
Variant FloatOf(IzbTypedVariantList* aArgs, const char* aName, F aFunction) {
  double x = 0;
  if (!NumericArg(aArgs, 0, aName, x)) return Variant::Null();
  return Variant(CheckFloat(aFunction(x)));
}

// The base raised to an integral exponent by repeated squaring.
double IntPower(double aBase, int64_t aExponent) {
  uint64_t n = aExponent < 0 ? static_cast<uint64_t>(-aExponent) : static_cast<uint64_t>(aExponent);
  double result = 1.0;
  double factor = aBase;
  while (n != 0) {
    if (n & 1) result *= factor;
    n >>= 1;
    if (n != 0) factor *= factor;
  }
  return aExponent < 0 ? 1.0 / result : result;
}

// ---------------------------------------------------------------------------
// Where the statement runs

TzbSqlDatabaseProxy* DatabaseOf(TObject* aOwner, TzbSqlContext* aContext) {
  if (auto* node = dynamic_cast<TzbSqlNode*>(aOwner)) {
    TzbSqlRootNode* root = dynamic_cast<TzbSqlRootNode*>(node);
    if (!root) root = node->Owner();
    if (root && root->Database()) return root->Database();
  }
  return aContext ? aContext->DatabaseProxy() : nullptr;
}

TzbAbstractSession* SessionOf(TObject* aOwner, TzbSqlContext* aContext) {
  TzbSqlDatabaseProxy* proxy = DatabaseOf(aOwner, aContext);
  TzbAbstractDatabase* database = proxy ? proxy->ServerDatabase() : nullptr;
  return database ? database->Session() : nullptr;
}

// ---------------------------------------------------------------------------
// Text

std::u16string AsciiCase(std::u16string aText, bool aUpper) {
  const char16_t from = aUpper ? u'a' : u'A';
  for (char16_t& c : aText)
    if (c >= from && c <= from + 25) c = static_cast<char16_t>(aUpper ? c - 32 : c + 32);
  return aText;
}

Variant MapCase(IzbTypedVariantList* aArgs, bool aUpper) {
  const Variant value = aArgs->GetValue(0);
  if (value.IsNull()) return Variant::Null();
  std::u16string text = value.AsWideString();
  const TzbLocaleDescriptor* locale = aArgs->GetLocale(0);
  if (!locale) return Variant(AsciiCase(std::move(text), aUpper));
  if (text.empty()) return Variant(std::move(text));
  // By the locale's own rules: a Turkish column keeps its dotted and dotless i.
  const uint32_t flags = (aUpper ? LCMAP_UPPERCASE : LCMAP_LOWERCASE) | LCMAP_LINGUISTIC_CASING;
  return Variant(std::u16string(zbWideLCMapString(text, locale->Locale(), flags)));
}

// The value of an argument expression at binding time.
Variant NodeValue(TzbSqlNode* aNode, TzbSqlContext* aContext) {
  if (auto* expression = dynamic_cast<TzbSqlSimpleExpression*>(aNode)) return expression->GetValue(aContext);
  if (auto* factor = dynamic_cast<TzbSqlFac*>(aNode)) return factor->GetValue(aContext);
  TzbSqlNode::NotImplementedError(aNode->ClassName() + ".GetValue");
}

int32_t FirstArgSize(const std::vector<std::unique_ptr<TzbSqlNode>>& aArgs, TzbSqlContext* aContext,
                     int32_t aDefault) {
  return aArgs.empty() ? aDefault : aArgs[0]->GetSize(aContext);
}

// ---------------------------------------------------------------------------
// RAND: one generator for the process, seeded once from the system.

class TRandomSource {
 public:
  double Next() {
    std::lock_guard<std::mutex> lock(fLock);
    // 53 random bits: 0 included, 1 never reached.
    return static_cast<double>(fEngine() >> 11) * 0x1.0p-53;
  }

 private:
  std::mutex fLock;
  std::mt19937_64 fEngine{std::random_device{}()};
};

TRandomSource& RandomSource() {
  static TRandomSource source;
  return source;
}

}  // namespace

// ---------------------------------------------------------------------------
// Text form

std::u16string zbSqlToStringForm(const Variant& aValue, TzbFieldType aType) {
  if (aValue.IsNull()) return u"<null>";
  if (aValue.VarType() == (varArray | varByte)) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    const std::vector<uint8_t> bytes = aValue.AsBytes();
    std::u16string text(1, u'[');
    for (uint8_t b : bytes) {
      text += kHex[b >> 4];
      text += kHex[b & 0x0F];
    }
    text += u']';
    return text;
  }
  if (aValue.VarType() != varDate) return aValue.AsWideString();
  const char* format = nullptr;
  switch (aType) {
    case zbtDate:
      format = "yyyy-mm-dd";
      break;
    case zbtTime:
      format = "hh:nn:ss.zzz";
      break;
    case zbtDateTime:
      format = "yyyy-mm-dd hh:nn:ss.zzz";
      break;
    default:
      return {};
  }
  return zbUtf8ToUtf16(FormatDateTime(format, aValue.AsDate()));
}

// ---------------------------------------------------------------------------
// Families

TsfOneAsFirst::TsfOneAsFirst() : TzbSqlBuiltinFunc(nullptr) {
  FArgCount = 1;
  SetReturnTypeType(rttAsArg1x);
}

TsfTwoAsSecond::TsfTwoAsSecond() : TzbSqlBuiltinFunc(nullptr) {
  FArgCount = 2;
  SetReturnTypeType(rttAsArg2x);
}

TsfExplicit::TsfExplicit(int32_t aArgCount, TzbFieldType aType, int32_t aDecimals, int32_t aSize)
    : TzbSqlBuiltinFunc(nullptr) {
  FArgCount = aArgCount;
  SetReturnTypeType(rttExplicit);
  SetReturnType(aType, aDecimals, aSize, "", 0, "", 0);
}

// ---------------------------------------------------------------------------
// Arithmetic and rounding

Variant TsfABS::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  const Variant value = aArgs->GetValue(0);
  if (value.IsNull()) return Variant::Null();
  CheckNumeric(aArgs, 0, "ABS");
  switch (value.VarType()) {
    case varBcd: {
      TzbBcd bcd = value.AsBcd();
      bcd.SignSpecialPlaces &= 0x7F;
      return Variant(bcd);
    }
    case varSingle:
    case varDouble:
      return Variant(std::fabs(value.AsDouble()));
    case varCurrency: {
      const TzbCurrency currency = value.AsCurrency();
      return currency < 0 ? VarSubtract(Variant::FromCurrency(0), value) : value;
    }
    default: {
      const Variant integer(value.AsInt64());
      // Through the Variant arithmetic, so that the lowest Int64 overflows.
      return integer.AsInt64() < 0 ? VarSubtract(Variant(int64_t{0}), integer) : integer;
    }
  }
}

Variant TsfCEILING::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  double x = 0;
  if (!NumericArg(aArgs, 0, "CEILING", x)) return Variant::Null();
  CheckIntegerRange(x, "CEILING");
  return Variant(static_cast<int32_t>(std::ceil(x)));
}

Variant TsfFLOOR::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  double x = 0;
  if (!NumericArg(aArgs, 0, "FLOOR", x)) return Variant::Null();
  CheckIntegerRange(x, "FLOOR");
  return Variant(std::floor(x));
}

Variant TsfROUND::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  double x = 0;
  if (!NumericArg(aArgs, 0, "ROUND", x)) return Variant::Null();
  // Halves away from zero.
  return Variant(x < 0 ? -std::trunc(-x + 0.5) : std::trunc(x + 0.5));
}

Variant TsfBROUND::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  double x = 0;
  if (!NumericArg(aArgs, 0, "BROUND", x)) return Variant::Null();
  // The default rounding mode sends halves to the even neighbour.
  const double rounded = std::nearbyint(x);
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
    throw EInvalidOp("Invalid floating point operation");
  return Variant(static_cast<int64_t>(rounded));
}

Variant TsfMOD::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  Variant values[2];
  if (!ReadArgs(aArgs, values, 2)) return Variant::Null();
  CheckNumeric(aArgs, 0, "MOD");
  CheckNumeric(aArgs, 1, "MOD");
  // Both operands as 64-bit integers (fractions round to even), so a
  // double beyond the INTEGER range keeps its value.
  const int64_t dividend = values[0].AsInt64();
  const int64_t divisor = values[1].AsInt64();
  if (divisor == 0) throw EDivByZero("Division by zero");
  if (divisor == -1) return Variant(int64_t{0});  // the lowest Int64 would trap
  return Variant(dividend % divisor);
}

Variant TsfPOWER::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  Variant values[2];
  if (!ReadArgs(aArgs, values, 2)) return Variant::Null();
  CheckNumeric(aArgs, 0, "POWER");
  CheckNumeric(aArgs, 1, "POWER");
  const double base = values[0].AsDouble();
  const double exponent = values[1].AsDouble();
  if (exponent == 0) return Variant(1.0);
  if (base == 0 && exponent > 0) return Variant(0.0);
  if (std::trunc(exponent) == exponent && std::fabs(exponent) <= 2147483647.0) {
    if (base == 0) throw EZeroDivide("Floating point division by zero");
    return Variant(CheckFloat(IntPower(base, static_cast<int64_t>(exponent))));
  }
  if (base < 0) throw EInvalidOp("Invalid floating point operation");
  return Variant(CheckFloat(std::exp(exponent * std::log(base))));
}

Variant TsfARCTAN::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  return FloatOf(aArgs, "ARCTAN", [](double x) { return std::atan(x); });
}

Variant TsfARCTAN2::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  Variant values[2];
  if (!ReadArgs(aArgs, values, 2)) return Variant::Null();
  CheckNumeric(aArgs, 0, "ARCTAN2");
  CheckNumeric(aArgs, 1, "ARCTAN2");
  return Variant(CheckFloat(std::atan2(values[0].AsDouble(), values[1].AsDouble())));
}

Variant TsfCOS::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  return FloatOf(aArgs, "COS", [](double x) { return std::cos(x); });
}

Variant TsfSIN::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  return FloatOf(aArgs, "SIN", [](double x) { return std::sin(x); });
}

Variant TsfEXP::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  return FloatOf(aArgs, "EXP", [](double x) { return std::exp(x); });
}

Variant TsfLOG::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  return FloatOf(aArgs, "LN", [](double x) {
    if (x == 0) throw EZeroDivide("Floating point division by zero");
    return std::log(x);
  });
}

Variant TsfSQRT::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  return FloatOf(aArgs, "SQRT", [](double x) {
    if (x < 0) ArgumentError("The %s function only accepts argument values greater or equal to zero", "SQRT");
    return std::sqrt(x);
  });
}

Variant TsfPI::GetValue(IzbTypedVariantList*, TObject*, TzbSqlContext*) {
  return Variant(3.141592653589793);
}

Variant TsfRAND::GetValue(IzbTypedVariantList*, TObject*, TzbSqlContext*) {
  return Variant(RandomSource().Next());
}

Variant TsfODD::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  const Variant value = aArgs->GetValue(0);
  if (value.IsNull()) return Variant::Null();
  return Variant((value.AsInteger() & 1) != 0);
}

// ---------------------------------------------------------------------------
// Characters and text

Variant TsfCHR::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  const Variant value = aArgs->GetValue(0);
  if (value.IsNull()) return Variant::Null();
  const int32_t code = value.AsInteger();
  if (code < 1) ArgumentError("The %s function does not accept 0 as an argument.", "CHR");
  return Variant(std::u16string(1, static_cast<char16_t>(code & 0xFFFF)));
}

Variant TsfNCHR::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  const Variant value = aArgs->GetValue(0);
  if (value.IsNull()) return Variant::Null();
  const int32_t code = value.AsInteger();
  if (code < 0 || code > 65535)
    ArgumentError("The %s function only accepts argument values in the WORD range", "NCHR");
  return Variant(std::u16string(1, static_cast<char16_t>(code)));
}

Variant TsfORD::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  const Variant value = aArgs->GetValue(0);
  if (value.IsNull()) return Variant::Null();
  const TzbVarType kind = value.VarType();
  if (kind != varOleStr && kind != varString && kind != varUString)
    throw EzbInternalSQLException("Error in argument to ORD standard function. String type expected");
  const std::u16string text = value.AsWideString();
  if (text.size() != 1)
    throw EzbInternalSQLException(
        "Error in argument to ORD standard function. A string with length 1 expected");
  return Variant(static_cast<int32_t>(text[0]));
}

Variant TsfLOWER::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  return MapCase(aArgs, false);
}

int32_t TsfLOWER::CalcReturnSize(const std::vector<std::unique_ptr<TzbSqlNode>>& aArgs,
                                 TzbSqlContext* aContext) {
  return FirstArgSize(aArgs, aContext, ReturnSize());
}

Variant TsfUPPER::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  return MapCase(aArgs, true);
}

int32_t TsfUPPER::CalcReturnSize(const std::vector<std::unique_ptr<TzbSqlNode>>& aArgs,
                                 TzbSqlContext* aContext) {
  return FirstArgSize(aArgs, aContext, ReturnSize());
}

Variant TsfTOSTRING::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  return Variant(zbSqlToStringForm(aArgs->GetValue(0), aArgs->GetType(0)));
}

int32_t TsfTOSTRING::CalcReturnSize(const std::vector<std::unique_ptr<TzbSqlNode>>& aArgs,
                                    TzbSqlContext* aContext) {
  if (aArgs.empty()) return ReturnSize();
  TzbSqlNode* arg = aArgs[0].get();
  const TzbFieldType type = arg->GetType(aContext);
  auto* expression = dynamic_cast<TzbSqlSimpleExpression*>(arg);
  if (expression && expression->HasStaticValue(aContext))
    return static_cast<int32_t>(zbSqlToStringForm(expression->GetValue(aContext), type).size());
  if (zbSqlIsStringType(type)) return arg->GetSize(aContext);
  if (zbSqlIsNumericType(type)) return 40;
  if (zbSqlIsDateTimeType(type)) return 30;
  return ReturnSize();
}

Variant TsfTOSTRINGLEN::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  const Variant length = aArgs->GetValue(1);
  if (length.IsNull()) return Variant::Null();
  const int32_t count = length.AsInteger();
  std::u16string text = zbSqlToStringForm(aArgs->GetValue(0), aArgs->GetType(0));
  if (count <= 0) return Variant(std::u16string());
  if (text.size() > static_cast<size_t>(count)) text.resize(static_cast<size_t>(count));
  return Variant(std::move(text));
}

int32_t TsfTOSTRINGLEN::CalcReturnSize(const std::vector<std::unique_ptr<TzbSqlNode>>& aArgs,
                                       TzbSqlContext* aContext) {
  if (aArgs.size() < 2) return ReturnSize();
  const Variant length = NodeValue(aArgs[1].get(), aContext);
  if (length.IsNull()) return ReturnSize();
  // A negative length cuts everything; a negative size would mean nothing.
  return std::max(length.AsInteger(), 0);
}

Variant TsfEQUIVALENT::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) {
  const Variant a = aArgs->GetValue(0);
  const Variant b = aArgs->GetValue(1);
  if (a.IsNull()) return Variant(b.IsNull());
  if (b.IsNull()) return Variant(false);
  return Variant(zbSqlEvalRelation(roEQ, a, b, aArgs->GetLocale(0), aArgs->GetLocale(1), false, false,
                                   false));
}

// ---------------------------------------------------------------------------
// The running statement

Variant TsfCURRENTDATE::GetValue(IzbTypedVariantList*, TObject*, TzbSqlContext* aContext) {
  if (!aContext) return Variant::Null();
  return Variant::FromDate(std::trunc(aContext->StartDateTime()));
}

Variant TsfCURRENTTIME::GetValue(IzbTypedVariantList*, TObject*, TzbSqlContext* aContext) {
  if (!aContext) return Variant::Null();
  const TDateTime start = aContext->StartDateTime();
  return Variant::FromDate(start - std::trunc(start));
}

Variant TsfCURRENTDATETIME::GetValue(IzbTypedVariantList*, TObject*, TzbSqlContext* aContext) {
  if (!aContext) return Variant::Null();
  return Variant::FromDate(aContext->StartDateTime());
}

Variant TsfCURRENTUSER::GetValue(IzbTypedVariantList*, TObject* aOwner, TzbSqlContext* aContext) {
  TzbAbstractSession* session = SessionOf(aOwner, aContext);
  return Variant(session ? zbUtf8ToUtf16(session->UserName()) : std::u16string());
}

Variant TsfOPTION::GetValue(IzbTypedVariantList* aArgs, TObject* aOwner, TzbSqlContext* aContext) {
  const Variant name = aArgs->GetValue(0);
  if (name.IsNull()) return Variant::Null();
  std::string value;
  // The code is not examined: an option nobody set reads as empty.
  if (TzbAbstractSession* session = SessionOf(aOwner, aContext))
    session->OptionGetEffective(name.AsString(), value);
  return Variant(zbUtf8ToUtf16(value));
}

Variant TsfIDENTITY::GetValue(IzbTypedVariantList*, TObject* aOwner, TzbSqlContext* aContext) {
  TzbSqlDatabaseProxy* proxy = DatabaseOf(aOwner, aContext);
  if (!proxy) return Variant::Null();
  uint32_t value = proxy->LastAutoInc();
  if (value == 0)
    if (auto* database = dynamic_cast<TzbSqlAbstractDatabase*>(proxy->ServerDatabase()))
      value = database->LastAutoInc();
  if (value == 0) return Variant::Null();
  return Variant(value);
}

Variant TsfFETCH_STATUS::GetValue(IzbTypedVariantList*, TObject*, TzbSqlContext* aContext) {
  return aContext ? Variant(aContext->FetchStatus) : Variant(int32_t{-1});
}

Variant TsfROWSAFFECTED::GetValue(IzbTypedVariantList*, TObject*, TzbSqlContext* aContext) {
  return Variant(static_cast<int64_t>(aContext ? aContext->RowsAffected : 0));
}

Variant TsfROWSREAD::GetValue(IzbTypedVariantList*, TObject*, TzbSqlContext* aContext) {
  return Variant(static_cast<int64_t>(aContext ? aContext->RowsRead : 0));
}

Variant TsfEXCEPTIONMESSAGE::GetValue(IzbTypedVariantList*, TObject*, TzbSqlContext* aContext) {
  if (!aContext || aContext->ExceptionMessage.empty())
    throw EzbInternalSQLException("The ERROR_MESSAGE function may only be called from within a CATCH phrase");
  return Variant(zbUtf8ToUtf16(aContext->ExceptionMessage));
}

Variant TsfEXCEPTIONErrorCode::GetValue(IzbTypedVariantList*, TObject*, TzbSqlContext* aContext) {
  return Variant(aContext ? aContext->ExceptionErrorCode : uint32_t{0});
}

Variant TsfINSERTING::GetValue(IzbTypedVariantList*, TObject*, TzbSqlContext* aContext) {
  return Variant(aContext && aContext->TriggerAction == taInserting);
}

Variant TsfUPDATING::GetValue(IzbTypedVariantList*, TObject*, TzbSqlContext* aContext) {
  return Variant(aContext && aContext->TriggerAction == taUpdating);
}

Variant TsfDELETING::GetValue(IzbTypedVariantList*, TObject*, TzbSqlContext* aContext) {
  return Variant(aContext && aContext->TriggerAction == taDeleting);
}

Variant TsfNEWGUID::GetValue(IzbTypedVariantList*, TObject*, TzbSqlContext*) {
  uint8_t bytes[16];
  if (!zbCreateRandomGuid(bytes)) throw EzbInternalSQLException("NEWGUID: no random source is available");
  TGUID guid;
  std::memcpy(&guid.D1, bytes, 4);
  std::memcpy(&guid.D2, bytes + 4, 2);
  std::memcpy(&guid.D3, bytes + 6, 2);
  std::memcpy(guid.D4, bytes + 8, 8);
  return Variant(zbUtf8ToUtf16(guid.ToString()));
}

// ---------------------------------------------------------------------------
// Registration

namespace {

template <class T>
void Add(TzbInternalSqlFunctionAdder& aAdder, const char* aName) {
  aAdder(nullptr, aName, TzbSqlFuncRef(new T()));
}

}  // namespace

void zbRegisterBuiltinFunctions(TzbInternalSqlFunctionResolver& aResolver) {
  TzbInternalSqlFunctionAdder add = aResolver.GetInternalFunctionAdder();
  Add<TsfABS>(add, "ABS");
  Add<TsfARCTAN>(add, "ATAN");
  Add<TsfARCTAN2>(add, "ATAN2");
  Add<TsfARCTAN2>(add, "ATN2");
  Add<TsfCEILING>(add, "CEILING");
  Add<TsfCHR>(add, "CHR");
  Add<TsfCURRENTDATE>(add, "CURRENT_DATE");
  Add<TsfCURRENTTIME>(add, "CURRENT_TIME");
  Add<TsfFETCH_STATUS>(add, "@@FETCH_STATUS");
  Add<TsfCURRENTTIME>(add, "LOCALTIME");
  Add<TsfCURRENTDATETIME>(add, "CURRENT_TIMESTAMP");
  Add<TsfCURRENTDATETIME>(add, "LOCALTIMESTAMP");
  Add<TsfCURRENTUSER>(add, "CURRENT_USER");
  Add<TsfCOS>(add, "COS");
  Add<TsfDELETING>(add, "DELETING");
  Add<TsfEQUIVALENT>(add, "EQUIVALENT");
  Add<TsfEXCEPTIONMESSAGE>(add, "ERROR_MESSAGE");
  Add<TsfEXCEPTIONErrorCode>(add, "ERROR_CODE");
  Add<TsfEXP>(add, "EXP");
  Add<TsfFLOOR>(add, "FLOOR");
  Add<TsfIDENTITY>(add, "IDENTITY");
  Add<TsfIDENTITY>(add, "LASTAUTOINC");
  Add<TsfINSERTING>(add, "INSERTING");
  Add<TsfLOG>(add, "LN");
  Add<TsfLOWER>(add, "LOWER");
  Add<TsfMOD>(add, "MOD");
  Add<TsfNCHR>(add, "NCHR");
  Add<TsfNEWGUID>(add, "NEWGUID");
  Add<TsfODD>(add, "ODD");
  Add<TsfORD>(add, "ORD");
  Add<TsfPI>(add, "PI");
  Add<TsfPOWER>(add, "POWER");
  Add<TsfRAND>(add, "RAND");
  Add<TsfBROUND>(add, "BROUND");
  Add<TsfROUND>(add, "ROUND");
  Add<TsfROWSAFFECTED>(add, "ROWSAFFECTED");
  Add<TsfROWSREAD>(add, "ROWSREAD");
  Add<TsfCURRENTUSER>(add, "SESSION_USER");
  Add<TsfSIN>(add, "SIN");
  Add<TsfSQRT>(add, "SQRT");
  Add<TsfTOSTRING>(add, "TOSTRING");
  Add<TsfTOSTRINGLEN>(add, "TOSTRINGLEN");
  Add<TsfUPPER>(add, "UPPER");
  Add<TsfUPDATING>(add, "UPDATING");
  Add<TsfCURRENTUSER>(add, "USER");
  Add<TsfOPTION>(add, "OPTION");
}

namespace {

// The unit's start registers the functions; its end frees the process-wide
// hub, and with it every node.
struct TBuiltinFunctionsUnit {
  TBuiltinFunctionsUnit() { zbRegisterBuiltinFunctions(*zbSqlServerWideResolverHub()->InternalFunctions()); }
  ~TBuiltinFunctionsUnit() { zbFreeServerWideResolverHub(); }
};
const TBuiltinFunctionsUnit gBuiltinFunctionsUnit;

}  // namespace

#pragma once
// The built-in scalar functions every database knows without defining them:
// arithmetic, rounding, trigonometry, character codes, case mapping, text
// forms, the current date, time and user, the state of the running
// statement, trigger and CATCH block, identity values and session options.
//
// When the program starts, one node per SQL name is registered with the
// built-in resolver of the process-wide hub (zbsqlFunctionOrganizer); the
// program's end frees the hub and with it every node.
//
// Threads: one node per name serves every statement of every session at
// once. GetValue keeps its state in locals, the argument list and the
// context; CalcReturnSize returns the size of the call instead of storing
// it; RAND draws from one generator under a lock.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sql/expr/zbsqlFunctionNode.h"

class TzbInternalSqlFunctionResolver;

// The arithmetic faults the functions raise where the processor would trap:
// an integer division by zero ("Division by zero") and the floating-point
// faults ("Invalid floating point operation", "Floating point division by
// zero", "Floating point overflow").
ZB_DECLARE_EXCEPTION(EDivByZero, Exception);
ZB_DECLARE_EXCEPTION(EMathError, Exception);
ZB_DECLARE_EXCEPTION(EInvalidOp, EMathError);
ZB_DECLARE_EXCEPTION(EZeroDivide, EMathError);
ZB_DECLARE_EXCEPTION(EOverflow, EMathError);

// Adds the built-in functions, in their fixed order, to aResolver (the
// program's start does this for the process-wide hub's built-in resolver).
void zbRegisterBuiltinFunctions(TzbInternalSqlFunctionResolver& aResolver);

// The text form TOSTRING gives aValue, whose argument is declared aType.
std::u16string zbSqlToStringForm(const Variant& aValue, TzbFieldType aType);

// ---------------------------------------------------------------------------
// Signature families: argument count and result type; the functions derive
// from them and set nothing else.

class TsfOneAsFirst : public TzbSqlBuiltinFunc {
  ZB_CLASS(TsfOneAsFirst, TzbSqlBuiltinFunc)
 public:
  TsfOneAsFirst();
};

class TsfTwoAsSecond : public TzbSqlBuiltinFunc {
  ZB_CLASS(TsfTwoAsSecond, TzbSqlBuiltinFunc)
 public:
  TsfTwoAsSecond();
};

// An explicit result type with aArgCount arguments.
class TsfExplicit : public TzbSqlBuiltinFunc {
  ZB_CLASS(TsfExplicit, TzbSqlBuiltinFunc)
 protected:
  TsfExplicit(int32_t aArgCount, TzbFieldType aType, int32_t aDecimals, int32_t aSize);
};

class TsfNoneBoolean : public TsfExplicit {
  ZB_CLASS(TsfNoneBoolean, TsfExplicit)
 public:
  explicit TsfNoneBoolean(int32_t aArgCount = 0) : TsfExplicit(aArgCount, zbtBoolean, 0, 0) {}
};
class TsfOneBoolean : public TsfNoneBoolean {
  ZB_CLASS(TsfOneBoolean, TsfNoneBoolean)
 public:
  TsfOneBoolean() : TsfNoneBoolean(1) {}
};
class TsfTwoBoolean : public TsfNoneBoolean {
  ZB_CLASS(TsfTwoBoolean, TsfNoneBoolean)
 public:
  TsfTwoBoolean() : TsfNoneBoolean(2) {}
};

class TsfNoneGuid : public TsfExplicit {
  ZB_CLASS(TsfNoneGuid, TsfExplicit)
 public:
  TsfNoneGuid() : TsfExplicit(0, zbtGuid, 0, 0) {}
};

class TsfNoneFloat : public TsfExplicit {
  ZB_CLASS(TsfNoneFloat, TsfExplicit)
 public:
  explicit TsfNoneFloat(int32_t aArgCount = 0) : TsfExplicit(aArgCount, zbtDouble, 5, 0) {}
};
class TsfOneFloat : public TsfNoneFloat {
  ZB_CLASS(TsfOneFloat, TsfNoneFloat)
 public:
  TsfOneFloat() : TsfNoneFloat(1) {}
};
class TsfTwoFloat : public TsfNoneFloat {
  ZB_CLASS(TsfTwoFloat, TsfNoneFloat)
 public:
  TsfTwoFloat() : TsfNoneFloat(2) {}
};

class TsfNoneString : public TsfExplicit {
  ZB_CLASS(TsfNoneString, TsfExplicit)
 public:
  TsfNoneString() : TsfExplicit(0, zbtNullString, 0, 256) {}
 protected:
  explicit TsfNoneString(int32_t aArgCount) : TsfExplicit(aArgCount, zbtNullString, 0, 8192) {}
};
class TsfOneString : public TsfNoneString {
  ZB_CLASS(TsfOneString, TsfNoneString)
 public:
  TsfOneString() : TsfNoneString(1) {}
};
class TsfTwoString : public TsfNoneString {
  ZB_CLASS(TsfTwoString, TsfNoneString)
 public:
  TsfTwoString() : TsfNoneString(2) {}
};

class TsfNoneWord32 : public TsfExplicit {
  ZB_CLASS(TsfNoneWord32, TsfExplicit)
 public:
  TsfNoneWord32() : TsfExplicit(0, zbtWord32, 0, 0) {}
};

class TsfNoneInt32 : public TsfExplicit {
  ZB_CLASS(TsfNoneInt32, TsfExplicit)
 public:
  explicit TsfNoneInt32(int32_t aArgCount = 0) : TsfExplicit(aArgCount, zbtInt32, 0, 0) {}
};
class TsfOneInt32 : public TsfNoneInt32 {
  ZB_CLASS(TsfOneInt32, TsfNoneInt32)
 public:
  TsfOneInt32() : TsfNoneInt32(1) {}
};

class TsfNoneInt64 : public TsfExplicit {
  ZB_CLASS(TsfNoneInt64, TsfExplicit)
 public:
  TsfNoneInt64() : TsfExplicit(0, zbtInt64, 0, 0) {}
};

class TsfNoneChar : public TsfExplicit {
  ZB_CLASS(TsfNoneChar, TsfExplicit)
 public:
  explicit TsfNoneChar(int32_t aArgCount = 0) : TsfExplicit(aArgCount, zbtChar, 0, 1) {}
};
class TsfOneChar : public TsfNoneChar {
  ZB_CLASS(TsfOneChar, TsfNoneChar)
 public:
  TsfOneChar() : TsfNoneChar(1) {}
};

class TsfNoneWChar : public TsfExplicit {
  ZB_CLASS(TsfNoneWChar, TsfExplicit)
 public:
  explicit TsfNoneWChar(int32_t aArgCount = 0) : TsfExplicit(aArgCount, zbtWideChar, 0, 2) {}
};
class TsfOneWChar : public TsfNoneWChar {
  ZB_CLASS(TsfOneWChar, TsfNoneWChar)
 public:
  TsfOneWChar() : TsfNoneWChar(1) {}
};

class TsfNoneDate : public TsfExplicit {
  ZB_CLASS(TsfNoneDate, TsfExplicit)
 public:
  TsfNoneDate() : TsfExplicit(0, zbtDate, 0, 1) {}
};
class TsfNoneTime : public TsfExplicit {
  ZB_CLASS(TsfNoneTime, TsfExplicit)
 public:
  TsfNoneTime() : TsfExplicit(0, zbtTime, 0, 1) {}
};
class TsfNoneDateTime : public TsfExplicit {
  ZB_CLASS(TsfNoneDateTime, TsfExplicit)
 public:
  TsfNoneDateTime() : TsfExplicit(0, zbtDateTime, 0, 1) {}
};

// ---------------------------------------------------------------------------
// The functions. GetValue(aArgs, aOwner, aContext): aOwner is the calling
// node, through whose statement the database proxy is reached.

#define ZB_SQL_BUILTIN(Name, Family)                                                            \
  class Name : public Family {                                                                  \
    ZB_CLASS(Name, Family)                                                                      \
   public:                                                                                      \
    Variant GetValue(IzbTypedVariantList* aArgs, TObject* aOwner, TzbSqlContext* aContext) override; \
  }

ZB_SQL_BUILTIN(TsfABS, TsfOneAsFirst);
ZB_SQL_BUILTIN(TsfARCTAN, TsfOneFloat);
ZB_SQL_BUILTIN(TsfARCTAN2, TsfTwoFloat);
ZB_SQL_BUILTIN(TsfCEILING, TsfOneAsFirst);
ZB_SQL_BUILTIN(TsfCHR, TsfOneChar);
ZB_SQL_BUILTIN(TsfCURRENTDATE, TsfNoneDate);
ZB_SQL_BUILTIN(TsfCURRENTTIME, TsfNoneTime);
ZB_SQL_BUILTIN(TsfFETCH_STATUS, TsfNoneInt32);
ZB_SQL_BUILTIN(TsfCURRENTDATETIME, TsfNoneDateTime);
ZB_SQL_BUILTIN(TsfCURRENTUSER, TsfNoneString);
ZB_SQL_BUILTIN(TsfCOS, TsfOneFloat);
ZB_SQL_BUILTIN(TsfDELETING, TsfNoneBoolean);
ZB_SQL_BUILTIN(TsfEQUIVALENT, TsfTwoBoolean);
ZB_SQL_BUILTIN(TsfEXCEPTIONMESSAGE, TsfNoneString);
ZB_SQL_BUILTIN(TsfEXCEPTIONErrorCode, TsfNoneInt32);
ZB_SQL_BUILTIN(TsfEXP, TsfOneFloat);
ZB_SQL_BUILTIN(TsfFLOOR, TsfOneAsFirst);
ZB_SQL_BUILTIN(TsfIDENTITY, TsfNoneWord32);
ZB_SQL_BUILTIN(TsfINSERTING, TsfNoneBoolean);
ZB_SQL_BUILTIN(TsfLOG, TsfOneFloat);
ZB_SQL_BUILTIN(TsfMOD, TsfTwoAsSecond);
ZB_SQL_BUILTIN(TsfNCHR, TsfOneWChar);
ZB_SQL_BUILTIN(TsfNEWGUID, TsfNoneGuid);
ZB_SQL_BUILTIN(TsfODD, TsfOneBoolean);
ZB_SQL_BUILTIN(TsfORD, TsfOneInt32);
ZB_SQL_BUILTIN(TsfPI, TsfNoneFloat);
ZB_SQL_BUILTIN(TsfPOWER, TsfTwoFloat);
ZB_SQL_BUILTIN(TsfRAND, TsfNoneFloat);
ZB_SQL_BUILTIN(TsfBROUND, TsfOneAsFirst);
ZB_SQL_BUILTIN(TsfROUND, TsfOneAsFirst);
ZB_SQL_BUILTIN(TsfSIN, TsfOneFloat);
ZB_SQL_BUILTIN(TsfSQRT, TsfOneFloat);
ZB_SQL_BUILTIN(TsfUPDATING, TsfNoneBoolean);

#undef ZB_SQL_BUILTIN

// Case mapping: through the argument's locale when it has one, else only
// A to Z; the size of a call is the size of its argument.
class TsfLOWER : public TsfOneAsFirst {
  ZB_CLASS(TsfLOWER, TsfOneAsFirst)
 public:
  bool CanOptimizeOn() override { return true; }
  int32_t CalcReturnSize(const std::vector<std::unique_ptr<TzbSqlNode>>& aArgs,
                         TzbSqlContext* aContext) override;
  Variant GetValue(IzbTypedVariantList* aArgs, TObject* aOwner, TzbSqlContext* aContext) override;
};
class TsfUPPER : public TsfOneAsFirst {
  ZB_CLASS(TsfUPPER, TsfOneAsFirst)
 public:
  bool CanOptimizeOn() override { return true; }
  int32_t CalcReturnSize(const std::vector<std::unique_ptr<TzbSqlNode>>& aArgs,
                         TzbSqlContext* aContext) override;
  Variant GetValue(IzbTypedVariantList* aArgs, TObject* aOwner, TzbSqlContext* aContext) override;
};

// The context's counters change as the statement runs.
class TsfROWSAFFECTED : public TsfNoneInt64 {
  ZB_CLASS(TsfROWSAFFECTED, TsfNoneInt64)
 public:
  bool IsDeterministic() override { return false; }
  Variant GetValue(IzbTypedVariantList* aArgs, TObject* aOwner, TzbSqlContext* aContext) override;
};
class TsfROWSREAD : public TsfNoneInt64 {
  ZB_CLASS(TsfROWSREAD, TsfNoneInt64)
 public:
  bool IsDeterministic() override { return false; }
  Variant GetValue(IzbTypedVariantList* aArgs, TObject* aOwner, TzbSqlContext* aContext) override;
};

// Size of a call: a constant argument's text length, else by its type
// (text: its size, numbers 40, dates and times 30, others ReturnSize).
class TsfTOSTRING : public TsfOneString {
  ZB_CLASS(TsfTOSTRING, TsfOneString)
 public:
  int32_t CalcReturnSize(const std::vector<std::unique_ptr<TzbSqlNode>>& aArgs,
                         TzbSqlContext* aContext) override;
  Variant GetValue(IzbTypedVariantList* aArgs, TObject* aOwner, TzbSqlContext* aContext) override;
};
// Size of a call: the length argument's value (never below 0).
class TsfTOSTRINGLEN : public TsfTwoString {
  ZB_CLASS(TsfTOSTRINGLEN, TsfTwoString)
 public:
  int32_t CalcReturnSize(const std::vector<std::unique_ptr<TzbSqlNode>>& aArgs,
                         TzbSqlContext* aContext) override;
  Variant GetValue(IzbTypedVariantList* aArgs, TObject* aOwner, TzbSqlContext* aContext) override;
};

class TsfOPTION : public TsfOneString {
  ZB_CLASS(TsfOPTION, TsfOneString)
 public:
  bool CanOptimizeOn() override { return true; }
  Variant GetValue(IzbTypedVariantList* aArgs, TObject* aOwner, TzbSqlContext* aContext) override;
};

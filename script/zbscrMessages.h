#pragma once
// The compiler's messages: one table of texts, one entry per kind. A text
// holds at most two "%s" places, filled from the message's arguments.

#include <cstdint>
#include <string>

enum class TzbScriptMsg : uint8_t {
  UnknownIdentifier,
  UnknownType,
  UnknownUnit,
  Expected,
  UnexpectedEnd,
  InvalidCharacter,
  UnterminatedString,
  UnterminatedComment,
  IdentifierTooLong,
  StringTooLong,
  ProgramTooLong,
  TooManyTokens,
  NestingTooDeep,
  IntegerOutOfRange,
  InvalidNumber,
  DuplicateIdentifier,
  TypeMismatch,
  IncompatibleTypes,
  OrdinalRequired,
  BooleanRequired,
  ConstantRequired,
  VariableRequired,
  NotCallable,
  WrongArgumentCount,
  NoSuchMember,
  NotAClass,
  NotAType,
  ReadOnlyProperty,
  WriteOnlyProperty,
  NotIndexable,
  OutsideLoop,
  SetTooLarge,
  ForwardWithoutBody,
  HeadingMismatch,
  NoResult,
  CircularUnit,
  TooManyNestedUnits,
  UnitNameMismatch,
  NoClassDeclaration,
  NoInterfaceDeclaration,
  WithTypeRequired,
  NoGoto,
  NestedRoutineValue,
  NoPointers,
  ArrayTooLarge,
  NoVariantRecords,
  OverloadRequired,
  DefaultNotAllowed,
  NoInheritedRoutine,
  NoExternal,
  NoInclude,
  DuplicateCaseLabel,
  ExpressionTooComplex,
  StatementExpected,
  DefaultRequired,
  NoOverloadMatch,
  AmbiguousOverload,
  RaiseOutsideHandler,
  ElementCountMismatch,
  InvalidArrayBounds,
  InheritedOutsideRoutine,
  Count_
};

// The table's text, with its "%s" places unfilled.
const char* zbScriptMsgTemplate(TzbScriptMsg aKind) noexcept;
// The text with the places filled in order.
std::string zbScriptMsgText(TzbScriptMsg aKind, const std::string& aArg1 = {},
                            const std::string& aArg2 = {});

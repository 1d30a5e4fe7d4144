/*
 * Holds the text of each message kind in a constant table and fills in its arguments. The table is
 * indexed directly by the enumeration value, and its order is proved while compiling, so a look-up
 * needs no search. zbScriptMsgText takes the template from zbScriptMsgTemplate and copies it,
 * putting the arguments in place of the "%s" marks from left to right. Nothing here keeps state
 * between calls.
 */
#include "script/zbscrMessages.h"

#include <array>

namespace {

// One row of the table. Kind is not needed for the look-up; it is there so that the order can be
// checked and a row can be read by itself.
struct TzbMsgEntry {
  TzbScriptMsg Kind;
  const char* Text;
};

// In the order of the enumeration (checked below).
constexpr TzbMsgEntry kMessages[] = {
    {TzbScriptMsg::UnknownIdentifier, "Unknown identifier '%s'"},
    {TzbScriptMsg::UnknownType, "Unknown type '%s'"},
    {TzbScriptMsg::UnknownUnit, "Unknown unit '%s'"},
    {TzbScriptMsg::Expected, "'%s' expected but '%s' found"},
    {TzbScriptMsg::UnexpectedEnd, "Unexpected end of text"},
    {TzbScriptMsg::InvalidCharacter, "Invalid character '%s'"},
    {TzbScriptMsg::UnterminatedString, "Unterminated string"},
    {TzbScriptMsg::UnterminatedComment, "Unterminated comment"},
    {TzbScriptMsg::IdentifierTooLong, "Identifier longer than 255 characters"},
    {TzbScriptMsg::StringTooLong, "String literal longer than 16 MiB"},
    {TzbScriptMsg::ProgramTooLong, "Program text longer than 16 MiB"},
    {TzbScriptMsg::TooManyTokens, "Program of more than 1000000 tokens"},
    {TzbScriptMsg::NestingTooDeep, "Nesting deeper than 256 levels"},
    {TzbScriptMsg::IntegerOutOfRange, "Integer constant out of range"},
    {TzbScriptMsg::InvalidNumber, "Invalid number '%s'"},
    {TzbScriptMsg::DuplicateIdentifier, "Duplicate identifier '%s'"},
    {TzbScriptMsg::TypeMismatch, "Type mismatch"},
    {TzbScriptMsg::IncompatibleTypes, "Incompatible types: '%s' and '%s'"},
    {TzbScriptMsg::OrdinalRequired, "Ordinal type required"},
    {TzbScriptMsg::BooleanRequired, "Boolean expression required"},
    {TzbScriptMsg::ConstantRequired, "Constant expression required"},
    {TzbScriptMsg::VariableRequired, "Variable required"},
    {TzbScriptMsg::NotCallable, "'%s' cannot be called"},
    {TzbScriptMsg::WrongArgumentCount, "Wrong number of arguments for '%s'"},
    {TzbScriptMsg::NoSuchMember, "'%s' has no member '%s'"},
    {TzbScriptMsg::NotAClass, "Class type required"},
    {TzbScriptMsg::NotAType, "'%s' is not a type"},
    {TzbScriptMsg::ReadOnlyProperty, "Property '%s' is read only"},
    {TzbScriptMsg::WriteOnlyProperty, "Property '%s' is write only"},
    {TzbScriptMsg::NotIndexable, "Value cannot be indexed"},
    {TzbScriptMsg::OutsideLoop, "'%s' outside a loop"},
    {TzbScriptMsg::SetTooLarge, "Set element type has more than 256 values"},
    {TzbScriptMsg::ForwardWithoutBody, "Routine '%s' is declared forward but has no body"},
    {TzbScriptMsg::HeadingMismatch, "Heading of '%s' differs from its forward declaration"},
    {TzbScriptMsg::NoResult, "'%s' gives no value"},
    {TzbScriptMsg::CircularUnit, "Circular unit reference between '%s' and '%s'"},
    {TzbScriptMsg::TooManyNestedUnits, "Units nested deeper than 32 levels"},
    {TzbScriptMsg::UnitNameMismatch, "Unit '%s' declares itself as '%s'"},
    {TzbScriptMsg::NoClassDeclaration, "Classes cannot be declared in a script"},
    {TzbScriptMsg::NoInterfaceDeclaration, "Interfaces cannot be declared in a script"},
    {TzbScriptMsg::WithTypeRequired, "Record, object or interface type required for 'with'"},
    {TzbScriptMsg::NoGoto, "'goto' and labels are not supported"},
    {TzbScriptMsg::NestedRoutineValue, "Nested routine '%s' cannot be used as a value"},
    {TzbScriptMsg::NoPointers, "Pointers are not supported"},
    {TzbScriptMsg::ArrayTooLarge, "Static array or record of more than 65536 values"},
    {TzbScriptMsg::NoVariantRecords, "Variant records are not supported"},
    {TzbScriptMsg::OverloadRequired, "Routine '%s' is declared again without 'overload'"},
    {TzbScriptMsg::DefaultNotAllowed, "Default value not allowed for parameter '%s'"},
    {TzbScriptMsg::NoInheritedRoutine, "'inherited' needs a routine '%s' outside this one"},
    {TzbScriptMsg::NoExternal, "External routines are not supported"},
    {TzbScriptMsg::NoInclude, "Include directives are not supported; name the unit in 'uses'"},
    {TzbScriptMsg::DuplicateCaseLabel, "Duplicate case label"},
    {TzbScriptMsg::ExpressionTooComplex, "Expression nested deeper than 4096 operations"},
    {TzbScriptMsg::StatementExpected, "Statement expected but '%s' found"},
    {TzbScriptMsg::DefaultRequired, "Parameter '%s' needs a default value"},
    {TzbScriptMsg::NoOverloadMatch, "There is no overloaded version of '%s' that can be called with these arguments"},
    {TzbScriptMsg::AmbiguousOverload, "Ambiguous overloaded call to '%s'"},
    {TzbScriptMsg::RaiseOutsideHandler, "'raise' without an exception object outside an exception handler"},
    {TzbScriptMsg::ElementCountMismatch, "%s values expected, %s given"},
    {TzbScriptMsg::InvalidArrayBounds, "Low bound above high bound"},
    {TzbScriptMsg::InheritedOutsideRoutine, "'inherited' is allowed only in a routine"},
};

// Evaluated by the compiler for the assertion below. The count is compared first, then each row's
// Kind with its position. A kind added to the enumeration without a text, or two rows exchanged,
// therefore stops the build instead of giving a wrong message.
constexpr bool TableInOrder() {
  if (std::size(kMessages) != static_cast<size_t>(TzbScriptMsg::Count_)) return false;
  for (size_t i = 0; i < std::size(kMessages); ++i)
    if (static_cast<size_t>(kMessages[i].Kind) != i) return false;
  return true;
}
static_assert(TableInOrder(), "the message table follows the enumeration");

}  // namespace

// A value outside the table gives an empty string and not null, so callers can walk the result
// without a test.
const char* zbScriptMsgTemplate(TzbScriptMsg aKind) noexcept {
  size_t i = static_cast<size_t>(aKind);
  return i < std::size(kMessages) ? kMessages[i].Text : "";
}

// Fills the marks by hand and not with printf, so a percent sign inside an argument is copied as
// it stands. For Expected with ";" and "end" the result is "';' expected but 'end' found".
std::string zbScriptMsgText(TzbScriptMsg aKind, const std::string& aArg1, const std::string& aArg2) {
  std::string result;
  const std::string* args[] = {&aArg1, &aArg2};
  size_t next = 0;
  for (const char* p = zbScriptMsgTemplate(aKind); *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      // A third mark would be dropped without an argument. A template with fewer marks ignores the
      // arguments left over, which is why both may be empty.
      if (next < 2) result += *args[next++];
      // Steps over the "s"; the loop's own increment has stepped over just the "%".
      ++p;
    } else {
      result += *p;
    }
  }
  return result;
}

#pragma once
// Runtime roots the rest of the system stands on: the exception classes that
// the engine's own family derives from, and the raise helpers for the two
// allocator failures. Kept tiny: almost every unit includes it.

#include <cstdint>
#include <exception>
#include <string>

// A class reference: the class's name and its parent, so that code can
// register classes by name, find them again and ask whether one class
// descends from another. One instance per class, made by ZB_CLASS.
class TMetaClass {
 public:
  constexpr TMetaClass(const char* aName, const TMetaClass* aParent) noexcept
      : fName(aName), fParent(aParent) {}
  TMetaClass(const TMetaClass&) = delete;
  TMetaClass& operator=(const TMetaClass&) = delete;

  const char* ClassName() const noexcept { return fName; }
  const TMetaClass* ClassParent() const noexcept { return fParent; }
  // True for the class itself and for every descendant of aAncestor.
  bool InheritsFrom(const TMetaClass* aAncestor) const noexcept {
    for (const TMetaClass* c = this; c != nullptr; c = c->fParent)
      if (c == aAncestor) return true;
    return false;
  }

 private:
  const char* fName;
  const TMetaClass* fParent;
};

// Gives a class its class reference. Place it first in the class body (it
// leaves the access at public):
//   class TzbFoo : public TzbBar {
//     ZB_CLASS(TzbFoo, TzbBar)
//     ...
#define ZB_CLASS(Name, Parent)                                              \
 public:                                                                    \
  static const TMetaClass* StaticClass() noexcept {                         \
    static const TMetaClass sClass(#Name, Parent::StaticClass());           \
    return &sClass;                                                         \
  }                                                                         \
  const TMetaClass* ClassType() const noexcept override { return StaticClass(); }

// Root of the system's polymorphic classes: lets a list, a log or an
// exception-data tree hold "any object" and ask what it is.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject();

  static const TMetaClass* StaticClass() noexcept {
    static constexpr TMetaClass sClass("TObject", nullptr);
    return &sClass;
  }
  // The nearest class reference: that of the most derived class that
  // declares one with ZB_CLASS.
  virtual const TMetaClass* ClassType() const noexcept { return StaticClass(); }
  bool InheritsFrom(const TMetaClass* aClass) const noexcept {
    return ClassType()->InheritsFrom(aClass);
  }

  // The class name without namespaces, as logs and exception data show it.
  virtual std::string ClassName() const;
  // The object's own text form; the class name unless a class says more.
  virtual std::string ToString() const { return ClassName(); }

  // Destroys the object the way its class wants (engine objects run their
  // destruction hooks and return memory to the engine allocator). Code that
  // holds "any object" frees it with this, never with a plain delete.
  virtual void Free() { delete this; }
};

// Root of every exception the system raises. Holds the message text.
class Exception : public std::exception {
 public:
  Exception() = default;
  explicit Exception(std::string aMessage) : fMessage(std::move(aMessage)) {}
  ~Exception() override;

  const std::string& Message() const noexcept { return fMessage; }
  void SetMessage(std::string aMessage) { fMessage = std::move(aMessage); }
  const char* what() const noexcept override { return fMessage.c_str(); }

  // The class name as callers and logs see it ("Exception.Class" markers).
  virtual const char* ClassName() const noexcept { return "Exception"; }

 protected:
  std::string fMessage;
};

// Declares an exception class that adds nothing but its name: it tells where
// an error arose and lets callers catch by module.
#define ZB_DECLARE_EXCEPTION(Name, Parent)                                    \
  class Name : public Parent {                                                \
   public:                                                                    \
    using Parent::Parent;                                                     \
    const char* ClassName() const noexcept override { return #Name; }         \
  }

// An operating-system call failed; ErrorCode is the errno value.
class EOSError : public Exception {
 public:
  using Exception::Exception;
  EOSError(std::string aMessage, uint32_t aErrorCode)
      : Exception(std::move(aMessage)), ErrorCode(aErrorCode) {}
  const char* ClassName() const noexcept override { return "EOSError"; }
  uint32_t ErrorCode = 0;
};

// Allocation failed. Also what std::bad_alloc is treated as.
class EOutOfMemory : public Exception {
 public:
  EOutOfMemory() : Exception("Out of memory") {}
  const char* ClassName() const noexcept override { return "EOutOfMemory"; }
};

// A pointer handed to a free routine is not a live block.
class EInvalidPointer : public Exception {
 public:
  EInvalidPointer() : Exception("Invalid pointer operation") {}
  const char* ClassName() const noexcept override { return "EInvalidPointer"; }
};

// The silent abort: handlers treat it as a quiet cancel and report nothing.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EAbort"; }
};

// A value could not be converted (format strings, numbers, variants).
ZB_DECLARE_EXCEPTION(EConvertError, Exception);
// An index or value lies outside its range.
ZB_DECLARE_EXCEPTION(ERangeError, Exception);
// A broken internal invariant.
ZB_DECLARE_EXCEPTION(EAssertionFailed, Exception);
// Raises EAssertionFailed "Assertion failure (<aUnit>, line <aLine>)".
[[noreturn]] void zbAssertionFailure(const char* aUnit, int aLine);

[[noreturn]] void zbRaiseOutOfMemory();
[[noreturn]] void zbRaiseInvalidPointer();
[[noreturn]] void zbRaiseAbort();

// The calling thread's last operating-system error (errno), and its text.
uint32_t zbGetLastOSError() noexcept;
void zbSetLastOSError(uint32_t aError) noexcept;
std::string zbSysErrorMessage(uint32_t aError);

// Days since 1899-12-30, time of day as the fraction.
using TDateTime = double;

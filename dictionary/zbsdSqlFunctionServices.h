#pragma once
// What the server host uses of the SQL function resolvers: the process-wide
// resolver hub, the resolvers it asks and the functions they hold, seen
// through abstract classes. The host's libraries do not link the SQL
// engine, so the SQL engine installs its hub here when its unit starts;
// without an SQL engine zbGetServerWideResolverHub answers nil.
//
// Threads: the hub and its resolvers are shared by every session; each
// operation takes the locks it needs. An iterator runs while the hub holds
// its resolver list, so it must not add resolvers to that hub or remove
// them from it.

#include <cstdint>
#include <functional>
#include <string>

class TzbBaseServerEngine;
class TzbAbstractSqlFunctionResolver;

// The kind of a resolver. No resolver is created with zbsft_Stored: the
// stored-routine resolver keeps zbsft_Internal, and the binder relies on it.
enum TzbSqlFunctionType : uint8_t { zbsft_Internal, zbsft_NET, zbsft_Stored, zbsft_Script };

// One function of a resolver's list.
class TzbAbstractSqlFunction {
 public:
  virtual const std::string& FunctionName() const = 0;
  virtual const std::string& Description() const = 0;
  virtual const std::string& Example() const = 0;
  virtual const std::string& Syntax() const = 0;
  // The reference given at registration; for a .NET function the
  // implementing class.
  virtual const std::string& ImplementationDetail() const = 0;
  // A disabled function is never found by a lookup; takes effect at once.
  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool aValue) = 0;
  // The resolver that holds the function.
  virtual TzbAbstractSqlFunctionResolver* Resolver() const = 0;

 protected:
  ~TzbAbstractSqlFunction() = default;
};

// Receives functions (IterateFunctions) and resolvers (IterateResolvers).
using TzbSqlFunctionIterator = std::function<void(TzbAbstractSqlFunction* aFunction)>;
using TzbSqlResolverIterator = std::function<void(TzbAbstractSqlFunctionResolver* aResolver)>;

// A library of functions (the built-ins, an assembly, a database's stored
// routines) or a hub of such libraries.
class TzbAbstractSqlFunctionResolver {
 public:
  virtual TzbSqlFunctionType FunctionType() const = 0;
  // "Internal", ".NET Assembly", "STORED PROCEDURES", "SCRIPT Assembly".
  virtual std::string FunctionTypeStr() const = 0;
  // Where the functions come from: a file name or path, or a fixed text.
  virtual const std::string& StorageInfo() const = 0;
  // The name SQL uses for the library.
  virtual std::string SqlName() const = 0;
  virtual std::string DisplayName() const = 0;
  // Whether the settings page lists the library.
  virtual bool ShowUI() const = 0;
  // False for a library the settings page must not remove.
  virtual bool CanRemove() const = 0;
  // Membership of the process-wide hub; setting it adds or removes.
  virtual bool GlobalResolver() const = 0;
  virtual void SetGlobalResolver(bool aValue) = 0;
  // Takes the library out of every hub that asks it.
  virtual void RemoveFromHubs() = 0;
  // Every function of the library, disabled ones included; a hub passes on
  // those of every library it asks.
  virtual void IterateFunctions(const TzbSqlFunctionIterator& anIterator) = 0;

 protected:
  ~TzbAbstractSqlFunctionResolver() = default;
};

// The process-wide hub: the built-in functions first, then every library
// added to it.
class TzbAbstractServerWideResolverHub {
 public:
  // Load and save the stored definitions of every library the hub asks
  // (the settings of no particular database).
  virtual void LoadFromStorage() = 0;
  virtual void SaveToStorage() = 0;
  // The engine the hub works for; a library that joins without one gets it.
  virtual TzbBaseServerEngine* ServerEngine() const = 0;
  virtual void SetServerEngine(TzbBaseServerEngine* aValue) = 0;
  virtual void IterateFunctions(const TzbSqlFunctionIterator& anIterator) = 0;
  // Each library in the order asked; a hub among them is walked at once.
  virtual void IterateResolvers(const TzbSqlResolverIterator& anIterator) = 0;

 protected:
  ~TzbAbstractServerWideResolverHub() = default;
};

// The process-wide hub, made on first use by the SQL engine; nil when no
// SQL engine is linked.
TzbAbstractServerWideResolverHub* zbGetServerWideResolverHub();
// What zbGetServerWideResolverHub asks; the SQL engine's unit installs its
// own when it starts (nil uninstalls).
using TzbServerWideResolverHubSource = TzbAbstractServerWideResolverHub* (*)();
void zbSetServerWideResolverHubSource(TzbServerWideResolverHubSource aSource);

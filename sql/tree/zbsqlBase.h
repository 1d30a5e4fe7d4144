#pragma once
// The spine of every compiled SQL tree: the node bases (TzbSqlNode,
// TzbSqlLockNode, TzbSqlRootNode, TzbSqlNodeList), the lock container that
// keeps one tree on one thread, the node stream with its class registry, the
// execution context with its scopes, column lists and the small name nodes,
// and the node-level parts of the batch, the field reference and SET
// PASSWORDS (their execution lives with the statements that run them).
//
// Ownership: a node owns the children it holds in its fields and lists; a
// root node's Roots only point at the nested statements whose Owner it is.
// A tree is built top-down, every node knowing its parent from birth, and is
// used by one thread at a time (the lock container enforces it).
//
// Node record of the stream (integers little-endian, nothing aligned):
//
//   offset | width | field
//   0      | 1     | tag 0xFF (older records lack tag and version)
//   1      | 4     | record version, the node's StreamVersion when written
//   5      | 1     | class-name length n
//   6      | n     | class name, 8-bit text in the ANSI code page
//   6 + n  | ...   | the class's payload; children are node records again
//
// Stored procedures, functions, triggers and views are kept in this form, so
// a payload never changes shape for a given version, and every length, count
// and nesting level read is checked before use (15498 for a damaged stream).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/zbsdTypes.h"
#include "foundation/zbllList.h"
#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllRegisterable.h"
#include "platform/zbDateTime.h"
#include "platform/zbInterface.h"
#include "sql/tree/zbsqlStatementMemory.h"
#include "platform/zbVariant.h"
#include "sql/parse/CocoaBaseW.h"
#include "sql/parse/zbSQLParse.h"

class TStream;
class TStringList;
class TzbPadlock;
class TzbLocaleDescriptor;
class TzbFastStringListIC;
class TzbSqlDatabaseProxy;
class TzbSqlTableProxy;
class TzbSqlFieldProxy;
class TzbAbstractCursor;
class TzbAbstractStatement;
class TzbSqlContext;
class TzbSqlPSMReader;
class TzbSqlPSMWriter;
class TzbSqlNode;
class TzbSqlRootNode;
class TzbSqlBlock;
class TzbSqlSELECT;
class TzbAbstractDatabase;
class TzbExtendableServerObject;
class TzbSqlParmDef;

enum TzbSqlBindingStyle : uint8_t { bsNormal, bsCorrelation, bsEmbedded };

// Where a name stands in its statement, for the errors of binding: a name
// token, whose " at line %d, pos %d" is counted only when an error shows it
// (counting reads the text back to the start of the token's page, which a
// statement binding many names could not pay for each), or a text made
// already. Passed down a call only; never kept.
class TzbSqlSourceLoc {
 public:
  TzbSqlSourceLoc(PTokenRecord aToken) noexcept : fToken(aToken) {}  // NOLINT: converts
  TzbSqlSourceLoc(const std::string& aText) noexcept : fText(aText), fIsText(true) {}  // NOLINT
  TzbSqlSourceLoc(const char* aText) noexcept : fText(aText), fIsText(true) {}  // NOLINT
  std::string Str() const { return fIsText ? std::string(fText) : zbTokenLocation(fToken); }

 private:
  PTokenRecord fToken = nullptr;
  std::string_view fText;
  bool fIsText = false;
};
inline std::string operator+(const std::string& aText, const TzbSqlSourceLoc& aLoc) { return aText + aLoc.Str(); }
// What a statement does to the transaction a batch counts: BEGIN TRANSACTION
// opens one, COMMIT and ROLLBACK end it.
enum TzbSqlTransactionRole : uint8_t { trNone, trBegin, trEnd };
enum TzbSqlTriStateBool : uint8_t { tsbUnknown, tsbFalse, tsbTrue };

// The visitor of Traverse.
using TzbSqlCallback = std::function<void(TzbSqlNode* aNode, TObject* aUserData)>;

// ---------------------------------------------------------------------------
// Lock container

// Shared by the lock nodes of one SELECT tree. Uses nest on one thread; a
// second thread is refused while the count is above 0.
class IzbSqlLockContainer : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{3E6C8A1D-52B7-4F09-A4C3-7D1E90B5F268}"};

  // EAssertionFailed "slcBeginUse called by a different thread on an already
  // in use lock container" when another thread holds uses; the count is then
  // as it was.
  virtual void slcBeginUse() = 0;
  // EAssertionFailed "slcEndUse called by a different thread" for a caller
  // that holds no use.
  virtual void slcEndUse() = 0;
  // Take and release the padlock without touching the count: a thread that
  // wants to unbind a tree it does not run locks, unbinds only while
  // UseCount is 0, and unlocks.
  virtual void Lock() = 0;
  virtual void UnLock() = 0;
  virtual int32_t UseCount() = 0;
  virtual bool CanOwnerBeFreed() = 0;

 protected:
  ~IzbSqlLockContainer() = default;
};

class TzbSqlLockContainer : public TzbInterfacedObject, public IzbSqlLockContainer {
  ZB_CLASS(TzbSqlLockContainer, TzbInterfacedObject)

 public:
  TzbSqlLockContainer() noexcept = default;
  ~TzbSqlLockContainer() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }

  void slcBeginUse() override;
  void slcEndUse() override;
  void Lock() override;
  void UnLock() override;
  int32_t UseCount() override { return slcInUse.load(); }
  bool CanOwnerBeFreed() override;

  // Builds a new container behind its interface.
  static TzbIntf<IzbSqlLockContainer> New();

 private:
  // Creates the padlock on first need; a thread losing the race frees its own.
  TzbPadlock* EnsurePadlock();

  std::atomic<TzbPadlock*> slcPadlock{nullptr};
  std::atomic<int32_t> slcInUse{0};
  std::atomic<uint32_t> slcInUseBy{0};
};

// ---------------------------------------------------------------------------
// Node bases

class TzbSqlNode : public TzbObject {
  ZB_CLASS(TzbSqlNode, TzbObject)
  // The node-class registry: names without regard to case, classes built
  // from their parent.
  ZB_DETAIL_REGISTERABLE_FAMILY(TzbSqlNode, TzbSqlNode*)

 public:
  // With a parent, Owner is the parent when it is a root node, else the
  // parent's Owner (which must exist: an assertion otherwise).
  explicit TzbSqlNode(TzbSqlNode* aParent) : TzbSqlNode(aParent, false) {}
  ~TzbSqlNode() override;

  TzbSqlNode* Parent() const noexcept { return snParent; }
  void SetParent(TzbSqlNode* aParent) noexcept { snParent = aParent; }
  TzbSqlRootNode* Owner() const noexcept { return snOwner; }
  void SetOwner(TzbSqlRootNode* aOwner) noexcept { snOwner = aOwner; }
  int32_t SourceLine() const noexcept { return snSourceLine; }
  void SetSourceLine(int32_t aLine) noexcept { snSourceLine = aLine; }
  // Nil at a context boundary, else Parent.
  TzbSqlNode* ContextParent() const { return IsContextBoundary() ? nullptr : snParent; }
  // The nearest SELECT from the node itself upwards; a found one is cached.
  TzbSqlSELECT* OwnerSelect();  // defined in exec/zbsqlTableExpSelect.cpp
  // The same as a node: safe while a SELECT is still being constructed.
  TzbSqlNode* OwnerSelectNode();
  bool IsSelectNode() const noexcept { return snIsSelect; }
  // An aggregate (expr/zbsqlCondExpAggregate.h), known to the units below
  // it without its class.
  bool IsAggregateNode() const noexcept { return snIsAggregate; }

  virtual int32_t StreamVersion() const { return 1; }
  virtual bool IsContextBoundary() const { return false; }
  virtual void PrepareDestroy() {}
  // Copies a node of the same class; another class raises "%s not compatible
  // with %s".
  virtual void Assign(const TzbSqlNode& aSource) = 0;
  // Delegates to ContextParent; at the top nil, or with aMustSucceed the
  // "No node could resolve the column" / "Unknown column" errors.
  virtual TzbSqlFieldProxy* BindColumn(TzbSqlContext* aContext, bool aInAggregate,
                                       const std::string& aDatabaseName,
                                       const std::string& aTableName,
                                       const std::string& aColumnName,
                                       const TzbSqlSourceLoc& aSourceLoc, TzbSqlNode* aBindingNode,
                                       TzbSqlBindingStyle aBindingStyle, bool& aIsOuterReference,
                                       bool aMustSucceed);
  // A new node of the same class under aParent, filled by Assign.
  virtual std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const = 0;
  // Structural equality; nil is equal to nothing.
  virtual bool Equals(const TzbSqlNode* aNode) const = 0;
  virtual int32_t GetDecimals(TzbSqlContext* aContext);
  virtual int32_t GetSize(TzbSqlContext* aContext);
  // Not meant to be reached in the base: an assertion failure.
  virtual TzbFieldType GetType(TzbSqlContext* aContext);
  virtual void LoadFromStream(TzbSqlPSMReader& aReader) = 0;
  virtual void SaveToStream(TzbSqlPSMWriter& aWriter) const = 0;
  // The node's SQL text.
  std::string ToString() const override = 0;
  virtual void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                        bool aIncludeNested) = 0;

  // Both nil, or both present and equal.
  static bool NodesIdentical(const TzbSqlNode* aNode1, const TzbSqlNode* aNode2);
  // Whether this node lies on aChildNode's parent chain (the child excluded).
  bool IsParentTo(const TzbSqlNode* aChildNode) const;

  // The errors nodes raise; all but NotCompatibleError go through SQLError,
  // "Error in statement: %s" (EzbInternalSQLException).
  [[noreturn]] static void SQLError(const std::string& aText);
  [[noreturn]] static void UnknownColumnError(const std::string& aName);
  [[noreturn]] static void UnknownQualifiedColumnError(const std::string& aTableName,
                                                       const std::string& aColumnName);
  [[noreturn]] static void UnknownColumnTokenError(PTokenRecord aToken);
  [[noreturn]] static void UnresolvedIdentifierError(const std::string& aTableName,
                                                     const std::string& aName,
                                                     const std::string& aLocation);
  [[noreturn]] static void TableOpenError(const std::string& aTableName,
                                          const std::string& aReason);
  [[noreturn]] static void TableOpenTokenError(PTokenRecord aToken);
  [[noreturn]] static void InvalidColumnRefError(const std::string& aDetail);
  [[noreturn]] void TypeMismatchError(const std::string& aDetail) const;
  [[noreturn]] static void NotImplementedError(const std::string& aName);
  [[noreturn]] void NotCompatibleError(const TzbSqlNode& aOther) const;

 protected:
  // aIsSelect: the node being built is a SELECT, which a constructor cannot
  // learn from its dynamic class.
  TzbSqlNode(TzbSqlNode* aParent, bool aIsSelect);
  void MarkAggregateNode() noexcept { snIsAggregate = true; }
  // NotCompatibleError unless aSource is a T; then aSource as a T.
  template <class T>
  const T& SourceAs(const TzbSqlNode& aSource) const {
    const T* source = dynamic_cast<const T*>(&aSource);
    if (!source) NotCompatibleError(aSource);
    return *source;
  }

 private:
  TzbSqlNode* snParent = nullptr;
  TzbSqlRootNode* snOwner = nullptr;
  TzbSqlNode* snOwnerSelect = nullptr;
  int32_t snSourceLine = 0;
  bool snIsSelect = false;
  // Set by TzbSqlRootNode's constructor, so that a child learns its Owner
  // without a class check for each node made.
  bool snIsRoot = false;
  bool snIsAggregate = false;
  friend class TzbSqlRootNode;
};

class TzbSqlLockNode : public TzbSqlNode {
  ZB_CLASS(TzbSqlLockNode, TzbSqlNode)

 public:
  explicit TzbSqlLockNode(TzbSqlNode* aParent) : TzbSqlLockNode(aParent, false) {}
  ~TzbSqlLockNode() override;

  const TzbIntf<IzbSqlLockContainer>& LockContainer() const noexcept { return slnLockContainer; }
  void snBeginUse() { slnLockContainer->slcBeginUse(); }
  void snEndUse() { slnLockContainer->slcEndUse(); }
  // A lock-node source is given this node's container, so that a node and
  // its copy share the copy's container.
  void Assign(const TzbSqlNode& aSource) override;

 protected:
  TzbSqlLockNode(TzbSqlNode* aParent, bool aIsSelect);

 private:
  void ChooseLockContainer();
  mutable TzbIntf<IzbSqlLockContainer> slnLockContainer;
};

// Pairs snBeginUse with snEndUse for one scope.
class TzbSqlNodeUse {
 public:
  explicit TzbSqlNodeUse(TzbSqlLockNode& aNode) : fNode(aNode) { fNode.snBeginUse(); }
  ~TzbSqlNodeUse() { fNode.snEndUse(); }
  TzbSqlNodeUse(const TzbSqlNodeUse&) = delete;
  TzbSqlNodeUse& operator=(const TzbSqlNodeUse&) = delete;

 private:
  TzbSqlLockNode& fNode;
};

// The base of every statement node.
class TzbSqlRootNode : public TzbSqlLockNode {
  ZB_CLASS(TzbSqlRootNode, TzbSqlLockNode)

 public:
  explicit TzbSqlRootNode(TzbSqlNode* aParent) : TzbSqlRootNode(aParent, false) {}
  ~TzbSqlRootNode() override;

  bool UseIndexes() const noexcept { return srnUseIndexes; }
  void SetUseIndexes(bool aValue);  // and every nested root node
  bool AllowSimplification() const noexcept { return srnAllowSimplification; }
  void SetAllowSimplification(bool aValue) noexcept { srnAllowSimplification = aValue; }
  bool CopyBlobs() const noexcept { return srnCopyBlobs; }
  void SetCopyBlobs(bool aValue);  // and every nested root node
  TzbSqlDatabaseProxy* Database() const noexcept { return srnDatabase; }
  virtual void SetDatabase(TzbSqlDatabaseProxy* aDatabase);  // and every nested root node
  // The nearest batch above the node (the node excluded), cached once found.
  TzbSqlBlock* ParentBlock();
  // The nested root nodes whose Owner this node is (not owned), in no
  // particular order.
  const std::vector<TzbSqlRootNode*>& Roots() const noexcept { return srnRoots; }
  // Makes this node aRoot's Owner, for a nested statement moved into this
  // one's tree; it leaves the Roots of its former Owner.
  void AdoptRoot(TzbSqlRootNode& aRoot);

  // ParentBlock's parameter count, 0 without one.
  virtual int32_t Parameters();
  virtual void ParametersChanged() {}
  virtual void Bind(bool aPrebinding, TzbSqlContext* aContext) = 0;
  virtual bool WhereIsValidFilterStatement() { return false; }
  virtual void BindWhere(TzbSqlContext* /*aContext*/) {}
  virtual TzbSqlTriStateBool EvaluateWhere(TzbSqlContext* /*aContext*/) { return tsbFalse; }
  virtual Variant EvaluateFirst(TzbSqlContext* aContext);
  // Returns an error code, 0 when the statement ran.
  virtual uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                           int32_t& aRecordsRead, int32_t& aRowsAffected) = 0;
  virtual bool IsDDLStatement() { return false; }
  // A query expression (exec/zbsqlTableExp.h): the nodes it owns share its
  // lock container.
  virtual bool IsQueryExpression() const { return false; }
  virtual bool NeedsUnbinding() { return false; }
  virtual TzbSqlTransactionRole TransactionRole() const { return trNone; }
  virtual bool RefersTo(const std::string& aTableName) = 0;
  virtual bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) = 0;
  virtual bool RefersToContextVars(TzbSqlContext* /*aContext*/) { return false; }
  // True when the tree changed.
  virtual bool Simplify() = 0;
  virtual void Unbind() = 0;

  // The value, locale and field type of parameter aIndex in ParentBlock's
  // list; nil (or zbtBoolean for the type) while the batch has no values.
  Variant* GetParmPtr(int32_t aIndex);
  TzbLocaleDescriptor* GetParameterLocale(int32_t aIndex);
  TzbFieldType GetParameterFieldType(int32_t aIndex);
  void IncParmCount();
  // Gives every field reference of the tree without a table name aTableName.
  void QualifyColumns(const std::string& aTableName);  // in expr/zbsqlBaseFieldRef.cpp

 protected:
  TzbSqlRootNode(TzbSqlNode* aParent, bool aIsSelect);

 private:
  void AddRoot(TzbSqlRootNode* aRoot);
  void RemoveRoot(TzbSqlRootNode* aRoot);

  bool srnUseIndexes = true;
  bool srnAllowSimplification = true;
  bool srnCopyBlobs = false;
  TzbSqlBlock* srnParentBlock = nullptr;
  std::vector<TzbSqlRootNode*> srnRoots;
  // This node's place in its Owner's srnRoots, so that a statement of many
  // nested ones leaves it in constant time rather than by a search and shift.
  size_t srnSlot = 0;
  TzbSqlDatabaseProxy* srnDatabase = nullptr;
};

// The base of every list node. Items are created with the list or its owner
// as parent; the list frees them when it owns them.
class TzbSqlNodeList : public TzbSqlNode {
  ZB_CLASS(TzbSqlNodeList, TzbSqlNode)

 public:
  explicit TzbSqlNodeList(TzbSqlNode* aOwner) : TzbSqlNode(aOwner) {}
  ~TzbSqlNodeList() override;

  // The node given at creation (also the Parent).
  TzbSqlNode* ListOwner() const noexcept { return Parent(); }
  bool OwnsItems() const noexcept { return snlOwnsItems; }
  void SetOwnsItems(bool aValue) noexcept { snlOwnsItems = aValue; }
  int32_t Count() const noexcept { return static_cast<int32_t>(snlItems.size()); }
  // ERangeError outside 0..Count-1.
  TzbSqlNode* GetItem(int32_t aIndex) const;
  int32_t IndexOf(const TzbSqlNode* aItem) const;
  // The list takes aItem (it frees it when it owns its items).
  void Insert(int32_t aIndex, TzbSqlNode* aItem);
  virtual TzbSqlNode* Add(TzbSqlNode* aItem);
  TzbSqlNode* Add(std::unique_ptr<TzbSqlNode> aItem) { return Add(aItem.release()); }
  void Clear();

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                bool aIncludeNested) override;

  static bool Identical(const TzbSqlNodeList* aList1, const TzbSqlNodeList* aList2);

 private:
  std::vector<TzbSqlNode*> snlItems;
  bool snlOwnsItems = true;
};

// ---------------------------------------------------------------------------
// Node stream

// The header of a node record (see the top of this file).
struct zbSqlPSMNodeRecord {
  static constexpr uint8_t Tag = 0xFF;
  // Tag, version and the name's length byte.
  static constexpr int32_t HeaderSize = 6;
};

// Writes node records straight to a stream it does not own. Text goes out in
// the ANSI code page (code page 0); text that the code page cannot hold
// unchanged is refused before a byte of it is written, since a stored
// routine whose names came back altered would be silently corrupt.
class TzbSqlPSMWriter {
 public:
  explicit TzbSqlPSMWriter(TStream& aStream) noexcept : fStream(aStream) {}

  void WriteBool(bool aValue);
  void WriteByte(uint8_t aValue);
  void WriteInt(int32_t aValue);
  void WriteInt64(int64_t aValue);
  // Int byte count, then the bytes.
  void WriteLString(const std::string& aText);
  // One length byte, then the bytes (cut to 255).
  void WritePString(const std::string& aText);
  // Int count of UTF-16 units, then the units.
  void WriteWString(std::u16string_view aText);
  // Records nested deeper than the reader takes
  // (TzbSqlPSMReader::kMaxNodeDepth) raise the reader's 15498 before the
  // deeper record is written: what is stored can always be read.
  void WriteNode(const TzbSqlNode& aNode);
  // A node record that reads back as no node.
  void WriteNoNode();
  void WriteNodeOpt(const TzbSqlNode* aNode);

 private:
  std::string ToAnsi(const std::string& aText) const;
  TStream& fStream;
  int32_t fDepth = 0;
};

// Reads node records from a stream it does not own, one top-level record per
// reader. A damaged or hostile stream raises 15498 "Incompatible stream"
// (naming the class being read and the offset), never more.
class TzbSqlPSMReader {
 public:
  // Records nested deeper than this are refused. Every tree the builder
  // makes fits: a join nests three records (the join, its first operand's
  // table reference and query expression), and all other nesting is bounded
  // by the parse stack well within the remainder.
  static constexpr int32_t kMaxNodeDepth = 3 * TzbSQLParser::kMaxJoinNesting + 512;

  explicit TzbSqlPSMReader(TStream& aStream);

  // The version of the record whose payload is being read; 1 outside one.
  int32_t Version() const noexcept { return fVersion; }

  bool ReadBool();
  uint8_t ReadByte();
  int32_t ReadInt();
  int64_t ReadInt64();
  // Empty for a count of 0 or less.
  std::string ReadLString();
  std::string ReadPString();
  std::u16string ReadWString();
  // Nil for a record whose class name is empty.
  std::unique_ptr<TzbSqlNode> ReadNode(TzbSqlNode* aOwner);
  std::unique_ptr<TzbSqlNode> ReadNodeOpt(TzbSqlNode* aOwner);
  // A child the payload needs: a record of class T (or a descendant); nil,
  // or a node of another class, is a damaged stream.
  template <class T>
  std::unique_ptr<T> ReadChild(TzbSqlNode* aOwner) {
    std::unique_ptr<TzbSqlNode> node = ReadNode(aOwner);
    if (!dynamic_cast<T*>(node.get())) ChildError(node.get(), T::StaticClass());
    return std::unique_ptr<T>(static_cast<T*>(node.release()));
  }
  // An item count: refused below 0 or when the rest of the stream cannot
  // hold that many items of at least aMinItemBytes each.
  int32_t ReadCount(int32_t aMinItemBytes);

  // Raises 15498 naming aWhat, the class being read and the offset.
  [[noreturn]] void StreamError(const std::string& aWhat) const;

  // Set by a record read in an older form that cannot say whether it lost
  // part of what its source said; the definition that holds it then
  // compiles itself again from its stored source text. TakeLossy answers
  // the mark and clears it, so that each definition sees only its own.
  void MarkLossy() noexcept { fLossy = true; }
  bool Lossy() const noexcept { return fLossy; }
  bool TakeLossy() noexcept {
    const bool lossy = fLossy;
    fLossy = false;
    return lossy;
  }

 private:
  void Need(int64_t aBytes, const char* aWhat);
  int64_t Remaining() noexcept;
  // Out of line, so that the records' recursion keeps small frames.
  [[noreturn]] void ChildError(const TzbSqlNode* aNode, const TMetaClass* aExpected) const;

  TStream& fStream;
  int64_t fSize;
  int32_t fVersion = 1;
  int32_t fDepth = 0;
  const std::string* fClassName = nullptr;  // of the record being read
  bool fLossy = false;
};

// The registry of node classes, filled when the units start.
TzbClassRegistry& zbSqlNodeClassRegistry() noexcept;
// "Class already registered" (EzbInternalSQLException) for a name present.
template <class T>
void zbRegisterSqlNodeClass() {
  if (zbSqlNodeClassRegistry().Find(T::StaticClass()->ClassName()))
    throw EzbInternalSQLException("Class already registered");
  zbRegisterableDetail::Register<T>({});
}
template <class T>
void zbUnregisterSqlNodeClass() {
  zbRegisterableDetail::Unregister<T>();
}
// Registers T for the life of the object (a static of the unit declaring T).
template <class T>
class TzbSqlNodeRegistration {
 public:
  TzbSqlNodeRegistration() { zbRegisterSqlNodeClass<T>(); }
  ~TzbSqlNodeRegistration() { zbUnregisterSqlNodeClass<T>(); }
  TzbSqlNodeRegistration(const TzbSqlNodeRegistration&) = delete;
  TzbSqlNodeRegistration& operator=(const TzbSqlNodeRegistration&) = delete;
};
// Nil for an empty name; "Type %s is not registered with the PSM streaming
// system" for an unknown one; else a new node under aOwner.
std::unique_ptr<TzbSqlNode> zbSqlCreateNodeByClassName(const std::string& aClassName,
                                                       TzbSqlNode* aOwner);

// ---------------------------------------------------------------------------
// Names, column lists and name nodes

// A name part: its source token and a text. Reading gives the token's text
// without enclosing quotes while there is a token, else the text; setting a
// different text stores it and drops the token.
class TzbSqlName {
 public:
  TzbSqlName() noexcept = default;
  explicit TzbSqlName(PTokenRecord aToken) noexcept : fToken(aToken) {}

  std::string Str() const;
  void SetStr(const std::string& aText);
  PTokenRecord Token() const noexcept { return fToken; }
  void SetToken(PTokenRecord aToken) {
    fToken = aToken;
    fText.clear();
  }
  std::string Location() const;  // " at line %d, pos %d" of the token, "" without

 private:
  PTokenRecord fToken = nullptr;
  std::string fText;
};

class TzbColumn : public TzbObject {
  ZB_CLASS(TzbColumn, TzbObject)

 public:
  TzbColumn(PTokenRecord aToken, std::string aName, TObject* aInfo, bool aHidden) noexcept
      : cToken(aToken), cName(std::move(aName)), cInfo(aInfo), cHidden(aHidden) {}

  // The text given, else the token's text without quotes, else "".
  std::string Name() const;
  void SetName(const std::string& aName) { cName = aName; }
  PTokenRecord Token() const noexcept { return cToken; }
  TObject* Info() const noexcept { return cInfo; }
  void SetInfo(TObject* aInfo) noexcept { cInfo = aInfo; }
  // A hidden column's Info belongs to its list.
  bool Hidden() const noexcept { return cHidden; }
  std::string Location() const;
  bool HasLocation() const noexcept { return cToken != nullptr; }

 private:
  PTokenRecord cToken;
  std::string cName;
  TObject* cInfo;
  bool cHidden;
};

// Owns its columns, and the Info of hidden ones.
class TzbColumnList : public TzbObject {
  ZB_CLASS(TzbColumnList, TzbObject)

 public:
  TzbColumnList() noexcept = default;
  ~TzbColumnList() override;

  TzbColumn* AddColumn(PTokenRecord aToken, TObject* aInfo);
  TzbColumn* AddColumn(const std::string& aName, TObject* aInfo);
  // The list takes aInfo.
  TzbColumn* AddColumn(const std::string& aName, TObject* aInfo, bool aHidden);
  // The first column named aSearch ignoring case, -1 when none.
  int32_t IndexOf(const std::string& aSearch) const;
  bool Exists(const std::string& aSearch) const { return IndexOf(aSearch) != -1; }
  TzbColumn* GetColumn(int32_t aIndex) const;  // ERangeError outside
  int32_t Count() const noexcept { return static_cast<int32_t>(clColumns.size()); }
  void Clear();

 private:
  std::vector<std::unique_ptr<TzbColumn>> clColumns;
};

// The base of SELECT, INSERT, UPDATE and DELETE.
class TzbSqlColumnListOwner : public TzbSqlRootNode {
  ZB_CLASS(TzbSqlColumnListOwner, TzbSqlRootNode)

 public:
  explicit TzbSqlColumnListOwner(TzbSqlNode* aParent) : TzbSqlColumnListOwner(aParent, false) {}
  ~TzbSqlColumnListOwner() override;

  TzbColumnList& Columns() noexcept { return *scloColumns; }
  // The table the statement produces or changes.
  TzbSqlTableProxy* T() const noexcept { return scloT; }

 protected:
  TzbSqlColumnListOwner(TzbSqlNode* aParent, bool aIsSelect);
  void SetT(TzbSqlTableProxy* aTable) noexcept { scloT = aTable; }

 private:
  std::unique_ptr<TzbColumnList> scloColumns;
  TzbSqlTableProxy* scloT = nullptr;
};

// The base of the nodes that define result or target columns.
class TzbSqlColumnDefiner : public TzbSqlNode {
  ZB_CLASS(TzbSqlColumnDefiner, TzbSqlNode)

 public:
  using TzbSqlNode::TzbSqlNode;
  // Appends this node's column(s) to aTarget's Columns.
  virtual void AddColumnDef(TzbSqlColumnListOwner& aTarget) = 0;
};

class TzbSqlInsertItem : public TzbSqlColumnDefiner {
  ZB_CLASS(TzbSqlInsertItem, TzbSqlColumnDefiner)

 public:
  using TzbSqlColumnDefiner::TzbSqlColumnDefiner;

  TzbSqlName ColumnName;
  std::string ColumnNameStr() const { return ColumnName.Str(); }

  void AddColumnDef(TzbSqlColumnListOwner& aTarget) override;
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                bool aIncludeNested) override;
};

class TzbSqlColumn : public TzbSqlNode {
  ZB_CLASS(TzbSqlColumn, TzbSqlNode)

 public:
  using TzbSqlNode::TzbSqlNode;

  TzbSqlName ColumnName;
  std::string ColumnNameStr() const { return ColumnName.Str(); }

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // The name, in double quotes when it holds a blank or is a reserved word.
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                bool aIncludeNested) override;
};

// The base of the GROUP BY and ORDER BY column nodes.
class TzbSqlBaseColumn : public TzbSqlNode {
  ZB_CLASS(TzbSqlBaseColumn, TzbSqlNode)

 public:
  using TzbSqlNode::TzbSqlNode;

  TzbSqlName TableName;
  TzbSqlName FieldName;
  std::string TableNameStr() const { return TableName.Str(); }
  std::string FieldNameStr() const { return FieldName.Str(); }
  std::string FieldNameLoc() const { return FieldName.Location(); }

  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
};

// SQL name and type routines.
// The text between one enclosing pair of equal quotes, else aName.
std::string zbSqlUnquote(const std::string& aName);
bool zbSqlNeedsQuotes(const std::string& aName);
bool zbSqlIsReservedWord(std::string_view aText);
// Every character but the blank, !#$%&()+-.@[]^_{}~ and ASCII letters and
// digits becomes "_": the names of temporary result tables.
std::string zbSqlSafeTableName(const std::string& aName);
std::string zbSqlFieldTypeDecl(TzbFieldType aFieldType, int32_t aDecimals, int32_t aSize);
// 1-based, 0 when absent.
int32_t zbCharPos(char aCh, const std::string& aText);
// The part before the first aCh, with aRight after it; without aCh, "" and
// aRight the whole text.
std::string zbSqlSplitAtChar(char aCh, const std::string& aText, std::string& aRight);
void zbSqlCheckGlobalTempName(PTokenRecord aToken);
void zbSqlCheckLocalTempName(PTokenRecord aToken);
// aText without the blanks and control characters at both ends.
inline std::string zbSqlTrimmed(const std::string& aText) {
  size_t begin = 0;
  size_t end = aText.size();
  while (begin < end && static_cast<unsigned char>(aText[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(aText[end - 1]) <= ' ') --end;
  return aText.substr(begin, end - begin);
}

// ---------------------------------------------------------------------------
// Statement blocks and the batch (node level)

// The calling thread's no-processing depth: while it is above 0 the
// data-changing and definition statements refuse to run.
int32_t& zbSqlNoProcessingDepth() noexcept;

// BEGIN ... END: its statements in order, owned.
class TzbSqlStatementBlock : public TzbSqlRootNode {
  ZB_CLASS(TzbSqlStatementBlock, TzbSqlRootNode)

 public:
  explicit TzbSqlStatementBlock(TzbSqlNode* aParent) : TzbSqlRootNode(aParent) {}
  ~TzbSqlStatementBlock() override;

  bool Atomic() const noexcept { return ssbAtomic; }
  void SetAtomic(bool aValue) noexcept { ssbAtomic = aValue; }
  int32_t StatementCount() const noexcept { return static_cast<int32_t>(ssbStatements.size()); }
  TzbSqlRootNode* Statement(int32_t aIndex) const;  // ERangeError outside
  // Takes a non-nil statement.
  void AddStatement(std::unique_ptr<TzbSqlRootNode> aStatement);
  void Clear();
  virtual bool IsPsmBlock() const { return false; }

  void SetDatabase(TzbSqlDatabaseProxy* aDatabase) override;
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                bool aIncludeNested) override;
  void Bind(bool aPrebinding, TzbSqlContext* aContext) override;
  void Unbind() override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool Simplify() override;
  // Runs the statements in a scope of aContext (which must be given): a
  // main-block scope when the context has none yet, else a nested block
  // scope. An ATOMIC block runs in a transaction of its own, which it
  // commits, or rolls back when a statement raises; when that transaction
  // cannot start, the block returns the start's code and runs nothing.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;

 protected:
  std::vector<std::unique_ptr<TzbSqlRootNode>> ssbStatements;

 private:
  uint32_t ExecuteStatements(TzbSqlContext& aContext, bool aNested, bool& aLiveResult,
                             TzbAbstractCursor*& aCursor, int32_t& aRecordsRead,
                             int32_t& aRowsAffected);

  bool ssbAtomic = false;
};

// An option switch of a batch: owner, option and value (nil: clear it).
struct TzbSqlCustomSwitch {
  PTokenRecord SwitchGroup = nullptr;
  PTokenRecord SwitchName = nullptr;
  PTokenRecord SwitchValue = nullptr;
};

// A feature switch: the name as written, and on or off.
struct TzbSqlFeatureSwitch {
  std::string Name;
  bool On = false;
};
using TzbSqlFeatureSwitches = std::vector<TzbSqlFeatureSwitch>;

// The millisecond tick the statement log reads; tests set a fake clock. Nil
// restores the system's monotonic tick.
using TzbSqlTickSource = uint64_t (*)();
void zbSqlSetLogTickSource(TzbSqlTickSource aSource) noexcept;
uint64_t zbSqlLogTick() noexcept;

// The statement log: each line starts with the milliseconds since the
// previous one in square brackets, at least six digits.
class TzbSqlLogList : public TzbFastStringListIC {
 public:
  TzbSqlLogList() = default;
  ~TzbSqlLogList() override;

  // Hides the list's Add: stamps the line first.
  int Add(const std::string& aLine);
  // The tick of the previous line, 0 before the first.
  uint64_t LastLog() const noexcept { return sllLastLog; }

 private:
  uint64_t sllLastLog = 0;
  bool sllAny = false;
};

// The compiled batch. It never has a parent.
//
//   built (directives, statements) -> prepared (OwnerStatement, Simplify,
//   BindDatabase) -> Execute any number of times -> freed
class TzbSqlBlock : public TzbSqlStatementBlock {
  ZB_CLASS(TzbSqlBlock, TzbSqlStatementBlock)

 public:
  explicit TzbSqlBlock(TzbSqlNode* aParent);
  ~TzbSqlBlock() override;

  struct TParameter {
    Variant Value;
    TzbLocaleDescriptor* Locale = nullptr;
    TzbFieldType FieldType = zbtBoolean;
  };

  int32_t ParmCount() const noexcept { return sbParmCount; }
  void IncParmCount() noexcept { ++sbParmCount; }
  // Nil until the first value is set.
  std::vector<TParameter>* ParmList() noexcept { return sbParmList.get(); }
  void SetParameter(int32_t aIndex, const Variant& aValue, TzbLocaleDescriptor* aLocale,
                    TzbFieldType aFieldType);
  Variant GetParameter(int32_t aIndex) const;
  TzbAbstractStatement* OwnerStatement() const noexcept { return sbOwnerStatement; }
  void SetOwnerStatement(TzbAbstractStatement* aStatement) noexcept { sbOwnerStatement = aStatement; }
  TzbSqlRootNode* LastStatement() const {
    return ssbStatements.empty() ? nullptr : ssbStatements.back().get();
  }

  // Directives.
  bool Logging() const noexcept { return sbLogList != nullptr; }
  // On: a new log whose first line names the engine version; off: no log.
  void SetLogging(bool aValue);
  bool VerboseLogging() const noexcept { return sbVerboseLogging; }
  // On also turns Logging on and logs "Verbose=ON"; off leaves Logging.
  void SetVerboseLogging(bool aValue);
  PTokenRecord TimeoutStr() const noexcept { return sbTimeoutStr; }
  void SetTimeoutStr(PTokenRecord aToken) noexcept { sbTimeoutStr = aToken; }
  // aValue nil: the option is cleared.
  void AddSwitch(PTokenRecord aGroup, PTokenRecord aItem, PTokenRecord aValue);
  const std::vector<TzbSqlCustomSwitch>* Switches() const noexcept { return sbSwitches.get(); }
  const TzbSqlFeatureSwitches* FeatureSwitches() const noexcept { return sbFeatureSwitches.get(); }
  // The batch keeps a copy; nil changes nothing.
  void SetFeatureSwitches(const TzbSqlFeatureSwitches* aSwitches);
  // The first entry named aFeatureName (ignoring case), else aDefaultValue.
  bool FeatureEnabled(const std::string& aFeatureName, bool aDefaultValue);

  // The statement log; nil while Logging is off.
  TzbSqlLogList* LogList() const noexcept { return sbLogList.get(); }
  int32_t Indentation() const noexcept { return sbIndentation; }
  void LogNormal(const std::string& aText);
  void LogVerbose(const std::string& aText);
  void Indent() noexcept { ++sbIndentation; }
  void Outdent() noexcept {
    if (sbIndentation > 0) --sbIndentation;
  }
  std::string IndentText() const { return std::string(static_cast<size_t>(sbIndentation) * 2, ' '); }

  TDateTime StartDate() const noexcept { return sbStartDate; }
  TDateTime StartTime() const noexcept { return sbStartTime; }
  TDateTime StartDateTime() const noexcept { return sbStartDateTime; }

  // Binds every statement to aDatabase in a context of its own.
  void BindDatabase(TzbSqlDatabaseProxy* aDatabase, TzbLocaleDescriptor* aDefaultStringLiteralLocale);
  // The option owner named aName (ignoring case): "statement", "database",
  // "transcontext" or "session" of OwnerStatement; nil for any other.
  TzbExtendableServerObject* OptionOwner(const std::string& aName) const;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  std::string ToString() const override;
  bool WhereIsValidFilterStatement() override;
  TzbSqlTriStateBool EvaluateWhere(TzbSqlContext* aContext) override;
  Variant EvaluateFirst(TzbSqlContext* aContext) override;
  void BindWhere(TzbSqlContext* aContext) override;
  bool Simplify() override;
  // Runs the statements in order with the batch's switches, time-out and
  // transaction rules; the result is the first non-zero statement code.
  // aRecordsRead and aRowsAffected hold the counts of the last statement.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  // Whether the last Execute failed and rolled back a transaction: the one
  // it began, or one that could no longer commit.
  bool TransactionRolledBack() const noexcept { return sbTransactionRolledBack; }

 private:
  TzbSqlRootNode& SingleStatement() const;
  // Sets or clears each switch's option in the order written; an unknown
  // owner, a failed set or a failed clear (other than of an absent option)
  // raises EzbSqlException with the code.
  void ApplySwitches();
  void SetOption(TzbExtendableServerObject& aOwner, const TzbSqlCustomSwitch& aSwitch);
  void ClearOption(TzbExtendableServerObject& aOwner, const TzbSqlCustomSwitch& aSwitch);
  // The effective value of an option of OwnerStatement; false when it cannot be read.
  bool StatementOption(const std::string& aName, std::string& aValue) const;
  // Whether the proxy's transaction context reports a running transaction.
  bool TransactionActive() const;
  void CheckDDLOutsideTransactions(bool aActive) const;

  int32_t sbParmCount = 0;
  std::unique_ptr<std::vector<TParameter>> sbParmList;
  TzbAbstractStatement* sbOwnerStatement = nullptr;
  int32_t sbIndentation = 0;
  bool sbVerboseLogging = false;
  std::unique_ptr<TzbSqlLogList> sbLogList;
  std::unique_ptr<TzbSqlFeatureSwitches> sbFeatureSwitches;
  std::unique_ptr<std::vector<TzbSqlCustomSwitch>> sbSwitches;
  PTokenRecord sbTimeoutStr = nullptr;
  TDateTime sbStartDate = 0;
  TDateTime sbStartTime = 0;
  TDateTime sbStartDateTime = 0;
  bool sbTransactionRolledBack = false;
};

// ---------------------------------------------------------------------------
// Field references: TzbSqlFieldRef is declared in expr/zbsqlBaseFieldRef.h.

class TzbSqlFieldRef;

// ---------------------------------------------------------------------------
// Execution context

// Stored by ordinal in column definitions: the order is fixed.
enum TzbSqlDefaultType : uint8_t {
  dtNull,
  dtLiteral,
  dtEmpty,
  dtDate,
  dtTime,
  dtDateTime,
  dtNewGuid,
  dtCurrentUser
};
enum TzbSqlParmMode : uint8_t { pmIn, pmOut, pmInOut };
enum TzbSqlTriggerAction : uint8_t { taNone, taInserting, taUpdating, taDeleting };
enum TzbSqlExecScopeType : uint8_t { estMainBlock, estBlock, estLoop };

// The definition of a parameter or local variable. The declaring node owns
// it, and its default literal.
class TzbSqlParmDef : public TzbObject {
  ZB_CLASS(TzbSqlParmDef, TzbObject)

 public:
  TzbSqlParmDef() noexcept = default;

  std::string NameStr;
  TzbFieldType DataType = zbtInt32;
  int32_t Decimals = 0;
  int32_t Size = 0;
  std::string CharacterSet;
  int32_t CodePage = 0;
  std::string CollationName;
  uint32_t Locale = 0;
  TzbSqlParmMode Mode = pmIn;
  TzbSqlDefaultType DefaultType = dtNull;
  TzbSqlNode* DefaultValue = nullptr;  // the literal of dtLiteral, not owned

  // Type, decimals, size, default kind, mode and default literal: a
  // parameter's name, character set, code page, collation and locale do not
  // make it another parameter.
  bool Equals(const TzbSqlParmDef& aOther) const;
  // The name alone.
  std::string ToString() const { return NameStr; }
};

// The definition of a built-in local: Int32, null default; the context owns it.
class TzbSqlParmDefInternal : public TzbSqlParmDef {
  ZB_CLASS(TzbSqlParmDefInternal, TzbSqlParmDef)

 public:
  explicit TzbSqlParmDefInternal(const std::string& aName);
};

// How a literal node gives its value; the literal unit installs it when it
// starts. Without one a literal default raises "Method not implemented".
// Returns the reader installed before, so that a caller can put it back.
using TzbSqlLiteralValueReader = Variant (*)(TzbSqlNode& aLiteral, TzbSqlContext& aContext);
TzbSqlLiteralValueReader zbSqlSetLiteralValueReader(TzbSqlLiteralValueReader aReader) noexcept;

class TzbSqlExecScope : public TzbObject {
  ZB_CLASS(TzbSqlExecScope, TzbObject)

 public:
  explicit TzbSqlExecScope(TzbSqlExecScopeType aScopeType) noexcept : ScopeType(aScopeType) {}

  // One step on; true while PC < EndPC.
  bool Next() noexcept { return ++PC < EndPC; }
  bool Done() const noexcept { return PC >= EndPC; }
  void Break() noexcept {
    PC = EndPC;
    BreakCalled = true;
  }
  // Only a loop: "Continue is not allowed here" otherwise.
  void Continue();

  int32_t PC = -1;
  int32_t EndPC = -1;
  TzbSqlExecScopeType ScopeType;
  bool BreakCalled = false;
};

// Resolves a column no table binds (filter and check statements): its index,
// -1 when the name is none.
using TzbSqlExternalColumnResolver =
    std::function<int32_t(const std::string& aColumnName, TzbFieldType& aColType,
                          int32_t& aColSize, int32_t& aColDec,
                          TzbLocaleDescriptor*& aColLocaleDesc)>;
using TzbSqlExternalColumnGetter = std::function<Variant(int32_t aIndex)>;

// One run of compiled SQL: created by its runner, used by one thread, freed
// by its creator.
class TzbSqlContext : public TzbObject {
  ZB_CLASS(TzbSqlContext, TzbObject)

 public:
  TzbSqlContext(TzbSqlDatabaseProxy* aDatabase, TDateTime aStartDateTime,
                TzbLocaleDescriptor* aDefaultStringLiteralLocale);
  ~TzbSqlContext() override;

  TzbSqlDatabaseProxy* DatabaseProxy() const noexcept { return scDatabase; }
  // The time the running statement started: the constructor's, or the
  // clock's at the last UpdateTime, turned into a date on first asking.
  TDateTime StartDateTime() const;
  void UpdateTime();
  TzbLocaleDescriptor* DefaultStringLiteralLocale() const noexcept { return scDefaultLocale; }

  // Once, before the run: the names of aList (objects TzbSqlParmDef) and the
  // two built-in locals, each set to its default.
  void DefineLocals(const TStringList& aList);
  // Nil when unknown.
  Variant* LookUpLocal(const std::string& aVarName, TzbSqlParmDef*& aLocalDef);
  int32_t LookUpLocalIndex(const std::string& aVarName) const;
  TzbLocaleDescriptor* LookUpLocalLocaleDesc(const std::string& aVarName) const;
  // "Error in TzbSqlContext.GetValue - local variable %s not found".
  Variant GetValue(const std::string& aVarName) const;
  Variant TryGetValue(const std::string& aVarName) const;
  // "Error in TzbSqlContext.SetValue - local variable %s not found".
  void SetValue(const std::string& aVarName, const Variant& aValue, TzbLocaleDescriptor* aLocale);
  void SetToDefault(const std::string& aVarName);
  int32_t LocalCount() const;
  std::string LocalName(int32_t aIndex) const;

  // Scopes; all but push and pop act on the innermost one (an assertion
  // failure without one). Each gives the context a new generation.
  void PushExecScope(std::unique_ptr<TzbSqlExecScope> aScope);
  void PopExecScope();
  bool HasExecScopes() const noexcept { return !scExecScopes.empty(); }
  int32_t ExecScopeCount() const noexcept { return static_cast<int32_t>(scExecScopes.size()); }
  TzbSqlExecScope& ExecScope(int32_t aIndex) const;  // 0 outermost
  void SetEndPC(int32_t aEndPC);
  bool Next();
  bool Done();
  int32_t PC() const;
  bool BreakCalled() const;
  // "BREAK may not appear outside loops" without a loop scope.
  void Break();
  // "CONTINUE may not appear outside loops" without a loop scope.
  void Continue();
  // "RETURN may not appear outside loops" without a main-block scope.
  void Return();
  // A new, never repeated number from the process-wide counter.
  void IncGeneration() noexcept;
  int32_t Generation() const noexcept { return scGeneration; }
  void SetGeneration(int32_t aValue) noexcept { scGeneration = aValue; }
  // The run this context serves, a number no other context has: a result
  // kept in a node from another run is not this run's (other parameter
  // values, other committed rows).
  int64_t Execution() const noexcept { return scExecution; }

  int32_t RowsAffected = 0;
  int32_t RowsRead = 0;
  uint32_t ExceptionErrorCode = 0;
  std::string ExceptionMessage;
  TzbSqlExternalColumnResolver ExternalColumnResolver;
  TzbSqlExternalColumnGetter ExternalColumnGetter;
  TzbSqlTriggerAction TriggerAction = taNone;
  bool IsSqlFilter = false;
  bool AllowNull = false;
  int32_t FetchStatus = -1;
  bool PadValues = true;
  bool ExecDirect = false;
  std::vector<TzbSqlNode*>* GlobalFilters = nullptr;
  int64_t IteratorState = 0;
  void* IteratorData = nullptr;
  int64_t RecordsRead = 0;
  // What the rows this run's operators hold may cost before they spill.
  TzbSqlStatementMemory StatementMemory;

 private:
  struct TLocalValue {
    Variant Value;
    TzbLocaleDescriptor* Locale = nullptr;
  };
  TzbSqlExecScope& Innermost() const;
  TzbSqlParmDef* LocalDef(int32_t aIndex) const;

  TzbSqlDatabaseProxy* scDatabase;
  TzbClockReading scStartReading;
  mutable TDateTime scStartDateTime;
  mutable bool scStartDateTimeKnown = true;
  TzbLocaleDescriptor* scDefaultLocale;
  std::unique_ptr<TzbFastStringListIC> scLocals;
  std::vector<TLocalValue> scLocalValues;
  std::vector<std::unique_ptr<TzbSqlParmDefInternal>> scInternalDefs;
  std::vector<std::unique_ptr<TzbSqlExecScope>> scExecScopes;
  int32_t scGeneration = 0;
  int64_t scExecution;
};

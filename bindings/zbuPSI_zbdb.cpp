/*
 * Binds the client database classes to scripts through one constant table of rows: constants,
 * forward classes, types, and then each class followed by its methods and properties. A row pairs
 * the declaration text for the script side with a function that builds the native call entry.
 * Where a native signature does not fit what a script passes, a small helper stands between them
 * and checks for nil, converts a set to bits, copies a definition list or wraps an owned one. Two
 * helper classes hold state between calls: a holder per session, kept in a locked registry, and an
 * editable SQL list owned by its query. The unit constant at the end publishes the table.
 */
#include "bindings/zbuPSI_zbdb.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/zbBlobStream.h"
#include "client/zbCachedDataSet.h"
#include "client/zbDataset.h"
#include "client/zbMemoField.h"
#include "client/zbMemoryTable.h"
#include "client/zbQuery.h"
#include "client/zbStatementDataSet.h"
#include "client/zbStoredProc.h"
#include "client/zbTable.h"
#include "client/zbdbSessionPool.h"
#include "client/zbdb.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "platform/zbStringList.h"
#include "platform/zbVariant.h"
#include "script/zbscrBridge.h"
#include "script/zbscrStdClasses.h"
#include "bindings/zbscrStdDataSets.h"

// The parameter lists of the second pass, field by field as the engine
// types unit declares the record.
template <>
struct TzbScriptRecordFields<TzbSqlParamDesc> {
  // The position in this tuple is the field's position in the script record, so swapping two
  // members here without changing the declared record would put values into the wrong fields. The
  // specialisation stands outside the unnamed namespace, because it has to belong to the
  // template's own namespace, and before the rows that take TzbSqlParamList, because a
  // specialisation must be declared before its first use.
  static constexpr auto Fields = std::make_tuple(&TzbSqlParamDesc::piParamName, &TzbSqlParamDesc::piParamType,
                                                 &TzbSqlParamDesc::piDataType, &TzbSqlParamDesc::piData);
};

namespace {

// The unary plus turns the lambda into a plain function pointer, which a constexpr row can hold;
// the entry itself is built when that pointer is called. A lambda converts this way only if it
// captures nothing, so the argument has to be built from constants such as a member function's
// address. Rows use this form when the native member already fits the script's declaration:
// ZBB_E(zbScriptMethod(&TzbDatabase::Commit)) is a function returning the entry for Commit.
#define ZBB_E(...) +[]() -> TzbScriptEntry { return __VA_ARGS__; }
// For rows that need adapting code: a nil check, a result moved into an out parameter as in
// GetAliasPath, one overload picked as in ReIndexTable2, or a released smart pointer as in
// OpenQuery, where the script gets the bare object. The macro is variadic because a comma between
// template arguments in a lambda's body is not shielded by parentheses. The AddIndexDefs row has
// zbScriptListRef<TzbScriptIndexDefsRef, TIndexDefs>, which the preprocessor splits at the comma
// and __VA_ARGS__ joins again.
#define ZBB_H(...) +[]() -> TzbScriptEntry { return zbScriptHelper(__VA_ARGS__); }
// The script name is made from the C++ name, so ZBB_C(TzbTable) calls Add<TzbTable>("TzbTable").
// The argument therefore has to be the bare class name and equal the name in the row's text, as a
// qualified name or an alias would be registered under that spelling. Rows without this argument,
// such as those of TzbBaseUpdateHandler and TzbThreadWithSession, name a class to the script but
// bring no C++ type with them.
#define ZBB_C(T) +[](TzbScriptClassImporter& aImporter) { return aImporter.Add<T>(#T); }

using A = TzbScriptAccess;
using RK = TzbBindingRun;
using TVariants = std::vector<Variant>;

// Turns an object argument of a script into a reference and raises the script's own nil error when
// there is no object. Rows write &Ref(aList) where the native method wants a pointer: taking the
// address again gives the same pointer, and what is gained is the check. GetAliasNames(nil) thus
// ends in a script error before the session is called. The argument type is deduced, so the same
// helper serves lists, streams, datasets and the list holders.
template <class T>
T& Ref(T* aObject) {
  // The raise has to leave the function, since the return below dereferences the pointer without
  // another test.
  if (!aObject) zbScriptRaise(TzbScriptRunMsg::NilObject);
  return *aObject;
}

// The dataset of a database's list entry.
TzbDataset* DataSetOf(IzbCursorDataSet* aEntry) {
  // The database keeps its datasets as IzbCursorDataSet entries, while a script needs the
  // component behind one. The result is nil both for an empty entry and for a component that is
  // not a TzbDataset, as dynamic_cast gives null in either case. The rows DataSets, Tables and
  // Queries share this helper although they declare three different script types; the narrower
  // type, TzbTable for instance, rests on which of the database's lists the entry came from and is
  // not checked here.
  return aEntry ? dynamic_cast<TzbDataset*>(aEntry->CursorDataSetComponent()) : nullptr;
}

// Converts the script's array for the StartTransactionWith rows of databases and transaction
// contexts. The vector cannot be passed as it is, because vectors of different pointer types are
// unrelated types even where the pointers themselves convert.
std::vector<IzbCursorDataSet*> Tables(const std::vector<TzbDataset*>& aTables) {
  // The braces choose the constructor that takes a range, since an iterator is no IzbCursorDataSet
  // pointer and so cannot be a list element. Each pointer is converted to its interface base on
  // the way, which may change its address; a nil element stays nil, and order and duplicates are
  // kept.
  return {aTables.begin(), aTables.end()};
}

// The session has no list of changed tables of its own: its database of
// the alias answers, left as active as it was.
void SessionChangedTables(TzbBaseSession* aSelf, const std::string& aAlias, TStringList* aList) {
  // Looked up before the database is opened, because afterwards it could no longer be told whether
  // it had been active.
  TzbDatabase* found = aSelf->FindDatabase(aAlias);
  // Three cases come out of this line. No database for the alias gives false, one that exists but
  // is closed gives false, and an active one gives true. In the first two the database is closed
  // again at the end, in the third it stays open for whoever was using it.
  const bool wasActive = found && found->Active();
  // The work goes on with the pointer returned here and not with the one found above, which is nil
  // when the alias had no database yet. The call stands outside the try block, so when it raises
  // there is nothing to close.
  TzbDatabase* database = aSelf->OpenDatabase(aAlias);
  try {
    // Ref is evaluated inside the try block on purpose: a nil list raises only after the database
    // has been opened, and so has to pass through the same closing step as a failure of
    // GetChangedTables.
    database->GetChangedTables(&Ref(aList));
  } catch (...) {
    if (!wasActive) database->Close();
    // Rethrows the exception being handled with its type unchanged, so the script sees the failure
    // of the call and not a new one made here.
    throw;
  }
  // The counterpart of the close in the handler, for the normal path. Both have to stay in step: a
  // change to when the database is closed belongs in both places.
  if (!wasActive) database->Close();
}

// A session's notifier list counts on the session, which is not counted, so
// a script variable holding the list itself would outlive it. Scripts get
// this counted holder instead, one per session while the link lasts: it is
// registered on the list as a notifier, and once the list tells it the
// session has ended (or is freed) it forwards nothing more.
class TzbScriptSessionNotifications final : public TzbInterfacedObject,
                                            public IzbSessionNotifications,
                                            public IzbSessionNotifier {
 public:
  // Returns the session's holder and makes it on the first request; the SessionNotifications
  // property row calls this on every read. The registry lock is held from the lookup to the
  // insertion, so two threads that ask for the same session at the same time get one holder and
  // not two. The result is nil when the session has no list to offer. Once SessionDisconnected has
  // removed the entry, the next request builds a new holder.
  static TzbIntf<IzbSessionNotifications> Of(TzbBaseSession* aSession) {
    std::lock_guard guard(Registry().Lock);
    auto& holders = Registry().Holders;
    // A hit hands out the existing holder, so a script that reads the property in a loop does not
    // add another notifier to the session's list each time. The cast names the wanted interface
    // because the holder has two interface bases, each with its own place in the object.
    if (auto found = holders.find(aSession); found != holders.end())
      return TzbIntf<IzbSessionNotifications>(static_cast<IzbSessionNotifications*>(found->second));
    TzbIntf<IzbSessionNotifications> list = aSession->SessionNotifications();
    // Nothing has been registered or stored at this point, so a later read simply tries again.
    if (!list) return {};
    // The holder gets the list as a bare pointer and takes no reference to it. What ends the
    // pointer's validity is the session's end, which the list reports through SessionDisconnected,
    // and not a count reaching zero. The local variable covers only the time of this call.
    auto* holder = zbNew<TzbScriptSessionNotifications>(aSession, list.Get());
    // The interface variable is made before the holder is passed to the list, so the new object
    // already has an owner while Add runs. It is also what the caller receives at the end.
    TzbIntf<IzbSessionNotifications> result(static_cast<IzbSessionNotifications*>(holder));
    // The list keeps the holder alive while the link lasts.
    list->Add(static_cast<IzbSessionNotifier*>(holder));
    // The map stores a bare pointer and adds no reference. The entry stays usable because the list
    // holds the holder while the link lasts and SessionDisconnected removes the entry when it
    // ends. Code that unlinks a holder in another way would have to erase its entry as well.
    holders[aSession] = holder;
    return result;
  }

  // Public so that zbNew can reach it, but Of is the way to get a holder. One built directly would
  // be neither on the session's list nor in the registry, would never be told that the session has
  // ended, and would go on forwarding to its list pointer.
  TzbScriptSessionNotifications(TzbBaseSession* aSession, IzbSessionNotifications* aList) noexcept
      : ssnSession(aSession), ssnList(aList) {}

  // Answers for the notifications interface here and leaves the other identifiers to the base
  // class. The notifier side is not among the interfaces named, as it is meant for the session's
  // list, which receives it through the cast in Of and not through a query.
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbSessionNotifications>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  // The counted base and the two interfaces each bring these functions along, so the class has to
  // say which one counts. Sending both to TzbInterfacedObject gives the object a single count,
  // whether a reference is held through the notifications interface by a script or through the
  // notifier interface by the session's list.
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }

  // Forwards with the holder's lock held, so that the list pointer cannot be cleared between the
  // test and the call. After the session has ended the script gets a default identifier, the
  // notifier is registered nowhere, and no error is raised. A script that keeps this interface for
  // a long time can therefore still call it.
  TzbNotifierID Add(IzbSessionNotifier* aNotifier) override {
    std::lock_guard guard(ssnLock);
    return ssnList ? ssnList->Add(aNotifier) : TzbNotifierID{};
  }
  // Does nothing once the link is cut. A script may thus release its notifier after the session
  // has gone without having to find out first which of the two ended earlier.
  void Remove(const TzbNotifierID& aID) override {
    std::lock_guard guard(ssnLock);
    if (ssnList) ssnList->Remove(aID);
  }

  // Ends the link in two steps under two locks. The registry entry goes first, so that no new
  // caller is given this holder, and then the list pointer is cleared, so that those who already
  // have it forward nothing. The holder itself lives on for as long as a script refers to it.
  void SessionDisconnected() override {
    {
      // The inner block releases the registry lock before ssnLock is requested. Waiting for a slow
      // call on this holder therefore does not keep other sessions from reaching Of, and this
      // method never holds both locks at once.
      std::lock_guard guard(Registry().Lock);
      auto& holders = Registry().Holders;
      // The entry is erased only if it is this holder's. When the holder is told a second time
      // after a newer one has been stored under the same session pointer, erasing by key alone
      // would remove the newer holder, and the next call of Of would register yet another one.
      if (auto found = holders.find(ssnSession); found != holders.end() && found->second == this) holders.erase(found);
    }
    // Waits until an Add or Remove running on another thread has finished. From the moment the
    // pointer is cleared no forwarded call is using the list, which is what allows the session to
    // free it after this method returns.
    std::lock_guard guard(ssnLock);
    ssnList = nullptr;
  }

 private:
  // Keeps the map together with the mutex that guards it. Of and SessionDisconnected are the two
  // places that use the map, and both take the lock before they touch it; a further user has to do
  // the same. The session pointers are compared as keys and never followed.
  struct TRegistry {
    std::mutex Lock;
    std::unordered_map<TzbBaseSession*, TzbScriptSessionNotifications*> Holders;  // linked holders only
  };
  static TRegistry& Registry() {
    // A static inside a function is built on first use, and the language makes that safe when
    // several threads arrive together. It also avoids depending on the order in which the static
    // objects of different source files are built.
    static TRegistry registry;
    return registry;
  }

  TzbBaseSession* ssnSession;  // only a key, never called
  // One mutex per holder, apart from the registry's, so that a forwarded call on one session does
  // not hold up calls on another. It guards ssnList alone; ssnSession is set in the constructor
  // and not changed afterwards.
  std::mutex ssnLock;
  IzbSessionNotifications* ssnList;  // nil once the link is cut
};

// A member of a class no component implements yet whose name an ancestor
// binds: the script gets an error and nothing is called.
// The list a script edits for a query's SQL: owned by the query; a change
// goes through SetSQL, which closes the query and parses the parameters, as
// the native property's does.
class TzbScriptQuerySqlRef : public TComponent {
  ZB_CLASS(TzbScriptQuerySqlRef, TComponent)
 public:
  // Passing the query as the component's owner does two things: QuerySqlRead can find the object
  // again among the query's components, and the object ends with the query. The second is what
  // makes it valid to capture the bare aQuery pointer in the callback, since the list that holds
  // the callback does not outlive the query.
  explicit TzbScriptQuerySqlRef(TzbQuery* aQuery) : TComponent(aQuery) {
    // The callback receives the list's full text and not the single change. A script that adds one
    // line to a text of three lines makes the query take over all four.
    List.Changed = [aQuery](const TStringList& aText) { aQuery->SetSQL(aText); };
  }
  TzbScriptOwnedStrings List;
};

// Builds the entry for reading TzbQuery.SQL by hand. The helpers wrapped by ZBB_H see just the
// object and the arguments, while this one also needs the running executor from the call, in order
// to link the list to it and adopt the result. As it is already a plain function returning an
// entry, its row takes its address directly.
TzbScriptEntry QuerySqlRead() {
  TzbScriptEntry e;
  // Reading the property takes no arguments besides the object itself.
  e.Arity = 0;
  e.Fn = [](TzbScriptCall& aCall) {
    // A checked cast, so a call without an object and a call on something that is no TzbQuery end
    // in the same script error, before anything is read from the pointer.
    auto* query = dynamic_cast<TzbQuery*>(aCall.Self);
    if (!query) zbScriptRaise(TzbScriptRunMsg::NilObject);
    TzbScriptQuerySqlRef* ref = nullptr;
    // Looks for the list made by an earlier read. The loop ends at the first match, and because a
    // new one is made only when there is none, a query keeps one such object however often a
    // script reads the property. The pointer is stored nowhere else; the query's component list is
    // the only record of it.
    for (int i = 0; i < query->ComponentCount() && !ref; ++i)
      ref = dynamic_cast<TzbScriptQuerySqlRef*>(query->Components(i));
    // Not freed in this function: the owner passed to the constructor takes care of that.
    if (!ref) ref = new TzbScriptQuerySqlRef(query);
    // The query's text as it is now, unless a script's update is open.
    if (ref->List.UpdateCount() == 0) ref->List.Assign(query->SQL());
    // Set on every read and not just on creation, because the same list serves each executor that
    // reads the property, and the link has to belong to the one that is calling now.
    ref->List.SetScriptLink(aCall.Exec->Link());
    // The result points at the list inside the component and not at an object allocated for the
    // script. Its storage belongs to the query's component, so the list must not be deleted on its
    // own.
    aCall.Result = aCall.Exec->Adopt(&ref->List);
  };
  return e;
}

// Makes an entry for a member that scripts can name but that has no native call behind it. Calling
// it raises the NoBinding error with the member's name, so a script is stopped at that call and
// does not reach a member of the same name in an ancestor. The lambda keeps the pointer and not a
// copy of the text, so aWhat has to live as long as the entry, which a string literal does.
TzbScriptEntry Pending(const char* aWhat) {
  TzbScriptEntry e;
  e.Fn = [aWhat](TzbScriptCall&) { zbScriptRaise(TzbScriptRunMsg::NoBinding, aWhat); };
  return e;
}
// The pieces are joined into one literal at compile time: the row for
// TzbCachedDataSetCursorExtender and Create reports "TzbCachedDataSetCursorExtender.Create". Both
// arguments are used as text only, so neither has to name something that exists in C++.
#define ZBB_PENDING(T, N) +[]() -> TzbScriptEntry { return Pending(#T "." #N); }

// Converts the set a script passes to FindKey2, FindNearest2, SetRangeSimple1, SetRangeShared1,
// SetRange2 and SetRange3. The options travel as bits, so the order of names in the declared type,
// skoExclusive before skoPartialMatch, has to match the native bits. The cast keeps eight bits,
// which is enough for the two options declared; a type that grew beyond eight members would lose
// the rest without an error.
TzbSetKeyOptions KeyOptions(const TzbScriptSet& aValue) {
  return TzbSetKeyOptions::FromBits(static_cast<uint8_t>(zbScriptSetToMask(aValue)));
}

// One key value given as an array constructor: its only element, or the
// elements as a variant array for a key of several fields.
Variant OneValue(const TVariants& aValues) {
  // SetRangeSimple takes one value, while the script always passes an array. [5] becomes the plain
  // value 5, and [5, 'A'] becomes an array of two values for a key of two fields. Passing the
  // single value as an array of one would give the native call a different kind of variant.
  if (aValues.size() == 1) return aValues.front();
  // An empty constructor also ends up here and gives an empty array; it must not reach the line
  // above, since front needs at least one element.
  return VarArrayOf(aValues);
}

// Bridges two kinds of list: the dataset fills a vector of strings, the script passes a string
// list object.
void IndexNames(TzbIndexDataSet* aSelf, TStringList* aList) {
  std::vector<std::string> names;
  // The names are fetched before the script's list is touched. If the dataset raises, the list
  // keeps what it held.
  aSelf->GetIndexNames(names);
  TStringList& list = Ref(aList);
  // The script gets exactly the current names: a list that held 3 old entries and a dataset with 2
  // indexes leave 2 entries, in the dataset's order.
  list.Clear();
  for (const std::string& n : names) list.Add(n);
}

// The reading half of the Options property of TzbDataset; OptionsFrom is the writing half. Both go
// through the bit mask, so a script can read the set, add a member and write it back. The order of
// the declared members, from dsoOptimisticLocks to dsoRecNoSupport, has to agree with the native
// bits in both directions.
TzbScriptSet OptionsOf(TzbDataSetOptions aValue) { return zbScriptMaskToSet(aValue.Bits()); }

// The definition lists have no assignment of their own: a list a script
// assigns is copied item by item (its own list is left as it is).
void AssignFieldDefs(TFieldDefs& aTarget, TzbScriptFieldDefsRef* aSource) {
  // Ref checks the holder object that the script passed; the native list is then reached through
  // its List pointer. A nil assignment raises here, before the target has been changed.
  const TFieldDefs& source = *Ref(aSource).List;
  // Needed for a script that assigns a property to itself, as in T.AddFieldDefs := T.AddFieldDefs.
  // Source and target are then one list, and the Clear below would empty it before anything was
  // copied.
  if (&source == &aTarget) return;
  // The assignment replaces and does not merge: a target with 2 definitions and a source with 3
  // ends with those 3, in the source's order. An exception in the loop leaves the definitions
  // copied so far.
  aTarget.Clear();
  for (int i = 0; i < source.Count(); ++i) {
    const TFieldDef& from = *source.Items(i);
    // Name, type, size and the required flag are passed to Add; the attributes that Add does not
    // take are set on the returned definition below. An attribute added to TFieldDef has to be
    // copied here as well, or it keeps the value that Add gave it and is lost in the assignment.
    TFieldDef& to = *aTarget.Add(from.Name, from.DataType, from.Size, from.Required);
    to.Precision = from.Precision;
    to.ReadOnly = from.ReadOnly;
    to.Hidden = from.Hidden;
    to.InternalCalcField = from.InternalCalcField;
    to.Fixed = from.Fixed;
  }
}
// The index counterpart of AssignFieldDefs, with the same order of steps: nil check, test for the
// same list, Clear, copy.
void AssignIndexDefs(TIndexDefs& aTarget, TzbScriptIndexDefsRef* aSource) {
  const TIndexDefs& source = *Ref(aSource).List;
  // Compares addresses and not contents. Two separate lists with equal definitions are still
  // copied, which costs time but changes nothing.
  if (&source == &aTarget) return;
  aTarget.Clear();
  // Index definitions can copy themselves, so an empty one is added for each source item and
  // filled by AssignIndexDef. Unlike the field loop, this one needs no change when the definition
  // gets another attribute, as long as AssignIndexDef copies it.
  for (int i = 0; i < source.Count(); ++i) aTarget.AddIndexDef()->AssignIndexDef(*source.Items(i));
}

// The cached dataset has an Options property with a type of its own, so it needs its own pair of
// conversions; using the pair of TzbDataset would give the same bits another meaning.
TzbScriptSet CacheOptionsOf(TzbCachedDataSetOptions aValue) { return zbScriptMaskToSet(aValue.Bits()); }
// The writing half for TzbCachedDataSet. The mask is cut to the eight bits that FromBits is given,
// and the two declared options fit well within them.
TzbCachedDataSetOptions CacheOptionsFrom(const TzbScriptSet& aValue) {
  return TzbCachedDataSetOptions::FromBits(static_cast<uint8_t>(zbScriptSetToMask(aValue)));
}
// Writing Options replaces the whole set: a member missing from the script's value is switched
// off, so a script that wants to add one has to start from the value it read.
TzbDataSetOptions OptionsFrom(const TzbScriptSet& aValue) {
  return TzbDataSetOptions::FromBits(static_cast<uint8_t>(zbScriptSetToMask(aValue)));
}

// Order matters in this table. Member rows carry no class name and belong to the class row above
// them, so a row moved past the next zbbClass changes its class. The forward rows at the top let
// declarations name classes described further down. Scripts here see overloads under numbered
// names, such as ReIndexTable1 and ReIndexTable2, each calling the native overload that fits its
// parameters. The declaration text and the entry beside it have to agree in number, order and kind
// of parameters, since the text is a plain string that the C++ compiler does not compare with the
// call.
constexpr TzbBindingRow kZbdbRows[] = {
    zbbConst("zbDefaultFilterTimeout", "LongInt", 500),
    zbbConst("zbMaxBlobChunk", "Integer", 524288),
    zbbForward("TzbBaseSession", ZBB_C(TzbBaseSession)),
    zbbForward("TzbDatabase", ZBB_C(TzbDatabase)),
    zbbForward("TzbTransContext", ZBB_C(TzbTransContext)),
    zbbForward("TzbCursor", ZBB_C(TzbCursor)),
    zbbForward("TzbDataset", ZBB_C(TzbDataset)),
    zbbForward("TzbIndexDataSet", ZBB_C(TzbIndexDataSet)),
    zbbForward("TzbTable", ZBB_C(TzbTable)),
    zbbForward("TzbStatementDataSet", ZBB_C(TzbStatementDataSet)),
    zbbForward("TzbQuery", ZBB_C(TzbQuery)),
    zbbForward("TzbStoredProc", ZBB_C(TzbStoredProc)),
    zbbForward("TzbBaseSessionPool", ZBB_C(TzbBaseSessionPool)),
    zbbForward("TzbCachedDataSet", ZBB_C(TzbCachedDataSet)),
    zbbForward("TzbBaseUpdateHandler"),

    zbbClass("TzbDataAccessStateComponent", "TzbStateComponent", ZBB_C(TzbDataAccessStateComponent)),
    zbbType("TzbLoginEvent",
            "Procedure ( aSender : TzbBaseSession; var aUserName : string; var aPassword : string; var aResult : "
            "Boolean)"),

    zbbClass("TzbBaseSession", "TzbDataAccessStateComponent", ZBB_C(TzbBaseSession)),
    zbbMethod("IsConnected", "Function IsConnected : Boolean", RK::Method, ZBB_E(zbScriptMethod(&TzbBaseSession::IsConnected))),
    zbbMethod("CancelProcessing", "Procedure CancelProcessing", RK::Method, ZBB_E(zbScriptMethod(&TzbBaseSession::CancelProcessing))),
    zbbMethod("AddAlias", "Procedure AddAlias( const aName : string; const aPath : string; aEnforce: Boolean)", RK::Method, ZBB_E(zbScriptMethod(&TzbBaseSession::AddAlias))),
    zbbMethod("AddAliasEx", "Function AddAliasEx( const aName : string; const aPath : string; aEnforce: Boolean) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbBaseSession::AddAliasEx))),
    zbbMethod("DeleteAlias", "Procedure DeleteAlias( const aName : string)", RK::Method, ZBB_E(zbScriptMethod(&TzbBaseSession::DeleteAlias))),
    zbbMethod("DeleteAliasEx", "Function DeleteAliasEx( const aName : string) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbBaseSession::DeleteAliasEx))),
    zbbMethod("ModifyAlias", "Procedure ModifyAlias( const aName : string; const aNewName : string; const aNewPath : string; aEnforce: Boolean)", RK::Method, ZBB_E(zbScriptMethod(&TzbBaseSession::ModifyAlias))),
    zbbMethod("ModifyAliasEx", "Function ModifyAliasEx( const aName : string; const aNewName : string; const aNewPath : string; aEnforce: Boolean) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbBaseSession::ModifyAliasEx))),
    zbbMethod("GetAliasNames", "Procedure GetAliasNames( aList : TStrings)", RK::Method, ZBB_H([](TzbBaseSession* aSelf, TStringList* aList) { aSelf->GetAliasNames(&Ref(aList)); })),
    zbbMethod("GetAliasNamesEx", "Function GetAliasNamesEx( aList : TStrings; aEmptyList : Boolean) : TzbResult", RK::Method, ZBB_H([](TzbBaseSession* aSelf, TStringList* aList, bool aEmpty) { return aSelf->GetAliasNamesEx(&Ref(aList), aEmpty); })),
    zbbMethod("GetAliasPath", "Procedure GetAliasPath( const aName : string; out aPath : string)", RK::Method, ZBB_H([](TzbBaseSession* aSelf, const std::string& aName, std::string& aPath) { aPath = aSelf->GetAliasPath(aName); })),
    zbbMethod("GetAliasPathEx", "Function GetAliasPathEx( const aName : string; out aPath : string) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbBaseSession::GetAliasPathEx))),
    zbbMethod("IsAlias", "Function IsAlias( const aName : string) : Boolean", RK::Method, ZBB_E(zbScriptMethod(&TzbBaseSession::IsAlias))),
    zbbMethod("PasswordAdd", "Procedure PasswordAdd( const aPassword : string)", RK::Method, ZBB_E(zbScriptMethod(&TzbBaseSession::PasswordAdd))),
    zbbMethod("PasswordRemove", "Procedure PasswordRemove( const aPassword : string)", RK::Method, ZBB_E(zbScriptMethod(&TzbBaseSession::PasswordRemove))),
    zbbMethod("PasswordRemoveAll", "Procedure PasswordRemoveAll", RK::Method, ZBB_E(zbScriptMethod(&TzbBaseSession::PasswordRemoveAll))),
    zbbMethod("CloseInactiveFolders", "Procedure CloseInactiveFolders", RK::Method, ZBB_E(zbScriptMethod(&TzbBaseSession::CloseInactiveFolders))),
    zbbMethod("CloseInactiveTables", "Procedure CloseInactiveTables", RK::Method, ZBB_E(zbScriptMethod(&TzbBaseSession::CloseInactiveTables))),
    zbbMethod("GetTableNames", "Procedure GetTableNames( const aAliasName : string; aList : TStrings)", RK::Method, ZBB_H([](TzbBaseSession* aSelf, const std::string& aAlias, TStringList* aList) { aSelf->GetTableNames(aAlias, &Ref(aList)); })),
    zbbMethod("GetChangedTables", "Procedure GetChangedTables( const aAliasName : string; aList : TStrings)", RK::Method, ZBB_H(&SessionChangedTables)),
    zbbMethod("TableExists", "Function TableExists( const aAliasName : string; const aTableName : string; const aPassword : string) : Boolean", RK::Method, ZBB_H([](TzbBaseSession* aSelf, const std::string& aAlias, const std::string& aTable, const std::string& aPassword) { return aSelf->TableExists(aAlias, aTable, aPassword); })),
    zbbMethod("GetStoredProcNames", "Procedure GetStoredProcNames( const aAliasName : string; aList : TStrings)", RK::Method, ZBB_H([](TzbBaseSession* aSelf, const std::string& aAlias, TStringList* aList) { aSelf->GetStoredProcNames(aAlias, &Ref(aList)); })),
    zbbDropped(zbbMethod("GetStoredProcParams", "Procedure GetStoredProcParams( const aAliasName : string; const aStoredProcName : string; out aParams : TzbSqlParamList)", RK::Method, ZBB_H([](TzbBaseSession* aSelf, const std::string& aAlias, const std::string& aName, TzbSqlParamList& aParams) { aSelf->GetStoredProcParams(aAlias, aName, aParams); }))),
    zbbMethod("GetStoredFuncNames", "Procedure GetStoredFuncNames( const aAliasName : string; aList : TStrings)", RK::Method, ZBB_H([](TzbBaseSession* aSelf, const std::string& aAlias, TStringList* aList) { aSelf->GetStoredFuncNames(aAlias, &Ref(aList)); })),
    zbbDropped(zbbMethod("GetStoredFuncParams", "Procedure GetStoredFuncParams( const aAliasName : string; const aStoredFuncName : string; out aParams : TzbSqlParamList)", RK::Method, ZBB_H([](TzbBaseSession* aSelf, const std::string& aAlias, const std::string& aName, TzbSqlParamList& aParams) { aSelf->GetStoredFuncParams(aAlias, aName, aParams); }))),
    zbbDropped(zbbMethod("GetRegisteredClassList", "Procedure GetRegisteredClassList( const aClassListType : TzbClassListType; aList : TStrings)", RK::Method, ZBB_E(zbScriptMethod(&TzbBaseSession::GetRegisteredClassList)))),
    zbbMethod("OpenDatabase", "Function OpenDatabase( const aAliasName : string) : TzbDatabase", RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbBaseSession::OpenDatabase))),
    zbbMethod("FindDatabase", "Function FindDatabase( const aAliasName : string) : TzbDatabase", RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbBaseSession::FindDatabase))),
    zbbMethod("DefaultSession", "Function DefaultSession : TzbBaseSession", RK::Method, ZBB_H([](TzbBaseSession*) { return TzbBaseSession::DefaultSession(); })),
    zbbMethod("DefaultDatabase", "Function DefaultDatabase : TzbDatabase", RK::Method, ZBB_E(zbScriptMethod(&TzbBaseSession::DefaultDatabase))),
    zbbMethod("DefaultTransContext", "Function DefaultTransContext : TzbTransContext", RK::Method, ZBB_E(zbScriptMethod(&TzbBaseSession::DefaultTransContext))),
    zbbProp("ServerEngine", "TzbBaseServerEngine", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbBaseSession::ServerEngine)), nullptr),
    zbbProp("AbstractSession", "TzbAbstractSession", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbBaseSession::AbstractSession)), nullptr),
    zbbProp("ServerVersion", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbBaseSession::ServerVersion)), nullptr),
    zbbProp("DatabaseCount", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbBaseSession::DatabaseCount)), nullptr),
    zbbProp("Databases", "TzbDatabase Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbBaseSession::Databases)), nullptr),
    zbbProp("TransContextCount", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbBaseSession::TransContextCount)), nullptr),
    zbbProp("TransContexts", "TzbTransContext Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbBaseSession::TransContexts)), nullptr),
    zbbProp("OnLogin", "TzbLoginEvent", A::ReadWrite, ZBB_H([](TzbBaseSession* aSelf) { return aSelf->OnLogin(); }), ZBB_E(zbScriptMethod(&TzbBaseSession::SetOnLogin))),
    zbbProp("CurrentUserName", "string", A::ReadOnly, ZBB_H([](TzbBaseSession* aSelf) { return aSelf->CurrentUserName(); }), nullptr),
    zbbProp("UserName", "string", A::ReadWrite, ZBB_H([](TzbBaseSession* aSelf) { return aSelf->UserName(); }), ZBB_E(zbScriptMethod(&TzbBaseSession::SetUserName))),
    zbbProp("Password", "string", A::ReadWrite, ZBB_H([](TzbBaseSession* aSelf) { return aSelf->Password(); }), ZBB_E(zbScriptMethod(&TzbBaseSession::SetPassword))),
    zbbProp("PasswordRetries", "Integer", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbBaseSession::PasswordRetries)), ZBB_E(zbScriptMethod(&TzbBaseSession::SetPasswordRetries))),
    zbbProp("BeepOnLoginError", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbBaseSession::BeepOnLoginError)), ZBB_E(zbScriptMethod(&TzbBaseSession::SetBeepOnLoginError))),
    zbbProp("Timeout", "Integer", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbBaseSession::Timeout)), ZBB_E(zbScriptMethod(&TzbBaseSession::SetTimeout))),
    zbbProp("Default", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbBaseSession::Default)), ZBB_E(zbScriptMethod(&TzbBaseSession::SetDefault))),
    zbbProp("SessionNotifications", "IzbSessionNotifications", A::ReadOnly, ZBB_H([](TzbBaseSession* aSelf) { return TzbScriptSessionNotifications::Of(aSelf); }), nullptr),
    zbbProp("ClientLocaleAsDefault", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbBaseSession::ClientLocaleAsDefault)), ZBB_E(zbScriptMethod(&TzbBaseSession::SetClientLocaleAsDefault))),

    zbbClass("TzbSession", "TzbBaseSession", ZBB_C(TzbSession)),
    zbbProp("ServerEngine", "TzbBaseServerEngine", A::WriteOnly, nullptr, ZBB_E(zbScriptMethod(&TzbSession::SetServerEngine))),

    zbbClass("TzbPooledSession", "TzbBaseSession", ZBB_C(TzbPooledSession)),
    zbbMethod("AddRef", "Procedure AddRef", RK::Method, ZBB_E(zbScriptMethod(&TzbPooledSession::AddRef))),
    zbbMethod("Release", "Procedure Release", RK::Method, ZBB_E(zbScriptMethod(&TzbPooledSession::Release))),
    zbbProp("SessionPool", "TzbBaseSessionPool", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbPooledSession::SessionPool)), ZBB_E(zbScriptMethod(&TzbPooledSession::SetSessionPool))),
    zbbClass("TzbBaseSessionPool", "TzbDataAccessStateComponent", ZBB_C(TzbBaseSessionPool)),
    zbbMethod("AcquireSession", "Function AcquireSession : TzbPooledSession", RK::Method, ZBB_E(zbScriptMethod(&TzbBaseSessionPool::AcquireSession))),
    zbbProp("ServerEngine", "TzbBaseServerEngine", A::ReadOnly, ZBB_H([](TzbBaseSessionPool* aSelf) { return aSelf->ServerEngine(); }), nullptr),
    zbbProp("UserName", "string", A::ReadWrite, ZBB_H([](TzbBaseSessionPool* aSelf) { return aSelf->UserName(); }), ZBB_E(zbScriptMethod(&TzbBaseSessionPool::SetUserName))),
    zbbProp("Password", "string", A::ReadWrite, ZBB_H([](TzbBaseSessionPool* aSelf) { return aSelf->Password(); }), ZBB_E(zbScriptMethod(&TzbBaseSessionPool::SetPassword))),
    zbbProp("Timeout", "Integer", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbBaseSessionPool::Timeout)), ZBB_E(zbScriptMethod(&TzbBaseSessionPool::SetTimeout))),
    zbbClass("TzbSessionPool", "TzbBaseSessionPool", ZBB_C(TzbSessionPool)),
    zbbProp("ServerEngine", "TzbBaseServerEngine", A::WriteOnly, nullptr, ZBB_E(zbScriptMethod(&TzbSessionPool::SetServerEngine))),

    // Its script parent TzbInitThread is declared by no unit: no parent.
    zbbClass("TzbThreadWithSession", "TzbInitThread"),
    zbbDropped(zbbMethod("Create", "Constructor Create( aThreadPriority : TThreadPriority; aSessionPool : TzbBaseSessionPool)", RK::Constructor)),
    zbbProp("Session", "TzbBaseSession", A::ReadOnly, nullptr, nullptr),
    zbbClass("TzbThreadWithDatabase", "TzbThreadWithSession"),
    zbbDropped(zbbMethod("Create", "Constructor Create( aThreadPriority : TThreadPriority; aSessionPool : TzbBaseSessionPool; const aAlias : string)", RK::Constructor)),
    zbbProp("Database", "TzbDatabase", A::ReadOnly, nullptr, nullptr),
    zbbClass("TzbThreadWithTable", "TzbThreadWithDatabase"),
    zbbDropped(zbbMethod("Create", "Constructor Create( aThreadPriority : TThreadPriority; aSessionPool : TzbBaseSessionPool; const aAlias : string; const aTableName : string; const aIndexName : string; const aPassword : string)", RK::Constructor)),
    zbbProp("Table", "TzbTable", A::ReadOnly, nullptr, nullptr),

    zbbClass("TzbSessionOwnedDataAccessStateComponent", "TzbDataAccessStateComponent", ZBB_C(TzbSessionOwnedDataAccessStateComponent)),
    zbbProp("Session", "TzbBaseSession", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbSessionOwnedDataAccessStateComponent::Session)), ZBB_E(zbScriptMethod(&TzbSessionOwnedDataAccessStateComponent::SetSession))),
    zbbProp("Timeout", "Integer", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbSessionOwnedDataAccessStateComponent::Timeout)), ZBB_E(zbScriptMethod(&TzbSessionOwnedDataAccessStateComponent::SetTimeout))),

    zbbClass("TzbDatabase", "TzbSessionOwnedDataAccessStateComponent", ZBB_C(TzbDatabase)),
    zbbMethod("ExecQuery", "Function ExecQuery( const aQuery : string; const aParams : array of const) : TzbDynVariantArray", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::ExecQuery))),
    zbbMethod("ExecQueryFromFile", "Function ExecQueryFromFile( const aFileName : string; const aParams : array of const) : TzbDynVariantArray", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::ExecQueryFromFile))),
    zbbMethod("ExecQueryFromStream", "Function ExecQueryFromStream( aStream : TStream; const aParams : array of const) : TzbDynVariantArray", RK::Method, ZBB_H([](TzbDatabase* aSelf, TStream* aStream, const TVariants& aParams) { return aSelf->ExecQueryFromStream(Ref(aStream), aParams); })),
    zbbMethod("ExecStoredProc", "Function ExecStoredProc( const aStoredProcName : string; const aParams : array of const) : TzbDynVariantArray", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::ExecStoredProc))),
    zbbMethod("OpenQuery", "Function OpenQuery( const aQuery : string; const aParams : array of const; aBlockReadSize : Integer; aRequestLive : Boolean) : TzbQuery", RK::Method, ZBB_H([](TzbDatabase* aSelf, const std::string& aQuery, const TVariants& aParams, int32_t aBlock, bool aLive) { return aSelf->OpenQuery(aQuery, aParams, aBlock, aLive).release(); })),
    zbbMethod("OpenStoredProc", "Function OpenStoredProc( const aStoredProcName : string; const aParams : array of const; aBlockReadSize : Integer) : TzbStoredProc", RK::Method, ZBB_H([](TzbDatabase* aSelf, const std::string& aName, const TVariants& aParams, int32_t aBlock) { return aSelf->OpenStoredProc(aName, aParams, aBlock).release(); })),
    zbbMethod("OpenTable", "Function OpenTable( const aTableName : string; const aIndexName : string; aBlockReadSize : Integer) : TzbTable", RK::Method, ZBB_H([](TzbDatabase* aSelf, const std::string& aTable, const std::string& aIndex, int32_t aBlock) { return aSelf->OpenTable(aTable, aIndex, aBlock).release(); })),
    zbbMethod("GetStoredProcNames", "Procedure GetStoredProcNames( aList : TStrings)", RK::Method, ZBB_H([](TzbDatabase* aSelf, TStringList* aList) { aSelf->GetStoredProcNames(&Ref(aList)); })),
    zbbDropped(zbbMethod("GetStoredProcParams", "Procedure GetStoredProcParams( const aStoredProcName : string; out aParams : TzbSqlParamList)", RK::Method, ZBB_H([](TzbDatabase* aSelf, const std::string& aName, TzbSqlParamList& aParams) { aSelf->GetStoredProcParams(aName, aParams); }))),
    zbbMethod("GetStoredFuncNames", "Procedure GetStoredFuncNames( aList : TStrings)", RK::Method, ZBB_H([](TzbDatabase* aSelf, TStringList* aList) { aSelf->GetStoredFuncNames(&Ref(aList)); })),
    zbbDropped(zbbMethod("GetStoredFuncParams", "Procedure GetStoredFuncParams( const aStoredFuncName : string; out aParams : TzbSqlParamList)", RK::Method, ZBB_H([](TzbDatabase* aSelf, const std::string& aName, TzbSqlParamList& aParams) { aSelf->GetStoredFuncParams(aName, aParams); }))),
    zbbMethod("GetTableNames", "Procedure GetTableNames( aList : TStrings)", RK::Method, ZBB_H([](TzbDatabase* aSelf, TStringList* aList) { aSelf->GetTableNames(&Ref(aList)); })),
    zbbMethod("GetChangedTables", "Procedure GetChangedTables( aList : TStrings)", RK::Method, ZBB_H([](TzbDatabase* aSelf, TStringList* aList) { aSelf->GetChangedTables(&Ref(aList)); })),
    zbbMethod("TableExists", "Function TableExists( const aTableName : string; const aPassword : string) : Boolean", RK::Method, ZBB_H([](TzbDatabase* aSelf, const std::string& aTable, const std::string& aPassword) { return aSelf->TableExists(aTable, aPassword); })),
    zbbMethod("CreateTable", "Procedure CreateTable( aOverWrite : Boolean; const aTableName : string; const aPassword : string; aDictionary : TzbDataDictionary; aTableScope : TzbTableScope)", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::CreateTable))),
    zbbMethod("CreateTableEx", "Function CreateTableEx( aOverWrite : Boolean; const aTableName : string; const aPassword : string; aDictionary : TzbDataDictionary; aTableScope : TzbTableScope) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::CreateTableEx))),
    zbbMethod("DeleteTable", "Procedure DeleteTable( const aTableName : string; const aPassword : string)", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::DeleteTable))),
    zbbMethod("EmptyTable", "Procedure EmptyTable( const aTableName : string; const aPassword : string)", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::EmptyTable))),
    zbbMethod("RenameTable", "Procedure RenameTable( const aOldName, aNewName, aPassword : string)", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::RenameTable))),
    zbbMethod("PackTable", "Function PackTable( const aTableName : string; const aPassword : string) : TzbAbstractTaskInfo", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::PackTable))),
    zbbMethod("PackTableEx", "Function PackTableEx( const aTableName : string; const aPassword : string; out aTaskInfo : TzbAbstractTaskInfo) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::PackTableEx))),
    zbbMethod("BackupTable", "Function BackupTable( const aTableName : string; const aPassword : string; aTarget : TzbDatabase) : TzbAbstractTaskInfo", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::BackupTable))),
    zbbMethod("BackupTableEx", "Function BackupTableEx( const aTableName : string; const aPassword : string; aTarget : TzbDatabase; out aTaskInfo : TzbAbstractTaskInfo) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::BackupTableEx))),
    zbbMethod("ReIndexTable1", "Function ReIndexTable1( const aTableName : string; const aPassword : string; aIndexNum : Integer) : TzbAbstractTaskInfo;", RK::Method, ZBB_H([](TzbDatabase* aSelf, const std::string& aTable, const std::string& aPassword, int32_t aIndex) { return aSelf->ReIndexTable(aTable, aPassword, aIndex); })),
    zbbMethod("ReIndexTable2", "Function ReIndexTable2( const aTableName : string; const aPassword : string; const aIndexName : string) : TzbAbstractTaskInfo;", RK::Method, ZBB_H([](TzbDatabase* aSelf, const std::string& aTable, const std::string& aPassword, const std::string& aIndex) { return aSelf->ReIndexTable(aTable, aPassword, aIndex); })),
    zbbMethod("ReIndexTableEx1", "Function ReIndexTableEx1( const aTableName : string; const aPassword : string; aIndexNum : Integer; out aTaskInfo : TzbAbstractTaskInfo) : TzbResult;", RK::Method, ZBB_H([](TzbDatabase* aSelf, const std::string& aTable, const std::string& aPassword, int32_t aIndex, TzbAbstractTaskInfo*& aTask) { return aSelf->ReIndexTableEx(aTable, aPassword, aIndex, aTask); })),
    zbbMethod("ReIndexTableEx2", "Function ReIndexTableEx2( const aTableName : string; const aPassword : string; const aIndexName : string; out aTaskInfo : TzbAbstractTaskInfo) : TzbResult;", RK::Method, ZBB_H([](TzbDatabase* aSelf, const std::string& aTable, const std::string& aPassword, const std::string& aIndex, TzbAbstractTaskInfo*& aTask) { return aSelf->ReIndexTableEx(aTable, aPassword, aIndex, aTask); })),
    zbbDropped(zbbMethod("RestructureTable", "Function RestructureTable( const aTableName : string; const aPassword : string; aDictionary : TzbDataDictionary; aMapperDesc : TzbBaseTableMapperDescriptor) : TzbAbstractTaskInfo", RK::Method)),
    zbbDropped(zbbMethod("RestructureTableEx", "Function RestructureTableEx( const aTableName : string; const aPassword : string; aDictionary : TzbDataDictionary; aMapperDesc : TzbBaseTableMapperDescriptor; out aTaskInfo : TzbAbstractTaskInfo) : TzbResult", RK::Method)),
    zbbMethod("ChangePassword", "Procedure ChangePassword( const aTableName : string; const aOldPassword : string; const aNewPassword : string)", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::ChangePassword))),
    zbbMethod("ChangePasswordEx", "Function ChangePasswordEx( const aTableName : string; const aOldPassword : string; const aNewPassword : string) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::ChangePasswordEx))),
    zbbMethod("RecoverTable", "Function RecoverTable( const aTableName : string; const aPassword : string) : TzbAbstractTaskInfo", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::RecoverTable))),
    zbbMethod("RecoverTableEx", "Function RecoverTableEx( const aTableName : string; const aPassword : string; out aTaskInfo : TzbAbstractTaskInfo) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::RecoverTableEx))),
    zbbMethod("GetDataDictionary", "Procedure GetDataDictionary( const aTableName : string; const aPassword : string; aDictionary : TzbDataDictionary)", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::GetDataDictionary))),
    zbbMethod("GetDataDictionaryEx", "Function GetDataDictionaryEx( const aTableName : string; const aPassword : string; aDictionary : TzbDataDictionary) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::GetDataDictionaryEx))),
    zbbMethod("GetAutoIncValue", "Procedure GetAutoIncValue( const aTableName : string; const aPassword : string; out aValue : TzbWord32)", RK::Method, ZBB_H([](TzbDatabase* aSelf, const std::string& aTable, const std::string& aPassword, uint32_t& aValue) { aValue = aSelf->GetAutoIncValue(aTable, aPassword); })),
    zbbMethod("StartTransaction", "Procedure StartTransaction( aSnapShot : Boolean)", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::StartTransaction))),
    zbbMethod("TryStartTransaction", "Function TryStartTransaction( aSnapShot : Boolean) : Boolean", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::TryStartTransaction))),
    zbbMethod("StartTransactionWith", "Procedure StartTransactionWith( const aTables : array of TzbTable; aSnapShot : Boolean)", RK::Method, ZBB_H([](TzbDatabase* aSelf, const std::vector<TzbDataset*>& aTables, bool aSnapShot) { aSelf->StartTransactionWith(Tables(aTables), aSnapShot); })),
    zbbMethod("StartTransactionWithEx", "Function StartTransactionWithEx( const aTables : array of TzbTable; aSnapShot : Boolean) : TzbResult", RK::Method, ZBB_H([](TzbDatabase* aSelf, const std::vector<TzbDataset*>& aTables, bool aSnapShot) { return aSelf->StartTransactionWithEx(Tables(aTables), aSnapShot); })),
    zbbMethod("Commit", "Procedure Commit", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::Commit))),
    zbbMethod("Rollback", "Procedure Rollback", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::Rollback))),
    zbbMethod("TransactionCorrupted", "Procedure TransactionCorrupted", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::TransactionCorrupted))),
    zbbMethod("GetFreeDiskSpace", "Function GetFreeDiskSpace : TzbInt64", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::GetFreeDiskSpace))),
    zbbMethod("GetFreeDiskSpaceEx", "Function GetFreeDiskSpaceEx( out aFreeSpace : TzbInt64) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::GetFreeDiskSpaceEx))),
    zbbMethod("GetPath", "Function GetPath : string", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::GetPath))),
    zbbMethod("Exists", "Function Exists : Boolean", RK::Method, ZBB_E(zbScriptMethod(&TzbDatabase::Exists))),
    zbbProp("AbstractDatabase", "TzbAbstractDatabase", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbDatabase::AbstractDatabase)), nullptr),
    zbbProp("InTransaction", "Boolean", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbDatabase::InTransaction)), nullptr),
    zbbProp("Implicit", "Boolean", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbDatabase::Implicit)), nullptr),
    zbbProp("Path", "string", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbDatabase::Path)), nullptr),
    zbbProp("DataSetCount", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbDatabase::DataSetCount)), nullptr),
    zbbProp("DataSets", "TzbDataset Integer", A::ReadOnly, ZBB_H([](TzbDatabase* aSelf, int32_t aIndex) { return DataSetOf(aSelf->DataSets(aIndex)); }), nullptr),
    zbbProp("TableCount", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbDatabase::TableCount)), nullptr),
    zbbProp("Tables", "TzbTable Integer", A::ReadOnly, ZBB_H([](TzbDatabase* aSelf, int32_t aIndex) { return DataSetOf(aSelf->Tables(aIndex)); }), nullptr),
    zbbProp("QueryCount", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbDatabase::QueryCount)), nullptr),
    zbbProp("Queries", "TzbStatementDataSet Integer", A::ReadOnly, ZBB_H([](TzbDatabase* aSelf, int32_t aIndex) { return DataSetOf(aSelf->Queries(aIndex)); }), nullptr),
    zbbProp("TransContext", "TzbTransContext", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbDatabase::TransContext)), ZBB_E(zbScriptMethod(&TzbDatabase::SetTransContext))),
    zbbProp("AliasName", "string", A::ReadWrite, ZBB_H([](TzbDatabase* aSelf) { return aSelf->AliasName(); }), ZBB_E(zbScriptMethod(&TzbDatabase::SetAliasName))),
    zbbProp("AliasPath", "string", A::ReadWrite, ZBB_H([](TzbDatabase* aSelf) { return aSelf->AliasPath(); }), ZBB_E(zbScriptMethod(&TzbDatabase::SetAliasPath))),
    zbbProp("ReadOnly", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbDatabase::ReadOnly)), ZBB_E(zbScriptMethod(&TzbDatabase::SetReadOnly))),
    zbbProp("Exclusive", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbDatabase::Exclusive)), ZBB_E(zbScriptMethod(&TzbDatabase::SetExclusive))),
    zbbProp("FailSafe", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbDatabase::FailSafe)), ZBB_E(zbScriptMethod(&TzbDatabase::SetFailSafe))),
    zbbProp("Default", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbDatabase::Default)), ZBB_E(zbScriptMethod(&TzbDatabase::SetDefault))),

    zbbClass("TzbTransContext", "TzbSessionOwnedDataAccessStateComponent", ZBB_C(TzbTransContext)),
    zbbMethod("StartTransaction", "Procedure StartTransaction( aSnapShot : Boolean)", RK::Method, ZBB_E(zbScriptMethod(&TzbTransContext::StartTransaction))),
    zbbMethod("TryStartTransaction", "Function TryStartTransaction( aSnapShot : Boolean) : Boolean", RK::Method, ZBB_E(zbScriptMethod(&TzbTransContext::TryStartTransaction))),
    zbbMethod("StartTransactionWith", "Procedure StartTransactionWith( const aTables : array of TzbTable; aSnapShot : Boolean)", RK::Method, ZBB_H([](TzbTransContext* aSelf, const std::vector<TzbDataset*>& aTables, bool aSnapShot) { aSelf->StartTransactionWith(Tables(aTables), aSnapShot); })),
    zbbMethod("StartTransactionWithEx", "Function StartTransactionWithEx( const aTables : array of TzbTable; aSnapShot : Boolean) : TzbResult", RK::Method, ZBB_H([](TzbTransContext* aSelf, const std::vector<TzbDataset*>& aTables, bool aSnapShot) { return aSelf->StartTransactionWithEx(Tables(aTables), aSnapShot); })),
    zbbMethod("Commit", "Procedure Commit", RK::Method, ZBB_E(zbScriptMethod(&TzbTransContext::Commit))),
    zbbMethod("Rollback", "Procedure Rollback", RK::Method, ZBB_E(zbScriptMethod(&TzbTransContext::Rollback))),
    zbbMethod("TransactionCorrupted", "Procedure TransactionCorrupted", RK::Method, ZBB_E(zbScriptMethod(&TzbTransContext::TransactionCorrupted))),
    zbbProp("InTransaction", "Boolean", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbTransContext::InTransaction)), nullptr),
    zbbProp("DatabaseCount", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbTransContext::DatabaseCount)), nullptr),
    zbbProp("Databases", "TzbDatabase Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbTransContext::Databases)), nullptr),
    zbbProp("FailSafe", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbTransContext::FailSafe)), ZBB_E(zbScriptMethod(&TzbTransContext::SetFailSafe))),
    zbbProp("Default", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbTransContext::Default)), ZBB_E(zbScriptMethod(&TzbTransContext::SetDefault))),

    zbbClass("TzbCursor", "TzbDataAccessStateComponent", ZBB_C(TzbCursor)),
    zbbMethod("Create", "Constructor Create( aDataSet : TzbDataset)", RK::Constructor, ZBB_E(zbScriptRoutine([](TzbDataset* aDataSet) { return new TzbCursor(&Ref(aDataSet)); }))),
    zbbProp("Database", "TzbDatabase", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbCursor::Database)), ZBB_E(zbScriptMethod(&TzbCursor::SetDatabase))),

    // ---- datasets
    zbbClass("TzbBaseBlobStream", "TStream", ZBB_C(TzbBaseBlobStream)),
    zbbMethod("Truncate", "Procedure Truncate", RK::DeclaredOnly),
    zbbClass("TzbBlockModeBlobStream", "TzbBaseBlobStream", ZBB_C(TzbBlockModeBlobStream)),
    zbbClass("TzbBatchAppendBlobStream", "TzbBaseBlobStream", ZBB_C(TzbBatchAppendBlobStream)),
    zbbClass("TzbMemoBlobStream", "TzbBaseBlobStream", ZBB_C(TzbMemoBlobStream)),
    zbbClass("TzbBlobStream", "TzbBaseBlobStream", ZBB_C(TzbBlobStream)),
    zbbProp("ChunkSize", "Integer", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbBlobStream::ChunkSize)), ZBB_E(zbScriptMethod(&TzbBlobStream::SetChunkSize))),
    zbbClass("TzbMemoField", "TMemoField", ZBB_C(TzbMemoField)),
    zbbProp("AsWideString", "WideString", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbMemoField::AsWideString)), ZBB_E(zbScriptMethod(&TzbMemoField::SetAsWideString))),
    zbbClass("TzbKeyAsVariantField", "TVariantField", ZBB_C(TzbKeyAsVariantField)),
    zbbType("TzbServerFilterTimeoutEvent", "Procedure ( Sender : TzbDataset; var Cancel : Boolean)"),
    zbbType("TzbDataSetInternalState", "( disClosing, disShutdownFromCursor, disIndexInvalid )"),
    zbbType("TzbDataSetInternalStates", "set of TzbDataSetInternalState"),
    zbbType("TzbDataSetOption", "( dsoOptimisticLocks, dsoAddKeyAsVariantField, dsoRecNoSupport )"),
    zbbType("TzbDataSetOptions", "set of TzbDataSetOption"),
    zbbType("TzbFilterType", "( ftSimple, ftSqlWhere )"),

    zbbClass("TzbDataset", "TDataSet", ZBB_C(TzbDataset)),
    zbbMethod("PostAndEdit", "Procedure PostAndEdit", RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbDataset::PostAndEdit))),
    zbbMethod("KeyAsVariant", "Function KeyAsVariant : Variant", RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbDataset::KeyAsVariant))),
    zbbMethod("GotoCurrent", "Procedure GotoCurrent( aDataSet : TzbDataset)", RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbDataset::GotoCurrent))),
    zbbMethod("RecordCountAsync", "Procedure RecordCountAsync( out aTaskInfo : TzbAbstractTaskInfo)", RK::Method, ZBB_E(zbScriptMethod(&TzbDataset::RecordCountAsync))),
    zbbMethod("Exists", "Function Exists : Boolean", RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbDataset::Exists))),
    zbbMethod("GetAutoIncValue", "Procedure GetAutoIncValue( out aValue : TzbWord32)", RK::Method, ZBB_E(zbScriptMethod(&TzbDataset::GetAutoIncValue))),
    zbbMethod("SetAutoIncValue", "Procedure SetAutoIncValue( aValue : TzbWord32)", RK::Method, ZBB_E(zbScriptMethod(&TzbDataset::SetAutoIncValue))),
    zbbDropped(zbbMethod("LockTable", "Procedure LockTable( aLockType : TzbLockType)", RK::Method, ZBB_E(zbScriptMethod(&TzbDataset::LockTable)))),
    zbbDropped(zbbMethod("UnlockTable", "Procedure UnlockTable( aLockType : TzbLockType)", RK::Method, ZBB_E(zbScriptMethod(&TzbDataset::UnlockTable)))),
    zbbMethod("UnlockTableAll", "Procedure UnlockTableAll", RK::Method, ZBB_E(zbScriptMethod(&TzbDataset::UnlockTableAll))),
    zbbDropped(zbbMethod("IsTableLocked", "Function IsTableLocked( aLockType : TzbLockType) : TzbLockPresent", RK::Method, ZBB_E(zbScriptMethod(&TzbDataset::IsTableLocked)))),
    zbbDropped(zbbMethod("IsRecordLocked", "Function IsRecordLocked : TzbLockPresent", RK::Method, ZBB_E(zbScriptMethod(&TzbDataset::IsRecordLocked)))),
    zbbMethod("AddFileBlob", "Procedure AddFileBlob( aField : TField; const aFileName : string)", RK::Method, ZBB_E(zbScriptMethod(&TzbDataset::AddFileBlob))),
    zbbMethod("AddFileBlobEx", "Function AddFileBlobEx( aField : TField; const aFileName : string) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbDataset::AddFileBlobEx))),
    zbbMethod("CopyRecords", "Procedure CopyRecords( aSrcTable : TzbDataset; aCopyBLOBs : Boolean; aMaxTransSize : Integer)", RK::Method, ZBB_E(zbScriptMethod(&TzbDataset::CopyRecords))),
    zbbMethod("CopyRecordsEx", "Procedure CopyRecordsEx( aSrcTable : TzbDataset; aCopyBLOBs : Boolean; aMaxTransSize : Integer; aCheckValFields : Boolean)", RK::Method, ZBB_E(zbScriptMethod(&TzbDataset::CopyRecordsEx))),
    zbbMethod("DeleteRecords", "Procedure DeleteRecords", RK::Method, ZBB_E(zbScriptMethod(&TzbDataset::DeleteRecords))),
    zbbMethod("BeginBatchAppend", "Procedure BeginBatchAppend( aCutoffSize : Integer)", RK::Method, ZBB_E(zbScriptMethod(&TzbDataset::BeginBatchAppend))),
    zbbMethod("FlushBatchAppend", "Procedure FlushBatchAppend", RK::Method, ZBB_E(zbScriptMethod(&TzbDataset::FlushBatchAppend))),
    zbbMethod("EndBatchAppend", "Procedure EndBatchAppend", RK::Method, ZBB_E(zbScriptMethod(&TzbDataset::EndBatchAppend))),
    zbbMethod("CancelBatchAppend", "Procedure CancelBatchAppend", RK::Method, ZBB_E(zbScriptMethod(&TzbDataset::CancelBatchAppend))),
    // A post inside a batch append collects the record.
    zbbMethod("BatchPost", "Procedure BatchPost", RK::Method, ZBB_E(zbScriptMethod(&TzbDataset::Post))),
    zbbMethod("InBatchAppend", "Function InBatchAppend : Boolean", RK::Method, ZBB_E(zbScriptMethod(&TzbDataset::InBatchAppend))),
    zbbMethod("GetStreamList", "Procedure GetStreamList( aStreams : TStrings)", RK::Method, ZBB_H([](TzbDataset* aSelf, TStringList* aList) { aSelf->GetStreamList(Ref(aList)); })),
    zbbMethod("WriteStream", "Procedure WriteStream( const aName : string; aStream : TStream)", RK::Method, ZBB_H([](TzbDataset* aSelf, const std::string& aName, TStream* aStream) { aSelf->WriteStream(aName, Ref(aStream)); })),
    zbbMethod("ReadStream", "Procedure ReadStream( const aName : string; aStream : TStream)", RK::Method, ZBB_H([](TzbDataset* aSelf, const std::string& aName, TStream* aStream) { aSelf->ReadStream(aName, Ref(aStream)); })),
    zbbMethod("ReadStreamEx", "Function ReadStreamEx( const aName : string; aStream : TStream) : TzbResult", RK::Method, ZBB_H([](TzbDataset* aSelf, const std::string& aName, TStream* aStream) { return aSelf->ReadStreamEx(aName, Ref(aStream)); })),
    zbbMethod("DeleteStream", "Procedure DeleteStream( const aName : string)", RK::Method, ZBB_E(zbScriptMethod(&TzbDataset::DeleteStream))),
    zbbProp("AbstractCursor", "TzbAbstractCursor", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbDataset::AbstractCursor)), nullptr),
    zbbProp("_Dictionary", "TzbDataDictionary", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbDataset::_Dictionary)), nullptr),
    zbbProp("TableDescriptor", "TzbBaseTableDescriptor", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbDataset::TableDescriptor)), nullptr),
    zbbProp("FieldsDescriptor", "TzbFieldsDescriptor", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbDataset::FieldsDescriptor)), nullptr),
    zbbDropped(zbbProp("SimpleExpressionFilterClass", "TzbSimpleExpressionFilterDescriptorClass", A::ReadWrite, nullptr, nullptr)),
    zbbDropped(zbbProp("SqlFilterClass", "TzbSqlFilterDescriptorClass", A::ReadWrite, nullptr, nullptr)),
    // The state component's runtime activity is the dataset's Active.
    zbbProp("ActiveRuntime", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbDataset::ActiveRuntime)), ZBB_E(zbScriptMethod(&TzbDataset::SetActive))),
    zbbProp("ActiveDesigntime", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbDataset::Active)), ZBB_E(zbScriptMethod(&TzbDataset::SetActive))),
    zbbProp("Session", "TzbBaseSession", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbDataset::Session)), ZBB_E(zbScriptMethod(&TzbDataset::SetSession))),
    zbbProp("AliasName", "string", A::ReadWrite, ZBB_H([](TzbDataset* aSelf) { return aSelf->AliasName(); }), ZBB_E(zbScriptMethod(&TzbDataset::SetAliasName))),
    zbbProp("Database", "TzbDatabase", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbDataset::Database)), ZBB_E(zbScriptMethod(&TzbDataset::SetDatabase))),
    zbbProp("Timeout", "Integer", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbDataset::Timeout)), ZBB_E(zbScriptMethod(&TzbDataset::SetTimeout))),
    zbbProp("Options", "TzbDataSetOptions", A::ReadWrite, ZBB_H([](TzbDataset* aSelf) { return OptionsOf(aSelf->Options()); }), ZBB_H([](TzbDataset* aSelf, const TzbScriptSet& aValue) { aSelf->SetOptions(OptionsFrom(aValue)); })),
    zbbProp("FilterResync", "boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbDataset::FilterResync)), ZBB_E(zbScriptMethod(&TzbDataset::SetFilterResync))),
    zbbProp("FilterType", "TzbFilterType", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbDataset::FilterType)), ZBB_E(zbScriptMethod(&TzbDataset::SetFilterType))),
    zbbProp("FilterTimeout", "TzbWord32", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbDataset::FilterTimeout)), ZBB_E(zbScriptMethod(&TzbDataset::SetFilterTimeout))),
    zbbProp("OnServerFilterTimeout", "TzbServerFilterTimeoutEvent", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbDataset::OnServerFilterTimeout)), ZBB_E(zbScriptFieldWrite(&TzbDataset::OnServerFilterTimeout))),
    zbbDropped(zbbProp("BlockReadOptions", "TzbRecordGetBatchExOptions", A::ReadWrite, ZBB_H([](TzbDataset* aSelf) { return zbScriptMaskToSet(aSelf->BlockReadOptions().Bits()); }), ZBB_H([](TzbDataset* aSelf, const TzbScriptSet& aValue) { aSelf->SetBlockReadOptions(TzbRecordGetBatchExOptions::FromBits(static_cast<uint8_t>(zbScriptSetToMask(aValue)))); }))),
    zbbProp("FlipOrder", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbDataset::FlipOrder)), ZBB_E(zbScriptMethod(&TzbDataset::SetFlipOrder))),
    zbbProp("Version", "string", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbDataset::Version)), ZBB_E(zbScriptMethod(&TzbDataset::SetVersion))),

    zbbType("TzbKeyIndex", "( kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave )"),
    zbbType("TzbKeyBuffer", "record kbModified : Boolean; kbExclusive : Boolean; kbFieldCount : Integer; kbPartialLen : Integer; end"),
    zbbType("TzbSetKeyOption", "( skoExclusive, skoPartialMatch )"),
    zbbType("TzbSetKeyOptions", "set of TzbSetKeyOption"),

    zbbClass("TzbIndexDataSet", "TzbDataset", ZBB_C(TzbIndexDataSet)),
    zbbMethod("GetIndexNames", "Procedure GetIndexNames( aList : TStrings)", RK::Method, ZBB_H(&IndexNames)),
    zbbMethod("FindKey1", "Function FindKey1( const aKeyValues : array of const) : Boolean;", RK::Method, ZBB_H([](TzbIndexDataSet* aSelf, const TVariants& aKey) { return aSelf->FindKey(aKey); })),
    zbbMethod("FindKey2", "Function FindKey2( const aKeyValues : array of const; aOptions : TzbSetKeyOptions) : Boolean;", RK::Method, ZBB_H([](TzbIndexDataSet* aSelf, const TVariants& aKey, const TzbScriptSet& aOptions) { return aSelf->FindKey(aKey, KeyOptions(aOptions)); })),
    zbbMethod("FindNearest1", "Procedure FindNearest1( const aKeyValues : array of const);", RK::Method, ZBB_H([](TzbIndexDataSet* aSelf, const TVariants& aKey) { aSelf->FindNearest(aKey); })),
    zbbMethod("FindNearest2", "Procedure FindNearest2( const aKeyValues : array of const; aOptions : TzbSetKeyOptions);", RK::Method, ZBB_H([](TzbIndexDataSet* aSelf, const TVariants& aKey, const TzbScriptSet& aOptions) { aSelf->FindNearest(aKey, KeyOptions(aOptions)); })),
    zbbMethod("SetKey", "Procedure SetKey", RK::Method, ZBB_E(zbScriptMethod(&TzbIndexDataSet::SetKey))),
    zbbMethod("EditKey", "Procedure EditKey", RK::Method, ZBB_E(zbScriptMethod(&TzbIndexDataSet::EditKey))),
    zbbMethod("GotoKey", "Function GotoKey : Boolean", RK::Method, ZBB_E(zbScriptMethod(&TzbIndexDataSet::GotoKey))),
    zbbMethod("GotoNearest", "Procedure GotoNearest", RK::Method, ZBB_E(zbScriptMethod(&TzbIndexDataSet::GotoNearest))),
    zbbMethod("GotoNearestBackward", "Procedure GotoNearestBackward", RK::Method, ZBB_E(zbScriptMethod(&TzbIndexDataSet::GotoNearestBackward))),
    zbbMethod("SetRangeSimple1", "Procedure SetRangeSimple1( const aValue : array of const; aOptions : TzbSetKeyOptions);", RK::Method, ZBB_H([](TzbIndexDataSet* aSelf, const TVariants& aValue, const TzbScriptSet& aOptions) { aSelf->SetRangeSimple(OneValue(aValue), KeyOptions(aOptions)); })),
    zbbMethod("SetRangeShared1", "Procedure SetRangeShared1( const aSharedValue, aStartValues, aEndValues : array of const; aStartOptions, aEndOptions : TzbSetKeyOptions);", RK::Method, ZBB_H([](TzbIndexDataSet* aSelf, const TVariants& aShared, const TVariants& aStart, const TVariants& aEnd, const TzbScriptSet& aStartOptions, const TzbScriptSet& aEndOptions) { aSelf->SetRangeShared(aShared, aStart, aEnd, KeyOptions(aStartOptions), KeyOptions(aEndOptions)); })),
    zbbMethod("SetRange1", "Procedure SetRange1( const aStartValues, aEndValues : array of const);", RK::Method, ZBB_H([](TzbIndexDataSet* aSelf, const TVariants& aStart, const TVariants& aEnd) { aSelf->SetRange(aStart, aEnd); })),
    zbbMethod("SetRange2", "Procedure SetRange2( const aStartValues, aEndValues : array of const; aOptions : TzbSetKeyOptions);", RK::Method, ZBB_H([](TzbIndexDataSet* aSelf, const TVariants& aStart, const TVariants& aEnd, const TzbScriptSet& aOptions) { aSelf->SetRange(aStart, aEnd, KeyOptions(aOptions)); })),
    zbbMethod("SetRange3", "Procedure SetRange3( const aStartValues, aEndValues : array of const; aStartOptions, aEndOptions : TzbSetKeyOptions);", RK::Method, ZBB_H([](TzbIndexDataSet* aSelf, const TVariants& aStart, const TVariants& aEnd, const TzbScriptSet& aStartOptions, const TzbScriptSet& aEndOptions) { aSelf->SetRange(aStart, aEnd, KeyOptions(aStartOptions), KeyOptions(aEndOptions)); })),
    zbbMethod("SetRangeStart", "Procedure SetRangeStart", RK::Method, ZBB_E(zbScriptMethod(&TzbIndexDataSet::SetRangeStart))),
    zbbMethod("EditRangeStart", "Procedure EditRangeStart", RK::Method, ZBB_E(zbScriptMethod(&TzbIndexDataSet::EditRangeStart))),
    zbbMethod("SetRangeEnd", "Procedure SetRangeEnd", RK::Method, ZBB_E(zbScriptMethod(&TzbIndexDataSet::SetRangeEnd))),
    zbbMethod("EditRangeEnd", "Procedure EditRangeEnd", RK::Method, ZBB_E(zbScriptMethod(&TzbIndexDataSet::EditRangeEnd))),
    zbbMethod("ApplyRange", "Procedure ApplyRange", RK::Method, ZBB_E(zbScriptMethod(&TzbIndexDataSet::ApplyRange))),
    zbbMethod("CancelRange", "Procedure CancelRange", RK::Method, ZBB_E(zbScriptMethod(&TzbIndexDataSet::CancelRange))),

    zbbClass("TzbTable", "TzbIndexDataSet", ZBB_C(TzbTable)),
    zbbMethod("CreateTable", "Procedure CreateTable( aTableScope : TzbTableScope; aNoIndices : Boolean)", RK::Method, ZBB_E(zbScriptMethod(&TzbTable::CreateTable))),
    zbbMethod("CreateTableEx", "Procedure CreateTableEx( aBlockSize : TzbBlockSize; aTableScope : TzbTableScope; aNoIndices : Boolean)", RK::Method, ZBB_E(zbScriptMethod(static_cast<void (TzbTable::*)(TzbBlockSize, TzbTableScope, bool)>(&TzbTable::CreateTableEx)))),
    zbbMethod("DeleteTable", "Procedure DeleteTable", RK::Method, ZBB_E(zbScriptMethod(&TzbTable::DeleteTable))),
    zbbMethod("EmptyTable", "Procedure EmptyTable", RK::Method, ZBB_E(zbScriptMethod(&TzbTable::EmptyTable))),
    zbbMethod("RenameTable", "Procedure RenameTable( const aNewTableName : string)", RK::Method, ZBB_E(zbScriptMethod(&TzbTable::RenameTable))),
    zbbMethod("PackTable", "Function PackTable : TzbAbstractTaskInfo", RK::Method, ZBB_E(zbScriptMethod(&TzbTable::PackTable))),
    zbbMethod("PackTableEx", "Function PackTableEx( out aTaskInfo : TzbAbstractTaskInfo) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbTable::PackTableEx))),
    zbbMethod("ReIndexTableEx1", "Function ReIndexTableEx1( aIndexNum : Integer; out aTaskInfo : TzbAbstractTaskInfo) : TzbResult;", RK::Method, ZBB_H([](TzbTable* aSelf, int32_t aIndex, TzbAbstractTaskInfo*& aTask) { return aSelf->ReIndexTableEx(aIndex, aTask); })),
    zbbMethod("ReIndexTable1", "Function ReIndexTable1( const aIndexName : string) : TzbAbstractTaskInfo;", RK::Method, ZBB_H([](TzbTable* aSelf, const std::string& aIndex) { return aSelf->ReIndexTable(aIndex); })),
    zbbMethod("ReIndexTableEx2", "Function ReIndexTableEx2( const aIndexName : string; out aTaskInfo : TzbAbstractTaskInfo) : TzbResult;", RK::Method, ZBB_H([](TzbTable* aSelf, const std::string& aIndex, TzbAbstractTaskInfo*& aTask) { return aSelf->ReIndexTableEx(aIndex, aTask); })),
    zbbDropped(zbbMethod("RestructureTable", "Function RestructureTable( aDictionary : TzbDataDictionary; aMapperDesc : TzbBaseTableMapperDescriptor) : TzbAbstractTaskInfo", RK::Method)),
    zbbDropped(zbbMethod("RestructureTableEx", "Function RestructureTableEx( aDictionary : TzbDataDictionary; aMapperDesc : TzbBaseTableMapperDescriptor; out aTaskInfo : TzbAbstractTaskInfo) : TzbResult", RK::Method)),
    zbbMethod("AddIndex", "Procedure AddIndex( const aName : string; const aFields : string; aOptions : TIndexOptions; const aCaseInsFields : string; const aDescFields : string; aNewPrimary : Boolean)", RK::Method, ZBB_H([](TzbTable* aSelf, const std::string& aName, const std::string& aFields, const TzbScriptSet& aOptions, const std::string& aCaseIns, const std::string& aDesc, bool aNewPrimary) { aSelf->AddIndex(aName, aFields, static_cast<TIndexOptions>(zbScriptSetToMask(aOptions)), aCaseIns, aDesc, aNewPrimary); })),
    zbbMethod("AddIndexEx", "Function AddIndexEx( aIndexDesc : TzbIndexDescriptor; aNewPrimary : Boolean; out aTaskInfo : TzbAbstractTaskInfo) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbTable::AddIndexEx))),
    zbbMethod("DeleteIndex", "Procedure DeleteIndex( const aIndexName : string)", RK::Method, ZBB_E(zbScriptMethod(&TzbTable::DeleteIndex))),
    zbbMethod("ChangePassword", "Procedure ChangePassword( const aNewPassword : string)", RK::Method, ZBB_E(zbScriptMethod(&TzbTable::ChangePassword))),
    zbbProp("TableName", "string", A::ReadWrite, ZBB_H([](TzbTable* aSelf) { return aSelf->TableName(); }), ZBB_H([](TzbTable* aSelf, const std::string& aValue) { aSelf->SetTableName(aValue); })),
    zbbProp("Password", "string", A::ReadWrite, ZBB_H([](TzbTable* aSelf) { return aSelf->Password(); }), ZBB_H([](TzbTable* aSelf, const std::string& aValue) { aSelf->SetPassword(aValue); })),
    zbbProp("ReadOnly", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbTable::ReadOnly)), ZBB_E(zbScriptMethod(&TzbTable::SetReadOnly))),
    zbbProp("Exclusive", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbTable::Exclusive)), ZBB_E(zbScriptMethod(&TzbTable::SetExclusive))),
    zbbProp("WriteOnly", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbTable::WriteOnly)), ZBB_E(zbScriptMethod(&TzbTable::SetWriteOnly))),
    zbbProp("StoreDefs", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbTable::StoreDefs)), ZBB_E(zbScriptMethod(&TzbTable::SetStoreDefs))),
    zbbDropped(zbbProp("OnCreateTable", "TzbCreateTableEvent", A::ReadWrite, nullptr, nullptr)),

    zbbClass("TzbCachedDataSetDatabaseExtender", "TzbBaseEngineExtender", ZBB_C(TzbCachedDataSetDatabaseExtender)),
    zbbMethod("Create", "Constructor Create( aDatabase : TzbAbstractDatabase)", RK::Constructor, ZBB_E(zbScriptRoutine([](TzbAbstractDatabase* aDatabase) { return new TzbCachedDataSetDatabaseExtender(&Ref(aDatabase)); }))),
    zbbMethod("AddDataSet", "Procedure AddDataSet( aDataSet : TzbCachedDataSet)", RK::Method, ZBB_H([](TzbCachedDataSetDatabaseExtender* aSelf, TzbCachedDataSet* aDataSet) { aSelf->AddDataSet(&Ref(aDataSet)); })),
    zbbMethod("RemoveDataSet", "Procedure RemoveDataSet( aDataSet : TzbCachedDataSet)", RK::Method, ZBB_H([](TzbCachedDataSetDatabaseExtender* aSelf, TzbCachedDataSet* aDataSet) { aSelf->RemoveDataSet(&Ref(aDataSet)); })),
    // Its update handler is no object a script can hold (the handlers are
    // the database extender's own), so nothing can be passed to it.
    zbbClass("TzbCachedDataSetCursorExtender", "TzbBaseEngineExtender", ZBB_C(TzbCachedDataSetCursorExtender)),
    zbbMethod("Create", "Constructor Create( aCursor : TzbAbstractCursor; aUpdateHandler : TzbBaseUpdateHandler)", RK::Constructor, ZBB_PENDING(TzbCachedDataSetCursorExtender, Create)),
    zbbClass("TzbBaseUpdateObject", "TzbComponent", ZBB_C(TzbBaseUpdateObject)),
    zbbClass("TzbBaseUpdateHandler", "TzbDataAccessStateComponent"),
    zbbClass("TzbSqlUpdateObject", "TzbBaseUpdateObject", ZBB_C(TzbSqlUpdateObject)),
    zbbDropped(zbbProp("Sql", "TStrings TUpdateKind", A::ReadWrite, nullptr, nullptr)),
    zbbProp("ModifySql", "TStrings", A::ReadWrite, ZBB_H([](TzbSqlUpdateObject* aSelf) { return &aSelf->ModifySql(); }), ZBB_H([](TzbSqlUpdateObject* aSelf, TStringList* aValue) { aSelf->ModifySql().Assign(Ref(aValue)); })),
    zbbProp("InsertSql", "TStrings", A::ReadWrite, ZBB_H([](TzbSqlUpdateObject* aSelf) { return &aSelf->InsertSql(); }), ZBB_H([](TzbSqlUpdateObject* aSelf, TStringList* aValue) { aSelf->InsertSql().Assign(Ref(aValue)); })),
    zbbProp("DeleteSql", "TStrings", A::ReadWrite, ZBB_H([](TzbSqlUpdateObject* aSelf) { return &aSelf->DeleteSql(); }), ZBB_H([](TzbSqlUpdateObject* aSelf, TStringList* aValue) { aSelf->DeleteSql().Assign(Ref(aValue)); })),
    zbbProp("Params", "TParams", A::ReadWrite, ZBB_H([](TzbSqlUpdateObject* aSelf) { return zbScriptListRef<TzbScriptParamsRef>(aSelf, &aSelf->Params()); }), ZBB_H([](TzbSqlUpdateObject* aSelf, TzbScriptParamsRef* aValue) { aSelf->SetParams(*Ref(aValue).List); })),
    zbbClass("TzbSqlUpdateHandler", "TzbBaseUpdateHandler"),
    zbbType("TzbCachedDataSetOption", "( cdsoCopyIndices, cdsoSetVisibleFields )"),
    zbbType("TzbCachedDataSetOptions", "set of TzbCachedDataSetOption"),
    // No cursor class of its own has landed: the cached dataset's cursor is
    // the plain one, and its handler lives on the database extender.
    zbbClass("TzbCachedDataSetCursor", "TzbCursor"),
    zbbProp("UpdateHandler", "TzbBaseUpdateHandler", A::ReadWrite, nullptr, nullptr),
    zbbClass("TzbCachedDataSet", "TzbIndexDataSet", ZBB_C(TzbCachedDataSet)),
    zbbProp("ReadOnly", "Boolean", A::ReadWrite, ZBB_H([](TzbCachedDataSet* aSelf) { return aSelf->ReadOnly(); }), ZBB_H([](TzbCachedDataSet* aSelf, bool aValue) { aSelf->SetReadOnly(aValue); })),
    zbbProp("AddIndexDefs", "TIndexDefs", A::ReadWrite, ZBB_H([](TzbCachedDataSet* aSelf) { return zbScriptListRef<TzbScriptIndexDefsRef, TIndexDefs>(aSelf, &aSelf->AddIndexDefs()); }), ZBB_H([](TzbCachedDataSet* aSelf, TzbScriptIndexDefsRef* aValue) { AssignIndexDefs(aSelf->AddIndexDefs(), aValue); })),
    zbbProp("AddFieldDefs", "TFieldDefs", A::ReadWrite, ZBB_H([](TzbCachedDataSet* aSelf) { return zbScriptListRef<TzbScriptFieldDefsRef>(aSelf, &aSelf->AddFieldDefs()); }), ZBB_H([](TzbCachedDataSet* aSelf, TzbScriptFieldDefsRef* aValue) { AssignFieldDefs(aSelf->AddFieldDefs(), aValue); })),
    zbbProp("SourceDataSet", "TzbDataSet", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbCachedDataSet::SourceDataSet)), ZBB_E(zbScriptMethod(&TzbCachedDataSet::SetSourceDataSet))),
    zbbProp("BatchSize", "Integer", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbCachedDataSet::BatchSize)), ZBB_E(zbScriptMethod(&TzbCachedDataSet::SetBatchSize))),
    zbbProp("Options", "TzbCachedDataSetOptions", A::ReadWrite, ZBB_H([](TzbCachedDataSet* aSelf) { return CacheOptionsOf(aSelf->Options()); }), ZBB_H([](TzbCachedDataSet* aSelf, const TzbScriptSet& aValue) { aSelf->SetOptions(CacheOptionsFrom(aValue)); })),
    zbbProp("TableName", "string", A::ReadWrite, ZBB_H([](TzbCachedDataSet* aSelf) { return aSelf->TableName(); }), ZBB_H([](TzbCachedDataSet* aSelf, const std::string& aValue) { aSelf->SetTableName(aValue); })),
    zbbProp("UsedTableName", "string", A::ReadOnly, ZBB_H([](TzbCachedDataSet* aSelf) { return aSelf->UsedTableName(); }), nullptr),
    zbbProp("UpdateObject", "TzbBaseUpdateObject", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbCachedDataSet::UpdateObject)), ZBB_E(zbScriptMethod(&TzbCachedDataSet::SetUpdateObject))),
    zbbDropped(zbbProp("OnCreateTable", "TzbCreateTableEvent", A::ReadWrite, nullptr, nullptr)),
    zbbClass("TzbMemTable", "TzbIndexDataSet", ZBB_C(TzbMemTable)),
    zbbProp("StoreDefs", "Boolean", A::ReadWrite, ZBB_H([](TzbMemTable* aSelf) { return aSelf->StoreDefs(); }), ZBB_H([](TzbMemTable* aSelf, bool aValue) { aSelf->SetStoreDefs(aValue); })),
    zbbProp("TableName", "string", A::ReadWrite, ZBB_H([](TzbMemTable* aSelf) { return aSelf->TableName(); }), ZBB_H([](TzbMemTable* aSelf, const std::string& aValue) { aSelf->SetTableName(aValue); })),
    zbbProp("UsedTableName", "string", A::ReadOnly, ZBB_H([](TzbMemTable* aSelf) { return aSelf->UsedTableName(); }), nullptr),
    zbbDropped(zbbProp("OnCreateTable", "TzbCreateTableEvent", A::ReadWrite, nullptr, nullptr)),

    // Its script parent TDetailDataLink is declared by no unit: no parent.
    // The link is no object of its own here (it belongs to its dataset).
    zbbClass("TzbStatementDataSetDataLink", "TDetailDataLink"),
    zbbMethod("Create", "Constructor Create( aStatementDataSet : TzbStatementDataSet)", RK::DeclaredOnly),

    zbbClass("TzbStatementDataSet", "TzbDataset", ZBB_C(TzbStatementDataSet)),
    zbbMethod("Prepare", "Procedure Prepare", RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbStatementDataSet::Prepare))),
    zbbMethod("Unprepare", "Procedure Unprepare", RK::Method, ZBB_E(zbScriptMethod(&TzbStatementDataSet::Unprepare))),
    zbbMethod("ParamByName", "Function ParamByName( const aName : string) : TParam", RK::Method, ZBB_E(zbScriptMethod(&TzbStatementDataSet::ParamByName))),
    zbbProp("Log", "TStringList", A::ReadOnly, ZBB_H([](TzbStatementDataSet* aSelf) { return const_cast<TStringList*>(&aSelf->Log()); }), nullptr),
    zbbProp("Prepared", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbStatementDataSet::Prepared)), ZBB_E(zbScriptMethod(&TzbStatementDataSet::SetPrepared))),
    zbbProp("RowsAffected", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbStatementDataSet::RowsAffected)), nullptr),
    zbbProp("RecordsRead", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbStatementDataSet::RecordsRead)), nullptr),
    zbbProp("ParamCount", "Word", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbStatementDataSet::ParamCount)), nullptr),
    zbbProp("DataSource", "TDataSource", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbStatementDataSet::DataSource)), ZBB_E(zbScriptMethod(&TzbStatementDataSet::SetDataSource))),
    zbbProp("Params", "TParams", A::ReadWrite, ZBB_H([](TzbStatementDataSet* aSelf) { return zbScriptListRef<TzbScriptParamsRef>(aSelf, &aSelf->Params()); }), ZBB_H([](TzbStatementDataSet* aSelf, TzbScriptParamsRef* aValue) { aSelf->SetParams(*Ref(aValue).List); })),
    zbbProp("RequestLive", "boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbStatementDataSet::RequestLive)), ZBB_E(zbScriptMethod(&TzbStatementDataSet::SetRequestLive))),
    zbbProp("ReadOnly", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbStatementDataSet::ReadOnly)), ZBB_E(zbScriptMethod(&TzbStatementDataSet::SetReadOnly))),

    zbbClass("TzbQuery", "TzbStatementDataSet", ZBB_C(TzbQuery)),
    zbbMethod("ExecSQL", "Procedure ExecSQL", RK::Method, ZBB_E(zbScriptMethod(&TzbQuery::ExecSQL))),
    zbbProp("Text", "WideString", A::ReadOnly, ZBB_H([](TzbQuery* aSelf) { return aSelf->Text(); }), nullptr),
    zbbProp("ParamCheck", "boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbQuery::ParamCheck)), ZBB_E(zbScriptMethod(&TzbQuery::SetParamCheck))),
    // The list read is one the query owns, whose changes go through SetSQL;
    // assigning a list does too.
    zbbProp("SQL", "TStrings", A::ReadWrite, &QuerySqlRead, ZBB_H([](TzbQuery* aSelf, TStringList* aValue) { aSelf->SetSQL(Ref(aValue)); })),

    zbbClass("TzbStoredProc", "TzbStatementDataSet", ZBB_C(TzbStoredProc)),
    zbbMethod("RefreshParam", "Procedure RefreshParam", RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbStoredProc::RefreshParam))),
    zbbMethod("ExecProc", "Procedure ExecProc", RK::Method, ZBB_E(zbScriptMethod(&TzbStoredProc::ExecProc))),
    zbbProp("StoredProcName", "string", A::ReadWrite, ZBB_H([](TzbStoredProc* aSelf) { return aSelf->StoredProcName(); }), ZBB_E(zbScriptMethod(&TzbStoredProc::SetStoredProcName))),
};

#undef ZBB_E
#undef ZBB_H
#undef ZBB_C
#undef ZBB_PENDING

}  // namespace

// Gives the row table the name under which it is published. The table has static storage, so the
// unit can refer to it for the whole run. A const object at namespace scope is private to its
// source file unless an extern declaration comes first, so the declaration has to be visible here
// for other files to use the unit.
const TzbBindingUnit kzbuPSI_zbdbUnit{"zbuPSI_zbdb", kZbdbRows};

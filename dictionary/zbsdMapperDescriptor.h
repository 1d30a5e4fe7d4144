#pragma once
// Mapper descriptors: how the records of an old table are carried into a new
// one when a table is restructured. A table mapper descriptor is a tree whose
// nodes name nested tables; a node may own one record mapper descriptor,
// which owns its field mapper descriptors (target field <- source field, the
// data-loss action, whether default values apply). They are plain data,
// built by clients and the SQL engine, carried in restructure requests and
// turned into mapper engines by the server.
//
// Stream form (tagged values; each descriptor is its class name as an
// identifier, then its payload; the client version changes nothing):
//   field:  string SourceName; string TargetName; string action name
//           ("dlaFail", "dlaNull", "dlaBestFit"); integer 1; Boolean
//           ApplyDefault
//   record: integer 1; list of field descriptors in target-name order; end
//           tag; Boolean ApplyDefaultForUnmapped (a plain base record
//           descriptor writes the integer alone)
//   table:  integer 1; string Name; string MapTo; Boolean + record
//           descriptor when present; integer TableCount; each child; and
//           for TzbTableMapperDescriptor a trailing integer 1
// Reading: an unregistered class is 15499 "<family> class is not supported:
// <name>"; a version other than 1, a negative count or a tree deeper than
// zbMaxMapperNesting levels is 15498. Children are read one by one, so a
// count the stream cannot hold ends in the reader's error before it costs
// memory.
//
// Descriptors are not shared between threads while they change.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdFieldMapper.h"
#include "foundation/zbllRegisterable.h"

class TStringList;
class TzbBaseTableDescriptor;
class TzbFieldsDescriptor;
class TzbReader;
class TzbWriter;

ZB_DECLARE_EXCEPTION(EzbFieldMapperDescriptorException, EzbBaseRegisterableDescriptorException);
ZB_DECLARE_EXCEPTION(EzbBaseRecordMapperDescriptorException, EzbBaseRegisterableDescriptorException);
ZB_DECLARE_EXCEPTION(EzbRecordMapperDescriptorException, EzbBaseRecordMapperDescriptorException);
ZB_DECLARE_EXCEPTION(EzbBaseTableMapperDescriptorException, EzbBaseRegisterableDescriptorException);
ZB_DECLARE_EXCEPTION(EzbTableMapperDescriptorException, EzbBaseTableMapperDescriptorException);

inline constexpr int32_t zbMaxMapperNesting = 64;

// "dlaFail", "dlaNull", "dlaBestFit"; "dlaFail" for a value outside them.
const char* zbDataLossActionName(TzbDataLossAction aAction) noexcept;

// ---------------------------------------------------------------------------
// Field mapper descriptors

class TzbFieldMapperDescriptor : public TzbBaseRegisterableDescriptor {
  ZB_CLASS(TzbFieldMapperDescriptor, TzbBaseRegisterableDescriptor)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbFieldMapperDescriptor, const std::string&, const std::string&,
                                    TzbDataLossAction)

 public:
  // ApplyDefault starts false.
  TzbFieldMapperDescriptor(const std::string& aSourceName, const std::string& aTargetName,
                           TzbDataLossAction aDataLossAction);

  // Empty: no source field, the target only receives its default value.
  const std::string& SourceName() const noexcept { return bfcdSourceName; }
  void SetSourceName(const std::string& aValue) { bfcdSourceName = aValue; }
  // Renamed through the record mapper's UpdateTargetName, which keys by it.
  const std::string& TargetName() const noexcept { return bfcdTargetName; }
  TzbDataLossAction DataLossAction() const noexcept { return bfcdDataLossAction; }
  void SetDataLossAction(TzbDataLossAction aValue) noexcept { bfcdDataLossAction = aValue; }
  // A null, absent or unconvertible source gives the target its default
  // value (when it has one) instead of null.
  bool ApplyDefault() const noexcept { return bfcdApplyDefault; }
  void SetApplyDefault(bool aValue) noexcept { bfcdApplyDefault = aValue; }

  // The class name, then the payload.
  void WriteToWriter(TzbWriter& aWriter, int32_t aClientVersion);
  virtual void WriteData(TzbWriter& aWriter, int32_t aClientVersion);
  // The payload after the three names, which the constructor took.
  virtual void ReadData(TzbReader& aReader);
  static std::unique_ptr<TzbFieldMapperDescriptor> CreateFromReader(TzbReader& aReader);

 private:
  friend class TzbRecordMapperDescriptor;

  std::string bfcdSourceName;
  std::string bfcdTargetName;
  TzbDataLossAction bfcdDataLossAction;
  bool bfcdApplyDefault = false;
};

// ---------------------------------------------------------------------------
// Record mapper descriptors

// The root of the family; not registered itself.
class TzbBaseRecordMapperDescriptor : public TzbBaseRegisterableDescriptor {
  ZB_CLASS(TzbBaseRecordMapperDescriptor, TzbBaseRegisterableDescriptor)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbBaseRecordMapperDescriptor)

 public:
  TzbBaseRecordMapperDescriptor() noexcept = default;

  void WriteToWriter(TzbWriter& aWriter, int32_t aClientVersion);
  virtual void WriteData(TzbWriter& aWriter, int32_t aClientVersion);
  virtual void ReadData(TzbReader& aReader);
  static std::unique_ptr<TzbBaseRecordMapperDescriptor> CreateFromReader(TzbReader& aReader);
  // A copy of the same (registered) class through the payload.
  std::unique_ptr<TzbBaseRecordMapperDescriptor> Duplicate();
};

class TzbRecordMapperDescriptor : public TzbBaseRecordMapperDescriptor {
  ZB_CLASS(TzbRecordMapperDescriptor, TzbBaseRecordMapperDescriptor)

 public:
  using TzbFieldMapperClass = TzbFieldMapperDescriptor::TzbFamilyClass;

  // No mappings; ApplyDefaultForUnmapped true.
  TzbRecordMapperDescriptor();
  ~TzbRecordMapperDescriptor() override;

  int32_t FieldMapperCount() const noexcept;
  // In target-name order; EStringListError outside the list.
  TzbFieldMapperDescriptor* FieldMappers(int32_t aInx) const;
  // Target fields that no mapping names receive their default values.
  bool ApplyDefaultForUnmapped() const noexcept { return rmdApplyDefaultForUnmapped; }
  void SetApplyDefaultForUnmapped(bool aValue) noexcept { rmdApplyDefaultForUnmapped = aValue; }

  // A mapping of aDescriptorClass (TzbFieldMapperDescriptor when nil) under
  // its target name; a target already mapped (ignoring case) raises
  // EStringListError "String list does not allow duplicates".
  TzbFieldMapperDescriptor* AddMapping(const std::string& aSourceName, const std::string& aTargetName,
                                       TzbDataLossAction aDataLossAction,
                                       const TzbFieldMapperClass* aDescriptorClass = nullptr);
  // -1 when no mapping has that target.
  int32_t FieldMapperIndexOf(const std::string& aTargetName) const;
  // An unknown target raises EStringListError "List index out of bounds (-1)",
  // as do the two updates.
  void DeleteMapping(const std::string& aTargetName);
  TzbFieldMapperDescriptor* UpdateSourceName(const std::string& aTargetName, const std::string& aNewSourceName);
  // A new name that is mapped already raises the duplicate error and changes
  // nothing.
  TzbFieldMapperDescriptor* UpdateTargetName(const std::string& aOldTargetName, const std::string& aNewTargetName);

  // Maps the fields of equal names (ignoring the case of A to Z), the old
  // spelling as source, the new as target; other names are skipped.
  void MapAllFieldsByName(const TzbFieldsDescriptor& aOldFields, const TzbFieldsDescriptor& aNewFields,
                          TzbDataLossAction aDataLossAction);
  // Maps field i onto field i while both have one.
  void MapAllFieldsByPosition(const TzbFieldsDescriptor& aOldFields, const TzbFieldsDescriptor& aNewFields,
                              TzbDataLossAction aDataLossAction);

  void WriteData(TzbWriter& aWriter, int32_t aClientVersion) override;
  void ReadData(TzbReader& aReader) override;

 private:
  // Adds aDescriptor under its target name; frees it when that fails.
  TzbFieldMapperDescriptor* Add(std::unique_ptr<TzbFieldMapperDescriptor> aDescriptor);
  int32_t IndexOrRaise(const std::string& aTargetName) const;
  void ClearMappings() noexcept;

  std::unique_ptr<TStringList> rmdFieldMapperDescriptors;  // the objects are owned
  bool rmdApplyDefaultForUnmapped = true;
};

// ---------------------------------------------------------------------------
// Table mapper descriptors

class TzbBaseTableMapperDescriptor : public TzbBaseRegisterableDescriptor {
  ZB_CLASS(TzbBaseTableMapperDescriptor, TzbBaseRegisterableDescriptor)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbBaseTableMapperDescriptor)

 public:
  using TzbTableMapperClass = TzbFamilyClass;
  using TzbRecordMapperClass = TzbBaseRecordMapperDescriptor::TzbFamilyClass;

  // Name and MapTo ".", no children, no record mapper.
  TzbBaseTableMapperDescriptor();
  ~TzbBaseTableMapperDescriptor() override;

  // Nil for the root.
  TzbBaseTableMapperDescriptor* Parent() const noexcept { return btmdParent; }
  // The source nested table this node stands for; "." for the root.
  const std::string& Name() const noexcept { return btmdName; }
  // The target table: "." (or empty) is the table of the same path.
  const std::string& MapTo() const noexcept { return btmdMapTo; }
  void SetMapTo(const std::string& aValue) { btmdMapTo = aValue; }
  int32_t TableCount() const noexcept { return static_cast<int32_t>(btmdTables.size()); }
  // No range check.
  TzbBaseTableMapperDescriptor* TableDescriptor(int32_t aInx) const noexcept {
    return btmdTables[static_cast<size_t>(aInx)].get();
  }
  TzbBaseRecordMapperDescriptor* RecordMapper() const noexcept { return btmdRecordMapper.get(); }

  // A child of aClass (TzbBaseTableMapperDescriptor when nil) for the nested
  // table aName; 10009 "Duplicated table name: %s" when a child has that
  // name ignoring case.
  TzbBaseTableMapperDescriptor* AddTable(const std::string& aName, const TzbTableMapperClass* aClass = nullptr);
  // Ignoring the case of A to Z; -1 when none.
  int32_t GetTableIndexFromName(const std::string& aName) const;
  // 10024 "Table does not exist." when none.
  TzbBaseTableMapperDescriptor* GetTableDescriptorFromName(const std::string& aName) const;
  // An index or name that is not there does nothing.
  void RemoveTable(int32_t aInx);
  void RemoveTable(const std::string& aName);
  // Replaces the record mapper by a new one of aClass
  // (TzbRecordMapperDescriptor when nil).
  TzbBaseRecordMapperDescriptor* AddRecordMapper(const TzbRecordMapperClass* aClass = nullptr);
  void RemoveRecordMapper() noexcept;
  // No record mapper, no children.
  void Clear() noexcept;

  void WriteToWriter(TzbWriter& aWriter, int32_t aClientVersion);
  virtual void WriteData(TzbWriter& aWriter, int32_t aClientVersion);
  virtual void ReadData(TzbReader& aReader);
  static std::unique_ptr<TzbBaseTableMapperDescriptor> CreateFromReader(TzbReader& aReader);
  // A root copy of this node and everything below it.
  std::unique_ptr<TzbBaseTableMapperDescriptor> Duplicate();

 private:
  static std::unique_ptr<TzbBaseTableMapperDescriptor> ReadNode(TzbReader& aReader, int32_t aDepth);

  TzbBaseTableMapperDescriptor* btmdParent = nullptr;
  std::string btmdName = ".";
  std::string btmdMapTo = ".";
  std::vector<std::unique_ptr<TzbBaseTableMapperDescriptor>> btmdTables;
  std::unique_ptr<TzbBaseRecordMapperDescriptor> btmdRecordMapper;
  int32_t btmdReadDepth = 0;  // while ReadData runs
};

class TzbTableMapperDescriptor : public TzbBaseTableMapperDescriptor {
  ZB_CLASS(TzbTableMapperDescriptor, TzbBaseTableMapperDescriptor)

 public:
  TzbTableMapperDescriptor() = default;

  // Maps the fields of the two tables by name, and every nested table
  // present on both sides (ignoring the case of A to Z) through a child of
  // this class, recursively; MapTo stays ".".
  void MapAllTablesAndFieldsByName(TzbBaseTableDescriptor& aOldTable, TzbBaseTableDescriptor& aNewTable,
                                   TzbDataLossAction aDataLossAction);

  void WriteData(TzbWriter& aWriter, int32_t aClientVersion) override;
  void ReadData(TzbReader& aReader) override;
};

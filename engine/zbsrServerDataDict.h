#pragma once
// The dictionary of a table the server opens: read from and written to the
// named stream "DICT" of the table's main file, checked also against the
// header format and the registered sub-engines, and sized by what the
// header format and the encryption engine keep of every block.
//
// Read-only after reading or writing: the root table shares one dictionary
// among all its cursors, whose engines cache values derived from it.
// Whoever changes it (index addition, restructuring) lifts the freeze with
// ForceOffReadOnly first, under the table's exclusive use.

#include <cstdint>

#include "dictionary/zbsdDataDictionary.h"

class TzbBaseStreamEngine;
class TzbBaseTransaction;

ZB_DECLARE_DICTIONARY_EXCEPTION(EzbServerDataDictException, EzbDataDictionaryException);

class TzbServerDataDict : public TzbDataDictionary {
  ZB_CLASS(TzbServerDataDict, TzbDataDictionary)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbServerDataDictException)

 public:
  TzbServerDataDict() = default;
  ~TzbServerDataDict() override;

  // Reads "DICT" through aStreamEngine (9992 "The data dictionary is missing
  // (<file name>)" when the engine reports no such stream, 8962 naming the
  // file when the stream cannot be read as a dictionary), takes the data
  // file's base name and header signature, and freezes the dictionary.
  void ReadFromFile(TzbBaseStreamEngine& aStreamEngine, TzbBaseTransaction* aTrans);
  // Checks, names the dictionary after the data file, writes it as "DICT" in
  // the stream form of aVersion (the engine passes zbVersionNumber), and
  // freezes it.
  void WriteToFile(TzbBaseStreamEngine& aStreamEngine, TzbBaseTransaction* aTrans, int32_t aVersion);
  // As WriteToFile, without writing "DICT": for a table no one opens from
  // its files, whose dictionary is the one in memory.
  void NameAndFreeze(TzbBaseStreamEngine& aStreamEngine);
  void ForceOnReadOnly() { MakeReadOnly(); }
  // Lifts the freeze and drops the values cached for it.
  void ForceOffReadOnly();
  // For a change confined to aPart (an index change: the table's indices
  // descriptor, nil while it has none): lifts the freeze and drops aPart's
  // cached values alone. Every other item keeps its values untouched, since
  // other sessions read them (the record length, fields by name, locales)
  // outside the table's locks; aPart's readers hold the content lock that
  // the change holds exclusively.
  void ForceOffReadOnlyFor(TzbDictionaryItem* aPart);
  // Freezes again and lets aPart (as it is now, with what was added to it)
  // cache its values.
  void ForceOnReadOnlyFor(TzbDictionaryItem* aPart);

  // The dictionary's own checks, then the header format's and every
  // registered sub-engine's.
  void CheckValid(bool aForBuild) override;
  // Less the encryption engine's reserve and the header format's additional
  // space per block.
  uint32_t UsableBlockSize(TzbBlockSize aBlockSize) override;
  // A plain dictionary counts as the same class, so that a client's
  // dictionary compares equal to the server's.
  bool IsSameClassAs(const TzbDictionaryItem* aItem) const override;
};

#pragma once
// What scripts see of the data dictionary: the item base, the descriptors
// of a table's files, locale, default values, validations, fields, keys,
// indices, storage engines, custom items and nested tables, and the table
// description TzbDataDictionary, so that a page reads a table's layout and
// builds, reads and writes a description.
//
// Helpers forward to the descriptor's own reader, writer or member, so the
// descriptor's checks run and its errors reach the script with their codes.
// The count properties (FileCount, ValidationCount, FieldCount, IndexCount,
// CustomCount) are the number of items the list holds: writing the current
// number does nothing, any other raises and changes nothing; items are added
// and removed through the list's own operations. A field's layout values
// (fdDesc, fdUnits, fdDecPl, fdOffset, fdLength, fdRequired and its default
// value and validations descriptors) are set when the field is made; their
// write helpers raise. CustomStrings reads nil while the item has none.

#include "script/zbscrBinding.h"

extern const TzbBindingUnit kzbuPSI_zbsdDataDictionaryUnit;

// The text a script gets when it writes a count other than the list's.
extern const char* const zbDescriptorCountText;

// The derived fields of a book that a source may leave out, computed from the
// whole source:
// - howChilds of dbStreet: the firm records a search for the street finds
//   (firms whose streetRec lies in the street's subtree as the street search
//   expands it: the street, its Childs, and the Childs of districts, okrugs and
//   other non-ordinary places recursively, ten levels deep);
// - howChilds of dbRubric: for rubrics (rubricType 0) the firm records of the
//   rubric, for reference rubrics (type 1) those of the rubric and the rubrics
//   it lists; for groups (type 2 and above) 1 when at least one of its Childs is
//   a group (its children are categories of the category list), else 0;
// - howChilds of dbName: the firm records naming it by nameRec or UpnameRec;
//   of dbRegion: the firm records of the region; of dbDic: the firm records
//   listing the value; of dbDicType: the dbDic values of the kind;
// - orderByAddr of dbCompany: the rank (from 1) of the firm record in address
//   order: street name (before any "^", case and ё folded), then house,
//   fraction, building, stroen and possession with numbers compared by value,
//   then the firm's name, then the record number; records without a street
//   come last;
// - infoByte of dbCompany: bit 0 (fax) when a PhFax entry has numberType 2;
//   bit 4 when parentID names a firm that is not in the book (no link to the
//   head organisation); bit 6 when other records carry the firm's ID (other
//   rubrics); bit 7 when the firm has branches (records whose parentID is its
//   ID), in the record's rubric when it has one. Bits 1 (advert), 2, 3 and 5
//   cannot be derived and are 0 unless given.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/source/source_reader.h"

namespace zor::source {

class TDerivedFields {
 public:
  // Computes everything from a source without errors (book or reference; a
  // reference base has no derived fields).
  explicit TDerivedFields(const TSource& source);

  // Puts the derived values that record `index` of table `table` (positions
  // in the source) did not give itself into its unpacked buffer.
  void Apply(size_t table, size_t index, uint8_t* record) const;

 private:
  struct TTableValues {
    int32_t HowChildsOffset = -1;
    std::vector<int32_t> HowChilds;  // by record position
  };
  void ComputeBook(const TSource& source);

  const TSource& FSource;
  std::vector<TTableValues> FTables;
  size_t FCompany = SIZE_MAX;
  int32_t FOrderOffset = -1;
  int32_t FInfoOffset = -1;
  std::vector<int32_t> FOrderByAddr;  // by firm record position
  std::vector<uint8_t> FInfoBits;     // computed bits by firm record position
};

}  // namespace zor::source

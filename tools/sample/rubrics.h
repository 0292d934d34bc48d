// The rubric catalogue of the sample city: one root, the groups (categories,
// some with subgroups), the rubrics with the ways their firms are named, and
// the reference rubrics that only point to others. IDs are the same in every
// book; each book holds the part of the catalogue its scope covers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zor::sample {

// Where the firms of a group sit in the city.
enum class TPlacement : uint8_t {
  kRetail,    // shops and services: along the main streets
  kOffice,    // offices: business centres and central streets
  kPublic,    // schools, clinics, authorities: spread over the districts
  kIndustry,  // plants and warehouses: towards the outskirts
};

// One way of naming a firm of a rubric (see firm_names.h).
struct TNameStyle {
  char Kind = 'c';  // c legal form + brand, q noun + brand, n noun + number, p person,
                    // g template, l fixed names, i institute, f foreign company
  std::vector<std::string> Items;  // nouns, templates or names
};

struct TRubricGroup {
  uint16_t Id = 0;
  std::string Name;
  uint16_t Parent = 0;  // the enclosing group, or the root
  uint8_t Books = 0;    // bit b: book b holds the group's rubrics
  TPlacement Place = TPlacement::kOffice;
  std::vector<uint8_t> InfoKinds;  // dbDicType IDs of the values its firms list
  // Topical beginnings of brand names ("Авто"), and with a leading '='
  // topical names used whole ("=Драйв").
  std::vector<std::string> Prefixes;
  std::vector<uint16_t> Subgroups;  // group IDs
  std::vector<uint16_t> Members;    // rubric IDs (type 0 and 1), ascending
};

struct TRubricDef {
  uint16_t Id = 0;
  std::string Name;
  int32_t Type = 0;    // 0 rubric, 1 reference to other rubrics
  uint16_t Group = 0;  // the group listing it
  uint8_t Books = 0;
  int32_t Weight = 0;  // relative number of firms (0 for references)
  std::vector<TNameStyle> Styles;
  std::vector<uint16_t> Childs;  // linked rubrics, or the targets of a reference
};

struct TRubricCatalogue {
  uint16_t Root = 1;
  std::string RootName;
  std::vector<TRubricGroup> Groups;  // Id ascending, from 2
  std::vector<TRubricDef> Rubrics;   // Id ascending, alphabetical, after the groups
  const TRubricGroup& Group(uint16_t id) const;
  const TRubricDef& Rubric(uint16_t id) const;
  bool IsRubric(uint16_t id) const;
};

// Built once from the tables in rubrics.cc; throws std::logic_error when a
// table is inconsistent (a link to an unknown rubric, a name given twice).
const TRubricCatalogue& RubricCatalogue();

// Sort key of a UTF-8 text: code page 1251, lower case, ё as е.
std::string CollationKey(const std::string& utf8);

}  // namespace zor::sample

// Names of the sample city's firms in the styles of their rubrics: legal
// forms with quoted brands, nouns with brands, numbered institutions,
// people, authorities of the districts, institutes and foreign companies;
// the names of branches; the Latin form their web and mail addresses use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/sample/city.h"
#include "tools/sample/random.h"
#include "tools/sample/rubrics.h"

namespace zor::sample {

struct TFirmName {
  std::string Name;   // UTF-8, as stored in dbName
  std::string Brand;  // the distinctive part (for branches), may be empty
};

// Where a firm is, for the names that mention it.
struct TNamePlace {
  std::string District;  // name of the firm's district, may be empty
  std::string Postcode;  // post code of its address, may be empty
};

// Keeps the numbers already given out ("Аптека № 12") and the fixed names
// already used, so that one namer makes the names of one city.
class TFirmNamer {
 public:
  explicit TFirmNamer(const TCity& city);

  // A name in one of the rubric's styles.
  TFirmName Name(TRandom& random, const TRubricDef& rubric, const TNamePlace& place);
  // A trading name: legal form and brand; for a head organisation always
  // in the form "ООО «Brand»" that its branches' names extend.
  TFirmName Commercial(TRandom& random, const TRubricGroup& group, bool head = false);
  // The name of a branch of a head organisation in the rubric.
  std::string BranchName(TRandom& random, const TFirmName& head, const TRubricDef& rubric,
                         bool sameRubric, const TNamePlace& place);

 private:
  // withNoun: the brand follows a noun ("Кафе «…»").
  std::string Brand(TRandom& random, const TRubricGroup& group, bool withNoun);
  std::string Person(TRandom& random);
  std::string Numbered(TRandom& random, const std::string& noun);
  int32_t NextNumber(TRandom& random, const std::string& key, int32_t start);
  std::string District(TRandom& random, const TNamePlace& place);
  std::string Fill(TRandom& random, const std::string& pattern, const TRubricGroup& group,
                   const TNamePlace& place);

  std::vector<std::string> FDistricts;
  std::map<std::string, int32_t> FNumbers;  // last number per noun or template
  std::map<uint16_t, size_t> FListUsed;     // fixed names used per rubric
};

// The name without legal form and quotes, for sorting (see CollationKey).
std::string NameSortKey(const std::string& utf8);
// Lower-case Latin letters, digits and '-' for a web or mail address: the
// quoted part of the name when it has one, transliterated.
std::string LatinHandle(const std::string& utf8);

}  // namespace zor::sample

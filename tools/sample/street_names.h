// Names of the sample city's streets, places, districts and areas, in the
// stored form of street names: the name, a "^", then the type word with its
// leading blank ("Садовая^ ул.", "1-й Калиновский^ пер."). UTF-8.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sample/random.h"

namespace zor::sample {

enum class TStreetKind : uint8_t {
  kStreet,      // ул.
  kAvenue,      // пр-т
  kLane,        // пер.
  kDrive,       // пр-д
  kDeadEnd,     // туп.
  kBoulevard,   // б-р
  kAlley,       // аллея
  kSquare,      // пл.
  kEmbankment,  // наб.
  kHighway,     // ш.
};

// The type word as stored after the "^", with its leading blank.
std::string_view TypeWord(TStreetKind kind);
// The grammatical gender of the type word: 'm', 'f' or 'n'.
char KindGender(TStreetKind kind);

// An adjective in its forms: Class 'y' (-ый), 'o' (stressed -ой), 'k' (-ий
// after к, г, х, ж, ш, ч, щ), 'n' (soft -ний).
struct TAdjective {
  std::string Stem;
  char Class = 'y';
  // Nominative: gender 'f', 'm' or 'n'.
  std::string Form(char gender) const;
  std::string FemGenitive() const;  // "Калиновской"
  std::string Plural() const;       // "Калиновские"
  bool Empty() const { return Stem.empty(); }
};

// What a street is named with, kept for the names of lanes and stations
// derived from it.
struct TNameBase {
  TAdjective Adjective;  // empty for names in the genitive ("Мира")
  std::string Genitive;
};

// The context of a name, choosing its word pools.
enum class TNameFlavour : uint8_t { kCity, kCentre, kIndustry, kPark, kTown };

class TStreetNamer {
 public:
  explicit TStreetNamer(TRandom random);

  // Reserves a stored name; false when it is already used.
  bool Take(const std::string& name);
  bool Taken(const std::string& name) const { return FUsed.count(name) != 0; }

  // A new, unused name of that kind; base receives what it was made from.
  std::string Make(TStreetKind kind, TNameFlavour flavour, TNameBase* base = nullptr);
  // A name made from an adjective: number 0 none, else "1-я"; prefix
  // "Большой"-like words are agreed with the kind ("Большая", "Большое").
  static std::string FromAdjective(const TAdjective& adjective, TStreetKind kind,
                                   int32_t number = 0, std::string_view prefix = "");
  static std::string FromGenitive(std::string_view genitive, TStreetKind kind, int32_t number = 0);
  // An adjective not yet used as the base of a numbered series.
  TAdjective SeriesAdjective(TNameFlavour flavour);

  // The towns of the surrounding region, as adjectives ("Калиновск" 'k').
  static const std::vector<TAdjective>& Towns();
  // Noun forms of the towns' names, in the order of Towns().
  static const std::vector<std::string>& TownNames();

  // Names of districts, parks, forests, ponds: each taken once.
  std::string DistrictName();
  std::string ParkName();
  std::string ForestName();
  std::string PondName();

 private:
  TAdjective PickAdjective(TNameFlavour flavour);
  std::string PickUnused(const std::vector<std::string>& pool, size_t& next);

  TRandom FRandom;
  std::set<std::string> FUsed;
  std::set<std::string> FSeriesUsed;
  std::vector<std::string> FDistricts, FParks, FForests, FPonds;
  size_t FNextDistrict = 0, FNextPark = 0, FNextForest = 0, FNextPond = 0;
  int32_t FFallback = 0;
};

}  // namespace zor::sample

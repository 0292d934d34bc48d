/*
 * Writes the geographic part of the city model as seven files of JSON records, one file per table.
 * WriteGeoTables first works out which street records the book holds; the street and address
 * blocks then filter or check their references against that set, so no street link in them points
 * at a missing record. The other tables are copied whole. Each block opens its own writer and
 * closes it before the next begins. A selection that breaks the rules ends the run with an
 * exception rather than being repaired.
 */
#include "tools/sample/geo_tables.h"

#include <stdexcept>
#include <string>

#include "tools/synth/json_lines.h"

namespace zor::sample {
namespace {

using synth::TJsonLines;

// The packed point as the signed 32-bit value the field holds.
int64_t Packed(TPt p) {
  // x fills the low 16 bits and y the high 16, so both must already lie in 0..65535; a larger x
  // would spill into y. From y = 32768 on the result is negative: x = 1000, y = 40000 gives
  // 2621441000 unsigned, stored as -1673526296.
  return static_cast<int32_t>(static_cast<uint32_t>(p.x) | (static_cast<uint32_t>(p.y) << 16));
}

void CheckPoint(TPt p, const char* what, uint32_t id) {
  if (p.x < 0 || p.y < 0 || p.x > 65535 || p.y > 65535)
    throw std::runtime_error(std::string(what) + " " + std::to_string(id) +
                             ": point outside the map");
}

// The stored name of an ordinary street: the city model keeps the type word
// after "^" ("Гайдара^ ул.", "Псковская^ ул. (Белый Яр)"); the book keeps it
// with the name, which the addresses show, and only the qualifier after "^"
// ("Гайдара ул.", "Псковская ул.^ (Белый Яр)"), so that streets of one name
// and different types read apart in every address.
std::string StoredStreetName(const TStreet& street) {
  // For "Псковская^ ул. (Белый Яр)" the caret splits off "Псковская", the type word runs to the
  // next blank, and the rest keeps its leading blank behind a new caret: "Псковская ул.^ (Белый
  // Яр)". Places, metro records and names without a caret pass through unchanged.
  const size_t caret = street.Name.find('^');
  if (street.Type != 0 || street.Metro || caret == std::string::npos) return street.Name;
  std::string name = street.Name.substr(0, caret);
  std::string after = street.Name.substr(caret + 1);
  while (!after.empty() && after.front() == ' ') after.erase(0, 1);
  // With nothing behind the caret the name is returned bare, without a caret.
  if (after.empty()) return name;
  const size_t space = after.find(' ');
  // When no blank follows the type word, space is npos and substr takes all that is left.
  name += " " + after.substr(0, space);
  if (space != std::string::npos) name += "^" + after.substr(space);
  return name;
}

}  // namespace

void WriteGeoTables(const TCity& city, const TGeoSelection& selection,
                    const std::filesystem::path& bookDir) {
  // Street IDs are positions in city.Streets plus one, so present has one entry more than there
  // are streets and entry 0 stays false.
  const size_t streetCount = city.Streets.size();
  // Which street records the book holds: every place, the chosen streets.
  std::vector<bool> present(streetCount + 1, false);
  for (const TStreet& s : city.Streets)
    if (s.Type != 0) present[s.Id] = true;
  for (const uint32_t id : selection.Streets) {
    // The range tests must come first, since they guard the index id - 1. A place (type other than
    // 0) in the selection is refused too, although its record would be written anyway.
    if (id == 0 || id > streetCount || city.Streets[id - 1].Type != 0)
      throw std::runtime_error("street " + std::to_string(id) + " is not an ordinary street");
    present[id] = true;
  }

  {
    TJsonLines out(bookDir / "dbRegion.jsonl");
    for (const TRegion& region : city.Regions) {
      out.BeginRecord(region.Id);
      out.Int("ID", region.Id);
      out.Str("name", region.Name);
      out.EndRecord();
    }
    out.Close();
  }
  {
    TJsonLines out(bookDir / "dbStreet.jsonl");
    for (const TStreet& s : city.Streets) {
      if (!present[s.Id]) continue;
      out.BeginRecord(s.Id);
      out.Int("ID", s.Id);
      out.Str("name", StoredStreetName(s));
      out.Int("streetType", s.Type);
      bool any = false;
      size_t written = 0;
      for (const uint32_t child : s.Childs) {
        // Children the book lacks are skipped, and after 255 written ones the rest are dropped.
        // The array is opened only at the first child kept, so a street without any has no Childs
        // field at all.
        if (child == 0 || child > streetCount || !present[child] || written == 255) continue;
        if (!any) out.BeginArray("Childs");
        any = true;
        out.Value(child);
        ++written;
      }
      if (any) out.EndArray();
      out.Int("regionRec", s.Region);
      // Streets are placed at the middle of their line, places at their point.
      if (!s.Line.empty()) {
        // This is the middle vertex, not the middle of the length: index 2 of five points, the
        // second of two, and the only point of a place.
        const TPt p = s.Line[s.Line.size() / 2];
        CheckPoint(p, "street", s.Id);
        // A point at (0, 0) counts as no position, so the map fields are left out.
        if (p.x != 0 || p.y != 0) {
          out.Int("mapRec", 1);
          out.Int("coordX", p.x);
          out.Int("coordY", p.y);
        }
      }
      out.EndRecord();
    }
    out.Close();
  }
  {
    TJsonLines out(bookDir / "dbAddress.jsonl");
    for (const uint32_t id : selection.Addresses) {
      if (id == 0 || id > city.Addresses.size())
        throw std::runtime_error("no address " + std::to_string(id));
      const TAddress& a = city.Addresses[id - 1];
      // An address cannot do without its street, so a missing one stops the run, while a missing
      // UpStreet below merely loses the reference.
      if (a.Street == 0 || a.Street > streetCount || !present[a.Street])
        throw std::runtime_error("address " + std::to_string(id) + " lies on street " +
                                 std::to_string(a.Street) + ", which the book lacks");
      out.BeginRecord(a.Id);
      out.Int("ID", a.Id);
      out.Int("streetRec", a.Street);
      out.Str("streetMore", a.StreetMore);
      out.Str("house", a.House);
      out.Str("fraction", a.Fraction);
      out.Str("building", a.Building);
      out.Str("stroen", a.Stroen);
      out.Str("possession", a.Possession);
      out.Int("addressposRec", a.AddressPos);
      if (a.UpStreet != 0 && a.UpStreet <= streetCount && present[a.UpStreet])
        out.Int("upstreetRec", a.UpStreet);
      // Must run before Packed, which takes the range for granted.
      CheckPoint(a.At, "address", a.Id);
      if (a.At.x != 0 || a.At.y != 0) {
        out.Int("mapRec", 1);
        out.Int("Coords", Packed(a.At));
      }
      out.Int("coordType", a.CoordType);
      if (!a.Metro.empty()) {
        out.BeginArray("Metro");
        for (const TMetroNear& m : a.Metro) {
          out.BeginObject();
          out.Int("MetroRec", m.Station);
          out.Int("Radius", m.Metres);
          out.Int("MetroGroup", m.Group);
          out.Int("Direct", m.Direction);
          out.EndObject();
        }
        out.EndArray();
      }
      out.EndRecord();
    }
    out.Close();
  }
  {
    TJsonLines out(bookDir / "dbAddressPos.jsonl");
    for (size_t i = 0; i < city.AddressPositions.size(); ++i) {
      // The ID is the position in the list plus one, so reordering AddressPositions changes the
      // records that the addresses refer to.
      out.BeginRecord(static_cast<int64_t>(i + 1));
      out.Int("ID", static_cast<int64_t>(i + 1));
      out.Str("name", city.AddressPositions[i]);
      out.EndRecord();
    }
    out.Close();
  }
  {
    TJsonLines out(bookDir / "dbAddressMore.jsonl");
    for (size_t i = 0; i < city.AddressMores.size(); ++i) {
      out.BeginRecord(static_cast<int64_t>(i + 1));
      out.Int("ID", static_cast<int64_t>(i + 1));
      out.Str("Name", city.AddressMores[i]);
      out.EndRecord();
    }
    out.Close();
  }
  {
    TJsonLines out(bookDir / "dbPostcode.jsonl");
    for (const TPostcode& pc : city.Postcodes) {
      out.BeginRecord(pc.Id);
      out.Int("ID", pc.Id);
      out.Str("PostcodeNo", pc.Code);
      out.Str("PostcodeMore", pc.More);
      out.EndRecord();
    }
    out.Close();
  }
  {
    TJsonLines out(bookDir / "dbPostBox.jsonl");
    for (const TPostBox& box : city.PostBoxes) {
      out.BeginRecord(box.Id);
      out.Int("ID", box.Id);
      out.Int("postcodeRec", box.Postcode);
      out.Str("PostBoxNo", box.Number);
      out.EndRecord();
    }
    out.Close();
  }
}

}  // namespace zor::sample

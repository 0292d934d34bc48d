// The standard fixture reference base. Record numbers equal the Id.
//
// dbCompany (countries):  1 Id 1 "Россия" PhCode "7" (the home country)
//                         2 Id 2 "Украина" PhCode "380"
// dbState:                1 "Московская обл." (country 1)
//                         2 "Киевская обл." (country 2)
//                         3 "Тверская обл." (country 1)
// dbTarifZone:            1 "Зона 1", 2 "Зона 2"
// dbTown:                 1 "Химки" country 1, state 1, PhCode "495", InfoPhone "09", zone 1
//                         2 "Бровары" country 2, state 2, PhCode "4494", zone 2
//                         3 "Тверь" country 1, state 3, PhCode "4822", zone 1
// dbPostTown:             1 "Химки" state 1, codes 141400 .. 141499
//                         2 "Бровары" state 2, codes 1234500 .. 1234599
//                         3 "Москва" no state, codes 101000 .. 129999
//                         4 "Тверь" state 3, codes 170000 .. 170999
// dbPostType:             1 "ОПС", 2 "Почтамт"
// dbPostCode (Id, town, type, No, Parent, Old, Name):
//                         1  1 2  141400       0        0  "Химки почтамт"
//                         2  1 1  141401  141400        0  "Химки-1"
//                         3  2 1 1234567       0     7400  "Бровары-7" (seven digits)
//                         4  3 1       0       0        0  "Без индекса" (no number)
//                         5  3 2  101000       0 12345678  "Москва почтамт" (eight-digit old)
//                         6  4 1  170000       0        0  "Тверь"
// dbPostStreet:           1 "Ленинградское шоссе", 2 "Тверская улица"
// dbPost2Street (No, street, Houses):
//                         1  141400 street 1 "1-15"
//                         2 1234567 street 2 "2, 4"
//                         3  101000 street 2 "все"
// dbFoto (Id, Name, MapID, point):
//                         1 "Кремль"     map 1 (100, 100)
//                         2 "Башня"      map 1 (103, 104)  at distance 5 from photo 1
//                         3 "Мост"       map 1 (106, 100)  at distance 6 from photo 1
//                         4 "Без места"  map 1 Coords 0
//                         5 "Вокзал"     map 2 (100, 100)
#include <cstdint>
#include <string_view>

#include "directory/testing/fixture.h"
#include "platform/cp1251.h"

namespace zor::fixture {

void FillFixtureReference(TphContext& ref) {
  TRecordBuilder country(*ref.dbCompany);
  country.Set("Id", 1).Text("Name", u8"Россия"_cp).Text("PhCode", "7").Store(1);
  country.Set("Id", 2).Text("Name", u8"Украина"_cp).Text("PhCode", "380").Store(2);

  TRecordBuilder state(*ref.dbState);
  state.Set("Id", 1).Set("CountryRec", 1).Text("Name", u8"Московская обл."_cp).Store(1);
  state.Set("Id", 2).Set("CountryRec", 2).Text("Name", u8"Киевская обл."_cp).Store(2);
  state.Set("Id", 3).Set("CountryRec", 1).Text("Name", u8"Тверская обл."_cp).Store(3);

  TRecordBuilder zone(*ref.dbTarifZone);
  zone.Text("Name", u8"Зона 1"_cp).Store(1);
  zone.Text("Name", u8"Зона 2"_cp).Store(2);

  TRecordBuilder town(*ref.dbTown);
  town.Set("CountryRec", 1).Set("StateRec", 1).Text("Name", u8"Химки"_cp).Text("PhCode", "495");
  town.Text("InfoPhone", "09").Set("TarifZone", 1).Store(1);
  town.Set("CountryRec", 2).Set("StateRec", 2).Text("Name", u8"Бровары"_cp).Text("PhCode", "4494");
  town.Set("TarifZone", 2).Store(2);
  town.Set("CountryRec", 1).Set("StateRec", 3).Text("Name", u8"Тверь"_cp).Text("PhCode", "4822");
  town.Set("TarifZone", 1).Store(3);

  struct TPostTown {
    int32_t StateRec;
    std::string_view Name;
    int32_t Min, Max;
  };
  const TPostTown postTowns[] = {
      {1, u8"Химки"_cp, 141400, 141499},
      {2, u8"Бровары"_cp, 1234500, 1234599},
      {0, u8"Москва"_cp, 101000, 129999},
      {3, u8"Тверь"_cp, 170000, 170999},
  };
  TRecordBuilder postTown(*ref.dbPostTown);
  int32_t rec = 0;
  for (const TPostTown& t : postTowns) {
    ++rec;
    postTown.Set("Id", rec).Set("StateRec", t.StateRec).Text("Name", t.Name);
    postTown.Set("PostCodeMin", t.Min).Set("PostCodeMax", t.Max).Store(rec);
  }

  TRecordBuilder postType(*ref.dbPostType);
  postType.Set("Id", 1).Text("Name", u8"ОПС"_cp).Store(1);
  postType.Set("Id", 2).Text("Name", u8"Почтамт"_cp).Store(2);

  struct TPostCode {
    int32_t Town, Type, No, Parent, Old;
    std::string_view Name;
  };
  const TPostCode postCodes[] = {
      {1, 2, 141400, 0, 0, u8"Химки почтамт"_cp},         {1, 1, 141401, 141400, 0, u8"Химки-1"_cp},
      {2, 1, 1234567, 0, 7400, u8"Бровары-7"_cp},         {3, 1, 0, 0, 0, u8"Без индекса"_cp},
      {3, 2, 101000, 0, 12345678, u8"Москва почтамт"_cp}, {4, 1, 170000, 0, 0, u8"Тверь"_cp},
  };
  TRecordBuilder postCode(*ref.dbPostCode);
  rec = 0;
  for (const TPostCode& c : postCodes) {
    ++rec;
    postCode.Set("Id", rec).Set("PostTownRec", c.Town).Set("PostTypeRec", c.Type);
    postCode.Set("PostCodeNo", c.No).Set("PostCodeParent", c.Parent).Set("PostCodeOld", c.Old);
    postCode.Text("Name", c.Name).Store(rec);
  }

  TRecordBuilder street(*ref.dbPostStreet);
  street.Set("Id", 1).Text("Name", u8"Ленинградское шоссе"_cp).Store(1);
  street.Set("Id", 2).Text("Name", u8"Тверская улица"_cp).Store(2);

  TRecordBuilder post2street(*ref.dbPost2Street);
  post2street.Set("PostCodeNo", 141400).Set("PostStreetRec", 1).Text("Houses", "1-15").Store(1);
  post2street.Set("PostCodeNo", 1234567).Set("PostStreetRec", 2).Text("Houses", "2, 4").Store(2);
  post2street.Set("PostCodeNo", 101000).Set("PostStreetRec", 2).Text("Houses", u8"все"_cp);
  post2street.Store(3);

  struct TFoto {
    std::string_view Name;
    int32_t Map;
    uint32_t Coords;
  };
  const TFoto fotos[] = {
      {u8"Кремль"_cp, 1, PackPoint(100, 100)}, {u8"Башня"_cp, 1, PackPoint(103, 104)},
      {u8"Мост"_cp, 1, PackPoint(106, 100)},   {u8"Без места"_cp, 1, 0},
      {u8"Вокзал"_cp, 2, PackPoint(100, 100)},
  };
  TRecordBuilder foto(*ref.dbFoto);
  rec = 0;
  for (const TFoto& f : fotos) {
    ++rec;
    foto.Set("Id", rec).Text("Name", f.Name).Set("MapID", f.Map);
    foto.Set("Coords", static_cast<int32_t>(f.Coords)).Store(rec);
  }
}

}  // namespace zor::fixture

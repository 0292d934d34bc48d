// The standard fixture book shared by the directory tests. Record numbers of
// the dictionary tables equal their IDs; firm record n has the ID 100 + n.
// Points are (x, y) before packing.
//
// dbMap         rec ID scale off.  koeff path  descript
//               1   1  1.0   0,0   1,1   map1  Город
//               2   2  2.0   100,200 2,2 map2  Центр
// dbMapDescript 1: map 1 Кремль (500,600)   2: map 2 Вокзал (10,20)
// dbRegion      1 Москва  2 Зеленоград  3 Химки  4 Мытищи
// dbPhCode      rec country town:  1 7 095 (home town)  2 7 812  3 380 44
// dbPostcode    rec number more:   1 101000 Москва  2 119002  3 125009 (used by the box only)
// dbPostBox     1: post code 3, «15»
// dbDescript    1 приёмная  2 факс  3 сайт
// dbAddressPos  1 вход со двора        dbAddressMore 1 офис 5
// dbTimeDic     1 пн-пт 9-18  2 круглосуточно
// dbDicRemarkType 1 примечание
//
// dbStreet      rec type name                        region Childs   map point
//               1   2    Центральный (okrug)          1      4,5
//               2   2    Северный (okrug)             1      6
//               3   3    Город (root)                 0      1,2
//               4   1    Арбат (district)             1      10,11
//               5   1    Тверской (district)          1      12
//               6   1    Сокол (district)             2      13
//               10  0    Арбат^ ул.                   1               1 (1000,1000)
//               11  0    Смоленская^ пл.              1
//               12  0    Тверская^ ул.                1
//               13  0    Ленинградский^ пр-т          2      14
//               14  0    Малый Ленинградский^ пр-д    2
//               15  0    Центральная^ ул.             3
//               16  0    Ленина^ ул.                  4
//               17  0    Ленина^ пр-т                 3
//               20..23 4 metro stations «Арбатская метро», «Смоленская метро»,
//                        «Пушкинская метро», «Сокол метро» (region 1)
//
// dbRubric      rec type name                 Childs
//               1   3    Все рубрики (root)    2,3,4
//               2   2    Медицина              6,7,8,9
//               3   2    Торговля              10,11
//               4   2    Разное                5        (4 and 5 form a cycle)
//               5   2    Услуги                4,12
//               6   1    Аптечные товары       7        (reference only)
//               7   0    Аптеки
//               8   0    Медицинская техника
//               9   0    Больницы              7        (linked rubric)
//               10  0    Продукты
//               11  0    Кафе
//               12  0    Ремонт обуви
//
// dbName        1 Аптека №1  2 Аптека Здоровье  3 Медтехника  4 Городская больница
//               5 Гастроном  6 Кафе Ромашка  7 А.Б.В. Торг  8 Сеть аптек Здоровье
//               9 Ремонт обуви  10 Фармация
//
// dbDicType     rec parent name      howChilds whereOut
//               1   0      Услуги    0         1     (values only through its sub-types)
//               2   1      Доставка  2         1
//               3   1      Оплата    2         2
//               4   0      Парковка  1         0
// dbDic         rec type name:  1 2 Курьером  2 2 Почтой  3 3 Наличными  4 3 Картой
//               5 4 Бесплатная
//
// dbAddress (rec: street, house parts, map, point, coordType; others 0 or empty)
//   1:  12, house 12,                     map 1 (1000,1000), type 0,
//       Metro 22/150/group 1/dir 1, 21/500/group 3/dir 5
//   2:  10, house 14, fraction 2,          map 1 (1030,1040), type 3 (distance 50 from 1000,1000)
//   3:  11, house 5, building +,           map 1 (1100,1000)
//   4:  15, house 7, building 2,           map 2 (1000,1000), type 4
//   5:  16, house 3, stroen +,             map 1 (5000,5000)
//   6:  17, house 9, stroen 1,             map 1, point 0
//   7:  13, house 12, possession +,        map 2 (2000,2000)
//   8:  14, house 14, possession 3,        map 1, point 0, addressposRec 1
//   9:  12, house 16, building 1, stroen 2, map 1 (1000,1020)
//   10: 12, house 12,                      map 1 (1000,1000), streetMore «во дворе», upstreetRec 5
//
// dbCompany (rec ID: name up parent, rubric region street address, postcode box)
//   1  101: 1 - -,     7 1 12 1,    pc 1
//   2  102: 2 8 110,   7 1 10 2,    pc 2
//   3  103: 3 - -,     8 1 11 3,    pc 1
//   4  104: 4 - -,     9 3 15 4,    pc 2
//   5  105: 5 - -,    10 4 16 5,    box 1
//   6  106: 6 - -,    11 3 17 6
//   7  107: 7 - -,    10 2 13 7
//   8  108: 9 - -,    12 2 14 8,    pc 1
//   9  109: 2 8 110,   6 1 12 9
//   10 110: 8 - -,     7 1 12 10
//   11 111: 10 - -,    7 1 11 -     (no address)
//   PhFax (numberType phCodeRec number numberadd):
//     101: 1 1 1234567 «12» (descript 1); 2 1 1234568 (fax, descript 2)
//     102: 1 1 2345678          103: 1 1 0 «88002000^15»
//     104: 1 2 3456789; 2 2 345678 (fax)
//     105: 1 3 4567890          106: 1 1 0 «5551212^34»      107: 1 1 0 «^12»
//   Url:  101 www.apteka1.ru, 103 www.medteh.ru, 110 www.zdorovie.ru (description 3)
//   Mail: 101 info@apteka1.ru, 104 bolnica@mail.ru
//   Dic:  101 [1], 102 [2,5] (remark on entry 2), 103 [1,4], 105 [3], 106 [4]
//   TimeDic: 101 [1], 106 [2]
//   Metro: 101 22/150/g1/d1, 20/342/g2/d2; 102 20/342/g2/d2
//   infoByte: 101 1 (fax), 102 2 (advert, imageNo 1), 104 1 (fax)
//   orderByAddr: 101 30, 102 10, 103 20, 104 50, 105 40, 106 60, 107 70, 108 80, 109 35,
//                110 31, 111 0
//   addressmoreRec: 101 1; remark: 101 «Скидки пенсионерам»
#include <initializer_list>
#include <string_view>

#include "directory/testing/fixture.h"
#include "platform/cp1251.h"

namespace zor::fixture {

namespace {

using Builder = TRecordBuilder;

void Childs(Builder& b, std::initializer_list<int> childs) {
  int element = 1;
  for (const int child : childs) b.Set("Childs", child, element++);
}

void Maps(TvntContext& book) {
  Builder b(*book.dbMap);
  b.Set("ID", 1).Real("scaleX", 1.0).Real("scaleY", 1.0).Set("offsetX", 0).Set("offsetY", 0);
  b.Set("OrbKoeffX", 1).Set("OrbKoeffY", 1).Text("mapPath", "map1").Text("descript", u8"Город"_cp);
  b.Store(1);
  b.Set("ID", 2).Real("scaleX", 2.0).Real("scaleY", 2.0).Set("offsetX", 100).Set("offsetY", 200);
  b.Set("OrbKoeffX", 2).Set("OrbKoeffY", 2).Text("mapPath", "map2").Text("descript", u8"Центр"_cp);
  b.Store(2);

  Builder d(*book.dbMapDescript);
  d.Set("mapRec", 1).Text("name", u8"Кремль"_cp).Set("coordX", 500).Set("coordY", 600).Store(1);
  d.Set("mapRec", 2).Text("name", u8"Вокзал"_cp).Set("coordX", 10).Set("coordY", 20).Store(2);
}

void SmallDictionaries(TvntContext& book) {
  Builder region(*book.dbRegion);
  int id = 1;
  for (const std::string_view name :
       {u8"Москва"_cp, u8"Зеленоград"_cp, u8"Химки"_cp, u8"Мытищи"_cp}) {
    region.Set("ID", id).Text("name", name).Store(id);
    ++id;
  }

  Builder code(*book.dbPhCode);
  code.Set("ID", 1).Text("codeCountry", "7").Text("codeTown", "095").Store(1);
  code.Set("ID", 2).Text("codeCountry", "7").Text("codeTown", "812").Store(2);
  code.Set("ID", 3).Text("codeCountry", "380").Text("codeTown", "44").Store(3);

  Builder post(*book.dbPostcode);
  post.Set("ID", 1).Text("PostcodeNo", "101000").Text("PostcodeMore", u8"Москва"_cp).Store(1);
  post.Set("ID", 2).Text("PostcodeNo", "119002").Store(2);
  post.Set("ID", 3).Text("PostcodeNo", "125009").Store(3);

  Builder box(*book.dbPostBox);
  box.Set("ID", 1).Set("postcodeRec", 3).Text("PostBoxNo", "15").Store(1);

  Builder descript(*book.dbDescript);
  descript.Set("ID", 1).Text("name", u8"приёмная"_cp).Store(1);
  descript.Set("ID", 2).Text("name", u8"факс"_cp).Store(2);
  descript.Set("ID", 3).Text("name", u8"сайт"_cp).Store(3);

  Builder pos(*book.dbAddressPos);
  pos.Set("ID", 1).Text("name", u8"вход со двора"_cp).Store(1);
  Builder more(*book.dbAddressMore);
  more.Set("ID", 1).Text("Name", u8"офис 5"_cp).Store(1);

  Builder time(*book.dbTimeDic);
  time.Set("ID", 1).Text("timeDescript", u8"пн-пт 9-18"_cp).Store(1);
  time.Set("ID", 2).Text("timeDescript", u8"круглосуточно"_cp).Store(2);

  Builder remarkType(*book.dbDicRemarkType);
  remarkType.Set("ID", 1).Text("Descript", u8"примечание"_cp).Store(1);
}

struct TStreetRow {
  int Rec;
  int Type;
  std::string_view Name;
  int Region;
  std::initializer_list<int> Childs;
};

void Streets(TvntContext& book) {
  const TStreetRow rows[] = {
      {1, 2, u8"Центральный"_cp, 1, {4, 5}},
      {2, 2, u8"Северный"_cp, 1, {6}},
      {3, 3, u8"Город"_cp, 0, {1, 2}},
      {4, 1, u8"Арбат"_cp, 1, {10, 11}},
      {5, 1, u8"Тверской"_cp, 1, {12}},
      {6, 1, u8"Сокол"_cp, 2, {13}},
      {10, 0, u8"Арбат^ ул."_cp, 1, {}},
      {11, 0, u8"Смоленская^ пл."_cp, 1, {}},
      {12, 0, u8"Тверская^ ул."_cp, 1, {}},
      {13, 0, u8"Ленинградский^ пр-т"_cp, 2, {14}},
      {14, 0, u8"Малый Ленинградский^ пр-д"_cp, 2, {}},
      {15, 0, u8"Центральная^ ул."_cp, 3, {}},
      {16, 0, u8"Ленина^ ул."_cp, 4, {}},
      {17, 0, u8"Ленина^ пр-т"_cp, 3, {}},
      {20, 4, u8"Арбатская метро"_cp, 1, {}},
      {21, 4, u8"Смоленская метро"_cp, 1, {}},
      {22, 4, u8"Пушкинская метро"_cp, 1, {}},
      {23, 4, u8"Сокол метро"_cp, 1, {}},
  };
  Builder b(*book.dbStreet);
  for (const TStreetRow& row : rows) {
    b.Set("ID", row.Rec).Set("streetType", row.Type).Text("name", row.Name);
    b.Set("regionRec", row.Region);
    Childs(b, row.Childs);
    if (row.Rec == 10) b.Set("mapRec", 1).Set("coordX", 1000).Set("coordY", 1000);
    b.Store(row.Rec);
  }
}

struct TRubricRow {
  int Rec;
  int Type;
  std::string_view Name;
  std::initializer_list<int> Childs;
};

void Rubrics(TvntContext& book) {
  const TRubricRow rows[] = {
      {1, 3, u8"Все рубрики"_cp, {2, 3, 4}},
      {2, 2, u8"Медицина"_cp, {6, 7, 8, 9}},
      {3, 2, u8"Торговля"_cp, {10, 11}},
      {4, 2, u8"Разное"_cp, {5}},
      {5, 2, u8"Услуги"_cp, {4, 12}},
      {6, 1, u8"Аптечные товары"_cp, {7}},
      {7, 0, u8"Аптеки"_cp, {}},
      {8, 0, u8"Медицинская техника"_cp, {}},
      {9, 0, u8"Больницы"_cp, {7}},
      {10, 0, u8"Продукты"_cp, {}},
      {11, 0, u8"Кафе"_cp, {}},
      {12, 0, u8"Ремонт обуви"_cp, {}},
  };
  Builder b(*book.dbRubric);
  for (const TRubricRow& row : rows) {
    b.Set("ID", row.Rec).Set("rubricType", row.Type).Text("name", row.Name);
    Childs(b, row.Childs);
    b.Store(row.Rec);
  }
}

void Names(TvntContext& book) {
  Builder b(*book.dbName);
  int id = 1;
  for (const std::string_view name :
       {u8"Аптека №1"_cp, u8"Аптека Здоровье"_cp, u8"Медтехника"_cp, u8"Городская больница"_cp,
        u8"Гастроном"_cp, u8"Кафе Ромашка"_cp, u8"А.Б.В. Торг"_cp, u8"Сеть аптек Здоровье"_cp,
        u8"Ремонт обуви"_cp, u8"Фармация"_cp}) {
    b.Set("ID", id).Text("name", name).Store(id);
    ++id;
  }
}

void Dictionaries(TvntContext& book) {
  Builder type(*book.dbDicType);
  type.Set("ID", 1).Text("name", u8"Услуги"_cp).Set("whereOut", 1).Store(1);
  type.Set("ID", 2).Set("dicTypeRec", 1).Text("name", u8"Доставка"_cp).Set("howChilds", 2);
  type.Set("whereOut", 1).Store(2);
  type.Set("ID", 3).Set("dicTypeRec", 1).Text("name", u8"Оплата"_cp).Set("howChilds", 2);
  type.Set("whereOut", 2).Store(3);
  type.Set("ID", 4).Text("name", u8"Парковка"_cp).Set("howChilds", 1).Store(4);

  struct TDicRow {
    int Type;
    std::string_view Name;
  };
  const TDicRow rows[] = {{2, u8"Курьером"_cp},
                          {2, u8"Почтой"_cp},
                          {3, u8"Наличными"_cp},
                          {3, u8"Картой"_cp},
                          {4, u8"Бесплатная"_cp}};
  Builder dic(*book.dbDic);
  int id = 1;
  for (const TDicRow& row : rows) {
    dic.Set("ID", id).Text("name", row.Name).Set("dicTypeRec", row.Type).Store(id);
    ++id;
  }
}

struct TAddressRow {
  int Street;
  std::string_view House, Fraction, Building, Stroen, Possession;
  int Map, X, Y, CoordType;
};

void Addresses(TvntContext& book) {
  const TAddressRow rows[] = {
      {12, "12", "", "", "", "", 1, 1000, 1000, 0},   {10, "14", "2", "", "", "", 1, 1030, 1040, 3},
      {11, "5", "", "+", "", "", 1, 1100, 1000, 0},   {15, "7", "", "2", "", "", 2, 1000, 1000, 4},
      {16, "3", "", "", "+", "", 1, 5000, 5000, 0},   {17, "9", "", "", "1", "", 1, 0, 0, 0},
      {13, "12", "", "", "", "+", 2, 2000, 2000, 0},  {14, "14", "", "", "", "3", 1, 0, 0, 0},
      {12, "16", "", "1", "2", "", 1, 1000, 1020, 0}, {12, "12", "", "", "", "", 1, 1000, 1000, 0},
  };
  Builder b(*book.dbAddress);
  int rec = 1;
  for (const TAddressRow& row : rows) {
    b.Set("ID", rec).Set("streetRec", row.Street).Text("house", row.House);
    b.Text("fraction", row.Fraction).Text("building", row.Building).Text("stroen", row.Stroen);
    b.Text("possession", row.Possession).Set("mapRec", row.Map).Set("coordType", row.CoordType);
    b.Set("Coords", static_cast<int32_t>(row.X == 0 ? 0 : PackPoint(row.X, row.Y)));
    if (rec == 1) {
      b.Set("Metro.MetroRec", 22, 1).Set("Metro.Radius", 150, 1).Set("Metro.MetroGroup", 1, 1);
      b.Set("Metro.Direct", 1, 1);
      b.Set("Metro.MetroRec", 21, 2).Set("Metro.Radius", 500, 2).Set("Metro.MetroGroup", 3, 2);
      b.Set("Metro.Direct", 5, 2);
    }
    if (rec == 8) b.Set("addressposRec", 1);
    if (rec == 10) b.Text("streetMore", u8"во дворе"_cp).Set("upstreetRec", 5);
    b.Store(rec);
    ++rec;
  }
}

struct TFirmRow {
  int Name, Upname, Parent, Rubric, Region, Street, Address, Postcode, Postbox, OrderByAddr;
};

void Phone(Builder& b, int element, int type, int code, int number, std::string_view add = {}) {
  b.Set("PhFax.numberType", type, element).Set("PhFax.phCodeRec", code, element);
  b.Set("PhFax.number", number, element);
  if (!add.empty()) b.Text("PhFax.numberadd", add, element);
}

void Firms(TvntContext& book) {
  const TFirmRow rows[] = {
      {1, 0, 0, 7, 1, 12, 1, 1, 0, 30},   {2, 8, 110, 7, 1, 10, 2, 2, 0, 10},
      {3, 0, 0, 8, 1, 11, 3, 1, 0, 20},   {4, 0, 0, 9, 3, 15, 4, 2, 0, 50},
      {5, 0, 0, 10, 4, 16, 5, 0, 1, 40},  {6, 0, 0, 11, 3, 17, 6, 0, 0, 60},
      {7, 0, 0, 10, 2, 13, 7, 0, 0, 70},  {9, 0, 0, 12, 2, 14, 8, 1, 0, 80},
      {2, 8, 110, 6, 1, 12, 9, 0, 0, 35}, {8, 0, 0, 7, 1, 12, 10, 0, 0, 31},
      {10, 0, 0, 7, 1, 11, 0, 0, 0, 0},
  };
  Builder b(*book.dbCompany);
  int rec = 1;
  for (const TFirmRow& row : rows) {
    b.Set("ID", 100 + rec).Set("nameRec", row.Name).Set("UpnameRec", row.Upname);
    b.Set("parentID", row.Parent).Set("RubricRec", row.Rubric).Set("regionRec", row.Region);
    b.Set("streetRec", row.Street).Set("addressRec", row.Address);
    b.Set("postcodeRec", row.Postcode).Set("postboxRec", row.Postbox);
    b.Set("orderByAddr", row.OrderByAddr);
    switch (rec) {
      case 1:
        Phone(b, 1, 1, 1, 1234567, "12");
        b.Set("PhFax.descriptRec", 1, 1);
        Phone(b, 2, 2, 1, 1234568);
        b.Set("PhFax.descriptRec", 2, 2);
        b.Text("Url.addr", "www.apteka1.ru").Set("Url.descriptRec", 3);
        b.Text("Mail.addr", "info@apteka1.ru");
        b.Set("Dic", 1).Set("TimeDic", 1);
        b.Set("Metro.MetroRec", 22, 1).Set("Metro.Radius", 150, 1).Set("Metro.MetroGroup", 1, 1);
        b.Set("Metro.Direct", 1, 1);
        b.Set("Metro.MetroRec", 20, 2).Set("Metro.Radius", 342, 2).Set("Metro.MetroGroup", 2, 2);
        b.Set("Metro.Direct", 2, 2);
        b.Set("infoByte", 1).Set("addressmoreRec", 1).Text("remark", u8"Скидки пенсионерам"_cp);
        break;
      case 2:
        Phone(b, 1, 1, 1, 2345678);
        b.Set("Dic", 2, 1).Set("Dic", 5, 2);
        b.Set("DicRemark.dicIndex", 2).Set("DicRemark.typeRec", 1);
        b.Text("DicRemark.remark", u8"по будням"_cp);
        b.Set("Metro.MetroRec", 20).Set("Metro.Radius", 342).Set("Metro.MetroGroup", 2);
        b.Set("Metro.Direct", 2);
        b.Set("infoByte", 2).Set("imageNo", 1);
        break;
      case 3:
        Phone(b, 1, 1, 1, 0, "88002000^15");
        b.Text("Url.addr", "www.medteh.ru").Set("Url.descriptRec", 3);
        b.Set("Dic", 1, 1).Set("Dic", 4, 2);
        break;
      case 4:
        Phone(b, 1, 1, 2, 3456789);
        Phone(b, 2, 2, 2, 345678);
        b.Text("Mail.addr", "bolnica@mail.ru").Set("infoByte", 1);
        break;
      case 5:
        Phone(b, 1, 1, 3, 4567890);
        b.Set("Dic", 3);
        break;
      case 6:
        Phone(b, 1, 1, 1, 0, "5551212^34");
        b.Set("Dic", 4).Set("TimeDic", 2);
        break;
      case 7:
        Phone(b, 1, 1, 1, 0, "^12");
        break;
      case 10:
        b.Text("Url.addr", "www.zdorovie.ru").Set("Url.descriptRec", 3);
        break;
      default:
        break;
    }
    b.Store(rec);
    ++rec;
  }
}

}  // namespace

void FillFixtureBook(TvntContext& book) {
  Maps(book);
  SmallDictionaries(book);
  Streets(book);
  Rubrics(book);
  Names(book);
  Dictionaries(book);
  Addresses(book);
  Firms(book);
}

}  // namespace zor::fixture

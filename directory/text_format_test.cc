/*
 * Checks the directory texts against a small book written for each fixture test. FillTextBook
 * stores the records, TextFormatTest writes and opens the book and makes it current, and the tests
 * compare exact strings, mostly through tables of cases. Records are chosen so that one number
 * reaches one branch, which means that a change to a stored record can alter the expectations of
 * several tests. The number formatting tests need no book and run without the fixture.
 */
#include "directory/text_format.h"

#include <gtest/gtest.h>

#include "directory/current.h"
#include "directory/testing/fixture.h"
#include "platform/cp1251.h"

namespace zor {
namespace {

// The std::string constructor from a string_view is explicit, so the case tables below could not
// take the converted literals directly as string members.
std::string S(std::string_view text) {
  return std::string(text);
}

// Street records.
enum : int32_t {
  // Each value serves as both record number and stored ID, which lets StreetTextForms compare the
  // returned ID with the same constant.
  kTverskaya = 1,
  kLeninsky = 2,
  kPushkinskaya = 3,
  kChekhovskaya = 4,
  kArbatskaya = 5,
  kSmolenskaya = 6,
  // Its name is five characters, shorter than the six-character tail that StationText cuts, so
  // nothing of it remains.
  kShortStation = 7,
};

// Company records.
enum : int32_t {
  kFirmFull = 1,       // own stations and an address with stations
  kFirmStop = 2,       // the second own station has no direction
  kFirmNoAddress = 3,  // own stations, no address
};

// Writes the records all fixture tests share, one builder and scope per table. Record numbers and
// field values are repeated in the expectations below, so both sides must change together.
void FillTextBook(TvntContext& b) {
  {
    TRecordBuilder r(*b.dbRegion);
    // IDs 1 and 2 are the ones the short form drops; ID 3 is there to show that other regions
    // stay.
    r.Set("ID", 1).Text("name", u8"Москва"_cp).Store(1);
    r.Set("ID", 2).Text("name", u8"Область"_cp).Store(2);
    r.Set("ID", 3).Text("name", u8"Центральный"_cp).Store(3);
  }
  {
    TRecordBuilder r(*b.dbStreet);
    auto street = [&](int32_t rec, std::string_view name, int32_t region) {
      r.Set("ID", rec).Text("name", name).Set("regionRec", region).Store(rec);
    };
    // The only street here without "^", so every form must return its name unchanged.
    street(kTverskaya, u8"Тверская ул."_cp, 3);
    street(kLeninsky, u8"Ленинский^ пр-т"_cp, 1);
    // The stations carry "^ метро" so that form 0 yields a name ending in the six characters that
    // StationText removes. Region 3 on this one would show up if a station text wrongly included
    // the region.
    street(kPushkinskaya, u8"Пушкинская^ метро"_cp, 3);
    street(kChekhovskaya, u8"Чеховская^ метро"_cp, 0);
    street(kArbatskaya, u8"Арбатская^ метро"_cp, 0);
    street(kSmolenskaya, u8"Смоленская^ метро"_cp, 0);
    street(kShortStation, u8"метро"_cp, 0);
  }
  {
    TRecordBuilder r(*b.dbAddressPos);
    r.Set("ID", 1).Text("name", u8"во дворе"_cp).Store(1);
  }
  {
    TRecordBuilder r(*b.dbAddress);
    auto base = [&](int32_t rec, int32_t street, std::string_view house) -> TRecordBuilder& {
      return r.Set("ID", rec).Set("streetRec", street).Text("house", house);
    };
    // Addresses 1 to 4 vary how building, stroen and possession are used: a plain number becomes a
    // part of its own, while "+" prefixes the house.
    base(1, kTverskaya, "12").Text("building", "2").Store(1);
    base(2, kTverskaya, "5").Text("building", "+").Store(2);
    base(3, kTverskaya, "7").Text("stroen", "+").Text("building", "").Store(3);
    base(4, kTverskaya, "9").Text("possession", "+").Text("stroen", "3").Store(4);
    // Fills the optional parts together, to fix their order and to show which of them fall outside
    // the link.
    base(5, kTverskaya, "10")
        .Text("streetMore", u8"угол Садовой"_cp)
        .Text("fraction", "2")
        .Text("stroen", "1")
        .Text("possession", "4")
        .Set("addressposRec", 1)
        .Store(5);
    // Has no house, so the street alone is the link. The stations added next serve the metro
    // tests.
    base(6, kLeninsky, "");
    // Fills one element of the Metro array. The builder's k starts at 1, while MetroEntries counts
    // elements from 0.
    auto metro = [&](int32_t k, int32_t station, int32_t radius, int32_t group, int32_t dir) {
      r.Set("Metro.MetroRec", station, k)
          .Set("Metro.Radius", radius, k)
          .Set("Metro.MetroGroup", group, k)
          .Set("Metro.Direct", dir, k);
    };
    metro(1, kArbatskaya, 300, 1, 2);    // same group as the firm's Pushkinskaya
    metro(2, kChekhovskaya, 500, 0, 4);  // the firm's own station again
    metro(3, kSmolenskaya, 250, 2, 5);
    metro(4, kArbatskaya, 100, 2, 1);  // group 2 was taken just before
    metro(5, kLeninsky, 100, 0, 0);    // no direction: the list ends
    // Its station and group are both new, so only the end of the list at the entry before keeps it
    // out of the result.
    metro(6, kShortStation, 100, 7, 1);
    r.Store(6);
    // Has a street addition but no house, the case where the addition stays outside linkLength.
    base(7, kTverskaya, "").Text("streetMore", u8"угол Садовой"_cp).Store(7);
  }
  {
    TRecordBuilder r(*b.dbCompany);
    auto metro = [&](int32_t k, int32_t station, int32_t radius, int32_t group, int32_t dir) {
      r.Set("Metro.MetroRec", station, k)
          .Set("Metro.Radius", radius, k)
          .Set("Metro.MetroGroup", group, k)
          .Set("Metro.Direct", dir, k);
    };
    r.Set("ID", 101).Set("addressRec", 6);
    metro(1, kPushkinskaya, 150, 1, 1);
    metro(2, kChekhovskaya, 400, 0, 3);
    r.Store(kFirmFull);
    r.Set("ID", 102).Set("addressRec", 6);
    metro(1, kPushkinskaya, 150, 1, 1);
    metro(2, kChekhovskaya, 400, 0, 0);
    // Has a valid direction and would be printed with "!" if the loop went on past the entry
    // without a direction.
    metro(3, kSmolenskaya, 400, 0, 3);
    r.Store(kFirmStop);
    // No address is set, so addressRec is 0 and the address buffer must not be used for the full
    // list.
    r.Set("ID", 103);
    metro(1, kChekhovskaya, 400, 0, 3);
    r.Store(kFirmNoAddress);
  }
  {
    TRecordBuilder r(*b.dbPostcode);
    r.Set("ID", 1).Text("PostcodeNo", "125009").Text("PostcodeMore", u8"Москва"_cp).Store(1);
    // Has no addition, which checks that the number is printed without a trailing comma.
    r.Set("ID", 2).Text("PostcodeNo", "101000").Store(2);
  }
  {
    TRecordBuilder r(*b.dbPostBox);
    r.Set("ID", 1).Set("postcodeRec", 1).Text("PostBoxNo", "15").Store(1);
  }
  {
    TRecordBuilder r(*b.dbPhCode);
    auto code = [&](int32_t rec, std::string_view country, std::string_view town) {
      r.Set("ID", rec).Text("codeCountry", country).Text("codeTown", town).Store(rec);
    };
    // The codes cover both parts present, the country that is not displayed, the town dropped with
    // it, and each way of leaving parts empty.
    code(1, "380", "44");
    code(2, "7", "812");
    code(3, "7", "095");
    code(4, "49", "");
    code(5, "7", "");
    code(6, "", "");
  }
  {
    TRecordBuilder r(*b.dbName);
    r.Set("ID", 1).Text("name", u8"Ромашка"_cp).Store(1);
  }
  {
    TRecordBuilder r(*b.dbRubric);
    r.Set("ID", 1).Text("name", u8"Банки"_cp).Store(1);
  }
  {
    TRecordBuilder r(*b.dbDicType);
    // "Ё" lies at 0xA8 in Windows-1251, outside the run "А".."Я" at 0xC0..0xDF, so lowering by
    // that range alone would miss it.
    r.Set("ID", 1).Text("name", u8"ДОП. Инфо ЁЖ"_cp).Store(1);
  }
  {
    TRecordBuilder r(*b.dbDic);
    r.Set("ID", 1).Text("name", u8"парковка"_cp).Set("dicTypeRec", 1).Store(1);
  }
  {
    TRecordBuilder r(*b.dbTimeDic);
    r.Set("ID", 1).Text("timeDescript", u8"с 9 до 18"_cp).Store(1);
  }
  {
    TRecordBuilder r(*b.dbDescript);
    r.Set("ID", 1).Text("name", u8"бухгалтерия"_cp).Store(1);
  }
  {
    TRecordBuilder r(*b.dbAddressMore);
    r.Set("ID", 1).Text("Name", u8"офис 5"_cp).Store(1);
  }
  {
    TRecordBuilder r(*b.dbMapDescript);
    r.Set("mapRec", 1).Text("name", u8"Кремль"_cp).Store(1);
  }
}

// Gives each test its own open book, set as the current context. Tests may move the table buffers
// or clear the context, since SetUp builds everything anew.
class TextFormatTest : public fixture::DirectoryTest {
 protected:
  void SetUp() override {
    DirectoryTest::SetUp();
    fixture::WriteBook(Path("book"), FillTextBook);
    Book = orb::OrbNew<TvntContext>(Path("book"), 0);
    // The context is a raw pointer and the functions under test find their tables through it; Book
    // keeps the object alive.
    SetCurrentContext(Book.get());
  }
  void TearDown() override {
    // Cleared before Book is reset, so the current context never points to a destroyed book.
    SetCurrentContext(nullptr);
    Book.reset();
    DirectoryTest::TearDown();
  }

  // Reads a firm and its address as the row builder does before the metro list.
  std::string MetroOf(int32_t firm, bool addressOnly) {
    // The firm must be read first, because the address number is taken from its buffer.
    // MetroListText then uses what both buffers hold.
    EXPECT_TRUE(Book->dbCompany->Read(firm));
    Book->dbAddress->Read(GetI32(Book->dbCompany->Buffer(), book::company::kAddressRec));
    return MetroListText(addressOnly);
  }

  orb::OrbPtr<TvntContext> Book;
};

TEST_F(TextFormatTest, DictionaryTexts) {
  // Starts at a value no record has, so the check for 1 shows that DicText wrote it.
  int32_t type = -1;
  EXPECT_EQ(NameText(1), S(u8"Ромашка"_cp));
  EXPECT_EQ(RubricText(1), S(u8"Банки"_cp));
  EXPECT_EQ(PostcodeText(1), S(u8"125009, Москва"_cp));
  EXPECT_EQ(PostcodeText(2), "101000");
  EXPECT_EQ(MapPlaceText(1), S(u8"Кремль"_cp));
  EXPECT_EQ(AddressPosText(1), S(u8"во дворе"_cp));
  EXPECT_EQ(AddressMoreText(1), S(u8"офис 5"_cp));
  EXPECT_EQ(DescriptText(1), S(u8"бухгалтерия"_cp));
  EXPECT_EQ(TimeText(1), S(u8"с 9 до 18"_cp));
  EXPECT_EQ(DicTypeText(1, false), S(u8"ДОП. Инфо ЁЖ"_cp));
  EXPECT_EQ(DicTypeText(1, true), S(u8"доп. инфо ёж"_cp));
  EXPECT_EQ(DicText(1, type), S(u8"парковка"_cp));
  EXPECT_EQ(type, 1);
  // Missing records and record numbers <= 0 give empty texts.
  type = -1;
  EXPECT_EQ(DicText(9, type), "");
  EXPECT_EQ(type, 0);
  // Numbers 0 and -1 are refused before any table is read, while 77 below reaches the table and
  // fails there.
  EXPECT_EQ(NameText(0), "");
  EXPECT_EQ(NameText(-1), "");
  EXPECT_EQ(RubricText(77), "");
  EXPECT_EQ(PostcodeText(0), "");
}

// Records 1 to 3 give their names in the long form, so the empty results in the short form come
// from the ID test and not from a failed read. Record 4 does not exist.
TEST_F(TextFormatTest, RegionTextShortDropsTheFirstTwoRegions) {
  EXPECT_EQ(RegionText(1, false), S(u8"Москва"_cp));
  EXPECT_EQ(RegionText(2, false), S(u8"Область"_cp));
  EXPECT_EQ(RegionText(1, true), "");
  EXPECT_EQ(RegionText(2, true), "");
  EXPECT_EQ(RegionText(3, true), S(u8"Центральный"_cp));
  EXPECT_EQ(RegionText(4, false), "");
}

// Covers the three forms with and without "^", and the region in both lengths. Region 1 disappears
// in the short form, while region 3 stays in front of the street.
TEST_F(TextFormatTest, StreetTextForms) {
  struct Case {
    int32_t rec, form;
    bool shortForm, withRegion;
    std::string text;
    int32_t id;
  } cases[] = {
      {kLeninsky, 0, false, false, S(u8"Ленинский пр-т"_cp), kLeninsky},
      {kLeninsky, 1, false, false, S(u8"Ленинский[ пр-т]"_cp), kLeninsky},
      {kLeninsky, 2, false, false, S(u8"Ленинский"_cp), kLeninsky},
      {kLeninsky, 2, false, true, S(u8"Москва, Ленинский"_cp), kLeninsky},
      {kLeninsky, 2, true, true, S(u8"Ленинский"_cp), kLeninsky},
      {kTverskaya, 1, true, true, S(u8"Центральный, Тверская ул."_cp), kTverskaya},
      {kTverskaya, 0, false, false, S(u8"Тверская ул."_cp), kTverskaya},
      {99, 0, false, true, "", 0},
      {0, 0, false, true, "", 0},
  };
  for (const Case& c : cases) {
    // The start value -1 shows that a missing street resets the ID to 0 instead of leaving it
    // alone.
    int32_t id = -1;
    EXPECT_EQ(StreetText(c.rec, id, c.form, c.shortForm, c.withRegion), c.text)
        << c.rec << " form " << c.form;
    EXPECT_EQ(id, c.id) << c.rec;
  }
}

// Runs the address texts with the street built from the record and with the caller's parts. The
// link column is spelled out as text so that the expected length can be read and need not be
// counted.
TEST_F(TextFormatTest, AddressText) {
  struct Case {
    int32_t rec;
    bool buildStreet;
    std::string prefix, street;
    std::string link;  // the part of the text counted by linkLength
    std::string text, pos;
  } cases[] = {
      {1, true, "ignored", "ignored", S(u8"Центральный, Тверская ул., 12"_cp),
       S(u8"Центральный, Тверская ул., 12, к.2"_cp), ""},
      {2, true, "", "", S(u8"Центральный, Тверская ул., к.5"_cp),
       S(u8"Центральный, Тверская ул., к.5"_cp), ""},
      {3, true, "", "", S(u8"Центральный, Тверская ул., стр.7"_cp),
       S(u8"Центральный, Тверская ул., стр.7"_cp), ""},
      {4, true, "", "", S(u8"Центральный, Тверская ул., влад.9"_cp),
       S(u8"Центральный, Тверская ул., влад.9, стр.3"_cp), ""},
      // The street-more text belongs to the link only when a house follows.
      {5, false, S(u8"Центральный"_cp), S(u8"Тверская ул."_cp),
       S(u8"Центральный, Тверская ул., угол Садовой, 10"_cp),
       S(u8"Центральный, Тверская ул., угол Садовой, 10/2, стр.1, влад.4"_cp), S(u8"во дворе"_cp)},
      {6, false, "", S(u8"Ленинский"_cp), S(u8"Ленинский"_cp), S(u8"Ленинский"_cp), ""},
      {7, true, "", "", S(u8"Центральный, Тверская ул."_cp),
       S(u8"Центральный, Тверская ул., угол Садовой"_cp), ""},
      // The built street is in short form: region 1 is left out.
      {6, true, "x", "y", S(u8"Ленинский"_cp), S(u8"Ленинский"_cp), ""},
      // An address that cannot be read gives the leading parts as they are.
      {99, true, "P", "S", "P, S", "P, S", ""},
      {0, false, "", "S", "S", "S", ""},
  };
  for (const Case& c : cases) {
    // The outputs start with old contents, since AddressText must replace them even when the
    // address cannot be read.
    std::string text = "old", pos = "old";
    int32_t linkLength = -1;
    AddressText(c.rec, c.prefix, text, c.buildStreet, linkLength, pos, c.street);
    EXPECT_EQ(text, c.text) << c.rec;
    EXPECT_EQ(pos, c.pos) << c.rec;
    // Lengths are in bytes, which equal characters here because the strings are in a single-byte
    // code page.
    EXPECT_EQ(linkLength, static_cast<int32_t>(c.link.size())) << c.rec;
    // The text already equals c.text at this point, so this confirms that the expected link is
    // really its leading part and that the length measures the intended span.
    EXPECT_EQ(text.substr(0, c.link.size()), c.link) << c.rec;
  }
}

// The second argument is both input and output: 0 is filled in from the box, and any other value
// is only compared with it.
TEST_F(TextFormatTest, PostBoxText) {
  int32_t postcode = 0;
  EXPECT_EQ(PostBoxText(1, postcode), S(u8"а/я 15"_cp));
  EXPECT_EQ(postcode, 1);  // the box's own post code is taken
  postcode = 1;
  EXPECT_EQ(PostBoxText(1, postcode), S(u8"а/я 15"_cp));
  // Differs from the box's post code record 1, so the box's own code must appear in the text while
  // the caller's value stays.
  postcode = 2;
  EXPECT_EQ(PostBoxText(1, postcode), S(u8"125009, Москва, а/я 15"_cp));
  EXPECT_EQ(postcode, 2);
  postcode = 2;
  // Neither a refused record number nor a missing record may change the caller's post code.
  EXPECT_EQ(PostBoxText(0, postcode), "");
  EXPECT_EQ(PostBoxText(5, postcode), "");
  EXPECT_EQ(postcode, 2);
}

// Each code is checked in both forms. The plain one keeps the tab even for two empty parts,
// whereas an unreadable record gives no tab at all, so the two cases remain distinct there.
TEST_F(TextFormatTest, PhoneCodeText) {
  struct Case {
    int32_t rec;
    std::string display, file;
  } cases[] = {
      {1, "+380(44)", "380\t44"},
      {2, "(812)", "7\t812"},
      {3, "", "7\t095"},
      {4, "+49", "49\t"},
      {5, "", "7\t"},
      {6, "", "\t"},
      {0, "", ""},
      {9, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PhoneCodeText(c.rec, true), c.display) << c.rec;
    EXPECT_EQ(PhoneCodeText(c.rec, false), c.file) << c.rec;
  }
}

// Each pair is formatted for display and in the plain form, which joins the extension with "*".
// "^12" has nothing before the mark, so the extension stands without a separator, and "911^" has
// nothing after it, so no extension appears.
TEST(NumberWithExtensionTest, NumberAndExtensionForms) {
  struct Case {
    int32_t number;
    std::string add, display, file;
  } cases[] = {
      {1234567, "12", S(u8"123-4567 доб.12"_cp), "1234567*12"},
      {1234567, "", "123-4567", "1234567"},
      {12345, "", "12345", "12345"},
      // A number given as text: the part after "^" is the extension.
      {0, "^12", S(u8"доб.12"_cp), "12"},
      {0, "911^3", S(u8"911 доб.3"_cp), "911*3"},
      {0, "8-800-100", "8-800-100", "8-800-100"},
      {0, "911^", "911", "911"},
      {0, "", "", ""},
      // With a numeric number the text is the extension as a whole.
      {1234567, "1^2", S(u8"123-4567 доб.1^2"_cp), "1234567*1^2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberWithExtension(c.number, c.add, true), c.display) << c.number << c.add;
    EXPECT_EQ(NumberWithExtension(c.number, c.add, false), c.file) << c.number << c.add;
  }
}

// Radius 200 is the last to give "рядом"; 201 is already rounded up to 210. The eight directions
// are each used at least once, direction 0 gives nothing, and 9 gives the name without a distance.
// The short station keeps its distance although its name is cut to nothing.
TEST_F(TextFormatTest, StationText) {
  struct Case {
    int32_t rec, radius, direction;
    std::string text;
  } cases[] = {
      {kPushkinskaya, 150, 1, S(u8"Пушкинская (рядом)"_cp)},
      {kPushkinskaya, 200, 4, S(u8"Пушкинская (рядом)"_cp)},
      {kPushkinskaya, 201, 1, S(u8"Пушкинская (210м на С)"_cp)},
      {kPushkinskaya, 342, 2, S(u8"Пушкинская (350м на СВ)"_cp)},
      {kPushkinskaya, 350, 3, S(u8"Пушкинская (350м на В)"_cp)},
      {kPushkinskaya, 1000, 4, S(u8"Пушкинская (1000м на ЮВ)"_cp)},
      {kPushkinskaya, 1000, 5, S(u8"Пушкинская (1000м на Ю)"_cp)},
      {kPushkinskaya, 1000, 6, S(u8"Пушкинская (1000м на ЮЗ)"_cp)},
      {kPushkinskaya, 1000, 7, S(u8"Пушкинская (1000м на З)"_cp)},
      {kPushkinskaya, 65535, 8, S(u8"Пушкинская (65540м на СЗ)"_cp)},
      {kPushkinskaya, 150, 0, ""},
      {kPushkinskaya, 150, 9, S(u8"Пушкинская"_cp)},
      {kShortStation, 150, 1, S(u8" (рядом)"_cp)},
      {99, 150, 1, ""},
      {0, 150, 1, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StationText(c.rec, c.radius, c.direction), c.text)
        << c.rec << " " << c.radius << " " << c.direction;
}

TEST_F(TextFormatTest, MetroListMarksOwnStationsAndListsAGroupOnce) {
  // The firm's stations take group 1 and Chekhovskaya, so the first two address entries are
  // skipped. Smolenskaya is added and takes group 2, which skips the fourth entry, and the fifth
  // has no direction and ends the list.
  EXPECT_EQ(MetroOf(kFirmFull, false),
            S(u8"Пушкинская (рядом)!; Чеховская (400м на В)!; Смоленская (250м на Ю)"_cp));
  // Only the address's stations; the group of the first one is then taken.
  EXPECT_EQ(MetroOf(kFirmFull, true),
            S(u8"Арбатская (300м на СВ); Чеховская (500м на ЮВ); Смоленская (250м на Ю)"_cp));
  // The firm's list ends at its first station without a text, and the
  // stations after it are not taken: Chekhovskaya comes from the address.
  EXPECT_EQ(MetroOf(kFirmStop, false),
            S(u8"Пушкинская (рядом)!; Чеховская (500м на ЮВ); Смоленская (250м на Ю)"_cp));
}

// Reads the two buffers by hand rather than through MetroOf, so that the address buffer holds
// stations that do not belong to the firm.
TEST_F(TextFormatTest, MetroListOfAFirmWithoutAddress) {
  ASSERT_TRUE(Book->dbCompany->Read(kFirmNoAddress));
  ASSERT_TRUE(Book->dbAddress->Read(6));  // an address read before, with stations
  // With addressRec 0 the filled address buffer is ignored.
  EXPECT_EQ(MetroListText(false), S(u8"Чеховская (400м на В)!"_cp));
  // With addressOnly the buffer is used as it stands, whatever the firm's addressRec says.
  EXPECT_EQ(MetroListText(true),
            S(u8"Арбатская (300м на СВ); Чеховская (500м на ЮВ); Смоленская (250м на Ю)"_cp));
}

// Without a context each lookup must end as if the record were missing: outputs such as the street
// ID and type go to 0, and the caller's post code is left alone.
TEST_F(TextFormatTest, NoCurrentBookGivesEmptyTexts) {
  SetCurrentContext(nullptr);
  int32_t id = -1, type = -1, postcode = 3, link = -1;
  EXPECT_EQ(NameText(1), "");
  EXPECT_EQ(RegionText(3, false), "");
  EXPECT_EQ(StreetText(kTverskaya, id, 0, false, true), "");
  EXPECT_EQ(id, 0);
  EXPECT_EQ(DicText(1, type), "");
  EXPECT_EQ(type, 0);
  EXPECT_EQ(PostBoxText(1, postcode), "");
  EXPECT_EQ(postcode, 3);
  EXPECT_EQ(PhoneCodeText(1, true), "");
  EXPECT_EQ(StationText(kPushkinskaya, 150, 1), "");
  EXPECT_EQ(MetroListText(false), "");
  std::string text, pos;
  // buildStreet is set, yet the prefix and street passed in are used because the address cannot be
  // read; "P, S" has length 4.
  AddressText(1, "P", text, true, link, pos, "S");
  EXPECT_EQ(text, "P, S");
  EXPECT_EQ(link, 4);
  EXPECT_EQ(pos, "");
}

}  // namespace
}  // namespace zor

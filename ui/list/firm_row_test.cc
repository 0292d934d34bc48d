#include "ui/list/firm_row.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "directory/current.h"
#include "directory/testing/fixture.h"
#include "platform/cp1251.h"

namespace zor {
namespace {

std::string S(std::string_view text) {
  return std::string(text);
}

// Spans spelled out byte by byte: marker, tag, text, marker.
std::string L(int refId, std::string_view text) {
  return "\x01" + std::string(1, static_cast<char>(refId)) + S(text) + "\x01";
}
std::string C(int colour, std::string_view text) {
  return "\x01" + std::string(1, static_cast<char>(colour | 128)) + S(text) + "\x01";
}
constexpr int kMaroon = 1, kGreen = 2, kNavy = 4, kGray = 7, kRed = 9;

// The fixture book and a few firms for the markers and the information
// groups (records 12 .. 14, IDs 112 .. 114).
void FillRowBook(TvntContext& b) {
  fixture::FillFixtureBook(b);
  TRecordBuilder remarkType(*b.dbDicRemarkType);
  remarkType.Set("ID", 1).Text("Descript", " (|1|)").Store(1);
  remarkType.Set("ID", 2).Text("Descript", " (|1|{2>, |2|})").Store(2);
  remarkType.Set("ID", 3).Text("Descript", "|x|").Store(3);
  TRecordBuilder(*b.dbDicType).Set("ID", 18).Text("name", S(u8"Служебное"_cp)).Store(18);
  TRecordBuilder(*b.dbDic)
      .Set("ID", 6)
      .Text("name", S(u8"Скрытое"_cp))
      .Set("dicTypeRec", 18)
      .Store(6);
  TRecordBuilder(*b.dbName).Set("ID", 11).Text("name", "?").Store(11);
  TRecordBuilder(*b.dbRubric).Set("ID", 13).Text("name", std::string(255, 'Q')).Store(13);

  TRecordBuilder f(*b.dbCompany);
  // 112: head organisation named "?", branches, other rubrics, two links of
  // each kind, information with hidden entries and remarks.
  f.Set("ID", 112).Set("nameRec", 3).Set("UpnameRec", 11).Set("parentID", 999);
  f.Set("RubricRec", 8).Set("infoByte", kInfoMoreRubrics | kInfoBranches);
  f.Text("Url.addr", "a.ru", 1).Set("Url.descriptRec", 3, 1).Text("Url.addr", "b.ru", 2);
  f.Text("Mail.addr", "x@a.ru", 1).Text("Mail.addr", "y@b.ru", 2).Set("Mail.descriptRec", 1, 2);
  int element = 1;
  for (const int dic : {1, 6, 2, 3, 5}) f.Set("Dic", dic, element++);
  struct TRemark {
    int Entry, Type;
    std::string_view Text;
  };
  const TRemark remarks[] = {{2, 99, "x"},
                             {3, 2, u8"днём+"_cp},
                             {4, 2, "10+20"},
                             {5, 3, u8"Весь день"_cp},
                             {1, 1, "late"}};  // behind its entry: never used
  element = 1;
  for (const TRemark& r : remarks) {
    f.Set("DicRemark.dicIndex", r.Entry, element).Set("DicRemark.typeRec", r.Type, element);
    f.Text("DicRemark.remark", r.Text, element++);
  }
  f.Set("TimeDic", 1, 1).Set("TimeDic", 2, 2).Text("remark", "a\x01\x05z");
  f.Store(12);
  // 113: a head organisation without the "<<" link; an advert but no rubric.
  f.Set("ID", 113).Set("nameRec", 5).Set("UpnameRec", 1).Set("parentID", 101);
  f.Set("infoByte", kInfoNoParentLink | kInfoAdvert).Store(13);
  // 114: only a rubric too long for one link span.
  f.Set("ID", 114).Set("RubricRec", 13).Store(14);
  // 116: a post code of its own and a box of another post office.
  f.Set("ID", 116).Set("nameRec", 5).Set("regionRec", 1).Set("streetRec", 12);
  f.Set("addressRec", 1).Set("postcodeRec", 1).Set("postboxRec", 1).Store(16);
}

struct TRow {
  TLoadInfoRet Ret;
  int32_t Fld = -1;
};

class FirmRowTest : public fixture::DirectoryTest {
 protected:
  void SetUp() override {
    DirectoryTest::SetUp();
    fixture::WriteBook(Path("book"), FillRowBook);
    Book = orb::OrbNew<TvntContext>(Path("book"), 0);
    SetCurrentContext(Book.get());
  }
  void TearDown() override {
    SetCurrentContext(nullptr);
    Book.reset();
    DirectoryTest::TearDown();
  }

  static TRow Build(int32_t nRec, bool linksOn, int32_t anchor = 0,
                    const TFirmComments* comments = nullptr) {
    TRow row;
    row.Ret.fill("stale");
    BuildFirmRow(nRec, row.Ret, row.Fld, anchor, linksOn, comments);
    return row;
  }

  orb::OrbPtr<TvntContext> Book;
};

TEST_F(FirmRowTest, EveryFieldOfAFirmWithLinks) {
  const TRow row = Build(1, true);
  const TLoadInfoRet& r = row.Ret;
  EXPECT_EQ(r[0], "");
  EXPECT_EQ(r[1], C(kRed, S(u8"Аптека №1"_cp)) + S(u8"; 101000, Москва, "_cp) +
                      L(24, S(u8"Москва, Тверская, 12"_cp)) + S(u8", офис 5"_cp));
  EXPECT_EQ(r[2], L(31, S(u8"аптеки"_cp)));
  EXPECT_EQ(r[3], C(kGray, S(u8"Пушкинская (рядом)!; Арбатская (350м на СВ)!; "
                             u8"Смоленская (500м на Ю)"_cp)));
  EXPECT_EQ(r[4], C(kGray, S(u8"123-4567 доб.12 - приёмная"_cp)));
  EXPECT_EQ(r[5], C(kGray, S(u8"123-4568 - факс"_cp)));
  EXPECT_EQ(r[6], L(11, "info@apteka1.ru"));
  EXPECT_EQ(r[7], L(1, "www.apteka1.ru") + S(u8" - сайт"_cp));
  EXPECT_EQ(r[8], S(u8"доставка: "_cp) + C(kGray, S(u8"курьером"_cp)) + ".");
  EXPECT_EQ(r[9], S(u8"пн-пт 9-18"_cp));
  EXPECT_EQ(r[10], S(u8"Скидки пенсионерам"_cp));
  EXPECT_EQ(r[11], "");
  EXPECT_EQ(r[12], "stale");  // beyond the twelve fields nothing is touched
  EXPECT_EQ(row.Fld, 0x7FE);

  // The record number is taken from the lowest 24 bits.
  const TRow high = Build((1 << 24) | 1, true);
  EXPECT_EQ(high.Ret[1], r[1]);
  EXPECT_EQ(high.Fld, 0x7FE);
}

TEST_F(FirmRowTest, LinksOnAndOff) {
  // 102: a branch (head organisation 110) with an advert.
  TRow on = Build(2, true);
  EXPECT_EQ(on.Ret[0], C(kMaroon, S(u8"Сеть аптек Здоровье"_cp)));
  EXPECT_EQ(on.Ret[1], L(21, "<<") + " " + C(kRed, S(u8"Аптека Здоровье"_cp)) + "; 119002, " +
                           L(24, S(u8"Москва, Арбат, 14"_cp)) + "/2");
  EXPECT_EQ(on.Ret[2], C(kGreen, S(u8"р"_cp)) + " " + L(31, S(u8"аптеки"_cp)));
  EXPECT_EQ(on.Ret[3], C(kGray, S(u8"Арбатская (350м на СВ)!"_cp)));
  EXPECT_EQ(on.Ret[4], C(kGray, "234-5678"));
  EXPECT_EQ(on.Fld, 0x11F);

  TRow off = Build(2, false);
  EXPECT_EQ(off.Ret[0], on.Ret[0]);
  EXPECT_EQ(off.Ret[1], C(kNavy, "<<") + " " + C(kRed, S(u8"Аптека Здоровье"_cp)) +
                            S(u8"; 119002, Москва, Арбат, 14/2"_cp));
  EXPECT_EQ(off.Ret[2], C(kGreen, S(u8"р"_cp)) + " " + C(kNavy, S(u8"аптеки"_cp)));
  EXPECT_EQ(off.Fld, on.Fld);

  // E-mail and web addresses stay links; the address has no link.
  off = Build(1, false);
  EXPECT_EQ(off.Ret[1], C(kRed, S(u8"Аптека №1"_cp)) +
                            S(u8"; 101000, Москва, Москва, Тверская, 12, офис 5"_cp));
  EXPECT_EQ(off.Ret[6], L(11, "info@apteka1.ru"));
  EXPECT_EQ(off.Ret[7], L(1, "www.apteka1.ru") + S(u8" - сайт"_cp));
  for (const std::string& field : off.Ret) {
    for (size_t i = 0; i + 1 < field.size(); ++i) {
      if (field[i] != '\x01') continue;
      const auto tag = static_cast<uint8_t>(field[i + 1]);
      EXPECT_TRUE(tag >= 128 || (tag >= 1 && tag <= 20))
          << "link " << int(tag) << " with links off";
      i = field.find('\x01', i + 2);
      if (i == std::string::npos) break;
    }
  }
}

TEST_F(FirmRowTest, ParentBranchesAndOtherRubrics) {
  // 112: the head organisation's name is "?": no "<<", but the name shows.
  TRow row = Build(12, true);
  EXPECT_EQ(row.Ret[0], C(kMaroon, "?"));
  EXPECT_EQ(row.Ret[1], C(kRed, S(u8"Медтехника"_cp)) + " " + L(22, ">>"));
  EXPECT_EQ(row.Ret[2], L(31, S(u8"медицинская техника"_cp)) + " " + L(23, "..."));
  // The anchor firm (whose rubrics are shown) gets no "...".
  EXPECT_EQ(Build(12, true, 112).Ret[2], L(31, S(u8"медицинская техника"_cp)));
  EXPECT_EQ(Build(12, true, 101).Ret[2], row.Ret[2]);
  row = Build(12, false);
  EXPECT_EQ(row.Ret[1], C(kRed, S(u8"Медтехника"_cp)) + " " + C(kNavy, ">>"));
  EXPECT_EQ(row.Ret[2], C(kNavy, S(u8"медицинская техника"_cp)) + " " + C(kNavy, "..."));

  // 113: bit 0x10 hides "<<"; an advert without a rubric leaves field 2 empty.
  row = Build(13, true);
  EXPECT_EQ(row.Ret[0], C(kMaroon, S(u8"Аптека №1"_cp)));
  EXPECT_EQ(row.Ret[1], C(kRed, S(u8"Гастроном"_cp)));
  EXPECT_EQ(row.Ret[2], "");
  EXPECT_EQ(row.Fld, 0x3);
}

TEST_F(FirmRowTest, InformationGroupsAndRemarkTemplates) {
  // 112: entries Курьером, (hidden type 18), Почтой, Наличными, Бесплатная;
  // the remark of the hidden entry has an unreadable type, one template is
  // broken (the raw values in brackets), the last remark comes too late.
  const TRow row = Build(12, true);
  EXPECT_EQ(row.Ret[8], S(u8"доставка: "_cp) + C(kGray, S(u8"курьером, почтой (днём)"_cp)) +
                            S(u8"; оплата: "_cp) + C(kGray, S(u8"наличными (10, 20)"_cp)) +
                            S(u8"; парковка: "_cp) + C(kGray, S(u8"бесплатная [весь день]"_cp)) +
                            ".");
  // 102: the remark on entry 2 expands its type's template.
  EXPECT_EQ(Build(2, true).Ret[8], S(u8"доставка: "_cp) + C(kGray, S(u8"почтой"_cp)) +
                                       S(u8"; парковка: "_cp) +
                                       C(kGray, S(u8"бесплатная (по будням)"_cp)) + ".");
  // 103: two groups; 104: no entries, no field.
  EXPECT_EQ(Build(3, true).Ret[8], S(u8"доставка: "_cp) + C(kGray, S(u8"курьером"_cp)) +
                                       S(u8"; оплата: "_cp) + C(kGray, S(u8"картой"_cp)) + ".");
  const TRow none = Build(4, true);
  EXPECT_EQ(none.Ret[8], "");
  EXPECT_EQ(none.Fld & 0x100, 0);
}

TEST_F(FirmRowTest, AddressPhonesLinksAndTimes) {
  // 105: no post code of its own: the box's post code goes in front.
  TRow row = Build(5, true);
  EXPECT_EQ(row.Ret[1], C(kRed, S(u8"Гастроном"_cp)) + "; 125009, " +
                            L(24, S(u8"Мытищи, Ленина, стр.3"_cp)) + S(u8"; а/я 15"_cp));
  EXPECT_EQ(row.Ret[4], C(kGray, "+380(44) 456-7890"));
  // 116: the firm's post code in front, the box's own one before the box.
  row = Build(16, true);
  EXPECT_EQ(row.Ret[1], C(kRed, S(u8"Гастроном"_cp)) + S(u8"; 101000, Москва, "_cp) +
                            L(24, S(u8"Москва, Тверская, 12"_cp)) + S(u8"; 125009, а/я 15"_cp));
  // 104: telephones and faxes split by their type, with the town code.
  row = Build(4, true);
  EXPECT_EQ(row.Ret[1], C(kRed, S(u8"Городская больница"_cp)) + "; 119002, " +
                            L(24, S(u8"Химки, Центральная, 7"_cp)) + S(u8", к.2"_cp));
  EXPECT_EQ(row.Ret[4], C(kGray, "(812) 345-6789"));
  EXPECT_EQ(row.Ret[5], C(kGray, "(812) 345678"));
  // 108: the address position follows the house.
  row = Build(8, true);
  EXPECT_EQ(row.Ret[1], C(kRed, S(u8"Ремонт обуви"_cp)) + S(u8"; 101000, Москва, "_cp) +
                            L(24, S(u8"Зеленоград, Малый Ленинградский, 14"_cp)) +
                            S(u8", влад.3, вход со двора"_cp));
  // 112: links numbered per address, descriptions after " - ", two times,
  // and a marker byte in the free remark cannot open a span.
  row = Build(12, true);
  EXPECT_EQ(row.Ret[6], L(11, "x@a.ru") + ", " + L(12, "y@b.ru") + S(u8" - приёмная"_cp));
  EXPECT_EQ(row.Ret[7], L(1, "a.ru") + S(u8" - сайт, "_cp) + L(2, "b.ru"));
  EXPECT_EQ(row.Ret[9], S(u8"пн-пт 9-18, круглосуточно"_cp));
  EXPECT_EQ(row.Ret[10], "a \x05z");
  EXPECT_EQ(row.Ret[3], "");
  EXPECT_EQ(row.Fld, 0x7C7);
  // 114: a rubric longer than one link span stays whole, in two spans.
  row = Build(14, true);
  const std::string lower = LowerCp1251(std::string(255, 'Q'));
  EXPECT_EQ(row.Ret[2], L(31, lower.substr(0, 252)) + L(31, lower.substr(252)));
  EXPECT_EQ(row.Fld, 0x4);
}

class TFakeComments : public TFirmComments {
 public:
  bool IsCommented(int32_t nRec) const override {
    Asked.push_back(nRec);
    return Commented.count(nRec) != 0;
  }
  std::string CommentOf(int32_t firmId) const override {
    const auto it = Texts.find(firmId);
    return it == Texts.end() ? "" : it->second;
  }
  std::set<int32_t> Commented;
  std::map<int32_t, std::string> Texts;
  mutable std::vector<int32_t> Asked;
};

TEST_F(FirmRowTest, CommentOfTheUser) {
  TFakeComments comments;
  comments.Commented = {1, 2};
  comments.Texts = {{101, S(u8"мой \x01 отзыв"_cp)}, {102, ""}, {103, "not commented"}};
  TRow row = Build((5 << 24) | 1, true, 0, &comments);
  EXPECT_EQ(row.Ret[11], C(kMaroon, S(u8"мой   отзыв"_cp)));
  EXPECT_EQ(row.Fld, 0xFFE);
  EXPECT_EQ(comments.Asked, std::vector<int32_t>{1});
  EXPECT_EQ(Build(2, true, 0, &comments).Ret[11], "");  // an empty comment
  EXPECT_EQ(Build(3, true, 0, &comments).Ret[11], "");  // not among the commented firms
  EXPECT_EQ(Build(1, true).Ret[11], "");                // no comment file
}

TEST_F(FirmRowTest, RecordsThatCannotBeReadGiveNoFields) {
  for (const int32_t nRec : {0, -1, 15, 999, 1 << 24}) {
    SCOPED_TRACE(nRec);
    const TRow row = Build(nRec, true);
    EXPECT_EQ(row.Fld, 0);
    for (int i = 0; i < kFirmFieldCount; ++i) EXPECT_EQ(row.Ret[static_cast<size_t>(i)], "");
  }
  SetCurrentContext(nullptr);
  EXPECT_EQ(Build(1, true).Fld, 0);
}

}  // namespace
}  // namespace zor

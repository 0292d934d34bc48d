/*
 * Draws the contact data of one sample firm from random tables and turns telephone entries into
 * display text. The constructor prepares what the firms share: exchanges per city cell, post boxes
 * per post code and the Latin city name. Make then runs on its own generator, seeded from the
 * firm's ID, and leaves the shared tables unchanged. Its draws come from one stream, so adding,
 * removing or reordering a draw changes the details that follow it. Later steps also build on
 * earlier ones: the fax on the telephones, the mail on the web domain, the remarks on the finished
 * Dic list.
 */
#include "tools/sample/firms_details.h"

#include <algorithm>

#include "platform/cp1251.h"
#include "tools/sample/firm_names.h"
#include "tools/sample/random.h"
#include "tools/sample/rubrics.h"

namespace zor::sample {

namespace {

// The constructor sizes FExchanges from these two values and Make computes its index from them, so
// both must use the same ones: 8 * 8 * 4 = 256 exchanges.
constexpr int32_t kGrid = 8;
constexpr int32_t kExchangesPerCell = 4;

constexpr const char* kFreeMail[] = {"mail.ru",   "yandex.ru",  "rambler.ru", "aport.ru",
                                     "online.ru", "mtu-net.ru", "hotbox.ru",  "list.ru"};
constexpr const char* kMailUsers[] = {"info", "mail", "office", "post", "secretary"};

struct TSecondMail {
  const char* User;
  const char* Descript;
};
constexpr TSecondMail kSecondMails[] = {
    {"sales", "отдел продаж"}, {"buh", "бухгалтерия"}, {"hr", "для резюме"}, {"zakaz", "заказы"}};

// The list must not be empty, because the index is drawn below its size. The result refers into
// the list.
const std::string& PickOf(TRandom& random, const std::vector<std::string>& items) {
  return items[static_cast<size_t>(random.Below(static_cast<int64_t>(items.size())))];
}

template <typename T, size_t N>
const T& PickOf(TRandom& random, const T (&items)[N]) {
  return items[static_cast<size_t>(random.Below(static_cast<int64_t>(N)))];
}

// Takes the first entry that matches both use and name; without a match it gives 0, the same value
// an entry without a description has.
uint16_t DescriptNamed(const TDictionaries& d, TDescriptUse use, const char* name) {
  for (const TDescript& descript : d.Descripts)
    if (descript.Use == use && descript.Name == name) return descript.Id;
  return 0;
}

// Make puts the result into Dic and later indexes Values with the ID minus 1, so the names it asks
// for must exist in the dictionary.
uint16_t ValueNamed(const TDictionaries& d, uint8_t kind, const char* name) {
  for (const TInfoValue& value : d.Values)
    if (value.Kind == kind && value.Name == name) return value.Id;
  return 0;
}

std::string LowerUtf8(const std::string& utf8) {
  return Cp1251ToUtf8(LowerCp1251(Utf8ToCp1251(utf8)));
}

// The first digit is 2 to 9: for three digits low grows to 200 and the range is 200 to 999.
int64_t NumberOfDigits(TRandom& random, int32_t digits) {
  int64_t low = 2;
  for (int32_t i = 1; i < digits; ++i) low *= 10;
  return random.Between(low, low * 5 - 1);
}

bool HasStyle(const TRubricDef& rubric, char kind) {
  for (const TNameStyle& style : rubric.Styles)
    if (style.Kind == kind) return true;
  return false;
}

// The letter of TDescript::Places for the firms of a group.
char PlaceLetter(const TRubricGroup& group) {
  // The group names are tested before the placement, so these groups get their own letter wherever
  // they are placed.
  if (group.Name == "Общественное питание") return 'F';
  if (group.Name == "Туризм и гостиницы") return 'H';
  if (group.Name == "Лечебные учреждения" || group.Name == "Медицинские услуги") return 'M';
  switch (group.Place) {
    case TPlacement::kRetail:
      return 'R';
    case TPlacement::kPublic:
      return 'P';
    case TPlacement::kIndustry:
      return 'I';
    default:
      return 'O';
  }
}

}  // namespace

// The city and the dictionaries are kept by reference and must outlive the maker. The firm seed
// and the exchanges come from differently named forks of the same seed.
TDetailMaker::TDetailMaker(const TCity& city, const TDictionaries& dictionaries, uint64_t seed)
    : FCity(city), FDictionaries(dictionaries), FSeed(TRandom(seed).Fork("books.firm").Next()) {
  FCityLatin = LatinHandle(city.Name);
  // Local exchanges: the first three digits of the numbers in a part of the
  // city, never starting with 0, 1 or 8.
  TRandom random = TRandom(seed).Fork("books.exchanges");
  // The exchanges lie in runs of four per cell: cell 9 owns indexes 36 to 39. Nothing keeps two
  // cells from drawing the same exchange.
  for (int32_t i = 0; i < kGrid * kGrid * kExchangesPerCell; ++i) {
    int32_t exchange = static_cast<int32_t>(random.Between(200, 899));
    // Moves the 800s up to the 900s: 850 becomes 950, while 799 stays.
    if (exchange >= 800) exchange += 100;
    FExchanges.push_back(exchange);
  }
  // Post code n has its boxes at index n - 1. A box with no valid post code is left out here, but
  // Make can still draw it from the city's whole list.
  FBoxes.resize(city.Postcodes.size());
  for (const TPostBox& box : city.PostBoxes)
    if (box.Postcode > 0 && box.Postcode <= FBoxes.size())
      FBoxes[box.Postcode - 1].push_back(box.Id);
}

void TDetailMaker::Make(const TPoolFirm& firm, const std::string& name, TFirmDetails& out) const {
  const TRubricCatalogue& catalogue = RubricCatalogue();
  const TDictionaries& d = FDictionaries;
  // The multiplier is odd, so the product modulo 2^64 differs for different IDs, and so does the
  // seed after the XOR.
  TRandom random(FSeed ^ (static_cast<uint64_t>(firm.Id) * 0x9E3779B97F4A7C15ull));
  // The firm must have at least one rubric; the first one decides the group and placement used
  // throughout.
  const TRubricDef& rubric = catalogue.Rubric(firm.Rubrics[0]);
  const TRubricGroup& group = catalogue.Group(rubric.Group);
  const TPlacement place = group.Place;
  const TAddress* address = firm.Address > 0 && firm.Address <= FCity.Addresses.size()
                                ? &FCity.Addresses[firm.Address - 1]
                                : nullptr;
  // Clears what an earlier firm left in a reused object, since the lists below are only appended
  // to.
  out = TFirmDetails();

  // Telephones: numbers of the local exchange, close to each other.
  int32_t cell = static_cast<int32_t>(random.Below(kGrid * kGrid));
  // A known address replaces the drawn cell, so firms close together share a set of exchanges.
  // Column 4 and row 2 give cell 20, with exchanges 80 to 83.
  if (address != nullptr) {
    // The clamp keeps a point on the far edge, which would give 8, in the last column, 7.
    const int32_t cx = std::clamp(address->At.x * kGrid / kCitySize, 0, kGrid - 1);
    const int32_t cy = std::clamp(address->At.y * kGrid / kCitySize, 0, kGrid - 1);
    cell = cy * kGrid + cx;
  }
  const int32_t exchange =
      FExchanges[static_cast<size_t>(cell * kExchangesPerCell + random.Below(kExchangesPerCell))];
  const int64_t base = random.Below(10000);
  // Indexed by placement, so the entries follow the order of TPlacement. An entry of 2 allows one
  // to three telephones. There is at least one in each case, which the fax below relies on.
  static constexpr int kPhones[] = {1, 2, 2, 2};
  const int64_t phones = random.Between(1, kPhones[static_cast<size_t>(place)] + 1) +
                         (place == TPlacement::kOffice && random.Percent(15) ? 1 : 0);
  const char letter = PlaceLetter(group);
  const std::vector<uint16_t> phoneDescripts = d.DescriptsOf(TDescriptUse::kPhone, letter);
  int64_t step = 0;
  for (int64_t i = 0; i < phones; ++i) {
    TPhoneEntry phone;
    // The last four digits wrap without touching the exchange: exchange 234, base 9998 and step 5
    // give 2340003.
    const int64_t number = exchange * 10000LL + (base + step) % 10000;
    // The step only grows, so the firm's local numbers differ. After the loop it is already past
    // the last telephone, and the fax continues from there.
    step += random.Between(1, 7);
    phone.Number = number;
    if (i == 0 && random.Percent(4)) {
      // The number as text with an extension after "^".
      phone.Number = 0;
      phone.Text = std::to_string(number) + "^" + std::to_string(random.Between(1, 999));
    } else if (random.Percent(3)) {
      // Here Number stays set, so the text is the extension alone.
      phone.Text = std::to_string(random.Between(1, 99));
    }
    // With several telephones the second chance applies when the first fails: 40 percent plus 8
    // percent of the other 60, about 45 in all.
    if ((phones > 1 && random.Percent(40)) || random.Percent(8))
      phone.Descript = random.Pick(phoneDescripts);
    out.Phones.push_back(phone);
  }
  // The rfind from position 0 is a test for the prefix.
  const bool small = HasStyle(rubric, 'p') || name.rfind("ИП ", 0) == 0;
  if ((small || place == TPlacement::kRetail) && random.Percent(small ? 30 : 5)) {
    TPhoneEntry mobile;
    mobile.Code = random.Pick(d.CodesOf(TCodeKind::kMobile));
    // Seven digits without a leading zero, the length that DisplayText splits with a hyphen.
    mobile.Number = random.Between(1000000, 9999999);
    out.Phones.push_back(mobile);
  }
  if (random.Percent(1)) {
    TPhoneEntry federal;
    federal.Code = random.Pick(d.CodesOf(TCodeKind::kFederal));
    federal.Number = random.Between(2000000, 9999999);
    out.Phones.push_back(federal);
  }
  if (place != TPlacement::kPublic && random.Percent(1)) {
    TPhoneEntry free;
    free.Code = random.Pick(d.CodesOf(TCodeKind::kTollFree));
    free.Number = random.Between(1000000, 9999999);
    free.Descript = DescriptNamed(d, TDescriptUse::kPhone, "горячая линия");
    out.Phones.push_back(free);
  }
  const bool foreign = rubric.Name == "Представительства иностранных компаний" ||
                       rubric.Name == "Консульства" || rubric.Name == "Международные организации";
  if ((foreign && random.Percent(60)) ||
      ((place == TPlacement::kOffice || place == TPlacement::kIndustry) && random.Percent(3))) {
    TPhoneEntry other;
    // A foreign firm that misses the 60 percent can still get here through the 3 percent, and its
    // code is foreign in that case too.
    other.Code = random.Pick(d.CodesOf(foreign ? TCodeKind::kForeign : TCodeKind::kTown));
    // The code must be drawn first, because its Digits set the length of the number.
    other.Number = NumberOfDigits(random, d.Codes[other.Code - 1].Digits);
    out.Phones.push_back(other);
  }
  static constexpr int kFax[] = {12, 35, 25, 35};
  if (random.Percent(kFax[static_cast<size_t>(place)])) {
    TPhoneEntry fax;
    fax.Type = 2;
    // This reference points into out.Phones, so it may be used only until the fax is appended,
    // which can move the entries.
    const TPhoneEntry& first = out.Phones.front();
    // A first telephone kept as text has Number 0 and nothing to share, so the fax then gets its
    // own number.
    if (first.Number != 0 && random.Percent(50)) {
      fax.Number = first.Number;
      fax.Descript = DescriptNamed(d, TDescriptUse::kFax, "тел./факс");
    } else {
      // Starting beyond the last telephone keeps the fax apart from the local numbers: the offset
      // stays far below 10000, so it cannot wrap round to them.
      fax.Number = exchange * 10000LL + (base + step + random.Between(1, 20)) % 10000;
      if (random.Percent(3)) {
        // The text must be built before Number is set to 0.
        fax.Text = std::to_string(fax.Number) + "^" + std::to_string(random.Between(1, 9));
        fax.Number = 0;
      }
      if (random.Percent(30)) fax.Descript = random.Pick(d.DescriptsOf(TDescriptUse::kFax, letter));
    }
    out.Phones.push_back(fax);
  }

  // Web and mail.
  const std::string handle = LatinHandle(name);
  // Stays empty unless the firm gets a domain of its own; the second web address and mail at the
  // domain depend on it.
  std::string domain;
  static constexpr int kWeb[] = {14, 28, 8, 25};
  if (random.Percent(kWeb[static_cast<size_t>(place)])) {
    TLinkEntry url;
    const int form = static_cast<int>(random.Below(100));
    if (form < 62) {
      domain = handle + ".ru";
      url.Addr = "www." + domain;
    } else if (form < 72) {
      domain = handle + ".ru";
      url.Addr = domain;
    } else if (form < 80) {
      domain = handle + ".com";
      url.Addr = "www." + domain;
    } else if (form < 90) {
      // The domain is left empty here, so the firm's mail goes to one of the free services.
      url.Addr = handle + ".narod.ru";
    } else if (form < 96) {
      domain = handle + "-" + FCityLatin + ".ru";
      url.Addr = "www." + domain;
    } else {
      domain = handle + ".ru";
      url.Addr = "www." + domain + (place == TPlacement::kRetail ? "/shop" : "/index.html");
    }
    if (random.Percent(15)) url.Descript = random.Pick(d.DescriptsOf(TDescriptUse::kWeb, letter));
    if (url.Addr.size() <= 60) out.Urls.push_back(url);
    if (domain.size() > 50) domain.clear();
    if (!domain.empty() && random.Percent(7)) {
      TLinkEntry second;
      // The domain ends in ".ru" or ".com" here, so the other case is a ".com" domain, which gets
      // a shop.
      const bool english = domain.ends_with(".ru");
      second.Addr = english ? "www." + handle + ".com" : "shop." + domain;
      second.Descript =
          DescriptNamed(d, TDescriptUse::kWeb, english ? "английская версия" : "интернет-магазин");
      if (second.Addr.size() <= 60) out.Urls.push_back(second);
    }
  }
  static constexpr int kMail[] = {20, 40, 22, 35};
  if (random.Percent(kMail[static_cast<size_t>(place)])) {
    TLinkEntry mail;
    if (!domain.empty() && random.Percent(85)) {
      mail.Addr = std::string(PickOf(random, kMailUsers)) + "@" + domain;
    } else {
      std::string user = handle.substr(0, 30);
      if (random.Percent(20)) user += std::to_string(random.Between(1, 99));
      mail.Addr = user + "@" + PickOf(random, kFreeMail);
    }
    if (random.Percent(8)) mail.Descript = random.Pick(d.DescriptsOf(TDescriptUse::kMail, letter));
    out.Mails.push_back(mail);
    if (!domain.empty() && random.Percent(15)) {
      const TSecondMail& second = PickOf(random, kSecondMails);
      out.Mails.push_back({std::string(second.User) + "@" + domain,
                           DescriptNamed(d, TDescriptUse::kMail, second.Descript)});
    }
  }

  // Additional information of the kinds the group's firms list.
  if (!group.InfoKinds.empty() && random.Percent(place == TPlacement::kPublic ? 35 : 45)) {
    // A copy, because each kind drawn is erased so that it cannot come up twice, and the catalogue
    // must stay as it is.
    std::vector<uint8_t> kinds = group.InfoKinds;
    const int64_t count =
        random.Between(1, std::min<int64_t>(3, static_cast<int64_t>(kinds.size())));
    for (int64_t k = 0; k < count; ++k) {
      const size_t at = static_cast<size_t>(random.Below(static_cast<int64_t>(kinds.size())));
      const uint8_t kind = kinds[at];
      kinds.erase(kinds.begin() + static_cast<std::ptrdiff_t>(at));
      std::vector<uint16_t> values = d.ValuesOf(kind);
      // A kind without values still uses up its turn, so fewer kinds than count may appear.
      if (values.empty()) continue;
      int64_t take = kind == 3 ? random.Between(2, 5) : kind == 20 ? 1 : random.Between(1, 3);
      // Stops early when the kind has fewer values than asked for; erasing the drawn value
      // prevents repeats.
      for (; take > 0 && !values.empty(); --take) {
        const size_t v = static_cast<size_t>(random.Below(static_cast<int64_t>(values.size())));
        out.Dic.push_back(values[v]);
        values.erase(values.begin() + static_cast<std::ptrdiff_t>(v));
      }
    }
  }
  // Of the firms that get this mark, 80 * 60 percent = 48 percent are state, 32 municipal and 20
  // private.
  if (place == TPlacement::kPublic && random.Percent(25))
    out.Dic.push_back(ValueNamed(d, 20,
                                 random.Percent(80)
                                     ? (random.Percent(60) ? "государственная" : "муниципальная")
                                     : "частная"));

  // Opening hours; round-the-clock and no days off are searchable marks too.
  static constexpr int kTimes[] = {70, 50, 60, 35};
  TSchedule schedule = place == TPlacement::kRetail   ? TSchedule::kShop
                       : place == TPlacement::kPublic ? TSchedule::kPublic
                                                      : TSchedule::kOffice;
  // These group names override the schedule chosen by placement.
  if (group.Name == "Общественное питание") schedule = TSchedule::kFood;
  if (group.Name == "Культура и искусство") schedule = TSchedule::kMuseum;
  // A round-the-clock firm skips the other branch and so gets no second entry of hours.
  if (place != TPlacement::kOffice && random.Percent(3)) {
    out.Times.push_back(random.Pick(d.TimesOf(TSchedule::kNonstop)));
    out.Dic.push_back(ValueNamed(d, kHiddenInfoKind, "круглосуточно"));
  } else if (random.Percent(kTimes[static_cast<size_t>(place)])) {
    out.Times.push_back(random.Pick(d.TimesOf(schedule)));
    if (random.Percent(30)) {
      const uint16_t extra = random.Pick(d.TimesOf(TSchedule::kExtra));
      out.Times.push_back(extra);
      if (d.Times[extra - 1].Text == "без выходных")
        out.Dic.push_back(ValueNamed(d, kHiddenInfoKind, "без выходных"));
    }
  }
  if (random.Percent(1))
    out.Dic.push_back(ValueNamed(d, kHiddenInfoKind, "работа в праздничные дни"));
  // Entries of one kind stay together (values are numbered by kind).
  std::sort(out.Dic.begin(), out.Dic.end());
  // A value can arrive twice, as when a group lists kind 20 and the public mark above repeats the
  // value drawn. The removal needs the sorted order and must precede the remarks, whose Index
  // counts positions in the final list.
  out.Dic.erase(std::unique(out.Dic.begin(), out.Dic.end()), out.Dic.end());
  for (size_t i = 0; i < out.Dic.size(); ++i) {
    const TInfoValue& value = d.Values[out.Dic[i] - 1];
    if (value.RemarkType == 0 || value.Remarks.empty() || !random.Percent(45)) continue;
    out.DicRemarks.push_back(
        {static_cast<uint8_t>(i + 1), value.RemarkType, PickOf(random, value.Remarks)});
  }

  // Office, floor or entrance; a post-office box, mostly at the firm's own
  // post office.
  if (address != nullptr && address->More != 0 && address->More <= FCity.AddressMores.size() &&
      random.Percent(50))
    out.AddressMore = address->More;
  if (place != TPlacement::kRetail && !FCity.PostBoxes.empty() && random.Percent(3)) {
    // Without an address the post code is 0, which leads to a box from the whole city, as do a
    // post code without boxes and the remaining 30 percent.
    const uint32_t postcode = address != nullptr ? address->Postcode : 0;
    if (postcode > 0 && postcode <= FBoxes.size() && !FBoxes[postcode - 1].empty() &&
        random.Percent(70))
      out.PostBox = random.Pick(FBoxes[postcode - 1]);
    else
      out.PostBox = random.Pick(FCity.PostBoxes).Id;
  }

  if (address != nullptr && !address->Metro.empty() && random.Percent(15)) {
    // Takes the first one or two stations of the address, never more than it has.
    const size_t count = std::min<size_t>(address->Metro.size(), random.Percent(30) ? 2 : 1);
    for (size_t i = 0; i < count; ++i) out.Metro.push_back(address->Metro[i]);
  }
  if (random.Percent(4)) out.Remark = PickOf(random, d.FreeRemarks);
  if (random.Percent(6)) out.KeyWords = LowerUtf8(rubric.Name) + ", " + LowerUtf8(group.Name);
  out.LastUpdate = static_cast<int32_t>(random.Between(1000, 1500));
}

// Joins the code, the number and the extension, leaving out empty parts. A Code outside the
// dictionary simply gives no prefix.
std::string TDetailMaker::DisplayText(const TPhoneEntry& phone) const {
  std::string code;
  if (phone.Code > 0 && phone.Code <= FDictionaries.Codes.size()) {
    const TPhoneCode& c = FDictionaries.Codes[phone.Code - 1];
    // Country "7" is not shown, and its town "095" is dropped as well: "7" with "812" gives
    // "(812)", "49" with "30" gives "+49(30)".
    if (!c.Country.empty() && c.Country != "7") code = "+" + c.Country;
    if (!c.Town.empty() && !(c.Country == "7" && c.Town == "095")) code += "(" + c.Town + ")";
  }
  std::string number, extension;
  if (phone.Number != 0) {
    number = std::to_string(phone.Number);
    // Other lengths stay unbroken: 2340003 becomes "234-0003", a five-digit number is shown as it
    // is.
    if (number.size() == 7) number.insert(3, "-");
    extension = phone.Text;
  } else {
    const size_t caret = phone.Text.find('^');
    // Without a caret the position is npos and the whole text is the number. "2340012^15" gives
    // number "2340012", with no hyphen added, and extension "15".
    number = phone.Text.substr(0, caret);
    if (caret != std::string::npos) extension = phone.Text.substr(caret + 1);
  }
  // The leading space is needed only after a number.
  if (!extension.empty()) number += (number.empty() ? "доб." : " доб.") + extension;
  return code.empty() ? number : code + " " + number;
}

}  // namespace zor::sample

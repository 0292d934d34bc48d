/*
 * Plans the photo album of a generated city and paints the pictures as JPEG files. PlanPhotos
 * picks well-spaced addresses, gives the best placed ones a landmark and the rest an ordinary
 * building, adds a few panoramas and numbers the sorted records. WritePhoto then turns one picture
 * of a record into an image through TScene, which paints from the sky forward to the cars. A
 * record carries what the painting needs: its kind, sign, storeys and the Look number that seeds
 * the random streams. Results depend on the order in which random numbers are drawn, so an added
 * or moved draw changes what follows it for the same seed.
 */
#include "tools/sample/photos.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string_view>

#include "tools/sample/random.h"

namespace zor::sample {

namespace {

// ---------------------------------------------------------------------------
// The plan

constexpr size_t kPlannedPhotos = 420;  // records at addresses, when the city has them
constexpr int64_t kMinSpacing = 60;     // metres between two photographed buildings
constexpr size_t kMaxNameChars = 127;   // dbFoto.Name slot less its length byte

// One row of the landmark table. Kind selects the drawing routine and not the real use of the
// place, which is why the circus shares the theatre's facade.
struct TLandmark {
  std::string_view Name;
  TBuildingKind Kind;
  bool Signed = true;  // the name is written over the entrance
};

// The order of rows carries no meaning, because PlanPhotos shuffles indices into this table. The
// number of rows does matter: it decides how many of the chosen addresses become landmarks and how
// many draws the shuffle takes, so adding a row changes the whole plan for a given seed.
constexpr TLandmark kLandmarks[] = {
    {"Театр оперы и балета", TBuildingKind::kTheatre},
    {"Драматический театр им. А. П. Чехова", TBuildingKind::kTheatre},
    {"Театр юного зрителя", TBuildingKind::kTheatre},
    {"Театр кукол «Теремок»", TBuildingKind::kMansion},
    {"Театр оперетты", TBuildingKind::kTheatre},
    {"Филармония", TBuildingKind::kTheatre},
    {"Консерватория им. П. И. Чайковского", TBuildingKind::kMansion},
    {"Цирк", TBuildingKind::kTheatre},
    {"Дворец культуры «Металлург»", TBuildingKind::kTheatre},
    {"Дворец культуры железнодорожников", TBuildingKind::kTheatre},
    {"Дом культуры «Строитель»", TBuildingKind::kMansion},
    {"Краеведческий музей", TBuildingKind::kMansion},
    {"Музей изобразительных искусств", TBuildingKind::kTheatre},
    {"Музей истории города", TBuildingKind::kMansion},
    {"Дом-музей М. Ю. Лермонтова", TBuildingKind::kMansion},
    {"Городская дума", TBuildingKind::kMansion},
    {"Мэрия", TBuildingKind::kHighRise},
    {"Дом Советов", TBuildingKind::kHighRise, false},
    {"Главпочтамт", TBuildingKind::kMansion},
    {"Центральный телеграф", TBuildingKind::kHighRise},
    {"Центральная городская библиотека им. А. С. Пушкина", TBuildingKind::kTheatre},
    {"Дом учёных", TBuildingKind::kMansion},
    {"Дом офицеров", TBuildingKind::kMansion},
    {"Дом журналиста", TBuildingKind::kMansion},
    {"Особняк купца Кузнецова", TBuildingKind::kMansion, false},
    {"Усадьба Ганшиных", TBuildingKind::kMansion, false},
    {"Доходный дом Лаврова", TBuildingKind::kMansion, false},
    {"Здание Государственного банка", TBuildingKind::kTheatre},
    {"Гимназия № 1", TBuildingKind::kMansion},
    {"Государственный университет", TBuildingKind::kHighRise},
    {"Медицинская академия", TBuildingKind::kApartment},
    {"Педагогический университет", TBuildingKind::kMansion},
    {"Политехнический институт", TBuildingKind::kApartment},
    {"Гостиница «Северная»", TBuildingKind::kHighRise},
    {"Гостиница «Заря»", TBuildingKind::kApartment},
    {"Гостиница «Турист»", TBuildingKind::kHighRise},
    {"Гостиница «Космос»", TBuildingKind::kHighRise},
    {"Гостиница «Октябрьская»", TBuildingKind::kMansion},
    {"Гостиница «Центральная»", TBuildingKind::kMansion},
    {"Гостиница «Волна»", TBuildingKind::kApartment},
    {"Высотный дом на площади", TBuildingKind::kHighRise, false},
    {"Бизнес-центр «Меридиан»", TBuildingKind::kOffice},
    {"Бизнес-центр «Атриум»", TBuildingKind::kOffice},
    {"Бизнес-центр «Северная башня»", TBuildingKind::kOffice},
    {"Торговый центр «Галерея»", TBuildingKind::kOffice},
    {"Торговый центр «Радуга»", TBuildingKind::kOffice},
    {"Центральный универмаг", TBuildingKind::kMansion},
    {"Торговый дом «Пассаж»", TBuildingKind::kMansion},
    {"Центральный рынок", TBuildingKind::kOffice},
    {"Банк «Северный кредит»", TBuildingKind::kOffice},
    {"Кинотеатр «Октябрь»", TBuildingKind::kOffice},
    {"Кинотеатр «Родина»", TBuildingKind::kTheatre},
    {"Кинотеатр «Победа»", TBuildingKind::kMansion},
    {"Кинотеатр «Аврора»", TBuildingKind::kOffice},
    {"Дворец спорта «Юбилейный»", TBuildingKind::kOffice},
    {"Стадион «Динамо»", TBuildingKind::kTheatre},
    {"Плавательный бассейн «Нептун»", TBuildingKind::kOffice},
    {"Речной вокзал", TBuildingKind::kHighRise},
    {"Железнодорожный вокзал", TBuildingKind::kTheatre},
    {"Автовокзал", TBuildingKind::kOffice},
    {"Храм Святой Троицы", TBuildingKind::kChurch},
    {"Церковь Николая Чудотворца", TBuildingKind::kChurch},
    {"Собор Успения Пресвятой Богородицы", TBuildingKind::kChurch},
    {"Храм Покрова Пресвятой Богородицы", TBuildingKind::kChurch},
    {"Церковь Иоанна Предтечи", TBuildingKind::kChurch},
    {"Храм Архангела Михаила", TBuildingKind::kChurch},
    {"Церковь Воскресения Христова", TBuildingKind::kChurch},
    {"Храм Святого Георгия Победоносца", TBuildingKind::kChurch},
    {"Церковь Ильи Пророка", TBuildingKind::kChurch},
    {"Часовня Александра Невского", TBuildingKind::kChurch},
    {"Областная клиническая больница", TBuildingKind::kApartment},
    {"Родильный дом № 1", TBuildingKind::kApartment},
    {"Городской дворец бракосочетаний", TBuildingKind::kMansion},
    {"Дом книги", TBuildingKind::kHighRise},
    {"Детский мир", TBuildingKind::kOffice},
};

// These records are added after the addressed ones and have no address of their own. A full plan
// therefore holds 420 + 3 = 423 records.
constexpr std::string_view kPanoramas[] = {
    "Панорама города",
    "Вид на реку с моста",
    "Старый город с высоты",
};

// Counts characters by skipping UTF-8 continuation bytes, which have the bit pattern 10xxxxxx. A
// Cyrillic letter takes two bytes but adds one, so the result suits limits given in characters.
size_t Chars(std::string_view utf8) {
  size_t n = 0;
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The first `chars` characters of a UTF-8 text.
std::string FirstChars(std::string_view utf8, size_t chars) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    // The counter moves only on the first byte of a character, so the cut falls between characters
    // and never inside one. With chars = 2 and "абв", first bytes sit at 0, 2 and 4; at 4 the
    // counter is already 2 and bytes 0 to 3 are returned.
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && n++ == chars)
      return std::string(utf8.substr(0, i));
  }
  return std::string(utf8);
}

// Joins description and address, and drops the address as a whole when the pair is too long, since
// half an address would mislead. The last cut still guards against a single part that exceeds the
// limit. An empty description leaves the address alone as the name.
std::string PhotoName(std::string_view what, const std::string& address) {
  std::string name = what.empty() ? address : std::string(what) + ", " + address;
  if (Chars(name) > kMaxNameChars) name = what.empty() ? address : std::string(what);
  return FirstChars(name, kMaxNameChars);
}

// The sign over the entrance: the name when short, else its quoted part.
std::string SignFor(std::string_view name) {
  // "Дворец культуры «Металлург»" has 27 characters, one too many, so the sign reads
  // "«Металлург»". A long name without quotes gives an empty string, which Sign() takes as no sign
  // at all.
  if (Chars(name) <= 26) return std::string(name);
  const size_t open = name.find("«");
  if (open != std::string_view::npos) return std::string(name.substr(open));
  return {};
}

// One roll from 0 to 99 is compared with rising thresholds. For a landmark this gives 5% without
// pictures, 45% with one, 30% with two and 20% with three; for other buildings the shares are 14,
// 76, 8 and 2%.
int32_t PictureCount(TRandom& rng, bool landmark) {
  const int64_t roll = rng.Below(100);
  if (landmark) return roll < 5 ? 0 : roll < 50 ? 1 : roll < 80 ? 2 : 3;
  return roll < 14 ? 0 : roll < 90 ? 1 : roll < 98 ? 2 : 3;
}

// Address points into city.Addresses, so candidates are usable only while that vector stays
// unchanged. A lower Key is taken earlier.
struct TCandidate {
  double Key = 0;
  const TAddress* Address = nullptr;
};

}  // namespace

// Works in passes: filter and rank the addresses, thin them by distance, hand out landmarks and
// ordinary buildings, add panoramas, then sort and number. Forking the generator under its own
// label gives the plan a stream of its own. A city with no usable address still yields the
// panoramas.
std::vector<TPhoto> PlanPhotos(const TCity& city, uint64_t seed) {
  TRandom rng = TRandom(seed).Fork("photos");
  std::vector<TCandidate> candidates;
  for (const TAddress& a : city.Addresses) {
    // Addresses at exactly (0, 0) or with a non-zero coordinate type are left out, since the
    // ranking and the spacing test below both rely on At.
    if ((a.At.x == 0 && a.At.y == 0) || a.CoordType != 0) continue;
    // Street is a one-based index, so 0 and numbers past the end must be rejected before the
    // lookup subtracts one.
    if (a.Street < 1 || a.Street > city.Streets.size()) continue;
    const TStreet& street = city.Streets[a.Street - 1];
    if (street.Type != 0 || street.Metro) continue;
    // The key adds distance, street rank and luck, and the smallest wins. A building 2000 m from
    // the centre on a street of rank 1 with a random part of 0.5 scores 0.5 + 0.6 + 0.75 = 1.85.
    // The random part reaches 1.5, worth 6000 m of distance, so remote addresses get in too.
    const double dx = a.At.x - city.Centre.x, dy = a.At.y - city.Centre.y;
    // Central buildings on the main streets first, with some chance for all.
    const double key = std::sqrt(dx * dx + dy * dy) / 4000.0 + street.Rank * 0.6 + rng.Unit() * 1.5;
    candidates.push_back({key, &a});
  }
  // Equal keys fall back to the address Id. Without that, std::sort could leave ties in any order
  // and the plan would not be repeatable.
  std::sort(candidates.begin(), candidates.end(), [](const TCandidate& a, const TCandidate& b) {
    return a.Key != b.Key ? a.Key < b.Key : a.Address->Id < b.Address->Id;
  });
  std::vector<const TAddress*> chosen;
  // Greedy choice: a candidate is kept unless a better ranked one already stands too close, so the
  // order of the sort decides who wins a crowded spot. The result may hold fewer than the planned
  // number when candidates run out.
  for (const TCandidate& c : candidates) {
    if (chosen.size() >= kPlannedPhotos) break;
    const bool crowded = std::any_of(chosen.begin(), chosen.end(), [&](const TAddress* other) {
      const int64_t dx = other->At.x - c.Address->At.x, dy = other->At.y - c.Address->At.y;
      // Squared distances avoid a square root. Offsets of 36 and 48 m give 1296 + 2304 = 3600,
      // equal to 60 squared, so buildings exactly 60 m apart are both allowed.
      return dx * dx + dy * dy < kMinSpacing * kMinSpacing;
    });
    if (!crowded) chosen.push_back(c.Address);
  }

  std::vector<size_t> landmarkOrder(std::size(kLandmarks));
  for (size_t i = 0; i < landmarkOrder.size(); ++i) landmarkOrder[i] = i;
  // Fisher-Yates shuffle: position i - 1 is swapped with a random one from 0 to i - 1, so each
  // landmark keeps exactly one place in the order. It stops at i = 2 because a single remaining
  // element has nothing to swap with.
  for (size_t i = landmarkOrder.size(); i > 1; --i)
    std::swap(landmarkOrder[i - 1], landmarkOrder[static_cast<size_t>(rng.Below(i))]);
  // Running numbers for the institutions. Each new one adds at least 1 to the last, so numbers
  // rise with gaps and do not repeat: a school 4 followed by a step of 7 gives school 11.
  int32_t school = 0, clinic = 0, kindergarten = 0;

  std::vector<TPhoto> photos;
  for (size_t i = 0; i < chosen.size(); ++i) {
    const TAddress& a = *chosen[i];
    TPhoto photo;
    photo.At = a.At;
    photo.Address = a.Id;
    // This number is the seed for everything random in the record's drawings, so a record can be
    // painted again later without the plan's generator.
    photo.Look = rng.Next();
    const std::string address = AddressLabel(city, a);
    std::string what;
    // The chosen list is still in ranking order, so landmarks go to the best ranked addresses.
    // With fewer addresses than landmarks, the tail of the shuffled order is not used.
    const bool landmark = i < landmarkOrder.size();
    if (landmark) {
      const TLandmark& l = kLandmarks[landmarkOrder[i]];
      what = l.Name;
      photo.Kind = l.Kind;
      // Churches get no sign, and the church drawing does not ask for one either.
      if (l.Signed && l.Kind != TBuildingKind::kChurch) photo.Sign = SignFor(l.Name);
    } else {
      // A single roll splits ordinary buildings: 52% housing, 10% schools, 6% clinics, 4%
      // kindergartens, 8% shops, 10% offices and 10% old houses. The branches test rising limits,
      // so their order must stay as it is.
      const int64_t roll = rng.Below(100);
      if (roll < 52) {
        photo.Kind = rng.Percent(80) ? TBuildingKind::kApartment : TBuildingKind::kMansion;
        // In the other 60% the description stays empty and PhotoName uses the bare address.
        if (rng.Percent(40)) what = "Жилой дом";
      } else if (roll < 62) {
        school += static_cast<int32_t>(rng.Between(1, 9));
        what = "Школа № " + std::to_string(school);
        photo.Kind = TBuildingKind::kApartment;
        // A non-zero Storeys overrides the random height in Apartment(), which could otherwise
        // give a school up to 16 floors.
        photo.Storeys = static_cast<int32_t>(rng.Between(3, 4));
        photo.Sign = what;
      } else if (roll < 68) {
        clinic += static_cast<int32_t>(rng.Between(1, 4));
        what = "Поликлиника № " + std::to_string(clinic);
        photo.Kind = TBuildingKind::kApartment;
        photo.Storeys = static_cast<int32_t>(rng.Between(3, 5));
        photo.Sign = "Поликлиника";
      } else if (roll < 72) {
        kindergarten += static_cast<int32_t>(rng.Between(1, 12));
        what = "Детский сад № " + std::to_string(kindergarten);
        photo.Kind = TBuildingKind::kMansion;
      } else if (roll < 80) {
        what = "Универсам";
        photo.Kind = TBuildingKind::kApartment;
        photo.Sign = "Продукты";
      } else if (roll < 90) {
        what = "Офисное здание";
        photo.Kind = TBuildingKind::kOffice;
      } else {
        what = "Старый жилой дом";
        photo.Kind = TBuildingKind::kMansion;
      }
    }
    photo.Name = PhotoName(what, address);
    photo.Pictures = PictureCount(rng, landmark);
    photos.push_back(std::move(photo));
  }
  // Panoramas leave the address, position and sign at their defaults. They get one or two
  // pictures, and being appended last they guarantee that the list is not empty when front() and
  // back() are used below.
  for (const std::string_view name : kPanoramas) {
    TPhoto photo;
    photo.Name = std::string(name);
    photo.Kind = TBuildingKind::kPanorama;
    photo.Look = rng.Next();
    photo.Pictures = static_cast<int32_t>(rng.Between(1, 2));
    photos.push_back(std::move(photo));
  }
  // Every album shows a record without pictures and one with several.
  if (std::none_of(photos.begin(), photos.end(), [](const TPhoto& p) { return p.Pictures == 0; }))
    photos.front().Pictures = 0;
  // This check must follow the one above, because clearing the first record may have removed the
  // only one with several pictures. The two repairs cannot hit the same record, as the list has at
  // least the three panoramas.
  if (std::none_of(photos.begin(), photos.end(), [](const TPhoto& p) { return p.Pictures > 1; }))
    photos.back().Pictures = 3;

  // Names are compared as bytes, which for UTF-8 means code point order and not the rules of a
  // Russian dictionary. The stable sort keeps records of the same name in plan order, so their
  // numbers are repeatable.
  std::stable_sort(photos.begin(), photos.end(),
                   [](const TPhoto& a, const TPhoto& b) { return a.Name < b.Name; });
  // Ids are one-based positions in the sorted list, so they can be given only now. Any later
  // change of order would part them from the names.
  for (size_t i = 0; i < photos.size(); ++i) photos[i].Id = static_cast<uint32_t>(i + 1);
  return photos;
}

// The first picture has no suffix: record 12 gives 12.jpg, then 12-2.jpg and 12-3.jpg.
std::string PhotoFileName(uint32_t id, int32_t picture) {
  return std::to_string(id) + (picture <= 1 ? "" : "-" + std::to_string(picture)) + ".jpg";
}

// ---------------------------------------------------------------------------
// Drawing

namespace {

constexpr int32_t W = kPhotoWidth;
constexpr int32_t H = kPhotoHeight;

// The font database may only be asked once a QGuiApplication exists, so the instance is tested
// first. The answer is kept from the first call on; an application created after that does not
// turn signs on.
bool CanDrawText() {
  static const bool can = QGuiApplication::instance() != nullptr &&
                          !QFontDatabase::families(QFontDatabase::Cyrillic).isEmpty();
  return can;
}

enum class TSeason { kSummer, kAutumn, kWinter };

// Paints one picture of one record. Two random streams are kept apart: FBuild, seeded by Look
// alone, drives the building, and FView, which also depends on the picture number, drives the
// weather and surroundings. Keep that split when adding details. The photo and the image are held
// by reference or painted on directly, so both must outlive the scene.
class TScene {
 public:
  TScene(const TPhoto& photo, int32_t picture, QImage& image)
      : FPhoto(photo),
        FBuild(photo.Look),
        FView(TRandom(photo.Look).Fork("view").Next() + picture),
        FPainter(&image) {
    // Six rolls of ten give summer, two autumn and two winter.
    const int64_t season = FView.Below(10);
    FSeason = season < 6 ? TSeason::kSummer : season < 8 ? TSeason::kAutumn : TSeason::kWinter;
    FEvening = FView.Percent(15);
    // Evening excludes overcast, so code that tests FEvening first never hides an overcast case.
    FOvercast = !FEvening && FView.Percent(30);
    // The horizon line lies between 74 and 80% of the picture height. Buildings stand on it, the
    // sky ends there, and the pavement and road fill what is below.
    FGround = static_cast<int32_t>(H * (0.74 + FView.Unit() * 0.06));
    // Later pictures come closer or look from aside.
    FZoom = picture <= 1 ? 1.0 : 1.0 + FView.Unit() * 0.45;
    FShift = picture <= 1 ? static_cast<int32_t>(FView.Between(-30, 30))
                          : static_cast<int32_t>(FView.Between(-150, 150));
  }

  // Paints back to front, since later shapes simply cover earlier ones. Sky() must come first for
  // another reason too: it switches the pen off for the rest of the scene.
  void Draw() {
    Sky();
    Skyline(FPhoto.Kind == TBuildingKind::kPanorama ? 0.6 : 0.45);
    Street();
    switch (FPhoto.Kind) {
      case TBuildingKind::kApartment:
        Apartment();
        break;
      case TBuildingKind::kMansion:
        Mansion();
        break;
      case TBuildingKind::kHighRise:
        HighRise();
        break;
      case TBuildingKind::kOffice:
        Office();
        break;
      case TBuildingKind::kChurch:
        Church();
        break;
      case TBuildingKind::kTheatre:
        Theatre();
        break;
      case TBuildingKind::kPanorama:
        Panorama();
        break;
    }
    // A panorama has water where the street was, so trees, lamps and cars would float on the
    // river.
    if (FPhoto.Kind != TBuildingKind::kPanorama) {
      Trees();
      Lamps();
      Cars();
    }
  }

 private:
  int32_t I(double v) const { return static_cast<int32_t>(std::lround(v)); }
  // Moves each channel by its own random step within the spread. The clamp is needed because
  // QColor treats components outside 0 to 255 as an invalid colour: 250 + 8 becomes 255.
  QColor Vary(QColor c, int32_t spread) {
    auto v = [&](int32_t x) {
      return std::clamp(x + static_cast<int32_t>(FBuild.Between(-spread, spread)), 0, 255);
    };
    return QColor(v(c.red()), v(c.green()), v(c.blue()));
  }
  // Dims a daylight colour to suit the weather. darker(135) divides the brightness by 1.35, so 200
  // becomes about 148 in the evening.
  QColor Light(QColor c) const { return FEvening ? c.darker(135) : FOvercast ? c.darker(108) : c; }

  void Sky() {
    QLinearGradient g(0, 0, 0, FGround);
    if (FEvening) {
      g.setColorAt(0, QColor(40, 50, 110));
      g.setColorAt(0.7, QColor(200, 110, 90));
      g.setColorAt(1, QColor(250, 190, 120));
    } else if (FOvercast) {
      g.setColorAt(0, QColor(150, 158, 170));
      g.setColorAt(1, QColor(205, 208, 212));
    } else {
      g.setColorAt(0, QColor(60, 120, 200));
      g.setColorAt(1, QColor(175, 210, 240));
    }
    FPainter.fillRect(0, 0, W, FGround, g);
    FPainter.setRenderHint(QPainter::Antialiasing, true);
    // QPainter starts with a black pen that would outline the polygons and ellipses. The other
    // routines count on no pen being set, so whoever sets one must put this back.
    FPainter.setPen(Qt::NoPen);
    const int32_t clouds =
        static_cast<int32_t>(FView.Between(FOvercast ? 6 : 1, FOvercast ? 12 : 5));
    for (int32_t i = 0; i < clouds; ++i) {
      const double x = FView.Unit() * W, y = 20 + FView.Unit() * FGround * 0.4;
      const double size = 30 + FView.Unit() * 60;
      FPainter.setBrush(QColor(255, 255, 255, FOvercast ? 70 : FEvening ? 60 : 150));
      // Four overlapping ellipses make one cloud, with every second one a little lower so that the
      // edge looks uneven.
      for (int32_t k = 0; k < 4; ++k)
        FPainter.drawEllipse(QPointF(x + k * size * 0.5, y + (k % 2) * size * 0.15), size * 0.6,
                             size * 0.35);
    }
    FPainter.setRenderHint(QPainter::Antialiasing, false);
  }

  // Distant buildings along the horizon.
  void Skyline(double height) {
    // Starting up to 39 pixels left of the frame lets the first house be cut off by the edge. Each
    // step moves at least 30 pixels, so the loop ends.
    int32_t x = -static_cast<int32_t>(FView.Below(40));
    while (x < W) {
      const int32_t w = static_cast<int32_t>(FView.Between(30, 90));
      const int32_t h =
          static_cast<int32_t>(FView.Between(20, static_cast<int64_t>(FGround * height)));
      const int32_t shade = static_cast<int32_t>(FView.Between(150, 195));
      QColor c(shade - 15, shade - 5, shade + 10);
      if (FEvening) c = c.darker(170);
      FPainter.fillRect(x, FGround - h, w, h, c);
      if (FEvening) {
        // Lit windows sit on a grid of 9 by 10 pixels, and a quarter of the cells are filled.
        for (int32_t wy = FGround - h + 6; wy < FGround - 8; wy += 10)
          for (int32_t wx = x + 4; wx < x + w - 5; wx += 9)
            if (FView.Percent(25)) FPainter.fillRect(wx, wy, 4, 5, QColor(240, 210, 120));
      }
      x += w + static_cast<int32_t>(FView.Below(12));
    }
  }

  // Fills all of the picture below the horizon: 26 pixels of pavement, 4 of kerb, and road to the
  // bottom edge.
  void Street() {
    const QColor walk = FSeason == TSeason::kWinter ? QColor(228, 232, 238) : QColor(170, 168, 162);
    FPainter.fillRect(0, FGround, W, 26, Light(walk));
    FPainter.fillRect(0, FGround + 26, W, 4, Light(QColor(120, 118, 112)));
    const QColor road = FSeason == TSeason::kWinter ? QColor(150, 150, 155) : QColor(88, 90, 94);
    FPainter.fillRect(0, FGround + 30, W, H - FGround - 30, Light(road));
    // The dashes run along the middle of the road. With FGround = 450 and H = 600 the road starts
    // at 480 and is 120 high, so the line lies at 540. The random start shifts the pattern of 38
    // painted and 32 empty pixels.
    const int32_t lane = FGround + 30 + (H - FGround - 30) / 2;
    for (int32_t x = -static_cast<int32_t>(FView.Below(60)); x < W; x += 70)
      FPainter.fillRect(x, lane, 38, 4, QColor(230, 230, 225));
  }

  // The building's frame: width and height in pixels, centred with the view's shift.
  QRect Body(double width, double height) const {
    // The zoom is applied here, so callers pass unzoomed sizes. Width may exceed the frame, up to
    // 1.6 times, and is cut by its edges; height stops 12 pixels below the top. Since the height
    // can be capped, callers should measure floors from the returned rectangle and not from what
    // they asked for.
    const int32_t w = I(std::min(width * FZoom, W * 1.6));
    const int32_t h = I(std::min(height * FZoom, FGround - 12.0));
    return QRect(W / 2 - w / 2 + FShift, FGround - h, w, h);
  }

  // On an evening 45% of the windows are lit. Other panes get a dark random base tinted blue,
  // greyer under an overcast sky.
  QColor WindowGlass() {
    if (FEvening && FBuild.Percent(45)) return QColor(250, 215, 130);
    const int32_t v = static_cast<int32_t>(FBuild.Between(40, 90));
    return FOvercast ? QColor(v + 30, v + 40, v + 55) : QColor(v, v + 30, v + 70);
  }

  // Divides the area into equal cells and centres a window in each; fillW and fillH are the shares
  // of the cell it takes. With 200 pixels, 8 columns and fillW = 0.5, a cell is 25 wide, the
  // window 12.5 and the margin 6.25 on both sides.
  void Windows(const QRect& area, int32_t columns, int32_t rows, double fillW, double fillH,
               const QColor& frame, bool arched) {
    // Guards the divisions below against zero columns or rows.
    if (columns <= 0 || rows <= 0) return;
    const double cw = area.width() / static_cast<double>(columns);
    const double ch = area.height() / static_cast<double>(rows);
    if (arched) FPainter.setRenderHint(QPainter::Antialiasing, true);
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < columns; ++c) {
        const double ww = cw * fillW, wh = ch * fillH;
        const QRectF win(area.left() + c * cw + (cw - ww) / 2, area.top() + r * ch + (ch - wh) / 2,
                         ww, wh);
        const QColor glass = WindowGlass();
        if (arched) {
          QPainterPath path;
          path.moveTo(win.left(), win.bottom());
          path.lineTo(win.left(), win.top() + ww / 2);
          // The arc box is a square as wide as the window, so the top is a half circle of radius
          // ww / 2. It starts at the left point, 180 degrees, and the negative sweep takes it
          // clockwise over the top to the right side.
          path.arcTo(QRectF(win.left(), win.top(), ww, ww), 180, -180);
          path.lineTo(win.right(), win.bottom());
          path.closeSubpath();
          FPainter.setPen(QPen(frame, 2));
          FPainter.setBrush(glass);
          FPainter.drawPath(path);
        } else {
          // The frame is a larger rectangle under the glass, which leaves a border of 1.5 pixels.
          // The thin bar in the middle is painted last, over the glass.
          FPainter.fillRect(win.adjusted(-1.5, -1.5, 1.5, 1.5), frame);
          FPainter.fillRect(win, glass);
          FPainter.fillRect(QRectF(win.center().x() - 0.5, win.top(), 1.5, win.height()), frame);
        }
      }
    }
    // Gives the painter back as the other routines expect it: no smoothing and no pen.
    FPainter.setRenderHint(QPainter::Antialiasing, false);
    FPainter.setPen(Qt::NoPen);
  }

  // Stands on the horizon line. The casing shows 3 pixels at the sides and above, and the dark
  // middle line splits the door into two leaves.
  void Door(int32_t centreX, int32_t width, int32_t height, const QColor& colour) {
    FPainter.fillRect(centreX - width / 2 - 3, FGround - height - 3, width + 6, height + 3,
                      QColor(70, 60, 50));
    FPainter.fillRect(centreX - width / 2, FGround - height, width, height, colour);
    FPainter.fillRect(centreX - 1, FGround - height, 2, height, QColor(40, 35, 30));
  }

  // Leaves the facade bare when there is no text, no font with Cyrillic letters or less than 60
  // pixels of room. The building routines call this last, so a skipped sign, which takes no
  // numbers from FBuild, does not alter the rest of the building.
  void Sign(int32_t centreX, int32_t y, int32_t maxWidth) {
    if (FPhoto.Sign.empty() || !CanDrawText() || maxWidth < 60) return;
    const QString text = QString::fromStdString(FPhoto.Sign).toUpper();
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(16);
    QFontMetrics metrics(font);
    const int32_t textWidth = metrics.horizontalAdvance(text);
    if (textWidth > maxWidth - 12) {
      // Scales the letters down in proportion but not below 8 pixels. With maxWidth = 200 and a
      // text 300 wide at size 16, the new size is 16 * 188 / 300 = 10. The metrics must be taken
      // again, as the board is sized from them.
      font.setPixelSize(std::max(8, 16 * (maxWidth - 12) / std::max(1, textWidth)));
      metrics = QFontMetrics(font);
    }
    const int32_t w = std::min(maxWidth, metrics.horizontalAdvance(text) + 16);
    const int32_t h = metrics.height() + 6;
    const QRect board(centreX - w / 2, y, w, h);
    // Plain RGB values are enough here and in the other palettes: QColor built from a QRgb ignores
    // the alpha byte and is opaque.
    static constexpr std::array<QRgb, 4> kBoards = {0x1F3A6E, 0x6E1F24, 0x1F5A3A, 0x303030};
    FPainter.fillRect(board, QColor(kBoards[static_cast<size_t>(FBuild.Below(4))]));
    FPainter.setFont(font);
    FPainter.setPen(FBuild.Percent(50) ? QColor(255, 255, 255) : QColor(240, 200, 90));
    FPainter.drawText(board, Qt::AlignCenter, text);
    FPainter.setPen(Qt::NoPen);
  }

  // Outside winter this does nothing, so callers need not test the season. The strip overlaps the
  // roof edge by one pixel and sticks out 2 pixels at both ends.
  void Snow(const QRect& roof) {
    if (FSeason == TSeason::kWinter)
      FPainter.fillRect(roof.left() - 2, roof.top() - 4, roof.width() + 4, 5,
                        QColor(245, 247, 250));
  }

  // A panel block whose facade is a grid of storeys and columns, with seams, windows, balconies,
  // entrances and sign laid over the wall in that order.
  void Apartment() {
    static constexpr std::array<QRgb, 6> kWalls = {0xD8D4CC, 0xC9C4BA, 0xE2DDD2,
                                                   0xBFC8CF, 0xD9C9A8, 0xCFC0B8};
    const QColor wall = Light(Vary(QColor(kWalls[static_cast<size_t>(FBuild.Below(6))]), 8));
    const int32_t storeys =
        FPhoto.Storeys > 0 ? FPhoto.Storeys : static_cast<int32_t>(FBuild.Between(5, 16));
    const int32_t columns = static_cast<int32_t>(FBuild.Between(8, 20));
    // Low buildings are seen from closer.
    const double storey =
        std::min(std::max(26.0, 44.0 - storeys * 2.0), (FGround - 30.0) / storeys);
    const QRect body = Body(columns * storey, storeys * storey);
    FPainter.fillRect(body, wall);
    // Panel seams.
    const double sh = body.height() / static_cast<double>(storeys);
    for (int32_t s = 1; s < storeys; ++s)
      FPainter.fillRect(QRectF(body.left(), body.top() + s * sh, body.width(), 1.2),
                        wall.darker(115));
    Windows(body.adjusted(4, 4, -4, -I(sh * 0.2)), columns, storeys, 0.55, 0.55, wall.lighter(112),
            false);
    // Balconies on some columns.
    const double cw = body.width() / static_cast<double>(columns);
    const int32_t every = static_cast<int32_t>(FBuild.Between(2, 4));
    const QColor balcony = Light(Vary(QColor(0xA8A29A), 10));
    // Column 0 stays free, and s starting at 1 puts each balcony in the lower part of the storey
    // above the seam. The ground floor therefore gets none: 5 storeys make 4 balconies in a
    // column.
    for (int32_t c = 1; c < columns; c += every)
      for (int32_t s = 1; s < storeys; ++s)
        FPainter.fillRect(
            QRectF(body.left() + c * cw + 2, body.top() + s * sh - sh * 0.28, cw - 4, sh * 0.26),
            balcony);
    FPainter.fillRect(body.left() - 2, body.top() - 5, body.width() + 4, 5, wall.darker(140));
    Snow(body);
    // Entrances with canopies.
    const int32_t doors = std::max(1, columns / 6);
    for (int32_t d = 0; d < doors; ++d) {
      const int32_t x = body.left() + I((d + 0.5) * body.width() / doors);
      FPainter.fillRect(x - 20, FGround - I(sh) - 4, 40, 5, wall.darker(150));
      Door(x, 18, I(sh * 0.8), QColor(110, 80, 50));
    }
    Sign(body.center().x(), FGround - I(sh) - 30, body.width() / 2);
  }

  // An old town house of two to four high storeys: coloured wall, darker plinth, light trim, then
  // roof and perhaps a pediment above the frame that Body() returns.
  void Mansion() {
    static constexpr std::array<QRgb, 6> kWalls = {0xE8C872, 0xE3A9A0, 0xA9CFA4,
                                                   0x9FC0DB, 0xE8DCC0, 0xD98F6A};
    const QColor wall = Light(Vary(QColor(kWalls[static_cast<size_t>(FBuild.Below(6))]), 10));
    const QColor trim = Light(QColor(246, 244, 236));
    const int32_t storeys = static_cast<int32_t>(FBuild.Between(2, 4));
    const int32_t columns = static_cast<int32_t>(FBuild.Between(5, 11));
    const double storey = FBuild.Between(58, 74);
    const QRect body = Body(columns * FBuild.Between(44, 54), storeys * storey);
    FPainter.fillRect(body, wall);
    FPainter.fillRect(body.left(), body.bottom() - I(storey * 0.25), body.width(), I(storey * 0.25),
                      wall.darker(125));
    const double sh = body.height() / static_cast<double>(storeys);
    for (int32_t s = 1; s < storeys; ++s)
      FPainter.fillRect(QRectF(body.left(), body.top() + s * sh - 2, body.width(), 4), trim);
    // Pilasters between the windows.
    const double cw = body.width() / static_cast<double>(columns);
    if (FBuild.Percent(60))
      for (int32_t c = 0; c <= columns; ++c)
        FPainter.fillRect(QRectF(body.left() + c * cw - 3, body.top(), 6, body.height()),
                          wall.lighter(108));
    Windows(body.adjusted(0, I(sh * 0.1), 0, -I(sh * 0.3)), columns, storeys, 0.5, 0.62, trim,
            FBuild.Percent(55));
    // Cornice and the iron roof.
    FPainter.fillRect(body.left() - 6, body.top() - 8, body.width() + 12, 9, trim);
    static constexpr std::array<QRgb, 4> kRoofs = {0x3E6B4F, 0x8A3B2E, 0x5A5F66, 0x6B4A33};
    QColor roof = Light(QColor(kRoofs[static_cast<size_t>(FBuild.Below(4))]));
    // Snow replaces the colour only after the roll was made, so the season does not shift the
    // building's later random choices.
    if (FSeason == TSeason::kWinter) roof = QColor(240, 242, 246);
    const double rh = storey * 0.7;
    QPolygonF shape;
    // A trapezoid: the ridge is drawn in by the roof's own height at both ends, which gives slopes
    // of about 45 degrees.
    shape << QPointF(body.left() - 4, body.top() - 8)
          << QPointF(body.left() + rh, body.top() - 8 - rh)
          << QPointF(body.right() - rh, body.top() - 8 - rh)
          << QPointF(body.right() + 4, body.top() - 8);
    FPainter.setRenderHint(QPainter::Antialiasing, true);
    FPainter.setBrush(roof);
    FPainter.drawPolygon(shape);
    if (FBuild.Percent(50)) {  // a pediment over the middle
      // Three window columns wide. With storey = 60 its tip rises 48 pixels above the cornice and
      // the ridge 42, so the pediment shows over the roof.
      const double pw = cw * 3;
      QPolygonF pediment;
      pediment << QPointF(body.center().x() - pw / 2, body.top() - 8)
               << QPointF(body.center().x(), body.top() - 8 - storey * 0.8)
               << QPointF(body.center().x() + pw / 2, body.top() - 8);
      FPainter.setBrush(trim);
      FPainter.drawPolygon(pediment);
    }
    FPainter.setRenderHint(QPainter::Antialiasing, false);
    Door(body.center().x(), I(cw * 0.6), I(sh * 0.75), QColor(90, 60, 40));
    Sign(body.center().x(), FGround - I(sh) + 2, I(cw * 3.5));
  }

  // A stepped tower of three blocks, each centred on the one below, with a spire on top. The
  // blocks take 42, 22 and 12% of the height above the ground at normal zoom, leaving room for the
  // spire.
  void HighRise() {
    const QColor wall = Light(Vary(QColor(FBuild.Percent(50) ? 0xD9CBB0 : 0xC8C2B8), 10));
    const int32_t columns = static_cast<int32_t>(FBuild.Between(9, 15));
    const double baseH = FGround * 0.42, midH = FGround * 0.22, topH = FGround * 0.12;
    const QRect base = Body(columns * 28.0, baseH);
    // Body() zooms the base only, so the two upper blocks apply the zoom themselves. Their widths
    // are 60 and 30% of the finished base.
    const QRect mid(base.center().x() - base.width() * 3 / 10, base.top() - I(midH * FZoom),
                    base.width() * 6 / 10, I(midH * FZoom));
    const QRect top(base.center().x() - base.width() * 3 / 20, mid.top() - I(topH * FZoom),
                    base.width() * 3 / 10, I(topH * FZoom));
    for (const QRect& part : {base, mid, top}) {
      // At the largest zoom, 1.45, the blocks would need about 0.61 + 0.32 + 0.17 = 1.10 of the
      // available height. A block that would rise out of the picture is left out as a whole.
      if (part.top() < 0 || part.height() <= 0) continue;
      FPainter.fillRect(part, wall);
      FPainter.fillRect(part.left() - 3, part.top() - 5, part.width() + 6, 6, wall.darker(125));
      const int32_t rows = std::max(1, part.height() / 22);
      Windows(part.adjusted(4, 4, -4, -4), std::max(2, part.width() / 26), rows, 0.5, 0.55,
              wall.lighter(110), false);
      Snow(part);
    }
    // The spire with its star.
    FPainter.setRenderHint(QPainter::Antialiasing, true);
    const double sx = top.center().x(), sy = top.top() - 5;
    // Keeps the tip at least 6 pixels below the top edge, enough for the star of radius 4. When
    // the top block is out of the picture this turns negative, and the test below drops the spire
    // and the star.
    const double spire = std::min(sy - 6, FGround * 0.16);
    if (spire > 10) {
      QPolygonF shape;
      shape << QPointF(sx - top.width() * 0.18, sy) << QPointF(sx, sy - spire)
            << QPointF(sx + top.width() * 0.18, sy);
      FPainter.setBrush(QColor(205, 170, 80));
      FPainter.drawPolygon(shape);
      FPainter.setBrush(QColor(200, 40, 40));
      FPainter.drawEllipse(QPointF(sx, sy - spire), 4, 4);
    }
    FPainter.setRenderHint(QPainter::Antialiasing, false);
    Door(base.center().x(), 40, 34, QColor(60, 50, 40));
    Sign(base.center().x(), FGround - 62, base.width() / 2);
  }

  // A glass box: one diagonal gradient imitates the reflection, and a fixed grid of 24 by 20
  // pixels is laid over it. The grid and the entrance hall do not grow with the zoom.
  void Office() {
    const QRect body = Body(FBuild.Between(260, 420), FBuild.Between(170, 330));
    QLinearGradient glass(body.topLeft(), body.bottomRight());
    const QColor tint = Light(Vary(QColor(FBuild.Percent(50) ? 0x4C7FA8 : 0x4F9A96), 15));
    glass.setColorAt(0, tint.lighter(140));
    glass.setColorAt(0.45, tint);
    glass.setColorAt(0.55, tint.lighter(125));
    glass.setColorAt(1, tint.darker(130));
    FPainter.fillRect(body, glass);
    const QColor mullion = Light(QColor(200, 205, 210));
    for (int32_t x = body.left(); x <= body.right(); x += 24)
      FPainter.fillRect(x, body.top(), 2, body.height(), mullion);
    for (int32_t y = body.top(); y <= body.bottom(); y += 20)
      FPainter.fillRect(body.left(), y, body.width(), 2, mullion);
    FPainter.fillRect(body.left() - 4, body.top() - 8, body.width() + 8, 8, mullion.darker(120));
    Snow(body);
    // The glass entrance hall.
    const QRect hall(body.center().x() - 60, FGround - 46, 120, 46);
    FPainter.fillRect(hall, QColor(70, 85, 95));
    FPainter.fillRect(hall.left() - 10, hall.top() - 6, hall.width() + 20, 6, mullion.darker(110));
    Door(hall.center().x(), 36, 36, QColor(150, 180, 200));
    Sign(body.center().x(), body.top() + 8, body.width() - 20);
  }

  // Outline of the cupola, mirrored about cx. It starts 0.8 r from the axis, bulges outwards and
  // draws in to a tip 2.2 r above the base.
  QPainterPath Onion(double cx, double base, double r) const {
    QPainterPath path;
    path.moveTo(cx - r * 0.8, base);
    path.cubicTo(cx - r * 1.35, base - r * 0.9, cx - r * 0.2, base - r * 1.5, cx, base - r * 2.2);
    path.cubicTo(cx + r * 0.2, base - r * 1.5, cx + r * 1.35, base - r * 0.9, cx + r * 0.8, base);
    path.closeSubpath();
    return path;
  }

  // The base is the line where cupola and drum meet, not the foot of the drum, which reaches 1.6 r
  // lower. Cupola and cross rise 3.1 r above it. With r = 20 that is 32 pixels down and 62 up, so
  // callers must raise the base by 1.6 r to set the drum on a roof.
  void Dome(double cx, double base, double r, const QColor& colour) {
    // Drum, onion and cross.
    const QColor wall = Light(QColor(245, 242, 232));
    FPainter.fillRect(QRectF(cx - r * 0.75, base, r * 1.5, r * 1.6), wall);
    Windows(QRect(I(cx - r * 0.7), I(base + r * 0.2), I(r * 1.4), I(r * 1.1)), 2, 1, 0.4, 0.8, wall,
            true);
    QLinearGradient shine(cx - r, 0, cx + r, 0);
    shine.setColorAt(0, colour.darker(130));
    shine.setColorAt(0.35, colour.lighter(150));
    shine.setColorAt(1, colour.darker(150));
    FPainter.setRenderHint(QPainter::Antialiasing, true);
    FPainter.setBrush(shine);
    FPainter.drawPath(Onion(cx, base, r));
    FPainter.setPen(QPen(QColor(215, 180, 60), 2));
    const double top = base - r * 2.2;
    FPainter.drawLine(QPointF(cx, top), QPointF(cx, top - r * 0.9));
    FPainter.drawLine(QPointF(cx - r * 0.3, top - r * 0.6), QPointF(cx + r * 0.3, top - r * 0.6));
    FPainter.setPen(Qt::NoPen);
    FPainter.setRenderHint(QPainter::Antialiasing, false);
  }

  // Draws the nave, one central dome, in 70% of cases two smaller side domes, and in 60% a bell
  // tower on the left.
  void Church() {
    const QColor wall = Light(Vary(QColor(FBuild.Percent(70) ? 0xF4F1E6 : 0xEFD9A0), 6));
    const QRect body = Body(FBuild.Between(200, 280), FBuild.Between(120, 160));
    FPainter.fillRect(body, wall);
    Windows(body.adjusted(10, 20, -10, -40), 5, 1, 0.4, 0.75, wall.darker(110), true);
    FPainter.fillRect(body.left() - 5, body.top() - 6, body.width() + 10, 7, wall.darker(112));
    // The gold value is listed twice, so half of the churches have gilded domes.
    static constexpr std::array<QRgb, 4> kDomes = {0xD4A83A, 0x2F5DA8, 0x2E7D4F, 0xD4A83A};
    const QColor dome(kDomes[static_cast<size_t>(FBuild.Below(4))]);
    const double r = body.width() * 0.13;
    Dome(body.center().x(), body.top() - r * 1.6, r, dome);
    if (FBuild.Percent(70)) {
      // The side domes use their own radius for the raise as well, so that all drums stand on the
      // same roof line.
      const double small = r * 0.55;
      Dome(body.left() + body.width() * 0.18, body.top() - small * 1.6, small, dome);
      Dome(body.right() - body.width() * 0.18, body.top() - small * 1.6, small, dome);
    }
    // The bell tower beside it, with a tent roof.
    if (FBuild.Percent(60)) {
      const int32_t tw = body.width() / 5;
      // The tower is 1.7 times as high as the nave and overlaps it by 4 pixels to leave no gap.
      // Adding the same rounded amount to its height that was taken off its top keeps its foot on
      // the ground.
      const QRect tower(body.left() - tw + 4, body.top() - I(body.height() * 0.7), tw,
                        body.height() + I(body.height() * 0.7));
      FPainter.fillRect(tower, wall);
      // Cutting off the lower half leaves the two openings at the top, where the bells would hang.
      Windows(tower.adjusted(4, 10, -4, -tower.height() / 2), 1, 2, 0.55, 0.7, wall.darker(112),
              true);
      FPainter.setRenderHint(QPainter::Antialiasing, true);
      QPolygonF tent;
      tent << QPointF(tower.left() - 2, tower.top())
           << QPointF(tower.center().x(), tower.top() - tw * 1.6)
           << QPointF(tower.right() + 2, tower.top());
      FPainter.setBrush(dome.darker(110));
      FPainter.drawPolygon(tent);
      FPainter.setRenderHint(QPainter::Antialiasing, false);
    }
    Door(body.center().x(), 30, 46, QColor(120, 80, 40));
  }

  // A wide facade with a portico painted over its middle. The portico hides the windows behind it,
  // so the window grid need not know about it.
  void Theatre() {
    const QColor wall = Light(Vary(QColor(FBuild.Percent(50) ? 0xE9D7A4 : 0xE8E0CC), 8));
    const QColor white = Light(QColor(247, 245, 238));
    const QRect body = Body(FBuild.Between(380, 520), FBuild.Between(150, 200));
    FPainter.fillRect(body, wall);
    Windows(body.adjusted(6, 12, -6, -30), 9, 2, 0.45, 0.6, white, FBuild.Percent(50));
    // The portico: stairs, columns, entablature and pediment.
    const int32_t columns = FBuild.Percent(50) ? 6 : 8;
    // 34 pixels for each column, so 204 or 272 in all, but at least 10 pixels of wall stay visible
    // at both sides.
    const int32_t pw = std::min(body.width() - 20, columns * 34);
    const QRect portico(body.center().x() - pw / 2, body.top() + 14, pw, body.height() - 14);
    FPainter.fillRect(portico, wall.darker(135));
    for (int32_t s = 0; s < 4; ++s)
      FPainter.fillRect(portico.left() - 10 - s * 6, FGround - 6 - s * 5, pw + 20 + s * 12, 6,
                        white.darker(100 + s * 6));
    const double step = pw / static_cast<double>(columns);
    for (int32_t c = 0; c < columns; ++c) {
      // A column takes 56% of its step, with 22% free on either side. It starts under the beam of
      // 16 pixels and ends 20 above the ground, where the stairs meet it.
      const QRectF column(portico.left() + c * step + step * 0.22, portico.top() + 16, step * 0.56,
                          portico.height() - 36);
      QLinearGradient round(column.left(), 0, column.right(), 0);
      round.setColorAt(0, white.darker(125));
      round.setColorAt(0.4, white);
      round.setColorAt(1, white.darker(140));
      FPainter.fillRect(column, round);
      // The bottom edge is pulled up by the full height less 2 and the top raised by 4, which
      // leaves a capital 6 pixels high.
      FPainter.fillRect(column.adjusted(-3, -4, 3, -column.height() + 2), white);
    }
    FPainter.fillRect(portico.left() - 8, portico.top(), pw + 16, 16, white);
    FPainter.setRenderHint(QPainter::Antialiasing, true);
    QPolygonF pediment;
    pediment << QPointF(portico.left() - 10, portico.top())
             << QPointF(portico.center().x(), portico.top() - pw * 0.22)
             << QPointF(portico.right() + 10, portico.top());
    FPainter.setBrush(white);
    FPainter.drawPolygon(pediment);
    FPainter.setRenderHint(QPainter::Antialiasing, false);
    Snow(QRect(body.left(), body.top() + 2, body.width(), 1));
    Sign(portico.center().x(), portico.top() - 2, pw - 20);
  }

  // Three rows of houses are painted from far to near, 30 pixels lower each time, so nearer ones
  // cover the feet of those behind. The river then covers the road painted by Street().
  void Panorama() {
    // Rows of roofs receding towards the horizon, a river in front.
    for (int32_t row = 0; row < 3; ++row) {
      const int32_t baseY = FGround - 40 + row * 30;
      int32_t x = -static_cast<int32_t>(FBuild.Below(30));
      while (x < W) {
        const int32_t w = static_cast<int32_t>(FBuild.Between(36, 80));
        // Nearer rows are kept lower, at most 120, 95 and 70 pixels, so that the ones behind still
        // show above them.
        const int32_t h = static_cast<int32_t>(FBuild.Between(30, 120 - row * 25));
        const QColor wall = Light(Vary(QColor(row == 0   ? 0xC7C0B4
                                              : row == 1 ? 0xD8C59A
                                                         : 0xD6A28F),
                                       20));
        FPainter.fillRect(x, baseY - h, w, h, wall);
        Windows(QRect(x + 3, baseY - h + 4, w - 6, h - 8), std::max(1, w / 12), std::max(1, h / 14),
                0.5, 0.5, wall, false);
        FPainter.fillRect(x - 1, baseY - h - 3, w + 2, 4, Light(QColor(110, 70, 60)));
        x += w + static_cast<int32_t>(FBuild.Below(6));
      }
    }
    if (FBuild.Percent(70))
      Dome(W * (0.2 + FBuild.Unit() * 0.6), FGround - 150, 18, QColor(212, 168, 58));
    QLinearGradient water(0, FGround + 20, 0, H);
    water.setColorAt(0, Light(QColor(70, 110, 140)));
    water.setColorAt(1, Light(QColor(40, 70, 100)));
    FPainter.fillRect(0, FGround + 20, W, H - FGround - 20, water);
    // The embankment strip hides the feet of the nearest row, which ends at FGround + 20, just
    // where the water begins.
    FPainter.fillRect(0, FGround + 14, W, 6, Light(QColor(150, 140, 125)));
    // Glints on the water come from FView, so they differ between pictures. The range keeps them
    // inside the river.
    for (int32_t i = 0; i < 40; ++i)
      FPainter.fillRect(static_cast<int32_t>(FView.Below(W)),
                        FGround + 26 + static_cast<int32_t>(FView.Below(H - FGround - 30)),
                        static_cast<int32_t>(FView.Between(10, 40)), 2, QColor(150, 180, 200, 120));
  }

  // In winter draws a trunk with bare branches, in other seasons four overlapping leaf clusters
  // with the last one lighter.
  void Tree(double x, double base, double size) {
    FPainter.fillRect(QRectF(x - size * 0.06, base - size * 0.9, size * 0.12, size * 0.9),
                      QColor(85, 60, 40));
    FPainter.setRenderHint(QPainter::Antialiasing, true);
    if (FSeason == TSeason::kWinter) {
      FPainter.setPen(QPen(QColor(80, 60, 45), 2));
      for (int32_t b = 0; b < 6; ++b) {
        // The angles run from -2.6 to -0.35 radians. As y grows downwards, a negative sine points
        // up, so the branches fan from the left over the top to the right.
        const double angle = -2.6 + b * 0.45;
        FPainter.drawLine(QPointF(x, base - size * (0.5 + b * 0.05)),
                          QPointF(x + std::cos(angle) * size * 0.4,
                                  base - size * 0.7 + std::sin(angle) * size * 0.45));
      }
      FPainter.setPen(Qt::NoPen);
    } else {
      const QColor leaves =
          FSeason == TSeason::kAutumn
              ? QColor::fromHsv(static_cast<int32_t>(FView.Between(20, 50)), 200, 210)
              : QColor::fromHsv(static_cast<int32_t>(FView.Between(85, 125)), 170,
                                static_cast<int32_t>(FView.Between(90, 150)));
      for (int32_t k = 0; k < 4; ++k) {
        FPainter.setBrush(Light(k == 3 ? leaves.lighter(120) : leaves));
        FPainter.drawEllipse(
            QPointF(x + (k - 1.5) * size * 0.18, base - size * (1.0 + (k % 2) * 0.15)), size * 0.38,
            size * 0.34);
      }
    }
    FPainter.setRenderHint(QPainter::Antialiasing, false);
  }

  void Trees() {
    const int32_t trees = static_cast<int32_t>(FView.Between(0, 5));
    for (int32_t t = 0; t < trees; ++t) {
      double x = FView.Unit() * W;
      // With the entrance at 400, a tree at 350 moves to 580. The jump of 230 exceeds the blocked
      // width of 220, so a moved tree always lands clear on the right.
      if (std::abs(x - (W / 2 + FShift)) < 110) x += 230;  // keep the entrance free
      Tree(x, FGround + 18, 70 + FView.Unit() * 70);
    }
  }

  // Posts stand 200 pixels apart from a random start. A post too near the entrance is skipped
  // without moving the others, so the rhythm is kept.
  void Lamps() {
    for (int32_t x = static_cast<int32_t>(FView.Below(120)); x < W; x += 200) {
      if (std::abs(x - (W / 2 + FShift)) < 100) continue;  // not across the sign
      FPainter.fillRect(x, FGround - 90, 3, 110, QColor(60, 62, 66));
      FPainter.fillRect(x - 10, FGround - 92, 16, 4, QColor(60, 62, 66));
      FPainter.fillRect(x - 12, FGround - 88, 8, 5,
                        FEvening ? QColor(255, 230, 150) : QColor(200, 200, 190));
    }
  }

  void Cars() {
    static constexpr std::array<QRgb, 6> kCars = {0xB0302A, 0xE6E6E6, 0x2A3F8C,
                                                  0x2E2E2E, 0x7A8A3A, 0xC8B89A};
    const int32_t cars = static_cast<int32_t>(FView.Between(0, 3));
    FPainter.setRenderHint(QPainter::Antialiasing, true);
    for (int32_t c = 0; c < cars; ++c) {
      const double x = FView.Unit() * (W - 120);
      // The range ends 40 pixels above the bottom edge. The wheels reach 35 below y, so even the
      // lowest car is whole.
      const double y = FGround + 40 + FView.Unit() * (H - FGround - 80);
      const QColor body = Light(QColor(kCars[static_cast<size_t>(FView.Below(6))]));
      FPainter.setBrush(body);
      FPainter.drawRoundedRect(QRectF(x, y, 110, 26), 6, 6);
      FPainter.drawRoundedRect(QRectF(x + 22, y - 16, 60, 20), 6, 6);
      FPainter.setBrush(QColor(120, 150, 170));
      FPainter.drawRect(QRectF(x + 28, y - 12, 22, 12));
      FPainter.drawRect(QRectF(x + 54, y - 12, 22, 12));
      FPainter.setBrush(QColor(25, 25, 25));
      FPainter.drawEllipse(QPointF(x + 24, y + 26), 9, 9);
      FPainter.drawEllipse(QPointF(x + 86, y + 26), 9, 9);
    }
    FPainter.setRenderHint(QPainter::Antialiasing, false);
  }

  // A reference, not a copy: the record must stay alive as long as the scene.
  const TPhoto& FPhoto;
  TRandom FBuild;  // the building: the same in every picture of the record
  TRandom FView;   // light, season, trees and cars: per picture
  QPainter FPainter;
  TSeason FSeason = TSeason::kSummer;
  bool FEvening = false;
  bool FOvercast = false;
  // Set once by the constructor, then read as the common ground level by the routines.
  int32_t FGround = 0;
  double FZoom = 1;
  int32_t FShift = 0;
};

}  // namespace

// Paints one picture and writes it as a JPEG, throwing std::runtime_error with the writer's
// message on failure. Pictures count from 1; the number selects the view, while the file name is
// the caller's choice.
void WritePhoto(const TPhoto& photo, int32_t picture, const std::filesystem::path& file) {
  // QImage leaves new pixels uninitialised. No fill is needed because Sky() and Street() together
  // cover the whole area; if either stops doing so, garbage will show.
  QImage image(W, H, QImage::Format_RGB32);
  {
    // The inner block ends the scene, and with it the painter, before the image is handed to the
    // writer.
    TScene scene(photo, picture, image);
    scene.Draw();
  }
  QImageWriter writer(QString::fromStdString(file.string()), "jpg");
  writer.setQuality(80);
  if (!writer.write(image))
    throw std::runtime_error("cannot write " + file.string() + ": " +
                             writer.errorString().toStdString());
}

}  // namespace zor::sample

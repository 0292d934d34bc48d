/*
 * Draws small advert banners for firms with QPainter, reduces them to at most 256 colours and
 * writes them as GIF files below an advert folder. DrawAdverts gives each distinct picture name
 * one job, and several threads take jobs from a shared counter. A job runs through Banner, which
 * picks scheme, height, slogan and decoration from a seeded generator, then Indexed, which builds
 * the colour table, then WriteGif. The seed is made from the firm's book, ID and picture number,
 * so the result does not depend on which thread draws it. The default banners follow once the
 * workers have joined.
 */
#include "tools/sample/adverts.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tools/sample/gif_writer.h"
#include "tools/sample/random.h"

namespace zor::sample {

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 200;
// Each height must leave the name some room: Banner spends up to 62 rows on the other parts, so
// 100 leaves 38.
constexpr int kHeights[] = {100, 120, 150};

struct TScheme {
  QRgb Top, Bottom;  // background, drawn in bands from top to bottom
  QRgb Accent;       // decoration
  QRgb Text, Name;   // small texts, the firm's name
  QRgb Strip, StripText;
};

constexpr TScheme kSchemes[] = {
    {0xFF10306E, 0xFF2F5FB0, 0xFFFFC020, 0xFFE8F0FF, 0xFFFFFFFF, 0xFFFFC020, 0xFF10306E},
    {0xFF7A0E12, 0xFFB8282C, 0xFFFFD24A, 0xFFFFEFD0, 0xFFFFFFFF, 0xFF2A0406, 0xFFFFD24A},
    {0xFF0B5A2A, 0xFF2E8B4E, 0xFFE6F25A, 0xFFEAFBEA, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF0B5A2A},
    {0xFFFFF4C8, 0xFFFFD770, 0xFFD0401A, 0xFF5A3A00, 0xFF8A1A00, 0xFF8A1A00, 0xFFFFFFFF},
    {0xFFFFFFFF, 0xFFDDE6F0, 0xFF0070C0, 0xFF34495E, 0xFF00407A, 0xFF0070C0, 0xFFFFFFFF},
    {0xFF2B2B2B, 0xFF555555, 0xFFFF7A00, 0xFFDDDDDD, 0xFFFFFFFF, 0xFFFF7A00, 0xFF1A1A1A},
    {0xFF4A1670, 0xFF7B3FA8, 0xFFFFB0E0, 0xFFF3E6FF, 0xFFFFFFFF, 0xFFFFB0E0, 0xFF4A1670},
    {0xFF006A70, 0xFF2FA4A8, 0xFFFFF07A, 0xFFE0FAFA, 0xFFFFFFFF, 0xFF00464A, 0xFFFFF07A},
};

const char* const kSlogans[] = {
    "Качество по разумным ценам!",
    "Работаем для вас с 1994 года",
    "Скидки постоянным клиентам!",
    "Доставка по городу бесплатно",
    "Гибкая система скидок",
    "Гарантия качества",
    "Быстро. Надёжно. Недорого.",
    "Приглашаем к сотрудничеству!",
    "Оптом и в розницу",
    "Работаем без выходных",
    "Бесплатная консультация",
    "Лучшие цены в городе!",
    "Индивидуальный подход",
    "Мы ценим ваше время",
    "Сезонные скидки до 30%",
    "Официальный дилер",
    "Широкий ассортимент",
    "Звоните прямо сейчас!",
    "Всё для вашего бизнеса",
    "Новинки каждую неделю",
    "Выезд специалиста в день заказа",
    "Наличный и безналичный расчёт",
};

// The pixel size at which text fits the rectangle (wrapped at words), from
// `largest` down to `smallest`.
QFont Fitted(QFont font, const QString& text, const QRect& rect, int largest, int smallest,
             int flags) {
  // Going from large to small makes the first size that fits the largest one. The flags must be
  // those of the later drawText, or a size could pass here and overflow there.
  for (int size = largest; size >= smallest; --size) {
    font.setPixelSize(size);
    const QRect needed = QFontMetrics(font).boundingRect(rect, flags, text);
    if (needed.width() <= rect.width() && needed.height() <= rect.height()) return font;
  }
  // Nothing fitted, so the smallest size is returned all the same and the text may exceed the
  // rectangle.
  font.setPixelSize(smallest);
  return font;
}

QFont BaseFont() {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setStyleStrategy(QFont::PreferAntialias);
  font.setHintingPreference(QFont::PreferFullHinting);
  return font;
}

// Moves each channel from a towards b by the fraction t and rounds: 16 to 47 at t = 0.2 is 16 + 31
// * 0.2 = 22.2, so 22. The result is opaque whatever the alpha of the inputs.
QRgb Mix(QRgb a, QRgb b, double t) {
  auto channel = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
  return qRgb(channel(qRed(a), qRed(b)), channel(qGreen(a), qGreen(b)),
              channel(qBlue(a), qBlue(b)));
}

// The background in flat bands, as banners of few colours are drawn.
void Bands(QPainter& p, const QRect& area, QRgb top, QRgb bottom) {
  constexpr int kBands = 6;
  for (int i = 0; i < kBands; ++i) {
    // Both edges use one formula, so bands meet without gaps even when the height is no multiple
    // of 6. Height 100 gives the edges 0, 16, 33, 50, 66, 83 and 100.
    const int y0 = area.top() + area.height() * i / kBands;
    const int y1 = area.top() + area.height() * (i + 1) / kBands;
    // Dividing by kBands - 1 gives the last band exactly the bottom colour.
    p.fillRect(QRect(area.left(), y0, area.width(), y1 - y0),
               QColor(Mix(top, bottom, i / double(kBands - 1))));
  }
}

// Draws with the painter's current pen and brush, so the caller has to set both first.
void Star(QPainter& p, QPointF centre, double outer, double inner, int points) {
  QPolygonF star;
  for (int i = 0; i < 2 * points; ++i) {
    const double r = i % 2 == 0 ? outer : inner;
    // The start at a quarter turn back points upwards, since y grows downwards. Five points make
    // 10 corners, 36 degrees apart, alternating between the two radii.
    const double a = -M_PI / 2 + i * M_PI / points;
    star << QPointF(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
  }
  p.drawPolygon(star);
}

// Draws one of the decorations; returns the width at the right of the name
// that it covers.
int Decoration(QPainter& p, TRandom& random, const TScheme& s, int height) {
  QColor accent(s.Accent);
  p.setPen(Qt::NoPen);
  switch (random.Below(4)) {
    case 0:  // a large disc cut by the corner
      accent.setAlpha(90);
      p.setBrush(accent);
      p.drawEllipse(QPointF(kWidth - 12, 10), 46, 46);
      break;
    case 1:  // diagonal stripes in the lower left corner
      accent.setAlpha(110);
      p.setBrush(accent);
      for (int i = 0; i < 3; ++i) {
        const int x = i * 14;
        p.drawPolygon(QPolygon({QPoint(x, height), QPoint(x + 8, height),
                                QPoint(x + 48, height - 40), QPoint(x + 40, height - 40)}));
      }
      break;
    case 2:  // a star
      p.setBrush(accent);
      Star(p, QPointF(kWidth - 20, 20), 15, 6.5, 5);
      // The star reaches left to about x = 165. With 30 taken off its width, the name's rectangle
      // ends at x = 161 and stays clear of it.
      return 30;
    default:  // a double frame
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(accent, 2));
      p.drawRect(QRectF(2, 2, kWidth - 4, height - 4));
      p.setPen(Qt::NoPen);
      break;
  }
  return 0;
}

QImage Banner(const TAdvertFirm& firm, uint64_t seed) {
  // The order of the draws is part of the result: scheme, height, slogan, then the choice inside
  // Decoration. Adding or moving one changes the pictures made from the same seed.
  TRandom random = TRandom(seed).Fork("advert");
  const TScheme& s = kSchemes[random.Below(std::size(kSchemes))];
  const int height = kHeights[random.Below(std::size(kHeights))];
  const QString slogan = QString::fromUtf8(kSlogans[random.Below(std::size(kSlogans))]);

  // A new QImage has undefined pixels. Bands covers all of them, so it has to come before the
  // other drawing.
  QImage picture(kWidth, height, QImage::Format_RGB32);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  Bands(p, picture.rect(), s.Top, s.Bottom);
  const int covered = Decoration(p, random, s, height);

  const QFont base = BaseFont();
  const bool phone = !firm.Phone.empty();
  // Without a phone the strip takes no height: the slogan moves down and the name gains 22 rows.
  const int strip = phone ? 22 : 0;

  // The rubric on top, in small letters.
  QFont small = base;
  small.setItalic(true);
  const QRect rubricRect(8, 4, kWidth - 40, 14);
  const QString rubric = QString::fromUtf8(firm.Rubric).toLower();
  small = Fitted(small, rubric, rubricRect, 11, 8, Qt::AlignLeft | Qt::AlignVCenter);
  p.setFont(small);
  p.setPen(QColor(s.Text));
  // If even size 8 is too wide, the rubric is cut at the right with an ellipsis and so keeps to
  // its 160 pixels.
  p.drawText(rubricRect, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetrics(small).elidedText(rubric, Qt::ElideRight, rubricRect.width()));

  // The name, as large as it fits.
  const int sloganHeight = 16;
  // Takes the space between rubric and slogan. At height 120 with a phone it has 120 - 20 - 16 -
  // 22 - 4 = 58 rows, y = 20 to 77, and the slogan starts at 120 - 22 - 16 - 2 = 80.
  const QRect nameRect(8, 20, kWidth - 16 - covered, height - 20 - sloganHeight - strip - 4);
  QFont name = base;
  name.setBold(true);
  const QString nameText = QString::fromUtf8(firm.Name);
  const int flags = Qt::AlignCenter | Qt::TextWordWrap;
  name = Fitted(name, nameText, nameRect, 24, 9, flags);
  p.setFont(name);
  p.setPen(QColor(s.Name));
  p.drawText(nameRect, flags, nameText);

  // The slogan and the telephone strip.
  QFont sloganFont = base;
  sloganFont.setItalic(true);
  const QRect sloganRect(6, height - strip - sloganHeight - 2, kWidth - 12, sloganHeight);
  sloganFont = Fitted(sloganFont, slogan, sloganRect, 12, 8, Qt::AlignCenter);
  p.setFont(sloganFont);
  p.setPen(QColor(s.Text));
  p.drawText(sloganRect, Qt::AlignCenter, slogan);
  if (phone) {
    const QRect stripRect(0, height - strip, kWidth, strip);
    p.fillRect(stripRect, QColor(s.Strip));
    QFont phoneFont = base;
    phoneFont.setBold(true);
    // An extension follows a "^" in the stored form.
    QString number = QString::fromUtf8(firm.Phone);
    const qsizetype caret = number.indexOf(QLatin1Char('^'));
    // "123^45" becomes "123, доб. 45"; a number without a caret stays as it is.
    if (caret >= 0) number = number.left(caret) + QStringLiteral(", доб. ") + number.mid(caret + 1);
    const QString text = QStringLiteral("тел. ") + number;
    phoneFont = Fitted(phoneFont, text, stripRect.adjusted(4, 0, -4, 0), 14, 8, Qt::AlignCenter);
    p.setFont(phoneFont);
    p.setPen(QColor(s.StripText));
    p.drawText(stripRect, Qt::AlignCenter, text);
  }
  // The border is the top colour at half brightness. Antialiasing goes off to keep it one sharp
  // pixel wide, and the - 1 is needed because drawRect's outline reaches one pixel beyond the
  // given size.
  p.setPen(QColor(Mix(s.Top, 0xFF000000, 0.5)));
  p.setBrush(Qt::NoBrush);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.drawRect(0, 0, kWidth - 1, height - 1);
  p.end();
  return picture;
}

// The publisher's banner shown when a firm has no picture.
QImage DefaultBanner(int32_t book) {
  // Indexed by book, so book must be 0, 1 or 2, the values DrawAdverts loops over.
  static const char* const kBooks[] = {"Город: организации и фирмы",
                                       "Пригород: организации и фирмы",
                                       "Область: организации и фирмы"};
  const int height = 120;
  QImage picture(kWidth, height, QImage::Format_RGB32);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  Bands(p, picture.rect(), 0xFF0A2A5E, 0xFF1E4E9A);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xFF, 0xC8, 0x20));
  Star(p, QPointF(22, 24), 14, 6, 5);

  QFont font = BaseFont();
  font.setBold(true);
  font.setPixelSize(18);
  p.setFont(font);
  p.setPen(QColor(0xFFFFC820));
  p.drawText(QRect(40, 8, kWidth - 46, 32), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("ЗОР 2004"));

  QFont text = BaseFont();
  text.setPixelSize(10);
  text.setItalic(true);
  p.setFont(text);
  p.setPen(QColor(0xFFDDE8FF));
  p.drawText(QRect(6, 40, kWidth - 12, 14), Qt::AlignCenter, QString::fromUtf8(kBooks[book]));

  const QRect call(6, 56, kWidth - 12, 36);
  const QString callText = QStringLiteral("Здесь может быть ваша реклама!");
  QFont big = BaseFont();
  big.setBold(true);
  big = Fitted(big, callText, call, 16, 9, Qt::AlignCenter | Qt::TextWordWrap);
  p.setFont(big);
  p.setPen(Qt::white);
  p.drawText(call, Qt::AlignCenter | Qt::TextWordWrap, callText);

  const QRect strip(0, height - 24, kWidth, 24);
  p.fillRect(strip, QColor(0xFFFFC820));
  const QString phoneText = QStringLiteral("Размещение рекламы: (095) 231-47-80");
  QFont phone = BaseFont();
  phone.setBold(true);
  phone = Fitted(phone, phoneText, strip.adjusted(4, 0, -4, 0), 12, 7, Qt::AlignCenter);
  p.setFont(phone);
  p.setPen(QColor(0xFF0A2A5E));
  p.drawText(strip, Qt::AlignCenter, phoneText);
  p.setPen(QColor(0xFF000000));
  p.setBrush(Qt::NoBrush);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.drawRect(0, 0, kWidth - 1, height - 1);
  p.end();
  return picture;
}

// An 8-bit copy with a colour table made from the picture's own colours:
// exact when it has at most 256, else the 256 most frequent colour cells
// (5 bits per channel) and each colour mapped to the nearest of them.
QImage Indexed(const QImage& picture) {
  // The top byte of an RGB32 pixel carries no colour, so it is forced to 0xFF; the last loop must
  // build its lookup keys the same way.
  std::map<QRgb, int64_t> counts;
  for (int y = 0; y < picture.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    for (int x = 0; x < picture.width(); ++x) ++counts[line[x] | 0xFF000000u];
  }
  QList<QRgb> table;
  if (counts.size() <= 256) {
    for (const auto& [rgb, count] : counts) table.push_back(rgb);
  } else {
    struct TCell {
      int64_t R = 0, G = 0, B = 0, N = 0;
    };
    std::vector<TCell> cells(1 << 15);
    for (const auto& [rgb, count] : counts) {
      // The upper five bits of each channel form the cell number: (255, 128, 7) gives 31, 16 and
      // 0, so cell 31 * 1024 + 16 * 32 + 0 = 32256.
      TCell& c = cells[((qRed(rgb) >> 3) << 10) | ((qGreen(rgb) >> 3) << 5) | (qBlue(rgb) >> 3)];
      c.R += qRed(rgb) * count;
      c.G += qGreen(rgb) * count;
      c.B += qBlue(rgb) * count;
      c.N += count;
    }
    std::vector<int> order;
    for (int i = 0; i < static_cast<int>(cells.size()); ++i)
      if (cells[static_cast<size_t>(i)].N > 0) order.push_back(i);
    // Cells with the most pixels come first. Equal counts keep ascending cell order, so the same
    // picture gives the same table.
    std::stable_sort(order.begin(), order.end(), [&cells](int a, int b) {
      return cells[static_cast<size_t>(a)].N > cells[static_cast<size_t>(b)].N;
    });
    order.resize(std::min<size_t>(order.size(), 256));
    for (int i : order) {
      // The entry is the average of the cell's pixels, not its centre. N cannot be 0, as empty
      // cells never entered order.
      const TCell& c = cells[static_cast<size_t>(i)];
      table.push_back(qRgb(static_cast<int>(c.R / c.N), static_cast<int>(c.G / c.N),
                           static_cast<int>(c.B / c.N)));
    }
  }
  // Matching runs once per distinct colour instead of once per pixel. With an exact table each
  // colour finds itself at distance 0.
  std::map<QRgb, uint8_t> index;
  for (const auto& [rgb, count] : counts) {
    int best = 0;
    int64_t bestDistance = INT64_MAX;
    for (int i = 0; i < table.size(); ++i) {
      const int64_t dr = qRed(rgb) - qRed(table[i]);
      const int64_t dg = qGreen(rgb) - qGreen(table[i]);
      const int64_t db = qBlue(rgb) - qBlue(table[i]);
      // Green differences weigh most and blue least, roughly as the eye sees them: a difference of
      // 10 costs 400 in green, 300 in red and 200 in blue.
      const int64_t distance = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
      if (distance < bestDistance) {
        bestDistance = distance;
        best = i;
      }
    }
    // The table has at most 256 entries, so the index fits a byte. Padding is added only after
    // this matching, so no pixel refers to a padding entry.
    index[rgb] = static_cast<uint8_t>(best);
  }
  // GIF colour tables hold a power of two of entries.
  qsizetype size = 2;
  while (size < table.size()) size *= 2;
  while (table.size() < size) table.push_back(qRgb(0, 0, 0));

  QImage out(picture.size(), QImage::Format_Indexed8);
  out.setColorTable(table);
  for (int y = 0; y < picture.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    uchar* target = out.scanLine(y);
    for (int x = 0; x < picture.width(); ++x) target[x] = index[line[x] | 0xFF000000u];
  }
  return out;
}

void CreateFolder(const fs::path& folder) {
  // A folder that already exists is no error. Any other failure becomes a runtime_error that names
  // the path.
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw std::runtime_error(folder.string() + ": " + error.message());
}

}  // namespace

std::string AdvertPictureName(int32_t book, uint32_t id, uint32_t imageNo) {
  std::string digits = std::to_string(id);
  // 12345678 is cut to 123456, which with book 2 and picture number 0 gives "212/3456.gif". At
  // least six digits remain, so the file part is never empty.
  digits = digits.size() >= 6 ? digits.substr(0, 6) : std::string(6 - digits.size(), '0') + digits;
  if (imageNo != 0) digits += std::to_string(imageNo);
  std::string name = std::to_string(book).substr(0, 1);
  name += digits.substr(0, 2);
  name += '/';
  name += digits.substr(2);
  name += ".gif";
  return name;
}

void DrawAdverts(const std::vector<TAdvertFirm>& adverts, const fs::path& advertDir) {
  if (QFontDatabase::families(QFontDatabase::Cyrillic).isEmpty())
    throw std::runtime_error("no font with Cyrillic letters is installed (fonts-dejavu-core)");
  CreateFolder(advertDir);

  // One picture per name; the first record of a firm gives its texts.
  std::map<std::string, const TAdvertFirm*> pictures;
  for (const TAdvertFirm& firm : adverts) {
    // The picture name keeps a single book digit, so book 10 would land among those of book 1.
    if (firm.Book < 0 || firm.Book > 9) throw std::runtime_error("advert of an unknown book");
    // emplace leaves an existing entry alone, so the first record wins. The map points into
    // adverts, which must stay unchanged until the workers are done.
    pictures.emplace(AdvertPictureName(firm.Book, firm.Id, firm.ImageNo), &firm);
  }
  for (const auto& [name, firm] : pictures) CreateFolder(advertDir / fs::path(name).parent_path());

  // A vector can be reached by position, which lets a worker turn the counter value into its job.
  std::vector<std::pair<std::string, const TAdvertFirm*>> jobs(pictures.begin(), pictures.end());
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failureLock;
  // Run by every thread. fetch_add gives each index to one thread only, so the jobs need no lock.
  // An exception leaving a thread's function would end the program, so the first is kept for the
  // caller, and the failed flag stops the others after their current picture.
  auto work = [&]() {
    while (!failed.load()) {
      const size_t i = next.fetch_add(1);
      if (i >= jobs.size()) return;
      try {
        const TAdvertFirm& firm = *jobs[i].second;
        // The parts are shifted apart: book 1, ID 42 and picture 3 give 2^40 + 42 * 256 + 3.
        const uint64_t seed = (uint64_t(firm.Book) << 40) ^ (uint64_t(firm.Id) << 8) ^ firm.ImageNo;
        WriteGif(Indexed(Banner(firm, seed)), advertDir / jobs[i].first);
      } catch (...) {
        std::lock_guard<std::mutex> guard(failureLock);
        if (!failure) failure = std::current_exception();
        failed.store(true);
      }
    }
  };
  // hardware_concurrency may return 0 when the number is unknown; the clamp makes that 1.
  const unsigned threads = std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8);
  {
    std::vector<std::jthread> workers;
    // Counting starts at 1 because the calling thread works too: 8 threads and 3 jobs start two
    // workers.
    for (unsigned t = 1; t < threads && t < jobs.size(); ++t) workers.emplace_back(work);
    work();
  }
  // The jthreads join when the block above closes, so failure can be read here without the lock.
  if (failure) std::rethrow_exception(failure);

  for (int32_t book = 0; book < 3; ++book)
    WriteGif(Indexed(DefaultBanner(book)), advertDir / ("zor" + std::to_string(book) + ".gif"));
}

}  // namespace zor::sample

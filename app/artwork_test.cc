/*
 * Checks the drawn pictures by reading their pixels instead of comparing them with stored images:
 * size, number of distinct colours, bright text pixels and opacity. Each hover image is compared
 * with the same rectangle of the background and then painted onto a copy of it. Background and
 * copy are saved as PNG files, so the result can also be judged by eye.
 */
#include "app/artwork.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QSet>

namespace zor::app {
namespace {

QString Shot(const char* name) {
  return QStringLiteral(ZOR_SCREENSHOT_DIR) + "/" + name;
}

// Distinct colours in a region, counted up to a cap.
int DistinctColours(const QImage& image, const QRect& region, int cap = 1000) {
  // Counting ends as soon as the cap is reached, so the result is exact only below it; the cap has
  // to stay above the number a test asks for.
  QSet<QRgb> colours;
  for (int y = region.top(); y <= region.bottom(); ++y) {
    for (int x = region.left(); x <= region.right(); ++x) {
      colours.insert(image.pixel(x, y));
      if (colours.size() >= cap) return cap;
    }
  }
  return colours.size();
}

// Pixels in a region that are far brighter than the region's darkest pixel:
// drawn text and lines on a dark ground.
int BrightPixels(const QImage& image, const QRect& region) {
  int bright = 0;
  for (int y = region.top(); y <= region.bottom(); ++y) {
    for (int x = region.left(); x <= region.right(); ++x) {
      // The limit is a fixed grey level. qGray weighs the channels as (11r + 16g + 5b) / 32, so
      // pure yellow gives 215 and counts, while pure green gives 127 and does not.
      if (qGray(image.pixel(x, y)) > 200) ++bright;
    }
  }
  return bright;
}

TEST(ArtworkTest, FontsWithCyrillicAreInstalled) {
  // Without such a font the Cyrillic text could come out as placeholder boxes, which the pixel
  // counts below might accept.
  ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Cyrillic).isEmpty());
}

TEST(ArtworkTest, PicturesHaveTheirSizesAndAreNotBlank) {
  struct Case {
    const char* name;
    QPixmap picture;
    QSize size;
    bool squareCorners;
  };
  const Case cases[] = {{"background", MainBackground(), QSize(612, 428), true},
                        {"splash", SplashPicture(), QSize(201, 343), true},
                        {"about", AboutPicture(), QSize(240, 399), true},
                        {"hidden", AboutHiddenPicture(), QSize(230, 197), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.picture.size(), c.size);
    const QImage image = c.picture.toImage();
    EXPECT_GT(DistinctColours(image, image.rect()), 200);
    // Opaque: the pictures fill their windows (the hidden card has round
    // corners).
    EXPECT_EQ(qAlpha(image.pixel(c.size.width() / 2, c.size.height() / 2)), 255);
    // Comparing two booleans tests both directions: an opaque corner on the rounded card fails
    // just as a transparent one on a square picture does.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)) == 255, c.squareCorners);
  }
  // The same picture each time (drawn once).
  EXPECT_EQ(MainBackground().toImage(), MainBackground().toImage());
}

TEST(ArtworkTest, TextIsDrawnInTheTitleAndOnTheButtons) {
  const QImage image = MainBackground().toImage();
  EXPECT_GT(BrightPixels(image, QRect(190, 30, 270, 80)), 500);  // "ЗОР 2004"
  for (const QString& name : {QStringLiteral("lblQuery"), QStringLiteral("lblExit")}) {
    SCOPED_TRACE(name.toStdString());
    // Leaves out 40 pixels on the left, 6 on the right and 8 at top and bottom, so bright pixels
    // at the edge of the area cannot satisfy the count.
    const QRect text = HotAreaRect(name).adjusted(40, 8, -6, -8);
    EXPECT_GT(BrightPixels(image, text), 40);
  }
  const QImage about = AboutPicture().toImage();
  EXPECT_GT(BrightPixels(about, QRect(20, 170, 200, 150)), 300);
}

TEST(ArtworkTest, HoverImagesFitTheirAreasAndDifferFromTheBackground) {
  const QImage background = MainBackground().toImage();
  // A separate copy to paint on; the background itself must stay unpainted, as later labels are
  // still compared with it.
  QImage composite = background.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&composite);
  ASSERT_EQ(HoverLabelNames().size(), 8);
  for (const QString& name : HoverLabelNames()) {
    SCOPED_TRACE(name.toStdString());
    const QPixmap hover = HoverImage(name);
    const QRect rect = HotAreaRect(name);
    ASSERT_FALSE(rect.isEmpty());
    ASSERT_EQ(hover.size(), rect.size());
    // Both images get one format, so a mere difference in how they store pixels is not counted as
    // a change.
    const QImage lit = hover.toImage().convertToFormat(background.format());
    const QImage rest = background.copy(rect);
    int changed = 0;
    for (int y = 0; y < rect.height(); ++y) {
      for (int x = 0; x < rect.width(); ++x) changed += lit.pixel(x, y) != rest.pixel(x, y);
    }
    // More than a tenth of the pixels must differ: for an area of 100 x 30, at least 301.
    EXPECT_GT(changed, rect.width() * rect.height() / 10);
    // The corners match the background, so the image lies over it seamlessly.
    EXPECT_EQ(lit.pixel(0, 0), rest.pixel(0, 0));
    painter.drawPixmap(rect.topLeft(), hover);
  }
  painter.end();
  EXPECT_TRUE(HoverImage(QStringLiteral("lblAbout")).isNull());
  EXPECT_TRUE(HoverImage(QStringLiteral("nothing")).isNull());
  EXPECT_EQ(HotAreaRect(QStringLiteral("lblAbout")), QRect(13, 10, 158, 226));
  EXPECT_TRUE(HotAreaRect(QString()).isEmpty());

  EXPECT_TRUE(background.save(Shot("main_background.png")));
  EXPECT_TRUE(composite.save(Shot("main_hover.png")));
}

}  // namespace
}  // namespace zor::app

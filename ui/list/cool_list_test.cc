/*
 * Checks the span markup and its line wrapping first, then drives the list control with synthetic
 * mouse, key and wheel events and compares layouts, callbacks and pixels. A small owner answers
 * the control's callbacks by record number, which is the row plus one, and notes what was loaded.
 * The tests change owner data or list properties, then measure one row or paint the viewport.
 * Painting is often needed for its effects: it settles row heights and cell rectangles and loads
 * the visible rows. Expected sizes come from a 12-pixel font with lines of 14.4 pixels.
 */
#include "ui/list/cool_list.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "platform/cp1251.h"

namespace zor {
namespace {

// The list holds one-byte CP1251 text while QString is fed UTF-8, so strings are converted before
// their width is measured. Marker bytes are not stripped here.
QString Qt1251(std::string_view s) {
  return QString::fromStdString(Cp1251ToUtf8(s));
}

// ---------------------------------------------------------------------------
// Markup

TEST(RowMarkup, Builders) {
  // A span is a marker, a tag byte, the text and a closing marker. Colours set the tag's high bit,
  // so 9 becomes 0x89. A marker inside the text turns into a space, as it would otherwise end the
  // span early. The expected literal is split because the hex escape would swallow the following
  // "a" as a digit.
  EXPECT_EQ(MakeColored(9, "a\x01z"), std::string("\x01\x89"
                                                  "a z\x01"));
  // Empty text still gives a complete span of three bytes. Bits above the colour index stay in the
  // tag: 0x80 | 0x70 | 7 is 0xF7.
  EXPECT_EQ(MakeColored(kSpanGray | 0x70, ""), std::string("\x01\xF7\x01"));
  // The high bit of the tag marks a colour, so a link id loses it: 133 is 0x85 and is stored as 5.
  EXPECT_EQ(MakeLink(133, "ab"), std::string("\x01\x05"
                                             "ab\x01"));

  // 300 bytes of text, two opening bytes and the closing marker would make 303, past the limit of
  // 255.
  const std::string link = MakeLink(7, std::string(300, 'x'));
  EXPECT_EQ(link.size(), 255u);
  EXPECT_EQ(link.substr(0, 3), "\x01\x07x");
  // Cut to 255 bytes, the closing marker is gone with the tail.
  EXPECT_EQ(link.back(), 'x');
  // 252 bytes is the longest link text that keeps its closing marker: 2 + 252 + 1 = 255.
  EXPECT_EQ(MakeLink(7, std::string(252, 'x')).size(), 255u);
  EXPECT_EQ(MakeLink(7, std::string(252, 'x')).back(), '\x01');
  EXPECT_EQ(StripMarkup("a" + MakeLink(3, "b") + MakeColored(1, "c") + "d"), "abcd");
  EXPECT_EQ(SpanColorRgb(kSpanMaroon), 0x800000u);
  EXPECT_EQ(SpanColorRgb(16 + kSpanAqua), 0x00FFFFu);
}

TEST(RowMarkup, SegmentsCarryOverLines) {
  // SplitSegments both reads and updates the state, so consecutive lines must be passed in order
  // with the same object.
  TSpanState state;
  const std::string first = "p\x01\x03li";
  auto segs = SplitSegments(first, state);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].Text, "p");
  EXPECT_EQ(segs[0].Kind, TSpanKind::kPlain);
  EXPECT_EQ(segs[1].Text, "li");
  EXPECT_EQ(segs[1].Kind, TSpanKind::kLink);
  EXPECT_EQ(segs[1].Tag, 3);
  // The next line goes on inside the link, then leaves it.
  const std::string second = "nk\x01 q\x01\x8C";
  // The trailing marker and 0x8C open a coloured span that has no text yet. It adds no segment and
  // shows up just in the state.
  segs = SplitSegments(second, state);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].Kind, TSpanKind::kLink);
  EXPECT_EQ(segs[1].Text, " q");
  EXPECT_EQ(segs[1].Kind, TSpanKind::kPlain);
  EXPECT_TRUE(state.InSpan);
  EXPECT_EQ(state.Kind(), TSpanKind::kColored);
  // A marker at a line's end leaves the tag for the next line.
  TSpanState pending;
  // Here the line ends between the marker and its tag. The next line's first byte must then be
  // read as the tag, not as text, so 0x05 below becomes link 5.
  SplitSegments("a\x01", pending);
  EXPECT_TRUE(pending.TagPending);
  const std::string third = "\x05z";
  segs = SplitSegments(third, pending);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].Kind, TSpanKind::kLink);
  EXPECT_EQ(segs[0].Tag, 5);
}

TEST(RowMarkup, WrapPositions) {
  // Fits when at most `limit` bytes long.
  const auto wrap = [](std::string_view text, size_t limit, TSpanState state = {}) {
    // The result is the 1-based position of the space to break at, which is also the index where
    // the next line starts. In "aaa bbb ccc" with limit 8 the space has index 7, so the result is
    // 8. Zero means the text stays in one piece.
    return WrapPosition(text, state, [limit](std::string_view p) { return p.size() <= limit; });
  };
  EXPECT_EQ(wrap("aaa bbb ccc", 11), 0u);
  EXPECT_EQ(wrap("aaa bbb ccc", 8), 8u);  // "aaa bbb" | "ccc"
  EXPECT_EQ(wrap("aaa bbb ccc", 3), 4u);  // "aaa" | "bbb ccc"
  EXPECT_EQ(wrap("aaaaaaaa bb", 3), 9u);  // the long word alone, clipped
  EXPECT_EQ(wrap("aaaaaaaaaa", 3), 0u);   // no space: drawn unchanged
  EXPECT_EQ(wrap("", 0), 0u);
  // A tag byte that is a space is no break point.
  EXPECT_EQ(wrap("ab\x01 cd\x01", 3), 0u);
  TSpanState pending;
  pending.TagPending = true;
  // The pending tag comes from the line before, so the leading space is that tag and the text has
  // no break point left.
  EXPECT_EQ(wrap(" xy", 1, pending), 0u);
  // Long values cost a few measurements per line, not one per word.
  std::string words;
  for (int i = 0; i < 4000; ++i) words += "word ";
  int calls = 0;
  // Ten words with their spaces take 50 bytes. The part before the tenth space is 49 bytes and
  // fits in 52, while one more word would make it 54. Dropping words from the end would measure
  // nearly 4000 times; 16 calls leave room for a halving search of about 12 steps.
  const size_t pos = WrapPosition(words, {}, [&calls](std::string_view p) {
    ++calls;
    return p.size() <= 52;
  });
  EXPECT_EQ(pos, 50u);
  EXPECT_LE(calls, 16);
}

// Cutting before the last space and measuring again, one word at a time.
size_t TrimWordByWord(std::string_view text, const std::function<bool(std::string_view)>& fits) {
  // Tag bytes are marked first, so that a tag equal to a space is not taken for a break. The text
  // is read as starting outside a span, which matches the default state passed to WrapPosition.
  std::vector<bool> tag(text.size(), false);
  bool inSpan = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != kSpanMarker) continue;
    // Markers alternate between opening and closing, and a tag follows just the opening one. An
    // opening marker in the last byte has no tag to mark.
    if (inSpan) {
      inSpan = false;
    } else if (i + 1 < text.size()) {
      tag[++i] = true;
      inSpan = true;
    }
  }
  size_t cut = 0;
  std::string_view part = text;
  // Each pass drops at least the space, so the loop ends. With limit 3, "aaaaaaaa bb" fails at 11
  // bytes, is cut at 9, fails again at 8 and has no further space: 9 is returned and the long word
  // stands alone.
  while (!fits(part)) {
    size_t k = part.size();
    while (k > 0 && (part[k - 1] != ' ' || tag[k - 1])) --k;
    // With no break point at all, cut is still 0 and the text stays whole.
    if (k == 0) break;
    cut = k;  // 1-based position of the space
    part = part.substr(0, k - 1);
  }
  return cut;
}

TEST(RowMarkup, WrapMatchesWordByWordTrimming) {
  // Widths that grow with the part: each byte has its own weight.
  const auto weight = [](char c) { return c == ' ' ? 1 : 1 + (static_cast<uint8_t>(c) % 3); };
  // The space is listed twice to give more break points. It can also land right after a marker and
  // so become a tag.
  const char alphabet[] = {'a', 'b', ' ', ' ', '\x01', '\x05', '\x8C'};
  // The fixed seed gives the same texts in each run. Unsigned overflow wraps by definition, and
  // the upper bits are used because the low bits of such a generator repeat quickly.
  uint32_t seed = 12345;
  for (int k = 0; k < 400; ++k) {
    std::string text;
    seed = seed * 1103515245u + 12345u;
    const size_t length = (seed >> 16) % 24;
    for (size_t i = 0; i < length; ++i) {
      seed = seed * 1103515245u + 12345u;
      text += alphabet[(seed >> 16) % sizeof(alphabet)];
    }
    // Limits run from 0 to 39, while a text has at most 23 bytes of weight 3 or less, 69 in all.
    // Both fitting and overlong texts therefore occur.
    for (int limit = 0; limit <= 40; limit += 3) {
      const auto fits = [&](std::string_view p) {
        int w = 0;
        for (char c : p) w += weight(c);
        return w <= limit;
      };
      SCOPED_TRACE(::testing::PrintToString(text) + " limit " + std::to_string(limit));
      EXPECT_EQ(WrapPosition(text, {}, fits), TrimWordByWord(text, fits));
    }
  }
}

// ---------------------------------------------------------------------------
// The control, fed by a small owner.

struct TOwner {
  std::map<int, TLoadInfoRet> texts;  // by record number; others are "row <nRec>"
  // Bit k asks for line k of the template. A record without an entry gets 1, the first line alone.
  std::map<int, int> flds;
  // Bit mask of pictures. For a record without an entry the loader leaves img as it came in.
  std::map<int, int> imgs;
  std::set<int> selected;
  std::set<int> failing;
  // Records in the order they were asked for. Failing ones are included, since the number is noted
  // before the throw.
  std::vector<int> loads;
  int clears = 0;

  // The handlers keep a pointer to this owner, so it must stay in place and outlive the list's use
  // of them.
  void Attach(TCoolList& list) {
    // Rows count from 0 and records from 1. The maps and sets above are keyed by record, so row 1
    // is found under 2.
    list.OnSelRecNum2RecNum = [](int row) { return row + 1; };
    list.OnLoadInfo = [this](int nRec, TLoadInfoRet& ret, int& img, int& fld) {
      loads.push_back(nRec);
      if (failing.count(nRec)) throw std::runtime_error("no record " + std::to_string(nRec));
      const auto it = texts.find(nRec);
      if (it != texts.end()) {
        ret = it->second;
      } else {
        ret[0] = "row " + std::to_string(nRec);
      }
      const auto f = flds.find(nRec);
      fld = f != flds.end() ? f->second : 1;
      const auto i = imgs.find(nRec);
      if (i != imgs.end()) img = i->second;
    };
    list.OnGetSelected = [this](int nRec) { return selected.count(nRec) > 0; };
    list.OnSetSelected = [this](int nRec, bool on) {
      if (on) {
        selected.insert(nRec);
      } else {
        selected.erase(nRec);
      }
    };
  }
};

class CoolListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A size in pixels, not points, keeps the line height at 14.4 whatever the screen resolution.
    usual_.setFamily("DejaVu Sans");
    usual_.setPixelSize(12);
    bold_ = usual_;
    bold_.setBold(true);
    list_ = MakeList<THyperCoolList>();
  }

  template <typename T>
  std::unique_ptr<T> MakeList() {
    auto list = std::make_unique<T>();
    // Without a frame the viewport starts at the widget's corner, so widget and viewport
    // coordinates agree.
    list->setFrameShape(QFrame::NoFrame);
    list->SetFontUsual(usual_);
    list->SetFontBold(bold_);
    list->resize(320, 240);
    list->show();
    // The handlers are attached last, so the owner is not called while the list is being set up.
    owner_.Attach(*list);
    return list;
  }

  // Line heights of 14.4, 28.8 and 43.2 become 14, 29 and 43. Expected values round the product,
  // not a sum of rounded lines: three lines are 43 high, not 42.
  static int Round(double v) { return static_cast<int>(std::lround(v)); }
  // Values are laid out in the bold font and labels in the usual one, so an expected position must
  // use the matching helper.
  int BoldWidth(std::string_view s) const {
    return QFontMetrics(bold_).horizontalAdvance(Qt1251(s));
  }
  int UsualWidth(std::string_view s) const {
    return QFontMetrics(usual_).horizontalAdvance(Qt1251(s));
  }
  // Values of one layout, line by line.
  static std::vector<std::string> Values(const TRowLayout& layout) {
    // A wrapped value gives one entry per part, in drawing order.
    std::vector<std::string> out;
    for (const TLaidText& t : layout.Texts)
      if (!t.Label) out.push_back(t.Text);
    return out;
  }
  static const TLaidText& Value(const TRowLayout& layout, size_t k) {
    size_t seen = 0;
    for (const TLaidText& t : layout.Texts) {
      // The short-circuit keeps labels out of the count, so k numbers value lines alone. Asking
      // past the last one throws and fails the test.
      if (!t.Label && seen++ == k) return t;
    }
    throw std::out_of_range("value line");
  }
  // Makes the column exactly `width` pixels wide.
  void SetColWidth(TCoolList& list, int width) {
    // With the scroll bar off, the column takes the whole viewport width. The pending events are
    // processed so that the resize has taken effect before the check.
    list.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list.resize(width, list.height());
    QApplication::processEvents();
    ASSERT_EQ(list.ColWidth(), width);
  }

  void Mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::NoButton,
             Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* vp = list_->viewport();
    // A move carries no held button, so it is a hover and not a drag.
    const Qt::MouseButtons buttons =
        type == QEvent::MouseMove ? Qt::NoButton : Qt::MouseButtons(button);
    // Positions are viewport coordinates, and the event goes to list_; lists made separately are
    // not reached by the mouse helpers.
    QMouseEvent e(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), button, buttons, mods);
    QApplication::sendEvent(vp, &e);
  }
  void Move(QPoint pos) { Mouse(QEvent::MouseMove, pos); }
  void Press(QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    Mouse(QEvent::MouseButtonPress, pos, Qt::LeftButton, mods);
    Mouse(QEvent::MouseButtonRelease, pos, Qt::LeftButton, mods);
  }
  void DoubleClick(QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // Qt reports a double click as press, release, double click, release. The single-click
    // handling therefore runs before the double click.
    Press(pos, mods);
    Mouse(QEvent::MouseButtonDblClick, pos, Qt::LeftButton, mods);
    Mouse(QEvent::MouseButtonRelease, pos, Qt::LeftButton, mods);
  }
  static void Key(TCoolList& list, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // Keys go to the list itself, not its viewport. The release follows at once with the same
    // modifiers.
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(&list, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(&list, &release);
  }
  // Painting happens inside this call, so row heights, cell rectangles and loads are up to date on
  // return. Several tests call it for that alone and drop the image.
  QImage Grab(TCoolList& list) { return list.viewport()->grab().toImage(); }

  QFont usual_;
  QFont bold_;
  TOwner owner_;
  // Declared after owner_, so it is destroyed first, while the owner its handlers point to still
  // exists.
  std::unique_ptr<THyperCoolList> list_;
};

TEST_F(CoolListTest, TemplatesAndMasks) {
  const double lineHeight = 1.2 * 12;
  struct TCase {
    std::vector<std::string> shabl;
    uint32_t mask;
    int fld;
    TLoadInfoRet texts;
    std::vector<std::pair<int, int>> valueXY;  // start of each value line
  };
  const std::string metro(u8"метро"_cp);
  // One pixel of box, then the label in the usual font, then a gap of 7.
  const int metroX = 1 + UsualWidth(metro) + 7;
  // A line is shown when its bit is set in both masks. Fld 5 is 101 in binary: "b" is skipped and
  // the third line moves up to second place, even with an empty value. 0x6 & 5 leaves 4, the third
  // line alone, and 0x1 & 6 leaves nothing.
  const std::vector<TCase> cases = {
      // Three empty lines, Fld = 1: one line, at the left edge plus the box.
      {{"", "", ""}, 0xFFFFFFFFu, 1, {"name"}, {{1, 0}}},
      // All three: one line each, empty values included.
      {{"", "", ""},
       0xFFFFFFFFu,
       7,
       {"a", "", "c"},
       {{1, 0}, {1, Round(lineHeight)}, {1, Round(2 * lineHeight)}}},
      // Labels push the first value line right by their width and 7.
      {{metro, "", "x"},
       0xFFFFFFFFu,
       5,
       {"m", "b", ""},
       {{metroX, 0}, {1 + UsualWidth("x") + 7, Round(lineHeight)}}},
      // FieldMask and Fld must both have the bit.
      {{metro, "", "x"}, 0x6u, 5, {"m", "b", "z"}, {{1 + UsualWidth("x") + 7, 0}}},
      {{metro, "", "x"}, 0x1u, 6, {"m", "b", "z"}, {}},
      // Lines beyond the template are never shown.
      {{""}, 0xFFFFFFFFu, 3, {"a", "b"}, {{1, 0}}},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const TCase& c = cases[k];
    SCOPED_TRACE(k);
    list_->SetTitleShabl(c.shabl);
    list_->SetFieldMask(c.mask);
    list_->SetRowCount(1);
    // Row 0 is record 1. The list is not told about the new data; MeasureRow loads the record
    // again.
    owner_.texts[1] = c.texts;
    owner_.flds[1] = c.fld;
    const TRowLayout layout = list_->MeasureRow(0);
    ASSERT_EQ(layout.Lines, static_cast<int>(c.valueXY.size()));
    for (size_t i = 0; i < c.valueXY.size(); ++i) {
      EXPECT_EQ(Value(layout, i).X, c.valueXY[i].first) << i;
      EXPECT_EQ(Value(layout, i).Y, c.valueXY[i].second) << i;
    }
    const int lines = static_cast<int>(c.valueXY.size());
    // A row without lines still gets a height of 1.
    EXPECT_EQ(layout.Height, lines == 0 ? 1 : Round(lineHeight * lines));
  }
}

TEST_F(CoolListTest, RecalcRowHeightNeverBelowRowZero) {
  list_->SetTitleShabl({"", "", ""});
  EXPECT_EQ(list_->DefaultRowHeight(), Round(1.2 * 12 * 3));
  list_->SetFieldMask(0x1);  // one line would be 14, but row 0 is 43 high
  EXPECT_EQ(list_->DefaultRowHeight(), 43);
  // Lowering row 0 by hand removes the floor of 43, so the two lines of the next mask can win with
  // 28.8, rounded to 29.
  list_->SetDefaultRowHeight(5);
  list_->SetFieldMask(0x3);
  EXPECT_EQ(list_->DefaultRowHeight(), Round(1.2 * 12 * 2));
  // Painting sizes each row to its own lines.
  owner_.flds[2] = 7;
  // Record 2 asks for three lines, but mask 0x3 lets two through. Its row is 29 high, and the
  // third row starts at 14 + 29 = 43.
  owner_.texts[2] = {"a", "b", "c"};
  list_->SetRowCount(3);
  Grab(*list_);
  EXPECT_EQ(list_->RowHeight(0), Round(1.2 * 12));
  EXPECT_EQ(list_->RowHeight(1), Round(1.2 * 12 * 2));
  EXPECT_EQ(list_->CellRect(2).top(), Round(1.2 * 12) + Round(1.2 * 12 * 2));
}

TEST_F(CoolListTest, WordWrapAtSpacesAndClipsLongWords) {
  list_->SetTitleShabl({""});
  list_->SetRowCount(3);
  // One pixel before the text, the width of "aaa bbb" and two to spare, which leaves no room for "
  // ccc".
  SetColWidth(*list_, 1 + BoldWidth("aaa bbb") + 2);
  owner_.texts[1] = {"aaa bbb ccc"};
  owner_.texts[2] = {std::string(60, 'w') + " yy"};
  owner_.texts[3] = {std::string(60, 'w')};

  TRowLayout layout = list_->MeasureRow(0);
  EXPECT_EQ(Values(layout), (std::vector<std::string>{"aaa bbb", "ccc"}));
  EXPECT_EQ(Value(layout, 1).X, 1);
  EXPECT_EQ(layout.Height, Round(2 * 1.2 * 12));
  layout = list_->MeasureRow(1);
  EXPECT_EQ(Values(layout), (std::vector<std::string>{std::string(60, 'w'), "yy"}));
  layout = list_->MeasureRow(2);
  EXPECT_EQ(Values(layout), (std::vector<std::string>{std::string(60, 'w')}));

  // The markup bytes count: a span that would fit as plain text wraps.
  owner_.texts[1] = {MakeColored(kSpanRed, "aaa bbb")};
  // Confirms the premise of the next check: measured with its marker bytes, the span is wider than
  // the room in the column.
  EXPECT_GT(BoldWidth(owner_.texts[1][0]), BoldWidth("aaa bbb") + 2);
  EXPECT_EQ(Values(list_->MeasureRow(0)).size(), 2u);

  // With a frame the clipped word stays inside it.
  list_->SetBorderWidth(2);
  list_->SetBorderColor(Qt::green);
  list_->SetCurrentRow(2);
  const QImage image = Grab(*list_);
  const QRect cell = list_->CellRect(2);
  // The loop leaves out the horizontal bars of the frame. On the lines between them, an unclipped
  // 60-letter word would paint over the two border pixels.
  for (int y = cell.top() + 2; y < cell.bottom() - 2; ++y) {
    EXPECT_EQ(image.pixelColor(cell.right(), y), QColor(Qt::green)) << y;
    EXPECT_EQ(image.pixelColor(cell.right() - 1, y), QColor(Qt::green)) << y;
  }
}

TEST_F(CoolListTest, LinksOnTheHotRow) {
  list_->SetTitleShabl({""});
  list_->SetRowCount(3);
  // Wrapping measures the marker bytes, but drawing skips them. The column width below counts
  // them, while seeX does not. The value breaks into "see alpha" and "beta end", which cuts the
  // link in two.
  const std::string value = "see " + MakeLink(5, "alpha beta") + " end";
  // Wide enough for "see alpha" with its markup, not for "beta" as well.
  SetColWidth(*list_, 1 +
                          BoldWidth("see \x01\x05"
                                    "alpha") +
                          4);
  owner_.texts[2] = {value};
  Grab(*list_);
  const QRect cell = list_->CellRect(1);
  ASSERT_FALSE(cell.isNull());

  std::vector<std::tuple<THyperCoolList*, int, int>> enters;
  std::vector<std::pair<int, int>> clicks;
  int leaves = 0;
  list_->OnRefEnter = [&](THyperCoolList* s, int nRec, uint8_t id) {
    enters.emplace_back(s, nRec, id);
  };
  list_->OnRefLeave = [&] { ++leaves; };
  list_->OnRefClick = [&](THyperCoolList*, int nRec, uint8_t id) { clicks.emplace_back(nRec, id); };

  // The first move onto the link only makes the row hot.
  const int seeX = 1 + BoldWidth("see ");
  const QPoint onFirst(seeX + 5, cell.top() + 6);
  Move(onFirst);
  EXPECT_EQ(list_->HotRow(), 1);
  EXPECT_EQ(list_->CurrentRef(), 0);
  EXPECT_TRUE(enters.empty());
  // The first move filled this table: one rectangle per part of the link, in viewport coordinates,
  // both with the same id.
  const std::vector<TLinkRect> links = list_->LinkTable();
  ASSERT_EQ(links.size(), 2u);
  const int line2 = cell.top() + Round(1.2 * 12);
  EXPECT_EQ(links[0].Left, seeX);
  EXPECT_EQ(links[0].Right, seeX + BoldWidth("alpha"));
  EXPECT_EQ(links[0].Top, cell.top());
  EXPECT_EQ(links[1].Left, 1);
  EXPECT_EQ(links[1].Right, 1 + BoldWidth("beta"));
  EXPECT_EQ(links[1].Top, line2);
  EXPECT_EQ(links[0].RefId, 5);
  EXPECT_EQ(links[1].RefId, 5);

  // The table exists now, so a second move to the same point finds the link. The handler gets
  // record 2, not row 1.
  Move(onFirst);
  ASSERT_EQ(enters.size(), 1u);
  EXPECT_EQ(enters[0], std::make_tuple(list_.get(), 2, 5));
  EXPECT_EQ(list_->viewport()->cursor().shape(), Qt::PointingHandCursor);
  // Both parts carry id 5, so going from one to the other raises neither a leave nor an enter.
  const QPoint onSecond(3, line2 + 6);
  Move(onSecond);  // the same link: nothing new
  EXPECT_EQ(enters.size(), 1u);
  Move(QPoint(list_->ColWidth() - 2, line2 + 6));
  EXPECT_EQ(leaves, 1);
  EXPECT_EQ(list_->CurrentRef(), 0);
  EXPECT_EQ(list_->viewport()->cursor().shape(), Qt::ArrowCursor);

  // A press on either part clicks the link and leaves the current row.
  Press(onSecond);
  Press(onFirst);
  EXPECT_EQ(clicks, (std::vector<std::pair<int, int>>{{2, 5}, {2, 5}}));
  EXPECT_EQ(list_->CurrentRow(), 0);

  // With GoRefOnDblClick a press moves the row; a double click follows the
  // link, with Ctrl it also toggles the row.
  int dbl = 0;
  list_->OnDblClick = [&] { ++dbl; };
  list_->SetGoRefOnDblClick(true);
  clicks.clear();
  Press(onSecond);
  EXPECT_TRUE(clicks.empty());
  EXPECT_EQ(list_->CurrentRow(), 1);
  // The helper sends a press and then the double click, yet the link is followed once and record 2
  // is toggled once. OnDblClick stays silent when the double click lands on a link.
  DoubleClick(onSecond, Qt::ControlModifier);
  EXPECT_EQ(clicks, (std::vector<std::pair<int, int>>{{2, 5}}));
  EXPECT_EQ(owner_.selected, std::set<int>{2});
  EXPECT_EQ(dbl, 0);
  DoubleClick(QPoint(list_->ColWidth() - 2, line2 + 6));
  EXPECT_EQ(dbl, 1);
  EXPECT_EQ(clicks.size(), 1u);

  // Outside all rows the link is gone.
  Move(onFirst);
  EXPECT_NE(list_->CurrentRef(), 0);
  // The three rows are far shorter than the view, so this point lies below them. The row stays
  // hot, which the next step relies on.
  Move(QPoint(5, list_->viewport()->height() - 2));
  EXPECT_EQ(list_->CurrentRef(), 0);

  // The hot row keeps at most 255 link rectangles.
  ASSERT_EQ(list_->HotRow(), 1);
  std::string many;
  for (int i = 0; i < 300; ++i) many += MakeLink(9, "x");
  owner_.texts[2] = {many};
  // Measuring the hot row refills its link table. The 300 links contain no space, so they stay on
  // one line.
  list_->MeasureRow(1);
  EXPECT_EQ(list_->LinkTable().size(), 255u);
  EXPECT_EQ(list_->LinkTable().back().RefId, 9);
}

TEST_F(CoolListTest, ClicksAndRowChange) {
  list_->SetTitleShabl({""});
  list_->SetRowCount(5);
  Grab(*list_);
  std::vector<std::string> events;
  list_->OnClick = [&] { events.push_back("click " + std::to_string(list_->CurrentRow())); };
  list_->OnRowChange = [&] { events.push_back("change " + std::to_string(list_->CurrentRow())); };
  // The click comes before the change, and both run after the current row was updated, so the
  // click handler already sees 2. Pressing the current row again gives a click without a change.
  Move(list_->CellRect(2).center());
  Press(list_->CellRect(2).center());
  Press(list_->CellRect(2).center());
  Press(list_->CellRect(0).center());
  EXPECT_EQ(events,
            (std::vector<std::string>{"click 2", "change 2", "click 2", "click 0", "change 0"}));
  EXPECT_EQ(list_->CurrentRecord(), 1);

  // Keyboard moves are clicks as well: owners follow the current row through
  // the click event. A key that does not move the row raises nothing.
  events.clear();
  Key(*list_, Qt::Key_Down);
  Key(*list_, Qt::Key_Up);
  // The second Up on row 0 and the PageDown on row 4 have nowhere to go, so four of the six keys
  // leave events.
  Key(*list_, Qt::Key_Up);
  Key(*list_, Qt::Key_End);
  Key(*list_, Qt::Key_PageDown);
  Key(*list_, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(events, (std::vector<std::string>{"click 1", "change 1", "click 0", "change 0",
                                              "click 4", "change 4", "click 0", "change 0"}));
  events.clear();
  Key(*list_, Qt::Key_Insert);  // toggles row 0 and moves on
  EXPECT_EQ(events, (std::vector<std::string>{"click 1", "change 1"}));
  EXPECT_EQ(owner_.selected, std::set<int>{1});
  // Rows set from code raise no click; the owner runs its handler itself.
  events.clear();
  list_->SetCurrentRow(3);
  EXPECT_TRUE(events.empty());
  // Goes back to row 0 so that the next press really moves the row. The events of this key are
  // cleared below.
  Key(*list_, Qt::Key_Home);
  // The press moved the row: the click follows even when the button is
  // released outside the list.
  events.clear();
  Mouse(QEvent::MouseButtonPress, list_->CellRect(2).center(), Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, QPoint(5, -10), Qt::LeftButton);
  EXPECT_EQ(events, (std::vector<std::string>{"click 2", "change 2"}));
  Key(*list_, Qt::Key_Home);

  // A press on the partly shown bottom row scrolls it into view and clicks at
  // once; the release adds no second click.
  list_->SetRowCount(30);
  list_->SetDefaultRowHeight(14);
  Grab(*list_);
  // In a 240-pixel view, 17 rows of 14 take 238 pixels, so row 17 shows just its top two.
  const int bottom = list_->viewport()->height() - 1;
  const int row = list_->RowAt(QPoint(5, bottom));
  ASSERT_GT(row, 0);
  ASSERT_GT(list_->CellRect(row).bottom(), bottom);
  events.clear();
  Mouse(QEvent::MouseButtonPress, QPoint(5, bottom), Qt::LeftButton);
  // After scrolling by one row the same point lies over row 18. The release there must not click
  // it, so the events still name row 17.
  EXPECT_EQ(list_->TopRow(), 1);
  EXPECT_EQ(events.size(), 2u);
  Mouse(QEvent::MouseButtonRelease, QPoint(5, bottom), Qt::LeftButton);
  EXPECT_EQ(events, (std::vector<std::string>{"click " + std::to_string(row),
                                              "change " + std::to_string(row)}));
  EXPECT_EQ(list_->CurrentRecord(), row + 1);
  list_->SetRowCount(0);
  // Records count from 1, so 0 stands for no record.
  EXPECT_EQ(list_->CurrentRecord(), 0);
}

TEST_F(CoolListTest, WindowsSelection) {
  list_->SetTitleShabl({""});
  list_->SetRowCount(10);
  list_->SetWindowsSelection(true);
  list_->OnClearAllSelRecs = [this] {
    ++owner_.clears;
    owner_.selected.clear();
  };
  Grab(*list_);
  // Selected beforehand to show that a plain move drops the old selection.
  owner_.selected = {7};
  Key(*list_, Qt::Key_Down);
  EXPECT_EQ(list_->CurrentRow(), 1);
  EXPECT_EQ(owner_.clears, 1);
  EXPECT_TRUE(owner_.selected.empty());

  // The plain move set the anchor at row 1. Shift selects from the anchor to the current row, so
  // moving back up shrinks the range.
  Key(*list_, Qt::Key_Down, Qt::ShiftModifier);
  Key(*list_, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(owner_.selected, (std::set<int>{2, 3, 4}));  // rows 1..3
  Key(*list_, Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(owner_.selected, (std::set<int>{2, 3}));
  Key(*list_, Qt::Key_Down, Qt::ControlModifier);  // toggles row 3 on
  EXPECT_EQ(owner_.selected, (std::set<int>{2, 3, 4}));
  // Ctrl moves first and then toggles the row it reaches: Down landed on row 3, Up lands on row 2.
  // The anchor is not moved.
  Key(*list_, Qt::Key_Up, Qt::ControlModifier);  // toggles row 2 off
  EXPECT_EQ(owner_.selected, (std::set<int>{2, 4}));
  // The anchor stays at row 1 while a key is held.
  Key(*list_, Qt::Key_End, Qt::ShiftModifier);
  // The range replaces the selection, so record 3, just toggled off, is selected again.
  EXPECT_EQ(owner_.selected, (std::set<int>{2, 3, 4, 5, 6, 7, 8, 9, 10}));

  // Mouse: Ctrl toggles the clicked row, Shift selects from the anchor.
  Key(*list_, Qt::Key_Home);
  EXPECT_EQ(owner_.clears, 2);
  Press(list_->CellRect(2).center(), Qt::ControlModifier);
  Press(list_->CellRect(4).center(), Qt::ControlModifier);
  EXPECT_EQ(owner_.selected, (std::set<int>{3, 5}));
  // The anchor is still row 0 from Home, as the Ctrl presses did not move it. Record 5 lies
  // outside the new range and is deselected.
  Press(list_->CellRect(2).center(), Qt::ShiftModifier);
  EXPECT_EQ(owner_.selected, (std::set<int>{1, 2, 3}));  // anchor row 0
  EXPECT_EQ(list_->IsRowSelected(2), true);
  EXPECT_EQ(list_->IsRowSelected(3), false);

  // Without OnClearAllSelRecs a plain move deselects row by row.
  list_->OnClearAllSelRecs = nullptr;
  Press(list_->CellRect(5).center());
  EXPECT_TRUE(owner_.selected.empty());
  // Still 2: the Ctrl and Shift presses above did not raise the clearing event either.
  EXPECT_EQ(owner_.clears, 2);
  EXPECT_EQ(list_->CurrentRow(), 5);
}

TEST_F(CoolListTest, InsertKeySelection) {
  list_->SetTitleShabl({""});
  list_->SetRowCount(3);
  int clears = 0;
  list_->OnClearAllSelRecs = [&] { ++clears; };
  Key(*list_, Qt::Key_Down);
  // Without Windows selection, Shift+Down just moves the row.
  Key(*list_, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_TRUE(owner_.selected.empty());
  EXPECT_EQ(clears, 0);
  Key(*list_, Qt::Key_Up);
  Key(*list_, Qt::Key_Insert);
  EXPECT_EQ(owner_.selected, std::set<int>{2});
  EXPECT_EQ(list_->CurrentRow(), 2);
  Key(*list_, Qt::Key_Insert);  // last row: toggles and stays
  EXPECT_EQ(owner_.selected, (std::set<int>{2, 3}));
  EXPECT_EQ(list_->CurrentRow(), 2);
  Key(*list_, Qt::Key_Insert);
  EXPECT_EQ(owner_.selected, std::set<int>{2});
  // SelectRange visits every row.
  list_->SelectRange(2, 1);
  // The ends may come in reverse: 2, 1 selects rows 1 to 2, which are records 2 and 3.
  EXPECT_EQ(owner_.selected, (std::set<int>{2, 3}));
  // No row lies in this range, so the pass over the rows deselects them.
  list_->SelectRange(-1, -1);
  EXPECT_TRUE(owner_.selected.empty());
}

TEST_F(CoolListTest, CurrentRowColours) {
  list_->SetTitleShabl({""});
  list_->SetRowCount(3);
  owner_.texts[2] = {"x"};
  const QColor alt(0x30, 0xC0, 0x0F);
  const QColor sel(0x0C, 0x50, 0xF0);
  list_->SetAltSelectColor(alt);
  list_->SetSelectionColor(sel);
  list_->SetSelHilitedColor(QColor(0x11, 0x22, 0x33));
  list_->SetColor(Qt::white);
  list_->SetCurrentRow(1);
  const auto probe = [&] {
    const QImage image = Grab(*list_);
    const QRect cell = list_->CellRect(1);
    // Near the right edge, well away from the short text, the pixel shows the bare row background.
    return image.pixelColor(cell.right() - 6, cell.center().y());
  };
  EXPECT_EQ(probe(), sel);
  owner_.selected = {2};
  // The masks combine the two colours channel by channel: and gives 00 40 00, or gives 3C D0 FF,
  // xor gives 3C 90 FF. These all differ, so a mixed-up mask shows.
  const struct {
    TSelectedMask mask;
    QColor fill;
  } cases[] = {
      {TSelectedMask::smNone, sel},
      {TSelectedMask::smAnd, QColor(0x30 & 0x0C, 0xC0 & 0x50, 0x0F & 0xF0)},
      {TSelectedMask::smOr, QColor(0x30 | 0x0C, 0xC0 | 0x50, 0x0F | 0xF0)},
      {TSelectedMask::smXor, QColor(0x30 ^ 0x0C, 0xC0 ^ 0x50, 0x0F ^ 0xF0)},
      {TSelectedMask::smFixed, QColor(0x11, 0x22, 0x33)},
  };
  for (const auto& c : cases) {
    list_->SetSelectedMask(c.mask);
    EXPECT_EQ(probe(), c.fill) << static_cast<int>(c.mask);
  }
  // A selected row that is not current has the selection background.
  list_->SetCurrentRow(0);
  // Record 2 is still selected, but row 1 is no longer current, so no mask applies.
  EXPECT_EQ(probe(), alt);
}

TEST_F(CoolListTest, FrameWithBorderWidth) {
  list_->SetTitleShabl({""});
  list_->SetRowCount(3);
  list_->SetColor(Qt::white);
  list_->SetBorderColor(Qt::red);
  list_->SetCurrentRow(1);
  Grab(*list_);
  const int plain = list_->RowHeight(1);
  EXPECT_EQ(plain, Round(1.2 * 12));
  // The border counts at top and bottom, 14 + 2 * 2 = 18. Row 0 grows as well though it is not
  // current, so a row keeps its height when the frame moves.
  list_->SetBorderWidth(2);
  const QImage image = Grab(*list_);
  EXPECT_EQ(list_->RowHeight(1), plain + 4);
  EXPECT_EQ(list_->RowHeight(0), plain + 4);
  const QRect cell = list_->CellRect(1);
  const int mid = cell.center().y();
  const int right = cell.right();
  // With a border set, the current row is marked by the frame and not by a fill.
  EXPECT_EQ(image.pixelColor(right - 6, mid), QColor(Qt::white));  // normal background
  for (int x : {0, 1, right - 1, right}) EXPECT_EQ(image.pixelColor(x, mid), QColor(Qt::red)) << x;
  EXPECT_EQ(image.pixelColor(2, mid), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(right / 2, cell.top()), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(right / 2, cell.top() + 1), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(right / 2, cell.bottom()), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(right - 6, cell.top() + 2), QColor(Qt::white));
  // Rows that are not current get no frame; their text starts inside the border.
  EXPECT_EQ(image.pixelColor(0, list_->CellRect(0).center().y()), QColor(Qt::white));
  // Two pixels of border, then the usual one of the box.
  EXPECT_EQ(Value(list_->MeasureRow(0), 0).X, 2 + 1);
  EXPECT_EQ(Value(list_->MeasureRow(0), 0).Y, list_->CellRect(0).top() + 2);

  // Every width gives a closed frame of exactly that many pixels inside the cell.
  for (int bw : {1, 3, 4}) {
    SCOPED_TRACE(bw);
    list_->SetBorderWidth(bw);
    // The first painting settles the row heights for the new border; the image checked is taken
    // with them in place.
    Grab(*list_);
    const QImage framed = Grab(*list_);
    const QRect c = list_->CellRect(1);
    ASSERT_EQ(c.height(), plain + 2 * bw);
    const int cy = c.center().y();
    const int cx = c.center().x();
    for (int k = 0; k < bw; ++k) {
      EXPECT_EQ(framed.pixelColor(c.left() + k, cy), QColor(Qt::red)) << k;
      EXPECT_EQ(framed.pixelColor(c.right() - k, cy), QColor(Qt::red)) << k;
      EXPECT_EQ(framed.pixelColor(cx, c.top() + k), QColor(Qt::red)) << k;
      EXPECT_EQ(framed.pixelColor(cx, c.bottom() - k), QColor(Qt::red)) << k;
    }
    // The first pixels inside the border must be background again, so a frame that is too thick
    // fails here.
    EXPECT_EQ(framed.pixelColor(c.right() - bw, cy), QColor(Qt::white));
    EXPECT_EQ(framed.pixelColor(c.left() + bw, c.top() + bw), QColor(Qt::white));
    EXPECT_EQ(framed.pixelColor(c.right() - bw, c.bottom() - bw), QColor(Qt::white));
    EXPECT_EQ(framed.pixelColor(cx, c.bottom() + 1), QColor(Qt::white));  // next row
  }
}

TEST_F(CoolListTest, LoaderExceptionShowsItsMessage) {
  list_->SetTitleShabl({"a", "b"});
  list_->SetRowCount(4);
  owner_.failing = {3};
  // Has no effect on the result: the loader throws before it reads this, so Fld is 1 and the
  // message takes the first line.
  owner_.flds[3] = 3;
  const TRowLayout layout = list_->MeasureRow(2);
  EXPECT_EQ(layout.Fld, 1);
  EXPECT_EQ(layout.Lines, 1);
  EXPECT_EQ(Values(layout), std::vector<std::string>{"no record 3"});
  Grab(*list_);  // painting survives it
  EXPECT_EQ(list_->RowHeight(2), Round(1.2 * 12));
  // An int carries no message, so a fixed text is shown. The call that maps rows to records is
  // guarded like the loader.
  list_->OnSelRecNum2RecNum = [](int) -> int { throw 5; };
  EXPECT_EQ(Values(list_->MeasureRow(0)), std::vector<std::string>{"Unknown error"});
}

TEST_F(CoolListTest, NoLoaderOrTemplateDrawsNothing) {
  list_->SetRowCount(2);
  // With neither a template line nor a picture to show, the record is not loaded.
  EXPECT_FALSE(list_->MeasureRow(0).Loaded);  // empty template, no pictures
  list_->SetTitleShabl({""});
  list_->OnLoadInfo = nullptr;
  EXPECT_FALSE(list_->MeasureRow(0).Loaded);
}

TEST_F(CoolListTest, Pictures) {
  QPixmap red(8, 8);
  red.fill(Qt::red);
  QPixmap blue(8, 8);
  blue.fill(Qt::blue);
  list_->SetImgStyle(TImgStyle::isSmall);
  // Choosing a style that has no pictures leaves isNone, so the pictures are set before the style
  // below.
  EXPECT_EQ(list_->ImgStyle(), TImgStyle::isNone);  // no small pictures yet
  list_->SetImagesSmall({red, blue, red});
  list_->SetImgStyle(TImgStyle::isSmall);
  list_->SetTitleShabl({""});
  list_->SetRowCount(2);
  // Bit k stands for picture k, so this shows blue above red.
  owner_.imgs[1] = 0b110;  // pictures 1 and 2, stacked
  const TRowLayout layout = list_->MeasureRow(0);
  EXPECT_EQ(layout.Pictures, 2);
  // A stack of n pictures takes n + 0.5 times 16 pixels: 40 for two, 24 for one.
  EXPECT_EQ(layout.Height, Round(2.5 * 16));
  EXPECT_EQ(Value(layout, 0).X, 16);
  list_->SetCurrentRow(1);
  const QImage image = Grab(*list_);
  // The two points are the centres of the 16-pixel slots, one below the other.
  EXPECT_EQ(image.pixelColor(8, 8), QColor(Qt::blue));
  EXPECT_EQ(image.pixelColor(8, 24), QColor(Qt::red));
  // One 16-pixel picture: it decides beside one 12-pixel line (h, not the
  // line height, is compared), the lines decide beside two.
  owner_.imgs[1] = 0b1;
  EXPECT_EQ(list_->MeasureRow(0).Height, Round(1.5 * 16));
  list_->SetTitleShabl({"", ""});
  owner_.flds[1] = 3;
  // Two lines give 28.8, rounded to 29, instead of the 24 of one picture.
  EXPECT_EQ(list_->MeasureRow(0).Height, Round(1.2 * 12 * 2));
}

TEST_F(CoolListTest, PlainBaseListLayout) {
  auto plain = MakeList<TCoolList>();
  plain->SetTitleShabl({"", "ab"});
  plain->SetRowCount(1);
  // Leaves room for "aaa bbb" after the 7-pixel gap, which the base list keeps on a value's first
  // line.
  SetColWidth(*plain, 1 + 7 + BoldWidth("aaa bbb") + 2);
  owner_.flds[1] = 3;
  owner_.texts[1] = {"aaa bbb ccc", MakeLink(3, "q")};
  const TRowLayout layout = plain->MeasureRow(0);
  ASSERT_EQ(layout.Lines, 3);
  EXPECT_EQ(Value(layout, 0).X, 1 + 7);  // the gap even without a label
  // The wrapped rest starts 2 pixels in from the box and not after the gap.
  EXPECT_EQ(Value(layout, 1).X, 1 + 2);
  EXPECT_EQ(Value(layout, 1).Text, "ccc");
  EXPECT_EQ(Value(layout, 2).X, 1 + UsualWidth("ab") + 7);
  // The base list does not interpret markup, so the marker bytes stay in the text.
  EXPECT_EQ(Value(layout, 2).Text, MakeLink(3, "q"));  // shown as it is
  Grab(*plain);
  EXPECT_EQ(plain->RowHeight(0), Round(1.2 * 12 * 3));
}

TEST_F(CoolListTest, HugeListLoadsOnlyPaintedRows) {
  const int rowHeight = Round(1.2 * 12);
  list_->SetTitleShabl({""});
  // Set by hand so that the row counts below rest on 14-pixel rows.
  list_->SetDefaultRowHeight(rowHeight);
  list_->SetRowCount(300000);
  owner_.loads.clear();
  Grab(*list_);
  const int height = list_->viewport()->height();
  // Rounded up, because the partly shown bottom row is painted too. A 240-pixel view paints 18
  // rows, of which 17 are fully visible.
  const int painted = (height + rowHeight - 1) / rowHeight;
  ASSERT_EQ(static_cast<int>(owner_.loads.size()), painted);
  for (int i = 0; i < painted; ++i) EXPECT_EQ(owner_.loads[static_cast<size_t>(i)], i + 1);
  EXPECT_EQ(list_->VisibleRowCount(), height / rowHeight);
  // Counts from the list's creation, so nothing was loaded before the first painting, even with
  // 300000 rows set.
  EXPECT_EQ(list_->LoadCount(), painted);

  // Keys move by rows and pages; the view follows.
  Key(*list_, Qt::Key_PageDown);
  EXPECT_EQ(list_->CurrentRow(), list_->VisibleRowCount());
  Key(*list_, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(list_->CurrentRow(), 299999);
  // The view stops when the last row is fully shown: with 17 full rows the top row is 299983.
  EXPECT_EQ(list_->TopRow(), 300000 - height / rowHeight);
  EXPECT_EQ(list_->verticalScrollBar()->maximum(), list_->TopRow());
  owner_.loads.clear();
  Grab(*list_);
  ASSERT_FALSE(owner_.loads.empty());
  EXPECT_EQ(owner_.loads.back(), 300000);
  EXPECT_EQ(owner_.loads.front(), list_->TopRow() + 1);
  Key(*list_, Qt::Key_Home);
  EXPECT_EQ(list_->TopRow(), 0);
  EXPECT_EQ(list_->CurrentRow(), 0);

  // The wheel scrolls the view, not the current row.
  QWheelEvent wheel(QPointF(5, 5), QPointF(list_->viewport()->mapToGlobal(QPoint(5, 5))), QPoint(),
                    QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  // A delta of -120 is one notch down, which scrolls by the number of lines set in the system.
  QApplication::sendEvent(list_->viewport(), &wheel);
  EXPECT_EQ(list_->TopRow(), QApplication::wheelScrollLines());
  EXPECT_EQ(list_->CurrentRow(), 0);
  list_->SetTopRow(150000);
  owner_.loads.clear();
  Grab(*list_);
  EXPECT_EQ(static_cast<int>(owner_.loads.size()), painted);
  EXPECT_EQ(owner_.loads.front(), 150001);
}

TEST_F(CoolListTest, RowsTallerThanCountedStayVisible) {
  list_->SetTitleShabl({"", "", ""});
  // Far below the real 43 pixels, so the list starts with a wrong idea of how many rows fit.
  list_->SetDefaultRowHeight(14);
  list_->SetRowCount(1000);
  owner_.texts.clear();
  for (int r = 1; r <= 1000; ++r) owner_.flds[r] = 7;  // 43 pixels each
  const int height = list_->viewport()->height();
  // Real row heights become known by painting, and a new height may in turn shift the view, so it
  // takes several rounds to settle.
  const auto settle = [&] {
    for (int i = 0; i < 6; ++i) Grab(*list_);
  };
  settle();
  // 5 rows of 43 in a 240-pixel view, not the 17 that 14-pixel rows would suggest.
  EXPECT_EQ(list_->VisibleRowCount(), height / 43);
  for (int i = 0; i < 8; ++i) Key(*list_, Qt::Key_Down);
  settle();
  EXPECT_EQ(list_->CurrentRow(), 8);
  EXPECT_LE(list_->CellRect(8).bottom(), height - 1);
  EXPECT_FALSE(list_->CellRect(8).isNull());
  EXPECT_GT(list_->TopRow(), 0);
  Key(*list_, Qt::Key_End);
  settle();
  // The last row is fully shown and the rows above fill the view.
  const QRect last = list_->CellRect(999);
  ASSERT_FALSE(last.isNull());
  EXPECT_LE(last.bottom(), height - 1);
  // The gap below the last row is smaller than one row, so the view was not scrolled too far.
  EXPECT_GT(last.bottom() + 43, height - 1);
  // Five rows take 215 of 240 pixels, so the top row is 995.
  EXPECT_EQ(list_->TopRow(), 1000 - height / 43);
}

TEST_F(CoolListTest, Screenshot) {
  const std::vector<std::string> shabl = {"",
                                          "",
                                          "",
                                          std::string(u8"метро"_cp),
                                          std::string(u8"  т."_cp),
                                          std::string(u8"  web-стр."_cp)};
  list_->SetTitleShabl(shabl);
  list_->SetUnderlinedRefs(true);
  list_->SetSelectedMask(TSelectedMask::smXor);
  list_->SetAltSelectColor(QColor(0x3A, 0x7A, 0x8A));
  list_->SetBorderWidth(2);
  list_->SetBorderColor(QColor(0x00, 0x00, 0x80));
  list_->SetWindowsSelection(true);
  list_->resize(520, 360);
  const std::string names[] = {std::string(u8"Альфа-Строй"_cp),
                               std::string(u8"Берёзка, магазин"_cp),
                               std::string(u8"Вектор плюс"_cp), std::string(u8"Гранит"_cp)};
  for (int r = 1; r <= 4; ++r) {
    TLoadInfoRet& t = owner_.texts[r];
    t[0] = r == 2 ? MakeColored(kSpanMaroon, u8"ООО «Торговый дом»"_cp) : "";
    t[1] = MakeColored(kSpanRed, names[r - 1]) + "; " +
           MakeLink(24, std::string(u8"ул. Ленина, д. 1"_cp) + std::to_string(r)) + " " +
           MakeLink(22, ">>");
    t[2] = MakeLink(31, u8"строительные материалы"_cp) + " " + MakeLink(23, "...");
    t[3] = MakeColored(kSpanGray, u8"Площадь Революции, Театральная"_cp);
    t[4] = MakeColored(
        kSpanGray, "(495) 123-45-6" + std::to_string(r) + "; (495) 765-43-2" + std::to_string(r));
    t[5] = MakeLink(1, "www.example" + std::to_string(r) + ".ru");
    // Bit 0 is set for record 2 alone, so the other rows leave out the first template line.
    owner_.flds[r] = r == 2 ? 0x3F : 0x3E;
  }
  list_->SetRowCount(4);
  // Record 3 is row 2, while row 1 is made current. The pixel check below thus sees a row that is
  // selected but not current.
  owner_.selected = {3};
  list_->SetCurrentRow(1);
  // Grabs the whole widget, not just the viewport. Without a frame, cell rectangles are still
  // valid in this image.
  const QImage image = list_->grab().toImage();
  // save returns false when the file cannot be written, so the directory must exist.
  EXPECT_TRUE(image.save(QString(ZOR_SCREENSHOT_DIR) + "/cool_list.png"));
  // The selected row has the selection background, the framed current row
  // the normal one.
  const QRect selectedCell = list_->CellRect(2);
  EXPECT_EQ(image.pixelColor(selectedCell.right() - 3, selectedCell.bottom() - 2),
            QColor(0x3A, 0x7A, 0x8A));
}

}  // namespace
}  // namespace zor

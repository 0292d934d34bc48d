/*
 * Implements a scrolling list widget that asks its owner through callbacks for the texts, pictures
 * and selection of a row, and a derived list whose values may hold links. Painting goes from
 * LoadRow to LayoutRow, which runs once to measure and once to draw. The heights found are kept
 * per row, and the scroll range follows them after the painting pass. Keys and mouse presses
 * change the current row through UserMoveTo, which also applies the selection rules. The derived
 * list collects link rectangles while laying out the row under the mouse, and its mouse handlers
 * look them up.
 */
#include "ui/list/cool_list.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/cp1251.h"

namespace zor {

namespace {

// Draws (when `painter` is given) the pictures whose bits are set in `img`,
// stacked down from `origin` in boxes of `box` pixels; returns their count.
int PaintPictures(QPainter* painter, const QList<QPixmap>* images, int img, QPoint origin,
                  int box) {
  // Counting goes on without a painter, so a measuring pass gets the same number. With img = 5,
  // pictures 0 and 2 are drawn at offsets 0 and box, leaving no gap for picture 1.
  int pictures = 0;
  if (images == nullptr) return 0;
  for (int k = 0; k < 32 && k < images->size(); ++k) {
    if (((static_cast<uint32_t>(img) >> k) & 1u) == 0) continue;
    if (painter != nullptr) {
      painter->drawPixmap(QRect(origin.x(), origin.y() + pictures * box, box, box), (*images)[k]);
    }
    ++pictures;
  }
  return pictures;
}

// Texts stay in CP1251 until they reach Qt. One byte is one character there, so a wrap position
// can cut a string at any byte.
QString ToQt(std::string_view s) {
  return QString::fromStdString(Cp1251ToUtf8(s));
}

// Halves go away from zero: 2.5 gives 3.
int Round(double v) {
  return static_cast<int>(std::lround(v));
}

QColor RgbColor(uint32_t rgb) {
  return QColor::fromRgb(static_cast<QRgb>(0xFF000000u | rgb));
}

// Gap between a label and the first line of its value.
constexpr int kLabelGap = 7;
// Indent of continuation lines in the plain painting.
constexpr int kPlainIndent = 2;

}  // namespace

// ---------------------------------------------------------------------------
// TCoolList

TCoolList::TCoolList(QWidget* parent) : QAbstractScrollArea(parent) {
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, move events come only while a button is held, and hovering over links would
  // go unnoticed.
  viewport()->setMouseTracking(true);
  // The bar counts rows, not pixels.
  verticalScrollBar()->setSingleStep(1);

  const QPalette& pal = palette();
  selectColor_ = pal.color(QPalette::HighlightedText);
  selectionColor_ = pal.color(QPalette::Highlight);
  altSelectColor_ = QColor(0x4A, 0x6E, 0xA9);
  selHilitedColor_ = selectionColor_.darker(130);
  color_ = pal.color(QPalette::Base);
  fontUsual_ = font();
  fontUsualColor_ = pal.color(QPalette::Text);
  fontBold_ = fontUsual_;
  fontBold_.setBold(true);
  fontBoldColor_ = fontUsualColor_;
  UpdateScrollBar();
}

TCoolList::~TCoolList() = default;

// Forgets the measured heights, as they belong to the old rows; painting finds them again. Until
// then the scroll range rests on the default height. A current row past the end falls back to the
// last row, or to 0 in an empty list.
void TCoolList::SetRowCount(int count) {
  rowCount_ = std::max(0, count);
  rowHeights_.clear();
  keepVisibleRow_ = -1;
  if (currentRow_ >= rowCount_) currentRow_ = std::max(0, rowCount_ - 1);
  if (selectionAnchor_ >= rowCount_) selectionAnchor_ = -1;
  UpdateScrollBar();
  viewport()->update();
}

// Moves the current row for the program: neither the selection nor the click callbacks are
// touched, unlike in UserMoveTo.
void TCoolList::SetCurrentRow(int row) {
  if (rowCount_ == 0) return;
  currentRow_ = std::clamp(row, 0, rowCount_ - 1);
  ScrollIntoView(currentRow_);
  viewport()->update();
}

// Gives up the row held by ScrollIntoView; otherwise the next repaint that changes heights would
// pull the list back to it. SetTop alone keeps that row.
void TCoolList::SetTopRow(int row) {
  keepVisibleRow_ = -1;
  SetTop(row);
}

void TCoolList::SetTop(int row) {
  row = std::clamp(row, 0, MaxTopRow());
  if (row == topRow_) return;
  topRow_ = row;
  UpdateScrollBar();
  viewport()->update();
}

// Counts only rows that fit completely: rows of 30 in a height of 100 give 3. A top row taller
// than the viewport gives 0, so callers raise the result to 1.
int TCoolList::VisibleRowCount() const {
  const int height = viewport()->height();
  int y = 0;
  int count = 0;
  for (int r = topRow_; r < rowCount_; ++r) {
    y += RowHeight(r);
    if (y > height) break;
    ++count;
  }
  return count;
}

void TCoolList::SetDefaultRowHeight(int height) {
  defaultRowHeight_ = std::max(1, height);
  rowHeights_.clear();
  UpdateScrollBar();
  viewport()->update();
}

int TCoolList::RowHeight(int row) const {
  const auto it = rowHeights_.find(row);
  return it == rowHeights_.end() ? defaultRowHeight_ : it->second;
}

// Returns true only when the height really changes, which lets repeated painting settle. A height
// equal to the default has no entry in the map, so RowHeight finds the default for it.
bool TCoolList::StoreRowHeight(int row, int height) {
  if (row < 0 || row >= rowCount_) return false;
  height = std::max(1, height);
  if (RowHeight(row) == height) return false;
  if (height == defaultRowHeight_) {
    rowHeights_.erase(row);
  } else {
    rowHeights_[row] = height;
  }
  return true;
}

void TCoolList::SetRowHeight(int row, int height) {
  if (!StoreRowHeight(row, height)) return;
  UpdateScrollBar();
  viewport()->update();
}

// Runs inside painting, so it only notes the change. Updating the scroll bar here could move
// topRow_ while paintEvent is still walking the rows.
void TCoolList::LaidOutHeight(int row, int height) {
  if (StoreRowHeight(row, height)) heightsChanged_ = true;
}

int TCoolList::ColWidth() const {
  return viewport()->width();
}

// Empty for a row above the top row or starting below the viewport. A row cut off by the bottom
// edge still gets its full height.
QRect TCoolList::CellRect(int row) const {
  if (row < topRow_ || row >= rowCount_) return {};
  const int height = viewport()->height();
  int y = 0;
  for (int r = topRow_; r < row; ++r) {
    y += RowHeight(r);
    if (y >= height) return {};
  }
  return {0, y, ColWidth(), RowHeight(row)};
}

// Walks down from the top row adding up heights, since rows differ in height. Gives -1 outside the
// column and below the last row.
int TCoolList::RowAt(QPoint pos) const {
  if (pos.x() < 0 || pos.x() >= ColWidth() || pos.y() < 0) return -1;
  const int height = viewport()->height();
  int y = 0;
  for (int r = topRow_; r < rowCount_ && y < height; ++r) {
    const int h = RowHeight(r);
    if (pos.y() < y + h) return r;
    y += h;
  }
  return -1;
}

// Adds up heights from the last row upwards until one no longer fits. Ten rows of 30 in a height
// of 100: rows 9, 8 and 7 fit, r stops at 6 and the result is 7. The clamp covers a last row
// taller than the viewport, which may then be the top row itself.
int TCoolList::MaxTopRow() const {
  if (rowCount_ == 0) return 0;
  const int height = viewport()->height();
  int sum = 0;
  int r = rowCount_ - 1;
  for (; r >= 0; --r) {
    const int h = RowHeight(r);
    if (sum + h > height) break;
    sum += h;
  }
  return std::clamp(r + 1, 0, rowCount_ - 1);
}

void TCoolList::UpdateScrollBar() {
  QScrollBar* bar = verticalScrollBar();
  const int maxTop = MaxTopRow();
  if (topRow_ > maxTop) {
    // Rows laid out lower than counted: the space below the last row fills.
    topRow_ = maxTop;
    viewport()->update();
  }
  // With signals on, setValue would come back through scrollContentsBy and drop keepVisibleRow_.
  const QSignalBlocker block(bar);
  bar->setRange(0, maxTop);
  bar->setPageStep(std::max(1, VisibleRowCount()));
  bar->setValue(topRow_);
}

// The bar's value is a row number, so the offsets in pixels are ignored and the viewport is
// repainted whole. Scrolling by the bar also gives up the row kept in view.
void TCoolList::scrollContentsBy(int, int) {
  keepVisibleRow_ = -1;
  topRow_ = std::clamp(verticalScrollBar()->value(), 0, MaxTopRow());
  viewport()->update();
}

void TCoolList::ScrollIntoView(int row) {
  if (row < 0 || row >= rowCount_) return;
  // Heights further down may still be defaults. paintEvent calls again for this row once painting
  // has corrected them.
  keepVisibleRow_ = row;
  if (row < topRow_) {
    SetTop(row);
    return;
  }
  // The smallest top row that shows `row` completely.
  const int height = viewport()->height();
  // With rows of 30 and a height of 100, row 9 gives sums of 30, 60 and 90, so top ends at 7. A
  // list already standing at 7 or lower down stays put.
  int sum = RowHeight(row);
  int top = row;
  while (top > 0 && sum + RowHeight(top - 1) <= height) sum += RowHeight(--top);
  if (topRow_ < top) SetTop(top);
}

void TCoolList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBar();
  viewport()->update();
}

void TCoolList::SetTitleShabl(std::vector<std::string> lines) {
  titleShabl_ = std::move(lines);
  RecalcRowHeight();
}

void TCoolList::SetFieldMask(uint32_t mask) {
  fieldMask_ = mask;
  RecalcRowHeight();
}

// Keeps the rule that an active picture style has pictures: emptying its list turns the style off.
void TCoolList::SetImagesLarge(QList<QPixmap> images) {
  imagesLarge_ = std::move(images);
  if (imgStyle_ == TImgStyle::isLarge && imagesLarge_.isEmpty()) imgStyle_ = TImgStyle::isNone;
}

void TCoolList::SetImagesSmall(QList<QPixmap> images) {
  imagesSmall_ = std::move(images);
  if (imgStyle_ == TImgStyle::isSmall && imagesSmall_.isEmpty()) imgStyle_ = TImgStyle::isNone;
}

// The pictures must be set before the style that shows them, or the style becomes isNone.
void TCoolList::SetImgStyle(TImgStyle style) {
  if ((style == TImgStyle::isLarge && imagesLarge_.isEmpty()) ||
      (style == TImgStyle::isSmall && imagesSmall_.isEmpty())) {
    style = TImgStyle::isNone;
  }
  imgStyle_ = style;
}

void TCoolList::SetSelectedMask(TSelectedMask mask) {
  selectedMask_ = mask;
  viewport()->update();
}

void TCoolList::SetSelectionColor(const QColor& c) {
  selectionColor_ = c;
  viewport()->update();
}

void TCoolList::SetFontUsual(const QFont& font) {
  fontUsual_ = font;
  RecalcRowHeight();
}

void TCoolList::SetFontBold(const QFont& font) {
  fontBold_ = font;
  RecalcRowHeight();
}

// The owner holds the selection, by record number; the list stores none of it. Without
// OnGetSelected no row counts as selected.
bool TCoolList::IsRowSelected(int row) const {
  if (!OnGetSelected) return false;
  return OnGetSelected(RowToRecord(row));
}

void TCoolList::SetRowSelected(int row, bool value) {
  if (value == IsRowSelected(row)) return;
  if (OnSetSelected) OnSetSelected(RowToRecord(row), value);
  viewport()->update();
}

// Makes the selection exactly the rows between the two, both included and in either order: anchor
// 5 and row 2 select 2 to 5 and deselect the rest. Anchor -1 clears everything. Each row is asked
// about, so the cost grows with the row count.
void TCoolList::SelectRange(int anchor, int row) {
  if (anchor == -1) {
    for (int r = 0; r < rowCount_; ++r) SetRowSelected(r, false);
    return;
  }
  const int lo = std::min(anchor, row);
  const int hi = std::max(anchor, row);
  for (int r = 0; r < rowCount_; ++r) SetRowSelected(r, r >= lo && r <= hi);
}

// Labels and values share one line step, so the larger font decides, up to 255 pixels.
int TCoolList::FontHeight() const {
  const int usual = std::abs(QFontInfo(fontUsual_).pixelSize());
  const int bold = std::abs(QFontInfo(fontBold_).pixelSize());
  return std::min(255, std::max(usual, bold));
}

// Sets the default height from the template lines switched on in the field mask: three lines of a
// 10 pixel font give Round(1.2 * 10 * 3) = 36. The result is not lower than the present height of
// row 0. Without a template the default stays as it was set.
void TCoolList::RecalcRowHeight() {
  if (titleShabl_.empty()) return;
  const size_t lines = std::min<size_t>(titleShabl_.size(), kMaxTemplateLines);
  int count = 0;
  for (size_t i = 0; i < lines; ++i) count += (fieldMask_ >> i) & 1u;
  const int height = Round(1.2 * FontHeight() * count);
  SetDefaultRowHeight(std::max(height, RowHeight(0)));
}

void TCoolList::GetColors(int, bool isSelected, QColor& selectionColor, QColor& background) const {
  selectionColor = selectionColor_;
  background = isSelected ? altSelectColor_ : color_;
}

int TCoolList::RowToRecord(int row) const {
  return OnSelRecNum2RecNum ? OnSelRecNum2RecNum(row) : row;
}

// Gives the fill of the current row. When that row is also selected, the mask mixes both colours
// so that the two states can be told apart: 0x4A6EA9 with 0xFF00FF gives 0x4A00A9 for smAnd and
// 0xB56E56 for smXor.
QColor TCoolList::CurrentFill(const QColor& selectionColor, bool selected) const {
  if (!selected) return selectionColor;
  // The colours combine as RGB values.
  const uint32_t a = altSelectColor_.rgb() & 0xFFFFFFu;
  const uint32_t s = selectionColor.rgb() & 0xFFFFFFu;
  switch (selectedMask_) {
    case TSelectedMask::smAnd:
      return RgbColor(a & s);
    case TSelectedMask::smOr:
      return RgbColor(a | s);
    case TSelectedMask::smXor:
      return RgbColor(a ^ s);
    case TSelectedMask::smFixed:
      return selHilitedColor_;
    case TSelectedMask::smNone:
      break;
  }
  return selectionColor;
}

// Returns the side of the square picture box, which is also the left margin of the texts. Without
// pictures the margin is 1 pixel and the list pointer becomes null.
int TCoolList::BoxSize(const QList<QPixmap>** images) const {
  switch (imgStyle_) {
    case TImgStyle::isLarge:
      *images = &imagesLarge_;
      return 32;
    case TImgStyle::isSmall:
      *images = &imagesSmall_;
      return 16;
    case TImgStyle::isNone:
      break;
  }
  *images = nullptr;
  return 1;
}

// Asks the owner once for a row; the result then serves both the measuring and the drawing pass.
// Loaded stays false when there is nothing to show or nobody to ask, and LayoutRow then does
// nothing.
TCoolList::TRowData TCoolList::LoadRow(int row) {
  TRowData data;
  data.Row = row;
  const QList<QPixmap>* images = nullptr;
  BoxSize(&images);
  if (titleShabl_.empty() && (images == nullptr || images->isEmpty())) return data;
  if (!OnLoadInfo) return data;
  data.Loaded = true;
  // All bits set: every template line shows unless the owner narrows the mask.
  data.Fld = -1;
  data.Img = 0;
  // Nothing the owner raises may leave painting: the row shows the message.
  try {
    data.NRec = RowToRecord(row);
    ++loadCount_;
    OnLoadInfo(data.NRec, data.Texts, data.Img, data.Fld);
  } catch (const std::exception& e) {
    // Bit 0 alone leaves one line, which carries the message.
    data.Fld = 1;
    data.Texts[0] = e.what();
  } catch (...) {
    data.Fld = 1;
    data.Texts[0] = "Unknown error";
  }
  // Has its own try block, so a failing selection callback does not cost the row its texts.
  try {
    data.Selected = IsRowSelected(row);
  } catch (...) {
    data.Selected = false;
  }
  return data;
}

// Lays a row out without drawing and without storing its height. A row out of view gets a cell at
// the origin, as only the width affects wrapping.
TRowLayout TCoolList::MeasureRow(int row) {
  const TRowData data = LoadRow(row);
  QRect cell = CellRect(row);
  if (cell.isNull()) cell = QRect(0, 0, ColWidth(), RowHeight(row));
  measuring_ = true;
  TRowLayout layout = LayoutRow(data, nullptr, cell);
  measuring_ = false;
  return layout;
}

TRowLayout TCoolList::LayoutRow(const TRowData& data, QPainter* painter, const QRect& cell) {
  TRowLayout out;
  if (!data.Loaded) return out;
  const bool draw = !measuring_ && painter != nullptr;
  out.Loaded = true;
  out.NRec = data.NRec;
  out.Fld = data.Fld;
  out.Img = data.Img;

  const QList<QPixmap>* images = nullptr;
  const int box = BoxSize(&images);
  QColor selectionColor;
  QColor background;
  GetColors(data.NRec, data.Selected, selectionColor, background);
  const int h = FontHeight();
  const double lineHeight = 1.2 * h;
  const bool current = IsCurrent(data.Row);
  if (draw)
    painter->fillRect(cell, current ? CurrentFill(selectionColor, data.Selected) : background);

  const QFontMetrics usual(fontUsual_);
  const QFontMetrics bold(fontBold_);
  const QColor textColor = current ? selectColor_ : fontUsualColor_;
  const QColor valueColor = current ? selectColor_ : fontBoldColor_;
  const int right = cell.left() + cell.width();
  const size_t lines = std::min<size_t>(titleShabl_.size(), kMaxTemplateLines);
  int n = 0;
  for (size_t i = 0; i < lines; ++i) {
    // A line shows only if both the list's mask and the record's own mask have its bit. The line
    // count n therefore runs apart from i.
    if (((fieldMask_ >> i) & 1u) == 0 || ((static_cast<uint32_t>(data.Fld) >> i) & 1u) == 0) {
      continue;
    }
    const int field = static_cast<int>(i);
    const QString label = ToQt(titleShabl_[i]);
    const int labelX = cell.left() + box;
    const int labelY = cell.top() + Round(lineHeight * n);
    out.Texts.push_back({field, n, true, labelX, labelY, titleShabl_[i]});
    if (draw) {
      painter->setFont(fontUsual_);
      painter->setPen(textColor);
      painter->drawText(labelX, labelY + usual.ascent(), label);
    }
    int x = labelX + usual.horizontalAdvance(label) + kLabelGap;
    std::string_view rest = data.Texts[i];
    for (;;) {
      const int avail = right - x;
      // A position of 0 means the rest fits on this line. Otherwise the next line starts at pos
      // and the character before it is dropped: with pos = 6, "Hello world" splits into "Hello"
      // and "world".
      const size_t pos = WrapPosition(rest, TSpanState{}, [&](std::string_view part) {
        return bold.horizontalAdvance(ToQt(part)) <= avail;
      });
      const std::string_view line = pos > 0 ? rest.substr(0, pos - 1) : rest;
      const int y = cell.top() + Round(lineHeight * n);
      out.Texts.push_back({field, n, false, x, y, std::string(line)});
      if (draw) {
        painter->setFont(fontBold_);
        painter->setPen(valueColor);
        painter->drawText(x, y + bold.ascent(), ToQt(line));
      }
      // Comes before the exit, so even an empty value takes up a line.
      ++n;
      if (pos == 0) break;
      rest = rest.substr(pos);
      // Continuation lines start near the left edge instead of under the value, which gives them
      // more width; avail is worked out anew for each line.
      x = cell.left() + box + kPlainIndent;
    }
  }

  const int pictures =
      PaintPictures(draw ? painter : nullptr, images, data.Img, cell.topLeft(), box);
  out.Lines = n;
  out.Pictures = pictures;
  // Pictures decide the height when they reach lower than the text. Two boxes of 32 beside one
  // line of h = 10 give 10 < 64, so the height is 2.5 * 32 = 80; seven lines give 70 and the text
  // wins with 84.
  int height = h * n < pictures * box ? Round((pictures + 0.5) * box) : Round(lineHeight * n);
  // A row without height would keep the loops over rows from advancing down the viewport.
  if (height == 0) height = 1;
  out.Height = height;
  if (!measuring_) LaidOutHeight(data.Row, height);
  return out;
}

void TCoolList::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const QRect area = viewport()->rect();
  painter.fillRect(area, color_);
  heightsChanged_ = false;
  int y = 0;
  for (int r = topRow_; r < rowCount_ && y < area.height(); ++r) {
    const TRowData data = LoadRow(r);
    QRect cell(0, y, area.width(), RowHeight(r));
    if (data.Loaded) {
      // A drawing-free pass first gives the height the fill needs.
      measuring_ = true;
      cell.setHeight(LayoutRow(data, nullptr, cell).Height);
      measuring_ = false;
      painter.save();
      // Keeps a word too wide to wrap, or a tall stack of pictures, out of the neighbouring rows.
      painter.setClipRect(cell);
      LayoutRow(data, &painter, cell);
      painter.restore();
    }
    // The drawing pass has stored the true height by now, so the next row starts right below this
    // one.
    y += RowHeight(r);
  }
  // Left until all rows are drawn, because both calls may change topRow_ and ask for another
  // repaint.
  if (heightsChanged_) {
    UpdateScrollBar();
    if (keepVisibleRow_ >= 0) ScrollIntoView(keepVisibleRow_);
  }
}

// Applies the selection rules of windowsSelection_ after a move. The first move with Shift or Ctrl
// makes the row being left the anchor, and a plain move drops it. From row 3, Shift+Down twice
// selects 3 to 4 and then 3 to 5. Shift wins when both keys are down.
void TCoolList::RowMoved(int from, int to) {
  if (!windowsSelection_) return;
  if (!shiftDown_ && !ctrlDown_) {
    selectionAnchor_ = -1;
  } else if (selectionAnchor_ == -1) {
    selectionAnchor_ = from;
  }
  if (shiftDown_) {
    SelectRange(selectionAnchor_, to);
  } else if (ctrlDown_) {
    SetRowSelected(to, !IsRowSelected(to));
  } else if (OnClearAllSelRecs) {
    OnClearAllSelRecs();
    viewport()->update();
  } else {
    SelectRange(-1, -1);
  }
}

// A key that cannot move any further, such as Up on the first row, causes no click.
void TCoolList::KeyMoveTo(int row) {
  const int from = currentRow_;
  UserMoveTo(row, false);
  if (currentRow_ != from) Click();
}

// Returns whether the list scrolled, not whether the row changed; NormalMousePress times the click
// by that. With alwaysSelect a press on the current row still goes through the selection rules.
bool TCoolList::UserMoveTo(int row, bool alwaysSelect) {
  if (rowCount_ == 0) return false;
  row = std::clamp(row, 0, rowCount_ - 1);
  if (row == currentRow_ && !alwaysSelect) return false;
  const int from = currentRow_;
  const int top = topRow_;
  currentRow_ = row;
  ScrollIntoView(row);
  viewport()->update();
  RowMoved(from, row);
  return topRow_ != top;
}

void TCoolList::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (event->key() == Qt::Key_Shift) shiftDown_ = true;
  if (event->key() == Qt::Key_Control) ctrlDown_ = true;
  if (OnKeyDown && OnKeyDown(event->key(), mods)) {
    event->accept();
    return;
  }
  // The press of Shift or Ctrl itself may not show in its own modifiers yet, so those two keep the
  // flags set above. Other keys take the state from the event, which corrects a flag left over
  // from a missed release.
  if (event->key() != Qt::Key_Shift && event->key() != Qt::Key_Control) {
    shiftDown_ = mods.testFlag(Qt::ShiftModifier);
    ctrlDown_ = mods.testFlag(Qt::ControlModifier);
  }
  const int page = std::max(1, VisibleRowCount());
  switch (event->key()) {
    case Qt::Key_Up:
      KeyMoveTo(currentRow_ - 1);
      break;
    case Qt::Key_Down:
      KeyMoveTo(currentRow_ + 1);
      break;
    case Qt::Key_PageUp:
      // Scrolling before moving keeps the current row at the same place on the screen where the
      // list has room to scroll. KeyMoveTo then brings it into view if needed.
      SetTopRow(topRow_ - page);
      KeyMoveTo(currentRow_ - page);
      break;
    case Qt::Key_PageDown:
      SetTopRow(topRow_ + page);
      KeyMoveTo(currentRow_ + page);
      break;
    case Qt::Key_Home:
      KeyMoveTo(0);
      break;
    case Qt::Key_End:
      KeyMoveTo(rowCount_ - 1);
      break;
    case Qt::Key_Insert:
      // Insert marks rows one after another in the mode without Windows-like selection; on the
      // last row it toggles and stays.
      if (!windowsSelection_ && rowCount_ > 0) {
        SetRowSelected(currentRow_, !IsRowSelected(currentRow_));
        if (currentRow_ + 1 < rowCount_) KeyMoveTo(currentRow_ + 1);
      }
      break;
    default:
      // Lets the parent widget have keys the list does not use.
      event->ignore();
      return;
  }
  event->accept();
}

void TCoolList::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Shift) shiftDown_ = false;
  if (event->key() == Qt::Key_Control) ctrlDown_ = false;
  QAbstractScrollArea::keyReleaseEvent(event);
}

void TCoolList::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  // Keys pressed or released while another widget had the focus sent no events here, so the real
  // state is queried.
  const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
  shiftDown_ = mods.testFlag(Qt::ShiftModifier);
  ctrlDown_ = mods.testFlag(Qt::ControlModifier);
  if (OnEnter) OnEnter();
  viewport()->update();
}

void TCoolList::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  if (OnExit) OnExit();
  viewport()->update();
}

void TCoolList::NormalMousePress(QMouseEvent* event) {
  // Drops a click still waiting from an earlier press, whichever button this one is.
  clickPending_ = false;
  if (event->button() != Qt::LeftButton) return;
  shiftDown_ = event->modifiers().testFlag(Qt::ShiftModifier);
  ctrlDown_ = event->modifiers().testFlag(Qt::ControlModifier);
  setFocus(Qt::MouseFocusReason);
  const int row = RowAt(event->position().toPoint());
  if (row < 0) return;
  if (UserMoveTo(row, true)) {
    // The press scrolled the list: the click comes now, not on release.
    Click();
  } else {
    clickPending_ = true;
  }
}

void TCoolList::mousePressEvent(QMouseEvent* event) {
  NormalMousePress(event);
}

void TCoolList::mouseReleaseEvent(QMouseEvent* event) {
  // The press already moved the row, so the click follows wherever the
  // button is released.
  const bool pending = clickPending_;
  clickPending_ = false;
  if (pending && event->button() == Qt::LeftButton) Click();
}

void TCoolList::mouseDoubleClickEvent(QMouseEvent* event) {
  // The release that follows a double click must not add a click of its own.
  clickPending_ = false;
  if (event->button() == Qt::LeftButton) {
    if (OnDblClick) OnDblClick();
    return;
  }
  NormalMousePress(event);
}

void TCoolList::wheelEvent(QWheelEvent* event) {
  // Fine-grained wheels send less than the 120 units of a notch, so the remainder is carried over:
  // three events of 50 make one notch and leave 30.
  wheelRemainder_ += event->angleDelta().y();
  const int notches = wheelRemainder_ / 120;
  wheelRemainder_ -= notches * 120;
  if (notches != 0) SetTopRow(topRow_ - notches * QApplication::wheelScrollLines());
  event->accept();
}

void TCoolList::Click() {
  if (OnClick) OnClick();
}

// ---------------------------------------------------------------------------
// THyperCoolList

THyperCoolList::THyperCoolList(QWidget* parent) : TCoolList(parent) {
  viewport()->setCursor(cursorDef_);
}

THyperCoolList::~THyperCoolList() = default;

void THyperCoolList::SetUnderlinedRefs(bool on) {
  underlinedRefs_ = on;
  viewport()->update();
}

void THyperCoolList::SetCursorDef(const QCursor& c) {
  cursorDef_ = c;
  // Over a link the reference cursor stays; SetCurrentRef(0) brings in the new default later.
  if (currentRef_ == 0) viewport()->setCursor(cursorDef_);
}

// Follows the base layout, with a frame as another way to mark the current row, and values split
// into plain, coloured and link segments. Laying out the hot row also refills linkTable_, in
// measuring and drawing passes alike.
TRowLayout THyperCoolList::LayoutRow(const TRowData& data, QPainter* painter, const QRect& cell) {
  TRowLayout out;
  if (!data.Loaded) return out;
  const bool draw = !Measuring() && painter != nullptr;
  out.Loaded = true;
  out.NRec = data.NRec;
  out.Fld = data.Fld;
  out.Img = data.Img;

  const QList<QPixmap>* images = nullptr;
  const int box = BoxSize(&images);
  QColor selectionColor;
  QColor background;
  GetColors(data.NRec, data.Selected, selectionColor, background);
  const bool hot = data.Row == hotRow_;
  // Starts afresh on every pass; otherwise the two passes of one repaint would enter each link
  // twice.
  if (hot) linkTable_.clear();
  const int h = FontHeight();
  const double lineHeight = 1.2 * h;
  const bool current = IsCurrent(data.Row);
  const int bw = borderWidth_;

  if (draw) {
    // With no border width the current row is filled as in the base list; otherwise it keeps its
    // background and gets a frame.
    if (current && bw == 0) {
      painter->fillRect(cell, CurrentFill(selectionColor, data.Selected));
    } else {
      painter->fillRect(cell, background);
      if (current) {
        // A closed frame bw pixels wide along the inside of each edge; a pen
        // on the centre line loses a pixel at the right and bottom for odd
        // widths.
        painter->fillRect(QRect(cell.left(), cell.top(), cell.width(), bw), borderColor_);
        painter->fillRect(QRect(cell.left(), cell.bottom() - bw + 1, cell.width(), bw),
                          borderColor_);
        painter->fillRect(QRect(cell.left(), cell.top(), bw, cell.height()), borderColor_);
        painter->fillRect(QRect(cell.right() - bw + 1, cell.top(), bw, cell.height()),
                          borderColor_);
      }
    }
  }
  // Texts, pictures and wrapping all stay inside the frame's width, even on rows where no frame is
  // drawn, so a row keeps its height when it becomes current.
  const QRect text = cell.adjusted(bw, bw, -bw, -bw);
  // Intersecting keeps the clip to the cell that paintEvent has set.
  if (draw) painter->setClipRect(text, Qt::IntersectClip);
  const bool highlighted = (current && bw == 0) || data.Selected;

  const QFontMetrics usual(FontUsual());
  const QFontMetrics bold(FontBold());
  QFont linkFont = FontBold();
  if (underlinedRefs_) linkFont.setUnderline(true);
  const QColor labelColor = highlighted ? SelectColor() : FontUsualColor();
  const int right = text.left() + text.width();
  const std::vector<std::string>& shabl = TitleShabl();
  const size_t lines = std::min<size_t>(shabl.size(), kMaxTemplateLines);
  int n = 0;
  for (size_t i = 0; i < lines; ++i) {
    if (((FieldMask() >> i) & 1u) == 0 || ((static_cast<uint32_t>(data.Fld) >> i) & 1u) == 0) {
      continue;
    }
    const int field = static_cast<int>(i);
    const QString label = ToQt(shabl[i]);
    const int labelX = text.left() + box;
    const int labelY = text.top() + Round(lineHeight * n);
    out.Texts.push_back({field, n, true, labelX, labelY, shabl[i]});
    if (draw) {
      painter->setFont(FontUsual());
      painter->setPen(labelColor);
      painter->drawText(labelX, labelY + usual.ascent(), label);
    }
    int x = labelX + usual.horizontalAdvance(label) + (label.isEmpty() ? 0 : kLabelGap);
    std::string_view rest = data.Texts[i];
    // One state goes along all wrapped lines of a value, so a link broken across two lines stays a
    // link on both, with a rectangle for each part.
    TSpanState state;
    for (;;) {
      const int avail = right - x;
      const size_t pos = WrapPosition(rest, state, [&](std::string_view part) {
        return bold.horizontalAdvance(ToQt(part)) <= avail;
      });
      const std::string_view line = pos > 0 ? rest.substr(0, pos - 1) : rest;
      const int y = text.top() + Round(lineHeight * n);
      out.Texts.push_back({field, n, false, x, y, std::string(line)});
      int sx = x;
      for (const TSegment& seg : SplitSegments(line, state)) {
        const bool link = seg.Kind == TSpanKind::kLink;
        const QFont& font = link ? linkFont : FontBold();
        QColor color;
        // The highlight colour overrides span and link colours, which might not be readable on the
        // selection fill.
        if (highlighted) {
          color = SelectColor();
        } else if (seg.Kind == TSpanKind::kColored) {
          color = RgbColor(SpanColorRgb(seg.Tag));
        } else if (link) {
          color = refColor_;
        } else {
          color = FontBoldColor();
        }
        const QString s = ToQt(seg.Text);
        const QFontMetrics metrics(font);
        const int width = metrics.horizontalAdvance(s);
        if (draw) {
          painter->setFont(font);
          painter->setPen(color);
          painter->drawText(sx, y + metrics.ascent(), s);
        }
        // The rectangles are in viewport coordinates, as the mouse handlers need them. Links past
        // kMaxLinks are drawn but do not react.
        if (hot && link && linkTable_.size() < static_cast<size_t>(kMaxLinks)) {
          linkTable_.push_back({sx, sx + width, y, y + metrics.height(), seg.Tag});
        }
        sx += width;
      }
      ++n;
      if (pos == 0) break;
      rest = rest.substr(pos);
      x = text.left() + box;
    }
  }

  const int pictures =
      PaintPictures(draw ? painter : nullptr, images, data.Img, text.topLeft(), box);
  out.Lines = n;
  out.Pictures = pictures;
  int height = h * n < pictures * box ? Round((pictures + 0.5) * box) : Round(lineHeight * n);
  // The frame's space is added at top and bottom: 24 with bw = 2 gives 28. An empty row stays at 1
  // pixel without it.
  height = height != 0 ? height + 2 * bw : 1;
  out.Height = height;
  if (!Measuring()) LaidOutHeight(data.Row, height);
  return out;
}

// The edges do not count: Left 10 and Right 20 match x from 11 to 19. As 0 stands for no link, a
// link tagged 0 does not react.
uint8_t THyperCoolList::LinkAt(QPoint pos) const {
  for (const TLinkRect& r : linkTable_) {
    if (r.Left < pos.x() && pos.x() < r.Right && r.Top < pos.y() && pos.y() < r.Bottom) {
      return r.RefId;
    }
  }
  return 0;
}

// Tells the owner only about changes. Going straight from link 3 to link 5 calls OnRefEnter for 5
// with no OnRefLeave in between.
void THyperCoolList::SetCurrentRef(uint8_t id) {
  if (id == currentRef_) return;
  currentRef_ = id;
  if (id != 0) {
    viewport()->setCursor(cursorRef_);
    if (OnRefEnter) OnRefEnter(this, RowToRecord(hotRow_), id);
  } else {
    viewport()->setCursor(cursorDef_);
    if (OnRefLeave) OnRefLeave();
  }
}

void THyperCoolList::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const int row = RowAt(pos);
  if (row < 0) {
    SetCurrentRef(0);
  } else if (row != hotRow_) {
    // Entering a row only collects its links; they react from the next move.
    hotRow_ = row;
    // hotRow_ has to hold the new row before this call, since LayoutRow collects links for that
    // row only. The returned layout is not needed.
    MeasureRow(row);
  } else {
    SetCurrentRef(LinkAt(pos));
  }
}

void THyperCoolList::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (RowAt(pos) == hotRow_ && hotRow_ >= 0 && !linkTable_.empty()) {
    // Looks the link up again at the press position, as the last move may only have collected the
    // row's links.
    SetCurrentRef(LinkAt(pos));
    // A press that follows a link ends here: the current row and the selection stay as they are
    // and no click is sent.
    if (currentRef_ != 0 && OnRefClick && !GoRefOnDblClick()) {
      OnRefClick(this, RowToRecord(hotRow_), currentRef_);
      return;
    }
  }
  NormalMousePress(event);
}

// Where one click follows links, the second press of a double click on a link follows it again.
// With GoRefOnDblClick the left button goes on to DblClickAction, and other buttons are handled as
// ordinary presses.
void THyperCoolList::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const bool left = event->button() == Qt::LeftButton;
  if (RowAt(pos) == hotRow_ && hotRow_ >= 0 && !linkTable_.empty()) {
    SetCurrentRef(LinkAt(pos));
    if (currentRef_ != 0 && OnRefClick) {
      if (!GoRefOnDblClick()) {
        OnRefClick(this, RowToRecord(hotRow_), currentRef_);
        return;
      }
      if (left) {
        // Under windowsSelection_ the first press with Ctrl has already toggled the row; toggling
        // once more restores it before the link is followed.
        if (event->modifiers().testFlag(Qt::ControlModifier)) {
          SetRowSelected(hotRow_, !IsRowSelected(hotRow_));
        }
        DblClickAction(pos);
        return;
      }
    }
  }
  if (left) {
    DblClickAction(pos);
    return;
  }
  NormalMousePress(event);
}

// A link under the mouse takes precedence, and OnDblClick is then not called.
void THyperCoolList::DblClickAction(QPoint pos) {
  if (GoRefOnDblClick() && OnRefClick && RowAt(pos) == hotRow_) {
    const uint8_t id = LinkAt(pos);
    if (id != 0) {
      OnRefClick(this, RowToRecord(hotRow_), id);
      return;
    }
  }
  if (OnDblClick) OnDblClick();
}

bool THyperCoolList::viewportEvent(QEvent* event) {
  // No more moves arrive once the mouse is outside, so the current link has to be dropped here.
  if (event->type() == QEvent::Leave) SetCurrentRef(0);
  return TCoolList::viewportEvent(event);
}

// OnClick always comes first. OnRowChange follows only when the row differs from that of the last
// click, so repeated clicks on one row report it once.
void THyperCoolList::Click() {
  TCoolList::Click();
  if (CurrentRow() != lastClickRow_) {
    lastClickRow_ = CurrentRow();
    if (OnRowChange) OnRowChange();
  }
}

}  // namespace zor

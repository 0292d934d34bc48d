// The virtual list control behind every record list: a single column of rows
// of varying height that are never stored in the control. Whenever a row is
// painted the owner is asked for its record number (OnSelRecNum2RecNum) and
// its texts (OnLoadInfo); the row is drawn as a stack of label-and-value
// lines with word wrap and sized to fit. The owner keeps the selected
// records; the control asks (OnGetSelected) and tells (OnSetSelected).
//
// TCoolList draws plain values; THyperCoolList draws the inline markup of
// row_markup.h as coloured text and clickable links and can show the current
// row as a frame. Texts (template lines, row values) are code page 1251.
//
// Scrolling is by rows: the top row is the scroll position. Heights of rows
// that have been laid out are kept; other rows count with the default row
// height, so lists of any length cost only their painted rows.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QCursor>
#include <QFont>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/list/row_markup.h"

class QPainter;

namespace zor {

enum class TSelectedMask { smNone, smAnd, smOr, smXor, smFixed };
enum class TImgStyle { isNone, isLarge, isSmall };

// A link's rectangle on the hot row, in viewport coordinates.
struct TLinkRect {
  int32_t Left = 0;
  int32_t Right = 0;
  int32_t Top = 0;
  int32_t Bottom = 0;
  uint8_t RefId = 0;
};

// One drawn (or, when measuring, placed) piece of a row's layout.
struct TLaidText {
  int Field = 0;       // template line
  int Line = 0;        // line counter n of the row
  bool Label = false;  // the label of the field, else a value line
  int X = 0;
  int Y = 0;
  std::string Text;  // the line's bytes, markup included
};

// The geometry of one row as laid out by the layout routine.
struct TRowLayout {
  bool Loaded = false;  // false when the row drew nothing (no template, no loader)
  int NRec = 0;
  int Fld = 0;
  int Img = 0;
  int Lines = 0;     // n: label-and-value lines
  int Pictures = 0;  // pictures placed in the left column
  int Height = 0;    // the row height the layout asks for
  std::vector<TLaidText> Texts;
};

class TCoolList : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // (nRec; var RetStr; var Img; var Fld): fills the row's texts, sets Fld to
  // the bit set of fields to show and optionally Img to the pictures' bits.
  using TLoadInfoEvent = std::function<void(int nRec, TLoadInfoRet& retStr, int& img, int& fld)>;
  using TSelRecNum2RecNum = std::function<int(int selNum)>;
  using TSetSelectedEvent = std::function<void(int nRec, bool isSelected)>;
  using TGetSelectedEvent = std::function<bool(int nRec)>;
  using TNotifyEvent = std::function<void()>;
  // Keys the owner handles first; true swallows the key.
  using TKeyEvent = std::function<bool(int key, Qt::KeyboardModifiers modifiers)>;

  explicit TCoolList(QWidget* parent = nullptr);
  ~TCoolList() override;

  // Grid.
  int RowCount() const { return rowCount_; }
  void SetRowCount(int count);
  int CurrentRow() const { return currentRow_; }
  // Moves the current row from code and scrolls it into view; the selection
  // is left alone and no click is raised (only the user's moves run the
  // selection rule and click).
  void SetCurrentRow(int row);
  int TopRow() const { return topRow_; }
  void SetTopRow(int row);
  // Rows fully visible from the top row.
  int VisibleRowCount() const;
  int DefaultRowHeight() const { return defaultRowHeight_; }
  // Sets the default height and forgets all per-row heights.
  void SetDefaultRowHeight(int height);
  int RowHeight(int row) const;
  void SetRowHeight(int row, int height);
  int ColWidth() const;
  // The row's cell in viewport coordinates; empty when it is not on screen.
  QRect CellRect(int row) const;
  // The row at a viewport point, -1 outside all rows.
  int RowAt(QPoint pos) const;

  // Properties.
  bool WindowsSelection() const { return windowsSelection_; }
  void SetWindowsSelection(bool on) { windowsSelection_ = on; }
  // The row template: line i is the label of field i (code page 1251), at
  // most 16 lines are used.
  const std::vector<std::string>& TitleShabl() const { return titleShabl_; }
  void SetTitleShabl(std::vector<std::string> lines);
  uint32_t FieldMask() const { return fieldMask_; }
  void SetFieldMask(uint32_t mask);
  const QList<QPixmap>& ImagesLarge() const { return imagesLarge_; }
  void SetImagesLarge(QList<QPixmap> images);
  const QList<QPixmap>& ImagesSmall() const { return imagesSmall_; }
  void SetImagesSmall(QList<QPixmap> images);
  // isLarge or isSmall without pictures in the matching list gives isNone.
  TImgStyle ImgStyle() const { return imgStyle_; }
  void SetImgStyle(TImgStyle style);
  TSelectedMask SelectedMask() const { return selectedMask_; }
  void SetSelectedMask(TSelectedMask mask);
  QColor SelectColor() const { return selectColor_; }
  void SetSelectColor(const QColor& c) { selectColor_ = c; }
  QColor AltSelectColor() const { return altSelectColor_; }
  void SetAltSelectColor(const QColor& c) { altSelectColor_ = c; }
  QColor SelHilitedColor() const { return selHilitedColor_; }
  void SetSelHilitedColor(const QColor& c) { selHilitedColor_ = c; }
  QColor SelectionColor() const { return selectionColor_; }
  void SetSelectionColor(const QColor& c);
  // The background of rows that are neither current nor selected.
  QColor Color() const { return color_; }
  void SetColor(const QColor& c) { color_ = c; }
  const QFont& FontUsual() const { return fontUsual_; }
  void SetFontUsual(const QFont& font);
  QColor FontUsualColor() const { return fontUsualColor_; }
  void SetFontUsualColor(const QColor& c) { fontUsualColor_ = c; }
  const QFont& FontBold() const { return fontBold_; }
  void SetFontBold(const QFont& font);
  QColor FontBoldColor() const { return fontBoldColor_; }
  void SetFontBoldColor(const QColor& c) { fontBoldColor_ = c; }

  // Events.
  TLoadInfoEvent OnLoadInfo;
  TSelRecNum2RecNum OnSelRecNum2RecNum;
  TSetSelectedEvent OnSetSelected;
  TGetSelectedEvent OnGetSelected;
  TNotifyEvent OnClearAllSelRecs;
  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TKeyEvent OnKeyDown;

  // Selection through the owner.
  // The current row's record; 0 on an empty list.
  int CurrentRecord() const { return rowCount_ > 0 ? RowToRecord(currentRow_) : 0; }
  bool IsRowSelected(int row) const;
  void SetRowSelected(int row, bool value);
  // anchor -1: deselects every row; else selects the rows from anchor to row
  // (either order) and deselects all others. Visits every row.
  void SelectRange(int anchor, int row);
  // The default row height from the template lines shown and the fonts.
  void RecalcRowHeight();

  // (selectionColor, background) of a record.
  virtual void GetColors(int nRec, bool isSelected, QColor& selectionColor,
                         QColor& background) const;
  virtual int RowToRecord(int row) const;

  // Lays out a row in its cell without drawing (Measuring) and returns the
  // geometry; loads the row once through OnLoadInfo.
  TRowLayout MeasureRow(int row);
  bool Measuring() const { return measuring_; }

  // Number of OnLoadInfo calls made so far.
  int64_t LoadCount() const { return loadCount_; }

 protected:
  // A row's texts as loaded from the owner.
  struct TRowData {
    int Row = 0;
    int NRec = 0;
    int Img = 0;
    int Fld = 0;
    bool Loaded = false;
    bool Selected = false;
    TLoadInfoRet Texts;
  };

  // Loads a row through OnLoadInfo (an exception becomes field 0).
  TRowData LoadRow(int row);
  // Draws (or, with Measuring, only lays out) a loaded row into cell. Sets
  // the row's height when drawing.
  virtual TRowLayout LayoutRow(const TRowData& data, QPainter* painter, const QRect& cell);

  // Pieces shared by the layouts.
  int BoxSize(const QList<QPixmap>** images) const;
  int FontHeight() const;  // h: the larger pixel height of the two fonts, at most 255
  QColor CurrentFill(const QColor& selectionColor, bool selected) const;
  bool IsCurrent(int row) const { return row == currentRow_; }
  void SetMeasuring(bool on) { measuring_ = on; }
  // Keeps the height of a row laid out while drawing.
  void LaidOutHeight(int row, int height);

  // The user moved the current row from `from`: runs the selection rule.
  void RowMoved(int from, int to);
  // Moves the current row by the user (keys, clicks) and scrolls it into
  // view; returns whether the top row changed.
  bool UserMoveTo(int row, bool alwaysSelect);
  // A keyboard move: as UserMoveTo, then the click event when the row
  // changed (the grid's keyboard moves are clicks).
  void KeyMoveTo(int row);
  // Scrolls so that the row is fully visible, and keeps it so while later
  // paints lay out rows of other heights, until the view is scrolled by
  // other means.
  void ScrollIntoView(int row);
  int MaxTopRow() const;
  void UpdateScrollBar();
  // The click event; THyperCoolList adds OnRowChange.
  virtual void Click();
  // The normal press handling of the list: the row under the pointer
  // becomes current.
  void NormalMousePress(QMouseEvent* event);

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

  bool ctrlDown_ = false;
  bool shiftDown_ = false;
  int selectionAnchor_ = -1;

 private:
  int rowCount_ = 0;
  int currentRow_ = 0;
  int topRow_ = 0;
  int defaultRowHeight_ = 24;
  std::unordered_map<int, int> rowHeights_;
  bool clickPending_ = false;
  bool heightsChanged_ = false;
  int keepVisibleRow_ = -1;
  int wheelRemainder_ = 0;

  // Keeps a laid-out row's height without repainting; true when it changed.
  bool StoreRowHeight(int row, int height);
  void SetTop(int row);

  bool windowsSelection_ = false;
  std::vector<std::string> titleShabl_;
  uint32_t fieldMask_ = 0xFFFFFFFFu;
  QList<QPixmap> imagesLarge_;
  QList<QPixmap> imagesSmall_;
  TImgStyle imgStyle_ = TImgStyle::isNone;
  TSelectedMask selectedMask_ = TSelectedMask::smNone;
  QColor selectColor_;
  QColor altSelectColor_;
  QColor selHilitedColor_;
  QColor selectionColor_;
  QColor color_;
  QFont fontUsual_;
  QColor fontUsualColor_;
  QFont fontBold_;
  QColor fontBoldColor_;

  bool measuring_ = false;
  int64_t loadCount_ = 0;
};

class THyperCoolList : public TCoolList {
  Q_OBJECT

 public:
  using TOnRefClick = std::function<void(THyperCoolList* sender, int nRec, uint8_t refId)>;
  static constexpr int kMaxLinks = 255;

  explicit THyperCoolList(QWidget* parent = nullptr);
  ~THyperCoolList() override;

  bool UnderlinedRefs() const { return underlinedRefs_; }
  void SetUnderlinedRefs(bool on);
  bool GoRefOnDblClick() const { return goRefOnDblClick_; }
  void SetGoRefOnDblClick(bool on) { goRefOnDblClick_ = on; }
  QCursor CursorDef() const { return cursorDef_; }
  void SetCursorDef(const QCursor& c);
  QCursor CursorRef() const { return cursorRef_; }
  void SetCursorRef(const QCursor& c) { cursorRef_ = c; }
  QColor BorderColor() const { return borderColor_; }
  void SetBorderColor(const QColor& c) { borderColor_ = c; }
  int BorderWidth() const { return borderWidth_; }
  void SetBorderWidth(int width) { borderWidth_ = width < 0 ? 0 : width; }
  QColor RefColor() const { return refColor_; }
  void SetRefColor(const QColor& c) { refColor_ = c; }

  TOnRefClick OnRefClick;
  TOnRefClick OnRefEnter;
  TNotifyEvent OnRefLeave;
  TNotifyEvent OnRowChange;

  // The row under the mouse whose links are known, their rectangles and the
  // link under the mouse (0 = none).
  int HotRow() const { return hotRow_; }
  const std::vector<TLinkRect>& LinkTable() const { return linkTable_; }
  uint8_t CurrentRef() const { return currentRef_; }
  void SetCurrentRef(uint8_t id);

 protected:
  TRowLayout LayoutRow(const TRowData& data, QPainter* painter, const QRect& cell) override;

  // The link of LinkTable under a viewport point, 0 for none.
  uint8_t LinkAt(QPoint pos) const;
  void DblClickAction(QPoint pos);

  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void Click() override;

 private:
  bool underlinedRefs_ = false;
  bool goRefOnDblClick_ = false;
  QCursor cursorDef_;
  QCursor cursorRef_{Qt::PointingHandCursor};
  QColor borderColor_{Qt::black};
  int borderWidth_ = 0;
  QColor refColor_{Qt::blue};

  int hotRow_ = 0;
  std::vector<TLinkRect> linkTable_;
  uint8_t currentRef_ = 0;
  int lastClickRow_ = -1;
};

}  // namespace zor

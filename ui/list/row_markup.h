// Row texts of the list control and their inline markup. A value may hold
// spans written as the byte 1, a tag byte, the span's text and the byte 1
// again: a tag below 128 is a link (the tag is its RefID), a tag of 128 or
// above colours the span with entry (tag & 15) of the 16-colour table.
// All texts are code page 1251 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zor {

// The texts of one row, one per template line.
using TLoadInfoRet = std::array<std::string, 16>;
inline constexpr int kMaxTemplateLines = 16;

// The byte that opens and closes a span.
inline constexpr char kSpanMarker = '\x01';
// Tags from this value on are colours; below it they are link RefIDs.
inline constexpr uint8_t kColoredTag = 128;
// The longest link span MakeLink returns, markers included.
inline constexpr size_t kMaxLinkSpan = 255;

// Indexes of the 16-colour table.
enum TSpanColor : int {
  kSpanBlack = 0,
  kSpanMaroon = 1,
  kSpanGreen = 2,
  kSpanOlive = 3,
  kSpanNavy = 4,
  kSpanPurple = 5,
  kSpanTeal = 6,
  kSpanGray = 7,
  kSpanSilver = 8,
  kSpanRed = 9,
  kSpanLime = 10,
  kSpanYellow = 11,
  kSpanBlue = 12,
  kSpanFuchsia = 13,
  kSpanAqua = 14,
  kSpanWhite = 15,
};

// 0xRRGGBB of entry (index & 15) of the colour table.
uint32_t SpanColorRgb(int index);

// A link span with tag refId & 127 over text (at most its first 255 bytes);
// the result is cut to 255 bytes. Bytes 1 inside the text become spaces.
std::string MakeLink(int refId, std::string_view text);
// A coloured span with tag colour | 128; no length limit. Bytes 1 inside the
// text become spaces.
std::string MakeColored(int colour, std::string_view text);

// The text without its markers and tags.
std::string StripMarkup(std::string_view text);

enum class TSpanKind : uint8_t { kPlain, kLink, kColored };

// Where a walk over markup stands. It carries over from one wrapped line to
// the next of the same value; each value starts with a fresh state.
struct TSpanState {
  bool InSpan = false;      // between a span's tag and its closing marker
  bool TagPending = false;  // an opening marker was the last byte seen
  uint8_t Tag = 0;

  TSpanKind Kind() const {
    if (!InSpan) return TSpanKind::kPlain;
    return Tag < kColoredTag ? TSpanKind::kLink : TSpanKind::kColored;
  }
};

// A run of text between markers.
struct TSegment {
  std::string_view Text;
  TSpanKind Kind = TSpanKind::kPlain;
  uint8_t Tag = 0;  // RefID of a link, colour tag of a coloured span
};

// Splits line at each byte 1 into its non-empty segments, left to right,
// starting from and updating state.
std::vector<TSegment> SplitSegments(std::string_view line, TSpanState& state);

// Word wrap of the remaining text of a value. fits(part) tells whether part
// fits the available width. While the part does not fit, it is cut before
// its last space (a tag byte that happens to be a space is not a break) and
// measured again; cutting stops when it fits or has no space left (fits
// must hold for every shorter part once it holds for a part). Returns
// the 1-based position of the last cut (the space), 0 when nothing was cut:
// the line is text[0, pos - 1), the next line starts at text[pos].
size_t WrapPosition(std::string_view text, const TSpanState& state,
                    const std::function<bool(std::string_view)>& fits);

}  // namespace zor

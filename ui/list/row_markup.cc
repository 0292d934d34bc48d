#include "ui/list/row_markup.h"

#include <algorithm>

namespace zor {

namespace {

constexpr std::array<uint32_t, 16> kColorTable = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0x808080,
    0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

std::string Span(uint8_t tag, std::string_view text) {
  std::string out;
  out.reserve(text.size() + 3);
  out += kSpanMarker;
  out += static_cast<char>(tag);
  for (char c : text) out += c == kSpanMarker ? ' ' : c;
  out += kSpanMarker;
  return out;
}

}  // namespace

uint32_t SpanColorRgb(int index) {
  return kColorTable[static_cast<size_t>(index & 15)];
}

std::string MakeLink(int refId, std::string_view text) {
  std::string out = Span(static_cast<uint8_t>(refId & 127), text.substr(0, 255));
  if (out.size() > kMaxLinkSpan) out.resize(kMaxLinkSpan);
  return out;
}

std::string MakeColored(int colour, std::string_view text) {
  return Span(static_cast<uint8_t>(colour | kColoredTag), text);
}

std::string StripMarkup(std::string_view text) {
  std::string out;
  TSpanState state;
  for (const TSegment& s : SplitSegments(text, state)) out += s.Text;
  return out;
}

std::vector<TSegment> SplitSegments(std::string_view line, TSpanState& state) {
  std::vector<TSegment> out;
  size_t i = 0;
  if (state.TagPending && i < line.size()) {
    state.TagPending = false;
    state.InSpan = true;
    state.Tag = static_cast<uint8_t>(line[i++]);
  }
  while (i < line.size()) {
    const size_t end = std::min(line.find(kSpanMarker, i), line.size());
    if (end > i) out.push_back({line.substr(i, end - i), state.Kind(), state.Tag});
    if (end >= line.size()) break;
    i = end + 1;  // past the marker
    if (state.InSpan) {
      state.InSpan = false;
      state.Tag = 0;
    } else if (i < line.size()) {
      state.InSpan = true;
      state.Tag = static_cast<uint8_t>(line[i++]);
    } else {
      state.TagPending = true;  // the tag is the first byte of the next line
    }
  }
  return out;
}

size_t WrapPosition(std::string_view text, const TSpanState& state,
                    const std::function<bool(std::string_view)>& fits) {
  // Positions of the tag bytes, which never count as spaces.
  std::vector<size_t> tags;
  {
    TSpanState s = state;
    size_t i = 0;
    if (s.TagPending && !text.empty()) {
      tags.push_back(0);
      s.TagPending = false;
      s.InSpan = true;
      i = 1;
    }
    for (; i < text.size(); ++i) {
      if (text[i] != kSpanMarker) continue;
      if (s.InSpan) {
        s.InSpan = false;
      } else if (i + 1 < text.size()) {
        tags.push_back(i + 1);
        s.InSpan = true;
        ++i;
      }
    }
  }
  const auto isTag = [&tags](size_t i) { return std::binary_search(tags.begin(), tags.end(), i); };

  if (fits(text)) return 0;
  std::vector<size_t> spaces;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' && !isTag(i)) spaces.push_back(i);
  }
  if (spaces.empty()) return 0;
  // Cutting before the last space again and again ends at the longest part
  // before a space that fits, or at the first space when none fits. Widths
  // grow with the part, so a binary search over the spaces finds it.
  size_t lo = 0;  // spaces[lo - 1] is the longest fitting part found so far
  size_t hi = spaces.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (fits(text.substr(0, spaces[mid]))) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const size_t cut = lo == 0 ? spaces.front() : spaces[lo - 1];
  return cut + 1;
}

}  // namespace zor

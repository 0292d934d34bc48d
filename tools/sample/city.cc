#include "tools/sample/city.h"

namespace zor::sample {

std::string HouseText(const TAddress& address) {
  // The order and prefixes of the book's address text.
  std::string text;
  auto join = [&text](const std::string& piece, const char* separator) {
    if (piece.empty()) return;
    if (!text.empty()) text += separator;
    text += piece;
  };
  if (!address.House.empty()) {
    const char* prefix = address.Building == "+"     ? "к."
                         : address.Stroen == "+"     ? "стр."
                         : address.Possession == "+" ? "влад."
                                                     : "";
    join(prefix + address.House, ", ");
  }
  join(address.Fraction, "/");
  if (!address.Building.empty() && address.Building != "+") join("к." + address.Building, ", ");
  if (!address.Stroen.empty() && address.Stroen != "+") join("стр." + address.Stroen, ", ");
  if (!address.Possession.empty() && address.Possession != "+")
    join("влад." + address.Possession, ", ");
  return text;
}

std::string AddressLabel(const TCity& city, const TAddress& address) {
  std::string text;
  if (address.Street >= 1 && address.Street <= city.Streets.size()) {
    const std::string& name = city.Streets[address.Street - 1].Name;
    const size_t caret = name.find('^');
    text = caret == std::string::npos ? name : name.substr(0, caret) + name.substr(caret + 1);
  }
  const std::string house = HouseText(address);
  if (!address.StreetMore.empty()) text += (text.empty() ? "" : ", ") + address.StreetMore;
  if (!house.empty()) text += (text.empty() ? "" : ", ") + house;
  return text;
}

}  // namespace zor::sample

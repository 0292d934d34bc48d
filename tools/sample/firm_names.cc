/*
 * Invents names for firms and their branches from word lists, rubric styles and a random source,
 * and derives sort keys and Latin handles from finished names. A name starts from the rubric's
 * styles: a fixed list is used up first, then another style is drawn, and without one a commercial
 * name with a legal form is made. A branch name is built from the head firm's name or brand. The
 * namer keeps state between calls, namely number series by key and the position in the fixed
 * lists, so the order of calls affects the results. The two functions at the end keep no state.
 */
#include "tools/sample/firm_names.h"

#include <iterator>
#include <string_view>

namespace zor::sample {

namespace {

// Draws an index below the array's length, which the compiler takes from the argument. Adding,
// removing or moving an entry of a list therefore changes the names that a given seed produces.
template <typename T, size_t N>
const T& PickOf(TRandom& random, const T (&items)[N]) {
  return items[static_cast<size_t>(random.Below(static_cast<int64_t>(N)))];
}

// The vector must not be empty, as there would be no index to draw; callers test for that or rely
// on the rubric having items. The result refers into items and lives only as long as they do.
const std::string& PickOf(TRandom& random, const std::vector<std::string>& items) {
  return items[static_cast<size_t>(random.Below(static_cast<int64_t>(items.size())))];
}

constexpr std::string_view kWords[] = {
    "Альянс",
    "Гарант",
    "Меридиан",
    "Вектор",
    "Радуга",
    "Сфера",
    "Престиж",
    "Фортуна",
    "Лидер",
    "Эталон",
    "Ника",
    "Визит",
    "Олимп",
    "Атлант",
    "Континент",
    "Горизонт",
    "Спектр",
    "Квант",
    "Импульс",
    "Модуль",
    "Элита",
    "Стандарт",
    "Партнёр",
    "Магистраль",
    "Орион",
    "Пегас",
    "Феникс",
    "Аргус",
    "Гелиос",
    "Восход",
    "Рассвет",
    "Заря",
    "Надежда",
    "Весна",
    "Берёзка",
    "Ромашка",
    "Ёлочка",
    "Звёздочка",
    "Солнышко",
    "Улыбка",
    "Мечта",
    "Удача",
    "Успех",
    "Уют",
    "Комфорт",
    "Классика",
    "Фаворит",
    "Триумф",
    "Кристалл",
    "Алмаз",
    "Изумруд",
    "Янтарь",
    "Малахит",
    "Жемчуг",
    "Сапфир",
    "Рубин",
    "Топаз",
    "Гранит",
    "Монолит",
    "Альфа",
    "Бета",
    "Гамма",
    "Дельта",
    "Омега",
    "Сигма",
    "Вега",
    "Альтаир",
    "Сириус",
    "Полюс",
    "Меркурий",
    "Юпитер",
    "Сатурн",
    "Нептун",
    "Диалог",
    "Контакт",
    "Формула",
    "Ресурс",
    "Перспектива",
    "Прогресс",
    "Развитие",
    "Эверест",
    "Эльбрус",
    "Байкал",
    "Волга",
    "Нева",
    "Ока",
    "Кама",
    "Урал",
    "Алтай",
    "Север",
    "Юг",
    "Восток",
    "Запад",
    "Светлана",
    "Татьяна",
    "Людмила",
    "Ирина",
    "Елена",
    "Марина",
    "Наталья",
    "Ольга",
    "Виктория",
    "Анастасия",
    "Вероника",
    "Русь",
    "Держава",
    "Слобода",
    "Посад",
    "Терем",
    "Гостиный двор",
    "Купец",
    "Ярмарка",
    "Лукоморье",
    "Ладья",
    "Парус",
    "Маяк",
    "Якорь",
    "Фрегат",
    "Каравелла",
    "Флагман",
    "Вертикаль",
    "Пирамида",
    "Призма",
    "Орбита",
    "Зенит",
    "Вираж",
    "Старт",
    "Рекорд",
    "Чемпион",
    "Тройка",
    "Семёрка",
    "Зелёный остров",
    "Белый медведь",
    "Золотой ключик",
    "Серебряный век",
    "Три кита",
    "Старый город",
    "Новый век",
    "Мастер",
    "Профи",
    "Эксперт",
    "Консул",
    "Стратег",
    "Форум",
    "Бриз",
    "Кедр",
    "Клён",
    "Ясень",
    "Дубрава",
    "Сокол",
    "Беркут",
    "Ирбис",
    "Лотос",
    "Орхидея",
    "Жасмин",
    "Черёмушки",
    "Огонёк",
    "Родник",
    "Исток",
    "Источник",
};

// Lower case, because Brand glues the suffix straight to a capitalised prefix. Which of the three
// suffix lists is used depends on the group's placement.
constexpr std::string_view kShopSuffixes[] = {
    "торг", "маркет", "сервис", "центр", "люкс", "стиль", "плюс", "мастер", "экспресс", "трейд",
};
constexpr std::string_view kOfficeSuffixes[] = {
    "трейд",  "сервис", "инвест", "групп", "лайн",  "профи",
    "альянс", "проект", "систем", "ком",   "центр",
};
constexpr std::string_view kPlantSuffixes[] = {
    "пром", "снаб", "комплект", "строй", "тех", "трейд", "холдинг", "маш", "сервис",
};

// Each tail brings its own space or hyphen and is appended as it stands.
constexpr std::string_view kTails[] = {
    " Плюс", "-М",   "-2000", "-Сервис", " и К°", "-Центр",
    "-Люкс", "-XXI", "-Р",    " Лтд",    "-99",   "-Групп",
};

// Used when a group has no prefixes of its own, and now and then in place of them.
constexpr std::string_view kCommonPrefixes[] = {
    "Евро", "Интер", "Мега", "Росс", "Гор", "Спец", "Гранд", "Стар",
};

// All of these end in -ов, -ев, -ёв or -ин, which Female relies on: it only appends "а". A surname
// in -ский would come out wrong.
constexpr std::string_view kSurnames[] = {
    "Иванов",      "Смирнов",   "Кузнецов",   "Попов",    "Васильев", "Петров",   "Соколов",
    "Михайлов",    "Новиков",   "Фёдоров",    "Морозов",  "Волков",   "Алексеев", "Лебедев",
    "Семёнов",     "Егоров",    "Павлов",     "Козлов",   "Степанов", "Николаев", "Орлов",
    "Андреев",     "Макаров",   "Никитин",    "Захаров",  "Зайцев",   "Соловьёв", "Борисов",
    "Яковлев",     "Григорьев", "Романов",    "Воробьёв", "Сергеев",  "Кузьмин",  "Фролов",
    "Александров", "Дмитриев",  "Королёв",    "Гусев",    "Киселёв",  "Ильин",    "Максимов",
    "Поляков",     "Сорокин",   "Виноградов", "Ковалёв",  "Белов",    "Медведев", "Антонов",
    "Тарасов",     "Жуков",     "Баранов",    "Филиппов", "Комаров",  "Давыдов",  "Беляев",
    "Герасимов",   "Богданов",  "Осипов",     "Сидоров",  "Матвеев",  "Титов",    "Марков",
    "Миронов",
};

constexpr std::string_view kInitials[] = {
    "А", "Б", "В", "Г", "Д", "Е", "И", "К", "Л", "М",
    "Н", "О", "П", "Р", "С", "Т", "Ф", "Ю", "Я", "Э",
};

// Written in the genitive, so that a topic can follow "НИИ", "Институт" or a noun from the rubric.
constexpr std::string_view kTopics[] = {
    "прикладной механики",
    "точного машиностроения",
    "электронной техники",
    "химических технологий",
    "строительных материалов",
    "биологии развития",
    "экономики и права",
    "информационных технологий",
    "проблем управления",
    "радиотехники",
    "металлургии",
    "лёгкой промышленности",
    "сельскохозяйственной техники",
    "медицинской радиологии",
    "микробиологии",
    "нефти и газа",
    "энергетики",
    "автоматики и телемеханики",
    "материаловедения",
    "транспорта",
    "физики твёрдого тела",
    "органической химии",
    "геологии и геофизики",
    "экологии",
    "пищевой промышленности",
    "оптики",
    "полимеров",
    "гражданской авиации",
    "градостроительства",
    "связи",
};

constexpr std::string_view kLatinSyllables[] = {
    "Nor", "tek", "Al", "pin", "Vest", "tron", "Med", "lux", "Pro", "gen", "Sol", "ex",
    "Tra", "ver", "Ka", "lin", "Dor",  "sen",  "Ber", "tal", "Fin", "co",  "Mar", "ium",
};

// Keeps a legal form together with its country, so that "GmbH" is not printed with "Франция".
struct TCountry {
  std::string_view Legal, Name;
};
constexpr TCountry kCountries[] = {
    {"GmbH", "Германия"},     {"AG", "Швейцария"},  {"Ltd.", "Великобритания"},
    {"Inc.", "США"},          {"S.A.", "Франция"},  {"Oy", "Финляндия"},
    {"B.V.", "Нидерланды"},   {"S.p.A.", "Италия"}, {"AB", "Швеция"},
    {"Sp. z o.o.", "Польша"},
};

// Legal forms of trading firms with their shares in per mille.
struct TLegal {
  std::string_view Form;
  int PerMille;
};
// The shares must add up to 1000, because Commercial draws a number below 1000 and subtracts them
// one after another. The last entry, with an empty form, stands for firms that show none.
constexpr TLegal kLegalForms[] = {
    {"ООО", 520},     {"ЗАО", 170},         {"ОАО", 50},
    {"ЧП", 25},       {"ТОО", 15},          {"НПФ", 20},
    {"ПКФ", 20},      {"Торговый дом", 30}, {"Группа компаний", 20},
    {"Компания", 30}, {"Фирма", 20},        {"Корпорация", 10},
    {"Холдинг", 5},   {"ГУП", 15},          {"МУП", 10},
    {"", 40},
};

// Forms that NameSortKey and LatinHandle cut from a name. Both also test the separator next to the
// form, so "ГУП" does not match the end of "ФГУП".
constexpr std::string_view kPlainLegal[] = {
    "ООО", "ЗАО", "ОАО", "ЧП", "ТОО", "НПФ", "ПКФ", "ГУП", "МУП", "ФГУП", "ИП",
};

// Lower-case first letter of a UTF-8 text (Cyrillic А..Я or Latin).
std::string Uncapitalized(std::string text) {
  if (text.empty()) return text;
  auto* b = reinterpret_cast<unsigned char*>(text.data());
  if (b[0] >= 'A' && b[0] <= 'Z') {
    b[0] = static_cast<unsigned char>(b[0] + 0x20);
  } else if (text.size() >= 2 && b[0] == 0xD0 && b[1] >= 0x90 && b[1] <= 0x9F) {
    // In UTF-8 the letters А to П are D0 90 to D0 9F and their small forms D0 B0 to D0 BF, so
    // adding 0x20 is enough. For Р to Я below, the small forms start with D1: Р is D0 A0 and р is
    // D1 80. Other letters, Ё among them, stay as they are.
    b[1] = static_cast<unsigned char>(b[1] + 0x20);
  } else if (text.size() >= 2 && b[0] == 0xD0 && b[1] >= 0xA0 && b[1] <= 0xAF) {
    b[0] = 0xD1;
    b[1] = static_cast<unsigned char>(b[1] - 0x20);
  }
  return text;
}

// Female form of a surname in -ов, -ев, -ёв, -ин.
std::string Female(std::string_view surname) {
  return std::string(surname) + "а";
}

std::string Quoted(TRandom& random, const std::string& text) {
  return random.Percent(88) ? "«" + text + "»" : "\"" + text + "\"";
}

// Code point of the UTF-8 sequence at i (advancing i); 0xFFFD for a bad byte.
char32_t NextCodePoint(std::string_view text, size_t& i) {
  // i must be below the text's size. It moves forward by at least one byte even on bad input, so
  // the callers' loops come to an end.
  const auto b = static_cast<unsigned char>(text[i++]);
  if (b < 0x80) return b;
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
  // following bytes. "А" is D0 90: 0x10 from the lead byte, shifted by 6, plus 0x10 gives 0x0410.
  char32_t cp = b & (0x3F >> extra);
  // A sequence cut off by the end of the text stops here and gives a partial value instead of
  // reading past the end.
  for (; extra > 0 && i < text.size(); --extra)
    cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  return cp;
}

std::string_view Latin(char32_t cp) {
  // In the order of the alphabet from а to я, so the offset from 0x0430 is the index. The two
  // empty entries are the hard and the soft sign.
  static constexpr std::string_view kLower[] = {
      "a", "b", "v", "g", "d", "e", "zh", "z",  "i",  "y",   "k", "l", "m", "n", "o",  "p",
      "r", "s", "t", "u", "f", "h", "c",  "ch", "sh", "sch", "",  "y", "",  "e", "yu", "ya"};
  if (cp >= 0x0430 && cp <= 0x044F) return kLower[cp - 0x0430];
  if (cp >= 0x0410 && cp <= 0x042F) return kLower[cp - 0x0410];
  // Ё and ё lie outside the two ranges above.
  if (cp == 0x0451 || cp == 0x0401) return "e";
  // An empty piece means "no letter here" as well as "a sign without sound"; LatinHandle tells the
  // two apart by the code point.
  return {};
}

// Groups whose branches are shops.
bool SellsGoods(const TRubricGroup& group) {
  const TRubricCatalogue& catalogue = RubricCatalogue();
  // A group directly under the root is judged by its own name, a deeper one by its parent's, so
  // the subgroups of "Торговля" count as shops too.
  const std::string& parent =
      group.Parent == catalogue.Root ? group.Name : catalogue.Group(group.Parent).Name;
  return parent == "Торговля" || group.Name == "Аптеки и медицинские товары" ||
         group.Name == "Строительные и отделочные материалы" ||
         group.Name == "Электроника и бытовая техника";
}

}  // namespace

// Collects district names, cut before the "^" that separates the type word; a name without "^" is
// kept whole. District draws from this list when a place brings no district of its own.
TFirmNamer::TFirmNamer(const TCity& city) {
  for (const TStreet& street : city.Streets) {
    if (street.Type != 1 || street.Metro) continue;
    const size_t caret = street.Name.find('^');
    FDistricts.push_back(street.Name.substr(0, caret));
  }
}

// Keeps one series per key. The first number is drawn from 1 to start, and later ones add a step
// from 1 to 4, so numbers under one key grow and do not repeat. With start 5, a first draw of 3
// and steps 2 and 4 give 3, 5 and 9.
int32_t TFirmNamer::NextNumber(TRandom& random, const std::string& key, int32_t start) {
  auto [it, added] = FNumbers.emplace(key, 0);
  it->second += added ? static_cast<int32_t>(random.Between(1, start))
                      : static_cast<int32_t>(random.Between(1, 4));
  return it->second;
}

// Schools and kindergartens start from a wider range, so their first number may be much higher.
// The search is case-sensitive, hence both spellings of the word for school. The noun is the key,
// so main firms and branches named this way share one series.
std::string TFirmNamer::Numbered(TRandom& random, const std::string& noun) {
  const int32_t start = noun.find("Школа") != std::string::npos ||
                                noun.find("школа") != std::string::npos ||
                                noun.find("сад") != std::string::npos
                            ? 40
                            : 5;
  const int32_t number = NextNumber(random, noun, start);
  return noun + (random.Percent(85) ? " № " : " №") + std::to_string(number);
}

// The initials fit either form of the surname, so only the surname has to change.
std::string TFirmNamer::Person(TRandom& random) {
  const std::string_view surname = PickOf(random, kSurnames);
  const std::string family = random.Percent(45) ? Female(surname) : std::string(surname);
  return family + " " + std::string(PickOf(random, kInitials)) + "." +
         std::string(PickOf(random, kInitials)) + ".";
}

std::string TFirmNamer::District(TRandom& random, const TNamePlace& place) {
  if (!place.District.empty()) return place.District;
  // A city without districts still needs a word here; PickOf must not be called on an empty
  // vector.
  if (FDistricts.empty()) return "Центральный";
  return PickOf(random, FDistricts);
}

// Makes the proper name without its legal form. With withNoun set, the caller puts a noun in
// front, and names with tails, surnames or initials are not used.
std::string TFirmNamer::Brand(TRandom& random, const TRubricGroup& group, bool withNoun) {
  std::vector<const std::string*> prefixes, whole;
  // A leading "=" marks an entry that is a complete name; the others are beginnings to be joined
  // with a suffix. The pointers refer into group and need no copies.
  for (const std::string& prefix : group.Prefixes)
    (prefix.starts_with("=") ? whole : prefixes).push_back(&prefix);
  const auto compound = [&]() {
    const std::string prefix =
        !prefixes.empty() && random.Percent(80)
            ? *prefixes[static_cast<size_t>(random.Below(static_cast<int64_t>(prefixes.size())))]
            : std::string(PickOf(random, kCommonPrefixes));
    std::string suffix;
    switch (group.Place) {
      case TPlacement::kRetail:
        suffix = PickOf(random, kShopSuffixes);
        break;
      case TPlacement::kIndustry:
        suffix = PickOf(random, kPlantSuffixes);
        break;
      default:
        suffix = PickOf(random, kOfficeSuffixes);
        break;
    }
    // Avoid doubling the prefix ("Стройстрой").
    if (Uncapitalized(prefix) == suffix) suffix = "сервис";
    return prefix + suffix;
  };
  // Drops the "=" mark. Callers must first make sure that whole is not empty.
  const auto wholeName = [&]() {
    return whole[static_cast<size_t>(random.Below(static_cast<int64_t>(whole.size())))]->substr(1);
  };
  const int form = static_cast<int>(random.Below(100));
  if (withNoun || group.Place == TPlacement::kPublic) {
    // After a noun ("Кафе «…»") plain words read best.
    if (form < 25 && !whole.empty()) return wholeName();
    // With form = 90 a plain word is still used for public places and for groups without prefixes;
    // other groups get a compound name.
    if (form < 80 || prefixes.empty() || group.Place == TPlacement::kPublic)
      return std::string(PickOf(random, kWords));
    return compound();
  }
  // The limits are cumulative, and a case whose list is empty falls through to the next. For
  // example, form = 35 without complete names becomes a compound, and form = 70 without prefixes
  // becomes a word with a tail.
  if (form < 30) return std::string(PickOf(random, kWords));
  if (form < 40 && !whole.empty()) return wholeName();
  if (form < 68) return compound();
  if (form < 78 && !prefixes.empty()) {
    std::string word(PickOf(random, kWords));
    // Some words consist of two, like "Белый медведь", and would read badly after a prefix and
    // hyphen.
    if (word.find(' ') != std::string::npos) word = "Альянс";
    return *prefixes.front() + "-" + word;
  }
  if (form < 92) return std::string(PickOf(random, kWords)) + std::string(PickOf(random, kTails));
  if (form < 97) return std::string(PickOf(random, kSurnames)) + " и К°";
  // Initials of an invented company: "АВК", "ТМС".
  static constexpr std::string_view kLetters[] = {"А", "Б", "В", "Г", "Д", "Е", "И", "К", "Л",
                                                  "М", "Н", "О", "П", "Р", "С", "Т", "Ф"};
  std::string letters;
  // Starts at an index that no letter has, so the first draw cannot count as a repeat.
  size_t last = std::size(kLetters);
  for (int i = 0; i < 3; ++i) {
    size_t at = static_cast<size_t>(random.Below(static_cast<int64_t>(std::size(kLetters))));
    // Avoids the same letter twice in a row by taking the next one. The remainder wraps the end of
    // the list: after "Ф" at index 16, a second 16 becomes 17 % 17 = 0, "А".
    if (at == last) at = (at + 1) % std::size(kLetters);
    letters += kLetters[at];
    last = at;
  }
  return letters;
}

// Builds a name from a brand and a legal form. With head set, the result is kept regular, with a
// form in front and «» quotes, since branch names repeat it.
TFirmName TFirmNamer::Commercial(TRandom& random, const TRubricGroup& group, bool head) {
  TFirmName name;
  // A sole trader gets no Brand; BranchName uses the full name when the brand is empty.
  if (!head && random.Percent(3)) {
    name.Name = "ИП " + Person(random);
    return name;
  }
  name.Brand = Brand(random, group, false);
  int roll = static_cast<int>(random.Below(1000));
  std::string_view legal;
  // Walks through the shares: a roll of 600 is not below 520, so 80 remain, which is below the 170
  // of "ЗАО". Since the shares add up to 1000, the loop always finds an entry.
  for (const TLegal& form : kLegalForms) {
    if (roll < form.PerMille) {
      legal = form.Form;
      break;
    }
    roll -= form.PerMille;
  }
  // State and municipal enterprises are not used for shops.
  if ((legal == "ГУП" || legal == "МУП") && group.Place == TPlacement::kRetail) legal = "ООО";
  // Head organisations keep the plain form their branches' names build on.
  if (head && (legal.empty() || legal == "ЧП")) legal = "ООО";
  // Only firms that are not heads get here with an empty form, as heads were given "ООО" above.
  if (legal.empty()) {
    name.Name = random.Percent(50) ? Quoted(random, name.Brand) : name.Brand;
    return name;
  }
  // size() counts bytes: six are three Cyrillic letters, so "ООО" and "ЧП" count as plain and
  // "Компания" does not. Only such short forms can follow the name after a comma.
  const bool plain = legal.find(' ') == std::string_view::npos && legal.size() <= 6 &&
                     legal != "Фирма" && legal != "Холдинг";
  if (!head && plain && random.Percent(15)) {
    name.Name = name.Brand + ", " + std::string(legal);
    return name;
  }
  name.Name =
      std::string(legal) + " " + (head ? "«" + name.Brand + "»" : Quoted(random, name.Brand));
  return name;
}

std::string TFirmNamer::Fill(TRandom& random, const std::string& pattern, const TRubricGroup& group,
                             const TNamePlace& place) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A placeholder is exactly three bytes: a brace, one key letter and a brace. i skips two of
    // them and the loop's step the third. An unknown key leaves nothing in the output, and other
    // text, including UTF-8 bytes, is copied unchanged.
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}') {
      const char key = pattern[i + 1];
      if (key == 'D') out += District(random, place);
      // The whole pattern is the key, so each pattern has its own series, and a pattern with two
      // numbers gets a larger one the second time.
      if (key == 'N') out += std::to_string(NextNumber(random, pattern, 9));
      if (key == 'P')
        out += place.Postcode.empty() ? "№ " + std::to_string(NextNumber(random, pattern, 9))
                                      : place.Postcode;
      if (key == 'B') out += Brand(random, group, true);
      i += 2;
      continue;
    }
    out += pattern[i];
  }
  return out;
}

// Chooses a style of the rubric and builds the name by it. Brand is filled only where a part can
// stand alone on a branch's sign; numbered, personal and pattern names leave it empty.
TFirmName TFirmNamer::Name(TRandom& random, const TRubricDef& rubric, const TNamePlace& place) {
  const TRubricGroup& group = RubricCatalogue().Group(rubric.Group);
  // Fixed names come first while there are any left.
  size_t& used = FListUsed[rubric.Id];
  std::vector<const TNameStyle*> open;
  for (const TNameStyle& style : rubric.Styles) {
    if (style.Kind == 'l') {
      // Items are taken in order, each at most once. If the list is the rubric's only style it is
      // used on every call until it runs out; otherwise it is skipped in some calls so that other
      // styles get their turn.
      if (used < style.Items.size() && (random.Percent(60) || rubric.Styles.size() == 1)) {
        TFirmName name;
        name.Name = style.Items[used++];
        name.Brand = name.Name;
        return name;
      }
      continue;
    }
    open.push_back(&style);
  }
  // Reached when the rubric has no styles, or when only fixed lists remain and they are used up.
  if (open.empty()) return Commercial(random, group);
  const TNameStyle& style =
      *open[static_cast<size_t>(random.Below(static_cast<int64_t>(open.size())))];
  TFirmName name;
  switch (style.Kind) {
    case 'q': {
      name.Brand = Brand(random, group, true);
      // Without items of its own the style uses the rubric's name as the noun.
      const std::string& noun = style.Items.empty() ? rubric.Name : PickOf(random, style.Items);
      name.Name = noun + " " + (random.Percent(95) ? Quoted(random, name.Brand) : name.Brand);
      return name;
    }
    case 'n':
      // This style needs at least one item, as does 'g' below; there is no fallback for an empty
      // list.
      name.Name = Numbered(random, PickOf(random, style.Items));
      return name;
    case 'p': {
      const std::string person = Person(random);
      name.Name = style.Items.empty() ? "ИП " + person : style.Items.front() + " " + person;
      return name;
    }
    case 'g':
      name.Name = Fill(random, PickOf(random, style.Items), group, place);
      return name;
    case 'i': {
      const std::string topic(PickOf(random, kTopics));
      if (!style.Items.empty()) {
        name.Name = PickOf(random, style.Items) + " " + topic;
      } else {
        const int form = static_cast<int>(random.Below(10));
        // Of ten values, 0 to 4 give "НИИ", 5 and 6 "ЦНИИ", 7 and 8 the quoted "ФГУП" form, and 9
        // "Институт".
        name.Name = form < 5   ? "НИИ " + topic
                    : form < 7 ? "ЦНИИ " + topic
                    : form < 9 ? "ФГУП «НИИ " + topic + "»"
                               : "Институт " + topic;
      }
      name.Brand = name.Name;
      return name;
    }
    case 'f': {
      std::string latin;
      const int64_t parts = random.Between(2, 3);
      for (int64_t i = 0; i < parts; ++i) latin += PickOf(random, kLatinSyllables);
      std::string word = latin;
      // Some syllables begin with a capital, which must not remain inside the word: "Nor" and "Al"
      // give "NorAl" and then "Noral".
      for (size_t i = 1; i < word.size(); ++i)
        if (word[i] >= 'A' && word[i] <= 'Z') word[i] = static_cast<char>(word[i] + 0x20);
      const TCountry& country = PickOf(random, kCountries);
      name.Brand = word;
      name.Name = "Представительство компании «" + word + " " + std::string(country.Legal) + "» (" +
                  std::string(country.Name) + ")";
      return name;
    }
    default:
      return Commercial(random, group);
  }
}

// Names a branch after its head firm. sameRubric tells whether the branch does the same business;
// if not, the name has to say what the branch does.
std::string TFirmNamer::BranchName(TRandom& random, const TFirmName& head, const TRubricDef& rubric,
                                   bool sameRubric, const TNamePlace& place) {
  // Comes before everything else: schools, clinics and the like with numbered names usually get
  // their own number and do not mention the head at all.
  for (const TNameStyle& style : rubric.Styles)
    if (style.Kind == 'n' && !style.Items.empty() && random.Percent(80))
      return Numbered(random, style.Items.front());
  const std::string& brand = head.Brand.empty() ? head.Name : head.Brand;
  if (!sameRubric) {
    for (const TNameStyle& style : rubric.Styles)
      if (style.Kind == 'q' && !style.Items.empty())
        return style.Items.front() + " «" + brand + "»";
    // The rubric's name follows a comma in mid-sentence, hence the small first letter.
    return brand + ", " + Uncapitalized(rubric.Name);
  }
  const TRubricGroup& group = RubricCatalogue().Group(rubric.Group);
  const int form = static_cast<int>(random.Below(100));
  // Bank offices count under their own key, so their series is separate from the one kept under
  // the bank's plain name.
  if (group.Name == "Банки и кредит")
    return form < 60 ? head.Name + ", дополнительный офис № " +
                           std::to_string(NextNumber(random, head.Name + "/office", 3))
                     : head.Name + ", филиал «" + District(random, place) + "»";
  // A chain's outlets often carry the chain's brand after the rubric's noun.
  for (const TNameStyle& style : rubric.Styles)
    if (style.Kind == 'q' && !style.Items.empty() && form < 60)
      return PickOf(random, style.Items) + " «" + brand + "»";
  // If the rubric has a quoted style with nouns, forms below 60 have already returned, so these
  // two branches serve rubrics without one.
  if (form < 30) return head.Name + ", филиал";
  if (form < 55)
    return head.Name + ", филиал № " + std::to_string(NextNumber(random, head.Name, 1));
  // Uses the same key as the "филиал №" form above, so one firm does not give a number twice even
  // when the wording differs. The first number is 1, because the start range is 1 to 1.
  if (form < 80)
    return head.Name + (SellsGoods(group) ? ", магазин № " : ", отделение № ") +
           std::to_string(NextNumber(random, head.Name, 1));
  return head.Name + ", отделение «" + District(random, place) + "»";
}

// Sorts a firm by its own name: "ООО «Ника»" loses the form and the quotes and is ordered as
// "Ника". At most one leading form is removed, and a form standing alone is kept, so the key is
// not left empty by it.
std::string NameSortKey(const std::string& utf8) {
  std::string_view text = utf8;
  for (const std::string_view legal : kPlainLegal) {
    if (text.size() > legal.size() + 1 && text.substr(0, legal.size()) == legal &&
        text[legal.size()] == ' ') {
      text.remove_prefix(legal.size() + 1);
      break;
    }
  }
  std::string plain;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t cp = NextCodePoint(text, i);
    if (cp == U'«' || cp == U'»' || cp == U'"') continue;
    // The original bytes are copied, not the decoded value, so the text stays UTF-8 for
    // CollationKey.
    plain.append(text.substr(start, i - start));
  }
  return CollationKey(plain);
}

// Turns a name into lower-case Latin letters, digits and single hyphens: "ООО «Белый медведь»"
// becomes "belyy-medved". Different names can give the same handle, so a caller that needs unique
// ones must see to it.
std::string LatinHandle(const std::string& utf8) {
  std::string_view text = utf8;
  // The quoted part, when the name has one.
  for (const auto& [open, close] : {std::pair<std::string_view, std::string_view>{"«", "»"},
                                    std::pair<std::string_view, std::string_view>{"\"", "\""}}) {
    const size_t begin = text.find(open);
    if (begin == std::string_view::npos) continue;
    // The search starts behind the opening quote; straight quotes open and close with the same
    // sign, which would otherwise find itself.
    const size_t end = text.find(close, begin + open.size());
    if (end == std::string_view::npos) continue;
    text = text.substr(begin + open.size(), end - begin - open.size());
    break;
  }
  // Without quotes: the name without its legal form ("Ника, ООО", "ИП ...").
  for (const std::string_view legal : kPlainLegal) {
    if (text.size() > legal.size() + 2 && text.ends_with(legal) &&
        text.substr(text.size() - legal.size() - 2, 2) == ", ")
      text.remove_suffix(legal.size() + 2);
    if (text.size() > legal.size() + 1 && text.starts_with(legal) && text[legal.size()] == ' ')
      text.remove_prefix(legal.size() + 1);
  }
  std::string out;
  // A separator is only remembered here and written before the next piece. Several in a row give
  // one hyphen, and one at the end gives none.
  bool dash = false;
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = NextCodePoint(text, i);
    std::string_view piece = Latin(cp);
    char ascii = 0;
    if (cp >= 'a' && cp <= 'z') ascii = static_cast<char>(cp);
    if (cp >= 'A' && cp <= 'Z') ascii = static_cast<char>(cp + 0x20);
    if (cp >= '0' && cp <= '9') ascii = static_cast<char>(cp);
    // The view points at the local ascii, which lives until the end of this pass, and piece is
    // appended before that.
    if (ascii != 0) piece = std::string_view(&ascii, 1);
    if (piece.empty()) {
      // Soft and hard signs vanish; anything else separates words.
      if (cp != 0x044C && cp != 0x042C && cp != 0x044A && cp != 0x042A) dash = !out.empty();
      continue;
    }
    // dash is set only when out already has text, so a handle does not begin with a hyphen.
    if (dash) out += '-';
    dash = false;
    out += piece;
  }
  // The output is plain ASCII, so cutting at 40 bytes cannot split a character, but it can leave a
  // hyphen at the end, which is removed next.
  if (out.size() > 40) out.resize(40);
  while (!out.empty() && out.back() == '-') out.pop_back();
  // A name with nothing to transliterate, such as one of signs only, still needs a usable handle.
  if (out.empty()) out = "firm";
  return out;
}

}  // namespace zor::sample

/*
 * Holds the sample's small dictionaries as constexpr tables and turns them into a TDictionaries
 * value, which can be searched or written out as JSON lines. MakeDictionaries copies the tables
 * row by row and numbers values, hours, descriptions and codes by their position, so the order of
 * the rows is part of the data. The lookup methods scan one list and return Ids in that same
 * order. WriteDictionaries stores Ids and texts in six files, while the fields that steer the
 * choice of an entry stay in memory. Nothing is drawn at random: equal home codes give equal
 * dictionaries.
 */
#include "tools/sample/firms_dict.h"

#include <string_view>

#include "tools/synth/json_lines.h"

namespace zor::sample {

namespace {

// One kind of additional information. Parent is the Id of another row, or 0 at the top level: kind
// 5 has parent 4 and so is its sub-kind. These Ids are written by hand, unlike those of the other
// tables, because Parent and TValueRow::Kind refer to them by number. Kind 21 belongs under 7 but
// stands last, which keeps the Ids ascending and equal to the row's position.
struct TKindRow {
  // Single bytes, so an Id above 255 does not fit; the braces in kKinds would reject such a
  // constant as a narrowing conversion.
  uint8_t Id, Parent;
  const char* Name;
  uint8_t WhereOut;
};

// Sub-kinds have lower-case names (the search window indents them); kinds
// without values of their own stand for their sub-kinds.
constexpr TKindRow kKinds[] = {
    {1, 0, "Оплата", 1},
    {2, 1, "способы оплаты", 1},
    {3, 1, "платёжные карты", 1},
    {4, 0, "Услуги", 1},
    {5, 4, "ремонт и сервис", 1},
    {6, 0, "Торговля", 1},
    {7, 0, "Торговые марки", 1},
    {8, 7, "автомобили", 1},
    {9, 7, "компьютеры и оргтехника", 1},
    {10, 7, "бытовая техника и электроника", 1},
    {11, 7, "одежда и обувь", 1},
    {12, 0, "Скидки", 1},
    {13, 0, "Кухня", 1},
    {14, 0, "Для посетителей", 1},
    {15, 0, "Языки", 1},
    {16, 0, "Лицензии и сертификаты", 1},
    {17, 0, "Медицинские услуги", 1},
    {kHiddenInfoKind, 0, "Особые отметки", 1},
    {19, 0, "Форма обучения", 1},
    {20, 0, "Форма собственности", 0},
    {21, 7, "строительные материалы", 1},
};

// Remark templates: |n| is value n of the remark ("+" separates them),
// {condition>text} keeps text when the condition holds.
constexpr const char* kTemplates[] = {
    " (|1|)",
    "{1> — скидка |1|%}{2> при покупке от |2| руб.}",
    "{1|2> (}{1>от |1|}{1&2> }{2>до |2|}{1|2> руб.)}",
    " — гарантия |1| мес.{2> (|2|)}",
    "{1> |1|}{Empty(2)>, бесплатно}{2>, |2| руб.}",
    " № |1|{2> от |2|}",
    "{1> с |1|}{2> до |2|}{3>, |3| руб.}",
    " (|1|{2>, |2|}{3>, |3|})",
    "{Empty(1)> (по заказу)}{1> на |1| мест}",
    "{1&2> (|1|, |2|)}{1&Empty(2)> (|1|)}",
};

// One value of a kind. It carries no Id: MakeDictionaries counts the rows, so "American Express",
// the sixth row, becomes value 6. A row inserted in the middle renumbers all values below it.
struct TValueRow {
  uint8_t Kind;
  const char* Name;
  // Number of a template in kTemplates, counted from 1; rows with 0 have an empty Remarks. For
  // example, type 5 with the remark "по городу+300" has "по городу" as value 1 and "300" as value
  // 2, which by the notation above reads " по городу, 300 руб."; without value 2 the same template
  // ends in ", бесплатно".
  uint8_t RemarkType;
  // An empty item is a remark too, with all its values empty: "80;120;;40" gives four remarks, and
  // the third meets the condition Empty(1) of template 9. A leading "+" leaves just value 1 empty,
  // as in "+3000".
  const char* Remarks;  // ';'-separated
};

// Rows of one kind stand together and the kinds ascend, which gives TDictionaries::Values the
// grouping its declaration promises. A new row therefore belongs next to its kind, not at the end,
// even though that shifts the Ids after it.
constexpr TValueRow kValues[] = {
    {2, "безналичный расчёт", 0, ""},
    {2, "в кредит", 1, "до 12 месяцев;без первого взноса;на срок до 3 лет"},
    {2, "в рассрочку", 1, "до 6 месяцев;беспроцентная"},
    {2, "наличный расчёт", 0, ""},
    {2, "оплата через банк", 0, ""},
    {3, "American Express", 0, ""},
    {3, "Diners Club", 0, ""},
    {3, "Eurocard/MasterCard", 0, ""},
    {3, "JCB", 0, ""},
    {3, "STB Card", 0, ""},
    {3, "Union Card", 0, ""},
    {3, "Visa", 0, ""},
    {4, "выезд специалиста", 5, "по городу;по городу+300;по области+800"},
    {4, "гарантийное обслуживание", 4, "12;24;36+на все виды работ;6+на запчасти"},
    {4, "доставка", 5, "по городу;по городу+250;по области+600;по всей России+1500"},
    {4, "консультации", 10, "бесплатно;по телефону+бесплатно;по предварительной записи"},
    {4, "монтаж и установка", 3, "500;1000+5000;+3000"},
    {4, "обучение", 0, ""},
    {4, "сборка", 0, ""},
    {4, "срочный заказ", 1, "за 1 день;в течение 2 часов"},
    {5, "гарантийный ремонт", 4, "12;6+запчасти в наличии"},
    {5, "послегарантийный ремонт", 0, ""},
    {5, "ремонт на дому", 5, "по городу+200;"},
    {5, "техническое обслуживание", 0, ""},
    {6, "в розницу", 0, ""},
    {6, "комиссионная торговля", 0, ""},
    {6, "мелким оптом", 3, "5000;10000+"},
    {6, "оптом", 0, ""},
    {6, "под заказ", 1, "срок поставки 2 недели;со склада в Москве"},
    {8, "BMW", 0, ""},
    {8, "Chevrolet", 0, ""},
    {8, "Daewoo", 0, ""},
    {8, "Ford", 0, ""},
    {8, "Hyundai", 0, ""},
    {8, "Mitsubishi", 0, ""},
    {8, "Nissan", 0, ""},
    {8, "Opel", 0, ""},
    {8, "Renault", 0, ""},
    {8, "Skoda", 0, ""},
    {8, "Toyota", 0, ""},
    {8, "Volkswagen", 0, ""},
    {8, "ВАЗ", 1, "официальный дилер;все модели"},
    {8, "ГАЗ", 1, "официальный дилер"},
    {8, "УАЗ", 0, ""},
    {9, "Acer", 0, ""},
    {9, "Canon", 0, ""},
    {9, "Epson", 0, ""},
    {9, "Hewlett-Packard", 1, "авторизованный сервисный центр"},
    {9, "IBM", 0, ""},
    {9, "Intel", 0, ""},
    {9, "Samsung", 0, ""},
    {9, "Xerox", 0, ""},
    {10, "Bosch", 0, ""},
    {10, "Electrolux", 0, ""},
    {10, "Indesit", 0, ""},
    {10, "LG", 0, ""},
    {10, "Panasonic", 0, ""},
    {10, "Philips", 0, ""},
    {10, "Sony", 1, "официальный дилер"},
    {10, "Zanussi", 0, ""},
    {11, "Adidas", 0, ""},
    {11, "Ecco", 0, ""},
    {11, "Nike", 0, ""},
    {11, "Reebok", 0, ""},
    {11, "Salamander", 0, ""},
    {12, "дисконтные карты", 2, "5;3+3000;10+10000;7"},
    {12, "сезонные распродажи", 1, "январь, июль;в конце сезона"},
    {12, "скидки оптовым покупателям", 2, "+20000;5+50000"},
    {12, "скидки пенсионерам", 2, "5;10"},
    {12, "скидки постоянным клиентам", 2, "10;5"},
    {12, "скидки студентам", 2, "10"},
    {13, "восточная", 0, ""},
    {13, "европейская", 0, ""},
    {13, "итальянская", 0, ""},
    {13, "кавказская", 0, ""},
    {13, "китайская", 0, ""},
    {13, "мексиканская", 0, ""},
    {13, "русская", 0, ""},
    {13, "японская", 0, ""},
    {14, "банкетный зал", 9, "80;120;;40"},
    {14, "бесплатная парковка", 0, ""},
    {14, "бизнес-ланч", 7, "12+16+150;12+15+120;11+17"},
    {14, "детская комната", 0, ""},
    {14, "доступ в интернет", 0, ""},
    {14, "живая музыка", 8, "по пятницам;пт+сб;чт+пт+сб"},
    {14, "летняя веранда", 0, ""},
    {14, "охраняемая стоянка", 1, "на 50 машин;круглосуточно"},
    {15, "английский", 1, "носители языка;все уровни"},
    {15, "испанский", 0, ""},
    {15, "итальянский", 0, ""},
    {15, "китайский", 0, ""},
    {15, "немецкий", 1, "все уровни"},
    {15, "французский", 0, ""},
    {15, "японский", 0, ""},
    {16, "аккредитация", 6, "0123+15.04.2002"},
    {16, "лицензия", 6, "Д 123456+12.03.2003;ГС-1-99-02-27-0-7705000000-012345-1;77-01-000123"},
    {16, "сертификат ISO 9001", 0, ""},
    {16, "сертификат соответствия", 0, ""},
    {17, "анализы", 0, ""},
    {17, "вызов врача на дом", 5, "+500;"},
    {17, "дневной стационар", 0, ""},
    {17, "платные услуги", 3, "300+1500;500;+2000"},
    {17, "приём по полисам ДМС", 0, ""},
    {17, "приём по полисам ОМС", 0, ""},
    {17, "стационар", 8, "120 коек;60 коек+дневной приём"},
    {17, "УЗИ", 0, ""},
    {kHiddenInfoKind, "без выходных", 0, ""},
    {kHiddenInfoKind, "круглосуточно", 0, ""},
    {kHiddenInfoKind, "работа в праздничные дни", 0, ""},
    {19, "вечерняя", 0, ""},
    {19, "дистанционная", 0, ""},
    {19, "дневная", 0, ""},
    {19, "заочная", 0, ""},
    {19, "экстернат", 0, ""},
    {20, "государственная", 0, ""},
    {20, "муниципальная", 0, ""},
    {20, "частная", 0, ""},
    {21, "Caparol", 0, ""},
    {21, "Knauf", 1, "официальный дилер"},
    {21, "Rockwool", 0, ""},
    {21, "Tarkett", 0, ""},
};

struct TTimeRow {
  TSchedule Schedule;
  // Free-form text that is not parsed here, so the Schedule beside it is what TimesOf goes by.
  const char* Text;
};

// TimesOf filters by the field, so rows of one schedule need not be adjacent, but the position
// still sets the Id: after 8 office, 8 shop and 5 food rows, "круглосуточно" is number 22.
constexpr TTimeRow kTimes[] = {
    {TSchedule::kOffice, "пн-пт 9-18"},
    {TSchedule::kOffice, "пн-пт 9-18, обед 13-14"},
    {TSchedule::kOffice, "пн-пт 10-19"},
    {TSchedule::kOffice, "пн-пт 9-17"},
    {TSchedule::kOffice, "пн-пт 9.00-18.00"},
    {TSchedule::kOffice, "пн-пт 10-18"},
    {TSchedule::kOffice, "пн-чт 9-18, пт 9-16.45"},
    {TSchedule::kOffice, "пн-пт 8-17"},
    {TSchedule::kShop, "пн-сб 9-20"},
    {TSchedule::kShop, "пн-сб 10-20"},
    {TSchedule::kShop, "пн-сб 10-19, вс 10-17"},
    {TSchedule::kShop, "ежедневно 9-21"},
    {TSchedule::kShop, "ежедневно 10-20"},
    {TSchedule::kShop, "ежедневно 8-22"},
    {TSchedule::kShop, "пн-пт 10-20, сб 10-18"},
    {TSchedule::kShop, "ежедневно 10-22"},
    {TSchedule::kFood, "ежедневно 11-23"},
    {TSchedule::kFood, "ежедневно 12-24"},
    {TSchedule::kFood, "ежедневно 12-02"},
    {TSchedule::kFood, "ежедневно 18-06"},
    {TSchedule::kFood, "пн-пт 8-17, обед для организаций 12-15"},
    {TSchedule::kNonstop, "круглосуточно"},
    {TSchedule::kPublic, "пн-пт 8-20, сб 9-15"},
    {TSchedule::kPublic, "пн-пт 9-18, приём граждан вт 16-20, чт 10-13"},
    {TSchedule::kPublic, "пн-пт 7.30-19.00"},
    {TSchedule::kPublic, "пн, ср, пт 9-15; вт, чт 14-20"},
    {TSchedule::kPublic, "пн-пт 8-18, без обеда"},
    {TSchedule::kMuseum, "вт-вс 10-18, пн - выходной"},
    {TSchedule::kMuseum, "ср-вс 11-19"},
    {TSchedule::kMuseum, "касса 11-20"},
    {TSchedule::kMuseum, "последняя пятница месяца - санитарный день"},
    {TSchedule::kExtra, "сб 10-16"},
    {TSchedule::kExtra, "сб 10-15"},
    {TSchedule::kExtra, "сб, вс - выходные"},
    {TSchedule::kExtra, "вс - выходной"},
    {TSchedule::kExtra, "без выходных"},
    {TSchedule::kExtra, "без перерыва на обед"},
    {TSchedule::kExtra, "обед 14-15"},
    {TSchedule::kExtra, "приём по записи"},
    {TSchedule::kExtra, "летом ежедневно 10-23"},
};

// A name alone does not identify a row: "бухгалтерия" and "отдел продаж" occur for telephones and
// again for mail, under separate Ids.
struct TDescriptRow {
  TDescriptUse Use;
  const char* Name;
  // Place letters in no set order, or exactly "*". DescriptsOf compares the whole string with "*",
  // so a star mixed with letters would not mean anywhere.
  const char* Places;  // see TDescript::Places
};

constexpr TDescriptRow kDescripts[] = {
    {TDescriptUse::kPhone, "приёмная", "OPIM"},
    {TDescriptUse::kPhone, "секретарь", "OI"},
    {TDescriptUse::kPhone, "директор", "ROIFH"},
    {TDescriptUse::kPhone, "бухгалтерия", "OPIM"},
    {TDescriptUse::kPhone, "отдел продаж", "OI"},
    {TDescriptUse::kPhone, "отдел кадров", "OPI"},
    {TDescriptUse::kPhone, "справочная", "RPM"},
    {TDescriptUse::kPhone, "регистратура", "M"},
    {TDescriptUse::kPhone, "диспетчер", "PI"},
    {TDescriptUse::kPhone, "дежурный", "P"},
    {TDescriptUse::kPhone, "касса", "RH"},
    {TDescriptUse::kPhone, "склад", "RI"},
    {TDescriptUse::kPhone, "сервисный центр", "R"},
    {TDescriptUse::kPhone, "магазин", "RI"},
    {TDescriptUse::kPhone, "заказ столиков", "F"},
    {TDescriptUse::kPhone, "бронирование", "H"},
    {TDescriptUse::kPhone, "администратор", "RFH"},
    {TDescriptUse::kPhone, "многоканальный", "ROP"},
    {TDescriptUse::kPhone, "приём заказов", "RFI"},
    {TDescriptUse::kPhone, "горячая линия", "O"},
    {TDescriptUse::kPhone, "вызов мастера", "R"},
    {TDescriptUse::kPhone, "отдел доставки", "RF"},
    {TDescriptUse::kPhone, "производство", "I"},
    {TDescriptUse::kPhone, "для справок", "*"},
    {TDescriptUse::kPhone, "канцелярия", "P"},
    {TDescriptUse::kPhone, "отдел сбыта", "I"},
    {TDescriptUse::kPhone, "отдел снабжения", "I"},
    {TDescriptUse::kPhone, "служба размещения", "H"},
    {TDescriptUse::kPhone, "приёмный покой", "M"},
    {TDescriptUse::kPhone, "запись на приём", "M"},
    {TDescriptUse::kFax, "факс", "*"},
    {TDescriptUse::kFax, "тел./факс", "*"},
    {TDescriptUse::kFax, "автоматический факс", "*"},
    {TDescriptUse::kFax, "факс отдела продаж", "OI"},
    {TDescriptUse::kWeb, "официальный сайт", "*"},
    {TDescriptUse::kWeb, "интернет-магазин", "R"},
    {TDescriptUse::kWeb, "каталог продукции", "RI"},
    {TDescriptUse::kWeb, "прайс-лист", "ROI"},
    {TDescriptUse::kWeb, "английская версия", "OIH"},
    {TDescriptUse::kWeb, "форум", "OR"},
    {TDescriptUse::kMail, "общие вопросы", "*"},
    {TDescriptUse::kMail, "для писем", "*"},
    {TDescriptUse::kMail, "для резюме", "OI"},
    {TDescriptUse::kMail, "заказы", "RFI"},
    {TDescriptUse::kMail, "реклама", "OR"},
    {TDescriptUse::kMail, "техническая поддержка", "O"},
    {TDescriptUse::kMail, "бухгалтерия", "OI"},
    {TDescriptUse::kMail, "отдел продаж", "ORI"},
};

struct TCodeRow {
  TCodeKind Kind;
  const char* Country;
  // A string and not a number, because codes such as "0852" begin with a zero that an integer
  // would lose.
  const char* Town;
  // Length of a local number under this code. For country 7 the town code and the number make ten
  // digits together: "812" goes with 7, "8312" with 6 and "09654" with 5. Keep that sum when
  // adding such a row.
  int32_t Digits;
};

// Real codes of 2004; the home town's code comes from the city.
constexpr TCodeRow kCodes[] = {
    {TCodeKind::kFederal, "7", "501", 7},  {TCodeKind::kMobile, "7", "901", 7},
    {TCodeKind::kMobile, "7", "902", 7},   {TCodeKind::kMobile, "7", "903", 7},
    {TCodeKind::kMobile, "7", "916", 7},   {TCodeKind::kMobile, "7", "926", 7},
    {TCodeKind::kTollFree, "7", "800", 7}, {TCodeKind::kTown, "7", "812", 7},
    {TCodeKind::kTown, "7", "8312", 6},    {TCodeKind::kTown, "7", "343", 7},
    {TCodeKind::kTown, "7", "3832", 6},    {TCodeKind::kTown, "7", "8462", 6},
    {TCodeKind::kTown, "7", "8632", 6},    {TCodeKind::kTown, "7", "8432", 6},
    {TCodeKind::kTown, "7", "0852", 6},    {TCodeKind::kTown, "7", "0822", 6},
    {TCodeKind::kTown, "7", "0872", 6},    {TCodeKind::kTown, "7", "096", 7},
    {TCodeKind::kTown, "7", "09654", 5},   {TCodeKind::kTown, "7", "09631", 5},
    {TCodeKind::kForeign, "380", "44", 7}, {TCodeKind::kForeign, "375", "17", 7},
    {TCodeKind::kForeign, "7", "3272", 6}, {TCodeKind::kForeign, "49", "30", 7},
    {TCodeKind::kForeign, "44", "20", 8},  {TCodeKind::kForeign, "1", "212", 7},
    {TCodeKind::kForeign, "33", "1", 8},   {TCodeKind::kForeign, "358", "9", 7},
    {TCodeKind::kForeign, "48", "22", 7},  {TCodeKind::kForeign, "370", "5", 7},
};

// Whole texts without Ids. They are copied as they stand and do not go through SplitList, so a
// semicolon here would be part of the text.
constexpr const char* kFreeRemarks[] = {
    "Работаем без выходных",
    "Вход со двора",
    "Вход с торца здания",
    "Скидки постоянным клиентам",
    "Приём по предварительной записи",
    "Бесплатная консультация",
    "Доставка по городу",
    "Цены ниже рыночных!",
    "Ранее: ТОО «Вега»",
    "Бывший гастроном № 12",
    "Проезд: от метро автобусом до остановки «Школа»",
    "2-й этаж, левое крыло",
    "Принимаются заказы по телефону",
    "Здание бывшего Дома пионеров",
    "Мы переехали!",
    "Оптовым покупателям — специальные условия",
    "Имеются противопоказания, необходима консультация специалиста",
    "Работаем с юридическими лицами",
    "Телефон работает в тональном режиме",
    "Новогодние скидки до 31 декабря",
};

// Cuts a list at each semicolon and keeps the empty items. Empty text is the special case: it
// gives no items at all, whereas ";" would give two empty ones. The returned views point into the
// caller's characters, which must outlive them; the string literals of the tables do.
std::vector<std::string_view> SplitList(std::string_view text) {
  std::vector<std::string_view> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(';', start);
    // Without a further semicolon end is npos, which substr takes as the rest of the text. After a
    // trailing semicolon start equals the size, which substr still allows, so "по городу+200;"
    // yields its text and then an empty item.
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

// Matches the kind exactly and does not go down to sub-kinds. ValuesOf(3) returns 6 to 12,
// ValuesOf(4) leaves out the values of its sub-kind 5, and ValuesOf(7) is empty because the brands
// are filed under kinds 8 to 11 and 21. A caller that picks from the result must allow for an
// empty one.
std::vector<uint16_t> TDictionaries::ValuesOf(uint8_t kind) const {
  std::vector<uint16_t> ids;
  for (const TInfoValue& value : Values)
    if (value.Kind == kind) ids.push_back(value.Id);
  return ids;
}

// Returns Ids, not positions: the entry of an Id is Times[id - 1]. For kNonstop the result is the
// single Id 22.
std::vector<uint16_t> TDictionaries::TimesOf(TSchedule schedule) const {
  std::vector<uint16_t> ids;
  for (const TTimeText& time : Times)
    if (time.Schedule == schedule) ids.push_back(time.Id);
  return ids;
}

// Collects the rows of the use whose places contain the letter or are "*". For kFax and 'H' that
// gives 31, 32 and 33: the three star rows pass, while "факс отдела продаж" with "OI" does not.
// With the tables above, a letter that no row lists still gets a result, since each use has a star
// row.
std::vector<uint16_t> TDictionaries::DescriptsOf(TDescriptUse use, char place) const {
  std::vector<uint16_t> ids;
  for (const TDescript& descript : Descripts)
    if (descript.Use == use &&
        (descript.Places == "*" || descript.Places.find(place) != std::string::npos))
      ids.push_back(descript.Id);
  return ids;
}

// For kHome the result is 1, the entry MakeDictionaries adds itself, as no row of kCodes has that
// kind. For kMobile it is 3 to 7, because the first row of the table gets Id 2.
std::vector<uint16_t> TDictionaries::CodesOf(TCodeKind kind) const {
  std::vector<uint16_t> ids;
  for (const TPhoneCode& code : Codes)
    if (code.Kind == kind) ids.push_back(code.Id);
  return ids;
}

// Copies the tables into strings and vectors of their own, so the result does not depend on the
// tables afterwards. In the lists that carry Ids, entry id is found at index id - 1; for kinds
// this rests on the hand-written Ids having no gaps.
TDictionaries MakeDictionaries(const std::string& homeCode) {
  TDictionaries d;
  for (const TKindRow& row : kKinds)
    d.Kinds.push_back({row.Id, row.Parent, row.Name, row.WhereOut});
  for (const TValueRow& row : kValues) {
    TInfoValue value;
    // Taken before the push, so the first value gets 1 and no value has Id 0. The sum is a size_t,
    // hence the cast to the 16-bit Id.
    value.Id = static_cast<uint16_t>(d.Values.size() + 1);
    value.Kind = row.Kind;
    value.Name = row.Name;
    value.RemarkType = row.RemarkType;
    // emplace_back is needed because a std::string is made from a string_view by explicit
    // conversion alone; push_back would not compile. The text keeps its "+" signs and is not split
    // into values here.
    for (std::string_view remark : SplitList(row.Remarks)) value.Remarks.emplace_back(remark);
    d.Values.push_back(std::move(value));
  }
  for (const char* text : kTemplates) d.RemarkTemplates.emplace_back(text);
  for (const TTimeRow& row : kTimes)
    d.Times.push_back({static_cast<uint16_t>(d.Times.size() + 1), row.Schedule, row.Text});
  for (const TDescriptRow& row : kDescripts)
    d.Descripts.push_back(
        {static_cast<uint16_t>(d.Descripts.size() + 1), row.Use, row.Name, row.Places});
  // Must come before the loop over kCodes: it makes the home town Codes[0] with Id 1, and the Ids
  // counted from the size then go on from 2.
  d.Codes.push_back({1, TCodeKind::kHome, "7", homeCode, 7});
  for (const TCodeRow& row : kCodes)
    d.Codes.push_back(
        {static_cast<uint16_t>(d.Codes.size() + 1), row.Kind, row.Country, row.Town, row.Digits});
  for (const char* remark : kFreeRemarks) d.FreeRemarks.emplace_back(remark);
  return d;
}

// Writes one file per dictionary, each in its own block, so that a writer is closed and destroyed
// before the next one is opened. BeginRecord gets the same number as the "ID" field. The records
// carry no schedule, use, places, code kind, number length, remark type or prepared remarks, and
// FreeRemarks has no file, so a TDictionaries cannot be rebuilt from the output.
void WriteDictionaries(const TDictionaries& d, const std::filesystem::path& bookDir) {
  using synth::TJsonLines;
  {
    TJsonLines out(bookDir / "dbDicType.jsonl");
    for (const TInfoKind& kind : d.Kinds) {
      out.BeginRecord(kind.Id);
      out.Int("ID", kind.Id);
      out.Int("dicTypeRec", kind.Parent);
      out.Str("name", kind.Name);
      out.Int("whereOut", kind.WhereOut);
      out.EndRecord();
    }
    out.Close();
  }
  {
    TJsonLines out(bookDir / "dbDic.jsonl");
    for (const TInfoValue& value : d.Values) {
      out.BeginRecord(value.Id);
      out.Int("ID", value.Id);
      out.Str("name", value.Name);
      // Refers to the "ID" of a record in dbDicType.jsonl, where the field of the same name holds
      // the parent kind instead.
      out.Int("dicTypeRec", value.Kind);
      out.EndRecord();
    }
    out.Close();
  }
  {
    TJsonLines out(bookDir / "dbDicRemarkType.jsonl");
    // Templates carry no Id, so the number comes from the position: index 0 becomes record 1,
    // matching the way TInfoValue::RemarkType counts. Reordering kTemplates would therefore change
    // the meaning of each RemarkType in kValues that points to a moved row.
    for (size_t i = 0; i < d.RemarkTemplates.size(); ++i) {
      out.BeginRecord(static_cast<int64_t>(i) + 1);
      out.Int("ID", static_cast<int64_t>(i) + 1);
      out.Str("Descript", d.RemarkTemplates[i]);
      out.EndRecord();
    }
    out.Close();
  }
  {
    TJsonLines out(bookDir / "dbTimeDic.jsonl");
    for (const TTimeText& time : d.Times) {
      out.BeginRecord(time.Id);
      out.Int("ID", time.Id);
      out.Str("timeDescript", time.Text);
      out.EndRecord();
    }
    out.Close();
  }
  {
    TJsonLines out(bookDir / "dbDescript.jsonl");
    // Telephone, fax, web and mail descriptions share one run of Ids, so a name used for two
    // purposes appears as two records.
    for (const TDescript& descript : d.Descripts) {
      out.BeginRecord(descript.Id);
      out.Int("ID", descript.Id);
      out.Str("name", descript.Name);
      out.EndRecord();
    }
    out.Close();
  }
  {
    TJsonLines out(bookDir / "dbPhCode.jsonl");
    for (const TPhoneCode& code : d.Codes) {
      out.BeginRecord(code.Id);
      out.Int("ID", code.Id);
      out.Str("codeCountry", code.Country);
      // Written as a string to keep a leading zero; record 1 holds the homeCode given to
      // MakeDictionaries.
      out.Str("codeTown", code.Town);
      out.EndRecord();
    }
    out.Close();
  }
}

}  // namespace zor::sample

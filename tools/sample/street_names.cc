/*
 * Composes Russian street names and hands out names for districts, parks, forests and ponds,
 * driven by one random generator. Word tables hold adjective stems tagged with a declension class,
 * ready genitives and whole place names. Make picks a base word by flavour and street kind, agrees
 * it with the gender of the type word, joins the two around a "^", and retries until Take accepts
 * the result as unused. The static builders FromAdjective and FromGenitive only compose text, so a
 * caller using them directly has to reserve the result through Take. Place names come from pools
 * shuffled once in the constructor and then walked by a counter per pool.
 */
#include "tools/sample/street_names.h"

#include <algorithm>
#include <array>

namespace zor::sample {
namespace {

// Adjective stems with their class before the colon.
constexpr std::array kNatureStems = {
    "y:Садов",    "y:Берёзов",   "y:Липов",     "y:Кленов",   "y:Рябинов",  "y:Соснов",
    "y:Елов",     "y:Дубов",     "y:Ольхов",    "y:Ясенев",   "y:Вишнёв",   "y:Черёмухов",
    "y:Тополин",  "y:Каштанов",  "y:Цветочн",   "y:Озёрн",    "y:Родников", "y:Прудов",
    "y:Зелён",    "y:Солнечн",   "y:Снежн",     "y:Звёздн",   "y:Радужн",   "y:Лазурн",
    "y:Светл",    "y:Ягодн",     "y:Орехов",    "y:Малинов",  "y:Сиренев",  "y:Ландышев",
    "y:Ромашков", "y:Васильков", "y:Жасминов",  "y:Брусничн", "y:Клюквенн", "y:Земляничн",
    "y:Янтарн",   "y:Изумрудн",  "y:Хрустальн", "y:Тенист",   "y:Ясн",      "y:Туманн",
    "y:Камышов",  "y:Ивов",      "y:Осинов",    "y:Кедров",   "y:Пихтов",   "y:Хвойн",
    "y:Дубравн",  "y:Овражн",    "y:Холмист",   "y:Песчан",   "y:Каменн",   "y:Гранитн",
    "y:Мраморн",  "y:Горн",      "y:Нагорн",    "y:Подгорн",  "y:Заречн",   "y:Приречн",
    "o:Мелов",    "o:Речн",      "o:Лесн",      "o:Лугов",    "o:Полев",    "o:Ключев",
    "o:Боров",    "o:Грибн",     "o:Степн",     "o:Берегов",  "o:Островн",  "o:Крут",
    "n:Весенн",   "n:Летн",      "n:Осенн",     "n:Зимн",     "n:Вечерн",   "n:Утренн",
    "n:Син",      "n:Верхн",     "n:Нижн",      "n:Средн",    "n:Дальн",    "n:Крайн",
    "k:Тих",      "k:Широк",     "k:Высок",     "k:Глубок",   "k:Долг",     "y:Лиственн",
    "y:Сосенн",   "y:Ручейков",  "y:Медов",     "y:Облачн",   "y:Тёпл",     "y:Прохладн",
};

// The class letter decides the endings, so it must fit the last letter of the stem: "Кузнецк"
// takes 'k' and gives "Кузнецкий", while "Калашн" takes 'y' and gives "Калашный". A wrong letter
// still builds, but it yields a misspelt name.
constexpr std::array kHistoricStems = {
    "k:Кузнецк",      "k:Ямск",        "k:Мясницк",
    "k:Стрелецк",     "k:Кожевническ", "k:Ткацк",
    "k:Купеческ",     "k:Посадск",     "k:Слободск",
    "k:Монастырск",   "k:Спасск",      "k:Никольск",
    "k:Успенск",      "k:Знаменск",    "k:Покровск",
    "k:Рождественск", "k:Воскресенск", "k:Богоявленск",
    "k:Ильинск",      "k:Варваринск",  "k:Петровск",
    "k:Георгиевск",   "k:Власьевск",   "k:Пятницк",
    "k:Сретенск",     "k:Введенск",    "k:Преображенск",
    "k:Благовещенск", "k:Никитск",     "k:Садовническ",
    "y:Калашн",       "y:Скатертн",    "y:Хлебн",
    "y:Столов",       "y:Ножов",       "y:Серебрян",
    "y:Медн",         "y:Колокольн",   "y:Оружейн",
    "y:Каретн",       "y:Конюшенн",    "y:Рыбн",
    "y:Гончарн",      "y:Кузнечн",     "y:Столярн",
    "y:Бочарн",       "y:Мельничн",    "y:Шорн",
    "y:Печатн",       "y:Красильн",    "y:Монетн",
    "y:Торгов",       "o:Солян",       "y:Житн",
    "o:Дровян",       "y:Сенн",        "y:Огородн",
    "o:Мучн",         "o:Овощн",       "y:Винн",
    "y:Соборн",       "k:Кремлёвск",   "k:Гостинодворск",
    "k:Пушкарск",     "k:Дворянск",    "y:Звонарн",
    "k:Дьяковск",     "k:Певческ",     "y:Иконн",
    "y:Свечн",        "k:Казачинск",   "k:Толмачёвск",
    "y:Лучн",         "k:Кадашёвск",   "k:Хамовническ",
    "y:Бронн",        "y:Гранатн",     "k:Трёхсвятительск",
    "y:Басманн",      "k:Лубянск",
};

constexpr std::array kModernStems = {
    "k:Комсомольск",    "k:Пионерск",      "k:Октябрьск",   "k:Первомайск",   "k:Советск",
    "k:Пролетарск",     "k:Красноармейск", "k:Партизанск",  "k:Студенческ",   "k:Университетск",
    "k:Энергетическ",   "k:Заводск",       "k:Складск",     "y:Строительн",   "y:Спортивн",
    "y:Театральн",      "y:Музейн",        "y:Школьн",      "y:Больничн",     "y:Почтов",
    "y:Вокзальн",       "y:Станционн",     "y:Трамвайн",    "y:Троллейбусн",  "y:Автомобильн",
    "y:Транспортн",     "y:Фабричн",       "y:Промышленн",  "y:Индустриальн", "y:Железнодорожн",
    "y:Молодёжн",       "y:Юбилейн",       "y:Мирн",        "y:Дружн",        "y:Нов",
    "y:Стар",           "y:Центральн",     "y:Северн",      "y:Южн",          "y:Восточн",
    "y:Западн",         "y:Коммунальн",    "y:Кооперативн", "k:Космическ",    "y:Авиационн",
    "k:Электрозаводск", "y:Моторн",        "y:Тракторн",    "k:Химическ",     "y:Текстильн",
    "k:Металлургическ", "k:Шахтёрск",      "y:Колхозн",     "y:Совхозн",      "k:Институтск",
    "k:Академическ",    "y:Научн",         "y:Библиотечн",  "y:Книжн",        "y:Парков",
    "y:Бульварн",       "y:Стадионн",      "y:Рыночн",      "y:Ярмарочн",     "y:Гаражн",
    "k:Деповск",        "y:Паровозн",      "y:Вагонн",      "y:Локомотивн",   "y:Элеваторн",
    "k:Пушкинск",       "k:Гоголевск",     "k:Лермонтовск", "k:Чеховск",      "k:Тургеневск",
    "k:Некрасовск",     "k:Ломоносовск",   "k:Кутузовск",   "k:Суворовск",    "k:Фрунзенск",
    "k:Кировск",        "k:Чапаевск",      "k:Менделеевск", "k:Гагаринск",    "k:Маяковск",
    "k:Тульск",         "k:Рязанск",       "k:Калужск",     "k:Владимирск",   "k:Ярославск",
    "k:Костромск",      "k:Смоленск",      "k:Псковск",     "k:Новгородск",   "k:Вологодск",
    "k:Архангельск",    "k:Астраханск",    "k:Пензенск",    "k:Орловск",      "k:Курск",
    "k:Брянск",         "k:Тамбовск",      "k:Воронежск",   "k:Ивановск",     "k:Тверск",
    "k:Саратовск",      "k:Самарск",       "k:Казанск",     "k:Уральск",      "k:Сибирск",
    "k:Донск",          "k:Волжск",        "k:Камск",       "k:Окск",         "k:Байкальск",
    "k:Амурск",         "k:Енисейск",      "k:Иртышск",     "k:Печорск",      "k:Карельск",
    "k:Кавказск",       "k:Крымск",        "y:Полярн",      "k:Гвардейск",    "y:Ударн",
    "y:Радиальн",       "y:Окружн",
};

// Some stems, such as "Заводск", are also in kModernStems, which the industry flavour draws from
// as well. A shared stem just comes up more often; Take still keeps the finished names distinct.
constexpr std::array kIndustryStems = {
    "y:Промышленн",     "k:Складск",      "k:Заводск",          "y:Кирпичн",
    "y:Литейн",         "y:Индустриальн", "y:Фабричн",          "y:Электродн",
    "y:Элеваторн",      "y:Гаражн",       "k:Энергетическ",     "y:Котельн",
    "y:Кабельн",        "y:Проектируем",  "y:Станкостроительн", "y:Транспортн",
    "y:Нефтебазов",     "y:Бетонн",       "y:Цементн",          "y:Лесопильн",
    "y:Деревообделочн", "y:Трубн",        "k:Механическ",       "y:Инструментальн",
    "y:Кузнечн",        "y:Моторн",       "k:Подшипниковск",    "k:Хладокомбинатск",
    "k:Мясокомбинатск", "o:Пищев",
};

// These words are already in the genitive and go into a name unchanged whatever the street kind,
// so an entry may have several words and needs no class letter.
constexpr std::array kGenitives = {
    "Мира",
    "Победы",
    "Свободы",
    "Дружбы",
    "Энтузиастов",
    "Строителей",
    "Космонавтов",
    "Металлургов",
    "Шахтёров",
    "Железнодорожников",
    "Авиаторов",
    "Связистов",
    "Геологов",
    "Энергетиков",
    "Машиностроителей",
    "Пионеров",
    "Героев",
    "Ветеранов",
    "Добровольцев",
    "Композиторов",
    "Художников",
    "Учителей",
    "Текстильщиков",
    "Химиков",
    "Нефтяников",
    "Полярников",
    "Лётчиков",
    "Моряков",
    "Речников",
    "Пограничников",
    "Танкистов",
    "Десантников",
    "Медиков",
    "Студентов",
    "Новаторов",
    "Изобретателей",
    "Молодой Гвардии",
    "Трудовых Резервов",
    "Парижской Коммуны",
    "Революции",
    "Труда",
    "Октября",
    "Народного Ополчения",
    "Юности",
    "Славы",
    "Согласия",
    "Единства",
    "Декабристов",
    "Черепановых",
    "Красных Зорь",
    "Двадцати шести Комиссаров",
    "Восьмого Марта",
    "Ополченцев",
    "Тружеников",
    "Сталеваров",
};

// Kept apart from kGenitives so that Make can weight the two lists: it draws from this one with a
// 60 percent setting and from the other otherwise.
constexpr std::array kPersons = {
    "Пушкина",
    "Лермонтова",
    "Гоголя",
    "Чехова",
    "Льва Толстого",
    "Тургенева",
    "Некрасова",
    "Островского",
    "Крылова",
    "Жуковского",
    "Грибоедова",
    "Достоевского",
    "Герцена",
    "Белинского",
    "Чернышевского",
    "Добролюбова",
    "Радищева",
    "Ломоносова",
    "Менделеева",
    "Академика Павлова",
    "Мичурина",
    "Циолковского",
    "Академика Королёва",
    "Академика Курчатова",
    "Вавилова",
    "Попова",
    "Лобачевского",
    "Глинки",
    "Чайковского",
    "Мусоргского",
    "Римского-Корсакова",
    "Рахманинова",
    "Шаляпина",
    "Репина",
    "Сурикова",
    "Левитана",
    "Шишкина",
    "Васнецова",
    "Айвазовского",
    "Кутузова",
    "Суворова",
    "Маршала Жукова",
    "Маршала Рокоссовского",
    "Маршала Конева",
    "Генерала Ватутина",
    "Генерала Карбышева",
    "Чапаева",
    "Фрунзе",
    "Щорса",
    "Гагарина",
    "Космонавта Комарова",
    "Чкалова",
    "Гастелло",
    "Александра Матросова",
    "Зои Космодемьянской",
    "Маяковского",
    "Есенина",
    "Блока",
    "Максима Горького",
    "Шолохова",
    "Фадеева",
    "Твардовского",
    "Ахматовой",
    "Цветаевой",
    "Паустовского",
    "Бажова",
    "Станиславского",
    "Ермоловой",
    "Щепкина",
    "Вахтангова",
    "Адмирала Нахимова",
    "Адмирала Ушакова",
    "Адмирала Макарова",
    "Беринга",
    "Пржевальского",
    "Миклухо-Маклая",
    "Дежнёва",
    "Хабарова",
    "Минина",
    "Пожарского",
    "Степана Разина",
    "Кибальчича",
    "Халтурина",
    "Баумана",
    "Бабушкина",
    "Кирова",
    "Куйбышева",
    "Калинина",
    "Ленина",
    "Карла Маркса",
    "Энгельса",
    "Розы Люксембург",
    "Клары Цеткин",
    "Свердлова",
    "Володарского",
    "Академика Туполева",
    "Академика Ильюшина",
    "Академика Янгеля",
    "Академика Капицы",
    "Академика Вернадского",
    "Ивана Франко",
    "Тараса Шевченко",
    "Шота Руставели",
    "Низами",
    "Лётчика Бабушкина",
    "Генерала Белова",
    "Маршала Бирюзова",
    "Академика Бакулева",
    "Профессора Попова",
    "Академика Миллионщикова",
    "Космонавта Волкова",
    "Героя Петрова",
    "Хлебникова",
    "Кольцова",
    "Никитина",
    "Глеба Успенского",
    "Писарева",
    "Огарёва",
    "Аксакова",
    "Тютчева",
    "Фета",
    "Бунина",
    "Куприна",
    "Короленко",
    "Мамина-Сибиряка",
    "Лескова",
    "Гончарова",
    "Салтыкова-Щедрина",
    "Серафимовича",
    "Фурманова",
    "Николая Островского",
    "Гайдара",
    "Мусы Джалиля",
    "Дунаевского",
    "Глиэра",
    "Прокофьева",
};

// Entry i here and entry i of kTownNames are the same town, as with "Белоярск" and "Белый Яр".
// Insert, remove or reorder in both tables together, or the adjectives returned by Towns() will be
// paired with the wrong nouns. There are no class letters here because Towns() gives every entry
// class 'k'.
constexpr std::array kTownStems = {
    "Калиновск",  "Заозёрск",     "Белоярск",   "Сосновоборск", "Лесногорск",
    "Светлоярск", "Верхнеборск",  "Медведевск", "Ольховск",     "Старицк",
    "Озерецк",    "Березниковск", "Ярцевск",    "Дубровск",     "Красноборск",
    "Вышегорск",  "Боровлянск",   "Клинцовск",  "Тихорецк",     "Устьянск",
};

constexpr std::array kTownNames = {
    "Калинов",    "Заозёрск",    "Белый Яр",  "Сосновый Бор", "Лесногорск",
    "Светлый Яр", "Верхний Бор", "Медведево", "Ольховка",     "Старица",
    "Озерец",     "Березники",   "Ярцево",    "Дубровка",     "Красный Бор",
    "Вышегорье",  "Боровляны",   "Клинцы",    "Тихорецк",     "Устье",
};

// Complete names, used as they stand: unlike street names they get no "^" and no type word. An
// entry must not be repeated, since PickUnused goes by position and does not compare names.
constexpr std::array kDistrictNames = {
    "Берёзовка",
    "Липки",
    "Сосновый Бор",
    "Дубки",
    "Кленово",
    "Ольховка",
    "Рябиново",
    "Калиновка",
    "Малиновка",
    "Черёмушки",
    "Вишняки",
    "Камышино",
    "Медвежье",
    "Лисицыно",
    "Журавлёво",
    "Соколиха",
    "Лебедино",
    "Ястребово",
    "Соловьёвка",
    "Горки",
    "Холмы",
    "Луговое",
    "Озерки",
    "Родники",
    "Красный Яр",
    "Белый Бор",
    "Тёплые Ключи",
    "Студёново",
    "Высоково",
    "Новосёлки",
    "Старосёлово",
    "Троицкое",
    "Никольское",
    "Спасское",
    "Рождествено",
    "Ильинское",
    "Знаменское",
    "Богородское",
    "Воскресенское",
    "Петровское",
    "Михайловка",
    "Алексеевка",
    "Ивановское",
    "Васильевское",
    "Дмитровка",
    "Сергиевка",
    "Фёдоровка",
    "Николаевка",
    "Марьино",
    "Аннино",
    "Татьянино",
    "Елизаветино",
    "Ольгино",
    "Верхние Поля",
    "Нижние Луга",
    "Заозерье",
    "Подлесье",
    "Загорье",
    "Приречье",
    "Залесье",
    "Дальние Пруды",
    "Ямщики",
    "Гончары",
    "Кузнецы",
    "Плотники",
    "Кожевники",
    "Мельники",
    "Пастухово",
    "Рыбаки",
    "Садовники",
    "Огородники",
    "Лужки",
    "Полянка",
    "Опушка",
    "Просеки",
    "Вырубки",
    "Поляны",
    "Боровое",
    "Полевое",
    "Ручьи",
    "Выселки",
    "Починки",
    "Сельцо",
    "Хуторское",
    "Кирпичный",
    "Фабричный",
    "Заводской",
    "Металлург",
    "Текстильщик",
    "Строитель",
    "Энергетик",
    "Химик",
    "Авиатор",
    "Моторный",
    "Северное Поле",
    "Южное Поле",
    "Восточные Выселки",
    "Западные Выселки",
    "Кочетово",
    "Гусево",
    "Уткино",
    "Щеглово",
    "Снегирёво",
    "Чижово",
    "Синицыно",
    "Дроздово",
    "Скворцово",
    "Голубино",
    "Воронино",
    "Сорокино",
    "Грачёвка",
    "Бобровка",
    "Зайцево",
    "Волково",
    "Лосево",
    "Ежово",
    "Барсуково",
    "Кротово",
    "Ёлкино",
    "Осиновка",
    "Тополя",
    "Каштаново",
    "Ореховка",
    "Грибки",
    "Ягодное",
    "Земляничное",
    "Клюквенное",
    "Брусничное",
    "Вязовка",
    "Дубрава",
    "Ракитино",
    "Ивняки",
    "Тальники",
    "Мшанка",
    "Верески",
    "Заячья Гора",
    "Лисья Гора",
    "Соловьиная Роща",
    "Светлая Поляна",
    "Солнечная Поляна",
    "Ключевое",
    "Криницы",
    "Колодези",
    "Броды",
    "Перевоз",
    "Пристань",
    "Затон",
    "Слобода",
    "Посад",
    "Стрелка",
};

constexpr std::array kParkNames = {
    "Парк Победы",
    "Парк Дружбы",
    "Парк Юности",
    "Кленовый парк",
    "Липовый сквер",
    "Городской сад",
    "Сквер Ветеранов",
    "Парк Металлургов",
    "Берёзовая роща",
    "Ботанический сад",
    "Молодёжный парк",
    "Детский парк",
    "Парк 50-летия Октября",
    "Парк Строителей",
    "Сиреневый сад",
    "Парк Энергетиков",
    "Сквер Героев",
    "Парк Культуры",
    "Парк Космонавтов",
    "Дубовая роща",
    "Парк Славы",
    "Александровский сад",
    "Театральный сквер",
    "Пушкинский сквер",
    "Парк Железнодорожников",
    "Парк Текстильщиков",
    "Парк «Сокольничья роща»",
    "Усадьба Горки",
    "Усадьба Знаменское",
    "Парк Авиаторов",
    "Сквер Композиторов",
    "Парк Мира",
    "Яблоневый сад",
    "Вишнёвый сад",
    "Парк «Дубки»",
    "Парк Пионеров",
    "Парк «Озерки»",
    "Усадьба Ольгино",
    "Парк Студентов",
    "Сквер Учителей",
    "Парк «Поляны»",
    "Парк Химиков",
    "Сад Эрмитаж",
    "Парк Надежды",
};

constexpr std::array kForestNames = {
    "Лосиный бор",         "Берёзовый бор",     "Красный бор",        "Тёмный лес",
    "Дубовая роща",        "Ольховый лес",      "Кленовая роща",      "Ясеневый лес",
    "Заозёрский лесопарк", "Северный лесопарк", "Южный лесопарк",     "Медвежий лес",
    "Сосновый бор",        "Калиновский лес",   "Старицкий лесопарк", "Волчий лог",
    "Бобровый лес",        "Лесопарк «Горки»",  "Еловый бор",         "Лесопарк «Ключи»",
};

constexpr std::array kPondNames = {
    "Белый пруд",        "Лебединый пруд",  "Круглый пруд",   "Барский пруд", "Верхний пруд",
    "Нижний пруд",       "Мельничный пруд", "Карасёвый пруд", "Утиный пруд",  "Святое озеро",
    "Чёрное озеро",      "Светлое озеро",   "Глубокое озеро", "Ивовый пруд",  "Долгий пруд",
    "Монастырский пруд", "Графский пруд",   "Тихий пруд",     "Кривой пруд",  "Пожарный пруд",
};

constexpr std::array kAlleyStems = {
    "y:Главн",   "y:Центральн", "y:Тенист",    "y:Берёзов",     "y:Липов",    "y:Кленов",
    "y:Сиренев", "k:Пионерск",  "k:Поэтическ", "y:Лиственничн", "y:Каштанов", "y:Дубов",
};

// Splits "k:Ямск" into class 'k' and stem "Ямск". The letter and the colon are one byte each, so
// cutting at byte 2 never splits a Cyrillic letter. The text must have at least those two bytes.
TAdjective ParseAdjective(std::string_view text) {
  TAdjective adjective;
  adjective.Class = text[0];
  adjective.Stem = std::string(text.substr(2));
  return adjective;
}

// N is deduced from the table, whose own size is deduced from its initialiser, so a stem can be
// added without changing a count anywhere.
template <size_t N>
std::vector<TAdjective> Adjectives(const std::array<const char*, N>& stems) {
  std::vector<TAdjective> result;
  result.reserve(N);
  for (const char* stem : stems) result.push_back(ParseAdjective(stem));
  return result;
}

template <size_t N>
std::vector<std::string> Strings(const std::array<const char*, N>& items) {
  return std::vector<std::string>(items.begin(), items.end());
}

// "Большой" agreed with the gender; the words given are masculine.
std::string Agree(std::string_view masculine, char gender) {
  // The words are passed in masculine form, so this case returns before any ending is cut off.
  if (gender == 'm') return std::string(masculine);
  // The cut counts bytes: "Малый" is 10 bytes in UTF-8, so 6 remain, "Мал", and "ый" is replaced.
  // The feminine becomes "Малая" and the neuter "Малое". The word must be at least two Cyrillic
  // letters long, and its last two letters must be the ending.
  std::string stem(masculine.substr(0, masculine.size() - 4));  // two letters of two bytes
  const std::string_view ending = masculine.substr(masculine.size() - 4);
  if (ending == "ий") {
    // Верхний: soft; Большой-like words end in -ой and are handled below.
    return stem + (gender == 'f' ? "яя" : "ее");
  }
  return stem + (gender == 'f' ? "ая" : "ое");
}

// The suffix agrees with the street's type word, not with the name: 1 gives "1-я" for 'f', "1-е"
// for 'n' and "1-й" for anything else.
std::string Ordinal(int32_t number, char gender) {
  return std::to_string(number) + (gender == 'f' ? "-я" : gender == 'n' ? "-е" : "-й");
}

// The table is parsed on the first call and kept for the rest of the program, so the returned
// reference stays valid and all namers share one copy. The other four accessors below work the
// same way.
const std::vector<TAdjective>& NatureAdjectives() {
  static const std::vector<TAdjective> v = Adjectives(kNatureStems);
  return v;
}
const std::vector<TAdjective>& HistoricAdjectives() {
  static const std::vector<TAdjective> v = Adjectives(kHistoricStems);
  return v;
}
const std::vector<TAdjective>& ModernAdjectives() {
  static const std::vector<TAdjective> v = Adjectives(kModernStems);
  return v;
}
const std::vector<TAdjective>& IndustryAdjectives() {
  static const std::vector<TAdjective> v = Adjectives(kIndustryStems);
  return v;
}
const std::vector<TAdjective>& AlleyAdjectives() {
  static const std::vector<TAdjective> v = Adjectives(kAlleyStems);
  return v;
}

}  // namespace

// The adjective, the prefix and the ordinal all take their endings from this letter. The default
// covers the masculine words: avenue, lane, drive, dead end and boulevard. A new kind with a
// feminine or neuter type word therefore needs its own case here, or its names come out masculine.
char KindGender(TStreetKind kind) {
  switch (kind) {
    case TStreetKind::kStreet:
    case TStreetKind::kAlley:
    case TStreetKind::kSquare:
    case TStreetKind::kEmbankment:
      return 'f';
    case TStreetKind::kHighway:
      return 'n';
    default:
      return 'm';
  }
}

// The words start with a blank because the builders append them directly after the "^". The views
// point at string literals and so never dangle.
std::string_view TypeWord(TStreetKind kind) {
  switch (kind) {
    case TStreetKind::kStreet:
      return " ул.";
    case TStreetKind::kAvenue:
      return " пр-т";
    case TStreetKind::kLane:
      return " пер.";
    case TStreetKind::kDrive:
      return " пр-д";
    case TStreetKind::kDeadEnd:
      return " туп.";
    case TStreetKind::kBoulevard:
      return " б-р";
    case TStreetKind::kAlley:
      return " аллея";
    case TStreetKind::kSquare:
      return " пл.";
    case TStreetKind::kEmbankment:
      return " наб.";
    case TStreetKind::kHighway:
      return " ш.";
  }
  // Reached only for a value outside the listed kinds. The switch has no default, which lets a
  // compiler that checks enum switches point out a kind added without a word.
  return " ул.";
}

// Classes 'y', 'o' and 'k' differ only in the masculine: "Липовый", "Луговой", "Ямский". Class 'n'
// has soft endings throughout: "Зимняя", "Зимнее", "Зимний". A class letter not listed declines
// like 'y', and a gender other than 'f' or 'n' counts as masculine.
std::string TAdjective::Form(char gender) const {
  switch (Class) {
    case 'o':
      return Stem + (gender == 'f' ? "ая" : gender == 'n' ? "ое" : "ой");
    case 'k':
      return Stem + (gender == 'f' ? "ая" : gender == 'n' ? "ое" : "ий");
    case 'n':
      return Stem + (gender == 'f' ? "яя" : gender == 'n' ? "ее" : "ий");
    default:
      return Stem + (gender == 'f' ? "ая" : gender == 'n' ? "ое" : "ый");
  }
}

// Only the soft class differs: "Зимн" gives "Зимней", while "Калиновск" gives "Калиновской".
std::string TAdjective::FemGenitive() const {
  return Stem + (Class == 'n' ? "ей" : "ой");
}

// Classes 'k' and 'n' share "ие", as in "Калиновские" and "Зимние"; the hard classes 'y' and 'o'
// take "ые", as in "Липовые".
std::string TAdjective::Plural() const {
  return Stem + (Class == 'y' || Class == 'o' ? "ые" : "ие");
}

TStreetNamer::TStreetNamer(TRandom random)
    : FRandom(random),
      FDistricts(Strings(kDistrictNames)),
      FParks(Strings(kParkNames)),
      FForests(Strings(kForestNames)),
      FPonds(Strings(kPondNames)) {
  // Pools are drawn in a shuffled order of this seed.
  for (std::vector<std::string>* pool : {&FDistricts, &FParks, &FForests, &FPonds}) {
    // Walks from the end, swapping each slot with a randomly chosen one at or before it, and stops
    // at i = 1, where no choice is left. The draws come from the generator that Make uses later,
    // so changing a list's length or the order of the pools can change the street names a seed
    // gives too.
    for (size_t i = pool->size(); i > 1; --i)
      std::swap((*pool)[i - 1],
                (*pool)[static_cast<size_t>(FRandom.Below(static_cast<int64_t>(i)))]);
  }
}

bool TStreetNamer::Take(const std::string& name) {
  // The insert both tests and reserves: second is true only when the name was not in the set.
  // Names are compared in full stored form, so the same word with another type word counts as a
  // different name.
  return FUsed.insert(name).second;
}

// The order is ordinal, prefix, adjective, "^", type word. With stem "Калужск", class 'k',
// kStreet, number 2 and prefix "Большой" the result is "2-я Большая Калужская^ ул.". A number of
// zero or less leaves the ordinal out, and an empty prefix adds no extra blank.
std::string TStreetNamer::FromAdjective(const TAdjective& adjective, TStreetKind kind,
                                        int32_t number, std::string_view prefix) {
  const char gender = KindGender(kind);
  std::string name;
  if (number > 0) name = Ordinal(number, gender) + " ";
  if (!prefix.empty()) name += Agree(prefix, gender) + " ";
  name += adjective.Form(gender);
  name += "^";
  name += TypeWord(kind);
  return name;
}

// Only the ordinal agrees with the kind; the genitive is copied as it is. "Мира" with kStreet and
// number 2 gives "2-я Мира^ ул.".
std::string TStreetNamer::FromGenitive(std::string_view genitive, TStreetKind kind,
                                       int32_t number) {
  std::string name;
  if (number > 0) name = Ordinal(number, KindGender(kind)) + " ";
  name += genitive;
  name += "^";
  name += TypeWord(kind);
  return name;
}

const std::vector<TAdjective>& TStreetNamer::Towns() {
  static const std::vector<TAdjective> towns = [] {
    std::vector<TAdjective> v;
    for (const char* stem : kTownStems) v.push_back(TAdjective{stem, 'k'});
    return v;
  }();
  return towns;
}

const std::vector<std::string>& TStreetNamer::TownNames() {
  static const std::vector<std::string> names = Strings(kTownNames);
  return names;
}

// Each flavour mixes a main word list with a second one for variety. The result is returned by
// value, so the caller may keep or change it without touching the shared tables.
TAdjective TStreetNamer::PickAdjective(TNameFlavour flavour) {
  switch (flavour) {
    case TNameFlavour::kCentre:
      return FRandom.Percent(70) ? FRandom.Pick(HistoricAdjectives())
                                 : FRandom.Pick(NatureAdjectives());
    case TNameFlavour::kIndustry:
      return FRandom.Percent(75) ? FRandom.Pick(IndustryAdjectives())
                                 : FRandom.Pick(ModernAdjectives());
    case TNameFlavour::kPark:
      return FRandom.Percent(70) ? FRandom.Pick(AlleyAdjectives())
                                 : FRandom.Pick(NatureAdjectives());
    case TNameFlavour::kTown:
      return FRandom.Percent(55) ? FRandom.Pick(ModernAdjectives())
                                 : FRandom.Pick(NatureAdjectives());
    case TNameFlavour::kCity:
      break;
  }
  // Reached for kCity, whose case just breaks out of the switch. The thresholds are cumulative:
  // below 45 nature, 45 to 89 modern, 90 and up historic.
  const int64_t roll = FRandom.Below(100);
  if (roll < 45) return FRandom.Pick(NatureAdjectives());
  if (roll < 90) return FRandom.Pick(ModernAdjectives());
  return FRandom.Pick(HistoricAdjectives());
}

// FSeriesUsed is separate from FUsed, so a stem that Make has already used can still start a
// series. It holds stems only, across all flavours: "Заводск" taken for an industrial series is
// not offered again for a town one. After 200 draws without a new stem the next draw is returned
// as it is, so a repeat is possible but the call always ends.
TAdjective TStreetNamer::SeriesAdjective(TNameFlavour flavour) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    TAdjective adjective = PickAdjective(flavour);
    if (FSeriesUsed.insert(adjective.Stem).second) return adjective;
  }
  return PickAdjective(flavour);
}

// Tries up to 400 random names and then falls back to numbered ones. The base gets either an
// adjective or a genitive, never both, and is written only once a name has been accepted. A prefix
// or number is not recorded in it: "Большая Калужская" leaves just the adjective "Калужск".
std::string TStreetNamer::Make(TStreetKind kind, TNameFlavour flavour, TNameBase* base) {
  static const std::array<const char*, 4> kPrefixes = {"Большой", "Малый", "Новый", "Старый"};
  for (int attempt = 0; attempt < 400; ++attempt) {
    TNameBase made;
    std::string name;
    const int64_t roll = FRandom.Below(100);
    // Names in the genitive suit streets, avenues, squares and alleys best.
    int genitiveShare = 0;
    switch (kind) {
      case TStreetKind::kStreet:
        genitiveShare = flavour == TNameFlavour::kCentre ? 15 : 35;
        break;
      case TStreetKind::kAvenue:
      case TStreetKind::kSquare:
      case TStreetKind::kAlley:
      case TStreetKind::kEmbankment:
        genitiveShare = 30;
        break;
      case TStreetKind::kBoulevard:
      case TStreetKind::kHighway:
      case TStreetKind::kDrive:
        genitiveShare = 12;
        break;
      default:
        genitiveShare = 4;
        break;
    }
    // Integer division: 35 becomes 11, 12 becomes 4 and 4 becomes 1, so industrial areas get
    // mostly adjective names.
    if (flavour == TNameFlavour::kIndustry) genitiveShare /= 3;
    if (roll < genitiveShare) {
      static const std::vector<std::string> persons = Strings(kPersons);
      static const std::vector<std::string> genitives = Strings(kGenitives);
      made.Genitive = FRandom.Percent(60) ? FRandom.Pick(persons) : FRandom.Pick(genitives);
      name = FromGenitive(made.Genitive, kind);
    } else {
      made.Adjective = PickAdjective(flavour);
      // "Большая Калужская", "Малый Никитский": with names of places and old trades.
      std::string_view prefix;
      // Stems that clash with a size, age or position prefix. Without this check the centre
      // flavour could produce doubled names such as "Новая Новая".
      static const std::set<std::string> kPlain = {"Нов",   "Стар",  "Верхн", "Нижн", "Средн",
                                                   "Дальн", "Крайн", "Больш", "Мал"};
      const bool canPrefix = (made.Adjective.Class == 'k' || flavour == TNameFlavour::kCentre) &&
                             kPlain.count(made.Adjective.Stem) == 0;
      // Prefixes are rare at first. From attempt 21 on, when the plain names are evidently running
      // short, they become likelier, and from attempt 41 "Новый" and "Старый" join "Большой" and
      // "Малый". This widens the supply of names before numbers are needed.
      if (canPrefix && FRandom.Percent(attempt > 20 ? 40 : 12))
        prefix = kPrefixes[static_cast<size_t>(FRandom.Below(attempt > 40 ? 4 : 2))];
      name = FromAdjective(made.Adjective, kind, 0, prefix);
    }
    if (Take(name)) {
      if (base != nullptr) *base = made;
      return name;
    }
  }
  // The pools are exhausted for this kind: a numbered name is always new.
  for (;;) {
    // FFallback lives on between calls, so the ordinals cycle on across streets: its first value 1
    // gives number 2, 8 gives 9, and 9 wraps round to 1. Take still decides, because an adjective
    // can meet the same number again, and the loop then draws another.
    const TAdjective adjective = PickAdjective(flavour);
    const std::string name =
        FromAdjective(adjective, kind, static_cast<int32_t>(++FFallback % 9) + 1);
    if (Take(name)) {
      if (base != nullptr) *base = TNameBase{adjective, ""};
      return name;
    }
  }
}

// next is the pool's own counter, passed by reference so that it moves on with each call. The pool
// must not be empty, since its size is a divisor below.
std::string TStreetNamer::PickUnused(const std::vector<std::string>& pool, size_t& next) {
  if (next < pool.size()) return pool[next++];
  // The pool is used up: the names repeat with a number.
  const size_t i = next++;
  // With a pool of 20, i = 20 gives the first name followed by " 2", and i = 40 the same name
  // followed by " 3". The first round has no number, which is why counting starts at 2.
  return pool[i % pool.size()] + " " + std::to_string(i / pool.size() + 1);
}

// Place names are not entered in FUsed; they stay distinct through the pool's counter alone. The
// three methods below work alike, each with its own pool and counter.
std::string TStreetNamer::DistrictName() {
  return PickUnused(FDistricts, FNextDistrict);
}
std::string TStreetNamer::ParkName() {
  return PickUnused(FParks, FNextPark);
}
std::string TStreetNamer::ForestName() {
  return PickUnused(FForests, FNextForest);
}
std::string TStreetNamer::PondName() {
  return PickUnused(FPonds, FNextPond);
}

}  // namespace zor::sample

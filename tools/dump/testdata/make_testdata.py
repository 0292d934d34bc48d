#!/usr/bin/env python3
"""Writes the round-trip sources book/ and info/ beside this script.

Every table and every field of both schemas is used at least once, with the
limits of the declarations: texts of full slot length (every character of
code page 1251 among them), arrays with all their elements, the extreme values
of each integer type, reals of several magnitudes, packed points at the edges,
gaps in record numbers, records that leave derived fields out and records that
give them. References all name existing records. Run it once after changing
it and commit its output; the tests read the committed files.
"""

import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# Every byte of the code page except the one without a character (0x98).
ALL_CP1251 = bytes(b for b in range(256) if b != 0x98).decode("cp1251")
assert len(ALL_CP1251) == 255


def text(base, length):
    """`base` repeated and cut to `length` characters (one byte each)."""
    out = (base * (length // len(base) + 1))[:length]
    assert len(out.encode("cp1251")) == length
    return out


def write(folder, table, records):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, table + ".jsonl"), "w", encoding="utf-8", newline="\n") as f:
        for record in records:
            f.write(json.dumps(record, ensure_ascii=False, separators=(",", ":")) + "\n")


def rec(n, **fields):
    out = {"_nRec": n}
    out.update(fields)
    return out


def book():
    folder = os.path.join(HERE, "book")
    write(folder, "dbMap", [
        rec(1, ID=1, scaleX=1.0, scaleY=1.0, offsetX=0, offsetY=0, OrbKoeffX=1, OrbKoeffY=1,
            mapPath="map1", descript="Город"),
        rec(2, scaleX=0.1, scaleY=2.5e-7, offsetX=-2147483648, offsetY=2147483647,
            OrbKoeffX=65535, OrbKoeffY=0, mapPath="maps\\центр", descript="Центр «внутри» кольца"),
        rec(7, ID=7, scaleX=-0.0, scaleY=5e-324, offsetX=-1, offsetY=1, OrbKoeffX=3,
            OrbKoeffY=4, mapPath=text("m", 70), descript=text("Карта ", 70)),
    ])
    write(folder, "dbMapDescript", [
        rec(1, mapRec=1, name="Кремль", coordX=500, coordY=600),
        rec(3, mapRec=2, name=text("Вокзал ", 70), coordX=65535, coordY=0),
        rec(4, mapRec=7, name="", coordX=0, coordY=65535),
    ])
    write(folder, "dbPhCode", [
        rec(1, ID=1, codeCountry="7", codeTown="495", codeLocal=""),
        rec(2, codeCountry="7", codeTown="812"),
        rec(30, codeCountry="380", codeTown="44", codeLocal="123456789012345"),
    ])
    write(folder, "dbPostcode", [
        rec(1, PostcodeNo="101000", PostcodeMore="Москва"),
        rec(2, ID=2, PostcodeNo="12345678", PostcodeMore=text("Почтамт ", 30)),
        rec(5, PostcodeNo="125009"),
    ])
    write(folder, "dbRegion", [
        rec(1, ID=1, name="Центральный"),
        rec(2, name="Зеленоград", howChilds=2147483647),
        rec(255, name=text("Северо-Восточный ", 70)),
    ])
    # Streets: a root (type 3) over two okrugs (type 2) over districts (type 1)
    # over ordinary streets (type 0); district 20 lists 255 streets, the most
    # Childs a record holds. Stations (type 4) 400 .. 415.
    streets = [
        rec(1, ID=1, name="Город", streetType=3, Childs=[10, 11]),
        rec(10, name="Центральный", streetType=2, Childs=[20, 21], regionRec=1),
        rec(11, name="Северный", streetType=2, Childs=[22], regionRec=2),
        rec(20, name="Арбат", streetType=1, Childs=list(range(100, 355)), regionRec=1,
            mapRec=1, coordX=1000, coordY=1000),
        rec(21, name="Тверской", streetType=1, Childs=[355], regionRec=1),
        rec(22, name="Сокол", streetType=1, Childs=[356], regionRec=2, howChilds=12),
    ]
    for n in range(100, 355):
        streets.append(rec(n, name="Улица %d-я^ ул." % (n - 99), regionRec=1))
    streets.append(rec(355, ID=355, name=text("Очень длинная улица имени ", 255), howChilds=0,
                       streetType=0, Childs=[], regionRec=255, mapRec=7, coordX=65535,
                       coordY=65535, metroDicRec=0))
    streets.append(rec(356, name="Ленинградский^ пр-т", regionRec=2, mapRec=2, coordX=1,
                       coordY=2, metroDicRec=1))
    for i in range(16):
        streets.append(rec(400 + i, name="Станция %d метро" % (i + 1), streetType=4,
                           regionRec=1, metroDicRec=2, mapRec=1, coordX=100 + i, coordY=200))
    write(folder, "dbStreet", streets)
    write(folder, "dbAddressPos", [
        rec(1, ID=1, name="вход со двора"),
        rec(2, name=text("въезд с переулка ", 70)),
    ])
    sixteen_stations = [
        {"MetroRec": 400 + i, "Radius": 65535 - i, "MetroGroup": 255 - i, "Direct": i % 9}
        for i in range(16)
    ]
    write(folder, "dbAddress", [
        rec(1, ID=1, streetRec=100, house="12", mapRec=1, Coords={"x": 1000, "y": 1000},
            Metro=[{"MetroRec": 401, "Radius": 150, "MetroGroup": 1, "Direct": 1}]),
        rec(2, streetRec=101, streetMore=text("во дворе ", 30), house="1234567890",
            fraction="2", building="+", stroen="3", possession="4", addressposRec=2,
            upstreetRec=20, mapRec=2, Coords={"x": 65535, "y": 65535}, coordType=255,
            Metro=sixteen_stations),
        rec(3, streetRec=355, house="5", fraction=text("ф", 10), building=text("к", 10),
            stroen=text("с", 10), possession=text("в", 10), mapRec=7,
            Coords={"x": 0, "y": 1}, coordType=3),
        rec(4, streetRec=356, house="7", mapRec=1, Coords={"x": 1, "y": 0}, coordType=4),
        rec(9, streetRec=102, house="3", Coords=0),
        rec(70000, streetRec=100, house="16", building="1", mapRec=1,
            Coords=4294967294, addressposRec=1),
    ])
    write(folder, "dbDescript", [
        rec(1, ID=1, name="приёмная"),
        rec(2, name="факс"),
        rec(3, name=text("сайт ", 70)),
    ])
    # Rubrics: root (3) over two groups (2); a reference rubric (1) names
    # rubric 10; rubric 12 links rubric 11.
    rubrics = [
        rec(1, ID=1, name="Все рубрики", rubricType=3, Childs=[2, 3]),
        rec(2, name="Медицина", rubricType=2, Childs=[10, 11, 12, 13]),
        rec(3, name="Торговля", rubricType=2, Childs=[14, 15, 16], howChilds=1),
        rec(9, name="Аптечные товары", rubricType=1, Childs=[10]),
        rec(10, name="Аптеки", howChilds=100),
        rec(11, name="Больницы"),
        rec(12, name="Медицинская техника", Childs=[11]),
        rec(13, name=text("Лаборатории и диагностические центры ", 255)),
        rec(14, name="Продукты"),
        rec(15, name="Кафе", rubricType=0),
        rec(16, ID=16, name="Ремонт обуви", howChilds=0, rubricType=0, Childs=[]),
    ]
    write(folder, "dbRubric", rubrics)
    names = ["Аптека №1", "Аптека «Здоровье»", "Медтехника", "Городская больница",
             "Гастроном", "Кафе \"Ромашка\"", "А.Б.В. Торг", "Сеть аптек Здоровье",
             "Ремонт обуви", "Фармация", "ООО Ёлка и Ко", text("Общество ", 255)]
    dbname = [rec(i + 1, name=n) for i, n in enumerate(names)]
    dbname[0]["ID"] = 1
    dbname.append(rec(70000, ID=70000, name="Дальняя запись", howChilds=5))
    write(folder, "dbName", dbname)
    write(folder, "dbDicType", [
        rec(1, ID=1, dicTypeRec=0, name="Услуги", whereOut=1),
        rec(2, dicTypeRec=1, name="Доставка", whereOut=1, howChilds=2),
        rec(3, dicTypeRec=1, name=text("Способы оплаты ", 255), whereOut=2),
        rec(255, name="Парковка", whereOut=255),
    ])
    dics = [rec(1, ID=1, name="Курьером", dicTypeRec=2, howChilds=9)]
    for n in range(2, 65):
        dics.append(rec(n, name="Значение %d" % n, dicTypeRec=(n % 3) + 1))
    dics.append(rec(65535, name=text("Бесплатная ", 255), dicTypeRec=255))
    write(folder, "dbDic", dics)
    write(folder, "dbTimeDic",
          [rec(1, ID=1, timeDescript="пн-пт 9-18")] +
          [rec(n, timeDescript="часы %d" % n) for n in range(2, 16)] +
          [rec(16, timeDescript=text("круглосуточно, без выходных ", 70))])
    write(folder, "dbAddressMore", [
        rec(1, ID=1, Name="офис 5"),
        rec(2, Name=text("этаж 3, комната ", 70)),
    ])
    write(folder, "dbPostBox", [
        rec(1, ID=1, postcodeRec=5, PostBoxNo="15"),
        rec(2, postcodeRec=1, PostBoxNo=text("а/я ", 70)),
    ])
    write(folder, "dbDicRemarkType", [
        rec(1, ID=1, Descript="примечание"),
        rec(255, Descript=text("оговорка ", 255)),
    ])

    # Firms. Record 2 fills every array; records 3 and 4 are branches of 101;
    # records 5 and 6 are one firm in two rubrics.
    phones = []
    for i in range(32):
        if i % 4 == 0:
            phones.append({"numberType": 2, "phCodeRec": 1, "number": 1000000 + i,
                           "numberadd": "", "descriptRec": 2})
        elif i % 4 == 1:
            phones.append({"numberType": 1, "phCodeRec": 30, "number": 0,
                           "numberadd": "8800%d^%d" % (i, i), "descriptRec": 1})
        elif i % 4 == 2:
            phones.append({"numberType": 255, "phCodeRec": 2, "number": 2147483647,
                           "numberadd": text("^доб ", 20), "descriptRec": 3})
        else:
            phones.append({"numberType": 0, "phCodeRec": 0, "number": -2147483648 + i,
                           "numberadd": "", "descriptRec": 0})
    urls = [{"addr": "www.firma%d.ru" % i, "descriptRec": 3} for i in range(9)]
    urls.append({"addr": text("www.очень-длинный-адрес.рф/", 60), "descriptRec": 0})
    mails = [{"addr": "info%d@firma.ru" % i, "descriptRec": (i % 3) + 1} for i in range(9)]
    mails.append({"addr": text("почта@", 60), "descriptRec": 0})
    remarks = [{"dicIndex": i + 1, "typeRec": 1 if i % 2 else 255,
                "remark": text("по будням ", 70 if i == 63 else 10)} for i in range(64)]
    firms = [
        rec(1, ID=101, parentID=0, UpnameRec=0, nameRec=1, postcodeRec=1, regionRec=1,
            streetRec=100, addressRec=1, addressmoreRec=1, postboxRec=0, RubricRec=10,
            PhFax=[{"numberType": 1, "phCodeRec": 1, "number": 1234567, "numberadd": "12",
                    "descriptRec": 1}],
            Url=[{"addr": "www.apteka1.ru", "descriptRec": 3}],
            Mail=[{"addr": "info@apteka1.ru", "descriptRec": 0}],
            Dic=[1], DicRemark=[], TimeDic=[1],
            Metro=[{"MetroRec": 401, "Radius": 150, "MetroGroup": 1, "Direct": 1}],
            infoByte={"advert": True, "bit2": True}, imageNo=1, lastUpdate=1,
            keyWords=ALL_CP1251, remark="Скидки пенсионерам"),
        rec(2, ID=102, nameRec=12, UpnameRec=2, postcodeRec=2, regionRec=255,
            streetRec=101, addressRec=2, addressmoreRec=2, postboxRec=2, RubricRec=13,
            PhFax=phones, Url=urls, Mail=mails, Dic=list(range(1, 65)), DicRemark=remarks,
            TimeDic=list(range(1, 17)), Metro=sixteen_stations,
            orderByAddr=2147483647, infoByte=255, imageNo=255, lastUpdate=65535,
            keyWords=text("ключевые слова ", 255), remark=text("Примечание ", 255)),
        rec(3, ID=103, parentID=101, UpnameRec=1, nameRec=2, regionRec=1, streetRec=355,
            addressRec=3, RubricRec=11, orderByAddr=-2147483648),
        rec(4, ID=104, parentID=101, UpnameRec=1, nameRec=3, regionRec=2, streetRec=356,
            addressRec=4, RubricRec=12, postboxRec=1, infoByte=0),
        rec(5, ID=105, nameRec=5, regionRec=1, streetRec=102, addressRec=9, RubricRec=14,
            PhFax=[{"numberType": 2, "phCodeRec": 2, "number": 345678}]),
        rec(6, ID=105, nameRec=5, regionRec=1, streetRec=102, addressRec=9, RubricRec=15),
        rec(9, ID=109, parentID=2147483647, nameRec=70000, RubricRec=16,
            infoByte={"noHeadLink": False, "bit3": True, "bit5": True}),
        # The head organisation that firm 109 names.
        rec(1000, ID=2147483647, nameRec=11, RubricRec=9, streetRec=100,
            addressRec=70000, orderByAddr=0),
    ]
    write(folder, "dbCompany", firms)


def info():
    folder = os.path.join(HERE, "info")
    write(folder, "dbCompany", [
        rec(1, Id=1, Name="Россия", PhCode="7"),
        rec(2, Name="Украина", PhCode="380"),
        rec(255, Name=text("Страна с очень длинным названием ", 100),
            PhCode="123456789012345"),
    ])
    write(folder, "dbState", [
        rec(1, Id=1, CountryRec=1, Name="Московская обл."),
        rec(2, CountryRec=2, Name="Киевская обл."),
        rec(65535, CountryRec=255, Name=text("Область ", 100)),
    ])
    write(folder, "dbTarifZone", [
        rec(1, Name="Зона 1"),
        rec(2, Name=""),
        rec(5, Name=text("Зона ", 30)),
    ])
    write(folder, "dbTown", [
        rec(1, CountryRec=1, StateRec=1, Name="Химки", PhCode="495", InfoPhone="09",
            TarifZone=1),
        rec(2, CountryRec=2, StateRec=2, Name="Бровары", PhCode="4494", TarifZone=2),
        rec(3, CountryRec=1, Name="Москва"),
        rec(10, CountryRec=255, StateRec=65535, Name=text("Город ", 255),
            PhCode=text("12345 ", 255), InfoPhone=text("справочная ", 70), TarifZone=5),
    ])
    write(folder, "dbPostTown", [
        rec(1, Id=1, StateRec=1, Name="Химки", PostCodeMin=141400, PostCodeMax=141499),
        rec(2, StateRec=2, Name="Бровары", PostCodeMin=1234500, PostCodeMax=1234599),
        rec(3, Name="Москва", PostCodeMin=101000, PostCodeMax=129999),
        rec(65535, StateRec=65535, Name=text("Посёлок ", 255), PostCodeMin=-2147483648,
            PostCodeMax=2147483647),
    ])
    write(folder, "dbPostType", [
        rec(1, Id=1, Name="ОПС"),
        rec(2, Name="Почтамт"),
        rec(255, Name=text("Отделение ", 60)),
    ])
    write(folder, "dbPostCode", [
        rec(1, Id=1, PostTownRec=1, PostTypeRec=2, PostCodeNo=141400, PostCodeParent=0,
            PostCodeOld=0, Name="Химки почтамт"),
        rec(2, PostTownRec=1, PostTypeRec=1, PostCodeNo=141401, PostCodeParent=141400,
            Name="Химки-1"),
        rec(3, PostTownRec=2, PostTypeRec=1, PostCodeNo=1234567, PostCodeOld=7400,
            Name="Бровары-7"),
        rec(4, PostTownRec=3, PostTypeRec=1, Name="Без индекса"),
        rec(900, PostTownRec=65535, PostTypeRec=255, PostCodeNo=2147483647,
            PostCodeParent=-2147483648, PostCodeOld=12345678, Name=text("Индекс ", 60)),
    ])
    write(folder, "dbPostStreet", [
        rec(1, Id=1, Name="Ленинградское шоссе"),
        rec(2, Name="Тверская улица"),
        rec(65535, Name=text("Улица ", 255)),
    ])
    write(folder, "dbPost2Street", [
        rec(1, PostCodeNo=141400, PostStreetRec=1, Houses="1-15"),
        rec(2, PostCodeNo=1234567, PostStreetRec=2, Houses="2, 4"),
        rec(7, PostCodeNo=-1, PostStreetRec=65535, Houses=text("1, 3, 5-9, ", 128)),
    ])
    write(folder, "dbFoto", [
        rec(1, Id=1, Name="Кремль", MapID=1, Coords={"x": 100, "y": 100}),
        rec(2, Name="Башня", MapID=1, Coords={"x": 65535, "y": 65535}),
        rec(3, Name="Без места", MapID=0, Coords=0),
        rec(65535, Name=text("Фото ", 127), MapID=255, Coords=65536),
    ])


if __name__ == "__main__":
    book()
    info()

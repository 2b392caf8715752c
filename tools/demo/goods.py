"""A sample goods table for the demo, and the PLU records the scale must end up holding.

The records are computed here from the goods table alone, by the record layout, without the
add-in's code: the demo compares them with what the simulator stored.
"""

import random
from dataclasses import dataclass
from decimal import ROUND_HALF_EVEN, Decimal
from xml.sax.saxutils import quoteattr

# What the demo sets on the add-in that shapes the records.
SETTINGS = {
    "PrefixWeight": 21,
    "PrefixPiece": 20,
    "NEtiket": 1,
    "NBarcode": 1,
    "PLUArticleSelect": 0,  # keyed by PLU number
    "FPriceDelim": 2,  # prices in kopecks
}

WEIGHED = [
    ("Сыр", ["Российский", "Голландский", "Пошехонский", "Маасдам", "Костромской", "Гауда"],
     "Молоко нормализованное, соль, закваска, сычужный фермент"),
    ("Колбаса", ["Докторская", "Любительская", "Краковская", "Сервелат", "Молочная"],
     "Свинина, говядина, вода питьевая, соль поваренная, специи"),
    ("Яблоки", ["Антоновка", "Голден", "Гренни Смит", "Симиренко", "Белый налив"], ""),
    ("Говядина", ["вырезка", "лопатка", "грудинка", "толстый край"], ""),
    ("Конфеты", ["«Мишка на Севере»", "«Белочка»", "«Ласточка»", "«Грильяж»"],
     "Сахар, какао тёртое, масло какао, орехи, эмульгатор E322"),
    ("Печенье", ["овсяное", "«Юбилейное»", "сахарное", "песочное"],
     "Мука пшеничная в/с, сахар, маргарин, яйцо, сода"),
    ("Рыба", ["сёмга слабосолёная", "скумбрия х/к", "треска с/м", "горбуша"], "Рыба, соль"),
    ("Огурцы", ["грунтовые", "тепличные", "солёные"], ""),
]
PIECE = [
    ("Хлеб", ["Бородинский", "Дарницкий", "ржаной", "пшеничный, нарезка"],
     "Мука ржаная обдирная, вода, солод, сахар, соль, дрожжи"),
    ("Молоко", ["3,2% 1 л", "2,5% 0,9 л", "пастеризованное 1,5% 1 л"], "Молоко цельное"),
    ("Кефир", ["1% 0,5 л", "3,2% 1 л"], "Молоко нормализованное, закваска на кефирных грибках"),
    ("Сок", ['"Добрый" яблочный 1 л', '"Любимый" апельсин 0,95 л', "томатный 1 л"],
     "Сок концентрированный, вода"),
    ("Йогурт", ["клубника 2,5% 125 г", "черника & злаки 150 г"],
     "Молоко, сахар, наполнитель фруктовый, закваска"),
    ("Шоколад", ["молочный 90 г", "горький 72% 100 г", "с орехами №1 100 г"],
     "Сахар, какао-масса, масло какао, молоко сухое, лецитин"),
    ("Вода", ["минеральная 1,5 л", "питьевая 5 л"], ""),
]
SORTS = ["", " высший сорт", " первый сорт", " фасованный", " Ёлочка", " эконом"]


@dataclass
class Goods:
    plu: int
    name: str
    description: str
    code: int
    price: str  # the text as the host sends it
    shelf_life: int  # days
    weighed: str  # the IsWeightGoods text

    def is_weighed(self) -> bool:
        return self.weighed.lower() in ("true", "1")


def _price_text(rng: random.Random, kopecks: int) -> str:
    whole, part = divmod(kopecks, 100)
    style = rng.randrange(6)
    if style == 0 and part == 0:
        return str(whole)
    if style == 1 and whole >= 1000:
        # A thousands separator, as a spreadsheet writes it: a space or a no-break space.
        sep = rng.choice([" ", "\u00a0"])
        return f"{whole // 1000}{sep}{whole % 1000:03d},{part:02d}"
    if style == 2 and part % 10 == 0:
        return f"{whole}.{part // 10}"
    return f"{whole}{rng.choice([',', '.'])}{part:02d}"


def make_goods(count: int, start: int = 2024) -> list[Goods]:
    rng = random.Random(start)
    goods = []
    for i in range(count):
        weighed = i % 2 == 0
        family, kinds, composition = rng.choice(WEIGHED if weighed else PIECE)
        name = f"{family} {rng.choice(kinds)}{rng.choice(SORTS)}".strip()
        description = composition if rng.random() < 0.8 else ""
        if i % 997 == 13:
            # The longest texts a record can hold: 255 characters each.
            name = (name + " " + "экстра" * 50)[:255]
            description = (description + "; " + "ингредиенты" * 30)[:255]
        kopecks = rng.randrange(1500, 250000) if weighed else rng.randrange(990, 150000)
        if rng.random() < 0.1:
            kopecks = kopecks // 100 * 100
        goods.append(Goods(
            plu=i + 1,
            name=name,
            description=description,
            code=200000 + 37 * i,
            price=_price_text(rng, kopecks),
            shelf_life=rng.choice([0, 1, 3, 5, 7, 14, 30, 90, 180, 365]),
            weighed=rng.choice(["true", "True", "1"] if weighed else ["false", "FALSE", "0"]),
        ))
    return goods


def table_xml(goods: list[Goods]) -> str:
    """The goods table as the host's equipment library passes it to UploadGoods."""
    rows = "".join(
        "<Record PLU=%s Name=%s Description=%s Code=%s Price=%s ShelfLife=%s "
        "IsWeightGoods=%s/>" % tuple(quoteattr(str(v)) for v in (
            g.plu, g.name, g.description, g.code, g.price, g.shelf_life, g.weighed))
        for g in goods)
    return '<?xml version="1.0" encoding="UTF-8"?><Table>' + rows + "</Table>"


def price_units(text: str, decimals: int) -> int:
    cleaned = text.replace(",", ".").replace(" ", "").replace("\u00a0", "")
    value = Decimal(cleaned) * (Decimal(10) ** decimals if 0 <= decimals <= 3 else 1)
    return int(value.to_integral_value(rounding=ROUND_HALF_EVEN))


def _le(value: int, size: int) -> bytes:
    return (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def plu_record(g: Goods, settings: dict = SETTINGS) -> bytes:
    """The PLU record the scale must hold for one goods item, length byte included."""
    name = g.name.encode("cp1251")
    sostav = g.description.encode("cp1251")
    message = b""
    prefix = settings["PrefixWeight"] if g.is_weighed() else settings["PrefixPiece"]
    key = g.code if settings["PLUArticleSelect"] == 1 else g.plu
    shelf_minutes = g.shelf_life * 1440
    record = b"".join([
        _le(key, 4),
        _le(47 + len(name) + len(sostav) + len(message), 2),
        b"\0\0",
        bytes([settings["NEtiket"] & 0xFF, settings["NBarcode"] & 0xFF, prefix & 0xFF]),
        _le(price_units(g.price, settings["FPriceDelim"]), 4),
        _le(0, 4),  # tare
        _le(g.code, 4),
        bytes(6),  # no date: the driver stores none
        _le(shelf_minutes, 4), b"\xff\xff" if shelf_minutes < 0 else b"\0\0",
        b"    ",  # certificate
        _le(0, 2),  # group
        bytes(3),
        bytes([len(name)]), name, b"\r\0",
        bytes([len(sostav)]), sostav, b"\r\0",
        bytes([len(message)]), message, b"\r",
    ])
    return record + bytes([len(record) % 256])

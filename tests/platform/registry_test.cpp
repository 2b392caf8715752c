/*
 * Feeds .reg text to the parser and checks the keys and values that come out, then reads settings
 * through RegistryKey as a program does. The parser tests build their text in memory and look keys
 * up in the parsed document. The RegistryKey tests begin with a cleared registry, apply a fixture
 * file and clear up again, so none depends on another. Outside Windows a last group changes
 * environment variables and files to see which file serves which root.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/reg_file.h"
#include "common/text.h"
#include "platform/system.h"
#include "platform/unicode.h"
#include "test_support.h"

using platform::RegistryKey;
using platform::RegistryRoot;
using platform::RegistryValue;
using platform::regfile::Document;
using Kind = RegistryValue::Kind;

namespace {

// Writes the byte order mark FF FE and then each unit low byte first. The letter В, U+0412,
// becomes the bytes 12 04.
std::string Utf16Bytes(std::u16string_view text) {
    std::string out = "\xFF\xFE";
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// The last one carries no byte order mark, so the parser has to recognise it without help.
enum class Encoding { Utf16Bom, Utf8Bom, Utf8 };

// Turns test text into the bytes of a file. The text must use bare line feeds, since with crlf set
// a carriage return is put before each one, and an existing one would be doubled.
std::string Encode(std::u16string_view text, Encoding encoding, bool crlf) {
    std::u16string t;
    for (char16_t c : text) {
        // Done before encoding, so that in UTF-16 the carriage return becomes two bytes like any
        // other character.
        if (c == u'\n' && crlf) t += u'\r';
        t += c;
    }
    switch (encoding) {
        case Encoding::Utf16Bom:
            return Utf16Bytes(t);
        case Encoding::Utf8Bom:
            return "\xEF\xBB\xBF" + platform::ToUtf8(t);
        case Encoding::Utf8:
            break;
    }
    return platform::ToUtf8(t);
}

// Uses a single encoding for the tests about content. RegFileEncoding covers the others, so they
// need not be repeated for each case.
Document ParseText(std::u16string_view text) {
    return Document::Parse(Encode(text, Encoding::Utf8, false));
}

// Failure messages need UTF-8 to show Cyrillic as readable text, so strings are also compared in
// this form.
std::string Show(std::u16string_view s) {
    return platform::ToUtf8(s);
}

// One value as the tests expect it.
struct Expected {
    // An empty name means the key's default value, written as @ in a .reg file.
    std::u16string name;
    Kind kind;
    std::u16string text;
    // Looked at only for Kind::Number, just as the text is looked at only for Kind::Text. For
    // Kind::Other the kind is all that is compared.
    uint32_t number = 0;
};

// The name serves only to label failures and is not compared, so a test that cares about the
// stored spelling checks it separately.
void ExpectValue(const std::optional<RegistryValue>& v, const Expected& e) {
    // A failed assertion leaves this helper but not the test that called it. It has to stop here,
    // because the lines below read the value.
    ASSERT_TRUE(v.has_value()) << Show(e.name);
    EXPECT_EQ(v->kind, e.kind) << Show(e.name);
    if (e.kind == Kind::Text) {
        EXPECT_EQ(Show(v->text), Show(e.text)) << Show(e.name);
    }
    if (e.kind == Kind::Number) {
        EXPECT_EQ(v->number, e.number) << Show(e.name);
    }
}

// Looks a value up by name in a parsed key, ignoring case. A null key gives nullopt, the same
// answer as a missing value.
std::optional<RegistryValue> ReadFrom(const platform::regfile::Key* key, std::u16string_view name) {
    if (!key) return std::nullopt;
    for (const auto& v : key->values) {
        if (platform::text::EqualsNoCase(v.name, name)) return v;
    }
    return std::nullopt;
}

// Keeps the order of the input, which lets tests check the order of values and their exact
// spelling in one comparison.
std::vector<std::u16string> Names(const std::vector<RegistryValue>& values) {
    std::vector<std::u16string> names;
    for (const auto& v : values) names.push_back(v.name);
    return names;
}

}  // namespace

// --- The .reg reader on its own -----------------------------------------------------------

constexpr char16_t kSample[] =
    u"Windows Registry Editor Version 5.00\n"
    u"\n"
    u"[HKEY_CURRENT_USER\\Software\\Kelvaro\\Sample]\n"
    u"@=\"по умолчанию\"\n"
    u"\"Имя\"=\"Весы\"\n"
    u"\"Port\"=dword:0000000a\n";

TEST(RegFileEncoding, EveryEncodingAndLineEndReadsTheSame) {
    const struct {
        Encoding encoding;
        bool crlf;
    } cases[] = {{Encoding::Utf16Bom, true}, {Encoding::Utf16Bom, false}, {Encoding::Utf8Bom, true},
                 {Encoding::Utf8Bom, false}, {Encoding::Utf8, true},      {Encoding::Utf8, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "encoding " << int(c.encoding) << " crlf " << c.crlf);
        // The same sample goes through all six combinations and must give the same three values in
        // file order. The number written as 0000000a comes out as 10 each time.
        const auto doc = Document::Parse(Encode(kSample, c.encoding, c.crlf));
        const auto* key = doc.Find(RegistryRoot::CurrentUser, u"Software\\Kelvaro\\Sample");
        ASSERT_NE(key, nullptr);
        ASSERT_EQ(key->values.size(), 3u);
        ExpectValue(key->values[0], {u"", Kind::Text, u"по умолчанию"});
        ExpectValue(key->values[1], {u"Имя", Kind::Text, u"Весы"});
        ExpectValue(key->values[2], {u"Port", Kind::Number, u"", 10});
    }
}

TEST(RegFileHeader, OnlyRegeditFilesAreRead) {
    const struct {
        std::u16string header;
        bool read;
    } cases[] = {
        {u"Windows Registry Editor Version 5.00", true},
        {u"REGEDIT4", true},
        {u"\n\nWindows Registry Editor Version 5.00", true},  // blank lines before it
        {u"Windows Registry Editor Version 4.00", false},
        {u"[HKEY_CURRENT_USER\\Software\\Kelvaro\\Sample]", false},
        {u"", false},
    };
    for (const auto& c : cases) {
        // The key section is the same in each case, so finding the key or not depends on the
        // header alone. With a refused header the document holds no such key.
        const auto doc = ParseText(c.header +
                                   u"\n[HKEY_CURRENT_USER\\Software\\Kelvaro\\Sample]\n"
                                   u"\"A\"=\"1\"\n");
        EXPECT_EQ(doc.Find(RegistryRoot::CurrentUser, u"Software\\Kelvaro\\Sample") != nullptr,
                  c.read)
            << Show(c.header);
    }
}

// Typed hex data is read by its type number. The bytes 25,00,41,00,25,00,00,00 under hex(2) are
// UTF-16 with the low byte first, giving %A% once the closing zero is dropped. Under hex(4),
// 0a,00,00,00 is a 32-bit number, low byte first, giving 10. Plain hex and types 7 and b come out
// as Other.
TEST(RegFileValues, EachKindOfValueLine) {
    const struct {
        std::u16string line;
        std::optional<Expected> value;  // nullopt: the line sets nothing
    } cases[] = {
        {u"\"A\"=\"text\"", Expected{u"A", Kind::Text, u"text"}},
        {u"\"A\"=\"\"", Expected{u"A", Kind::Text, u""}},
        {u"\"A\"=\"C:\\\\Dir\\\\\"", Expected{u"A", Kind::Text, u"C:\\Dir\\"}},
        {u"\"A\"=\"say \\\"hi\\\"\"", Expected{u"A", Kind::Text, u"say \"hi\""}},
        {u"\"A\"=\"a\\tb\"", Expected{u"A", Kind::Text, u"a\\tb"}},  // no other escapes
        {u"\"A\"=\"x=y;z\"", Expected{u"A", Kind::Text, u"x=y;z"}},
        {u"\"Back\\\\slash \\\"name\\\"\"=\"v\"",
         Expected{u"Back\\slash \"name\"", Kind::Text, u"v"}},
        {u"\"A\" = \"spaced\"", Expected{u"A", Kind::Text, u"spaced"}},
        {u"@=\"default\"", Expected{u"", Kind::Text, u"default"}},
        {u"\"A\"=dword:0000000a", Expected{u"A", Kind::Number, u"", 10}},
        {u"\"A\"=dword:FFFFFFFF", Expected{u"A", Kind::Number, u"", 0xFFFFFFFFu}},
        {u"\"A\"=DWORD:00000001", Expected{u"A", Kind::Number, u"", 1}},
        {u"\"A\"=dword:1", Expected{u"A", Kind::Number, u"", 1}},
        {u"\"A\"=dword:100000000", std::nullopt},  // more than 32 bits
        {u"\"A\"=dword:0000000g", std::nullopt},
        {u"\"A\"=dword:", std::nullopt},
        {u"\"A\"=hex:01,02", Expected{u"A", Kind::Other, u""}},
        {u"\"A\"=hex(7):41,00,00,00,00,00", Expected{u"A", Kind::Other, u""}},
        {u"\"A\"=hex(2):25,00,41,00,25,00,00,00", Expected{u"A", Kind::Text, u"%A%"}},
        {u"\"A\"=hex(4):0a,00,00,00", Expected{u"A", Kind::Number, u"", 10}},
        {u"\"A\"=hex(b):00,00,00,00,00,00,00,00", Expected{u"A", Kind::Other, u""}},
        {u"\"A\"=\"unterminated", std::nullopt},
        {u"\"A\"", std::nullopt},
        {u"A=\"unquoted name\"", std::nullopt},
        {u"; \"A\"=\"comment\"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Show(c.line));
        // The section line is always valid, so the key exists even when the value line is refused.
        // An empty list of values then means that this one line was dropped.
        const auto doc = ParseText(u"REGEDIT4\n[HKCU\\K]\n" + c.line + u"\n");
        const auto* key = doc.Find(RegistryRoot::CurrentUser, u"K");
        ASSERT_NE(key, nullptr);
        if (!c.value) {
            EXPECT_TRUE(key->values.empty());
            continue;
        }
        ASSERT_EQ(key->values.size(), 1u);
        // Compared exactly, because ExpectValue does not look at the name. This is what checks the
        // unescaping in the row with a backslash and quotes in its name.
        EXPECT_EQ(Show(key->values[0].name), Show(c.value->name));
        ExpectValue(key->values[0], *c.value);
    }
}

TEST(RegFileValues, ContinuedHexLinesAreOneValue) {
    // A backslash at the end joins the next line, and the indent there is skipped. The bytes of
    // Exp make 25 00 42 00 25 00 00 00, which is %B%. The value After shows that normal reading
    // resumes once the joined lines end.
    const auto doc = ParseText(
        u"REGEDIT4\n[HKCU\\K]\n"
        u"\"Bin\"=hex:01,02,\\\n  03,04,\\\n  05\n"
        u"\"Exp\"=hex(2):25,00,\\\n  42,00,25,00,00,00\n"
        u"\"After\"=\"x\"\n");
    const auto* key = doc.Find(RegistryRoot::CurrentUser, u"K");
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(Names(key->values), (std::vector<std::u16string>{u"Bin", u"Exp", u"After"}));
    ExpectValue(key->values[0], {u"Bin", Kind::Other, u""});
    ExpectValue(key->values[1], {u"Exp", Kind::Text, u"%B%"});
    ExpectValue(key->values[2], {u"After", Kind::Text, u"x"});
}

TEST(RegFileValues, LaterLinesOverwriteAndDelete) {
    const auto doc = ParseText(
        u"REGEDIT4\n[HKCU\\K]\n"
        u"\"First\"=\"1\"\n\"Second\"=\"2\"\n@=\"d\"\n\"Third\"=\"3\"\n"
        u"\"FIRST\"=dword:00000005\n"  // same value, other spelling: keeps its place and name
        u"\"second\"=-\n"
        u"@=-\n"
        u"\"Missing\"=-\n");
    const auto* key = doc.Find(RegistryRoot::CurrentUser, u"K");
    ASSERT_NE(key, nullptr);
    // Four values were set. First was replaced in place, Second and the default were deleted, and
    // deleting Missing changed nothing, so First and Third remain in their old order.
    ASSERT_EQ(Names(key->values), (std::vector<std::u16string>{u"First", u"Third"}));
    ExpectValue(key->values[0], {u"First", Kind::Number, u"", 5});
}

TEST(RegFileKeys, DeletingAKeyTakesItsSubkeysOnly) {
    // The deletion is spelled in another case and must still match. It works on whole path parts:
    // KeyTwo begins with the same letters as Key but is a different key, and the other root is not
    // touched.
    const auto doc = ParseText(
        u"REGEDIT4\n"
        u"[HKCU\\A\\Key]\n\"v\"=\"1\"\n"
        u"[HKCU\\A\\Key\\Sub]\n\"v\"=\"2\"\n"
        u"[HKCU\\A\\Key\\Sub\\Deeper]\n\"v\"=\"3\"\n"
        u"[HKCU\\A\\KeyTwo]\n\"v\"=\"4\"\n"
        u"[HKLM\\A\\Key]\n\"v\"=\"5\"\n"
        u"[-HKEY_CURRENT_USER\\a\\KEY]\n"
        u"\"orphan\"=\"after a deletion, no key to set\"\n"
        u"[HKCU\\A\\Key\\Sub]\n\"new\"=\"6\"\n");
    const struct {
        RegistryRoot root;
        std::u16string path;
        bool found;
        std::u16string firstValue;
    } cases[] = {
        {RegistryRoot::CurrentUser, u"A\\Key", false, u""},
        {RegistryRoot::CurrentUser, u"A\\Key\\Sub", true, u"new"},  // made again after
        {RegistryRoot::CurrentUser, u"A\\Key\\Sub\\Deeper", false, u""},
        {RegistryRoot::CurrentUser, u"A\\KeyTwo", true, u"v"},
        {RegistryRoot::LocalMachine, u"A\\Key", true, u"v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Show(c.path));
        const auto* key = doc.Find(c.root, c.path);
        ASSERT_EQ(key != nullptr, c.found);
        if (key) {
            // One value is enough to tell old from new: the recreated Sub must hold only new, with
            // nothing left of the v it had before the deletion.
            ASSERT_EQ(key->values.size(), 1u);
            EXPECT_EQ(Show(key->values[0].name), Show(c.firstValue));
        }
    }
    // A key below a deleted one brings its parents back, as regedit creates them.
    EXPECT_TRUE(doc.Exists(RegistryRoot::CurrentUser, u"A\\Key"));
}

TEST(RegFileKeys, RootsAndPathsCompareWithoutCase) {
    // Long and short root names mean the same root, and a closing backslash in a section line is
    // ignored. The first and last sections name one key in different case, so their values end up
    // together.
    const auto doc = ParseText(
        u"REGEDIT4\n"
        u"[HKEY_CURRENT_USER\\Software\\Kelvaro\\Кириллица]\n\"a\"=\"cu long\"\n"
        u"[hkcu\\Software\\Short]\n\"a\"=\"cu short\"\n"
        u"[HKEY_LOCAL_MACHINE\\Software\\Kelvaro\\Кириллица]\n\"a\"=\"lm long\"\n"
        u"[HKLM\\Software\\Short\\]\n\"a\"=\"lm short\"\n"
        u"[HKEY_CLASSES_ROOT\\Software\\Short]\n\"a\"=\"not ours\"\n"
        u"[HKEY_CURRENT_USER\\SOFTWARE\\kelvaro\\КИРИЛЛИЦА]\n\"b\"=\"same key\"\n");
    const struct {
        RegistryRoot root;
        std::u16string path;
        std::u16string a;
        size_t count;
    } cases[] = {
        {RegistryRoot::CurrentUser, u"software\\kelvaro\\кириллица", u"cu long", 2},
        {RegistryRoot::CurrentUser, u"SOFTWARE\\SHORT", u"cu short", 1},
        {RegistryRoot::LocalMachine, u"Software\\Kelvaro\\КириллицА", u"lm long", 1},
        {RegistryRoot::LocalMachine, u"Software\\Short\\", u"lm short", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Show(c.path));
        const auto* key = doc.Find(c.root, c.path);
        ASSERT_NE(key, nullptr);
        // The count is 2 only for the key that two sections share, which shows they were merged
        // and neither replaced the other.
        EXPECT_EQ(key->values.size(), c.count);
        ExpectValue(ReadFrom(key, u"A"), {u"a", Kind::Text, c.a});
    }
    // Six sections leave four keys: the one under HKEY_CLASSES_ROOT is dropped and the last joins
    // the first. Software has no section of its own, so Find returns null while Exists sees it as
    // a parent. Soft is only part of a name and does not exist.
    EXPECT_EQ(doc.Keys().size(), 4u);
    EXPECT_TRUE(doc.Exists(RegistryRoot::CurrentUser, u"SOFTWARE"));
    EXPECT_FALSE(doc.Exists(RegistryRoot::CurrentUser, u"Soft"));
    EXPECT_EQ(doc.Find(RegistryRoot::CurrentUser, u"Software"), nullptr);
}

TEST(RegFileText, CyrillicCaseFolding) {
    // The letters in the second row lie outside the run from А to Я and need a different offset: А
    // to а is 0x20, but Ё to ё is 0x50. The characters [ and { are also 0x20 apart, so folding by
    // offset without checking for a letter would make them equal.
    const struct {
        std::u16string a, b;
        bool equal;
    } cases[] = {
        {u"АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ", u"абвгдежзийклмнопрстуфхцчшщъыьэюя", true},
        {u"ЁЂЃЄЅІЇЈЉЊЋЌЍЎЏЀ", u"ёђѓєѕіїјљњћќѝўџѐ", true},
        {u"Kelvaro", u"kELVARO", true},
        {u"е", u"ё", false},
        {u"[", u"{", false},  // not letters: no folding
        {u"abc", u"ab", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::text::EqualsNoCase(c.a, c.b), c.equal) << Show(c.a) << " " << Show(c.b);
    }
}

// --- The registry as the program sees it ----------------------------------------------------

class RegistryTest : public testing::Test {
  protected:
    // Cleared before each test as well as after, so that settings left by an interrupted run
    // cannot affect the first test of the next.
    void SetUp() override { testsupport::ClearRegistry(); }
    void TearDown() override { testsupport::ClearRegistry(); }
};

// The fixture writes this path under both roots, so a test always has to name the root it means.
constexpr char16_t kTestKey[] = u"Software\\Kelvaro\\PlatformTest";

TEST_F(RegistryTest, FixtureReadsBackValueByValue) {
    testsupport::ApplyRegistryFixture(testsupport::FixturePath(u"registry/settings.reg"));
    const auto key = RegistryKey::Open(RegistryRoot::CurrentUser, kTestKey);
    ASSERT_TRUE(key.has_value());
    const Expected expected[] = {
        {u"", Kind::Text, u"Значение по умолчанию"},
        {u"Name", Kind::Text, u"Весы ТВ-М №1"},
        {u"Path", Kind::Text, u"C:\\Program Files\\Kelvaro\\\"quoted\"\\"},
        {u"Port", Kind::Number, u"", 10},
        {u"Big", Kind::Number, u"", 0xFFFFFFFFu},
        {u"Blob", Kind::Other, u""},
        {u"Expand", Kind::Text, u"%TEMP%"},  // not expanded
    };
    // Reading with an empty name gives the key's default value, the first row of the table.
    for (const auto& e : expected) ExpectValue(key->Read(e.name), e);
    // Catches values that the key has and the table does not, which reading by name would miss.
    EXPECT_EQ(key->Values().size(), std::size(expected));
    EXPECT_FALSE(key->Read(u"Gone"));
    EXPECT_FALSE(key->Read(u"Missing"));
}

// The second and third rows differ only in the case of Cyrillic letters, in the key path and in
// the value name, so folding of Latin letters alone would not pass.
TEST_F(RegistryTest, KeyPathsAndValueNamesIgnoreCase) {
    testsupport::ApplyRegistryFixture(testsupport::FixturePath(u"registry/settings.reg"));
    const struct {
        std::u16string path;
        std::u16string value;
        std::u16string text;
    } cases[] = {
        {u"SOFTWARE\\kelvaro\\platformtest", u"NAME", u"Весы ТВ-М №1"},
        {u"Software\\Kelvaro\\PlatformTest\\Кириллица", u"Ключ", u"значение"},
        {u"software\\kelvaro\\platformtest\\кириллица", u"КЛЮЧ", u"значение"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Show(c.path));
        const auto key = RegistryKey::Open(RegistryRoot::CurrentUser, c.path);
        ASSERT_TRUE(key.has_value());
        ExpectValue(key->Read(c.value), {c.value, Kind::Text, c.text});
    }
}

TEST_F(RegistryTest, DeletedAndMissingKeysDoNotOpen) {
    testsupport::ApplyRegistryFixture(testsupport::FixturePath(u"registry/settings.reg"));
    // Software\Kelvaro\Platform is the beginning of an existing key's name and must not open, as
    // paths match by whole parts. Order exists under the current user only, so opening it under
    // the local machine has to fail.
    const struct {
        RegistryRoot root;
        std::u16string path;
        bool opens;
    } cases[] = {
        {RegistryRoot::CurrentUser, u"Software\\Kelvaro", true},  // parent of what was written
        {RegistryRoot::CurrentUser, u"Software\\Kelvaro\\PlatformTest\\Removed", false},
        {RegistryRoot::CurrentUser, u"Software\\Kelvaro\\PlatformTest\\Removed\\Deeper", false},
        {RegistryRoot::CurrentUser, u"Software\\Kelvaro\\PlatformTest\\Absent", false},
        {RegistryRoot::CurrentUser, u"Software\\Kelvaro\\Platform", false},
        {RegistryRoot::LocalMachine, kTestKey, true},
        {RegistryRoot::LocalMachine, u"Software\\Kelvaro\\PlatformTest\\Order", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RegistryKey::Open(c.root, c.path).has_value(), c.opens) << Show(c.path);
    }
}

TEST_F(RegistryTest, CurrentUserAndLocalMachineAreApart) {
    testsupport::ApplyRegistryFixture(testsupport::FixturePath(u"registry/settings.reg"));
    const auto user = RegistryKey::Open(RegistryRoot::CurrentUser, kTestKey);
    const auto machine = RegistryKey::Open(RegistryRoot::LocalMachine, kTestKey);
    ASSERT_TRUE(user && machine);
    ExpectValue(user->Read(u"Name"), {u"Name", Kind::Text, u"Весы ТВ-М №1"});
    ExpectValue(machine->Read(u"Name"), {u"Name", Kind::Text, u"machine"});
    // A single value here shows that nothing from the user's key of the same path is mixed in.
    EXPECT_EQ(machine->Values().size(), 1u);
}

TEST_F(RegistryTest, ValuesComeInRegistryOrder) {
    testsupport::ApplyRegistryFixture(testsupport::FixturePath(u"registry/settings.reg"));
    const auto key =
        RegistryKey::Open(RegistryRoot::CurrentUser, u"Software\\Kelvaro\\PlatformTest\\Order");
    ASSERT_TRUE(key.has_value());
    // The order they were written in; Wine's registry keeps values sorted by name instead.
    const std::vector<std::u16string> expected =
        testsupport::RunningUnderWine() ? std::vector<std::u16string>{u"alpha", u"Mid", u"Zeta"}
                                        : std::vector<std::u16string>{u"Zeta", u"alpha", u"Mid"};
    // Zeta, alpha, Mid is sorted neither with case nor without it, so a list that had been sorted
    // could not pass for the written order.
    EXPECT_EQ(Names(key->Values()), expected);
}

TEST_F(RegistryTest, ClearRegistryLeavesNoSettings) {
    testsupport::ApplyRegistryFixture(testsupport::FixturePath(u"registry/settings.reg"));
    // Makes sure that there is something to clear. Without this, a fixture that failed to load
    // would let the check at the end pass.
    ASSERT_TRUE(RegistryKey::Open(RegistryRoot::CurrentUser, kTestKey));
    testsupport::ClearRegistry();
    EXPECT_FALSE(RegistryKey::Open(RegistryRoot::CurrentUser, u"Software\\Kelvaro"));
}

#ifndef _WIN32
// Where the .reg files are looked for, and that each Open reads the file again.
class RegistryFileTest : public RegistryTest {
  protected:
    // Writes the same key under both roots, with " machine" added to the second value.
    // File(u"one") gives "one" for the user and "one machine" for the machine, so a single read
    // tells both the file and the root it came from.
    static std::string File(std::u16string_view value) {
        return "Windows Registry Editor Version "
               "5.00\n\n[HKEY_CURRENT_USER\\Software\\Kelvaro\\PlatformTest]\n"
               "\"From\"=\"" +
               platform::ToUtf8(value) +
               "\"\n[HKEY_LOCAL_MACHINE\\Software\\Kelvaro\\PlatformTest]\n\"From\"=\"" +
               platform::ToUtf8(value) + " machine\"\n";
    }
    // Tells two failures apart: nullopt means that the key did not open, while "(none)" means that
    // it opened but had no such value.
    static std::optional<std::u16string> From(RegistryRoot root) {
        const auto key = RegistryKey::Open(root, kTestKey);
        if (!key) return std::nullopt;
        const auto v = key->Read(u"From");
        if (!v) return u"(none)";
        return v->text;
    }
    testsupport::TempDir dir_;
};

TEST_F(RegistryFileTest, WhichFileServesWhichRoot) {
    const std::u16string config = dir_.path() + u"config/";
    const std::u16string home = dir_.path() + u"home/";
    // All the directories and files exist in every case, so only the environment variables decide
    // which file is read.
    for (const auto& d : {config, home, home + u".config/"}) {
        std::filesystem::create_directories(std::filesystem::path(d));
    }
    std::filesystem::create_directories(std::filesystem::path(config + u"tavrix"));
    std::filesystem::create_directories(std::filesystem::path(home + u".config/tavrix"));
    testsupport::WriteFileBytes(config + u"tavrix/registry.reg", File(u"xdg"));
    testsupport::WriteFileBytes(home + u".config/tavrix/registry.reg", File(u"home"));
    testsupport::WriteFileBytes(dir_.path() + u"one.reg", File(u"one"));
    // Only a machine that has it can tell what /etc/tavrix/registry.reg holds.
    const bool machineFile = testsupport::Exists(u"/etc/tavrix/registry.reg");

    // For the three variables nullopt means not set, which differs from set but empty. In the last
    // two columns it means that the key does not open. When TAVRIX_REGISTRY names a missing file
    // or a directory, nothing opens, although the file under XDG_CONFIG_HOME is there: a set
    // variable allows no fallback.
    const struct {
        const char* what;
        std::optional<std::u16string> registry, xdg, home;
        std::optional<std::u16string> user, machine;
    } cases[] = {
        {"TAVRIX_REGISTRY serves both roots", dir_.path() + u"one.reg", config, home, u"one",
         u"one machine"},
        {"XDG_CONFIG_HOME", std::nullopt, config, home, u"xdg", std::nullopt},
        {"empty TAVRIX_REGISTRY is not set", u"", config, home, u"xdg", std::nullopt},
        {"HOME/.config without XDG_CONFIG_HOME", std::nullopt, std::nullopt, home, u"home",
         std::nullopt},
        {"empty XDG_CONFIG_HOME is not set", std::nullopt, u"", home, u"home", std::nullopt},
        {"missing file", dir_.path() + u"missing.reg", config, home, std::nullopt, std::nullopt},
        {"a directory, not a file", dir_.path(), config, home, std::nullopt, std::nullopt},
    };
    // HOME belongs to the whole process, so later tests would see the temporary directory if it
    // were not put back. The loop uses only checks that do not leave the test, so the restoring
    // line is reached.
    const auto saveHome = platform::GetEnvironment(u"HOME");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::SetEnv(u"TAVRIX_REGISTRY", c.registry);
        testsupport::SetEnv(u"XDG_CONFIG_HOME", c.xdg);
        testsupport::SetEnv(u"HOME", c.home);
        EXPECT_EQ(From(RegistryRoot::CurrentUser), c.user);
        // Without TAVRIX_REGISTRY the machine root does not come from the test's own files. Its
        // absence can be checked only where the system has no such file, so in these rows the
        // machine column is not compared.
        if (!c.registry || c.registry->empty()) {
            if (!machineFile) {
                EXPECT_EQ(From(RegistryRoot::LocalMachine), std::nullopt);
            }
        } else {
            EXPECT_EQ(From(RegistryRoot::LocalMachine), c.machine);
        }
    }
    testsupport::SetEnv(u"HOME", saveHome);
}

TEST_F(RegistryFileTest, EachOpenReadsTheFileAgain) {
    const std::u16string file = dir_.path() + u"registry.reg";
    // The file does not exist yet. Naming it first shows that a missing file reads as an empty
    // registry and that a file made later is picked up.
    testsupport::ApplyRegistryFixture(file);
    EXPECT_EQ(From(RegistryRoot::CurrentUser), std::nullopt);
    testsupport::WriteFileBytes(file, File(u"first"));
    EXPECT_EQ(From(RegistryRoot::CurrentUser), u"first");
    // The path and the environment stay the same, so only a fresh read can turn "first" into
    // "second". Keeping the parsed text between calls would break this test.
    testsupport::WriteFileBytes(file, File(u"second"));
    EXPECT_EQ(From(RegistryRoot::CurrentUser), u"second");
    // Removing the file must bring back the first state, with no key left over from the last read.
    std::filesystem::remove(std::filesystem::path(file));
    EXPECT_EQ(From(RegistryRoot::CurrentUser), std::nullopt);
}

TEST_F(RegistryFileTest, Utf8FileOnDisk) {
    const std::u16string file = dir_.path() + u"utf8.reg";
    // Takes the sample from the parser tests through a real file and RegistryKey. There is no byte
    // order mark, so the Cyrillic text comes out right only if the file is taken as UTF-8.
    testsupport::WriteFileBytes(file, Encode(kSample, Encoding::Utf8, false));
    testsupport::ApplyRegistryFixture(file);
    const auto key = RegistryKey::Open(RegistryRoot::CurrentUser, u"software\\kelvaro\\sample");
    ASSERT_TRUE(key.has_value());
    // The file spells this name with a capital letter, so the lookup also depends on Cyrillic case
    // folding.
    ExpectValue(key->Read(u"имя"), {u"Имя", Kind::Text, u"Весы"});
    ExpectValue(key->Read(u""), {u"", Kind::Text, u"по умолчанию"});
}
#endif

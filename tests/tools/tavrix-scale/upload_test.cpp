// tavrix-scale upload against the add-in: the same goods, uploaded once by the add-in through
// the host's interface and once by the tool from XML and from CSV files, must leave the very
// same PLU records in the simulator's store, byte for byte. Then refusals: a record the scale
// refuses, a record the goods code refuses, and a bad CSV line.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "platform/codepage.h"
#include "platform/unicode.h"
#include "tool_test_support.h"

namespace {

using tooltest::Outcome;
using tooltest::RunTool;

// All fields are text, since they are written to the files as they stand, odd spellings included.
// The samples fill them by position, so the order of the members matters.
struct Goods {
    std::string plu, name, description, code, price, shelfLife, weighed;
};

// Weighed and piece goods with Russian names, decimals in either notation, and texts that
// need quoting in XML and in CSV.
std::vector<Goods> SampleGoods() {
    // PLUs and codes are each unique in the whole list, so no record overwrites another whichever
    // of the two is the key.
    std::vector<Goods> goods = {
        {"1", "Сыр «Российский»", "Состав: молоко; соль", "2001", "512,5", "720", "true"},
        {"2", "Хлеб \"Бородинский\"", "", "2002", "45.90", "48", "false"},
        {"17", "Колбаса & сосиски", "<вес>", "17", "389", "240", "TRUE"},
        {"40", "Apples", "fresh, red", "77", "0.333", "0", "1"},
    };
    // Thirty more make 34 goods, enough for several packages of 7 with a remainder.
    for (int i = 100; i < 130; ++i) {
        const std::string n = std::to_string(i);
        goods.push_back(
            {n, "Товар " + n, "Описание " + n, n, n + ".5", "24", i % 2 ? "false" : "true"});
    }
    return goods;
}

std::string XmlEscaped(const std::string& text) {
    std::string out;
    // One pass over the input never looks at its own output, so the & of an added entity is not
    // escaped again. Bytes of multi-byte UTF-8 characters are all above 0x7F and fall through to
    // the default unchanged.
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::u16string XmlTable(const std::vector<Goods>& goods) {
    std::vector<std::u16string> records;
    for (const Goods& g : goods) {
        auto u = [](const std::string& t) { return platform::FromUtf8(XmlEscaped(t)); };
        records.push_back(goodstable::Record(u(g.plu), u(g.name), u(g.description), u(g.code),
                                             u(g.price), u(g.shelfLife), u(g.weighed)));
    }
    return goodstable::Table(records);
}

std::string CsvField(const std::string& text, char separator) {
    // Quotes are added only where needed: 512,5 stays bare in a semicolon file but is quoted in a
    // comma file. Inside quotes each quote is doubled, so a "b" becomes "a ""b""".
    if (text.find_first_of(std::string("\"\r\n") + separator) == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The header names the attributes in an order of its own: they go by name.
std::string Csv(const std::vector<Goods>& goods, char separator) {
    // The separator has to be a string here: adding a char to a literal such as "Name" would move
    // the pointer instead of joining text.
    std::string s(1, separator);
    std::string text = "Name" + s + "PLU" + s + "Code" + s + "Price" + s + "Description" + s +
                       "IsWeightGoods" + s + "ShelfLife\r\n";
    for (const Goods& g : goods) {
        text += CsvField(g.name, separator) + s + g.plu + s + g.code + s +
                CsvField(g.price, separator) + s + CsvField(g.description, separator) + s +
                g.weighed + s + g.shelfLife + "\r\n";
    }
    return text;
}

// Ordered by key, so two stores compare equal whatever order their records arrived in. Records
// with the same key would collapse into one, which is why the tests check sizes too.
std::map<uint32_t, std::string> PluTableOf(scalesim::Simulator& sim) {
    std::map<uint32_t, std::string> table;
    const tooltest::Json dump = tooltest::DumpOf(sim);
    for (const tooltest::Json& record : dump["plu"].Items()) {
        table[static_cast<uint32_t>(record["key"].AsInt())] = record["hex"].AsString();
    }
    return table;
}

// The add-in's upload goes to the base fixture's scale and gives the reference; the tool's uploads
// go to simulators the tests start themselves. settingsFile is built from dir and must stay
// declared after it.
class ToolUpload : public e2e::EndToEnd {
  protected:
    // The add-in's records for the goods, with the driver's settings of StartDriver and
    // `extra` ones on top; `settingsFile` gets the same settings for the tool.
    std::map<uint32_t, std::string> AddinRecords(const std::vector<Goods>& goods,
                                                 const std::map<std::string, int>& extra) {
        StartScale(e2e::Link::Tcp);
        StartDriver(e2e::Link::Tcp);
        // These values only go into the tool's file; the driver is given just the extra ones. A
        // change to the settings in StartDriver must therefore be repeated here, or the two sides
        // would encode the same goods differently.
        std::map<std::string, int> settings = {{"FPriceDelim", 2},  {"PrefixWeight", 21},
                                               {"PrefixPiece", 20}, {"NEtiket", 1},
                                               {"NBarcode", 2},     {"PLUArticleSelect", 0}};
        for (const auto& [name, value] : extra) {
            // An extra value replaces the one above in the file and is set in the driver as well,
            // which keeps both sides alike.
            settings[name] = value;
            Set(platform::FromUtf8(name), e2e::Value::Int32(value));
        }
        std::string lines = "# the driver's settings\r\n";
        for (const auto& [name, value] : settings)
            lines += name + "=" + std::to_string(value) + "\r\n";
        testsupport::WriteFileBytes(platform::FromUtf8(settingsFile), lines);
        EXPECT_TRUE(OpenSession());
        EXPECT_TRUE(Upload(XmlTable(goods), u"LAST"));
        return PluTable();
    }

    testsupport::TempDir dir;
    const std::string settingsFile = tooltest::PathIn(dir, "settings.txt");
};

TEST_F(ToolUpload, TheAddInsRecordsFromXmlAndFromCsv) {
    const std::vector<Goods> goods = SampleGoods();
    struct Settings {
        const char* how;
        std::map<std::string, int> extra;
    };
    // The second variant changes four of the six settings, so a tool that ignored the settings
    // file could not match both variants.
    const Settings variants[] = {
        {"keyed by PLU", {}},
        {"keyed by code, three price decimals, other label and barcode",
         {{"PLUArticleSelect", 1}, {"FPriceDelim", 3}, {"NEtiket", 4}, {"NBarcode", 7}}},
    };
    for (const Settings& v : variants) {
        SCOPED_TRACE(v.how);
        const std::map<uint32_t, std::string> expected = AddinRecords(goods, v.extra);
        // A shortfall would mean that goods were lost or shared a key, and the comparisons below
        // would then prove less than they seem to.
        ASSERT_EQ(expected.size(), goods.size());

        struct File {
            const char* name;
            std::string bytes;
            const char* format;
            const char* encoding;
        };
        // The last two columns are what the tool must report by itself, as the command line names
        // neither format nor encoding. The tab-separated file ends in .txt and still has to be
        // taken as CSV.
        const File files[] = {
            {"goods.xml", platform::ToUtf8(XmlTable(goods)), "xml", "UTF-8"},
            {"goods.csv", Csv(goods, ';'), "csv", "UTF-8"},
            {"bom-comma.csv", "\xEF\xBB\xBF" + Csv(goods, ','), "csv", "UTF-8"},
            {"ansi.csv", platform::ToAnsi(platform::FromUtf8(Csv(goods, ';'))), "csv",
             "Windows-1251"},
            {"ansi.txt", platform::ToAnsi(platform::FromUtf8(Csv(goods, '\t'))), "csv",
             "Windows-1251"},
        };
        for (const File& f : files) {
            SCOPED_TRACE(f.name);
            const std::string path = tooltest::PathIn(dir, f.name);
            testsupport::WriteFileBytes(platform::FromUtf8(path), f.bytes);
            // A new scale for each file, so that records left by the file before cannot hide a
            // failed upload.
            auto scale = tooltest::StartScale({"--serial", "off"});
            const Outcome o = RunTool(dir, {"upload", tooltest::HostOf(*scale), path, "--settings",
                                            settingsFile, "--package", "7", "--json"});
            EXPECT_EQ(o.status, 0) << o.err;
            const tooltest::Json r = tooltest::Document(o)["result"];
            EXPECT_EQ(r["format"].AsString(), f.format);
            EXPECT_EQ(r["encoding"].AsString(), f.encoding);
            EXPECT_EQ(r["sent"].AsInt(), static_cast<int64_t>(goods.size()));
            EXPECT_TRUE(r["refused"].Items().empty());
            EXPECT_EQ(PluTableOf(*scale), expected);
            // A progress line for every package of 7, and one at the end.
            size_t lines = 0;
            for (const char c : o.err) lines += c == '\n';
            // The division rounds up: 34 goods make four packages of 7 and one of 6, hence five
            // lines.
            EXPECT_EQ(lines, goods.size() / 7 + (goods.size() % 7 ? 1 : 0)) << o.err;
        }
    }
}

TEST_F(ToolUpload, RefusedRecordsAndBadLines) {
    std::vector<Goods> goods = SampleGoods();
    // Keeps the four hand-written goods and the first two generated ones, PLU 100 and 101. The
    // third is PLU 17, the number the refusal below has to name.
    goods.resize(6);
    testsupport::TempDir work;
    const std::string xml = tooltest::PathIn(work, "goods.xml");
    testsupport::WriteFileBytes(platform::FromUtf8(xml), platform::ToUtf8(XmlTable(goods)));

    // The scale refuses the third record it receives.
    {
        auto scale = tooltest::StartScale({"--serial", "off", "--bad-dfile", "3"});
        const Outcome stop = RunTool(work, {"upload", tooltest::HostOf(*scale), xml, "--json"});
        EXPECT_EQ(stop.status, 1);
        const tooltest::Json doc = tooltest::Document(stop);
        const tooltest::Json& r = doc["result"];
        // Records count from 1: the first two are stored, the third is refused, and the three
        // after it are not sent.
        EXPECT_EQ(r["sent"].AsInt(), 2);
        ASSERT_EQ(r["refused"].Items().size(), 1u);
        EXPECT_EQ(r["refused"][0]["record"].AsInt(), 3);
        EXPECT_EQ(r["refused"][0]["plu"].AsInt(), 17);
        EXPECT_NE(r["refused"][0]["reason"].AsString().find("ERROR_"), std::string::npos)
            << r["refused"][0]["reason"].AsString();
        EXPECT_EQ(r["stopped_at_record"].AsInt(), 3);
        EXPECT_EQ(PluTableOf(*scale).size(), 2u);
        EXPECT_NE(stop.err.find("tavrix-scale upload: 1 refused, the first at record 3: "),
                  std::string::npos)
            << stop.err;

        // The same simulator is used again, and the refusal of its third record is already behind
        // it, so all six are now accepted. The two stored earlier are written again under their
        // own keys, which gives 6 records and not 8.
        const Outcome on = RunTool(work, {"upload", tooltest::HostOf(*scale), xml, "--keep-going"});
        EXPECT_EQ(on.status, 0) << on.err;
        EXPECT_EQ(PluTableOf(*scale).size(), 6u);
    }

    // A CSV line with too few fields, and a record the goods code refuses.
    std::string csv = Csv(goods, ';');
    const size_t third = [&] {
        size_t at = 0;
        for (int line = 0; line < 3; ++line) at = csv.find('\n', at) + 1;
        return at;
    }();
    csv.insert(third, "99;broken line\r\n");  // line 4
    std::string badBoolean = Csv({{"55", "Bad", "", "55", "1", "1", "maybe"}}, ';');
    csv += badBoolean.substr(badBoolean.find('\n') + 1);  // the last line, 9
    const std::string path = tooltest::PathIn(work, "goods.csv");
    testsupport::WriteFileBytes(platform::FromUtf8(path), csv);

    auto scale = tooltest::StartScale({"--serial", "off"});
    const Outcome stop = RunTool(work, {"upload", tooltest::HostOf(*scale), path});
    EXPECT_EQ(stop.status, 1);
    EXPECT_NE(stop.out.find("refused: line 4: 2 fields where the header has 7\n"),
              std::string::npos)
        << stop.out;
    EXPECT_NE(stop.out.find("stopped at line 4; nothing after it was sent"), std::string::npos)
        << stop.out;
    // Only the records of lines 2 and 3.
    EXPECT_EQ(PluTableOf(*scale).size(), 2u);

    const Outcome all =
        RunTool(work, {"upload", tooltest::HostOf(*scale), path, "--keep-going", "--json"});
    // Going on does not turn refusals into success: the rest is sent, but the status is still 1.
    EXPECT_EQ(all.status, 1);
    const tooltest::Json r = tooltest::Document(all)["result"];
    // Two goods before the broken line and four after it. The two from the run above are replaced,
    // so the store ends with 6.
    EXPECT_EQ(r["sent"].AsInt(), 6);
    ASSERT_EQ(r["refused"].Items().size(), 2u);
    EXPECT_EQ(r["refused"][0]["line"].AsInt(), 4);
    EXPECT_EQ(r["refused"][1]["line"].AsInt(), 9);
    EXPECT_EQ(r["refused"][1]["plu"].AsInt(), 55);
    // The goods code's own text, as the add-in reports it.
    EXPECT_EQ(r["refused"][1]["reason"].AsString(), "'maybe' is not a valid boolean value");
    EXPECT_TRUE(r["stopped_at_line"].IsNull());
    EXPECT_EQ(PluTableOf(*scale).size(), 6u);

    // A settings file that names no setting of the add-in's is refused before anything is sent.
    const std::string bad = tooltest::PathIn(work, "bad-settings.txt");
    testsupport::WriteFileBytes(platform::FromUtf8(bad), "PrefixWeight=21\nSpeed=fast\n");
    const Outcome refused = RunTool(work, {"upload", "127.0.0.1:1", path, "--settings", bad});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("bad-settings.txt, line 2: unknown setting 'Speed'"),
              std::string::npos)
        << refused.err;
}

}  // namespace

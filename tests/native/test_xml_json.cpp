// XML and JSON to Ruby values: the natives through FFI::Misc, and the XML event parser's
// callbacks and error texts driven directly.
#include "test_ffi_vm.h"

#include <string>
#include <vector>

#include "natives/xml_json.h"

class XmlJson : public FfiHubVm {
protected:
    void SetUp() override
    {
        FfiHubVm::SetUp();
        eval("$m = FFI::Misc.new");
    }
};

TEST_F(XmlJson, JsonValuesFollowTheConversionTable)
{
    expect_table({
        {"$m.parse_json('{\"a\": [1, 2.5, true, null, \"s\"]}')", "{\"a\"=>[1, 2.5, true, nil, \"s\"]}"},
        {"$m.parse_json('3.0')", "3"},
        {"$m.parse_json('-0.0')", "0"},
        {"$m.parse_json('1e3')", "1000"},
        {"$m.parse_json('[1] trailing')", "[1]"},
        {"$m.parse_json('{')", "nil"},
        {"$m.parse_json('')", "nil"},
        {"$m.parse_json('\"caf\\\\u00e9\"') == \"caf\\u00e9\"", "true"},
        // 64-bit ids survive: read from their digits, not from a double.
        {"$m.parse_json('[9007199254740993, -9223372036854775808, 9223372036854775807]')",
         "[9007199254740993, -9223372036854775808, 9223372036854775807]"},
        // Beyond 64 bits an integer becomes a Float.
        {"$m.parse_json('[18446744073709551616]')[0].class", "Float"},
        // Numbers inside strings and keys do not disturb the order numbers are read in.
        {"$m.parse_json('{\"1\": \"-2 3\", \"x\": [4, \"5\\\\\"6\", 7]}')", "{\"1\"=>\"-2 3\", \"x\"=>[4, \"5\\\"6\", 7]}"},
        // A repeated key keeps its first position and takes the last value.
        {"$m.parse_json('{\"a\": 1, \"b\": 2, \"a\": 3}').to_a", "[[\"a\", 3], [\"b\", 2]]"},
        {"$m.parse_json_file('missing.json')", "nil"},
    });
}

// A number is an Integer when its exact value is integral and fits 64 bits, whatever its
// spelling; otherwise the nearest Float. Both edges of the range, read from their digits (the
// nearest double of -2^63 - 1 is -2^63, which once passed for an exact Integer).
TEST_F(XmlJson, JsonNumbersAtThe64BitEdgesFollowTheirExactValue)
{
    const std::pair<const char *, const char *> cases[] = {
        {"9223372036854775807", "[Integer, 9223372036854775807]"},
        {"9223372036854775808", "[Float, 9.223372036854776e+18]"},
        {"-9223372036854775808", "[Integer, -9223372036854775808]"},
        {"-9223372036854775809", "[Float, -9.223372036854776e+18]"},
        {"-9223372036854775810", "[Float, -9.223372036854776e+18]"},
        {"-18446744073709551616", "[Float, -1.8446744073709552e+19]"},
        {"9223372036854775807.0", "[Integer, 9223372036854775807]"},
        {"-9223372036854775808.0", "[Integer, -9223372036854775808]"},
        {"-9223372036854775808.5", "[Float, -9.223372036854776e+18]"},
        {"9.223372036854775807e18", "[Integer, 9223372036854775807]"},
        {"9.223372036854775808E+18", "[Float, 9.223372036854776e+18]"},
        {"-92233720368547758080e-1", "[Integer, -9223372036854775808]"},
        {"1234567890123456789000000e-6", "[Integer, 1234567890123456789]"},
        {"1e18", "[Integer, 1000000000000000000]"},
        {"1e19", "[Float, 1.0e+19]"},
        {"2.50e1", "[Integer, 25]"},
        {"100e-2", "[Integer, 1]"},
        {"0.000", "[Integer, 0]"},
        {"-0", "[Integer, 0]"},
        {"0e400", "[Integer, 0]"},
        {"2.5", "[Float, 2.5]"},
        {"1e-2", "[Float, 0.01]"},
        {"0.1e1", "[Integer, 1]"},
        {"1e400", "[Float, Infinity]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(eval(std::string("v = $m.parse_json('[") + c.first + "]')[0]; [v.class, v]"), c.second) << c.first;
}

// Strings are decoded whole: an escaped NUL stays inside its String or key, so keys that differ
// after it stay apart; malformed escapes fail the document.
TEST_F(XmlJson, JsonStringsAndKeysKeepEscapedNuls)
{
    expect_table({
        {R"($m.parse_json('["a\u0000b", {"k\u0000x": 1, "k\u0000y": 2}]') == ["a\0b", {"k\0x" => 1, "k\0y" => 2}])",
         "true"},
        {R"($m.parse_json('"\u0000"').bytes)", "[0]"},
        {R"($m.parse_json('{"\u0000": "\u0000\u0000"}').to_a.flatten.map(&:size))", "[1, 2]"},
        // Every escape, a surrogate pair, and raw UTF-8 beside them.
        {R"($m.parse_json('"\"\\\/\b\f\n\r\t"') == "\"\\/\b\f\n\r\t")", "true"},
        {R"($m.parse_json('"\ud83d\ude00 \u00e9 é"').bytes)", "[240, 159, 152, 128, 32, 195, 169, 32, 195, 169]"},
        // Strings among numbers and nesting still pair with the right values.
        {R"($m.parse_json('[{"a": [1, "x\u0000"], "b": {"c": "2"}}, "3", 4]'))",
         R"([{"a"=>[1, "x\u0000"], "b"=>{"c"=>"2"}}, "3", 4])"},
        {R"($m.parse_json('["\uZZZZ"]'))", "nil"},
        {R"($m.parse_json('["\u12"]'))", "nil"},
        {R"($m.parse_json('["\udc00"]'))", "nil"},
        {R"($m.parse_json('["\ud800x"]'))", "nil"},
    });
}

// JSON has no raw NUL byte: the text ends at the first one, for a String as for a file.
TEST_F(XmlJson, JsonTextWithARawNulAnswersAsItsFileDoes)
{
    const std::pair<std::string, std::string> cases[] = {
        {std::string("[\"a\0b\"]", 7), "nil"},
        {std::string("{\"k\0\": 1}", 9), "nil"},
        {std::string("\0[1]", 4), "nil"},
        {std::string("[1]\0junk", 8), "[1]"},
    };
    for (const auto &c : cases) {
        write("raw.json", c.first);
        EXPECT_EQ(eval("$m.parse_json(File.open('" + path("raw.json") + "', 'rb') { |f| f.read })"), c.second);
        EXPECT_EQ(eval("$m.parse_json_file('raw.json')"), c.second);
    }
    EXPECT_EQ(eval("$m.parse_json(\"[1, \\0 2]\")"), "nil");
}

TEST_F(XmlJson, JsonNestingBeyondTheLimitFailsWithoutACrash)
{
    EXPECT_EQ(eval("v = $m.parse_json('[' * 999 + ']' * 999); d = 0; (v = v[0]; d += 1) while v.is_a?(Array) && !v.empty?; d"),
              "998");
    EXPECT_EQ(eval("$m.parse_json('[' * 100_000 + ']' * 100_000)"), "nil");
    EXPECT_EQ(eval("$m.parse_json('{\"a\":' * 5000 + '1' + '}' * 5000)"), "nil");
}

TEST_F(XmlJson, JsonFileIsReadThroughTheGameFolder)
{
    write("data/level.json", "{\"name\": \"one\", \"tiles\": [[0, 1], [1, 0]]}");
    EXPECT_EQ(eval("$m.parse_json_file('data/level.json')"), "{\"name\"=>\"one\", \"tiles\"=>[[0, 1], [1, 0]]}");
}

TEST_F(XmlJson, XmlTreesFollowTheShapeTable)
{
    expect_table({
        {"$m.parse_xml('<a x=\"1\">hi</a>', true)",
         "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"a\", :children=>[{:type=>:content, "
         ":data=>\"hi\"}], :attributes=>{\"x\"=>\"1\"}}]}"},
        // Stripping drops whitespace between tags; without it the run is kept.
        {"$m.parse_xml('<a> <b/></a>', true)[:children][0][:children]",
         "[{:type=>:element, :name=>\"b\", :children=>[]}]"},
        {"$m.parse_xml('<a> <b/></a>', false)[:children][0][:children]",
         "[{:type=>:content, :data=>\" \"}, {:type=>:element, :name=>\"b\", :children=>[]}]"},
        // An empty attribute value is not recorded.
        {"$m.parse_xml('<a x=\"\" y=\"2\"/>', true)[:children][0][:attributes]", "{\"y\"=>\"2\"}"},
        {"$m.parse_xml('<a x=\"\"/>', true)[:children][0].key?(:attributes)", "false"},
        // Comments do not end a text run; CDATA is text; references are replaced.
        {"$m.parse_xml('<a>one<!-- c -->two<![CDATA[<3]]>&amp;&#65;</a>', true)[:children][0][:children]",
         "[{:type=>:content, :data=>\"onetwo<3&A\"}]"},
        // Processing instructions outside and inside the root; an empty one makes no node.
        {"$m.parse_xml('<?xml version=\"1.0\"?><?style a?><r><?empty?><?p d e?></r>', true)[:children]",
         "[{:type=>:pi, :name=>\"style\", :data=>\"a\"}, {:type=>:element, :name=>\"r\", :children=>[{:type=>:pi, "
         ":name=>\"p\", :data=>\"d e\"}]}]"},
        {"$m.parse_xml('<a>', true)", "nil"},
        {"$m.parse_xml('<a></b>', true)", "nil"},
        {"$m.parse_xml('', true)", "nil"},
        {"$m.parse_xml('<a/>junk', true)", "nil"},
        {"$m.parse_xml_file('missing.xml', true)", "nil"},
    });
}

// A repeated attribute keeps its last value, stands where its name first stood, and leaves the
// rest of the document as it was; markup that only looks like a tag (in CDATA, comments,
// declarations) is left as it is.
TEST_F(XmlJson, RepeatedAttributesKeepTheLastValue)
{
    std::string many;  // 53 values of one name, then another name: beyond any stock of stand-in names
    for (int i = 1; i <= 53; i++) many += " k=\"" + std::to_string(i) + "\"";
    expect_table({
        {R"($m.parse_xml('<a x="1" x="2"/>', true)[:children][0][:attributes])", R"({"x"=>"2"})"},
        {R"($m.parse_xml('<a x="1" y="3" x="2" x="4"/>', true)[:children][0][:attributes])", R"({"x"=>"4", "y"=>"3"})"},
        // An empty last value wins like any other: an empty value records nothing.
        {R"($m.parse_xml('<a x="1" x=""/>', true)[:children][0].key?(:attributes))", "false"},
        {R"($m.parse_xml('<a y="0" x="1" x=""/>', true)[:children][0][:attributes])", R"({"y"=>"0"})"},
        {R"($m.parse_xml('<a x="" x="1"/>', true)[:children][0][:attributes])", R"({"x"=>"1"})"},
        // Short names, all of one length, and a name in UTF-8.
        {R"($m.parse_xml("<a a='1' b='2' c='5' a='3'/>", true)[:children][0][:attributes])",
         R"({"a"=>"3", "b"=>"2", "c"=>"5"})"},
        {R"($m.parse_xml('<a é="1" é="2">t</a>', true)[:children][0][:attributes] == {"é" => "2"})", "true"},
        {"$m.parse_xml('<a" + many + " z=\"0\"/>', true)[:children][0][:attributes]", R"({"k"=>"53", "z"=>"0"})"},
        {R"($m.parse_xml('<r><b k="1" k="2"><c k="3" k="4"/></b></r>', true)[:children][0][:children][0].then { |b| [b[:attributes], b[:children][0][:attributes]] })",
         R"([{"k"=>"2"}, {"k"=>"4"}])"},
        {R"($m.parse_xml('<r><![CDATA[<b x="1" x="2">]]><!-- <c y="1" y="2"> --><?p <d z="1" z="2">?></r>', true)[:children][0][:children])",
         R"([{:type=>:content, :data=>"<b x=\"1\" x=\"2\">"}, {:type=>:pi, :name=>"p", :data=>"<d z=\"1\" z=\"2\">"}])"},
        // The DTD's defaults stay beside the repeats, whatever their names.
        {R"($m.parse_xml('<!DOCTYPE r [<!ATTLIST r z CDATA "d"> <!-- > -->]><r x="1" x="2"/>', true)[:children][0][:attributes])",
         R"({"x"=>"2", "z"=>"d"})"},
        {R"($m.parse_xml('<!DOCTYPE r [<!ATTLIST r a CDATA "dflt">]><r x="1" x="2"/>', true)[:children][0][:attributes])",
         R"({"x"=>"2", "a"=>"dflt"})"},
        {R"($m.parse_xml('<!DOCTYPE r [<!ATTLIST r x CDATA "dflt">]><r x="1" x="2"/>', true)[:children][0][:attributes])",
         R"({"x"=>"2"})"},
        // Still refused: a repeated name in a malformed tag, and attributes not apart.
        {R"($m.parse_xml('<a x="1" x="2"', true))", "nil"},
        {R"($m.parse_xml('<a x="1"x="2"/>', true))", "nil"},
    });
}

// Documents in UTF-16 (with and without a byte order mark, a value beyond the 16-bit range among
// them) and in ISO-8859-1 repeat names as UTF-8 ones do; the keys are UTF-8 whatever the
// document's encoding.
TEST_F(XmlJson, RepeatedAttributesInOtherEncodings)
{
    const std::string fixtures = std::string(LOOM_TESTS_DIR) + "/native/fixtures/xml/";
    for (const char *name : {"repeat_utf16le_bom.xml", "repeat_utf16be.xml", "repeat_latin1.xml"})
        write(name, test_read_file(fixtures + name));
    expect_table({
        {"r = $m.parse_xml_file('repeat_utf16le_bom.xml', true)[:children][0]; [r[:attributes], r[:children][0][:name], "
         "r[:children][0][:attributes]] == [{'x' => '3', 'y' => '2'}, 'é', {'k' => 'b'}]",
         "true"},
        {"$m.parse_xml_file('repeat_utf16be.xml', true)[:children][0][:attributes] == {'x' => '2', 'ж' => 'b'}",
         "true"},
        {"$m.parse_xml_file('repeat_latin1.xml', true)[:children][0][:attributes] == {'é' => '2', 'ü' => '3', 'v' => 'ÿ'}",
         "true"},
    });
}

TEST_F(XmlJson, XmlFileIsStrippedOnlyWhenAsked)
{
    write("data/map.xml", "<map w=\"2\">\n  <tile id=\"7\"/>\n</map>\n");
    EXPECT_EQ(eval("$m.parse_xml_file('data/map.xml', true)[:children][0][:children].map { |c| c[:name] }"), "[\"tile\"]");
    EXPECT_EQ(eval("$m.parse_xml_file('data/map.xml', false)[:children][0][:children].size"), "3");
}

TEST_F(XmlJson, HostileXmlIsRefusedWithBoundedWork)
{
    // Entity expansion bombs never expand: a document declaring entities is refused.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    for (int i = 1; i <= 9; i++) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; j++) laughs += "&lol" + std::string(i == 1 ? "" : std::to_string(i - 1)) + ";";
        laughs += "\">";
    }
    laughs += "]><lolz>&lol9;</lolz>";
    write("bomb.xml", laughs);
    EXPECT_EQ(eval("$m.parse_xml_file('bomb.xml', true)"), "nil");
    // Nesting deep enough to fill the name stack fails instead of growing without bound.
    EXPECT_EQ(eval("$m.parse_xml('<a>' * 100_000 + '</a>' * 100_000, true)"), "nil");
    EXPECT_EQ(eval("$m.parse_xml('<a>' * 1000 + '</a>' * 1000, true).nil?"), "false");
    EXPECT_EQ(eval("$m.parse_xml(\"<a>\\xff\\xfe</a>\", true)"), "nil");
}

// ---- the event parser --------------------------------------------------------------------

struct xml_event_log {
    std::vector<std::string> events;
    int cancel_at = -1;
};

// Logs "kind", "kind data" or "kind name=data".
static int xml_log_event(xml_handler *h, const char *kind, bool with_data, bool with_name)
{
    xml_event_log *log = (xml_event_log *)h->user;
    std::string e = kind;
    if (with_name) e += " " + std::string(h->name, h->name_len) + "=";
    else if (with_data) e += " ";
    if (with_data) e += std::string(h->data, h->data_len);
    log->events.push_back(e);
    return (int)log->events.size() - 1 == log->cancel_at ? 0 : 1;
}

static int log_begin(xml_handler *h) { return xml_log_event(h, "begin", false, false); }
static void log_end(xml_handler *h) { xml_log_event(h, "end", false, false); }
static int log_start(xml_handler *h) { return xml_log_event(h, "start", true, false); }
static int log_content(xml_handler *h) { return xml_log_event(h, "content", true, false); }
static int log_attribute(xml_handler *h) { return xml_log_event(h, "attr", true, true); }
static int log_element_end(xml_handler *h) { return xml_log_event(h, "close", false, false); }
static int log_pi(xml_handler *h) { return xml_log_event(h, "pi", true, true); }

static xml_handler xml_logging_handler(xml_event_log *log)
{
    xml_handler h = {};
    h.user = log;
    h.begin = log_begin;
    h.end = log_end;
    h.element_start = log_start;
    h.content = log_content;
    h.attribute = log_attribute;
    h.element_end = log_element_end;
    h.processing_instruction = log_pi;
    return h;
}

TEST(XmlEvents, CallbacksArriveInDocumentOrder)
{
    xml_event_log log;
    xml_handler h = xml_logging_handler(&log);
    std::string doc = "<a k=\"v\">x<b/>y<?t c?></a>";
    EXPECT_EQ(parse_xml(doc.data(), doc.size(), &h), 1);
    EXPECT_EQ(h.status, 1);
    EXPECT_EQ(h.error, nullptr);
    std::vector<std::string> expected = {"begin", "start a", "attr k=v", "content x", "start b", "close",
                                         "content y", "pi t=c", "close", "end"};
    EXPECT_EQ(log.events, expected);
}

// Each name arrives once, with its last value, where it first stood; positions are the
// document's own.
TEST(XmlEvents, RepeatedAttributesArriveOnceWithTheirLastValue)
{
    xml_event_log log;
    xml_handler h = xml_logging_handler(&log);
    std::string doc = "<a x=\"1\" y=\"0\" x=\"2\">\n<b/><</a>";
    EXPECT_EQ(parse_xml(doc.data(), doc.size(), &h), 0);
    std::vector<std::string> expected = {"begin", "start a", "attr x=2", "attr y=0", "content \n", "start b", "close", "end"};
    EXPECT_EQ(log.events, expected);
    // The failure is placed in the document as given.
    EXPECT_STREQ(h.error, "Syntax error (unexpected byte)");
    EXPECT_EQ(h.line, 2u);
    EXPECT_EQ(h.byte_in_line, 4u);
}

TEST(XmlEvents, FailuresSetTheStatusAndTheErrorText)
{
    struct failure_case {
        std::string doc;
        int cancel_at;
        const char *error;
    };
    std::vector<failure_case> cases = {
        {"<a>", -1, "XML document is incomplete or malformed"},
        {"", -1, "XML document is incomplete or malformed"},
        {"<a></b>", -1, "Close tag does not match open tag (<a> .. </b>)"},
        {"<a>&nope;</a>", -1, "Invalid character or entity reference (&nope;)"},
        {"<a><<</a>", -1, "Syntax error (unexpected byte)"},
        {"<a>x</a>", 0, "Cancelled"},
        {"<a>x</a>", 2, "Cancelled"},
        {std::string(9000, 'n').insert(0, "<") + "/>", -1,
         "Stack overflow (too deeply nested tags or too long element/attribute name)"},
    };
    for (const failure_case &c : cases) {
        xml_event_log log;
        log.cancel_at = c.cancel_at;
        xml_handler h = xml_logging_handler(&log);
        EXPECT_EQ(parse_xml(c.doc.data(), c.doc.size(), &h), 0) << c.doc.substr(0, 40);
        EXPECT_EQ(h.status, -1) << c.doc.substr(0, 40);
        ASSERT_NE(h.error, nullptr) << c.doc.substr(0, 40);
        EXPECT_STREQ(h.error, c.error) << c.doc.substr(0, 40);
        ASSERT_FALSE(log.events.empty());
        EXPECT_EQ(log.events.back(), "end") << c.doc.substr(0, 40);
    }
    EXPECT_EQ(parse_xml("<a/>", 4, nullptr), 0);
}

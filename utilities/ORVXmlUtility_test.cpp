/*
 * Checks the XML helpers against small files written for each test. Every test gets its own
 * temporary folder, writes markup there, calls the static lookups by path or the instance methods
 * on nodes, and compares the text, nodes or file contents that come back. A shared sidecar text
 * serves the lookup tests; the others build their own markup to reach nesting, damaged input,
 * removal and indentation.
 */
#include "utilities/ORVXmlUtility.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Owns one temporary folder per test. Files made with write() live in it and vanish with it in
// TearDown.
class ORVXmlUtilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the
    // pattern then holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "xml-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (folder_ / name).string();
    // The temporary stream is destroyed at the end of the statement, which closes the file before
    // its path is handed to a parser. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Returns the raw bytes, so a test can tell a rewritten file from one left alone.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder_;
};

// The two LtcChange rows begin alike and differ later, so a descriptor is needed to reach the
// second. The start_tc attribute of the root shares its name with an element, and the two name
// elements show which of several equals a lookup takes.
const char* kSidecar = R"(<?xml version="1.0" encoding="UTF-8"?>
<NonRealTimeMeta start_tc="root only">
  <!-- written by the camera -->
  <start_tc>01:00:00:00</start_tc>
  <LtcChangeTable tcFps="25">
    <LtcChange frameCount="0" value="00000001" status="decrement"/>
    <LtcChange frameCount="250" value="00100001" status="increment"/>
  </LtcChangeTable>
  <TimeCode startTc="10:00:00:00" rate="25"/>
  <Clip><name>A001</name><name>A002</name></Clip>
</NonRealTimeMeta>
)";

TEST_F(ORVXmlUtilityTest, TextScanFindsInnerTextAndDescribedNodes) {
  const std::string path = write("sidecar.xml", kSidecar);
  struct Case {
    const char* tag;
    std::optional<std::string> descriptor;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"<start_tc>", std::nullopt, "01:00:00:00"},
      // Without the closing ">" both tags keep their ">".
      {"<start_tc", std::nullopt, ">01:00:00:00>"},
      {"<LtcChange frameCount=", std::string("status=\"increment\""),
       "<LtcChange frameCount=\"250\" value=\"00100001\" status=\"increment\"/>"},
      {"<LtcChange frameCount=", std::string("status=\"missing\""), std::nullopt},
      // The root element is never tested.
      {"<NonRealTimeMeta", std::nullopt, std::nullopt},
      {"<!-- written", std::nullopt, " by the camera -->"},
      {"<!-- written", std::string("camera"), "<!-- written by the camera -->"},
      {"<absent>", std::nullopt, std::nullopt},
  };
  // Without a descriptor the tags are cut from the result; with one the whole node is expected, as
  // the two "<!-- written" cases show for the same comment.
  for (const auto& c : cases) {
    EXPECT_EQ(ORVXmlUtility::findXmlTagInfo(c.tag, path, c.descriptor), c.result) << c.tag;
  }
  // The form without a descriptor argument must agree with passing nullopt.
  EXPECT_EQ(ORVXmlUtility::findXmlTagInfo("<start_tc>", path), "01:00:00:00");

  // The descriptor makes the lookup return the complete TimeCode element, which still holds both
  // attributes to be read from it. One descriptor stops before the quote and the other includes
  // it; both give the value.
  const auto timeCode = ORVXmlUtility::findXmlTagInfo("<TimeCode", path, std::string("startTc="));
  EXPECT_EQ(ORVXmlUtility::stripValueFromInfo(timeCode, "startTc="), "10:00:00:00");
  EXPECT_EQ(ORVXmlUtility::stripValueFromInfo(timeCode, "rate=\""), "25");
}

// A sidecar whose notes hold many "=" keeps its timecode, and a tag after
// text nested 250 deep is found with the node searches of the camera
// readers; the descriptor must lie inside the node that begins with the tag.
TEST_F(ORVXmlUtilityTest, TextScanOfEqualsSignsAndDeepNesting) {
  // The 300 equals signs stand before the wanted attribute, so a partial match on "=" must not
  // disturb the search for "startTc=".
  const std::string notes = write("notes.xml", "<?xml version=\"1.0\"?>\n<Clip><Note>" + std::string(300, '=') +
                                                   "</Note><TimeCode startTc=\"10:00:00:00\"/></Clip>");
  EXPECT_EQ(
      ORVXmlUtility::stripValueFromInfo(ORVXmlUtility::findXmlTagInfo("<TimeCode", notes, "startTc="), "startTc="),
      "10:00:00:00");

  // The opening <r> is three characters long, so the outermost <d> begins at index 3, where the
  // last expectation starts its substring.
  std::string deep = "<r>";
  for (int i = 0; i < 250; ++i) deep += "<d>";
  // The text of 1 MiB lies inside all 250 <d> elements. Serialising each of them separately would
  // write about 250 MiB, whereas findTagLine writes the tree once and compares ranges.
  deep += "<start_tc>01:00:00:00</start_tc>" + std::string(1u << 20, 'x');
  for (int i = 0; i < 250; ++i) deep += "</d>";
  deep += "<LtcChange frameCount=\"0\" status=\"decrement\"/><LtcChange frameCount=\"9\" status=\"increment\"/></r>";
  const std::string path = write("deep.xml", deep);
  EXPECT_EQ(ORVXmlUtility::findXmlTagInfo("<start_tc>", path), "01:00:00:00");
  // Both rows begin with the tag, but the first ends before the descriptor occurs, so it must be
  // passed over.
  EXPECT_EQ(ORVXmlUtility::findXmlTagInfo("<LtcChange frameCount=", path, std::string("status=\"increment\"")),
            "<LtcChange frameCount=\"9\" status=\"increment\"/>");
  // The descriptor "frameCount=" follows every <d>: none of them holds it.
  EXPECT_EQ(ORVXmlUtility::findXmlTagInfo("<d>", path, std::string("frameCount=")), std::nullopt);
  // The outermost <d> is the first that holds the timecode, all of it returned.
  EXPECT_EQ(ORVXmlUtility::findXmlTagInfo("<d>", path, std::string("01:00:00:00")),
            deep.substr(3, deep.find("<LtcChange") - 3));
}

// A value counts only between two quotes behind the descriptor. An unquoted value or a missing
// closing quote gives nullopt, whereas a="" gives an empty text, which is a value.
TEST_F(ORVXmlUtilityTest, StripValueNeedsDescriptorAndTwoQuotes) {
  struct Case {
    std::optional<std::string> info;
    const char* descriptor;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"<TimeCode startTc=\"01:00:00:00\"/>", "startTc=", "01:00:00:00"},
      {"<TimeCode startTc=\"01:00:00:00\"/>", "startTc=\"", "01:00:00:00"},
      {"<TimeCode startTc=\"01:00:00:00\"/>", "endTc=", std::nullopt},
      {"<TimeCode startTc=\"01:00", "startTc=", std::nullopt},
      {"<TimeCode startTc=01>", "startTc=", std::nullopt},
      {"a=\"\"", "a=", ""},
      {std::nullopt, "startTc=", std::nullopt},
  };
  for (const auto& c : cases) {
    // The fallback "nil" only labels a failure for the case without info.
    EXPECT_EQ(ORVXmlUtility::stripValueFromInfo(c.info, c.descriptor), c.value) << c.info.value_or("nil");
  }
}

TEST_F(ORVXmlUtilityTest, DamagedAndHostileFilesGiveNilOrRepairs) {
  // Repaired: the unclosed element is closed by the parser.
  const std::string repaired = write("repaired.xml", "<r><start_tc>01:00:00:00</start_tc><open>");
  // The value must be readable although neither <open> nor <r> is closed in the file.
  EXPECT_EQ(ORVXmlUtility::findXmlTagInfo("<start_tc>", repaired), "01:00:00:00");

  const std::string garbage = write("garbage.xml", "this is not markup \x01\x02\xff");
  const std::string empty = write("empty.xml", "");
  // An unparsable file, an empty one and a missing one must look the same to callers: null,
  // nullopt or an empty collection, according to the return type.
  for (const auto& path : {garbage, empty, (folder_ / "missing.xml").string()}) {
    EXPECT_EQ(ORVXmlUtility::xmlDocumentForXmlFile(path), nullptr) << path;
    EXPECT_EQ(ORVXmlUtility::findXmlTagInfo("<a>", path), std::nullopt) << path;
    // nodeWithName and nodesWithCompleteTagDescription take the parser's document without looking
    // at its error text, so they are checked apart from xmlDocumentForXmlFile.
    EXPECT_EQ(ORVXmlUtility::nodeWithName("a", path), nullptr) << path;
    EXPECT_TRUE(ORVXmlUtility::leafKeysAndValuesFromXmlFile(path).empty()) << path;
    EXPECT_TRUE(ORVXmlUtility::nodesWithCompleteTagDescription("<a", path).empty()) << path;
  }

  // External entities are never loaded: a file that declares entities is
  // refused as a whole.
  const std::string secret = write("secret.txt", "TOP-SECRET");
  // The entity names a file that really exists, so expanding it would put that file's text between
  // the brackets.
  const std::string hostile = write("hostile.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" +
                                                       secret + "\">]>\n<r><a>[&x;]</a></r>");
  EXPECT_EQ(ORVXmlUtility::findXmlTagInfo("<a>", hostile), std::nullopt);
  EXPECT_EQ(ORVXmlUtility::xmlDocumentForXmlFile(hostile), nullptr);
}

TEST_F(ORVXmlUtilityTest, NodeLookupsAndLeafValues) {
  const std::string path = write("sidecar.xml", kSidecar);
  // The search by name begins behind the root, so the root's own name finds nothing.
  EXPECT_EQ(ORVXmlUtility::nodeWithName("NonRealTimeMeta", path), nullptr);
  const auto found = ORVXmlUtility::nodeWithName("LtcChange", path);
  ASSERT_NE(found, nullptr);
  // The first row in document order has frameCount 0, the second 250.
  EXPECT_EQ(found->attributeForName("frameCount"), "0");

  // Ancestors are known while the document is held.
  const auto document = ORVXmlUtility::xmlDocumentForXmlFile(path);
  ASSERT_NE(document, nullptr);
  const auto table = ORVXmlUtility::childNodeWithName("LtcChangeTable", document->rootElement());
  ASSERT_NE(table, nullptr);
  const auto change = ORVXmlUtility::childNodeWithName("LtcChange", table);

  const auto utility = ORVXmlUtility::xmlUtility();
  const auto ancestors = utility->ancestorsForElement(change);
  // The three are LtcChangeTable, NonRealTimeMeta and the document node, nearest first.
  ASSERT_EQ(ancestors.size(), 3u);
  EXPECT_EQ(ancestors[0]->name(), "LtcChangeTable");
  EXPECT_EQ(ancestors[2]->kind(), platform::XmlNodeKind::Document);
  // Compares pointers: both walks must hand out the very same node, not an equal one.
  EXPECT_EQ(utility->nearestElementWithAttribute("tcFps", change), ancestors[0]);
  // The element itself is tested before its ancestors.
  EXPECT_EQ(utility->nearestElementWithAttribute("status", change), change);
  EXPECT_EQ(utility->nearestElementWithAttribute("nothing", change), nullptr);

  const auto values = ORVXmlUtility::leafKeysAndValuesFromXmlFile(path);
  EXPECT_EQ(values.stringForKey("start_tc"), "01:00:00:00");
  EXPECT_EQ(values.stringForKey("name"), "A002");  // a later leaf replaces an earlier one
  // The comment, then the empty TimeCode element, are leaves of the root.
  EXPECT_EQ(values.stringForKey("NonRealTimeMeta", "absent"), "");
  // TimeCode has no children, so no leaf names it as parent and it gets no key.
  EXPECT_EQ(values.contains("TimeCode"), false);

  const auto clip = ORVXmlUtility::childNodeWithName("Clip", document->rootElement());
  ASSERT_NE(clip, nullptr);
  // Two name elements and the text node in each make four; the Clip itself is not counted.
  EXPECT_EQ(ORVXmlUtility::allDescendantsForNode(clip).size(), 4u);
  // Only the first of the two name children may change, and the absent name must neither fail nor
  // add an element.
  ORVXmlUtility::updateValueForChildWithName("name", clip, "B001");
  ORVXmlUtility::updateValueForChildWithName("absent", clip, "ignored");
  EXPECT_EQ(clip->xmlString(), "<Clip><name>B001</name><name>A002</name></Clip>");
}

TEST_F(ORVXmlUtilityTest, CompleteTagSearchIgnoresCaseAndExpandsEmptyElements) {
  const std::string path = write("tree.xml", "<r><Item id=\"1\"/><g><item id=\"2\">x</item></g><items/></r>");
  const auto matches = ORVXmlUtility::nodesWithCompleteTagDescription("<ITEM id=", path);
  // <items/> is no match for "<ITEM id=": after "<item" it continues with "s" where a space is
  // wanted.
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0]->attributeForName("id"), "1");
  // The second match lies one level deeper, inside <g>, so the order is that of the document.
  EXPECT_EQ(matches[1]->attributeForName("id"), "2");
  // Only the expanded form of <items/> begins with "<items></items>".
  EXPECT_EQ(ORVXmlUtility::nodesWithCompleteTagDescription("<items></items>", path).size(), 1u);
}

TEST_F(ORVXmlUtilityTest, RemoveNodeRewritesOnlyLoadableFiles) {
  const std::string header = write("header.xml", "<r><a><b>1</b></a><c>2</c></r>");
  // With the header flag the matched element goes together with its subtree, and its sibling <c>
  // must survive.
  EXPECT_TRUE(ORVXmlUtility::removeXMLNode("a", header, true));
  EXPECT_EQ(ORVXmlUtility::findXmlTagInfo("<a>", header), std::nullopt);
  EXPECT_EQ(ORVXmlUtility::findXmlTagInfo("<c>", header), "2");

  const std::string body = write("body.xml", "<r><a><b>1</b></a><c>2</c></r>");
  EXPECT_TRUE(ORVXmlUtility::removeXMLNode("a", body, false));
  // <a> stays, the node after it (its first child) goes.
  EXPECT_EQ(read(body), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r><a/><c>2</c></r>\n");

  const std::string damaged = write("damaged.xml", "not xml at all");
  // A file that fails to load must keep its bytes, and a missing one must not be created by the
  // attempt.
  EXPECT_FALSE(ORVXmlUtility::removeXMLNode("a", damaged, true));
  EXPECT_EQ(read(damaged), "not xml at all");
  EXPECT_FALSE(ORVXmlUtility::removeXMLNode("a", (folder_ / "missing.xml").string(), true));
  EXPECT_FALSE(fs::exists(folder_ / "missing.xml"));
}

TEST_F(ORVXmlUtilityTest, ElementsAndIndentedText) {
  const std::vector<std::optional<std::string>> names = {"id", std::nullopt, "kind"};
  const std::vector<std::optional<std::string>> values = {"7", "x", "clip"};
  const std::vector<std::optional<std::string>> shortValues = {"7"};
  const auto element = ORVXmlUtility::createElementWithName("e", &names, &values, std::string("a<b"));
  // The value "x" is dropped together with its missing name, and the "<" in the text is escaped on
  // output.
  EXPECT_EQ(element->xmlString(), "<e id=\"7\" kind=\"clip\">a&lt;b</e>");
  // Three names against one value: the lengths differ, so no attribute is set, not even the first.
  EXPECT_EQ(ORVXmlUtility::createElementWithName("e", &names, &shortValues, std::nullopt)->xmlString(), "<e/>");
  EXPECT_EQ(ORVXmlUtility::createElementWithName("e", nullptr, &values, std::nullopt)->xmlString(), "<e/>");

  const auto utility = ORVXmlUtility::xmlUtility();
  const auto text = ORVXmlUtility::createElementWithName("t", nullptr, nullptr, std::string("hello"));
  EXPECT_EQ(utility->spacedXmlStringForElement(text, 0), "<t>hello</t>");
  auto a = ORVXmlUtility::createElementWithName("a", nullptr, nullptr, std::nullopt);
  a->addChild(ORVXmlUtility::createElementWithName("b", nullptr, nullptr, std::nullopt));
  EXPECT_EQ(utility->spacedXmlStringForElement(a, 0), "<a>\n\t<b/></a>");
  // At depth 1 the opening tag gets one tab and the child two. The closing tag gets its single tab
  // behind <b/>, on the same line.
  EXPECT_EQ(utility->spacedXmlStringForElement(a, 1), "\t<a>\n\t\t<b/>\t</a>");

  // Despite the name of the method, the leading spaces stay.
  EXPECT_EQ(utility->removeLeadingAndTrailingWhiteSpaceFromString("  a b \t\n"), "  a b");
  // The last byte of the accented letter, A9, belongs to a two-byte sequence, so trimming must
  // stop behind it.
  EXPECT_EQ(utility->removeLeadingAndTrailingWhiteSpaceFromString("\xC3\xA9t\xC3\xA9 \r\n"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(utility->removeLeadingAndTrailingWhiteSpaceFromString(" \n"), "");
  // The Unicode spaces and separators count as white space too (no-break
  // space, em space, line separator, ideographic space, next line); other
  // trailing characters stay, including U+200B (not a space) and bytes that
  // are no UTF-8.
  EXPECT_EQ(utility->removeLeadingAndTrailingWhiteSpaceFromString(
                "\xC2\xA0x\xC2\xA0\xE2\x80\x83\xE2\x80\xA8\xE3\x80\x80\xC2\x85"),
            "\xC2\xA0x");
  EXPECT_EQ(utility->removeLeadingAndTrailingWhiteSpaceFromString("x\xE2\x80\x8B "), "x\xE2\x80\x8B");
  // Once the space is gone, the last three bytes are taken as one sequence starting at "x", which
  // is malformed, so nothing more is cut.
  EXPECT_EQ(utility->removeLeadingAndTrailingWhiteSpaceFromString("x\xA0\x80 "), "x\xA0\x80");
  // E2 80 A9 decodes to U+2029, the paragraph separator, so the whole text is consumed.
  EXPECT_EQ(utility->removeLeadingAndTrailingWhiteSpaceFromString("\xE2\x80\xA9\t"), "");
}

}  // namespace

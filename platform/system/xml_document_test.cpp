#include "platform/system/xml_document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using platform::ParseXmlData;
using platform::ParseXmlFile;
using platform::XmlNode;

TEST(XmlDocument, SerialisesInDocumentOrderWithEscapes) {
  const auto result = ParseXmlData(
      "<?xml version=\"1.0\"?>\n<r a=\"1 &amp; 2\" b='q\"'>\n  <e/>\n  <t>x &lt; y</t><![CDATA[<raw>]]><!--c--><?pi d?></r>");
  ASSERT_TRUE(result.error.empty());
  const auto root = result.document->rootElement();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->xmlString(), "<r a=\"1 &amp; 2\" b=\"q&quot;\"><e/><t>x &lt; y</t>&lt;raw&gt;<!--c--><?pi d?></r>");
  EXPECT_EQ(root->xmlString(true).substr(0, 40), "<r a=\"1 &amp; 2\" b=\"q&quot;\"><e></e><t>x");
  EXPECT_EQ(root->stringValue(), "x < y<raw>");

  // Document order: children first, then siblings, then the ancestors' siblings.
  std::vector<std::string> order;
  for (auto node = root->nextNode(); node; node = node->nextNode()) {
    order.push_back(node->xmlString());
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"<e/>", "<t>x &lt; y</t>", "x &lt; y", "&lt;raw&gt;", "<!--c-->", "<?pi d?>"}));
}

TEST(XmlDocument, NamespacesKeepTheirPrefixesAndDeclarations) {
  const auto document =
      ParseXmlData("<Meta xmlns=\"urn:meta\" xmlns:lib=\"urn:lib\"><lib:Clip lib:id=\"7\" rate=\"25\"/></Meta>")
          .document;
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->rootElement()->xmlString(),
            "<Meta xmlns=\"urn:meta\" xmlns:lib=\"urn:lib\"><lib:Clip lib:id=\"7\" rate=\"25\"/></Meta>");
}

TEST(XmlDocument, DetachedNodesEndTheirWalkAfterTheirContent) {
  const auto document = ParseXmlData("<r><a><b/></a><c/></r>").document;
  ASSERT_NE(document, nullptr);
  const auto a = document->rootElement()->children().front();
  a->detach();
  EXPECT_EQ(a->parent(), nullptr);
  EXPECT_EQ(a->nextNode()->name(), "b");
  EXPECT_EQ(a->nextNode()->nextNode(), nullptr);
  EXPECT_EQ(document->rootElement()->xmlString(), "<r><c/></r>");
}

TEST(XmlDocument, DamagedInputGivesAnErrorOrARepairedTree) {
  for (const std::string& bytes : {std::string(), std::string("plain text"), std::string("\0\0\0", 3)}) {
    const auto result = ParseXmlData(bytes);
    EXPECT_EQ(result.document, nullptr);
    EXPECT_FALSE(result.error.empty());
  }
  const auto repaired = ParseXmlData("<r><a>1</b><c x=1>2</r>");
  ASSERT_NE(repaired.document, nullptr);
  EXPECT_EQ(repaired.document->rootElement()->name(), "r");

  // Deep nesting is refused by the parser's depth limit, not a crash.
  std::string deep;
  for (int i = 0; i < 100000; ++i) {
    deep += "<a>";
  }
  const auto nested = ParseXmlData(deep);
  EXPECT_TRUE(nested.document != nullptr || !nested.error.empty());
}

// Hostile side files are refused by their counts before libxml2 builds a tree:
// an element with 200,000 attributes would take minutes, and a file of small
// elements a large multiple of its size.
TEST(XmlDocument, HostileFilesAreRefusedBeforeTheyAreParsed) {
  char name[] = "/tmp/vardelune-xml.XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string folder = name;

  std::string attributes = "<?xml version=\"1.0\"?>\n<Clip";
  for (int i = 0; i < 200000; ++i) {
    attributes += " a" + std::to_string(i) + "=\"1\"";
  }
  attributes += "/>";

  std::string elements = "<r>";
  elements.reserve(8u << 20);
  while (elements.size() < (8u << 20)) {
    elements += "<a/>";
  }
  elements += "</r>";

  std::string references = "<!DOCTYPE r SYSTEM \"r.dtd\"><r>";
  while (references.size() < (4u << 20)) {
    references += "&e;";
  }
  references += "</r>";

  const struct {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"200,000 attributes on one element", attributes, "XML element has too many attributes"},
      {"8 MB of small elements", elements, "XML has too many nodes"},
      {"a million entity references", references, "XML has too many nodes"},
      {"an entity declaration", "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>",
       "XML declares entities or attribute defaults"},
      {"an attribute default", "<!DOCTYPE r [<!ATTLIST r xmlns:p CDATA \"urn:p\">]><r/>",
       "XML declares entities or attribute defaults"},
      {"UTF-16", std::string("\xFF\xFE<\0r\0/\0>\0", 10), "XML is not in an encoding read as bytes"},
      {"EBCDIC declared", "<?xml version=\"1.0\" encoding=\"IBM037\"?><r/>", "XML is not in an encoding read as bytes"},
      {"UTF-16 declared", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>", "XML is not in an encoding read as bytes"},
  };
  for (const auto& hostile : cases) {
    SCOPED_TRACE(hostile.what);
    const std::string path = folder + "/sidecar.xml";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << hostile.bytes;
    const auto fromFile = ParseXmlFile(path);
    EXPECT_EQ(fromFile.document, nullptr);
    EXPECT_EQ(fromFile.error, hostile.error);
    const auto fromBytes = ParseXmlData(hostile.bytes);
    EXPECT_EQ(fromBytes.document, nullptr);
    EXPECT_EQ(fromBytes.error, hostile.error);
  }
  std::filesystem::remove_all(folder);
}

// Files within every count but whose trees would cost far more than their
// size, and files larger than any sidecar: the big ones are refused before a
// byte is read, the costly ones once libxml2's own tree reaches its budget.
TEST(XmlDocument, CostlyFilesAreRefusedByTheirSizeOrTheParsersTree) {
  char name[] = "/tmp/vardelune-xml.XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string folder = name;
  // Elements with 256 attributes each, as many as the bound allows.
  const auto wideElements = [](size_t size) {
    std::string element = "<e";
    for (int i = 0; i < 256; ++i) element += " a" + std::to_string(i) + "=\"\"";
    element += "/>";
    std::string bytes = "<r>";
    bytes.reserve(size + element.size());
    while (bytes.size() < size) bytes += element;
    return bytes + "</r>";
  };
  const std::string big = wideElements(60u << 20);
  const std::string path = folder + "/big.xml";
  std::ofstream(path, std::ios::binary) << big;
  EXPECT_EQ(ParseXmlFile(path).error, "XML file too large");
  EXPECT_EQ(ParseXmlData(big).error, "XML input too large");

  const std::string costly = wideElements(15u << 20);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << costly;
  EXPECT_EQ(ParseXmlFile(path).error, "XML tree too large for its size");
  EXPECT_EQ(ParseXmlData(costly).error, "XML tree too large for its size");

  // A pipe in a sidecar's place is refused at once, never waited on.
  const std::string pipe = folder + "/pipe.xml";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(ParseXmlFile(pipe).error, "XML file is not a regular file");
  std::filesystem::remove_all(folder);
}

// An '=' is an attribute only inside a start tag, outside its values: text
// and values may hold any number of them.
TEST(XmlDocument, EqualsSignsInTextAndValuesAreNoAttributes) {
  const std::string equals(300, '=');
  const struct {
    const char* what;
    std::string bytes;
    size_t attributes;
  } cases[] = {
      {"text", "<r><note>" + equals + "</note><tc>01:00:00:00</tc></r>", 0},
      {"a value", "<r><note v=\"" + equals + "\" w='" + equals + "'/></r>", 2},
      {"a value with '>'", "<r><note v=\">" + equals + "\"/></r>", 1},
      {"a comment", "<r><!-- " + equals + " --><note/></r>", 0},
      {"an instruction", "<?xml version=\"1.0\"?><?camera " + equals + "?><r><note/></r>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parsed = ParseXmlData(c.bytes);
    ASSERT_NE(parsed.document, nullptr) << parsed.error;
    const auto note = parsed.document->rootElement()->children().front();
    EXPECT_EQ(note->attributes().size(), c.attributes);
  }
  // Attributes written without quotes are still counted.
  std::string unquoted = "<r><e";
  for (int i = 0; i < 300; ++i) unquoted += " a" + std::to_string(i) + "=1";
  EXPECT_EQ(ParseXmlData(unquoted + "/></r>").error, "XML element has too many attributes");
}

// What cameras write stays well inside the bounds: a card index of thousands
// of clips, and an element with as many attributes as any camera's.
TEST(XmlDocument, LargeHonestSidecarsStillParse) {
  std::string index = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MediaProfile>\n <Contents>\n";
  for (int clip = 0; clip < 3000; ++clip) {
    index += "  <Material uri=\"./Clip/C" + std::to_string(clip) +
             ".MXF\" type=\"MXF\" fps=\"25p\" dur=\"250\">\n"
             "   <Component uri=\"./Clip/C.MXF\" type=\"MXF\"/>\n   <Note>a &amp; b</Note>\n  </Material>\n";
  }
  index += " </Contents>\n</MediaProfile>\n";
  const auto parsed = ParseXmlData(index);
  ASSERT_NE(parsed.document, nullptr) << parsed.error;
  EXPECT_EQ(parsed.document->rootElement()->children().front()->childCount(), 3000u);

  std::string wide = "<Clip";
  for (int i = 0; i < 256; ++i) {
    wide += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  }
  const auto atTheBound = ParseXmlData(wide + "/>");
  ASSERT_NE(atTheBound.document, nullptr) << atTheBound.error;
  EXPECT_EQ(atTheBound.document->rootElement()->attributes().size(), 256u);
  EXPECT_EQ(ParseXmlData(wide + " b=\"1\"/>").error, "XML element has too many attributes");

  // A declared encoding in which markup is ASCII is read as declared.
  const auto latin = ParseXmlData("<?xml version=\"1.0\" encoding='iso-8859-1'?><r a=\"\xE9\">caf\xE9</r>");
  ASSERT_NE(latin.document, nullptr) << latin.error;
  EXPECT_EQ(latin.document->rootElement()->stringValue(), "caf\xC3\xA9");
  EXPECT_EQ(latin.document->rootElement()->attributeForName("a"), "\xC3\xA9");
  const auto plain = ParseXmlData("<?xml version=\"1.0\"?><r>\xC3\xA9</r>");
  ASSERT_NE(plain.document, nullptr);
  EXPECT_EQ(plain.document->rootElement()->stringValue(), "\xC3\xA9");
}

}  // namespace

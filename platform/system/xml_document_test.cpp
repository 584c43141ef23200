#include "platform/system/xml_document.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::ParseXmlData;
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

}  // namespace

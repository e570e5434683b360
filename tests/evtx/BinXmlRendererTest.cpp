// Rendering rules of binary XML on small hand-built chunks: optional and
// dependent values, arrays, nested binary XML, rare tokens, and hostile
// templates that refer to themselves.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "evtx/BinXmlRenderer.h"
#include "evtx/EvtxChunk.h"
#include "evtx/ValueFormat.h"
#include "support/EvtxBuilder.h"

namespace zor {
namespace {

using TValues = std::vector<std::pair<uint8_t, std::vector<uint8_t>>>;

std::vector<uint8_t> Utf16Z(const std::u16string& AText) {
  std::vector<uint8_t> bytes;
  for (char16_t c : AText) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

class BinXmlRendererTest : public testing::Test {
 protected:
  // The chunk built so far in FChunk, checked as the reader checks it, and
  // the renderer set to it.
  void OpenChunk() {
    const std::vector<uint8_t> bytes = FBuilder.Finish();
    std::copy(bytes.begin(), bytes.end(), FChunk.Buffer());
    std::vector<TEvtxIssue> issues;
    FChunk.Open(4096, bytes.size(), true, issues);
    EXPECT_TRUE(issues.empty());
    FRenderer.ResetChunk(FChunk.Data(), TEvtxChunk::Size, 4096);
  }

  // Renders the first record of the chunk built so far, after AEarlier bytes
  // of other text in the same output buffer; returns the record's text.
  std::string RenderFirst(size_t AEarlier = 0) {
    OpenChunk();
    std::vector<TEvtxIssue> issues;
    TEvtxRecordHeader record;
    EXPECT_TRUE(FChunk.NextRecord(record, issues));
    TOutBuffer out;
    out.Commit(out.Reserve(AEarlier) + AEarlier);
    FRenderer.Render(record.BodyBegin(), record.BodyEnd(), out);
    return std::string(out.View().substr(AEarlier));
  }

  // Every record of the chunk built so far, rendered one after the other by
  // one renderer; a record that fails gives "failed".
  std::vector<std::string> RenderAll() {
    OpenChunk();
    std::vector<TEvtxIssue> issues;
    std::vector<std::string> texts;
    for (TEvtxRecordHeader record; FChunk.NextRecord(record, issues);) {
      TOutBuffer out;
      try {
        FRenderer.Render(record.BodyBegin(), record.BodyEnd(), out);
        texts.emplace_back(out.View());
      } catch (const EEvtxError&) {
        texts.emplace_back("failed");
      }
    }
    return texts;
  }

  // One record whose body is an instance of a template written by ABody;
  // returns where the template's definition is.
  template <typename TBody>
  size_t Record(TBody&& ABody, const TValues& AValues) {
    const size_t record = FBuilder.BeginRecord(1);
    FBuilder.Fragment();
    const size_t definition = FBuilder.InstanceWithDefinition(ABody);
    FBuilder.Values(AValues);
    FBuilder.EndRecord(record);
    return definition;
  }

  test::TChunkBuilder FBuilder;
  TEvtxChunk FChunk;
  TBinXmlRenderer FRenderer;
};

TEST_F(BinXmlRendererTest, OptionalAndDependentValuesAreLeftOut) {
  test::TChunkBuilder& b = FBuilder;
  Record(
      [&] {
        b.Fragment();
        b.Open(u"Event", true, true, 5);  // the root is written whatever it depends on
        size_t attrs = b.BeginAttributes();
        b.Attribute(u"xmlns", true);
        b.Text(u"ns");
        b.EndAttributes(attrs);
        b.CloseStart();
        b.Open(u"System", false, true);
        b.CloseStart();
        b.Open(u"Provider", true, true);
        attrs = b.BeginAttributes();
        b.Attribute(u"Name", false);
        b.Substitution(0, evt::String, true);
        b.Attribute(u"Guid", true);
        b.Substitution(4, evt::Guid, true);
        b.EndAttributes(attrs);
        b.CloseEmpty();
        b.Open(u"EventID", true, true, 2);
        attrs = b.BeginAttributes();
        b.Attribute(u"Qualifiers", true);
        b.Substitution(1, evt::UInt16, true);
        b.EndAttributes(attrs);
        b.CloseStart();
        b.Substitution(2, evt::UInt16, true);
        b.End();
        b.Open(u"Version", false, true, 3);
        b.CloseStart();
        b.Substitution(3, evt::UInt8, true);
        b.End();
        b.Open(u"Channel", false, true);
        b.CloseStart();
        b.Substitution(3, evt::String, true);  // NULL content without a dependency: kept, empty
        b.End();
        b.Open(u"Gone", false, true, 9);  // depends on a value past the end
        b.CloseEmpty();
        b.End();
        b.Substitution(5, evt::BinXml, true);
        b.End();
        b.EndOfStream();
      },
      {{evt::String, Utf16Z(u"P&Q")},
       {evt::Null, {0, 0}},
       {evt::UInt16, {0x7C, 0x1B}},
       {evt::Null, {}},
       {evt::Null, std::vector<uint8_t>(16, 0)},
       {evt::Null, {}}});
  EXPECT_EQ(RenderFirst(),
            "<Event xmlns='ns'><System><Provider Name='P&amp;Q'/><EventID>7036</EventID><Channel></Channel>"
            "</System></Event>");
}

// Parts left out for a NULL value inside each other and right after each
// other: one template, one record per set of values.
TEST_F(BinXmlRendererTest, LeftOutPartsNestAndFollowEachOther) {
  test::TChunkBuilder& b = FBuilder;
  const std::vector<uint8_t> null;
  const TValues all = {{evt::UInt8, {1}}, {evt::String, Utf16Z(u"p")}, {evt::UInt16, {7, 0}}, {evt::String, Utf16Z(u"s")}};
  const struct {
    size_t NullValue;  // the value set to NULL, or none
    const char* Expected;
  } cases[] = {
      {9, "<E><A k='p'><B v='p:7'/><C>s</C><D/><F>lit</F></A><G>s</G>t</E>"},
      {0, "<E><G>s</G>t</E>"},
      {1, "<E><A><B/><C>s</C><F>lit</F></A><G>s</G>t</E>"},
      {2, "<E><A k='p'><B/><D/><F>lit</F></A><G>s</G>t</E>"},
  };
  size_t definition = 0;
  for (const auto& c : cases) {
    TValues values = all;
    if (c.NullValue < values.size()) values[c.NullValue] = {evt::Null, null};
    const size_t record = b.BeginRecord(1);
    b.Fragment();
    auto body = [&] {
      b.Fragment();
      b.Open(u"E", false, true);
      b.CloseStart();
      b.Open(u"A", true, true, 0);
      size_t attrs = b.BeginAttributes();
      b.Attribute(u"k", true);
      b.Substitution(1, evt::String, true);
      b.EndAttributes(attrs);
      b.CloseStart();
      b.Open(u"B", true, true);
      attrs = b.BeginAttributes();
      b.Attribute(u"v", true);  // left out when either of its values is NULL
      b.Substitution(1, evt::String, true);
      b.Text(u":");
      b.Substitution(2, evt::UInt16, true);
      b.EndAttributes(attrs);
      b.CloseEmpty();
      b.Open(u"C", false, true, 2);
      b.CloseStart();
      b.Substitution(3, evt::String, false);
      b.End();
      b.Open(u"D", false, true, 1);
      b.CloseEmpty();
      b.Open(u"F", false, true);
      b.CloseStart();
      b.Text(u"lit");
      b.End();
      b.End();
      b.Open(u"G", false, true);
      b.CloseStart();
      b.Substitution(3, evt::String, false);
      b.End();
      b.Text(u"t");
      b.End();
      b.EndOfStream();
    };
    if (definition == 0) {
      definition = b.InstanceWithDefinition(body);
    } else {
      b.InstanceOf(definition);
    }
    b.Values(values);
    b.EndRecord(record);
  }
  const std::vector<std::string> texts = RenderAll();
  ASSERT_EQ(texts.size(), std::size(cases));
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], cases[i].Expected) << "value " << cases[i].NullValue << " NULL";
}

TEST_F(BinXmlRendererTest, NestedBinaryXmlWithPlainElementsAndRareTokens) {
  test::TChunkBuilder& b = FBuilder;
  // The payload value is a plain element stream (no dependency identifiers),
  // written in place as the instance's only value.
  const size_t record = b.BeginRecord(1);
  b.Fragment();
  b.InstanceWithDefinition([&] {
    b.Fragment();
    b.Open(u"Event", false, true);
    b.CloseStart();
    b.Substitution(0, evt::BinXml, true);
    b.End();
    b.EndOfStream();
  });
  b.U32(1);
  const size_t valueSizeAt = b.Pos();
  b.U16(0);
  b.U8(evt::BinXml);
  b.U8(0);
  const size_t valueStart = b.Pos();
  b.Fragment();
  b.Open(u"UserData", false, false);
  b.CloseStart();
  b.Open(u"Data", true, false);
  const size_t attrs = b.BeginAttributes();
  b.Attribute(u"Name", true);
  b.Text(u"a'b");
  b.U8(0x48);  // character reference, more data follows
  b.U16(65);
  b.EndAttributes(attrs);
  b.CloseStart();
  b.Text(u"x<y");
  b.U8(0x09);  // entity reference
  b.InlineName(u"amp");
  b.U8(0x07);  // CDATA
  b.U16(3);
  b.Utf16(u"<&>");
  b.U8(0x0A);  // processing instruction
  b.InlineName(u"pi");
  b.U8(0x0B);
  b.U16(4);
  b.Utf16(u"data");
  b.End();
  b.Open(u"Empty", false, false);
  b.CloseEmpty();
  b.End();
  b.EndOfStream();
  test::PutU16(b.At(valueSizeAt), static_cast<uint16_t>(b.Pos() - valueStart));
  b.EndRecord(record);
  EXPECT_EQ(RenderFirst(),
            "<Event><UserData><Data Name='a&apos;b&#65;'>x&lt;y&amp;<![CDATA[<&>]]><?pi data?></Data><Empty/>"
            "</UserData></Event>");
}

TEST_F(BinXmlRendererTest, ArrayValuesRepeatTheirElement) {
  test::TChunkBuilder& b = FBuilder;
  auto data = [&](uint16_t AIndex, uint8_t AType) {
    b.Open(u"Data", true, true);
    const size_t attrs = b.BeginAttributes();
    b.Attribute(u"Name", true);
    b.Text(u"n");
    b.EndAttributes(attrs);
    b.CloseStart();
    b.Substitution(AIndex, AType, false);
    b.End();
  };
  const TValues arrays = {{evt::String | evt::ArrayFlag, {'a', 0, 0, 0, 'b', 0, '&', 0, 0, 0}},
                          {evt::UInt32 | evt::ArrayFlag, {1, 0, 0, 0, 2, 0, 0, 0}},
                          {evt::String | evt::ArrayFlag, {}}};
  const size_t definition = Record(
      [&] {
        b.Fragment();
        b.Open(u"EventData", false, true);
        b.CloseStart();
        data(0, evt::String | evt::ArrayFlag);
        data(1, evt::UInt32 | evt::ArrayFlag);
        data(2, evt::String | evt::ArrayFlag);
        b.End();
        b.EndOfStream();
      },
      arrays);
  // The same template with single values, then with arrays again.
  for (const TValues& values : {TValues{{evt::String, Utf16Z(u"x")}, {evt::UInt32, {3, 0, 0, 0}}, {evt::Null, {}}}, arrays}) {
    const size_t record = b.BeginRecord(2);
    b.Fragment();
    b.InstanceOf(definition);
    b.Values(values);
    b.EndRecord(record);
  }
  const std::string repeated =
      "<EventData><Data Name='n'>a</Data><Data Name='n'>b&amp;</Data><Data Name='n'>1</Data>"
      "<Data Name='n'>2</Data><Data Name='n'></Data></EventData>";
  EXPECT_EQ(RenderAll(), (std::vector<std::string>{
                             repeated,
                             "<EventData><Data Name='n'>x</Data><Data Name='n'>3</Data><Data Name='n'></Data></EventData>",
                             repeated}));
}

TEST_F(BinXmlRendererTest, MalformedStreamsFailTheRecord) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Body;  // written after the root element's start
  } cases[] = {
      {"unknown token", {0x02, 0x1F}},
      {"end of stream inside an element", {0x02, 0x00}},
      {"value text past the record", {0x02, 0x05, 0x01, 0xFF, 0x7F}},
      {"close token missing", {0x07}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FBuilder = test::TChunkBuilder();
    test::TChunkBuilder& b = FBuilder;
    Record(
        [&] {
          b.Fragment();
          b.Open(u"Event", false, true);
          b.Raw(c.Body);
        },
        {});
    EXPECT_THROW(RenderFirst(), EEvtxError);
  }
}

// The limit on a record's text counts that record alone: a buffer that holds
// many records before it (as a chunk decoded ahead does) changes nothing.
TEST_F(BinXmlRendererTest, TextLimitCountsTheRecordAlone) {
  test::TChunkBuilder& b = FBuilder;
  Record(
      [&] {
        b.Fragment();
        b.Open(u"Event", false, true);
        b.CloseStart();
        b.Substitution(0, evt::String, false);
        b.End();
        b.EndOfStream();
      },
      {{evt::String, Utf16Z(u"a<b")}});
  EXPECT_EQ(RenderFirst(), "<Event>a&lt;b</Event>");
  EXPECT_EQ(RenderFirst(20u << 20), "<Event>a&lt;b</Event>");
}

// A template whose elements all refer to one long name would compile to a
// text far larger than its chunk (here 24 MB out of 30 KB), even where none of
// those elements is written: the record fails instead.
TEST_F(BinXmlRendererTest, TemplateTextIsBounded) {
  test::TChunkBuilder& b = FBuilder;
  Record(
      [&] {
        b.Fragment();
        b.Open(u"Event", false, true);
        b.CloseStart();
        // Each element below depends on value 0, which is NULL.
        const size_t name = b.Pos() + 11;
        b.Open(std::u16string(8000, u'\u4e00'), false, true, 0);
        b.CloseEmpty();
        for (int i = 0; i < 1000; ++i) {
          b.U8(0x01);
          b.U16(0);
          b.U32(0);
          b.U32(static_cast<uint32_t>(name));
          b.CloseEmpty();
        }
        b.End();
        b.EndOfStream();
      },
      {{evt::Null, {}}});
  EXPECT_THROW(RenderFirst(), EEvtxError);
}

// Templates that each compile to a large text (8.4 MB: many elements
// referring to one long name, all left out) fail their records once the
// chunk's compiled text would pass 16 MB, so a chunk cannot make the renderer
// hold far more memory than a record's text.
TEST_F(BinXmlRendererTest, CompiledTextOfAChunkIsBounded) {
  test::TChunkBuilder& b = FBuilder;
  size_t name = 0;
  for (uint64_t id = 1; id <= 4; ++id) {
    const size_t record = b.BeginRecord(id);
    b.Fragment();
    b.InstanceWithDefinition([&] {
      b.Fragment();
      b.Open(u"Event", false, true);
      b.CloseStart();
      if (name == 0) {
        name = b.Pos() + 11;
        b.Open(std::u16string(8000, u'\u4e00'), false, true, 0);
        b.CloseEmpty();
      }
      for (int i = 0; i < 350; ++i) {
        b.U8(0x01);
        b.U16(0);  // depends on value 0, which is NULL
        b.U32(0);
        b.U32(static_cast<uint32_t>(name));
        b.CloseEmpty();
      }
      b.End();
      b.EndOfStream();
    });
    b.Values({{evt::Null, {}}});
    b.EndRecord(record);
  }
  const std::vector<std::string> texts = RenderAll();
  EXPECT_EQ(texts, (std::vector<std::string>{"<Event></Event>", "failed", "failed", "failed"}));
}

TEST_F(BinXmlRendererTest, SelfReferringTemplatesEndWithAnError) {
  // A template whose body instantiates itself, eight times over: without
  // bounds this would recurse forever or grow exponentially.
  for (int copies : {1, 8}) {
    SCOPED_TRACE(copies);
    FBuilder = test::TChunkBuilder();
    test::TChunkBuilder& b = FBuilder;
    const size_t record = b.BeginRecord(1);
    b.Fragment();
    const size_t definition = b.Pos() + 10;
    b.InstanceWithDefinition([&] {
      b.Fragment();
      b.Open(u"Loop", false, true);
      b.CloseStart();
      for (int i = 0; i < copies; ++i) {
        b.InstanceOf(definition);
        b.U32(0);
      }
      b.End();
      b.EndOfStream();
    });
    b.U32(0);
    b.EndRecord(record);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(RenderFirst(), EEvtxError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

}  // namespace
}  // namespace zor

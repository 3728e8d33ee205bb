// The document rewrite end to end: what compress_pdf_file writes and how
// the written file is laid out.

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "compress/compress.hpp"
#include "compress/document.hpp"
#include "image_fixture.hpp"
#include "pdf_fixture.hpp"

namespace vellomar::compress {
namespace {

using fixture::classic_pdf;
using fixture::compressible_text;
using fixture::parse_bytes;
using fixture::Parsed;
using fixture::RawObject;
using fixture::stream_body;
using fixture::TempDir;

// A catalog (1), a page tree (2) with one page (3) whose content is the last
// object, and `extras` small dictionaries (4, 5, ...) hung from the catalog.
std::vector<RawObject> one_page_document(int extras, std::string content = compressible_text(50)) {
    const int content_number = 4 + extras;
    std::string refs;
    for (int i = 0; i < extras; ++i) refs += std::to_string(4 + i) + " 0 R ";
    std::vector<RawObject> objects = {
        {1, 0, "<< /Type /Catalog /Pages 2 0 R /Extra [ " + refs + "] >>"},
        {2, 0, "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>"},
        {3, 0,
         "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] /Contents " + std::to_string(content_number) +
             " 0 R >>"},
    };
    for (int i = 0; i < extras; ++i) objects.push_back({4 + i, 0, "<< /Index " + std::to_string(i) + " >>"});
    objects.push_back({content_number, 0, stream_body(content)});
    return objects;
}

struct JobRun {
    Result<CompressResult> result;
    std::string output;  // the written file, empty when none
};

JobRun compress_bytes(const TempDir& dir, const std::string& input, CompressLevel level = CompressLevel::Light) {
    const std::string in = dir.write("in.pdf", input);
    const std::string out = dir.file("out.pdf");
    std::filesystem::remove(out);
    JobRun run{compress_pdf_file(in, out, level), ""};
    if (std::filesystem::exists(out)) run.output = dir.read("out.pdf");
    return run;
}

// The output of a fixture that must be rewritten (not kept as it was).
Parsed rewritten(const TempDir& dir, const std::string& input) {
    JobRun run = compress_bytes(dir, input);
    EXPECT_TRUE(run.result.ok()) << run.result.error();
    EXPECT_FALSE(run.result->kept_original);
    return parse_bytes(run.output);
}

std::vector<long long> integers_of(QPDFObjectHandle array) {
    std::vector<long long> values;
    for (QPDFObjectHandle item : array.getArrayAsVector()) values.push_back(item.getIntValue());
    return values;
}

// Object stream number -> how many objects it holds.
std::map<int, int> object_stream_sizes(QPDF& pdf) {
    std::map<int, int> sizes;
    for (const auto& [id, entry] : pdf.getXRefTable()) {
        if (entry.getType() == 2) ++sizes[entry.getObjStreamNumber()];
    }
    return sizes;
}

TEST(RaisedVersion, ComparesAsByteStrings) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1.4", "1.5"}, {"1.10", "1.5"}, {"1.0", "1.5"}, {"1", "1.5"},
        {"1.5", "1.5"}, {"1.7", "1.7"},  {"2.0", "2.0"}, {"1.50", "1.50"},
    };
    for (const auto& [version, expected] : cases) {
        EXPECT_EQ(raised_version(version), expected) << version;
    }
}

TEST(Rewrite, WritesHeaderWithRaisedVersionAndInputBinaryMark) {
    TempDir dir;
    const std::string high = "%\xE2\xE3\xCF\xD3";
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"1.4", high, "%PDF-1.5\n" + high + "\n"},
        {"1.7", high, "%PDF-1.7\n" + high + "\n"},
        {"2.0", "%ascii comment", "%PDF-2.0\n%\xBB\xAD\xC0\xDE\n"},
        {"1.3", "", "%PDF-1.5\n%\xBB\xAD\xC0\xDE\n"},     // no comment line at all
        {"1.6", "%\x80\xFF\r", "%PDF-1.6\n%\x80\xFF\n"},  // ended by CR LF
    };
    for (const auto& [version, second_line, expected] : cases) {
        const std::string input = classic_pdf(one_page_document(0), "/Root 1 0 R", version, second_line);
        JobRun run = compress_bytes(dir, input);
        ASSERT_TRUE(run.result.ok()) << run.result.error();
        EXPECT_EQ(run.output.substr(0, expected.size()), expected) << version;
    }
}

TEST(Rewrite, FillsObjectStreamsWithAtMostAHundredObjects) {
    // Catalog, page tree and page are eligible too: 97 + 3 = 100.
    for (const auto& [extras, expected] :
         std::vector<std::pair<int, std::vector<int>>>{{97, {100}}, {98, {100, 1}}, {247, {100, 100, 50}}}) {
        TempDir dir;
        Parsed out = rewritten(dir, classic_pdf(one_page_document(extras), "/Root 1 0 R"));
        std::vector<int> sizes;
        for (const auto& [number, count] : object_stream_sizes(*out.pdf)) sizes.push_back(count);
        EXPECT_EQ(sizes, expected) << extras;
    }
}

TEST(Rewrite, NumbersNewObjectsAfterTheHighestObjectHeldOrNamed) {
    struct Case {
        std::string size;   // the trailer's declared Size
        std::string extra;  // references hung from the catalog
        int object_stream;  // number the one object stream gets
    };
    // The declared Size does not count, whatever it says: the highest object
    // present is 5. A reference to a missing object 9 keeps its number free.
    for (const Case& c : std::vector<Case>{{"/Size 40", "4 0 R", 6},
                                           {"/Size 100000000", "4 0 R", 6},
                                           {"/Size 2147483647", "4 0 R", 6},
                                           {"/Size 6", "4 0 R 9 0 R", 10}}) {
        TempDir dir;
        std::vector<RawObject> objects = one_page_document(1);
        objects[0].body = "<< /Type /Catalog /Pages 2 0 R /Extra [ " + c.extra + " ] >>";
        std::string input = classic_pdf(objects, "/Root 1 0 R");
        input.replace(input.find("/Size 6"), 7, c.size);
        Parsed out = rewritten(dir, input);
        EXPECT_EQ(object_stream_sizes(*out.pdf), (std::map<int, int>{{c.object_stream, 4}})) << c.size;
        EXPECT_EQ(out.pdf->getTrailer().getKey("/Size").getIntValue(), c.object_stream + 2) << c.size;
        // 1-5 (four in the object stream, the content stream), then the
        // object stream and the xref stream: one run unless 9 stays free.
        const std::vector<long long> runs =
            c.object_stream == 6 ? std::vector<long long>{1, 7} : std::vector<long long>{1, 5, c.object_stream, 2};
        EXPECT_EQ(integers_of(out.pdf->getTrailer().getKey("/Index")), runs) << c.size;
        EXPECT_FALSE(out.pdf->anyWarnings()) << c.size;
    }
}

TEST(Rewrite, StartsANewIndexRunAfterAPrunedObjectAndHasNoEntryForObjectZero) {
    TempDir dir;
    std::vector<RawObject> objects = one_page_document(2);
    objects[0].body = "<< /Type /Catalog /Pages 2 0 R /Extra [ 5 0 R ] >>";  // 4 unreachable
    Parsed out = rewritten(dir, classic_pdf(objects, "/Root 1 0 R"));
    // 1-3 and 5 in the object stream 7, the content stream 6, the xref stream 8.
    EXPECT_EQ(integers_of(out.pdf->getTrailer().getKey("/Index")), (std::vector<long long>{1, 3, 5, 4}));
    std::map<QPDFObjGen, QPDFXRefEntry> xref = out.pdf->getXRefTable();
    EXPECT_EQ(xref.count(QPDFObjGen(4, 0)), 0u);
    EXPECT_EQ(xref.count(QPDFObjGen(0, 0)), 0u);
    EXPECT_EQ(xref.count(QPDFObjGen(0, 65535)), 0u);
    EXPECT_EQ(xref.at(QPDFObjGen(6, 0)).getType(), 1);
    EXPECT_EQ(xref.at(QPDFObjGen(5, 0)).getObjStreamNumber(), 7);
}

TEST(Rewrite, WritesStreamsAndNonzeroGenerationsAsOrdinaryObjects) {
    TempDir dir;
    std::vector<RawObject> objects = one_page_document(0);
    objects[0].body = "<< /Type /Catalog /Pages 2 0 R /Extra [ 5 2 R ] >>";
    objects.push_back({5, 2, "<< /Kind /Older >>"});
    Parsed out = rewritten(dir, classic_pdf(objects, "/Root 1 0 R"));
    std::map<QPDFObjGen, QPDFXRefEntry> xref = out.pdf->getXRefTable();
    EXPECT_EQ(xref.at(QPDFObjGen(5, 2)).getType(), 1);
    EXPECT_EQ(xref.at(QPDFObjGen(4, 0)).getType(), 1);  // the content stream
    EXPECT_EQ(xref.at(QPDFObjGen(1, 0)).getType(), 2);  // the catalog
    EXPECT_EQ(out.pdf->getObjectByID(5, 2).getKey("/Kind").getName(), "/Older");
}

TEST(Rewrite, WritesOrdinaryObjectsWithTheirExactSpacing) {
    TempDir dir;
    std::vector<RawObject> objects = one_page_document(0);
    objects[0].body = "<< /Type /Catalog /Pages 2 0 R /Extra [ 5 1 R 6 1 R 7 1 R ] >>";
    objects.push_back({5, 1, "42"});
    objects.push_back({6, 1, "/Name"});
    objects.push_back({7, 1, "[ 1 2 ]"});
    JobRun run = compress_bytes(dir, classic_pdf(objects, "/Root 1 0 R"));
    ASSERT_TRUE(run.result.ok());
    EXPECT_NE(run.output.find("\n5 1 obj\n 42 \nendobj\n"), std::string::npos);
    EXPECT_NE(run.output.find("\n6 1 obj\n/Name \nendobj\n"), std::string::npos);
    EXPECT_NE(run.output.find("\n7 1 obj\n[ 1 2 ]\nendobj\n"), std::string::npos);
    EXPECT_NE(run.output.find(" >>stream\n"), std::string::npos);
    EXPECT_NE(run.output.find("\nendstream \nendobj\n"), std::string::npos);
}

TEST(Rewrite, LaysOutObjectStreamContent) {
    TempDir dir;
    Parsed out = rewritten(dir, classic_pdf(one_page_document(1), "/Root 1 0 R"));
    QPDFObjectHandle stream = out.pdf->getObjectByID(6, 0);
    ASSERT_TRUE(stream.isStream());
    QPDFObjectHandle dict = stream.getDict();
    EXPECT_EQ(dict.getKey("/N").getIntValue(), 4);
    std::shared_ptr<Buffer> data = stream.getStreamData();
    const std::string content(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    const std::string header = content.substr(0, static_cast<std::size_t>(dict.getKey("/First").getIntValue()));
    const std::string catalog = out.pdf->getObjectByID(1, 0).unparseResolved();
    const std::string pages = out.pdf->getObjectByID(2, 0).unparseResolved();
    const std::string page = out.pdf->getObjectByID(3, 0).unparseResolved();
    const std::string extra = out.pdf->getObjectByID(4, 0).unparseResolved();
    EXPECT_EQ(header, "1 0 2 " + std::to_string(catalog.size() + 1) + " 3 " +
                          std::to_string(catalog.size() + pages.size() + 2) + " 4 " +
                          std::to_string(catalog.size() + pages.size() + page.size() + 3) + " ");
    EXPECT_EQ(content.substr(header.size()), catalog + " " + pages + " " + page + " " + extra + " ");
}

TEST(Rewrite, EndsWithStartxrefPointingAtTheXrefStream) {
    TempDir dir;
    JobRun run = compress_bytes(dir, classic_pdf(one_page_document(0), "/Root 1 0 R"));
    ASSERT_TRUE(run.result.ok());
    const std::string& out = run.output;
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(out.substr(out.size() - 6), "\n%%EOF");
    const std::size_t startxref = out.rfind("\nstartxref\n");
    ASSERT_NE(startxref, std::string::npos);
    const std::size_t offset = std::stoul(out.substr(startxref + 11));
    // The xref stream is the last object: 1-4 written, one object stream (5).
    EXPECT_EQ(out.substr(offset, 8), "6 0 obj\n");
    EXPECT_EQ(out.substr(startxref - 19, 19), "\nendstream \nendobj\n");
    const std::string xref_object = out.substr(offset, startxref - offset);
    EXPECT_NE(xref_object.find("/W [ 1 4 2 ]"), std::string::npos);
    EXPECT_EQ(xref_object.find("/Filter"), std::string::npos);
    // Six entries of seven bytes: 1-4, the object stream, the xref stream.
    EXPECT_NE(xref_object.find("/Length 42"), std::string::npos);
    Parsed parsed = parse_bytes(out);
    EXPECT_EQ(parsed.pdf->getXRefTable().at(QPDFObjGen(6, 0)).getOffset(), static_cast<qpdf_offset_t>(offset));
}

// The fixture rewritten by qpdf with object streams and a cross-reference
// stream, content left unfiltered.
std::string with_object_streams(const std::string& classic) {
    Parsed parsed = parse_bytes(classic);
    return fixture::qpdf_written(*parsed.pdf, [](QPDFWriter& writer) {
        writer.setObjectStreamMode(qpdf_o_generate);
        writer.setCompressStreams(false);
    });
}

TEST(Rewrite, DropsOldObjectAndCrossReferenceStreamsAndKeepsTrailerEntries) {
    TempDir dir;
    std::vector<RawObject> objects = one_page_document(3);
    objects.push_back({8, 0, "<< /Title (Fixture) >>"});
    const std::string input = with_object_streams(classic_pdf(objects, "/Root 1 0 R /Info 8 0 R"));
    Parsed in = parse_bytes(input);
    ASSERT_FALSE(object_stream_sizes(*in.pdf).empty());
    const long long input_size = in.pdf->getTrailer().getKey("/Size").getIntValue();

    Parsed out = rewritten(dir, input);
    int xref_streams = 0;
    for (QPDFObjectHandle object : out.pdf->getAllObjects()) {
        if (!object.isStream()) continue;
        QPDFObjectHandle type = object.getDict().getKey("/Type");
        if (type.isNameAndEquals("/XRef")) ++xref_streams;
        if (type.isNameAndEquals("/ObjStm")) {
            EXPECT_GE(object.getObjectID(), input_size);
        }
    }
    EXPECT_EQ(xref_streams, 1);
    for (QPDFObjectHandle object : in.pdf->getAllObjects()) {
        const bool old_section = object.isStream() && (object.getDict().getKey("/Type").isNameAndEquals("/ObjStm") ||
                                                       object.getDict().getKey("/Type").isNameAndEquals("/XRef"));
        if (old_section) continue;
        QPDFObjectHandle copy = out.pdf->getObject(object.getObjGen());
        if (object.isStream()) {
            ASSERT_TRUE(copy.isStream());
            EXPECT_EQ(copy.getStreamData()->getSize(), object.getStreamData()->getSize());
        } else {
            EXPECT_EQ(copy.unparseResolved(), object.unparseResolved());
        }
    }
    QPDFObjectHandle trailer = out.pdf->getTrailer();
    EXPECT_EQ(trailer.getKey("/ID").unparse(), in.pdf->getTrailer().getKey("/ID").unparse());
    EXPECT_EQ(trailer.getKey("/Info").getKey("/Title").getUTF8Value(), "Fixture");
    EXPECT_EQ(trailer.getKey("/Root").getKey("/Type").getName(), "/Catalog");
    EXPECT_FALSE(trailer.hasKey("/Prev"));
}

TEST(Rewrite, KeepsTheCatalogOutOfObjectStreamsOnlyInALinearizedDocument) {
    for (const auto& [info, expected_type] : std::vector<std::pair<std::string, int>>{{"", 2}, {"/Info 6 0 R", 1}}) {
        TempDir dir;
        std::vector<RawObject> objects = one_page_document(0);
        objects.push_back({5, 0, "<< /Linearized 1 /L 1000 >>"});  // nothing refers to it
        objects.push_back({6, 0, "<< /Linearized 1 >>"});
        Parsed out = rewritten(dir, classic_pdf(objects, "/Root 1 0 R " + info));
        EXPECT_EQ(out.pdf->getXRefTable().at(QPDFObjGen(1, 0)).getType(), expected_type) << info;
        EXPECT_EQ(out.pdf->getXRefTable().count(QPDFObjGen(5, 0)), 0u);
    }
}

TEST(Rewrite, SurvivesReferencesToMissingObjects) {
    TempDir dir;
    std::vector<RawObject> objects = one_page_document(0);
    objects[0].body = "<< /Type /Catalog /Pages 2 0 R /Extra [ 9 0 R 4 7 R ] >>";
    Parsed out = rewritten(dir, classic_pdf(objects, "/Root 1 0 R"));
    EXPECT_EQ(out.pdf->getRoot().getKey("/Extra").getArrayNItems(), 2);
    EXPECT_TRUE(out.pdf->getRoot().getKey("/Extra").getArrayItem(0).isNull());
}

TEST(Rewrite, KeepsTheInputWhenNewNumbersWouldPassWhatReadersIndex) {
    // 8,388,607 is the most objects a PDF may hold; an object stream numbered
    // after an object of that number, or after a reference to one beyond it,
    // would not be read.
    for (const std::string entry : {"8388607 0 R", "9000000 0 R", "4294967297 0 R"}) {
        TempDir dir;
        std::vector<RawObject> objects = one_page_document(1);
        objects[0].body = "<< /Type /Catalog /Pages 2 0 R /Extra [ 4 0 R " + entry + " ] >>";
        const std::string input = classic_pdf(objects, "/Root 1 0 R");
        JobRun run = compress_bytes(dir, input);
        ASSERT_TRUE(run.result.ok()) << run.result.error();
        EXPECT_TRUE(run.result->kept_original) << entry;
        EXPECT_EQ(run.output, input) << entry;
    }
    // Just below the limit the rewrite stands.
    TempDir dir;
    std::vector<RawObject> objects = one_page_document(1);
    objects[0].body = "<< /Type /Catalog /Pages 2 0 R /Extra [ 4 0 R 8388605 0 R ] >>";
    Parsed out = rewritten(dir, classic_pdf(objects, "/Root 1 0 R"));
    EXPECT_EQ(out.pdf->getTrailer().getKey("/Size").getIntValue(), 8388608);
}

TEST(Rewrite, DropsAnObjectStreamThatSomethingStillReferences) {
    TempDir dir;
    std::vector<RawObject> objects = one_page_document(1);
    // Object 6 is an object stream by its Type; the catalog points at it.
    objects[0].body = "<< /Type /Catalog /Pages 2 0 R /Extra [ 4 0 R ] /Old 6 0 R >>";
    objects.push_back({6, 0, stream_body("7 0 << /Kind /Inner >> ", "/Type /ObjStm /N 1 /First 4")});
    Parsed out = rewritten(dir, classic_pdf(objects, "/Root 1 0 R"));
    EXPECT_EQ(out.pdf->getXRefTable().count(QPDFObjGen(6, 0)), 0u);
    EXPECT_TRUE(out.pdf->getRoot().getKey("/Old").isNull());
    for (QPDFObjectHandle object : out.pdf->getAllObjects()) {
        if (!object.isStream() || !object.getDict().getKey("/Type").isNameAndEquals("/ObjStm")) continue;
        EXPECT_GT(object.getObjectID(), 6);  // only the new ones
    }
}

// The first page's content as a reader decodes it, without the line ends
// qpdf keeps of a stream whose length it recovered.
std::string first_page_content(QPDF& pdf) {
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    if (pages.empty()) return "";
    Pl_Buffer buffer("content");
    pages[0].pipeContents(&buffer);
    std::unique_ptr<Buffer> data(buffer.getBuffer());
    std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

struct DamageCase {
    std::string name;
    std::function<std::string(const std::string& text)> make;  // the damaged file
};

std::string with_content_object(const std::string& body, std::vector<RawObject> extra = {}) {
    std::vector<RawObject> objects = one_page_document(0);
    objects.back().body = body;
    for (RawObject& object : extra) objects.push_back(std::move(object));
    return classic_pdf(objects, "/Root 1 0 R");
}

TEST(Damage, KeepsEveryPageContentQpdfCanRecover) {
    const std::vector<DamageCase> cases = {
        {"length refers to its own object",
         [](const std::string& text) {
             return with_content_object("<< /Length 4 0 R >>\nstream\n" + text + "\nendstream");
         }},
        {"length in another object",
         [](const std::string& text) {
             return with_content_object("<< /Length 5 0 R >>\nstream\n" + text + "\nendstream",
                                        {{5, 0, std::to_string(text.size())}});
         }},
        {"length refers to a missing object",
         [](const std::string& text) {
             return with_content_object("<< /Length 9 0 R >>\nstream\n" + text + "\nendstream");
         }},
        {"length in an object that refers back",
         [](const std::string& text) {
             return with_content_object("<< /Length 5 0 R >>\nstream\n" + text + "\nendstream", {{5, 0, "4 0 R"}});
         }},
        {"length past the end of the file",
         [](const std::string& text) {
             return with_content_object("<< /Length 999999 >>\nstream\n" + text + "\nendstream");
         }},
        {"length too short",
         [](const std::string& text) {
             return with_content_object("<< /Length 10 >>\nstream\n" + text + "\nendstream");
         }},
        {"no endstream",
         [](const std::string& text) { return with_content_object("<< /Length 999999 >>\nstream\n" + text); }},
        {"no endstream nor endobj before the next object",
         [](const std::string& text) {
             std::string pdf = with_content_object("<< /Length 999999 >>\nstream\n" + text + "\nendstream",
                                                   {{5, 0, "<< /Kind /After >>"}});
             pdf.erase(pdf.find("\nendstream\nendobj"), 17);
             return pdf;
         }},
    };
    const std::string text = compressible_text(40);
    for (const DamageCase& c : cases) {
        TempDir dir;
        const std::string input = c.make(text);
        JobRun run = compress_bytes(dir, input);
        ASSERT_TRUE(run.result.ok()) << c.name << ": " << run.result.error();
        Parsed in = parse_bytes(input);
        Parsed out = parse_bytes(run.output);
        // Rewritten, the page shows all of its content; where qpdf cannot
        // give all of it (a Length that names its own object reads as
        // null), the input's bytes are kept as they were.
        if (run.result->kept_original) {
            EXPECT_EQ(run.output, input) << c.name;
            EXPECT_NE(first_page_content(*in.pdf).substr(0, 200), text.substr(0, 200)) << c.name;
        } else {
            EXPECT_EQ(first_page_content(*out.pdf).substr(0, 200), text.substr(0, 200)) << c.name;
            EXPECT_EQ(first_page_content(*out.pdf), first_page_content(*in.pdf)) << c.name;
        }
        EXPECT_EQ(QPDFPageDocumentHelper(*out.pdf).getAllPages().size(), 1u) << c.name;
    }
}

TEST(Refusal, RefusesEveryFormOfEncryptionTheTrailerNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not a dictionary", "/Encrypt 5"},
        {"empty dictionary", "/Encrypt << >>"},
        {"null", "/Encrypt null"},
        {"missing object", "/Encrypt 77 0 R"},
        {"certificate", "/Encrypt << /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s5 /V 4 /R 4 >>"},
        {"unknown handler", "/Encrypt << /Filter /Custom.Handler /V 1 /R 2 >>"},
        {"unsupported revision", "/Encrypt << /Filter /Standard /V 9 /R 9 /O <00> /U <00> /P -4 /Length 128 >>"},
        {"in an object", "/Encrypt 5 0 R"},
    };
    for (const auto& [name, entry] : cases) {
        TempDir dir;
        std::vector<RawObject> objects = one_page_document(0);
        // Object 5: a dictionary with an unknown security handler.
        objects.push_back({5, 0, "<< /Filter /Unheard.Of /V 7 /R 8 >>"});
        JobRun run = compress_bytes(dir, classic_pdf(objects, "/Root 1 0 R " + entry));
        ASSERT_FALSE(run.result.ok()) << name;
        EXPECT_EQ(run.result.error(), "encrypted") << name;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf"))) << name;
    }
    // A document that only mentions the name elsewhere is no encrypted one.
    TempDir dir;
    std::vector<RawObject> objects = one_page_document(0);
    objects[0].body = "<< /Type /Catalog /Pages 2 0 R /Note (/Encrypt 5) /Encrypt 1 >>";
    JobRun run = compress_bytes(dir, classic_pdf(objects, "/Root 1 0 R"));
    ASSERT_TRUE(run.result.ok()) << run.result.error();
}

// Parses, prunes and deflates: the document as the writer would get it.
struct Deflated {
    Bytes input;
    Document document;
};

std::unique_ptr<Deflated> deflated(const std::string& pdf) {
    auto result = std::make_unique<Deflated>();
    result->input.assign(pdf.begin(), pdf.end());
    Result<Document> document = parse_document(result->input, "in.pdf");
    if (!document) throw std::runtime_error(document.error());
    result->document = std::move(*document);
    prune_unreachable(result->document);
    deflate_unfiltered_streams(result->document);
    return result;
}

QPDFObjectHandle content_stream(Deflated& deflated) {
    return deflated.document.pdf->getObjectByID(4, 0);
}

std::string raw_data(QPDFObjectHandle stream) {
    std::shared_ptr<Buffer> raw = stream.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
}

TEST(Deflate, LeavesStreamsWithAnyFilterEntryAlone) {
    const std::string text = compressible_text(40);
    for (const char* entries : {"/Filter null", "/Filter [ ]"}) {
        std::vector<RawObject> objects = one_page_document(0, text);
        objects.back().body = stream_body(text, entries);
        auto result = deflated(classic_pdf(objects, "/Root 1 0 R"));
        EXPECT_EQ(raw_data(content_stream(*result)), text) << entries;
    }
    auto plain = deflated(classic_pdf(one_page_document(0, text), "/Root 1 0 R"));
    EXPECT_TRUE(content_stream(*plain).getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
    std::shared_ptr<Buffer> decoded = content_stream(*plain).getStreamData();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded->getBuffer()), decoded->getSize()), text);
}

TEST(Deflate, KeepsTheDeflatedContentOnlyWhenItSavesMoreThanNineteenBytes) {
    // 40 varied bytes, then zeros: each zero adds one byte to the content and
    // almost nothing to its deflated form, so the margin passes 19 exactly.
    std::string prefix;
    for (int i = 0; i < 40; ++i) prefix.push_back(static_cast<char>('!' + (i * 37) % 90));
    bool met_equal = false;
    bool met_one_more = false;
    for (std::size_t zeros = 0; zeros < 200; ++zeros) {
        const std::string data = prefix + std::string(zeros, '\0');
        uLongf length = compressBound(static_cast<uLong>(data.size()));
        std::string packed(length, '\0');
        compress2(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), 9);
        const long margin = static_cast<long>(data.size()) - static_cast<long>(length);
        if (margin != 19 && margin != 20) continue;
        auto result = deflated(classic_pdf(one_page_document(0, data), "/Root 1 0 R"));
        QPDFObjectHandle stream = content_stream(*result);
        if (margin == 19) {
            met_equal = true;
            EXPECT_FALSE(stream.getDict().hasKey("/Filter"));
            EXPECT_EQ(raw_data(stream), data);
        } else {
            met_one_more = true;
            EXPECT_TRUE(stream.getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
            EXPECT_EQ(raw_data(stream).size(), length);
        }
    }
    EXPECT_TRUE(met_equal && met_one_more);
}

TEST(Deflate, DropsDecodeParmsThatWouldApplyToTheNewFilter) {
    const std::string text = compressible_text(40);
    std::vector<RawObject> objects = one_page_document(0, text);
    objects.back().body = stream_body(text, "/DecodeParms << /Predictor 12 /Columns 4 >>");
    auto result = deflated(classic_pdf(objects, "/Root 1 0 R"));
    QPDFObjectHandle stream = content_stream(*result);
    EXPECT_TRUE(stream.getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
    EXPECT_FALSE(stream.getDict().hasKey("/DecodeParms"));
}

TEST(Refusal, GivesTheReaderErrorForEmptyNonPdfAndCataloglessFilesAndWritesNothing) {
    // qpdf's own texts, naming the file by its base name only.
    const std::string no_catalog = classic_pdf(one_page_document(0), "");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "in.pdf: unable to find trailer dictionary while recovering damaged file"},
        {"just some text, no PDF\n", "in.pdf: unable to find trailer dictionary while recovering damaged file"},
        {no_catalog, "in.pdf: unable to find /Root dictionary"},
    };
    for (const auto& [input, expected] : cases) {
        TempDir dir;
        JobRun run = compress_bytes(dir, input);
        ASSERT_FALSE(run.result.ok());
        EXPECT_EQ(run.result.error(), expected);
        EXPECT_EQ(run.result.error().find(dir.file("")), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
    }
}

TEST(Refusal, RefusesEncryptedDocumentsWithOrWithoutAUserPassword) {
    for (const char* user : {"", "secret"}) {
        TempDir dir;
        Parsed source = parse_bytes(classic_pdf(one_page_document(0), "/Root 1 0 R"));
        const std::string input = fixture::qpdf_written(*source.pdf, [user](QPDFWriter& writer) {
            writer.setR6EncryptionParameters(user, "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
        });
        JobRun run = compress_bytes(dir, input);
        ASSERT_FALSE(run.result.ok()) << user;
        EXPECT_EQ(run.result.error(), "encrypted");
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
    }
}

TEST(Refusal, ReportsIoErrorsAndLeavesAnExistingOutputAsItWas) {
    TempDir dir;
    const std::string pdf = classic_pdf(one_page_document(0), "/Root 1 0 R");
    const std::string in = dir.write("in.pdf", pdf);
    const std::string missing = "No such file or directory (os error 2)";

    Result<CompressResult> no_input =
        compress_pdf_file(dir.file("absent.pdf"), dir.file("out.pdf"), CompressLevel::Light);
    ASSERT_FALSE(no_input.ok());
    EXPECT_EQ(no_input.error(), missing);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));

    Result<CompressResult> no_folder = compress_pdf_file(in, dir.file("absent/out.pdf"), CompressLevel::Light);
    ASSERT_FALSE(no_folder.ok());
    EXPECT_EQ(no_folder.error(), missing);

    dir.write("old.pdf", "previous contents");
    dir.write("bad.pdf", "not a PDF");
    EXPECT_FALSE(compress_pdf_file(dir.file("bad.pdf"), dir.file("old.pdf"), CompressLevel::Light).ok());
    EXPECT_EQ(dir.read("old.pdf"), "previous contents");
}

TEST(Output, ReplacesTheInputWhenBothPathsAreTheSame) {
    // A page with an unfiltered photo-like image, so that "recommended"
    // replaces it: what lands on the path is the rewrite, image and all.
    std::vector<RawObject> objects = one_page_document(5);
    objects[2].body =
        "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] /Contents 9 0 R "
        "/Resources << /XObject << /Im 10 0 R >> >> >>";
    const testing::Bytes8 pixels = testing::smooth_pixels(240, 160, 3);
    objects.push_back({10, 0,
                       stream_body(std::string(pixels.begin(), pixels.end()),
                                   "/Subtype /Image /Width 240 /Height 160 /ColorSpace /DeviceRGB "
                                   "/BitsPerComponent 8")});
    const std::string pdf = classic_pdf(objects, "/Root 1 0 R");
    TempDir dir;
    const std::string path = dir.write("same.pdf", pdf);
    Result<CompressResult> result = compress_pdf_file(path, path, CompressLevel::Recommended);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_FALSE(result->kept_original);
    EXPECT_EQ(result->before, pdf.size());
    EXPECT_EQ(result->images, 1u);
    const std::string written = dir.read("same.pdf");
    EXPECT_EQ(written.size(), result->after);
    EXPECT_LT(written.size(), pdf.size());
    Parsed out = parse_bytes(written);
    EXPECT_EQ(out.pdf->getRoot().getKey("/Extra").getArrayNItems(), 5);
    EXPECT_TRUE(out.pdf->getObjectByID(10, 0).getDict().getKey("/Filter").isNameAndEquals("/DCTDecode"));
}

TEST(Output, KeepsTheInputOfASecondRun) {
    TempDir dir;
    JobRun first = compress_bytes(dir, classic_pdf(one_page_document(5), "/Root 1 0 R"));
    ASSERT_TRUE(first.result.ok());
    ASSERT_FALSE(first.result->kept_original);
    JobRun second = compress_bytes(dir, first.output);
    ASSERT_TRUE(second.result.ok());
    EXPECT_TRUE(second.result->kept_original);
    EXPECT_EQ(second.result->after, second.result->before);
    EXPECT_EQ(second.output, first.output);
}

}  // namespace
}  // namespace vellomar::compress

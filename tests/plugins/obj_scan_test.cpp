// ParseObjFile's reading of the file: the direct scan of the common lines
// against the plain reading of every line, and reads of every size, so that
// a line, a number, a CRLF or a 499-character piece falls across the end of
// a read.
#include "objgen.h"
#include "objparser.h"
#include "plugin_test.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using plugintest::cat;
using plugintest::ScratchDir;

// Every table of a mesh, bit for bit.
void expectSameMesh(const Mesh &got, const Mesh &want) {
    ASSERT_EQ(got.numVerts, want.numVerts);
    ASSERT_EQ(got.numTVerts, want.numTVerts);
    ASSERT_EQ(got.numFaces, want.numFaces);
    auto same = [](const void *a, const void *b, size_t bytes) {
        return bytes == 0 || std::memcmp(a, b, bytes) == 0;
    };
    const size_t verts = sizeof(Point3) * static_cast<size_t>(want.numVerts);
    const size_t faces = static_cast<size_t>(want.numFaces);
    EXPECT_TRUE(same(got.verts, want.verts, verts)) << "vertices";
    EXPECT_TRUE(same(got.normals, want.normals, verts)) << "normals";
    EXPECT_TRUE(same(got.vertexNormals, want.vertexNormals, verts)) << "vertex normals";
    EXPECT_TRUE(same(got.tVerts, want.tVerts, sizeof(Point3) * static_cast<size_t>(want.numTVerts)))
        << "texture vertices";
    EXPECT_TRUE(same(got.faces, want.faces, sizeof(Face) * faces)) << "faces";
    EXPECT_TRUE(same(got.faceNormals, want.faceNormals, sizeof(Point3) * faces)) << "face normals";
    EXPECT_TRUE(same(&got.boundsMin, &want.boundsMin, sizeof(Point3)));
    EXPECT_TRUE(same(&got.boundsMax, &want.boundsMax, sizeof(Point3)));
}

void expectSameCounts(const ImportCounts &got, const ImportCounts &want) {
    EXPECT_EQ(got.vertexLines, want.vertexLines);
    EXPECT_EQ(got.textureVertexLines, want.textureVertexLines);
    EXPECT_EQ(got.normalLines, want.normalLines);
    EXPECT_EQ(got.faceLines, want.faceLines);
    EXPECT_EQ(got.longFaceLines, want.longFaceLines);
    EXPECT_EQ(got.missingVertexLines, want.missingVertexLines);
    EXPECT_EQ(got.lineLines, want.lineLines);
    EXPECT_EQ(got.pointLines, want.pointLines);
}

// Every side table of an import, the counts among them.
void expectSameExtras(const MeshExtras &got, const MeshExtras &want) {
    expectSameCounts(got.counts, want.counts);
    EXPECT_EQ(got.materialLibraries, want.materialLibraries);
    EXPECT_EQ(got.materials, want.materials);
    EXPECT_EQ(got.faceMaterial, want.faceMaterial);
    EXPECT_EQ(got.texCoords, want.texCoords);
    EXPECT_EQ(got.normals, want.normals);
    EXPECT_EQ(got.cornerTexCoord, want.cornerTexCoord);
    EXPECT_EQ(got.cornerNormal, want.cornerNormal);
    EXPECT_EQ(got.vertexColours, want.vertexColours);
    EXPECT_EQ(got.lineSegments, want.lineSegments);
    EXPECT_EQ(got.linePoints, want.linePoints);
    ASSERT_EQ(got.groups.size(), want.groups.size());
    for (size_t i = 0; i < got.groups.size(); ++i) {
        EXPECT_EQ(got.groups[i].name, want.groups[i].name);
        EXPECT_EQ(got.groups[i].object, want.groups[i].object);
        EXPECT_EQ(got.groups[i].firstFace, want.groups[i].firstFace);
    }
}

// Reads of one byte on, across the piece length and a typical line's.
const size_t kBlocks[] = {1, 2, 3, 5, 7, 16, 61, 100, 498, 499, 500, 501, 1000, 4096};

// Each strategy alone, and those that work together: the alike corners
// with the masks, the mesh's own tables with each face reader.
const unsigned kForcedStrategies[] = {
    kCountLines,
    kVertexMasks,
    kFaceMasks,
    kFaceAlike,
    kAlikeTables,
    kVertexWide,
    kVertexMasks | kVertexWide,
    kFaceMasks | kFaceAlike | kAlikeTables,
    kFaceMasks | kAlikeTables,
};

std::string strategyName(unsigned strategies) {
    return cat("strategies ", std::to_string(strategies));
}

// Parses text with the default reading, then with the plain reading and
// with the scan at every read size, and with each strategy alone at a few,
// all of which must give the same mesh. Answers the number of faces, so that
// a case can show it reached them.
int expectSameEveryWay(const ScratchDir &dir, const std::string &text) {
    const std::string path = dir.write("scan.obj", text);
    Mesh reference;
    EXPECT_EQ(ParseObjFile(path.c_str(), reference), 1);
    for (bool plain : {false, true})
        for (size_t block : kBlocks) {
            SCOPED_TRACE(cat(plain ? "plain" : "scan", ", reads of ", std::to_string(block)));
            ObjScanOptions options;
            options.readBlock = block;
            options.strategies = plain ? kPlainReading : kEveryStrategy;
            Mesh mesh;
            EXPECT_EQ(ParseObjFileWith(path.c_str(), mesh, options), 1);
            expectSameMesh(mesh, reference);
        }
    for (unsigned strategies : kForcedStrategies)
        for (size_t block : {size_t{7}, size_t{500}, size_t{1} << 18}) {
            SCOPED_TRACE(cat(strategyName(strategies), ", reads of ", std::to_string(block)));
            ObjScanOptions options;
            options.readBlock = block;
            options.strategies = strategies;
            Mesh mesh;
            EXPECT_EQ(ParseObjFileWith(path.c_str(), mesh, options), 1);
            expectSameMesh(mesh, reference);
        }
    // The code compiled for every processor reads as the one the processor
    // runs (compiled for AVX2 where it has it).
    for (unsigned strategies : {kEveryStrategy, kPlainReading})
        for (size_t block : {size_t{7}, size_t{1} << 18}) {
            SCOPED_TRACE(cat("portable code, ", strategyName(strategies), ", reads of ",
                             std::to_string(block)));
            ObjScanOptions options;
            options.readBlock = block;
            options.strategies = strategies;
            options.portableCode = true;
            Mesh mesh;
            EXPECT_EQ(ParseObjFileWith(path.c_str(), mesh, options), 1);
            expectSameMesh(mesh, reference);
        }
    // Keeping the extras, whole or only their counts, changes no mesh, and
    // every reading keeps and counts alike.
    MeshExtras whole;
    {
        ObjScanOptions options;
        options.extras = &whole;
        options.strategies = kPlainReading;
        Mesh mesh;
        EXPECT_EQ(ParseObjFileWith(path.c_str(), mesh, options), 1);
        expectSameMesh(mesh, reference);
    }
    for (unsigned strategies : {kEveryStrategy, unsigned{kVertexMasks}, kFaceMasks | kAlikeTables,
                                kFaceMasks | kFaceAlike | kAlikeTables})
        for (size_t block : {size_t{7}, size_t{1} << 18}) {
            SCOPED_TRACE(
                cat("extras, ", strategyName(strategies), ", reads of ", std::to_string(block)));
            MeshExtras kept;
            ObjScanOptions options;
            options.extras = &kept;
            options.strategies = strategies;
            options.readBlock = block;
            Mesh mesh;
            EXPECT_EQ(ParseObjFileWith(path.c_str(), mesh, options), 1);
            expectSameMesh(mesh, reference);
            expectSameExtras(kept, whole);
        }
    for (bool plain : {false, true})
        for (size_t block : {size_t{7}, size_t{1} << 18}) {
            SCOPED_TRACE(
                cat(plain ? "plain" : "scan", " counts, reads of ", std::to_string(block)));
            MeshExtras counted;
            ObjScanOptions options;
            options.extras = &counted;
            options.extrasCountsOnly = true;
            options.strategies = plain ? kPlainReading : kEveryStrategy;
            options.readBlock = block;
            Mesh mesh;
            EXPECT_EQ(ParseObjFileWith(path.c_str(), mesh, options), 1);
            expectSameMesh(mesh, reference);
            expectSameCounts(counted.counts, whole.counts);
            EXPECT_TRUE(counted.texCoords.empty() && counted.groups.empty() &&
                        counted.cornerTexCoord.empty());
        }
    return reference.numFaces;
}

const char kQuad[] = "v 1 0 0\nv 0 1 0\nv 0 0 1\nv 1 1 1\n"
                     "vt 0.5 0.25\nvt 0.125 1\nvn 0 0 1\nvn 0 1 0\n";

// NUL, vertical tab and form feed inside lines.
const char kOtherBytes[] = "f 1 2\0 3\nv 1\0 2 3\nf 1 2 3\v 4\n\f\nf 3 2\f1\n";

std::string padded(const std::string &head, size_t width, const std::string &tail) {
    return head + std::string(width > head.size() ? width - head.size() : 0, ' ') + tail;
}

struct ScanCase {
    std::string label;
    std::string text;
    int faces; // what the file yields, so that each case is seen to build
};

std::vector<ScanCase> scanCases() {
    std::vector<ScanCase> cases = {
        {"CommonLines", cat(kQuad, "f 1/1/1 2/2/2 3/1/2\nf 1/2/1 3/1/2 4/2/1 2/1/1\n"), 3},
        {"CornerForms",
         cat(kQuad, "f 1 2 3\nf 1/1 2/2 3/1\nf 1//1 2//2 3//1\nf 4/2/2 3/1/1 2/2/2\n"), 4},
        {"MixedCornersOnALine", cat(kQuad, "f 1/1/1 2 3//2 4/2\nf 1//1 2/2/2 3/1 4\n"), 4},
        {"CrLfAndBlanks",
         cat("v 1 2 3\r\n  v\t4 5 6 \r\n\tv 7\t8  9\r\n", "vt 0.5 0.5\r\n", "vn 0 0 1\r\n",
             " f\t1/1/1  2/1/1\t3/1/1 \r\n"),
         1},
        {"CarriageReturnInsideALine",
         cat(kQuad, "f 1 2 3\r4\nv 1 2\r3\nf 1 2 3 4\r\nf 1 2 3\r 4\nf 1/1 2/2 3/1\r 4/2\n"), 5},
        // Lines of one layout with CRLF ends, then one with a digit where
        // their carriage return was.
        {"CarriageReturnsThenADigitInTheirPlace",
         cat("v 1.5 2.5 3.5\r\nv 1.5 2.5 3.5\r\nv 1.5 2.5 3.5\r\nv 1.5 2.5 3.5\r\n",
             "v 1.5 2.5 3.5\r\nv 1.5 2.5 3.5\r\nv 1.5 2.5 3.55\nvt 0.5 0.5\r\nvt 0.5 0.5\r\n",
             "vt 0.5 0.5\r\nvt 0.5 0.5\r\nvt 0.5 0.5\r\nvt 0.5 0.57\n",
             "f 1 2 7\r\nf 1/1 2/2 7/6\r\n"),
         2},
        {"NoFinalLineFeed", cat(kQuad, "f 1 2 3 4"), 2},
        {"NoFinalLineFeedAfterANumber", cat("v 1 2 3\nv 4 5 6\nv 7 8 9\nf 1 2 3\nv 1 2 3.25"), 1},
        {"SignsPointsAndExponents",
         cat("v -1.5 +2.25 -0\nv .5 5. -.25e1\nv 1e5 1E-5 2.5e+3\nv 1e 1e+ 1e-\n",
             "v 12345678901234567890 1.234567890123456789e-3 9007199254740993\n",
             "v 1e22 1e23 1e-22\nv 1e-23 123456789e-30 0.000000000000000000001\n",
             "v 1234567.1234567 12345678.1 1.12345678\nv 123456789 0.000000001 99999999.99999999\n",
             "f 1 2 3\nf 4 5 6 7\n"),
         3},
        {"NumbersThatAreNotPlain",
         cat("v 0x1p3 inf -nan\nv 1,5 2x 3\nv --1 +-2 -+3\nv 1e400 -1e-400 0x\n",
             "v \"1.5\" \"2 \" \"\"3\nf 1 2 3 4\n"),
         2},
        {"IndicesThatAreNotPlain",
         cat(kQuad, "f -4 -3 -2\nf +1 +2 +3\nf 1/ 2/ 3/\nf 1/2/ 2/1/ 3/1/\n",
             "f 1/1/1/1 2/2/2/2 3/1/1/1\nf 0001 0002 0003\nf 1x 2 3\nf \"1\" \"2/2\" 3\n",
             "f 99999999999 2 3\nf 1 2 4294967298\nf 1//1x 2//1 3//1\n"),
         9}, // a slash that ends a corner names nothing: "f 1/ 2/ 3/" is "f 1 2 3"
        {"KeywordsAndNear",
         cat(kQuad, "fo 1 2 3\nvx 1 2 3\nvtx 1 2\nvn\nvt\nv\nf\n\"f\" 1 2 3\n",
             "\"v 9 9 9\"\n#f 1 2 3\ng f 1 2 3\n"),
         2},
        {"NulAndOtherBytes",
         cat(kQuad, std::string(std::begin(kOtherBytes), std::end(kOtherBytes) - 1)), 2},
        {"TwentyFourTokens",
         [] {
             std::string text;
             for (int i = 1; i <= 30; ++i)
                 text += cat("v ", std::to_string(i), " 0 0\n");
             for (int corners : {22, 23, 24, 29}) {
                 text += "f";
                 for (int i = 1; i <= corners; ++i)
                     text += cat(" ", std::to_string(i));
                 text += "\n";
             }
             return text;
         }(),
         8},
    };

    // Pieces: a line of 498, 499, 500 and 501 characters with its line feed,
    // a number and a corner across the 499th character, a long comment, and
    // a piece that is all blanks.
    std::string pieces = kQuad;
    for (size_t width : {497, 498, 499, 500})
        pieces += padded("f 1 2 3", width, "4\n");

    for (size_t cut = 490; cut <= 500; cut += 2) {
        pieces += padded("v", cut, "1.234567 2 3\n");
        pieces += padded("f 1/1/1", cut, "2/2/2 3/1/1 4/2/2\n");
    }
    pieces += cat("#", std::string(2000, 'x'), "\n", std::string(1200, ' '), "\n");
    pieces += cat("f 1 2 3", std::string(1990, ' '), "4\n");
    cases.push_back({"PiecesOf499Characters", pieces, 9});

    // The fifth token at either side of the first pass's 64-character masks
    // (in a file whose face table has no room to spare).
    std::string edges = kQuad;
    for (size_t width : {62, 63, 64, 65, 126, 127, 128, 129})
        edges += padded("f 1 2 3", width, "4\n");
    cases.push_back({"FifthTokenAtTheMaskEdges", edges, 16});

    // Quads whose tokens are split by tabs, or that hold other
    // characters below the quote, before and after the first pass's first
    // 64 characters (in a file whose face table has no room to spare).
    std::string blanks = cat(kQuad, "f 1\t2\t3\t4\nf\t1 2 3 4\nf 1 2 3\t4\t\nf 1 2 3 4!\n");
    for (size_t width : {60, 63, 64, 70, 127, 130})
        blanks += padded("f 1 2 3", width, "\t4\n");
    cases.push_back({"QuadsWithOtherBlanks", blanks, 20});

    // The point at every place of one to nine digits, bare and before an
    // exponent: the scan reads up to seven digits on both sides of the point
    // as one run, and from eight on the long way. A face after each vertex
    // and texture vertex takes them into the mesh.
    std::string points;
    int pointFaces = 0;
    for (size_t length = 1; length <= 9; ++length) {
        const std::string digits = std::string("908172635").substr(0, length);
        for (size_t point = 0; point <= length; ++point) {
            const std::string number = cat(digits.substr(0, point), ".", digits.substr(point));
            points += cat("v ", number, " -", number, " ", number, "e2\n");
            points += cat("vt ", number, "E-3 ", number, "\nf -1/-1 -1/-1 -1/-1\n");
            ++pointFaces;
        }
    }
    points += "v . -. .e1\nf -1 -1 -1\n";
    cases.push_back({"ThePointAtEveryPlace", points, pointFaces + 1});

    // Vertex lines of 28 to 35 characters before the line feed (the scan
    // reads their tokens from masks of 32 characters), with numbers at the
    // edges of the short road: seven and eight digits, signs, bare points,
    // tabs, a carriage return, and a fourth number that is not read.
    std::string widths;
    int widthFaces = 0;
    const char *const numbers[] = {"1234567", "12345678", "1.234567",   "1.2345678", "-0",
                                   "+.5",     "5.",       "-0.0000001", "0.1e1",     "00000001"};
    for (size_t width = 28; width <= 35; ++width)
        for (size_t n = 0; n < std::size(numbers); ++n) {
            const std::string line =
                cat("v ", numbers[n], " ", numbers[(n + 3) % std::size(numbers)], "\t",
                    numbers[(n + 7) % std::size(numbers)]);
            widths += padded(line, width, n % 3 == 0 ? "\n" : n % 3 == 1 ? "\r\n" : " 9\n");
            widths += padded(cat("vt ", numbers[n], " ", numbers[(n + 5) % std::size(numbers)]),
                             width, "\n");
            widths += padded(cat("vn -", numbers[n]), width, "\n");
            widths += "f -1/-1/-1 -1/-1/-1 -1/-1/-1\n";
            ++widthFaces;
        }
    cases.push_back({"VertexLinesAroundTheMaskWidth", widths, widthFaces});

    // Vertex lines of 30 to 70 characters before the line feed (the wide
    // reading takes those under 64) of numbers printed shortest round-trip
    // and at full precision, with exponents: up to 19 digits, 16 on either
    // side of the point, mantissas about 2^53, exponents of one to four
    // digits and at the edges of the exact powers, signs, a carriage return,
    // tabs, and numbers past the third.
    std::string wide;
    int wideFaces = 0;
    const char *const longNumbers[] = {"-0.0586419748",
                                       "-8.075e-05",
                                       "-2.145e+10",
                                       "0.00105263158",
                                       "1.2345678901234567",
                                       "12345678.12345678",
                                       "1234567890123456.5",
                                       "9007199254740992",
                                       "9007199254740993",
                                       "0.9007199254740993",
                                       "1234567890123456789",
                                       "1e22",
                                       "1e23",
                                       "1e-22",
                                       "1.5e-23",
                                       "2E+007",
                                       "3e0001",
                                       "-.1234567890123e2",
                                       "+98765.4321e-3",
                                       "0.000000000000000001",
                                       "12345678901234567",
                                       "1.e5",
                                       "1e",
                                       "1.5e+",
                                       "4.2x",
                                       "-1.797693134862e+308",
                                       "0x1p3",
                                       "1234567890.123",
                                       "-98765432109.87654",
                                       "123456789.0000001",
                                       "7.0000000000000001"};
    const size_t longCount = std::size(longNumbers);
    for (size_t width = 30; width <= 70; width += 4)
        for (size_t n = 0; n < longCount; ++n) {
            const std::string line =
                cat("v ", longNumbers[n], " ", longNumbers[(n + 5) % longCount],
                    n % 4 == 0 ? "\t" : " ", longNumbers[(n + 11) % longCount]);
            wide += padded(line, width, n % 3 == 0 ? "\n" : n % 3 == 1 ? "\r\n" : " 0.5 1e-3 7\n");
            wide += padded(
                cat("vt ", longNumbers[(n + 2) % longCount], " ", longNumbers[(n + 9) % longCount]),
                width, "\n");
            wide += padded(cat("vn ", longNumbers[(n + 3) % longCount]), width, "\n");
            wide += "f -1/-1/-1 -1/-1/-1 -1/-1/-1\n";
            ++wideFaces;
        }
    cases.push_back({"VertexLinesOfLongNumbers", wide, wideFaces});

    // Vertex lines whose blanks, points and minus signs lie where the line
    // before's do, which the scan reads with that line's layout: other
    // digits, and characters that are no digits where it holds digits, and
    // lines of another kind or a failed line between them.
    std::string layouts = kQuad;
    const char *const sameLayouts[] = {
        "v 1.5 -2.25 30\n",   "v 9.0 -0.00 12\n",   "v 1.e -2.25 30\n",  "v 1.5 -2.2+ 30\n",
        "v 1.5 -2.25 3x\n",   "vt 0.25 0.75\n",     "vt 0.50 0.1e\n",    "vt 9.99 0.01\n",
        "vn 1 -1 0\n",        "vn 2 -3 4\n",        "vn x -3 4\n",       "vn 7 -8 9\n",
        "v 1 2 3 4\n",        "v 5 6 7 x\n",        "v 0.1234567 1 2\n", "v 0.7654321 3 4\n",
        "v\t1.5\t-2.25 30\n", "v 1.5\t-2.25\t30\n", "v 1.5 -2.25 30\n",  "v 1.5 -2.25 30 \n"};
    for (const char *line : sameLayouts)
        layouts += cat(line, "f -1/-1/-1 -1/-1/-1 -1/-1/-1\n");
    cases.push_back({"VertexLinesOfOneLayout", layouts, 20});

    // Long runs of vertex lines of one layout (from which the scan takes a
    // layout by the characters at its blanks, points, minus signs and line
    // feed alone), then lines with those characters in place but others
    // that are no digits where it holds digits, or other characters after
    // the third number (a line feed too), or a tab, carriage return or
    // other byte in place of one of them.
    std::string runs = kQuad;
    const char *const runLines[][3] = {{"v 1.5 -2.25 30.125 4567", "vt 0.25 0.75", "vn 1 -1 0"},
                                       {"v 9.5 -7.25 10.125 -567", "vt 0.50 0.1e", "vn x -1 0"},
                                       {"v 9.5 -7.25 10.125 .567", "vt 0.5x 0.10", "vn 7 -8 9"},
                                       {"v 9.5 -7.25 10.125  567", "vt 9.99 0.01", "vn 1 -1 -"},
                                       {"v 9.5 -7.25 10.1x5 4567", "vt 0.25\t0.75", "vn 1 - 0"},
                                       {"v 9.x -7.25 10.125 4567", "vt 0.25 0.7\r", "vn 1 -1 0"},
                                       {"v 9.5 -7.2- 10.125 4567", "vt -.25 0.75", "vn 1\t-1 0"},
                                       {"v 9.5\t-7.25 10.125 4567", "vt 0.25 0.75", "vn 1 -1\r0"},
                                       {"v 9.5 -7.25 10.125\r4567", "vt 0.2. 0.75", "vn 1 -1 +"},
                                       {"v 9.5 -7.25 10.125 \x01"
                                        "567",
                                        "vt 0.25 .075", "vn 1 -1 0"},
                                       {"v 9.5 -7.25 10.12594567", "vt 0.25 0.75", "vn 1 -1 0"},
                                       {"v 9.5 -7.25 10.125 \nf 1", "vt 0.25 0.75", "vn 1 -1 0"}};
    int runFaces = 0;
    // Each line after a run of the first.
    for (size_t i = 1; i < std::size(runLines); ++i)
        for (size_t line : {size_t{0}, size_t{0}, size_t{0}, size_t{0}, size_t{0}, size_t{0}, i}) {
            for (const char *text : runLines[line])
                runs += cat(text, "\n");
            runs += "f -1/-1/-1 -1/-1/-1 -1/-1/-1\n";
            ++runFaces;
        }
    cases.push_back({"VertexLinesOfOneLayoutInLongRuns", runs, runFaces});

    // Vertex lines taking turns at a few layouts (signs that change, as a
    // surface's normals do), more of them than the scan keeps, in runs of
    // one to six lines, each run's lines other digits of its layout, and
    // now and then one with a character that is no digit where its layout
    // holds one, or a tab or a carriage return where it has a blank.
    std::string turns = kQuad;
    // The signs of a layout's three numbers.
    const char *const turnSigns[][3] = {{"-", "-", ""}, {"", "-", ""}, {"-", "", ""},
                                        {"", "", ""},   {"", "", "-"}, {"-", "-", "-"}};
    const auto fourDigits = [](int value) {
        const std::string digits = std::to_string(value);
        return std::string(4 - digits.size(), '0') + digits;
    };
    int turnFaces = 0;
    for (int i = 0, digits = 17; i < 400; ++i) {
        const auto &signs = turnSigns[(i * 7 + i / 5) % std::size(turnSigns)];
        for (int line = 0; line <= i % 6; ++line) {
            digits = (digits * 37 + 11) % 10000;
            std::string vn = cat("vn ", signs[0], "0.", fourDigits(digits), " ", signs[1], "0.",
                                 fourDigits(digits * 3 % 10000), " ", signs[2], "0.",
                                 fourDigits(digits * 7 % 10000));
            if ((i + line) % 29 == 0) vn[6] = 'x';
            if ((i + line) % 31 == 0) vn[2] = '\t';
            if ((i + line) % 37 == 0) vn += '\r';
            turns += cat(vn, "\nv ", vn.substr(3), "\n");
        }
        turns += "f -1//-1 -1//-1 -1//-1\n";
        ++turnFaces;
    }
    cases.push_back({"VertexLinesTakingTurnsAtLayouts", turns, turnFaces});

    // Corners whose three indices read alike, or all but one digit alike,
    // or alike up to the shorter one's length.
    std::string alike = kQuad;
    for (int i = 1; i < 20; ++i)
        alike += cat("v ", std::to_string(i), " 0 1\nvt 0 ", std::to_string(i), "\nvn 1 ",
                     std::to_string(i), " 0\n");
    // Each vertex in one corner only, so that every corner decides its own.
    alike += "f 12/12/12 13/13/14 14/15/14\nf 15/16/16 1/1/10 10/1/1\n"
             "f 2/2/20 20/20/2 3/3/3 4/5/4\nf 5/5/5 6/6/6 7/7/7\nf 11/11/11 18/18/18 19/19/1\n";
    cases.push_back({"CornerIndicesThatReadAlike", alike, 6});

    // Corners laid out as the corner before (the scan reads them with its
    // layout), and corners that are laid out alike up to where one ends.
    // Enough vertices that an index misread from a layout names one.
    std::string cornerLayouts = alike;
    for (int i = 0; i < 300; ++i)
        cornerLayouts += "v 1 2 3\nvt 4 5\nvn 6 7 8\n";
    cornerLayouts += "f 1/2/3 4/5/6 7/8/9\nf 9/8/7 6/5/4 3/2/1 5/5/5\nf 1/2/3 4//6 7/8/9\n"
                     "f 12/3/14 15/16/1 1/13/11\nf 12/3/4 1/13/4 1/2/14\nf 1/2/3x 4/5/6 7/8/9\nf "
                     "1/2/3 4/5/6/ 7/8/9\n"
                     "f 1/2 3/4 5/6\nf 1//2 3//4 5//6\nf 1/2 3/4/5 6/7\nf 11 12 13\nf 11/1 12 13\n"
                     "f 3/3/3\t4/4/4  5/5/5 \nf 3/3/3 4/4/4 5/5/5/\nf 3/3/3 4/4/4 5/5/5\n";
    cases.push_back({"CornersOfOneLayout", cornerLayouts, 22});

    // Corners whose indices read alike (5/5/5), which the scan follows by
    // reading the texture-vertex and normal lines in place: every corner
    // form, vertices that no corner uses or that lack a kind, more texture
    // lines than positions; then a corner that reads otherwise, in a line
    // the scan takes or in one it leaves to the plain reading, after which
    // the rest of the file is read the other way; and more normal lines
    // than positions, which are never read in place.
    std::string alikeLines;
    for (int i = 1; i <= 21; ++i) {
        alikeLines += cat("v ", std::to_string(i), " 0 1\n");
        // Corners naming a texture vertex, or a normal, not read yet.
        if (i == 10) alikeLines += "f 8/8 9/9 10/10\n";
        alikeLines += cat("vt 0 ", std::to_string(i), "\n");
        if (i == 11) alikeLines += "f 9/9/9 10/10/10 11/11/11\n";
        if (i <= 20) alikeLines += cat("vn 1 ", std::to_string(i), " 0\n");
    }
    alikeLines += "f 1/1/1 2/2/2 3/3/3 4/4/4\nf 5/5/5 6/6/6 7/7/7 8/8/8\nf 9/9 10/10 11/11\n"
                  "vt 22 0\nvt 23 0\nf 12//12 13//13 14//14\nf 15 16 17\nvt 24 0\n";
    const char *const alikeAfter = "f 18/18/18 19/19/19 20/20/20\nvt 25 0\nvn 0 0 1\n";
    struct AlikeEnd {
        const char *label;
        const char *otherwise;
        int faces;
        int extraNormals;
    };
    const AlikeEnd alikeEnds[] = {
        {"Alike", "", 8, 0},
        {"ThenOtherwiseInAScannedLine", "f 1/2/3 4/4/4 5/5/5\n", 9, 0},
        {"ThenOtherwiseInAPlainLine", "f 6/6/6 2/1/2 3/3/3 4/4/4 5/5/5\n", 10, 0},
        {"ThenOtherwiseRelative", "f -1/-2/-1 -2/-2/-2 -3/-3/-3\n", 9, 0},
        {"WithMoreNormalsThanPositions", "", 8, 30},
    };
    for (const AlikeEnd &end : alikeEnds) {
        std::string text = cat(alikeLines, end.otherwise, alikeAfter);
        for (int i = 0; i < end.extraNormals; ++i)
            text += "vn 0 1 0\n";
        cases.push_back({cat("CornersRead", end.label), text, end.faces});
    }

    // A face line between two of corners of the form 5/5/5 with indices
    // read alike (after which the scan first reads a line, and a corner, as
    // one of those, from a few words): indices that differ in the second or
    // third place, that hold other characters or have another length, a
    // slash missing or one too many, other blanks or characters between or
    // after the corners, other forms, eight and nine digits, leading zeros,
    // four and five corners. A file each, as a corner that reads otherwise
    // ends the alike reading of the rest; each corner names vertices of its
    // own, so that every corner decides what it copies.
    std::string vertices99;
    for (int i = 1; i <= 99; ++i)
        vertices99 += cat("v ", std::to_string(i), " 0 1\nvt 0 ", std::to_string(i), "\nvn 1 ",
                          std::to_string(i), " 0\n");
    const std::pair<const char *, int> textPatterns[] = {
        {"f A/A/A B/B/B C/C/C\n", 1},
        {"f A/A/A B/B/C C/C/C\n", 1},
        {"f A/A/A B/C/B C/C/C\n", 1},
        {"f A/A/A 1x/1x/1x C/C/C\n", 1},
        {"f A/A/A B/B/Bx C/C/C\n", 1},
        {"f A/A/A B/B/B/ C/C/C\n", 1},
        {"f A/A/A B/B C/C/C\n", 1},
        {"f A/A/A B//B C/C/C\n", 1},
        {"f A/A/A B/B/B\tC/C/C\r\n", 1},
        {"f A/A/A B/B/1 C/C/C\n", 1},
        {"f A/A/A B/B1/B C/C/C\n", 0},
        {"f A/A/A B/BB/B C/C/C\n", 0},
        {"f A/A/A  B/B/B C/C/C\n", 1},
        {"f A/A/A/B/B/B C/C/C\n", 0},
        {"f A/A/A\rB/B/B C/C/C\n", 0},
        {"f A/A/A B/B/B C/C/C\r\n", 1},
        {"f A/A/A B/B/B CC/CC/CC\n", 0},
        {"f A/A/A B0B/B C/C/C\n", 0},
        {"f A/A/A B/B0B C/C/C\n", 0},
        {"f A/A/A B/B/B1 C/C/C\n", 0},
        {"f A/A/A B/B/B C/C/C \n", 1},
        {"f A/A/A B/B/B C/C/C/\n", 1},
        {"f A/A/A B/B/B C/C/C x\n", 1},
        {"f 0A/A/A 0B/0B/0B C/0C/C\n", 1},
        {"f 000000A/000000A/000000A 000000B/000000B/000000B\n", 0},
        {"f 0000000A/0000000A/0000000A 000000B/000000B/000000B 0000000C/0000000C/0000000C\n", 1},
        {"f A/A/A B/B/B C/C/C D/D/D\n", 2},
        {"f A/A/A B/B/B C/C/C D/D/D E/E/E\n", 2},
    };
    for (size_t i = 0; i < std::size(textPatterns); ++i) {
        std::string text = cat(vertices99, "f 10/10/10 11/11/11 12/12/12\n");
        std::string ids[5];
        int next = 20; // two digits throughout
        for (const char *c = textPatterns[i].first; *c != '\0'; ++c) {
            if (*c < 'A' || *c > 'E') {
                text += *c;
                continue;
            }
            std::string &id = ids[*c - 'A'];
            if (id.empty()) id = std::to_string(next++);
            text += id;
        }
        text += "f 13/13/13 14/14/14 15/15/15\n";
        cases.push_back({cat("CornersReadAlikeByTheirText", std::to_string(i)), text,
                         2 + textPatterns[i].second});
    }

    std::string crlfPieces = kQuad;
    for (size_t width : {496, 497, 498, 499})
        crlfPieces += padded("f 1 2 3 4", width, "\r\n");
    cases.push_back({"CrLfAtThePieceEnd", crlfPieces, 8});
    return cases;
}

class ObjScan : public ::testing::TestWithParam<ScanCase> {
protected:
    ScratchDir dir_;
};

TEST_P(ObjScan, EveryReadingGivesTheSameMesh) {
    const ScanCase &c = GetParam();
    EXPECT_EQ(expectSameEveryWay(dir_, c.text), c.faces);
}

INSTANTIATE_TEST_SUITE_P(Files, ObjScan, ::testing::ValuesIn(scanCases()),
                         [](const auto &p) { return p.param.label; });

TEST(ObjScanNoise, EveryReadingGivesTheSameMeshOnGeneratedFiles) {
    ScratchDir dir;
    const char *const words[] = {"v",
                                 "vt",
                                 "vn",
                                 "f",
                                 "#",
                                 "\"",
                                 " ",
                                 "  ",
                                 "\t",
                                 "\r",
                                 "\n",
                                 "\r\n",
                                 "\n",
                                 "/",
                                 "//",
                                 "-",
                                 "+",
                                 "1",
                                 "2",
                                 "3",
                                 "12",
                                 "0",
                                 "-1",
                                 "0.5",
                                 "1e5",
                                 "1e-3",
                                 ".",
                                 "e",
                                 "1/1/1",
                                 "2//2",
                                 "3/3",
                                 "\v",
                                 "x",
                                 "inf",
                                 "0x1",
                                 "1e99",
                                 "123456789012345678901",
                                 "\nf 1 2 3 4\n",
                                 "\nf 4/2/1 3/1/2 1/1/1\n",
                                 "\nf 2//2 3//1 4//2\n"};
    int faces = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::string text = kQuad;
        for (int i = 0; i < 600; ++i) {
            unsigned r = random();
            if (r % 97 == 0)
                text += std::string(300 + r % 400, " x1/"[r % 4]); // across a piece end
            else if (r % 31 == 0)
                text.push_back(static_cast<char>(r >> 8)); // any byte, NUL too
            else
                text += words[(r >> 8) % std::size(words)];
        }
        faces += expectSameEveryWay(dir, text);
    }
    EXPECT_GT(faces, 0) << "the generated files build faces";
}

// A file of common lines some 200 kB long, with a few of every other kind
// among them (runs of blanks and digits longer than a piece too), so that
// the reads end anywhere in lines the scan
// takes and in lines it leaves to the plain reading.
TEST(ObjScanLarge, EveryReadingGivesTheSameMesh) {
    ScratchDir dir;
    std::mt19937 random(11);
    std::string text;
    const int side = 40;
    for (int i = 0; i < side * side; ++i) {
        const unsigned r = random();
        text += cat("v ", std::to_string(i % side), ".", std::to_string(r % 1000), " -",
                    std::to_string(i / side), ".5 ", std::to_string(r % 7), "\n");
        text += cat("vt 0.", std::to_string(r % 100000), " ", std::to_string(r % 3), "\n");
        text += r % 17 == 0 ? "vn 0 0 1\r\n" : "vn 0 -1 0.25\n";
        switch (r % 29) {
        case 0:
            text += "# a comment f 1 2 3\n";
            break;
        case 1:
            text += cat(" v ", std::to_string(r % 9), " 1 1\n");
            break;
        case 2:
            text += cat("v 1e", std::to_string(r % 40), " 0x1p3 \"2\"\n");
            break;
        case 3:
            text += cat("f 1 2", std::string(600, ' '), "3\n");
            break;
        case 4:
            text += cat("f", std::string(1000 + r % 3000, ' '), "1 2 3\n");
            break;
        case 5:
            text += cat("v ", std::string(1000 + r % 3000, '7'), " 1\n");
            break;
        case 6:
            text += cat("v", std::string(1000 + r % 3000, '\t'), "1 2 3\n");
            break;
        default:
            break;
        }
    }
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            const int a = y * side + x + 1, b = a + 1, c = a + side + 1, d = a + side;
            const unsigned r = random();
            switch (r % 11) {
            case 0:
                text += cat("f ", std::to_string(a), "//", std::to_string(a), " ",
                            std::to_string(b), "//", std::to_string(b), " ", std::to_string(c),
                            "//", std::to_string(c), "\n");
                break;
            case 1:
                text += cat("f ", std::to_string(a), " ", std::to_string(b), " ", std::to_string(c),
                            " ", std::to_string(d), "\n");
                break;
            case 2:
                text += cat("f ", std::to_string(a), "/", std::to_string(a), " -1/-1 ",
                            std::to_string(c), "/", std::to_string(c), "\n");
                break;
            case 3:
                text +=
                    cat("f\t", std::to_string(a), "/", std::to_string(a), "/", std::to_string(a),
                        " ", std::to_string(b), "/", std::to_string(b), "/", std::to_string(b), " ",
                        std::to_string(c), "/", std::to_string(c), "/", std::to_string(c), "\r\n");
                break;
            default:
                text += cat("f ", std::to_string(a), "/", std::to_string(b), "/", std::to_string(c),
                            " ", std::to_string(b), "/", std::to_string(c), "/", std::to_string(d),
                            " ", std::to_string(c), "/", std::to_string(d), "/", std::to_string(a),
                            r % 2 == 0 ? ""
                                       : cat(" ", std::to_string(d), "/", std::to_string(a), "/",
                                             std::to_string(b)),
                            "\n");
                break;
            }
        }
    const std::string path = dir.write("large.obj", text);
    ObjScanOptions plain;
    plain.strategies = kPlainReading;
    Mesh reference;
    ASSERT_EQ(ParseObjFileWith(path.c_str(), reference, plain), 1);
    EXPECT_GT(reference.numFaces, 1000);
    std::vector<ObjScanOptions> readings(4);
    readings[1].readBlock = 4093;
    readings[2].readBlock = 500;
    readings[3].readBlock = 1500;
    for (unsigned strategies : kForcedStrategies) {
        readings.emplace_back();
        readings.back().strategies = strategies;
    }
    for (const ObjScanOptions &options : readings) {
        SCOPED_TRACE(cat("reads of ", std::to_string(options.readBlock), ", ",
                         strategyName(options.strategies)));
        Mesh mesh;
        EXPECT_EQ(ParseObjFileWith(path.c_str(), mesh, options), 1);
        expectSameMesh(mesh, reference);
    }
}

// Each corner of the mesh's faces takes, through the side tables where they
// are kept and the mesh's own tables where not, the texture vertex and the
// normal its corner in the file names. The file read here line by line on
// its own: face lines of corners a, a/b, a//c or a/b/c, every face built.
void expectCornersAsWritten(const std::string &path, const Mesh &mesh, const MeshExtras &extras) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::vector<Point3> textures, normals;
    struct Corner {
        int t = -1, n = -1;
    };
    std::vector<Corner> corners; // 3 per face, in the order of each face's vertices
    auto point = [](const std::string &rest) {
        float xyz[3] = {0, 0, 0};
        const char *p = rest.c_str();
        for (float &f : xyz) {
            char *end = nullptr;
            const double d = std::strtod(p, &end);
            if (end == p) break;
            f = static_cast<float>(d);
            p = end;
        }
        return Point3{xyz[0], xyz[1], xyz[2]};
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("vt ", 0) == 0) textures.push_back(point(line.substr(3)));
        if (line.rfind("vn ", 0) == 0) normals.push_back(point(line.substr(3)));
        if (line.rfind("f ", 0) != 0) continue;
        std::vector<Corner> face;
        size_t at = 2;
        while (at < line.size()) {
            const size_t end = std::min(line.find(' ', at), line.size());
            const std::string token = line.substr(at, end - at);
            at = end + 1;
            if (token.empty()) continue;
            Corner corner;
            const size_t first = token.find('/');
            if (first != std::string::npos) {
                const size_t second = token.find('/', first + 1);
                if (second != first + 1) corner.t = std::atoi(token.c_str() + first + 1) - 1;
                if (second != std::string::npos)
                    corner.n = std::atoi(token.c_str() + second + 1) - 1;
            }
            face.push_back(corner);
        }
        ASSERT_GE(face.size(), 3u);
        corners.insert(corners.end(), {face[0], face[1], face[2]});
        if (face.size() > 3) corners.insert(corners.end(), {face[0], face[2], face[3]});
    }
    ASSERT_EQ(corners.size(), 3 * static_cast<size_t>(mesh.numFaces));
    for (size_t i = 0; i < corners.size(); ++i) {
        const uint32_t v = mesh.faces[i / 3].v[i % 3];
        if (const int t = corners[i].t; t >= 0) {
            Point3 got = mesh.tVerts[v];
            if (!extras.cornerTexCoord.empty() && extras.cornerTexCoord[i] >= 0)
                got = extras.texCoords.at(static_cast<size_t>(extras.cornerTexCoord[i]));
            ASSERT_EQ(got, textures.at(static_cast<size_t>(t))) << "corner " << i;
        }
        if (const int n = corners[i].n; n >= 0) {
            Point3 got = mesh.normals[v];
            if (!extras.cornerNormal.empty() && extras.cornerNormal[i] >= 0)
                got = extras.normals.at(static_cast<size_t>(extras.cornerNormal[i]));
            ASSERT_EQ(got, normals.at(static_cast<size_t>(n))) << "corner " << i;
        }
    }
}

// The corner tables are kept only where the mesh's own tables cannot say
// what the corners name, and then whole, the faces before the first such
// corner included; every reading keeps the same.
struct CornerCase {
    const char *name;
    const char *faces;
    std::vector<int32_t> texture, normal; // the corner tables expected
};

TEST(ObjScanExtras, CornerTablesOnlyWhereTheMeshCannotSayIt) {
    const std::string head = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                             "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                             "vn 0 0 1\nvn 0 1 0\nvn 1 0 0\nvn 0 0 -1\n";
    const CornerCase cases[] = {
        {"alike", "f 1/1/1 2/2/2 3/3/3\nf 1/1/1 3/3/3 4/4/4\n", {}, {}},
        {"one of each kind a vertex", "f 1/4/2 2/3/1 3/2/4\nf 1/4/2 3/2/4 4/1/3\n", {}, {}},
        {"normals only", "f 1//1 2//2 3//3\nf 3//3 4//4 1//1\n", {}, {}},
        {"a texture seam", "f 1/1/1 2/2/2 3/3/3\nf 1/4/1 3/3/3 4/4/4\n", {0, 1, 2, 3, 2, 3}, {}},
        {"a hard edge", "f 1//1 2//1 3//1\nf 1//2 3//2 4//2\n", {}, {0, 0, 0, 1, 1, 1}},
        {"a corner without what the others name",
         "f 1/1 2/2 3/3\nf 1 3 4\n",
         {0, 1, 2, -1, -1, -1},
         {}},
        {"a seam in a fifth corner", "f 1/1 2/2 3/3 4/4 1/2\n", {0, 1, 2, 0, 2, 3}, {}},
        {"a seam in a quad's own corners", "f 1/1 2/2 3/3 1/4\n", {0, 1, 2, 0, 2, 3}, {}},
    };
    ScratchDir dir;
    for (const CornerCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("corners.obj", head + c.faces);
        for (unsigned strategies : {kPlainReading, kEveryStrategy}) {
            SCOPED_TRACE(strategyName(strategies));
            ObjScanOptions options;
            options.strategies = strategies;
            MeshExtras extras;
            options.extras = &extras;
            Mesh mesh;
            ASSERT_EQ(ParseObjFileWith(path.c_str(), mesh, options), 1);
            EXPECT_EQ(extras.cornerTexCoord, c.texture);
            EXPECT_EQ(extras.cornerNormal, c.normal);
            // The file's own tables come with the corner tables that name them.
            EXPECT_EQ(extras.texCoords.size(), c.texture.empty() ? 0u : 4u);
            EXPECT_EQ(extras.normals.size(), c.normal.empty() ? 0u : 4u);
        }
    }
}

// Every layout of the benchmarks' file family, small: the scan and the plain
// reading give the same mesh at reads of every size, and count alike.
TEST(ObjScanFamily, EveryLayoutReadsAsThePlainReading) {
    ScratchDir dir;
    for (const bench::LayoutInfo &info : bench::familyLayouts()) {
        SCOPED_TRACE(info.name);
        if (info.layout == bench::Layout::LongLine) continue; // a 128 MiB line
        const std::string path = dir.path(cat(info.name, ".obj"));
        bench::GridCounts counts;
        ASSERT_TRUE(bench::writeFamilyObj(path, info.layout, 23, &counts));
        ObjScanOptions plain;
        plain.strategies = kPlainReading;
        MeshExtras plainExtras;
        plain.extras = &plainExtras;
        Mesh reference;
        ASSERT_EQ(ParseObjFileWith(path.c_str(), reference, plain), 1);
        EXPECT_EQ(reference.numVerts, counts.vertices);
        EXPECT_EQ(reference.numFaces, counts.faces);
        for (size_t block : {size_t{1} << 18, size_t{4093}, size_t{500}, size_t{61}}) {
            SCOPED_TRACE(cat("reads of ", std::to_string(block)));
            ObjScanOptions options;
            options.readBlock = block;
            MeshExtras extras;
            options.extras = &extras;
            options.extrasCountsOnly = true;
            Mesh mesh;
            ASSERT_EQ(ParseObjFileWith(path.c_str(), mesh, options), 1);
            expectSameMesh(mesh, reference);
            expectSameCounts(extras.counts, plainExtras.counts);
        }
        for (unsigned strategies : kForcedStrategies) {
            SCOPED_TRACE(strategyName(strategies));
            ObjScanOptions options;
            options.readBlock = 4093;
            options.strategies = strategies;
            Mesh mesh;
            ASSERT_EQ(ParseObjFileWith(path.c_str(), mesh, options), 1);
            expectSameMesh(mesh, reference);
        }
        {
            SCOPED_TRACE("portable code");
            ObjScanOptions options;
            options.portableCode = true;
            Mesh mesh;
            ASSERT_EQ(ParseObjFileWith(path.c_str(), mesh, options), 1);
            expectSameMesh(mesh, reference);
        }
        // The side tables alike too, however the lines are read.
        ObjScanOptions wholePlain = plain;
        MeshExtras whole;
        wholePlain.extras = &whole;
        Mesh plainMesh;
        ASSERT_EQ(ParseObjFileWith(path.c_str(), plainMesh, wholePlain), 1);
        for (unsigned strategies : {kEveryStrategy, unsigned{kFaceMasks | kAlikeTables}}) {
            SCOPED_TRACE(cat("extras, ", strategyName(strategies)));
            ObjScanOptions options;
            options.readBlock = 4093;
            options.strategies = strategies;
            MeshExtras kept;
            options.extras = &kept;
            Mesh mesh;
            ASSERT_EQ(ParseObjFileWith(path.c_str(), mesh, options), 1);
            expectSameMesh(mesh, reference);
            expectSameExtras(kept, whole);
            expectCornersAsWritten(path, mesh, kept);
        }
    }
}

// A line whose blanks run on past the end of a read: the scan must not
// follow them past what was read. The line starts just before the end of
// the first read of the default size.
TEST(ObjScanLarge, LongRunsAcrossTheEndOfARead) {
    ScratchDir dir;
    const size_t window = ObjScanOptions{}.readBlock;
    std::string text;
    while (text.size() < window - 600)
        text += "v 1 2 3\n";
    text += cat("f", std::string(20000, ' '), "1 2 3\n", "v ", std::string(20000, '5'), " 6\n",
                "f 1 2 3\n");
    const std::string path = dir.write("runs.obj", text);
    ObjScanOptions plain;
    plain.strategies = kPlainReading;
    Mesh reference, mesh;
    ASSERT_EQ(ParseObjFileWith(path.c_str(), reference, plain), 1);
    EXPECT_EQ(reference.numFaces, 1); // the long face line's first piece has no corner
    EXPECT_EQ(ParseObjFile(path.c_str(), mesh), 1);
    expectSameMesh(mesh, reference);
}

// A file that changes while it is read: truncated, grown or rewritten
// between the passes or during one. The reading ends where the file's reads
// end, and the mesh stays well formed: no face names a vertex outside the
// table, and no table outgrows what the first pass counted.
struct FileChange {
    const char *label;
    int pass;     // the change comes after a read of this pass ...
    size_t after; // ... once this many bytes have been read in it
    enum { Truncate, Append, Rewrite } kind;
    size_t size;      // Truncate: the new size (larger: grown with NUL bytes)
    std::string text; // Append, Rewrite
    bool sameMesh;    // whether the mesh is the unchanged file's
};

class ObjScanChangingFile : public ::testing::TestWithParam<FileChange> {};

std::string changingFileText() {
    std::string text = "mtllib a.mtl\no thing\n";
    const int side = 30;
    for (int i = 0; i < side * side; ++i)
        text += cat("v ", std::to_string(i % side), ".25 ", std::to_string(i / side), ".5 0.125 ",
                    "\nvt 0.", std::to_string(i % 97), " 0.5\nvn 0 0 1\n");
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            const std::string a = std::to_string(y * side + x + 1),
                              b = std::to_string(y * side + x + 2),
                              c = std::to_string((y + 1) * side + x + 2),
                              d = std::to_string((y + 1) * side + x + 1);
            text += (x + y) % 5 == 0 ? cat("usemtl m\nf ", a, "/", a, " ", b, "/", b, " ", c, "/",
                                           c, " ", d, "/", d, "\n")
                                     : cat("f ", a, "/", a, "/", a, " ", b, "/", b, "/", b, " ", c,
                                           "/", c, "/", c, "\n");
        }
    return text;
}

TEST_P(ObjScanChangingFile, ReadsWhatItCanAndStaysWellFormed) {
    const FileChange &change = GetParam();
    ScratchDir dir;
    const std::string text = changingFileText();
    const std::string path = dir.write("changing.obj", text);
    Mesh unchanged;
    ASSERT_EQ(ParseObjFile(path.c_str(), unchanged), 1);
    for (bool keepExtras : {false, true})
        for (bool plain : {false, true}) {
            SCOPED_TRACE(cat(keepExtras ? "extras, " : "", plain ? "plain" : "scan"));
            dir.write("changing.obj", text);
            struct Context {
                const FileChange *change;
                std::string path;
                bool done = false;
            } context{&change, path};
            ObjScanOptions options;
            options.readBlock = 4096;
            options.strategies = plain ? kPlainReading : kEveryStrategy;
            MeshExtras extras;
            if (keepExtras) options.extras = &extras;
            options.context = &context;
            options.afterRead = [](void *data, int pass, size_t read) {
                auto &c = *static_cast<Context *>(data);
                if (c.done || pass != c.change->pass || read < c.change->after) return;
                c.done = true;
                std::error_code error;
                switch (c.change->kind) {
                case FileChange::Truncate:
                    std::filesystem::resize_file(c.path, c.change->size, error);
                    break;
                case FileChange::Append: {
                    std::ofstream out(c.path, std::ios::binary | std::ios::app);
                    out << c.change->text;
                    break;
                }
                case FileChange::Rewrite: {
                    std::ofstream out(c.path, std::ios::binary | std::ios::trunc);
                    out << c.change->text;
                    break;
                }
                }
                EXPECT_FALSE(error) << error.message();
            };
            Mesh mesh;
            ASSERT_EQ(ParseObjFileWith(path.c_str(), mesh, options), 1);
            EXPECT_TRUE(context.done) << "the file was not changed";
            ASSERT_LE(mesh.numVerts, unchanged.numVerts);
            ASSERT_LE(mesh.numFaces, unchanged.numFaces);
            for (int f = 0; f < mesh.numFaces; ++f)
                for (uint32_t v : mesh.faces[f].v)
                    ASSERT_LT(v, static_cast<uint32_t>(mesh.numVerts)) << "face " << f;
            if (change.sameMesh) expectSameMesh(mesh, unchanged);
            if (keepExtras) {
                EXPECT_LE(extras.counts.faceLines, 841u);
                if (!extras.faceMaterial.empty()) {
                    EXPECT_EQ(extras.faceMaterial.size(), static_cast<size_t>(mesh.numFaces));
                }
                if (!extras.cornerTexCoord.empty()) {
                    EXPECT_EQ(extras.cornerTexCoord.size(), 3 * static_cast<size_t>(mesh.numFaces));
                }
            }
        }
}

const FileChange kFileChanges[] = {
    {"TruncatedToNothingBetweenPasses", 2, 0, FileChange::Truncate, 0, "", false},
    {"TruncatedBetweenPasses", 2, 0, FileChange::Truncate, 1000000 / 10, "", false},
    {"TruncatedInTheFirstPass", 1, 8192, FileChange::Truncate, 5000, "", false},
    {"TruncatedInTheSecondPass", 2, 8192, FileChange::Truncate, 20000, "", false},
    {"TruncatedInsideALineInTheSecondPass", 2, 4096, FileChange::Truncate, 4097 + 3, "", false},
    {"GrownWithZerosBetweenPasses", 2, 0, FileChange::Truncate, 1 << 20, "", true},
    {"GrownWithLinesBetweenPasses", 2, 0, FileChange::Append, 0,
     "v 9 9 9\nvt 1 1\nvn 1 0 0\nf 1 2 3 4\nf 901 1 2\nusemtl late\nl 1 2\n", true},
    {"GrownWithLinesInTheSecondPass", 2, 4096, FileChange::Append, 0,
     "f 1 2 3\nv 1 2 3\nvt 5 5\nf 2 3 4 5 6\n", true},
    {"RewrittenShorterBetweenPasses", 2, 0, FileChange::Rewrite, 0,
     "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 3 4 5\nf 7 8 9\n", false},
    {"RewrittenShorterInTheSecondPass", 2, 12000, FileChange::Rewrite, 0,
     "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", false},
    {"RewrittenLongerInTheFirstPass", 1, 4096, FileChange::Rewrite, 0,
     std::string(300000, 'f') + "\n", false},
};
INSTANTIATE_TEST_SUITE_P(Changes, ObjScanChangingFile, ::testing::ValuesIn(kFileChanges),
                         [](const auto &change) { return std::string(change.param.label); });

// The numbers of the scan against from_chars (which the plain reading
// uses), around the limits of the scan's exact arithmetic: 19 digits, 2^53,
// powers of ten up to 1e22.
TEST(ObjScanNumbers, PlainDecimalsReadAsFromChars) {
    std::mt19937_64 random(7);
    std::vector<std::string> texts = {"9007199254740992",
                                      "9007199254740993",
                                      "9007199254740993e-5",
                                      "1234567890123456789",
                                      "12345678901234567890",
                                      "0.1234567890123456789",
                                      "1e22",
                                      "1e-22",
                                      "3e23",
                                      "7e-23",
                                      "4.9406564584124654e-324",
                                      "1.7976931348623157e308"};
    for (int i = 0; i < 4000; ++i) {
        const uint64_t digits = random() >> (random() % 64);
        std::string text = std::to_string(digits);
        const size_t point = random() % (text.size() + 1);
        if (random() % 2 != 0) text.insert(point, ".");
        if (random() % 2 != 0)
            text += cat("e", std::to_string(static_cast<int>(random() % 61) - 30));
        texts.push_back(text);
    }
    for (const std::string &text : texts) {
        double want = 0.0;
        std::from_chars(text.data(), text.data() + text.size(), want);
        EXPECT_EQ(ReadNumber(text.c_str()), want) << text;
        EXPECT_EQ(ReadNumber(cat("-", text).c_str()), -want) << text;
    }
}

} // namespace

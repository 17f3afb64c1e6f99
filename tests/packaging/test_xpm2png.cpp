// SPDX-License-Identifier: MIT
// Tests of the icon renderer: exact pixel blocks, transparency, and refusal of bad input.
#include <QImage>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Three colours and a transparent one, laid out so that a transposed, mirrored or
// smoothed copy differs from the original in some pixel.
const char kFixture[] = R"(/* XPM */
static const char *fixture[] = {
"3 2 4 1",
"  c None",
". c #FF0000",
"x c #00ff00",
"o c black",
"x. ",
"o x"
};
)";

constexpr QRgb kClear = 0;
const QRgb kExpected[2][3] = {
    {qRgb(0, 255, 0), qRgb(255, 0, 0), kClear},
    {qRgb(0, 0, 0), kClear, qRgb(0, 255, 0)},
};

int runTool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string tool = XPM2PNG_PATH;
    argv.push_back(tool.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class Xpm2Png : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/xpm2png-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        std::ofstream(dir / "fixture.xpm") << kFixture;
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
};

// A pixel compares on alpha alone where the source is transparent: its colour is
// undefined there.
bool samePixel(QRgb got, QRgb want) {
    if (qAlpha(want) == 0) return qAlpha(got) == 0;
    return got == want;
}

TEST_F(Xpm2Png, EnlargesEachPixelIntoAnExactBlock) {
    for (int scale : {1, 2, 4}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        fs::path out = dir / ("out" + std::to_string(scale) + ".png");
        ASSERT_EQ(runTool({(dir / "fixture.xpm").string(), out.string(), std::to_string(scale)}), 0);
        QImage png(QString::fromStdString(out.string()), "PNG");
        ASSERT_FALSE(png.isNull());
        ASSERT_EQ(png.width(), 3 * scale);
        ASSERT_EQ(png.height(), 2 * scale);
        ASSERT_TRUE(png.hasAlphaChannel());
        png = png.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < png.height(); ++y)
            for (int x = 0; x < png.width(); ++x)
                ASSERT_TRUE(samePixel(png.pixel(x, y), kExpected[y / scale][x / scale]))
                    << "at " << x << "," << y << ": " << std::hex << png.pixel(x, y);
    }
}

TEST_F(Xpm2Png, RefusesBadInputAndWritesNothing) {
    std::ofstream(dir / "text.xpm") << "not an image\n";
    const std::string fixture = (dir / "fixture.xpm").string();
    const std::string out = (dir / "out.png").string();
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"missing input", {(dir / "absent.xpm").string(), out, "1"}},
        {"not an XPM", {(dir / "text.xpm").string(), out, "1"}},
        {"scale zero", {fixture, out, "0"}},
        {"scale too large", {fixture, out, "17"}},
        {"scale not a number", {fixture, out, "2x"}},
        {"too few arguments", {fixture, out}},
        {"output folder missing", {fixture, (dir / "no" / "out.png").string(), "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(runTool(c.args), 0);
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace

namespace {

// The renderings the build installs: the drawn 32x32 image at 1x, 2x and 4x, each
// block the drawn pixel, with its transparent mask kept.
TEST(InstalledIcons, AreTheDrawnImageEnlargedByWholePixels) {
    QImage drawn(QStringLiteral(VANTREL_ICON_XPM), "XPM");
    ASSERT_FALSE(drawn.isNull());
    ASSERT_EQ(drawn.size(), QSize(32, 32));
    drawn = drawn.convertToFormat(QImage::Format_ARGB32);
    int clear = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) clear += qAlpha(drawn.pixel(x, y)) == 0;
    EXPECT_GT(clear, 0) << "the icon has no transparent mask";
    EXPECT_LT(clear, 32 * 32) << "the icon is empty";

    for (int size : {32, 64, 128}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string path =
            std::string(VANTREL_ICON_DIR) + "/" + std::to_string(size) + "x" + std::to_string(size) + "/vantrel.png";
        QImage png(QString::fromStdString(path), "PNG");
        ASSERT_FALSE(png.isNull()) << path;
        ASSERT_EQ(png.size(), QSize(size, size));
        png = png.convertToFormat(QImage::Format_ARGB32);
        const int scale = size / 32;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                ASSERT_TRUE(samePixel(png.pixel(x, y), drawn.pixel(x / scale, y / scale))) << "at " << x << "," << y;
    }
}

}  // namespace

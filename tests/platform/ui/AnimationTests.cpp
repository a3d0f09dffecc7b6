// The animation control and what it plays: our generated clip decoded frame by frame,
// damaged clips refused, run-length frames, the play arithmetic, and the control itself
// in a dialog, transparent or not.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "AnimationPlayback.h"
#include "AviClip.h"
#include "ControlWindows_qt.h"
#include "Pictures.h"
#include "UiTesting.h"
#include "tolvarn2/platform/AfxResources.h"
#include "tolvarn2/platform/Controls.h"
#include "tolvarn2/platform/Icons.h"
#include "tolvarn2/platform/WindowStyles.h"

using namespace tolvarn2;

using namespace uitest;
using platform::ui::AviClip;
using platform::ui::DecodeAvi;

namespace {

// Packs a colour as opaque 0xAARRGGBB so that it compares directly with decoded pixels: r=1, g=2,
// b=3 gives 0xFF010203.
std::uint32_t Argb(resgen::Rgba colour) {
    return 0xFF000000u | (std::uint32_t{colour.r} << 16) | (std::uint32_t{colour.g} << 8) | colour.b;
}

// A frame is one flat array, row after row from the top, so y * width + x finds the pixel. Nothing
// checks the range here; callers pass an existing frame and a point inside the clip.
std::uint32_t Pixel(const AviClip& clip, std::size_t frame, int x, int y) {
    return clip.frames[frame][static_cast<std::size_t>(y * clip.width + x)];
}

// Where the chunk with that tag starts; the file must have one.
std::size_t TagAt(const resgen::Bytes& file, std::string_view tag) {
    // This is a plain byte search for the first match, not a walk over the chunks. EXPECT_NE does
    // not stop the test, so with a missing tag the function still returns, and the result is then
    // the file size.
    const auto found = std::search(file.begin(), file.end(), tag.begin(), tag.end());
    EXPECT_NE(found, file.end()) << tag;
    return static_cast<std::size_t>(found - file.begin());
}

// Overwrites four bytes in place, lowest byte first, as RIFF files store numbers: 0x45564157
// becomes 57 41 56 45, which reads "WAVE". The file keeps its length, so at + 4 must not exceed
// it.
void PutDword(resgen::Bytes& file, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Binary mode keeps line ends as they are, which the byte comparison needs. A file that cannot be
// opened gives an empty string, so the comparison fails rather than the read.
std::string SourceFile(const std::string& path) {
    std::ifstream file(std::string(TOLVARN_SOURCE_DIR) + "/" + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(AviClip, OurClipDecodesToAllItsFramesWithItsPicture) {
    const resgen::Bytes file = resgen::MakeDownloadClip();
    AviClip clip;
    ASSERT_TRUE(DecodeAvi(file, clip));
    EXPECT_EQ(clip.width, resgen::kClipWidth);
    EXPECT_EQ(clip.height, resgen::kClipHeight);
    // 1,000,000 / 15 is 66,666.67, so the expected value also fixes that the frame time is rounded
    // to the nearest microsecond.
    EXPECT_EQ(clip.microsecondsPerFrame, 66667u);  // 15 frames a second
    // An ASSERT, because the loop below indexes the frames and should not run on a clip with the
    // wrong count.
    ASSERT_EQ(clip.frames.size(), static_cast<std::size_t>(resgen::kClipFrames));
    for (std::size_t frame = 0; frame < clip.frames.size(); ++frame) {
        SCOPED_TRACE(frame);
        // Rows come out top first, although they are stored bottom first.
        EXPECT_EQ(Pixel(clip, frame, 0, 0), Argb(resgen::kClipBackground));
        EXPECT_EQ(Pixel(clip, frame, resgen::kLeftFolderX, resgen::kLeftFolderY), Argb(resgen::kClipFolder));
        // Later frames carry only what changed: the page moves on every one.
        if (frame > 0) {
            // Compared inside EXPECT_TRUE, so a failure does not print two whole frames of pixels;
            // SCOPED_TRACE names the frame instead.
            EXPECT_TRUE(clip.frames[frame] != clip.frames[frame - 1]);
        }
    }
}

// Compares the checked-in files byte for byte with fresh generator output. Changing the generator
// therefore means regenerating these files in the same change, or this test fails.
TEST(AviClip, CommittedPicturesAreWhatTheGeneratorMakes) {
    const struct {
        const char* path;
        resgen::Bytes bytes;
    } cases[] = {
        {"progress/res/download.avi", resgen::MakeDownloadClip()},
        {"app/res/tolvarn2.ico", resgen::MakeAppIcon()},
        {"app/res/tolvarn2.png", resgen::MakeAppIconPng(128)},
        {"app/res/tolvarn2-48.png", resgen::MakeAppIconPng(48)},
        {"app/res/tolvarn2.svg", resgen::MakeAppIconSvg()},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(SourceFile(c.path) == std::string(c.bytes.begin(), c.bytes.end()))
            << c.path << " differs from the generator's output: build the target regenerate_resources";
    }
}

// Tries each shorter length of the file, from 0 bytes to one less than the whole. The start of
// "idx1" divides the two outcomes: before it frame data is missing, from there on only the index
// can be incomplete.
TEST(AviClip, ACutClipIsNeverPlayedInPart) {
    const resgen::Bytes file = resgen::MakeDownloadClip();
    const std::size_t index = TagAt(file, "idx1");
    AviClip whole;
    ASSERT_TRUE(DecodeAvi(file, whole));
    for (std::size_t size = 0; size < file.size(); ++size) {
        AviClip clip;
        // A span over the first bytes cuts the clip without copying it; the decoder sees the end
        // of the span as the end of the file.
        const bool decoded = DecodeAvi(std::span(file.data(), size), clip);
        // Beyond this point a cut index may be refused or accepted, and both pass. What is not
        // allowed is a decoded clip whose frames differ from those of the whole file.
        if (size < index) {
            // Frame data is missing: refused, and nothing is left in the clip.
            if (decoded || !clip.frames.empty()) ADD_FAILURE() << "a clip cut to " << size << " bytes was decoded";
        } else if (decoded) {
            // Only the index is missing or cut: the frames are found in "movi", all of them.
            EXPECT_TRUE(clip.frames == whole.frames) << size;
        }
    }
    // The one cut that must succeed: the file ends exactly where "idx1" would begin, so no half
    // index is left to be judged.
    AviClip withoutIndex;
    EXPECT_TRUE(DecodeAvi(std::span(file.data(), index), withoutIndex));
}

// Each case changes one 32-bit field of a good clip, so a refusal can come only from that field.
// The decoder must also leave the clip without frames.
TEST(AviClip, ClipsItDoesNotPlayAreRefused) {
    const resgen::Bytes good = resgen::MakeDownloadClip();
    // A chunk starts with a four-byte tag and a four-byte length. Adding 8 skips both, so the
    // offsets in the table count from the start of the chunk's data.
    const std::size_t avih = TagAt(good, "avih") + 8;
    const std::size_t strh = TagAt(good, "strh") + 8;
    const std::size_t strf = TagAt(good, "strf") + 8;
    const std::size_t idx1 = TagAt(good, "idx1") + 8;
    const struct {
        const char* name;
        std::size_t at;
        std::uint32_t value;
    } cases[] = {
        {"another RIFF form", 8, 0x45564157},  // "WAVE"
        {"a second stream, such as sound", avih + 24, 2},
        {"a sound stream", strh, 0x73647561},       // "auds"
        {"4 bits a pixel", strf + 12, 0x00040001},  // one plane, 4 bits
        {"run-length compressed 4-bit", strf + 16, 2},
        {"no width", strf + 4, 0},
        {"a top-down frame", strf + 8, static_cast<std::uint32_t>(-60)},
        {"wider than it plays", strf + 4, 4097},
        {"more than 256 colours", strf + 32, 257},
        {"no frame time", strh + 24, 0xFFFFFFFF},  // scale 1 at a rate that rounds to nothing
        {"an index past the frames", idx1 + 8, 0x7FFFFFF0},
        {"an index with the wrong size", idx1 + 12, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case; otherwise the damage of earlier cases would add up and hide
        // which field caused the refusal.
        resgen::Bytes file = good;
        PutDword(file, c.at, c.value);
        AviClip clip;
        EXPECT_FALSE(DecodeAvi(file, clip));
        EXPECT_TRUE(clip.frames.empty());
    }
}

// In the first case {2, 5} writes two 5s at the left of the bottom row, {0, 0} goes one row up,
// {4, 6} fills that row and {0, 1} ends the frame. The result lists the top row first: 6 6 6 6,
// then 5 5 and the two untouched 9s. In the move case {0, 2, 1, 1} goes one right and one up, so
// the single 7 lands at index 1.
TEST(AviClip, RunLengthFramesChangeOnlyWhatTheySay) {
    // 4 x 2 indices, all 9 before; results top row first, the data stores the bottom row first.
    const struct {
        const char* name;
        std::vector<BYTE> data;
        bool ok;
        std::vector<BYTE> result;
    } cases[] = {
        {"a run, the end of the line, a run, the end", {2, 5, 0, 0, 4, 6, 0, 1}, true, {6, 6, 6, 6, 5, 5, 9, 9}},
        {"three literal indices padded to four bytes", {0, 3, 1, 2, 3, 0, 0, 1}, true, {9, 9, 9, 9, 1, 2, 3, 9}},
        {"a move right and up skips pixels", {0, 2, 1, 1, 1, 7, 0, 1}, true, {9, 7, 9, 9, 9, 9, 9, 9}},
        {"the end mark may be missing", {4, 1}, true, {9, 9, 9, 9, 1, 1, 1, 1}},
        {"a run past the right edge", {5, 1}, false, {}},
        {"literal indices past the right edge", {0, 5, 1, 2, 3, 4, 5, 0}, false, {}},
        {"literal indices cut short", {0, 4, 1, 2}, false, {}},
        {"a move past the frame", {0, 2, 5, 0}, false, {}},
        {"a move cut short", {0, 2, 1}, false, {}},
        {"a line above the top", {0, 0, 0, 0, 1, 1}, false, {}},
        {"a pad byte after a frame without its end mark", {4, 1, 7}, true, {9, 9, 9, 9, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 9s stand for the previous frame: wherever a 9 remains in the result, the data has
        // left that pixel alone.
        std::vector<BYTE> indices(8, 9);
        EXPECT_EQ(platform::ui::ApplyRle8(c.data, 4, 2, indices), c.ok);
        // After a refusal the indices are not compared, so the test promises nothing about what a
        // failed call leaves in them.
        if (c.ok) {
            EXPECT_EQ(indices, c.result);
        }
    }
}

// The frame is the elapsed time divided by the frame time, wrapped to the range and added to its
// first frame. For 2 to 4 at 299, 299 / 100 is 2, so frame 4 shows until 300. With one repeat, 300
// ends the play on frame 4; with two, step 3 wraps to 0 and shows frame 2. A finished play still
// reports the next multiple of the frame time.
TEST(AnimationPlayback, FramesFollowTheRangeTheRepeatsAndTheFrameTime) {
    using platform::ui::AnimationPlayback;
    const struct {
        UINT from, to, repeat;
        std::uint64_t elapsed;
        UINT frame;
        bool finished;
        std::uint64_t nextChange;
    } cases[] = {
        {2, 4, 1, 0, 2, false, 100},
        {2, 4, 1, 99, 2, false, 100},
        {2, 4, 1, 100, 3, false, 200},
        {2, 4, 1, 299, 4, false, 300},
        {2, 4, 1, 300, 4, true, 400},   // one pass of three frames is over
        {2, 4, 2, 300, 2, false, 400},  // the second pass starts again at the first frame
        {2, 4, 2, 600, 4, true, 700},
        {0, 0, 3, 250, 0, false, 300},
        {0, 30, AnimationPlayback::kRepeatForever, 31 * 100 * 1000, 0, false, 31 * 100 * 1000 + 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << "-" << c.to << " x" << c.repeat << " at " << c.elapsed);
        // The last argument is the frame time, in the same unit as elapsed. The range includes
        // both ends, so 0 to 30 is 31 frames, and 31 * 100 * 1000 is exactly a thousand passes,
        // back at frame 0.
        const AnimationPlayback playback(c.from, c.to, c.repeat, 100);
        EXPECT_EQ(playback.FrameAt(c.elapsed), c.frame);
        EXPECT_EQ(playback.FinishedAt(c.elapsed), c.finished);
        EXPECT_EQ(playback.NextChangeAfter(c.elapsed), c.nextChange);
    }
}

TEST(AnimateControl, PlaysAClipFromTheResourcesAndShowsTheDialogThroughWhenTransparent) {
    constexpr UINT kClip = 31126;
    constexpr int kTransparent = 106;
    constexpr int kOpaque = 107;
    const resgen::Bytes clipFile = resgen::MakeDownloadClip();
    platform::RegisterResource(kAviResourceType, kClip, clipFile);
    const DWORD style = WS_CHILD | WS_VISIBLE;
    // Two controls play the same clip, one above the other, and differ only in ACS_TRANSPARENT, so
    // a difference in their pixels comes from that style.
    ScriptedDialog dialog(RegisterTemplate(BasicTemplate({
        {ANIMATE_CLASS, kTransparent, "", style | ACS_TRANSPARENT, 0, 4, 4, 192, 32},
        {ANIMATE_CLASS, kOpaque, "", style, 0, 4, 60, 192, 32},
    })));
    dialog.whileOpen = [&] {
        for (const int id : {kTransparent, kOpaque}) {
            CWnd* control = dialog.GetDlgItem(id);
            ASSERT_NE(control, nullptr);
            // The resource id travels as a pointer-sized value in LPARAM, the way MAKEINTRESOURCE
            // encodes it, and not as the address of a name.
            EXPECT_EQ(control->SendMessage(ACM_OPEN, 0, reinterpret_cast<LPARAM>(MAKEINTRESOURCE(kClip))), TRUE);
            const auto opened = platform::ui::AnimationStateOf(control->m_hWnd);
            EXPECT_TRUE(opened.open);
            EXPECT_EQ(opened.frameCount, static_cast<UINT>(resgen::kClipFrames));
            EXPECT_FALSE(opened.playing);
            // Without ACS_CENTER the control takes the clip's size.
            EXPECT_EQ(ControlWidget(dialog, id)->size(), QSize(resgen::kClipWidth, resgen::kClipHeight));
        }

        // The first frame shows at once; the clip's background is the dialog's where transparent.
        const QImage picture = WidgetOf(&dialog)->grab().toImage();
        // Turns a point inside a control into a point of the dialog's picture. Forcing the alpha
        // byte to 0xFF makes the result comparable with Argb.
        const auto at = [&](int id, int x, int y) {
            return picture.pixel(ControlWidget(dialog, id)->mapTo(WidgetOf(&dialog), QPoint(x, y))) | 0xFF000000u;
        };
        const std::uint32_t dialogColour = WidgetOf(&dialog)->palette().window().color().rgb() | 0xFF000000u;
        // Guards the two checks that follow: if the dialog had the clip's background colour, a
        // transparent and an opaque control would look the same.
        ASSERT_NE(dialogColour, Argb(resgen::kClipBackground));
        EXPECT_EQ(at(kTransparent, 0, 0), dialogColour);
        EXPECT_EQ(at(kOpaque, 0, 0), Argb(resgen::kClipBackground));
        // Transparency replaces the background only; the folder keeps its colour in both controls.
        for (const int id : {kTransparent, kOpaque}) {
            EXPECT_EQ(at(id, resgen::kLeftFolderX, resgen::kLeftFolderY), Argb(resgen::kClipFolder));
        }

        CAnimateCtrl control;
        ASSERT_TRUE(control.SubclassWindow(dialog.GetDlgItem(kTransparent)->m_hWnd));
        CAnimateCtrl* animate = &control;
        // WPARAM is the repeat count, where -1 repeats without end. LPARAM holds the first frame
        // and the last, where -1 means the clip's last.
        EXPECT_EQ(animate->SendMessage(ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, -1)), TRUE);
        EXPECT_TRUE(animate->IsPlaying());
        // Frames advance while events are processed, so the test waits with the event loop
        // running. It goes on as soon as a frame other than 0 shows and gives up after 5 seconds.
        EXPECT_TRUE(QTest::qWaitFor([&] { return platform::ui::AnimationStateOf(animate->m_hWnd).frame != 0; }, 5000));
        EXPECT_TRUE(animate->Stop());
        EXPECT_FALSE(animate->IsPlaying());
        EXPECT_FALSE(platform::ui::AnimationStateOf(animate->m_hWnd).playing);

        // Frames count from 0, so kClipFrames is one more than the last valid number.
        EXPECT_EQ(animate->SendMessage(ACM_PLAY, 1, MAKELPARAM(0, resgen::kClipFrames)), FALSE);  // past the last
        // No clip is registered under the next id. The failed open also closes the clip that was
        // open, which is why the play request after it has nothing to play.
        EXPECT_EQ(animate->SendMessage(ACM_OPEN, 0, reinterpret_cast<LPARAM>(MAKEINTRESOURCE(kClip + 1))), FALSE);
        EXPECT_FALSE(platform::ui::AnimationStateOf(animate->m_hWnd).open);
        EXPECT_EQ(animate->SendMessage(ACM_PLAY, 1, MAKELPARAM(0, -1)), FALSE);  // nothing to play
        dialog.EndDialog(IDOK);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

/*
 * Checks the window model without a display. WindowView moves through begin_install and messages
 * applied directly or drained from a channel. browse_result is run against real folders.
 * wrap_lines and fit_lines use measures of ten units per UTF-8 character, one of which also totals
 * the bytes it measured, to check line content, widths, folder shortening and that the work grows
 * about linearly with the text.
 */
#include "window_model.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_env.h"

using namespace vx::setup;

TEST(WindowModel, ProgressThenDoneShowsOnlyFinish) {
    WindowView v;
    EXPECT_EQ(v.status, kReadyText);
    begin_install(v, "/v");
    EXPECT_FALSE(v.controls_enabled);
    EXPECT_EQ(v.status, "Installing...");
    auto ch = make_channel();
    ch.sender.send({InstallMessage::Progress, 22, "Installing bin/hch..."});
    ch.sender.send({InstallMessage::Progress, 45, "Installing bin/vextral..."});
    // One drain applies both queued messages in order, so the view ends on the later one.
    EXPECT_TRUE(drain(v, *ch.receiver));
    EXPECT_EQ(v.progress, 45u);  // one tick shows the latest point
    EXPECT_EQ(v.status, "Installing bin/vextral...");
    // With the queue empty, drain applies nothing and answers false.
    EXPECT_FALSE(drain(v, *ch.receiver));
    ch.sender.send({InstallMessage::Done, 0, "Installed."});
    drain(v, *ch.receiver);
    // Done sets 100 whatever its percent field carries.
    EXPECT_EQ(v.progress, 100u);
    EXPECT_EQ(v.status, "Installed.");
    EXPECT_FALSE(v.install_shown);
    EXPECT_FALSE(v.cancel_shown);
    EXPECT_TRUE(v.finish_shown);
    // Done never re-enables the controls, which stay off from begin_install.
    EXPECT_FALSE(v.controls_enabled);
}

TEST(WindowModel, FailedKeepsTheProgressAndGivesTheControlsBack) {
    WindowView v;
    begin_install(v, "/v");
    apply_message(v, {InstallMessage::Progress, 30, "Installing x..."});
    apply_message(v, {InstallMessage::Failed, 0, "cannot write /v/x: No space left on device (os error 28)"});
    // Failed touches neither progress nor the shown flags; it only re-enables the controls.
    EXPECT_EQ(v.progress, 30u);
    EXPECT_EQ(v.status, "Error: cannot write /v/x: No space left on device (os error 28)");
    EXPECT_TRUE(v.controls_enabled);
    EXPECT_TRUE(v.install_shown);
    begin_install(v, "/v");
    // A second begin_install starts the bar again from zero.
    EXPECT_EQ(v.progress, 0u);
}

TEST(WindowModel, BrowseTakesAFreshFolderOrOneBelowIt) {
    fixture::TempHome t;
    ASSERT_TRUE(make_dirs(t.path("empty")));
    // If the write fails for want of a parent, the folder is made and the write on the next line
    // retried.
    ASSERT_TRUE(write_file(t.path("full/file"), std::string_view("x"), false) || make_dirs(t.path("full")));
    ASSERT_TRUE(write_file(t.path("full/file"), std::string_view("x"), false));
    EXPECT_EQ(browse_result(t.path("empty")), t.path("empty"));
    // A pick that already holds files is refused by check_target, so kRelease is joined below it.
    EXPECT_EQ(browse_result(t.path("full")), t.path("full/Vextral/4.0"));
    EXPECT_EQ(browse_result("/"), "/Vextral/4.0");
}

TEST(WindowModel, StatusTextWrapsWithoutLosingAWord) {
    // Ten units a character, a character being one UTF-8 sequence.
    auto measure = [](std::string_view s) {
        return 10.0 * double(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    };
    struct Case {
        std::string text;
        double width;
        std::vector<std::string> lines;
    };
    // Traced for width 120 (12 characters): after "Error:" there is room for 5, so "/tmp/" ends
    // the first line. "some/" breaks at its slash. "longer-folde" has no slash within 12
    // characters, so it is cut at 12. At width 80 the only slash in the room left is the first
    // character, so "Error:" stands alone. In "\n" a new line starts, and "b/bin" breaks after its
    // slash within 3 characters.
    const Case cases[] = {
        {"Installing...", 520, {"Installing..."}},
        {"", 520, {""}},
        {"Error: /tmp/some/longer-folder-name/kit already has files", 120,
         {"Error: /tmp/", "some/", "longer-folde", "r-name/kit", "already has", "files"}},
        {"Error: /abcdefgh/x", 80, {"Error:", "/abcdefg", "h/x"}},  // a lone "/" is no piece
        {"Installed. Open a NEW terminal and type:  vextral verify", 270,
         {"Installed. Open a NEW", "terminal and type:  vextral", "verify"}},
        {"type:  vextral", 70, {"type:", "vextral"}},  // no blank is kept at a break
        {"\u00e9\u00e9\u00e9\u00e9\u00e9 /a\nb/bin", 30, {"\u00e9\u00e9\u00e9", "\u00e9\u00e9", "/a", "b/", "bin"}},
    };
    for (const auto& c : cases) {
        auto lines = wrap_lines(c.text, c.width, measure);
        EXPECT_EQ(lines, c.lines) << c.text;
        // Every line must measure within the width.
        for (const auto& l : lines) EXPECT_LE(measure(l), c.width) << l;
    }
}

namespace {

// Ten units a character; counts the characters it measured.
struct CountingMeasure {
    // chars sums the bytes of each measured piece, which equals the character count for plain
    // ASCII texts.
    size_t chars = 0;
    double operator()(std::string_view s) {
        double n = double(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
        chars += s.size();
        return 10.0 * n;
    }
};

// The lines run together without their blanks (a break drops the blank it falls on).
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l;
    // Erasing blanks makes the check blind to where breaks fell, since a break drops its blank.
    std::erase(out, ' ');
    return out;
}

size_t count(const std::string& s, std::string_view what) {
    size_t n = 0;
    // Searching again from i + 1 counts overlapping occurrences too.
    for (size_t i = s.find(what); i != std::string::npos; i = s.find(what, i + 1)) n++;
    return n;
}

}  // namespace

TEST(WindowModel, AStatusTooLongForItsLinesHasTheFolderShortenedInTheMiddle) {
    // At width 200 and 6 lines the text holds about 120 characters, far fewer than this folder
    // alone.
    const std::string folder = "/home/me/" + std::string(300, 'a') + "/kit";
    const std::string ellipsis = "\u2026";
    struct Case {
        const char* what;
        std::string text, folder;
        size_t ellipses;      // how many cuts
        std::string begins, ends;
    };
    const Case cases[] = {
        {"a short text stays whole", "Error: cannot create /k: Not a directory (os error 20)", "/k", 0, "Error:cannot",
         "(oserror20)"},
        {"the folder named twice is cut twice",
         "Error: " + folder + " already has files in it. Choose a new or empty folder, for example " + folder +
             "/Vextral",
         folder, 2, "Error:/home/", "aa/kit/Vextral"},
        {"the folder as the install works it out", "Error: cannot create " + folder + "/bin: Not a directory (os error 20)",
         "/home/./me//" + std::string(300, 'a') + "/x/../kit", 1, "Error:cannotcreate/home/me/aa",
         "aa/kit/bin:Notadirectory(oserror20)"},
        {"a text that does not name the folder is cut in its own middle",
         "Error: " + std::string(600, 'b') + " end", "/elsewhere", 1, "Error:bbb", "bbbend"},
    };
    for (const auto& c : cases) {
        CountingMeasure m;
        // std::ref keeps one counter shared with the std::function, which would otherwise hold its
        // own copy.
        auto lines = fit_lines(c.text, c.folder, 200, 6, std::ref(m));
        EXPECT_LE(lines.size(), 6u) << c.what;
        // The same measure also checks the width of each line.
        for (const auto& l : lines) EXPECT_LE(m(l), 200) << c.what << ": " << l;
        std::string all = joined(lines);
        EXPECT_EQ(count(all, ellipsis), c.ellipses) << c.what << ": " << all;
        EXPECT_TRUE(all.starts_with(c.begins)) << c.what << ": " << all;
        EXPECT_TRUE(all.ends_with(c.ends)) << c.what << ": " << all;
    }
}

TEST(WindowModel, WrappingAndShorteningCostFollowTheTextsLength) {
    // Characters measured for a text 1, 2 and 4 times as long: a cost that grows with the square
    // would give 16 times for 4 times the text.
    auto cost = [](size_t n, bool shorten) {
        CountingMeasure m;
        std::string folder = "/" + std::string(n, 'a');
        std::string text = "Error: cannot create " + folder + ": Not a directory";
        if (shorten) fit_lines(text, folder, 500, 7, std::ref(m));
        else wrap_lines(text, 500, std::ref(m));
        return double(m.chars);
    };
    for (bool shorten : {false, true}) {
        double c1 = cost(1000, shorten), c2 = cost(2000, shorten), c4 = cost(4000, shorten);
        // Doubling the text may at most triple the cost, and quadrupling it may at most make it
        // six times, which leaves room for the binary searches' logarithmic factor but not for
        // quadratic growth.
        EXPECT_LT(c2 / c1, 3.0) << shorten;
        EXPECT_LT(c4 / c1, 6.0) << shorten;
    }
}

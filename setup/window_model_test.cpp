#include "window_model.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_env.h"

using namespace vx::setup;

TEST(WindowModel, ProgressThenDoneShowsOnlyFinish) {
    WindowView v;
    EXPECT_EQ(v.status, kReadyText);
    begin_install(v);
    EXPECT_FALSE(v.controls_enabled);
    EXPECT_EQ(v.status, "Installing...");
    auto ch = make_channel();
    ch.sender.send({InstallMessage::Progress, 22, "Installing bin/hch..."});
    ch.sender.send({InstallMessage::Progress, 45, "Installing bin/vextral..."});
    EXPECT_TRUE(drain(v, *ch.receiver));
    EXPECT_EQ(v.progress, 45u);  // one tick shows the latest point
    EXPECT_EQ(v.status, "Installing bin/vextral...");
    EXPECT_FALSE(drain(v, *ch.receiver));
    ch.sender.send({InstallMessage::Done, 0, "Installed."});
    drain(v, *ch.receiver);
    EXPECT_EQ(v.progress, 100u);
    EXPECT_EQ(v.status, "Installed.");
    EXPECT_FALSE(v.install_shown);
    EXPECT_FALSE(v.cancel_shown);
    EXPECT_TRUE(v.finish_shown);
    EXPECT_FALSE(v.controls_enabled);
}

TEST(WindowModel, FailedKeepsTheProgressAndGivesTheControlsBack) {
    WindowView v;
    begin_install(v);
    apply_message(v, {InstallMessage::Progress, 30, "Installing x..."});
    apply_message(v, {InstallMessage::Failed, 0, "cannot write /v/x: No space left on device (os error 28)"});
    EXPECT_EQ(v.progress, 30u);
    EXPECT_EQ(v.status, "Error: cannot write /v/x: No space left on device (os error 28)");
    EXPECT_TRUE(v.controls_enabled);
    EXPECT_TRUE(v.install_shown);
    begin_install(v);
    EXPECT_EQ(v.progress, 0u);
}

TEST(WindowModel, BrowseTakesAFreshFolderOrOneBelowIt) {
    fixture::TempHome t;
    ASSERT_TRUE(make_dirs(t.path("empty")));
    ASSERT_TRUE(write_file(t.path("full/file"), std::string_view("x"), false) || make_dirs(t.path("full")));
    ASSERT_TRUE(write_file(t.path("full/file"), std::string_view("x"), false));
    EXPECT_EQ(browse_result(t.path("empty")), t.path("empty"));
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
        for (const auto& l : lines) EXPECT_LE(measure(l), c.width) << l;
    }
}

// The batch program's window without a display: the shell driven through a
// fake window whose dialogs answer from a script; jobs run for real on the
// shell's worker thread and are checked by their files and log lines.
#include "batch_app/batch_shell.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "batch_app/batch_cli.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::TempDir;

// One World block with a 32x24 format that writes frame0001.bmp: a red square in front of a
// perspective camera, lit only by ambient light, so rendering it is quick.
constexpr const char* kScene =
    "Format 32 24 1\nDisplay \"frame0001.bmp\" \"file\" \"rgb\"\nProjection \"perspective\" \"fov\" 45\n"
    "Translate 0 0 5\nWorldBegin\nLightSource \"ambientlight\" 1 \"intensity\" 1\nColor [1 0 0]\n"
    "Polygon \"P\" [-1 -1 0 1 -1 0 1 1 0 -1 1 0]\nWorldEnd\n";

// Dialog answers in order: each gets the dialog and returns the button.
using DialogScript = std::function<int(Dialog&)>;

// Records every call the shell makes in its public fields. Dialogs and file choosers answer from
// queues, front first. Tasks the shell posts are only queued here and run on the test thread by
// pump().
class FakeWindow : public ShellWindow {
public:
    void open(const std::string& caption, int x, int y, int width, int height,
              const std::vector<MenuCommand>& items, std::function<void(int)>, std::function<void()>) override {
        opened = caption + " " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
                 std::to_string(height);
        menu = items;
    }
    void showLines(const std::vector<std::string>& shown) override { lines = shown; }
    void showStatus(const std::string& text) override { status.push_back(text); }
    void setWaitCursor(bool wait) override { cursor.push_back(wait); }
    // When no scripted answer is left, the dialog's own cancel button comes back, so any dialog a
    // test does not script cancels the job.
    int runDialog(Dialog& dialog) override {
        captions.push_back(dialog.caption);
        if (dialogs.empty()) return dialog.cancelButton;
        DialogScript next = std::move(dialogs.front());
        dialogs.pop_front();
        return next(dialog);
    }
    // Each request is logged as "open" or "save", the filter and the proposed name. An empty queue
    // answers nullopt, which the tests treat as the user choosing no file.
    std::optional<std::string> chooseFile(bool save, const std::string& filter, const std::string& proposed) override {
        fileDialogs.push_back(std::string(save ? "save " : "open ") + filter + " " + proposed);
        if (files.empty()) return std::nullopt;
        std::optional<std::string> next = files.front();
        files.pop_front();
        return next;
    }
    // Always answers Ok, and keeps "caption: text" so tests can compare the boxes shown.
    MessageAnswer messageBox(MessageKind, MessageButtons, const std::string& caption,
                             const std::string& text) override {
        boxes.push_back(caption + ": " + text);
        return MessageAnswer::Ok;
    }
    // While hold_ is set, the posting thread waits here before its task is queued. A job that
    // posts from its worker thread therefore stays running until release().
    void post(std::function<void()> task) override {
        std::unique_lock<std::mutex> lock(mutex_);
        held_.wait(lock, [this] { return !hold_; });
        tasks_.push_back(std::move(task));
    }
    int run() override { return 0; }
    void quit() override { quitCalled = true; }

    // Holds the worker at its first message until release().
    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = true;
    }
    // The flag is cleared under the lock, and the waiters are woken after it is dropped.
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hold_ = false;
        }
        held_.notify_all();
    }
    // Runs what the worker posted so far.
    void pump() {
        // The queue is swapped out under the lock and the tasks run without it. A task that posts
        // again neither deadlocks nor runs in this pass; it waits for the next pump.
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();
    }
    // Runs what the worker posts until the shell has no job left.
    void settle(const BatchShell& shell) {
        // The 60-second deadline keeps a stuck job from hanging the suite. Past it, settle returns
        // even though the shell may still be busy, and the test's own checks then fail.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            pump();
            if (!shell.busy() || std::chrono::steady_clock::now() > deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::string opened;
    std::vector<MenuCommand> menu;
    std::vector<std::string> lines;
    std::vector<std::string> status;
    std::vector<bool> cursor;
    std::vector<std::string> captions;
    std::deque<DialogScript> dialogs;
    std::vector<std::string> fileDialogs;
    std::deque<std::optional<std::string>> files;
    std::vector<std::string> boxes;
    bool quitCalled = false;

private:
    std::mutex mutex_;
    std::condition_variable held_;
    bool hold_ = false;
    std::deque<std::function<void()>> tasks_;
};

// The log's lines that were written, oldest first.
std::vector<std::string> written(const BatchShell& shell) {
    std::vector<std::string> lines = shell.log().displayLines();
    // Empty entries of the display lines are dropped, so tests compare only lines that carry text.
    lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
    return lines;
}

// The script optionally edits the dialog's fields first, then returns `button` as the press. In
// these tests, 0 is OK or the first button.
DialogScript press(int button, std::function<void(Dialog&)> fill = {}) {
    return [button, fill](Dialog& d) {
        if (fill) fill(d);
        return button;
    };
}

// Jobs write their outputs next to relative names, so SetUp makes the temporary directory the
// working directory and TearDown restores it. `shell` is declared after `window` because it is
// built from it; members are destroyed in reverse order, so the shell goes first.
class Shell : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        // ASSERT inside SetUp ends the test before its body if the shell cannot start.
        ASSERT_TRUE(shell.start());
    }
    void TearDown() override { std::filesystem::current_path(old_); }

    TempDir dir;
    FakeWindow window;
    BatchShell shell{window};
    std::filesystem::path old_;
};

TEST_F(Shell, MainWindowAndMenuAsTheTableGivesThem) {
    // The caption, then the position as "x,y", then the size as "widthxheight".
    EXPECT_EQ(window.opened, "Vorn Eight (B) 160,120 320x240");
    struct Row {
        int id;
        const char* menu;
        const char* text;
        char accelerator;
    };
    const Row expected[] = {
        {101, "&Animation", "&Direct...", 'd'},       {102, "&Animation", "&Render...", 'r'},
        {103, "&Animation", "B&MPs to AVI...", 'm'},  {105, "&Animation", "&Execute CTL File...", 'e'},
        {24310, "&Animation", "E&xit", 0},            {201, "&Goodies", "&DXF to RIB...", 0},
        {202, "&Goodies", "3DMF to RI&B...", 0},      {204, "&Goodies", "&RIB to RIB...", 'f'},
        {206, "&Goodies", "RIB to D&XF...", 0},       {207, "&Goodies", "RIB to &POV...", 0},
        {208, "&Goodies", "RIB to &StyleGuide...", 0}, {209, "&Goodies", "RIB to &A:M SEG...", 0},
        {210, "&Goodies", "RIB to &3DMF...", 0},      {211, "&Goodies", "RIB to S&hade shape...", 0},
        {212, "&Goodies", "RIB to &FACT...", 0},      {301, "&Help", "&About...", 0},
    };
    // Converters beyond these (ids from 401) join the Goodies menu.
    std::vector<MenuCommand> rows;
    // Rows with ids 401 to 499 are checked only for their menu and their lack of an accelerator.
    // Every other row must match the table entry by entry, in order.
    for (const MenuCommand& item : window.menu) {
        if (item.id < 401 || item.id > 499) {
            rows.push_back(item);
        } else {
            EXPECT_EQ(item.menu, "&Goodies");
            EXPECT_EQ(item.accelerator, 0);
        }
    }
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(rows[i].id, expected[i].id);
        EXPECT_EQ(rows[i].menu, expected[i].menu);
        EXPECT_EQ(rows[i].text, expected[i].text);
        EXPECT_EQ(rows[i].accelerator, expected[i].accelerator);
    }
}

// Every job of the command line is on the menu, and every menu job either
// runs through the command line or is a converter row the chain knows.
TEST(ShellMenu, OffersTheCommandLinesJobs) {
    // Only jobs with a command word take part. Every command-line word except "gui" must be
    // offered by some menu job.
    std::set<std::string_view> menuWords;
    for (const ShellJob& job : shellJobs()) {
        if (!job.command.empty()) menuWords.insert(job.command);
    }
    for (std::string_view word : batchCommandWords()) {
        if (word != "gui") {
            EXPECT_TRUE(menuWords.count(word)) << word;
        }
    }
    for (const ShellJob& job : shellJobs()) {
        if (job.command.empty()) continue;
        // A menu command that the command line does not know must at least name a converter step.
        EXPECT_TRUE(batchCommandKnown(job.command) || !job.step.empty()) << job.command;
    }
}

TEST(ShellPrompts, FrameRateAndMagnitudeRules) {
    struct Case {
        const char* text;
        bool rate;
        bool magnitude;
    };
    // Worked cases: "61" is a valid magnitude but not a frame rate; "999.5" is a magnitude but not
    // a rate; "0", "1000", negatives, empty text and trailing letters fail both. " 24 " passes
    // both, so surrounding spaces are accepted.
    const Case cases[] = {
        {"0", false, false}, {"1", true, true},     {"60", true, true},    {"61", false, true},
        {"12", true, true},  {"999.5", false, true}, {"1000", false, false}, {"-3", false, false},
        {"", false, false},  {"12x", false, false},  {"abc", false, false},  {" 24 ", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validFrameRate(c.text), c.rate) << '"' << c.text << '"';
        EXPECT_EQ(validMagnitude(c.text), c.magnitude) << '"' << c.text << '"';
    }
}

TEST_F(Shell, RibToRibRunsWithTheDialogsFlags) {
    const std::string input = dir.write("quad.rib", "WorldBegin\nPolygon \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]\nWorldEnd\n");
    // The first of the six fields is ticked before OK. The output below must then contain
    // PointsPolygons.
    window.dialogs.push_back(press(0, [](Dialog& d) {
        ASSERT_EQ(d.fields.size(), 6u);
        EXPECT_EQ(d.fields[0].label, "Convert Polygons to PointsPolygons");
        d.fields[0].checked = true;
    }));
    window.files.push_back(input);
    shell.command(204);
    window.settle(shell);
    EXPECT_EQ(window.captions, std::vector<std::string>{"RIB to RIB"});
    // No name is proposed here: the string ends with the space that separates filter and proposal.
    EXPECT_EQ(window.fileDialogs, std::vector<std::string>{"open RIB file (*.RI?)|*.ri?| "});
    const std::vector<std::string> log = written(shell);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.front(), "Conversion started");
    EXPECT_EQ(log.back(), "Conversion complete");
    EXPECT_EQ(window.lines, shell.log().displayLines());
    // One job shows the wait cursor exactly once and restores it once.
    EXPECT_EQ(window.cursor, (std::vector<bool>{true, false}));
    // The job's output for quad.rib is quad.ri1, in the same directory.
    std::ifstream out(dir.file("quad.ri1"));
    std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("PointsPolygons"), std::string::npos) << text;
}

TEST_F(Shell, RenderWritesThe32BitPictureChosen) {
    const std::string input = dir.write("scene.rib", kScene);
    window.dialogs.push_back(press(0, [](Dialog& d) {
        ASSERT_EQ(d.fields.size(), 2u);
        EXPECT_EQ(d.fields[0].label, "24 bit per pixel");
        EXPECT_TRUE(d.fields[0].checked);
        EXPECT_EQ(d.fields[1].label, "32 bit per pixel");
        d.fields[0].checked = false;
        d.fields[1].checked = true;
    }));
    window.files.push_back(input);
    shell.command(102);
    window.settle(shell);
    const std::vector<std::string> log = written(shell);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.front(), "Rendering started");
    EXPECT_EQ(log.back(), "Rendering complete");
    std::ifstream bmp(dir.file("frame0001.bmp"), std::ios::binary);
    // In the standard BMP header, the bits-per-pixel field starts at byte offset 28, so 30 bytes
    // cover it.
    std::string header(30, '\0');
    ASSERT_TRUE(bmp.read(header.data(), 30));
    EXPECT_EQ(header.substr(0, 2), "BM");
    EXPECT_EQ(static_cast<int>(header[28]), 32);  // bits per pixel
}

// Cancel at any dialog: no job, nothing logged.
TEST_F(Shell, CancelledDialogsStartNothing) {
    // Four attempts, none of which starts a job. Render is cancelled at its dialog. Render gets OK
    // but no file. RIB to DXF gets no file and shows no dialog of its own. RIB to FACT asks for
    // nothing. That gives two Render captions and two file choosers.
    window.dialogs.push_back(press(1));  // Render: Cancel
    shell.command(102);
    window.dialogs.push_back(press(0));  // Render: OK, then no file
    shell.command(102);
    shell.command(206);  // RIB to DXF: no file
    shell.command(212);  // RIB to FACT: inert
    window.settle(shell);
    EXPECT_EQ(window.captions, (std::vector<std::string>{"Render", "Render"}));
    EXPECT_EQ(window.fileDialogs.size(), 2u);
    EXPECT_TRUE(written(shell).empty());
    EXPECT_TRUE(window.cursor.empty());
}

// A job whose writer this build lacks answers as the chain does.
TEST_F(Shell, UnbuiltJobSaysSoAsTheChainDoes) {
    // The test looks for a menu converter whose step this build cannot run, and skips when there
    // is none.
    const auto jobs = shellJobs();
    const auto unbuilt = std::find_if(jobs.begin(), jobs.end(), [](const ShellJob& j) {
        return !j.step.empty() && !batchCommandKnown(j.command);
    });
    if (unbuilt == jobs.end()) GTEST_SKIP() << "every converter of the menu is built";
    // Three OK presses cover up to three option dialogs. Answers left unused simply stay queued.
    for (int i = 0; i < 3; ++i) window.dialogs.push_back(press(0));  // its options as they stand
    window.files.push_back(dir.write("scene.rib", kScene));
    shell.command(unbuilt->id);
    window.settle(shell);
    // The expected text is built through a MessageLog so that both sides get the same display
    // formatting.
    MessageLog expected;
    expected.append("Conversion started");
    expected.append(std::string(unbuilt->step) + " is not available in this build");
    expected.append("Conversion failed");
    EXPECT_EQ(shell.log().displayLines(), expected.displayLines());
}

// BMPs to AVI: the Frame Rate prompt comes back until its entry is valid,
// then the movie's name is proposed from the frames' names.
TEST_F(Shell, FrameRatePromptThenProposedMovieName) {
    std::vector<std::string> seen;
    // Each answer records "caption|label|current text" before typing its value. The seen list
    // therefore shows what the prompt offered: the default "12", then each rejected entry ("0",
    // "61") shown again.
    auto answer = [&seen](const char* value) {
        return press(0, [&seen, value](Dialog& d) {
            ASSERT_EQ(d.fields.size(), 1u);
            seen.push_back(d.caption + "|" + d.fields[0].label + "|" + d.fields[0].text);
            d.fields[0].text = value;
        });
    };
    window.dialogs.push_back(answer("0"));
    window.dialogs.push_back(answer("61"));
    window.dialogs.push_back(answer("60"));
    // The two BMP choosers receive the first and the last frame. For walk0001 and walk0009, the
    // save chooser proposes walk____.AVI.
    window.files.push_back(dir.file("walk0001.bmp"));
    window.files.push_back(dir.file("walk0009.bmp"));
    shell.command(103);
    window.settle(shell);
    EXPECT_EQ(seen, (std::vector<std::string>{"Frame Rate|Enter data:|12", "Frame Rate|Enter data:|0",
                                              "Frame Rate|Enter data:|61"}));
    EXPECT_EQ(window.fileDialogs,
              (std::vector<std::string>{"open BMP file (*.BMP)|*.bmp| ", "open BMP file (*.BMP)|*.bmp| ",
                                        "save AVI file (*.AVI)|*.avi| " + dir.file("walk____.AVI")}));
    // The file queue is empty by the save chooser, so the job is cancelled there and nothing is
    // logged.
    EXPECT_TRUE(written(shell).empty());  // cancelled at the movie's name
}

TEST_F(Shell, SecondJobRefusedWhileOneRuns) {
    const std::string input = dir.write("scene.rib", kScene);
    // The worker blocks at its first post, so the job is surely still running for the checks that
    // follow.
    window.hold();
    EXPECT_TRUE(shell.runJob({"render", input}));
    EXPECT_TRUE(shell.busy());
    // While busy, runJob refuses a second job, and a menu command shows the busy box instead of
    // its dialog.
    EXPECT_FALSE(shell.runJob({"render", input}));
    shell.command(102);
    EXPECT_EQ(window.boxes, std::vector<std::string>{"Vorn Eight (B): A job is running: wait until it ends."});
    EXPECT_TRUE(window.captions.empty());
    // After release the worker's queued tasks run, and settle waits until the job ends.
    window.release();
    window.settle(shell);
    EXPECT_FALSE(shell.busy());
    EXPECT_EQ(written(shell).back(), "Rendering complete");
}

// Many World blocks: a render long enough to be stopped midway.
std::string manyWorlds(int count) {
    // Every block has its own Display name, f0001.bmp, f0002.bmp and so on, so each block leaves
    // its own 160x120 picture of a sphere.
    std::string rib = "Format 160 120 1\nProjection \"perspective\" \"fov\" 45\n";
    for (int i = 1; i <= count; ++i) {
        char display[64];
        std::snprintf(display, sizeof display, "Display \"f%04d.bmp\" \"file\" \"rgb\"\n", i);
        rib += display;
        rib += "WorldBegin\nTranslate 0 0 5\nLightSource \"ambientlight\" 1 \"intensity\" 1\nSphere 1 -1 1 360\n"
               "WorldEnd\n";
    }
    return rib;
}

std::size_t picturesIn(const TempDir& dir) {
    std::size_t n = 0;
    // Only the directory's top level is scanned, and only names ending in ".bmp" are counted.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().extension() == ".bmp") ++n;
    }
    return n;
}

TEST_F(Shell, RenderShowsItsProgress) {
    const std::string input = dir.write("three.rib", manyWorlds(3));
    ASSERT_TRUE(shell.runJob({"render", "-j", "1", input}));
    window.settle(shell);
    std::vector<std::string> frames;
    for (const std::string& s : window.status) {
        // Only status texts that begin with "frame " count, cut at their first comma, so whatever
        // follows the comma is ignored.
        if (s.starts_with("frame ")) frames.push_back(s.substr(0, s.find(',')));
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"frame 1 of 3", "frame 2 of 3", "frame 3 of 3"}));
    // When the job ends, the status line is cleared to empty text.
    EXPECT_EQ(window.status.back(), "");
    EXPECT_EQ(picturesIn(dir), 3u);
}

// Closing the window while a render runs stops it between two World blocks:
// fewer pictures than blocks, and the job says it failed.
TEST_F(Shell, ClosingDuringAJobStopsIt) {
    // A thousand blocks keep the render running well past the first picture, so the close lands
    // midway.
    const int worlds = 1000;
    const std::string input = dir.write("long.rib", manyWorlds(worlds));
    ASSERT_TRUE(shell.runJob({"render", "-j", "1", input}));
    // Until the first picture is on disk.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Pumping while waiting runs the worker's posted tasks as the render goes, and the 30-second
    // deadline bounds the wait.
    while (picturesIn(dir) == 0 && std::chrono::steady_clock::now() < deadline) {
        window.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // close() asks the window to quit and returns only once the shell is no longer busy. settle
    // then runs the tasks still queued, including the failure line.
    shell.close();
    EXPECT_TRUE(window.quitCalled);
    EXPECT_FALSE(shell.busy());
    window.settle(shell);
    const std::size_t pictures = picturesIn(dir);
    EXPECT_GE(pictures, 1u);
    EXPECT_LT(pictures, static_cast<std::size_t>(worlds));
    EXPECT_EQ(written(shell).back(), "Rendering failed");
}

TEST_F(Shell, DirectSavesTheCommandFile) {
    const std::string set = dir.write("set.rib", kScene);
    // This dialog is ended with button 2. The Set file entry keeps trailing spaces, yet the CTL
    // written must still name set.rib. The field that defaults to 32767 is changed to 3.
    window.dialogs.push_back(press(2, [&set](Dialog& d) {
        ASSERT_EQ(d.fields.size(), 8u);
        EXPECT_EQ(d.fields[3].label, "Set file");
        EXPECT_EQ(d.fields[5].text, "1");
        EXPECT_EQ(d.fields[6].text, "32767");
        d.fields[3].text = set + "  ";
        d.fields[6].text = "3";
    }));
    window.files.push_back(dir.file("take.ctl"));
    shell.command(101);
    window.settle(shell);
    // With no name given, the save chooser proposes UNTITLED.CTL.
    EXPECT_EQ(window.fileDialogs, std::vector<std::string>{"save CTL file (*.CTL)|*.ctl| UNTITLED.CTL"});
    std::ifstream ctl(dir.file("take.ctl"));
    std::string text((std::istreambuf_iterator<char>(ctl)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("set.rib"), std::string::npos) << text;
}

TEST_F(Shell, ExitEndsTheLoopAndAboutNamesTheProgram) {
    // About only shows a box. The Exit command, id 24310, is what makes the window quit.
    shell.command(301);
    EXPECT_EQ(window.boxes, std::vector<std::string>{"About: Vorn Eight (B)"});
    EXPECT_FALSE(window.quitCalled);
    shell.command(24310);
    EXPECT_TRUE(window.quitCalled);
}

TEST(ShellStartUp, StoresThatCannotBeAllocatedStopTheProgram) {
    TempDir dir;
    // The profile sets a vertex limit too large to allocate. start() must then fail with the error
    // box and open no window.
    const std::string profile = dir.write("win.ini", "[Vorn Eight]\nNUMVERTS_MAX=4611686018427387903\n");
    const char* old = std::getenv("VORN8_PROFILE");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("VORN8_PROFILE", profile.c_str(), 1);
    FakeWindow window;
    BatchShell shell(window);
    EXPECT_FALSE(shell.start());
    if (old != nullptr) {
        ::setenv("VORN8_PROFILE", saved.c_str(), 1);
    } else {
        ::unsetenv("VORN8_PROFILE");
    }
    EXPECT_EQ(window.boxes, std::vector<std::string>{"Error!: Cannot alloc vertex memory"});
    EXPECT_TRUE(window.opened.empty());
}

TEST(ShellStartUp, WithoutADisplayOneLineAndExit1) {
    TempDir dir;
    const std::string err = dir.file("err.txt");
    // The program is run with DISPLAY removed from its environment and its standard error sent to
    // a file. It must exit with status 1 after exactly one line that mentions "display".
    const std::string command = "env -u DISPLAY '" VORN8B_BINARY "' gui 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    // WEXITSTATUS has meaning only for a normal exit, so WIFEXITED is asserted first.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    std::ifstream in(err);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("display"), std::string::npos) << text;
}

}  // namespace
}  // namespace vorn

// The batch program's real window on a virtual X server, driven with xdotool
// as a user would: an accelerator, a menu item, a dialog, a file dialog, a
// small render job, and the log read back from a screenshot.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::TempDir;

constexpr const char* kScene =
    "Format 32 24 1\nDisplay \"frame0001.bmp\" \"file\" \"rgb\"\nProjection \"perspective\" \"fov\" 45\n"
    "Translate 0 0 5\nWorldBegin\nLightSource \"ambientlight\" 1 \"intensity\" 1\nColor [1 0 0]\n"
    "Polygon \"P\" [-1 -1 0 1 -1 0 1 1 0 -1 1 0]\nWorldEnd\n";

// Where the window and its log are: the window at 160, 120 (there is no
// window manager to move it), the log under the 25-pixel menu bar, line k
// with its top at 16 * (k + 1).
constexpr int kLogX = 160;
constexpr int kLogY = 120 + 25;
constexpr int kLineHeight = 16;

bool onPath(const char* program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// Output of a shell command.
std::string capture(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer;
        std::size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
        ::pclose(pipe);
    }
    return out;
}

// Polls `ready` every 50 ms for up to `seconds`.
bool waitFor(const std::function<bool()>& ready, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& dir, const std::string& display,
            const std::string& errFile) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(127);
        if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
        if (!errFile.empty()) {
            if (std::FILE* err = std::fopen(errFile.c_str(), "w")) ::dup2(::fileno(err), 2);
        }
        for (int fd = 3; fd < 256; ++fd) ::close(fd);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

class GuiUnderXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "xdotool", "import", "convert"}) {
            if (!onPath(program)) GTEST_SKIP() << program << " is not installed (scripts/install-deps.sh installs it)";
        }
        // A display number of our own: servers started side by side (ctest -j)
        // must not meet. A server that cannot have it exits; the next is tried.
        for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt) {
            const std::string n = std::to_string(100 + (::getpid() + attempt * 37) % 800);
            if (std::filesystem::exists("/tmp/.X" + n + "-lock")) continue;
            const pid_t pid = spawn({"Xvfb", ":" + n, "-screen", "0", "800x600x24", "-nolisten", "tcp"}, "", "",
                                    dir.file("xvfb.txt"));
            // Ours once its lock file names it and its socket is there.
            auto owner = [&n] {
                std::ifstream lock("/tmp/.X" + n + "-lock");
                long id = -1;
                lock >> id;
                return id;
            };
            bool exited = false;
            const bool listening = waitFor([&] {
                exited = exited || ::waitpid(pid, nullptr, WNOHANG) == pid;
                return exited || (owner() == pid && std::filesystem::exists("/tmp/.X11-unix/X" + n));
            }, 10);
            if (listening && !exited) {
                xvfb_ = pid;
                display_ = ":" + n;
            } else if (!exited) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
        }
        ASSERT_FALSE(display_.empty()) << "Xvfb did not start: " << testing::readFile(dir.file("xvfb.txt"));
    }
    void TearDown() override {
        if (program_ > 0) {
            ::kill(program_, SIGTERM);
            ::waitpid(program_, nullptr, 0);
        }
        if (xvfb_ > 0) {
            ::kill(xvfb_, SIGTERM);
            ::waitpid(xvfb_, nullptr, 0);
        }
    }

    std::string x(const std::string& args) { return capture("DISPLAY=" + display_ + " xdotool " + args + " 2>/dev/null"); }
    // The id of the window titled exactly `title`, or "".
    std::string window(const std::string& title) {
        std::istringstream ids(x("search --name '^" + title + "$'"));
        std::string id;
        ids >> id;
        return id;
    }
    std::string waitForWindow(const std::string& title) {
        std::string id;
        waitFor([&] { return !(id = window(title)).empty(); });
        return id;
    }
    // Keys go to the focused window: there is no window manager to focus it.
    void keys(const std::string& id, const std::string& what) { x("windowfocus --sync " + id + " " + what); }

    // The log's 11 bands of the screen: per band the rightmost dark column
    // (-1: none). The screenshot is left in the test's folder as shot.png.
    std::vector<int> inkPerLine() {
        const std::string shot = dir.file("shot.png");
        const std::string raw = dir.file("log.gray");
        capture("DISPLAY=" + display_ + " import -window root '" + shot + "' && convert '" + shot + "' -crop " +
                std::to_string(320) + "x" + std::to_string(11 * kLineHeight) + "+" + std::to_string(kLogX) + "+" +
                std::to_string(kLogY + kLineHeight) + " -colorspace gray -depth 8 gray:'" + raw + "'");
        std::ifstream in(raw, std::ios::binary);
        std::string pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int> right(11, -1);
        if (pixels.size() != 320u * 11 * kLineHeight) return right;
        for (int y = 0; y < 11 * kLineHeight; ++y) {
            // The letters' bodies only: a descender reaches the next band.
            if (y % kLineHeight < 2 || y % kLineHeight > 12) continue;
            for (int col = 0; col < 320; ++col) {
                if (static_cast<unsigned char>(pixels[static_cast<std::size_t>(y * 320 + col)]) < 128) {
                    right[static_cast<std::size_t>(y / kLineHeight)] =
                        std::max(right[static_cast<std::size_t>(y / kLineHeight)], col);
                }
            }
        }
        return right;
    }

    TempDir dir;
    std::string display_;
    pid_t xvfb_ = -1;
    pid_t program_ = -1;
};

// The lines the log shows after `messages`: 40 characters a line, a message
// starting a new one.
std::vector<std::string> displayed(const std::vector<std::string>& messages) {
    std::vector<std::string> lines;
    for (const std::string& m : messages) {
        for (std::size_t at = 0; at == 0 || at < m.size(); at += 40) lines.push_back(m.substr(at, 40));
    }
    return lines;
}

TEST_F(GuiUnderXvfb, AcceleratorMenuDialogsAndARenderJob) {
    dir.write("scene.rib", kScene);
    // What the job reports, as the command line prints it.
    TempDir cli;
    cli.write("scene.rib", kScene);
    const std::string cliErr = cli.file("err.txt");
    ASSERT_EQ(std::system(("cd '" + cli.path() + "' && '" VORN8B_BINARY "' render -j 1 scene.rib 2>'" + cliErr + "'").c_str()), 0);
    std::vector<std::string> messages;
    {
        std::ifstream in(cliErr);
        for (std::string line; std::getline(in, line);) messages.push_back(line);
    }
    const std::vector<std::string> expected = displayed(messages);
    ASSERT_LE(expected.size(), 11u);

    // Under the sanitizers: fontconfig (under the toolkit) keeps its caches
    // until the process ends, which the leak checker would count against the
    // program.
    const std::string suppressions = dir.write("lsan.supp", "leak:libfontconfig.so\n");
    const char* lsan = std::getenv("LSAN_OPTIONS");
    ::setenv("LSAN_OPTIONS", (std::string(lsan != nullptr ? lsan : "") + ":suppressions=" + suppressions).c_str(), 1);
    program_ = spawn({VORN8B_BINARY, "gui"}, dir.path(), display_, dir.file("err.txt"));
    if (lsan != nullptr) {
        ::setenv("LSAN_OPTIONS", lsan, 1);
    } else {
        ::unsetenv("LSAN_OPTIONS");
    }
    const std::string main = waitForWindow("Vorn Eight \\(B\\)");
    ASSERT_FALSE(main.empty()) << "no main window; the program said: " << testing::readFile(dir.file("err.txt"))
                               << "; the server (" << display_ << ") said: " << testing::readFile(dir.file("xvfb.txt"));
    EXPECT_EQ(x("getwindowgeometry " + main).find("Position: 160,120") != std::string::npos, true);
    EXPECT_NE(x("getwindowgeometry " + main).find("Geometry: 320x240"), std::string::npos);

    // A menu item from the keyboard: Help > About; Escape closes the box and
    // only the box.
    // On a loaded machine the item's key can reach the window before the
    // menu is open: then the menu is closed and opened again.
    std::string about;
    for (int attempt = 0; attempt < 4 && about.empty(); ++attempt) {
        keys(main, "key alt+h");
        keys(main, "key a");
        waitFor([&] { return !(about = window("About")).empty(); }, 5);
        if (about.empty()) keys(main, "key Escape");
    }
    ASSERT_FALSE(about.empty()) << "no About box";
    keys(about, "key Escape");
    EXPECT_TRUE(waitFor([&] { return window("About").empty(); }));
    keys(main, "key Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(window("Vorn Eight \\(B\\)").empty()) << "Escape closed the main window";

    // The accelerator, the Render dialog, the file dialog.
    keys(main, "key ctrl+r");
    const std::string render = waitForWindow("Render");
    ASSERT_FALSE(render.empty()) << "no Render dialog";
    keys(render, "key Return");
    const std::string open = waitForWindow("Open");
    ASSERT_FALSE(open.empty()) << "no file dialog";
    keys(open, "type --delay 20 scene.rib");
    keys(open, "key Return");
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir.file("frame0001.bmp")); })) << "no picture";

    // The log, read from the screen: a line of ink where a line is expected,
    // each as long as its text in the fixed-width font.
    std::vector<int> ink;
    std::size_t longest = 0;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        if (expected[k].size() > expected[longest].size()) longest = k;
    }
    auto matches = [&] {
        ink = inkPerLine();
        if (ink[longest] < 0) return false;
        const double charWidth = (ink[longest] + 1.0) / static_cast<double>(expected[longest].size());
        for (std::size_t k = 0; k < 11; ++k) {
            const double length = k < expected.size() ? static_cast<double>(expected[k].size()) : 0.0;
            if ((length == 0) != (ink[k] < 0)) return false;
            if (length > 0 && std::abs((ink[k] + 1) / charWidth - length) > 0.75) return false;
        }
        return true;
    };
    EXPECT_TRUE(waitFor(matches)) << "log ink per line: " << ::testing::PrintToString(ink)
                                  << " expected: " << ::testing::PrintToString(expected);

    // Animation > Exit ends the program with status 0.
    keys(main, "key alt+a");
    keys(main, "key x");
    int status = -1;
    EXPECT_TRUE(waitFor([&] { return ::waitpid(program_, &status, WNOHANG) == program_; }));
    program_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace vorn

#pragma once

// The batch program's window: a menu of jobs, their option dialogs and file
// dialogs, and the message log. Every job is run as the command line runs it
// (runBatchCommand), on a worker thread, so the window stays alive; the shell
// only turns the answers of its dialogs into a command line.

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/message_log.h"
#include "platform/shell_window.h"

namespace vorn {

// What a menu item asks before its job runs.
enum class ShellAsk {
    None,        // the item starts no job
    Direct,      // the Direct dialog, then the output or the CTL file's name
    Render,      // the Render dialog, then a RIB file
    Avi,         // first and last BMP, the frame rate, the movie's name
    CommandFile, // a CTL file
    RibToRib,    // the RIB to RIB dialog, then a RIB file
    StyleGuide,  // the RIB to StyleGuide dialog, then a RIB file
    Tdmf,        // the RIB to 3DMF dialog, then a RIB file
    Magnitude,   // the Magnitude prompt, then a RIB file
    Input,       // one file of the row's filter
    About,
    Exit,
};

// A menu item: its place and text, and the command-line word that runs its
// job. `step` names a converter of the table: a job whose command the
// command line does not know yet runs that converter, which says it is not
// available in this build.
struct ShellJob {
    int id;
    std::string_view menu;
    std::string text;
    char accelerator;
    std::string_view command;
    std::string_view step;
    ShellAsk ask;
    std::string_view filter;
};

// The menu's rows, in menu order: the program's jobs, then on the Goodies
// menu any further converter the command line runs, so that the window
// offers every job the command line does.
std::vector<ShellJob> shellJobs();

// The prompt dialog's rules: a frame rate is an integer from 1 to 60, a
// magnitude a number greater than 0 and less than 1000.
bool validFrameRate(std::string_view text);
bool validMagnitude(std::string_view text);

class BatchShell {
public:
    static constexpr const char* kCaption = "Vorn Eight (B)";

    explicit BatchShell(ShellWindow& window);
    ~BatchShell();
    BatchShell(const BatchShell&) = delete;
    BatchShell& operator=(const BatchShell&) = delete;

    // Allocates the stores as a job would (a failure is the "Error!" message
    // box) and opens the main window. False: the program must not start.
    bool start();

    // A menu command, by id (the window's callback).
    void command(int id);
    // The window's close button (and Exit): closes the window, stops a
    // running job at its next statement (a render between two, a direction
    // between two frames; it then reports that it failed), waits for it, and
    // ends the event loop.
    void close();

    bool busy() const { return worker_.joinable(); }
    const MessageLog& log() const { return log_; }
    // Appends to the log and redraws it (the window's thread only).
    void logMessage(std::string_view message);

    // Runs `args` (a command line without the program name) as a job.
    // Refused (false) while another job runs.
    bool runJob(std::vector<std::string> args);

private:
    std::optional<std::string> chooseInput(std::string_view filter);
    std::optional<std::string> prompt(const char* caption, const char* initial, bool (*valid)(std::string_view));
    void direct();
    void render();
    void avi();
    std::vector<ShellJob> jobs_;
    void fileJob(const ShellJob& job, std::vector<std::string> options);
    void unavailableJob(const ShellJob& job);
    void jobEnded();

    ShellWindow& window_;
    MessageLog log_;
    std::thread worker_;
    std::atomic<bool> stop_{false};  // asks the running job to stop
    bool closing_ = false;
};

// vorn8b gui: opens the window and runs it until it is closed.
int guiCommand(const std::vector<std::string_view>& args, std::FILE* err);

}  // namespace vorn

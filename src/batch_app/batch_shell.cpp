/*
 * Builds the batch program's window shell: a menu of jobs, dialogs that gather a job's options,
 * and a worker thread that runs each job as a command line. shellJobs lists the fixed menu entries
 * and adds one entry for each converter in the program's table that is not already listed.
 * BatchShell turns a menu id into dialogs and file choices, builds an argument vector whose first
 * word is the command, and hands it to runJob. runJob starts a thread that runs runBatchCommand
 * and posts each message line back to the window's thread. jobEnded, posted when that thread
 * finishes, joins it and resets the cursor and status. close and the destructor set the stop flag
 * the job reads, then join the thread.
 */
#include "batch_app/batch_shell.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include "batch_app/batch_cli.h"
#include "batch_app/batch_program.h"
#include "core/batch_context.h"
#include "core/converter_table.h"
#include "platform/line_stream.h"
#include "platform/profile.h"
#include "platform/window_module.h"
#include "render/avi_writer.h"

namespace vorn {
namespace {

// Each filter is a label and a pattern, each followed by '|', as the file chooser takes them.
constexpr const char* kRibFilter = "RIB file (*.RI?)|*.ri?|";
constexpr const char* kCtlFilter = "CTL file (*.CTL)|*.ctl|";
constexpr const char* kDxfFilter = "DXF file (*.DXF)|*.dxf|";
constexpr const char* kTdmfFilter = "3DMF file (*.3DM)|*.3dm|";
constexpr const char* kBmpFilter = "BMP file (*.BMP)|*.bmp|";
constexpr const char* kAviFilter = "AVI file (*.AVI)|*.avi|";
constexpr const char* kCmdFilter = "CMD file (*.CM?)|*.cm?|";
constexpr const char* kSgFilter = "SG file (*.SG)|*.sg|";

// Menu id of Exit; its entry calls close() instead of starting a command.
constexpr int kExitId = 24310;

// The main window's place and size at start.
constexpr int kWindowX = 160;
constexpr int kWindowY = 120;
constexpr int kWindowWidth = 320;
constexpr int kWindowHeight = 240;

// Builds one dialog field of a kind: Choice fields start chosen or not, Text fields with an
// initial string, File fields with a filter for the file chooser.
DialogField check(const char* label) { return {DialogField::Kind::Check, label, false, {}, {}}; }
DialogField choice(const char* label, bool chosen) { return {DialogField::Kind::Choice, label, chosen, {}, {}}; }
DialogField text(const char* label, const char* initial) { return {DialogField::Kind::Text, label, false, initial, {}}; }
DialogField file(const char* label, const char* filter) { return {DialogField::Kind::File, label, false, {}, filter}; }

// `text` without blanks around it.
std::string_view trimmed(std::string_view text) {
    // Only spaces and tabs are stripped; "  12 \t" gives "12", and an all-blank string gives an
    // empty view.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<ShellJob> shellJobs() {
    // clang-format off
    std::vector<ShellJob> jobs{
        {101, "&Animation", "&Direct...", 'd', "direct", {}, ShellAsk::Direct, {}},
        {102, "&Animation", "&Render...", 'r', "render", {}, ShellAsk::Render, kRibFilter},
        {103, "&Animation", "B&MPs to AVI...", 'm', "avi", {}, ShellAsk::Avi, kBmpFilter},
        {105, "&Animation", "&Execute CTL File...", 'e', "run", {}, ShellAsk::CommandFile, kCtlFilter},
        {kExitId, "&Animation", "E&xit", 0, {}, {}, ShellAsk::Exit, {}},
        {201, "&Goodies", "&DXF to RIB...", 0, "dxf2rib", "DXF input", ShellAsk::Input, kDxfFilter},
        {202, "&Goodies", "3DMF to RI&B...", 0, "3dmf2rib", "3DMF input", ShellAsk::Input, kTdmfFilter},
        {204, "&Goodies", "&RIB to RIB...", 'f', "rib2rib", {}, ShellAsk::RibToRib, kRibFilter},
        {206, "&Goodies", "RIB to D&XF...", 0, "rib2dxf", "DXF output", ShellAsk::Input, kRibFilter},
        {207, "&Goodies", "RIB to &POV...", 0, "rib2pov", "POV output", ShellAsk::Input, kRibFilter},
        {208, "&Goodies", "RIB to &StyleGuide...", 0, "rib2sg", "StyleGuide output", ShellAsk::StyleGuide, kRibFilter},
        {209, "&Goodies", "RIB to &A:M SEG...", 0, "rib2seg", "A:M SEG output", ShellAsk::Magnitude, kRibFilter},
        {210, "&Goodies", "RIB to &3DMF...", 0, "rib23dmf", "3DMF output", ShellAsk::Tdmf, kRibFilter},
        {211, "&Goodies", "RIB to S&hade shape...", 0, "rib2shade", "Shade output", ShellAsk::Input, kRibFilter},
        // Present but inert: FACT output is reached through a command file's
        // outformat ".fact".
        {212, "&Goodies", "RIB to &FACT...", 0, {}, {}, ShellAsk::None, {}},
        {301, "&Help", "&About...", 0, {}, {}, ShellAsk::About, {}},
    };
    // clang-format on
    BatchContext table;
    // This context exists only so its converter table can be read.
    setUpBatchProgram(table);
    int id = 401;
    // Iterator to About, the last entry; added converter entries are inserted before it so Help
    // stays last, and nothing changes `jobs` before that insert.
    const auto about = jobs.end() - 1;
    std::vector<ShellJob> more;
    for (const ConverterEntry& row : table.converters.rows()) {
        // Rows without a command word or without a writer get no entry, and a command already in
        // the fixed list is not added twice.
        if (row.command.empty() || row.run == nullptr) continue;
        if (std::any_of(jobs.begin(), jobs.end(), [&row](const ShellJob& j) { return j.command == row.command; })) {
            continue;
        }
        // The label is the outformat without its dot, or else the command, upper-cased: ".xyz"
        // gives "XYZ", shown as "RIB to XYZ..." for a RIB reader (RIB filter) and otherwise as
        // "XYZ to RIB..." with an empty filter. Ids count up from 401.
        std::string name(row.outformat.empty() ? row.command : row.outformat.substr(1));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        more.push_back({id++, "&Goodies", (row.readsRib ? "RIB to " + name : name + " to RIB") + "...", 0,
                        row.command, row.step, ShellAsk::Input, row.readsRib ? kRibFilter : ""});
    }
    jobs.insert(about, more.begin(), more.end());
    return jobs;
}

bool validFrameRate(std::string_view text) {
    text = trimmed(text);
    // from_chars does not accept a leading '+', so it is removed first; " +24 " passes, while
    // "24fps", "0" and "61" fail.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    int rate = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), rate);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty() && rate >= 1 && rate <= 60;
}

bool validMagnitude(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    double magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // Needs the whole text to parse, with a value strictly between 0 and 1000: "150" passes,
    // "1000" and "-5" fail.
    return ec == std::errc() && end == text.data() + text.size() && !text.empty() && magnitude > 0 &&
           magnitude < 1000;
}

BatchShell::BatchShell(ShellWindow& window) : jobs_(shellJobs()), window_(window) {}

BatchShell::~BatchShell() {
    // A job still running when the shell goes is asked to stop and then waited for.
    if (worker_.joinable()) {
        stop_ = true;
        worker_.join();
    }
}

bool BatchShell::start() {
    BatchContext ctx;
    // Start-up problems are shown as error boxes on the window.
    ctx.messageBox = [this](std::string_view caption, std::string_view text) {
        window_.messageBox(MessageKind::Error, MessageButtons::Ok, std::string(caption), std::string(text));
    };
    Profile profile(Profile::defaultPath());
    // If start-up fails, the window is not opened and the caller gets false.
    if (!ctx.startUp(&profile)) return false;

    std::vector<MenuCommand> menu;
    for (const ShellJob& job : jobs_) {
        menu.push_back({std::string(job.menu), std::string(job.text), job.accelerator, job.id});
    }
    // Menu ids are routed to command(), and closing the window is routed to close().
    window_.open(kCaption, kWindowX, kWindowY, kWindowWidth, kWindowHeight, menu,
                 [this](int id) { command(id); }, [this] { close(); });
    window_.showLines(log_.displayLines());
    return true;
}

void BatchShell::logMessage(std::string_view message) {
    // The whole display is refreshed after each appended message.
    log_.append(message);
    window_.showLines(log_.displayLines());
}

void BatchShell::close() {
    // From here on runJob refuses new jobs.
    closing_ = true;
    // The window goes at once; a running job stops at its next statement.
    window_.quit();
    if (worker_.joinable()) {
        stop_ = true;
        worker_.join();
    }
}

bool BatchShell::runJob(std::vector<std::string> args) {
    // One job at a time and none after close; the stop flag is cleared so an earlier stop does not
    // end the new job.
    if (busy() || closing_) return false;
    stop_ = false;
    window_.setWaitCursor(true);
    window_.showStatus("Working: " + args.front());
    worker_ = std::thread([this, args = std::move(args)] {
        // The job's messages reach the log on the window's thread.
        std::FILE* messages = openLineStream([this](std::string_view line) {
            // A refused command line ends with a hint meant for a terminal.
            if (line.starts_with("Try 'vorn8b --help'")) return;
            // The line is copied because it is logged later, on the window's thread.
            window_.post([this, text = std::string(line)] { logMessage(text); });
        });
        // If the stream cannot be opened the command is not run, but jobEnded is still posted so
        // the cursor and status are reset.
        if (messages != nullptr) {
            CommandOutput output(messages, &stop_);
            // Progress replaces the "Working: ..." status text.
            output.progress = [this](const std::string& text) {
                window_.post([this, text] { window_.showStatus(text); });
            };
            runBatchCommand(args, output);
            std::fclose(messages);
        }
        // Posted last, so by the time the window's thread joins, the thread has nothing left to
        // do.
        window_.post([this] { jobEnded(); });
    });
    return true;
}

void BatchShell::jobEnded() {
    if (worker_.joinable()) worker_.join();
    window_.setWaitCursor(false);
    window_.showStatus({});
}

std::optional<std::string> BatchShell::chooseInput(std::string_view filter) {
    return window_.chooseFile(false, std::string(filter), {});
}

std::optional<std::string> BatchShell::prompt(const char* caption, const char* initial,
                                              bool (*valid)(std::string_view)) {
    Dialog dialog{caption, {text("Enter data:", initial)}};
    // The dialog comes back, with what was typed, until the entry is valid.
    while (window_.runDialog(dialog) == 0) {
        if (valid(dialog.fields[0].text)) return std::string(trimmed(dialog.fields[0].text));
    }
    return std::nullopt;
}

void BatchShell::command(int id) {
    const auto found = std::find_if(jobs_.begin(), jobs_.end(), [id](const ShellJob& j) { return j.id == id; });
    // Ids not in the job list are ignored.
    if (found == jobs_.end()) return;
    const ShellJob* job = &*found;
    if (job->ask == ShellAsk::Exit) {
        close();
        return;
    }
    if (job->ask == ShellAsk::About) {
        window_.messageBox(MessageKind::Information, MessageButtons::Ok, "About", kCaption);
        return;
    }
    // Exit and About are handled before the busy check, so they still work while a job runs; None
    // entries do nothing.
    if (job->ask == ShellAsk::None) return;
    if (busy()) {
        window_.messageBox(MessageKind::Information, MessageButtons::Ok, kCaption,
                           "A job is running: wait until it ends.");
        return;
    }
    switch (job->ask) {
        case ShellAsk::Direct:
            direct();
            return;
        case ShellAsk::Render:
            render();
            return;
        case ShellAsk::Avi:
            avi();
            return;
        case ShellAsk::RibToRib: {
            Dialog dialog{"RIB to RIB",
                          {check("Convert Polygons to PointsPolygons"), check("Add normals to PointsPolygons"),
                           check("Convert n-polygons (n >= 4) to triangles"),
                           check("Merge 2 triangles into 4-polygons"), check("Align polygon sides"),
                           check("Subdivide Meshes to PointsPolygons")}};
            if (window_.runDialog(dialog) != 0) return;
            // Index i here matches the dialog's i-th check box, so both lists must keep the same
            // order and length.
            static constexpr const char* kOptions[] = {"--face2poly", "--normals", "--triangulate",
                                                       "--merge-triangles", "--align", "--subdivide"};
            std::vector<std::string> options;
            for (std::size_t i = 0; i < dialog.fields.size(); ++i) {
                if (dialog.fields[i].checked) options.emplace_back(kOptions[i]);
            }
            fileJob(*job, std::move(options));
            return;
        }
        case ShellAsk::StyleGuide: {
            Dialog dialog{"RIB to StyleGuide", {file("StyleGuide template", kSgFilter)}};
            if (window_.runDialog(dialog) != 0) return;
            std::vector<std::string> options;
            // A blank template name adds no --template option.
            if (std::string_view name = trimmed(dialog.fields[0].text); !name.empty()) {
                options = {"--template", std::string(name)};
            }
            fileJob(*job, std::move(options));
            return;
        }
        case ShellAsk::Tdmf: {
            Dialog dialog{"RIB to 3DMF",
                          {choice("Text", true), choice("Binary", false), check("Convert texture maps")}};
            if (window_.runDialog(dialog) != 0) return;
            std::vector<std::string> options;
            // Field 0 (Text) adds nothing; only Binary and the texture check add options.
            if (dialog.fields[1].checked) options.emplace_back("--binary");
            if (dialog.fields[2].checked) options.emplace_back("--textures");
            fileJob(*job, std::move(options));
            return;
        }
        case ShellAsk::Magnitude: {
            // The prompt starts at 150 and returns only a value that validMagnitude accepts.
            std::optional<std::string> magnitude = prompt("Magnitude", "150", validMagnitude);
            if (!magnitude) return;
            fileJob(*job, {"--magnitude", *magnitude});
            return;
        }
        case ShellAsk::CommandFile:
        case ShellAsk::Input:
            fileJob(*job, {});
            return;
        default:
            return;
    }
}

void BatchShell::fileJob(const ShellJob& job, std::vector<std::string> options) {
    std::optional<std::string> input = chooseInput(job.filter);
    if (!input) return;
    // Checked after the file is chosen; a converter with no command word is run in the window's
    // thread by unavailableJob instead.
    if (!batchCommandKnown(job.command)) {
        unavailableJob(job);
        return;
    }
    // Arguments go in this order: the command, its options, then the input file last.
    std::vector<std::string> args{std::string(job.command)};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(*input);
    runJob(std::move(args));
}

// A converter the command line has no command for yet: it runs as the chain
// runs it, and says it is not available in this build.
void BatchShell::unavailableJob(const ShellJob& job) {
    BatchContext ctx;
    setUpBatchProgram(ctx);
    // The log reaches the window directly, because this runs on the window's thread rather than on
    // a worker.
    ctx.log.setListener([this](std::string_view message) { logMessage(message); });
    ctx.log.append("Conversion started");
    bool ok = false;
    bool found = false;
    for (const ConverterEntry& row : ctx.converters.rows()) {
        if (row.step == job.step) {
            ok = runConverter(ctx, row);
            found = true;
            break;
        }
    }
    // A step with no row in the table gets the same message runConverter gives for a row without a
    // writer.
    if (!found) {
        ctx.log.printf("%.*s is not available in this build", static_cast<int>(job.step.size()), job.step.data());
    }
    ctx.log.append(ok ? "Conversion complete" : "Conversion failed");
}

void BatchShell::direct() {
    Dialog dialog{"Direct",
                  {file("Cast file", kRibFilter), file("Skeleton file", kRibFilter), file("Motion file", kCmdFilter),
                   file("Set file", kRibFilter), file("Background picture", kBmpFilter), text("From frame", "1"),
                   text("to", "32767"), check("Separate files for frames")},
                  {"OK", "Cancel", "Save CTL File"},
                  1};
    const int button = window_.runDialog(dialog);
    // Button 1 is Cancel; 0 (OK) writes a RIB file, and 2 saves a CTL file.
    if (button == 1) return;
    std::vector<std::string> args{"direct"};
    static constexpr const char* kOptions[] = {"--cast", "--skeleton", "--motion", "--set", "--background",
                                               "--from", "--to"};
    // The first seven fields map to these options in order, and blank fields are dropped: From "1"
    // gives "--from 1".
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        std::string_view value = trimmed(dialog.fields[i].text);
        if (!value.empty()) {
            args.emplace_back(kOptions[i]);
            args.emplace_back(value);
        }
    }
    // Field 7 is the "Separate files for frames" check box.
    if (dialog.fields[7].checked) args.emplace_back("--per-frame");
    const bool saveCtl = button == 2;
    // Save CTL File proposes UNTITLED.CTL with the CTL filter; OK proposes UNTITLED.RI4 with the
    // RIB filter.
    std::optional<std::string> output =
        window_.chooseFile(true, saveCtl ? kCtlFilter : kRibFilter, saveCtl ? "UNTITLED.CTL" : "UNTITLED.RI4");
    if (!output) return;
    args.emplace_back(saveCtl ? "--save-ctl" : "--out");
    args.push_back(*output);
    runJob(std::move(args));
}

void BatchShell::render() {
    Dialog dialog{"Render", {choice("24 bit per pixel", true), choice("32 bit per pixel", false)}};
    if (window_.runDialog(dialog) != 0) return;
    std::optional<std::string> input = chooseInput(kRibFilter);
    if (!input) return;
    std::vector<std::string> args{"render"};
    // Field 1 is the 32-bit choice; the default of 24 bits adds no option.
    if (dialog.fields[1].checked) args.emplace_back("--32bit");
    args.push_back(*input);
    runJob(std::move(args));
}

void BatchShell::avi() {
    std::optional<std::string> first = chooseInput(kBmpFilter);
    if (!first) return;
    std::optional<std::string> last = chooseInput(kBmpFilter);
    if (!last) return;
    std::optional<std::string> rate = prompt("Frame Rate", "12", validFrameRate);
    if (!rate) return;
    // deriveBmpSequence writes its messages to log_, which is shown before the result is checked,
    // so a refusal is visible.
    std::optional<BmpSequence> sequence = deriveBmpSequence(*first, *last, log_);
    window_.showLines(log_.displayLines());
    if (!sequence) return;
    // The proposed output name comes from the derived sequence.
    std::optional<std::string> output = window_.chooseFile(true, kAviFilter, proposedAviName(*sequence));
    if (!output) return;
    runJob({"avi", *first, *last, "--rate", *rate, "--out", *output});
}

int guiCommand(const std::vector<std::string_view>& args, std::FILE* err) {
    // Any argument is bad usage (status 2). Failing to open the window or to start up gives 1;
    // otherwise the window's own run result is returned.
    if (!args.empty()) {
        std::fputs("vorn8b: gui takes no arguments\nTry 'vorn8b --help' for more information.\n", err);
        return 2;
    }
    std::string error;
    std::unique_ptr<ShellWindow> window = openShellWindow(error);
    if (!window) {
        std::fprintf(err, "vorn8b: cannot open the window: %s\n", error.c_str());
        return 1;
    }
    BatchShell shell(*window);
    if (!shell.start()) return 1;
    return window->run();
}

}  // namespace vorn

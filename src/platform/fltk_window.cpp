// ShellWindow over FLTK 1.3: built as the window module (window_module.h).

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Round_Button.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/window_module.h"

namespace vorn {
namespace {

// Heights in pixels of the menu bar and the status box; the text area gets what is left between
// them.
constexpr int kMenuHeight = 25;
constexpr int kStatusHeight = 20;
constexpr int kLineHeight = 16;

// The text area: a white ground, line k with its top at 16 * (k + 1).
class LineArea : public Fl_Widget {
public:
    LineArea(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}
    void setLines(const std::vector<std::string>& lines) {
        lines_ = lines;
        redraw();
    }

private:
    // The first line's top is 16 pixels down, leaving a blank row under the menu bar, and each
    // baseline sits one ascent below its line's top.
    void draw() override {
        fl_push_clip(x(), y(), w(), h());
        fl_color(FL_WHITE);
        fl_rectf(x(), y(), w(), h());
        fl_color(FL_BLACK);
        fl_font(FL_COURIER, 13);
        const int ascent = fl_height() - fl_descent();
        for (std::size_t k = 0; k < lines_.size(); ++k) {
            const int top = y() + kLineHeight * static_cast<int>(k + 1);
            fl_draw(lines_[k].c_str(), static_cast<int>(lines_[k].size()), x(), top + ascent);
        }
        fl_pop_clip();
    }

    std::vector<std::string> lines_;
};

// "RIB file (*.RI?)|*.ri?|" as FLTK's file chooser takes it: the text, whose
// parenthesised pattern the chooser applies.
std::string chooserFilter(const std::string& filter) { return filter.substr(0, filter.find('|')); }

class FltkWindow : public ShellWindow {
public:
    // Drops any tasks still queued by post, under the same lock post takes.
    ~FltkWindow() override {
        std::lock_guard<std::mutex> guard(mutex_);
        tasks_.clear();
    }

    // Widgets made with new before end() become children of the window and are deleted with it.
    // Each entry goes in as "menu/text" with Ctrl plus its accelerator, and carries its id in the
    // callback's data pointer. The bar's user data holds this window, so menuChosen can reach
    // onCommand_.
    void open(const std::string& caption, int x, int y, int width, int height,
              const std::vector<MenuCommand>& menu, std::function<void(int id)> onCommand,
              std::function<void()> onClose) override {
        onCommand_ = std::move(onCommand);
        onClose_ = std::move(onClose);
        window_ = std::make_unique<Fl_Double_Window>(x, y, width, height);
        window_->copy_label(caption.c_str());
        menuBar_ = new Fl_Menu_Bar(0, 0, width, kMenuHeight);
        menuBar_->user_data(this);
        for (const MenuCommand& item : menu) {
            const std::string path = item.menu + "/" + item.text;
            const int shortcut = item.accelerator != 0 ? FL_CTRL + item.accelerator : 0;
            menuBar_->add(path.c_str(), shortcut, &FltkWindow::menuChosen,
                          reinterpret_cast<void*>(static_cast<std::intptr_t>(item.id)));
        }
        lines_ = new LineArea(0, kMenuHeight, width, height - kMenuHeight - kStatusHeight);
        status_ = new Fl_Box(0, height - kStatusHeight, width, kStatusHeight);
        status_->box(FL_THIN_DOWN_BOX);
        status_->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
        status_->labelsize(12);
        window_->end();
        // On resize the text area takes the change in height; the menu bar and status box keep
        // theirs.
        window_->resizable(lines_);
        window_->size_range(160, 120);
        window_->callback(&FltkWindow::closeAsked, this);
        window_->position(x, y);
        window_->show();
    }

    void showLines(const std::vector<std::string>& lines) override {
        if (lines_ != nullptr) lines_->setLines(lines);
    }

    void showStatus(const std::string& text) override {
        if (status_ != nullptr) status_->copy_label(text.c_str());
    }

    void setWaitCursor(bool wait) override {
        if (window_) window_->cursor(wait ? FL_CURSOR_WAIT : FL_CURSOR_DEFAULT);
        // Flushes so the cursor changes at once, before the caller starts work that may keep the
        // event loop from running.
        Fl::flush();
    }

    // Builds a modal window with one 30-pixel row per field plus a button row, and waits until it
    // is hidden. It then copies each control's state back into its field and returns the pressed
    // button's index, or cancelButton on any other close. controls holds exactly one widget per
    // field, in field order, so controls[i] matches fields[i]; Select buttons are left out of it.
    int runDialog(Dialog& dialog) override {
        constexpr int kWidth = 400;
        constexpr int kRow = 30;
        const int rows = static_cast<int>(dialog.fields.size());
        Fl_Double_Window box(kWidth, 20 + rows * kRow + 45);
        box.copy_label(dialog.caption.c_str());
        std::vector<Fl_Widget*> controls;
        Fl_Group* radios = nullptr;
        int y = 10;
        for (DialogField& field : dialog.fields) {
            // Consecutive Choice fields share one group, so their radio buttons exclude each
            // other. The group is closed when a field of another kind comes.
            if (field.kind != DialogField::Kind::Choice && radios != nullptr) {
                radios->end();
                radios = nullptr;
            }
            switch (field.kind) {
                case DialogField::Kind::Check: {
                    auto* check = new Fl_Check_Button(10, y, kWidth - 20, 25);
                    check->copy_label(field.label.c_str());
                    check->value(field.checked ? 1 : 0);
                    controls.push_back(check);
                    break;
                }
                case DialogField::Kind::Choice: {
                    if (radios == nullptr) {
                        radios = new Fl_Group(0, y, kWidth, kRow);
                        radios->resizable(nullptr);  // growing the group moves no button
                    }
                    radios->resize(0, radios->y(), kWidth, y + kRow - radios->y());
                    auto* radio = new Fl_Round_Button(10, y, kWidth - 20, 25);
                    radio->type(FL_RADIO_BUTTON);
                    radio->copy_label(field.label.c_str());
                    radio->value(field.checked ? 1 : 0);
                    controls.push_back(radio);
                    break;
                }
                case DialogField::Kind::Text:
                case DialogField::Kind::File: {
                    const bool select = field.kind == DialogField::Kind::File;
                    auto* input = new Fl_Input(150, y, kWidth - 160 - (select ? 75 : 0), 25);
                    input->copy_label(field.label.c_str());
                    input->value(field.text.c_str());
                    controls.push_back(input);
                    if (select) {
                        auto* button = new Fl_Button(kWidth - 80, y, 70, 25, "Select");
                        // selects_ is a deque, so the address given to the callback stays valid as
                        // more entries are pushed.
                        selects_.push_back({input, field.filter, this});
                        button->callback(&FltkWindow::selectFile, &selects_.back());
                    }
                    break;
                }
            }
            y += kRow;
        }
        if (radios != nullptr) radios->end();
        int answer = dialog.cancelButton;
        struct Press {
            int index;
            int* answer;
            Fl_Window* box;
        };
        std::deque<Press> presses;
        // The buttons share the row equally: with two, each is 180 wide, at x 10 and 200.
        const int buttonWidth = (kWidth - 20) / static_cast<int>(dialog.buttons.size()) - 10;
        for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
            const int bx = 10 + static_cast<int>(i) * (buttonWidth + 10);
            Fl_Button* button = i == 0 ? new Fl_Return_Button(bx, y + 10, buttonWidth, 25)
                                       : new Fl_Button(bx, y + 10, buttonWidth, 25);
            button->copy_label(dialog.buttons[i].c_str());
            // Like selects_, presses is a deque, so each callback's pointer survives later pushes;
            // it lives until the dialog returns.
            presses.push_back({static_cast<int>(i), &answer, &box});
            button->callback(
                [](Fl_Widget*, void* data) {
                    auto* press = static_cast<Press*>(data);
                    *press->answer = press->index;
                    press->box->hide();
                },
                &presses.back());
        }
        box.end();
        // Escape and the close button: the cancelling answer.
        box.callback([](Fl_Widget* w, void*) { w->hide(); });
        box.set_modal();
        placeOverMain(box);
        box.show();
        while (box.shown()) Fl::wait();
        // This must run while box is still in scope, since its child widgets are deleted with it.
        for (std::size_t i = 0; i < dialog.fields.size(); ++i) {
            DialogField& field = dialog.fields[i];
            if (field.kind == DialogField::Kind::Check || field.kind == DialogField::Kind::Choice) {
                field.checked = static_cast<Fl_Button*>(controls[i])->value() != 0;
            } else {
                field.text = static_cast<Fl_Input*>(controls[i])->value();
            }
        }
        // The Select entries point at widgets of box, which are gone once this returns.
        selects_.clear();
        return answer;
    }

    // Starts in the current directory; an empty or absent value, as after a cancel, gives nullopt.
    std::optional<std::string> chooseFile(bool save, const std::string& filter,
                                          const std::string& proposed) override {
        Fl_File_Chooser chooser(".", chooserFilter(filter).c_str(),
                                save ? Fl_File_Chooser::CREATE : Fl_File_Chooser::SINGLE,
                                save ? "Save As" : "Open");
        chooser.preview(0);
        if (!proposed.empty()) chooser.value(proposed.c_str());
        chooser.show();
        while (chooser.shown()) Fl::wait();
        const char* chosen = chooser.value();
        if (chosen == nullptr || *chosen == '\0') return std::nullopt;
        return std::string(chosen);
    }

    MessageAnswer messageBox(MessageKind kind, MessageButtons buttons, const std::string& caption,
                             const std::string& text) override {
        fl_message_title(caption.c_str());
        if (buttons == MessageButtons::OkCancel) {
            // fl_choice returns the index of the pressed button, so 1 is OK. Other button sets
            // show a single button and always answer Ok.
            return fl_choice("%s", "Cancel", "OK", nullptr, text.c_str()) == 1 ? MessageAnswer::Ok
                                                                                : MessageAnswer::Cancel;
        }
        if (kind == MessageKind::Information) {
            fl_message("%s", text.c_str());
        } else {
            fl_alert("%s", text.c_str());
        }
        return MessageAnswer::Ok;
    }

    // Can be called from any thread: queues under the lock, then wakes the event loop, which calls
    // runTasks.
    void post(std::function<void()> task) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            tasks_.push_back(std::move(task));
        }
        Fl::awake(&FltkWindow::runTasks, this);
    }

    int run() override {
        while (!quit_ && window_ && window_->shown()) Fl::wait();
        return 0;
    }

    void quit() override {
        quit_ = true;
        if (window_) window_->hide();
        Fl::flush();
    }

private:
    struct Select {
        Fl_Input* input;
        std::string filter;
        FltkWindow* window;
    };

    // An item's callback gets the menu bar, whose user data is the window,
    // and the item's id.
    static void menuChosen(Fl_Widget* bar, void* id) {
        static_cast<FltkWindow*>(bar->user_data())->onCommand_(static_cast<int>(reinterpret_cast<std::intptr_t>(id)));
    }

    static void closeAsked(Fl_Widget*, void* data) {
        // FLTK closes a window on Escape; the main window ignores it.
        if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
        // Every other close request goes to onClose_, which decides; the window is not hidden
        // here.
        static_cast<FltkWindow*>(data)->onClose_();
    }

    // Opens the chooser on the field's current text and, unless it is cancelled, writes the chosen
    // name back into the field.
    static void selectFile(Fl_Widget*, void* data) {
        auto* select = static_cast<Select*>(data);
        if (auto name = select->window->chooseFile(false, select->filter, select->input->value())) {
            select->input->value(name->c_str());
        }
    }

    // Holds the lock only to pop one task and runs it unlocked, so a task may call post without
    // deadlock. Since one wake drains the queue, a later wake may find it empty and return at
    // once.
    static void runTasks(void* data) {
        auto* self = static_cast<FltkWindow*>(data);
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard<std::mutex> guard(self->mutex_);
                if (self->tasks_.empty()) return;
                task = std::move(self->tasks_.front());
                self->tasks_.pop_front();
            }
            task();
        }
    }

    void placeOverMain(Fl_Window& box) {
        if (window_) {
            box.position(window_->x() + 20, window_->y() + 40);
        }
    }

private:
    std::unique_ptr<Fl_Double_Window> window_;
    Fl_Menu_Bar* menuBar_ = nullptr;
    LineArea* lines_ = nullptr;
    Fl_Box* status_ = nullptr;
    std::function<void(int)> onCommand_;
    std::function<void()> onClose_;
    std::deque<Select> selects_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
};

ShellWindow* createWindow(std::string& error) {
    // Opens the X display first so a failure gives a message: which display could not be opened,
    // or that DISPLAY is unset.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        const char* name = std::getenv("DISPLAY");
        error = name == nullptr || *name == '\0' ? std::string("no display (DISPLAY is not set)")
                                                 : "cannot open display " + std::string(name);
        return nullptr;
    }
    fl_open_display(display);
    Fl::lock();  // lets other threads wake the event loop (Fl::awake)
    Fl::scheme("gtk+");
    Fl::visible_focus(1);
    return new FltkWindow();
}

}  // namespace
}  // namespace vorn

// Exported unmangled with default visibility so the entry can be found under this name; it pairs
// the module version with createWindow.
extern "C" __attribute__((visibility("default"))) const vorn::window_module::Entry vorn8_window_module{
    vorn::window_module::kWindowModuleVersion, &vorn::createWindow};

#pragma once

// What a program's shell needs of the window system: one main window with a
// menu bar and a text area, modal dialogs built from a list of fields, file
// dialogs, message boxes, the wait cursor and a way for other threads to hand
// work to the window's thread. The FLTK implementation lives in a module of
// its own (window_module.h), loaded only when a window is opened; tests drive
// shells through a fake.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// One item of the main window's menu bar.
struct MenuCommand {
    std::string menu;       // the menu's title, "&" before the underlined letter
    std::string text;       // the item's text, the same way
    char accelerator = 0;   // Ctrl + this lower-case letter; 0: none
    int id = 0;             // handed to the command callback
};

// One control of a modal dialog, one row each, top to bottom.
struct DialogField {
    enum class Kind {
        Check,   // a check box; `checked` is its state
        Choice,  // a radio button; consecutive Choice fields form one group
        Text,    // a labelled edit field; `text` is its contents
        File,    // an edit field with a "Select" button opening a file dialog
    };
    Kind kind = Kind::Text;
    std::string label;
    bool checked = false;
    std::string text;
    std::string filter;  // File: the Select button's filter ("BMP file (*.BMP)|*.bmp|")
};

struct Dialog {
    std::string caption;
    std::vector<DialogField> fields;
    std::vector<std::string> buttons{"OK", "Cancel"};
    int cancelButton = 1;  // what Escape and the close button answer
};

enum class MessageKind { Error = 0, Information = 1, Warning = 2 };
enum class MessageButtons { Ok = 0, OkCancel = 1 };
enum class MessageAnswer { Ok, Cancel };

class ShellWindow {
public:
    virtual ~ShellWindow() = default;

    // Creates and shows the main window with its menu bar. `onCommand` gets the
    // id of each chosen item (by mouse, keyboard or accelerator); `onClose` is
    // called when the user closes the window (Escape does not close it).
    virtual void open(const std::string& caption, int x, int y, int width, int height,
                      const std::vector<MenuCommand>& menu, std::function<void(int id)> onCommand,
                      std::function<void()> onClose) = 0;
    // The text area: draws `lines`, line k at y = 16 * (k + 1) of the area.
    virtual void showLines(const std::vector<std::string>& lines) = 0;
    // A one-line status under the text area (empty: none).
    virtual void showStatus(const std::string& text) = 0;
    virtual void setWaitCursor(bool wait) = 0;

    // Modal dialogs over the main window. runDialog updates the fields from
    // the controls and returns the index of the button pressed.
    virtual int runDialog(Dialog& dialog) = 0;
    // An open (or save) file dialog with one filter in the "Text|pattern|"
    // form and a proposed name; nothing when cancelled.
    virtual std::optional<std::string> chooseFile(bool save, const std::string& filter,
                                                  const std::string& proposed) = 0;
    virtual MessageAnswer messageBox(MessageKind kind, MessageButtons buttons, const std::string& caption,
                                     const std::string& text) = 0;

    // May be called from any thread: runs `task` on the window's thread.
    virtual void post(std::function<void()> task) = 0;
    // The event loop: returns 0 once quit() was called.
    virtual int run() = 0;
    virtual void quit() = 0;
};

}  // namespace vorn

#pragma once

// The window module: a shared object holding the FLTK implementation of
// ShellWindow, loaded when a program opens its window, so that the command
// line starts without the toolkit and the X libraries. Both sides are built
// together from this tree; kWindowModuleVersion guards against a stale module.

#include <memory>
#include <string>

#include "platform/shell_window.h"

namespace vorn::window_module {

inline constexpr int kWindowModuleVersion = 1;
inline constexpr const char* kModuleFileName = "vorn8-window.so";

struct Entry {
    int version;
    // Connects to the display; null with `error` set (one line) when there is
    // none.
    ShellWindow* (*createWindow)(std::string& error);
};

}  // namespace vorn::window_module

namespace vorn {

// Loads the module (next to the program, then where the build put it) and
// opens the display. Null with a one-line `error` when either fails.
std::unique_ptr<ShellWindow> openShellWindow(std::string& error);

}  // namespace vorn

// The one symbol the module exports.
extern "C" const vorn::window_module::Entry vorn8_window_module;

#pragma once

#include <string>
#include <string_view>

namespace vorn {

// The per-user settings file: an INI file with the section "Vorn Eight".
// Lookups of sections and keys ignore case, as the profile functions did.
class Profile {
public:
    static constexpr const char* kSection = "Vorn Eight";

    explicit Profile(std::string path) : path_(std::move(path)) {}

    // $VORN8_PROFILE if set, else $XDG_CONFIG_HOME/vorn8/win.ini, else
    // ~/.config/vorn8/win.ini.
    static std::string defaultPath();

    const std::string& path() const { return path_; }

    // The value of `key` in `section`, or `fallback` when the key is missing.
    std::string getString(std::string_view section, std::string_view key,
                          std::string_view fallback) const;
    // Sets the key, creating the file, its folder and the section as needed.
    // Other sections, keys and comments are kept. Returns false if the file
    // could not be written.
    bool writeString(std::string_view section, std::string_view key, std::string_view value);

    // A capacity setting: the value is read with "%ld" from at most 511
    // characters and replaces `builtin` only when it is larger; when the key is
    // missing or empty, `builtin` is written back with "%ld".
    long readCapacity(std::string_view key, long builtin);

private:
    std::string path_;
};

}  // namespace vorn

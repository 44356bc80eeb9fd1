/*
 * Reads and writes an INI-style profile of [section] headers and key=value lines, matching names
 * without regard to ASCII case. Every read reparses the whole file. Every write reads the file,
 * changes or inserts one line in memory, and replaces the file through a temporary sibling, so
 * nothing is cached between calls. readCapacity uses both: it stores the built-in value when the
 * key is empty or absent, and it accepts only a stored number larger than that value.
 */
#include "platform/profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace vorn {
namespace {

// Folds only the ASCII letters A to Z; all other bytes must match exactly.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Trailing \r is trimmed as well, for lines that kept one.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A missing or unreadable file gives an empty list, so reads fall back and writes create the file.
// CRLF endings are stripped here, and a rewrite writes plain \n.
std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// "[name]" -> name, else empty with ok = false.
bool sectionName(std::string_view line, std::string_view& name) {
    line = trim(line);
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
    name = trim(line.substr(1, line.size() - 2));
    return true;
}

// A ';' line is a comment even when it holds '='. Only the first '=' splits the line, so "x=a=b"
// gives key "x" and value "a=b".
bool keyOf(std::string_view line, std::string_view& key, std::string_view& value) {
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view t = trim(line);
    if (t.empty() || t.front() == ';') return false;
    key = trim(line.substr(0, eq));
    value = trim(line.substr(eq + 1));
    return true;
}

// Creates each directory prefix in turn, starting after a leading '/'. mkdir errors, such as an
// existing folder, are ignored; a real problem shows up when the file is written.
void makeParents(const std::string& path) {
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0777);
    }
}

}  // namespace

// VORN8_PROFILE wins, then XDG_CONFIG_HOME, then HOME, then the working directory. An empty
// variable counts as unset.
std::string Profile::defaultPath() {
    if (const char* p = std::getenv("VORN8_PROFILE"); p != nullptr && *p != '\0') return p;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x != '\0')
        return std::string(x) + "/vorn8/win.ini";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.config/vorn8/win.ini";
}

// Returns the first matching key in any matching section, even a repeated section later in the
// file; otherwise the fallback.
std::string Profile::getString(std::string_view section, std::string_view key,
                               std::string_view fallback) const {
    bool inSection = false;
    for (const std::string& line : readLines(path_)) {
        std::string_view name;
        if (sectionName(line, name)) {
            inSection = equalsIgnoreCase(name, section);
            continue;
        }
        std::string_view k, v;
        if (inSection && keyOf(line, k, v) && equalsIgnoreCase(k, key)) return std::string(v);
    }
    return std::string(fallback);
}

bool Profile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    std::vector<std::string> lines = readLines(path_);
    std::string entry(key);
    entry += '=';
    entry += value;
    bool inSection = false;
    // After the last matching section's last non-blank line, so a new key goes before trailing
    // blank lines. For "[A]", "x=1", "", "[B]", writing y puts it at index 2, ahead of the blank
    // line.
    std::ptrdiff_t sectionEnd = -1;  // index after the last line of the section
    bool done = false;
    // Stops at the first matching key, and only that line is replaced.
    for (std::size_t i = 0; i < lines.size() && !done; ++i) {
        std::string_view name;
        if (sectionName(lines[i], name)) {
            inSection = equalsIgnoreCase(name, section);
            if (inSection) sectionEnd = static_cast<std::ptrdiff_t>(i) + 1;
            continue;
        }
        std::string_view k, v;
        if (!inSection) continue;
        if (keyOf(lines[i], k, v) && equalsIgnoreCase(k, key)) {
            lines[i] = entry;
            done = true;
        } else if (!trim(lines[i]).empty()) {
            sectionEnd = static_cast<std::ptrdiff_t>(i) + 1;
        }
    }
    if (!done) {
        if (sectionEnd < 0) {
            // Keeps a blank line between the previous content and the new section.
            if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
            std::string header = "[";
            header += section;
            header += ']';
            lines.push_back(std::move(header));
            lines.push_back(entry);
        } else {
            lines.insert(lines.begin() + sectionEnd, entry);
        }
    }
    // Write a sibling file and rename it over the old one, so a failed write
    // never leaves a truncated profile behind.
    makeParents(path_);
    // The process id keeps two processes writing the same profile from sharing one temporary file.
    std::string temp = path_ + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        for (const std::string& line : lines) out << line << "\n";
        out.flush();
        // The stream state after flush covers both a failed open and a failed write.
        if (!out) {
            std::remove(temp.c_str());
            return false;
        }
    }
    // POSIX rename replaces the target in one step when both files are on the same file system.
    if (std::rename(temp.c_str(), path_.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

// Text is capped at 511 bytes. An empty value stores the built-in value (the write result is
// ignored) and returns it. With builtin 64, a stored "128" gives 128, while "32" or "abc" give 64.
long Profile::readCapacity(std::string_view key, long builtin) {
    std::string text = getString(kSection, key, "");
    if (text.size() > 511) text.resize(511);
    if (text.empty()) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%ld", builtin);
        writeString(kSection, key, buffer);
        return builtin;
    }
    long value = 0;
    if (std::sscanf(text.c_str(), "%ld", &value) == 1 && value > builtin) return value;
    return builtin;
}

}  // namespace vorn

#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vorn {

// Whether `text` ends with `suffix` (given in lower case), ignoring the case
// of `text`: file extensions are compared so, written as the program spells
// them.
inline bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = text[text.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// A RIB string token's text without its quotes.
inline std::string_view withoutQuotes(std::string_view s) {
    if (!s.empty() && s.front() == '"') s.remove_prefix(1);
    if (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

// `name` with the first of `known` it ends with (any case) replaced by
// `extension`, or with `extension` appended.
inline std::string replaceExtension(std::string_view name, std::initializer_list<std::string_view> known,
                                    std::string_view extension) {
    std::string result(name);
    for (std::string_view ext : known) {
        if (endsWithIgnoringCase(result, ext)) {
            result.resize(result.size() - ext.size());
            break;
        }
    }
    result += extension;
    return result;
}

}  // namespace vorn

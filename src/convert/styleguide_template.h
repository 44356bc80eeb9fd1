#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class MessageLog;

// What a StyleGuide template gives a StyleGuide file written from RIB: the
// records kept as they are (model inventory, preferences, materials,
// patterns, backdrops, qualities, resolutions), the materials its inventory
// lists, and per geometric object of the template its material, whether the
// material is inherited and its material positioning lines. Its geometry
// and render settings are not kept (only the names of the render settings'
// quality and resolution).
struct StyleGuideTemplate {
    struct Object {
        std::string material;  // "material like material " X: X ("" for none)
        long inherited = 1;    // materialInherited?
        std::vector<std::string> positioning;  // lines of materialPositioning, without line ends
    };

    // The kept records, each line ended by "\n". A materials list gets the
    // line "\t\t\tmaterial [ 1 Gray ]" when the template does not list Gray.
    std::string kept;
    // The material names the inventory lists ("[ 1 Gray ]").
    std::set<std::string> materials;
    // Keyed by objectKey() of the object's name.
    std::map<std::string, Object> objects;
    std::string qualityName;     // the rest of "\tquality like quality "; "" for none
    std::string resolutionName;  // the rest of "\tresolution like resolution "

    bool listsGray() const { return materials.contains("[ 1 Gray ]"); }
    // The template object that goes with the RIB object or surface `name`
    // (quotes allowed), or null.
    const Object* object(std::string_view name) const;
};

// The key that matches a template object's name with a RIB object name:
// the name without its quotes and without one leading underscore. The
// modeller writes a RIB object of the template's object "arm" as "_arm",
// other programs write "arm": both find "arm", and the surface "_arm-1"
// finds the template's polygonal surface "_arm-1".
std::string styleGuideObjectKey(std::string_view name);

// The largest template read (the whole file is held while it is sorted).
inline constexpr std::size_t kMaxStyleGuideTemplateSize = 16u << 20;

// Sorts the text of a template into `out`. False, with the reason in
// `error`, when the text ends inside a record or a list, or is larger than
// kMaxStyleGuideTemplateSize.
bool parseStyleGuideTemplate(std::string_view text, StyleGuideTemplate& out, std::string& error);

// Reads and sorts the template file `name`; "Cannot open %s", or the reason
// the template is refused followed by its name, goes to `log`.
bool readStyleGuideTemplate(const std::string& name, StyleGuideTemplate& out, MessageLog& log);

}  // namespace vorn
